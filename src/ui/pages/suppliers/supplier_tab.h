#pragma once
// The supplier list page ("供应商"): the suppliers purchase orders are made from, with the list
// framework's search (pinyin of name and contact included) and its province and city filter,
// the supplier form for adding and editing, and deletion. Suppliers have no workbook import or
// export: the framework's two buttons are hidden. What it shares with the customer page is the
// party page's (ui/lists/party_tab.h).
//
// Every change goes to the store first; the page's lists follow only once the store has taken
// it, so the page never shows unsaved values as saved. The store allows repeated names; the
// page refuses a name (trimmed, compared exactly) that another supplier already has.
//
//   auto* page = new SupplierTab;    // the main window: one page, no parent
//   connect(page, &BaseCrudTab::single_change_made, reminder, &Reminder::note);
#include <memory>

#include "records/party.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/lists/party_tab.h"

using SupplierPage = PartyTab<Supplier, SupplierDialog>;

class SupplierTab : public SupplierPage {
    Q_OBJECT
public:
    static const RecordSearch<Supplier> SEARCH;
    static CrudTabSettings settings();

    // Builds the page and hides import and export; the suppliers are read when the page is first
    // shown or first asked for them.
    explicit SupplierTab(QWidget* parent = nullptr);

    // Reads every supplier from the store (by name, Latin letters without case) and shows them
    // all under the region filter (the search box keeps its text until it changes). A failure
    // shows "加载供应商数据时发生错误：…" and keeps what was shown.
    void load_suppliers() { load_records(); }
    // The page's suppliers (the record objects it holds, in its order), read first when the page
    // has not read them yet.
    QList<std::shared_ptr<Supplier>> suppliers() { return records(); }

signals:
    // After each stored add, edit or delete, right after single_change_made.
    void supplier_updated();

protected:
    // single_change_made, then supplier_updated.
    void announce_change() override;
    // A refusal or failure leaves the form open with what was typed; the form says why.
    void _add_from_form(const Supplier& supplier) override { _take_new(supplier, true); }
    // No workbook import or export for suppliers; their buttons are hidden.
    void import_items() override {}
    void export_items() override {}

private:
    VNK_TESTABLE(SupplierTab);
    // ---- the handlers of the form ----
    // Stores a new supplier; refused with "无法添加" when its trimmed name is taken.
    void _on_saved(const Supplier& supplier);
    void _hide_import_export();
};
