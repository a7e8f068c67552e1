#pragma once
// The supplier list page ("供应商"): the suppliers purchase orders are made from, with the list
// framework's search (pinyin of name and contact included) and its province and city filter,
// the supplier form for adding and editing, and deletion. Suppliers have no workbook import or
// export: the framework's two buttons are hidden.
//
// Every change goes to the store first; the page's lists follow only once the store has taken
// it, so the page never shows unsaved values as saved. The store allows repeated names; the
// page refuses a name (trimmed, compared exactly) that another supplier already has.
//
//   auto* page = new SupplierTab;    // the main window: one page, no parent
//   connect(page, &BaseCrudTab::single_change_made, reminder, &Reminder::note);
#include <memory>

#include "models/party.h"
#include "ui/lists/base_crud_tab.h"

class SupplierTab : public BaseCrudTab {
    Q_OBJECT
public:
    static const RecordSearch<Supplier> SEARCH;
    static CrudTabSettings settings();

    // Builds the page and hides import and export; the suppliers are read when the page is first
    // shown or first asked for them.
    explicit SupplierTab(QWidget* parent = nullptr);

    // Reads every supplier from the store (by name, Latin letters without case) and shows them
    // under the current search text and region filter. A failure shows "加载供应商数据时发生错误：…"
    // and keeps what was shown.
    void load_suppliers();
    // The page's suppliers (the record objects it holds, in its order), read first when the page
    // has not read them yet.
    QList<std::shared_ptr<Supplier>> suppliers();

    // ---- the handlers of the form (public for the tests that drive them) ----
    // Stores a new supplier; refused with "无法添加" when its trimmed name is taken.
    void _on_saved(const Supplier& supplier);
    // Stores `edited` in place of `old_supplier` (the record object the form was opened for):
    // refused with "无法保存" when another supplier has the same trimmed name. A supplier whose
    // row has gone from the store is stored again as a new row.
    void _on_edited(const std::shared_ptr<Supplier>& old_supplier, const Supplier& edited);
    void _edit_object(const std::shared_ptr<Supplier>& supplier);
    // The refusal text for `supplier`'s name, or "" when no other supplier (leaving out
    // `exclude`) has it. An empty name is never a duplicate.
    QString _find_duplicate(const Supplier& supplier, const Supplier* exclude = nullptr) const;

signals:
    // After each stored add, edit or delete, right after single_change_made.
    void supplier_updated();

protected:
    void showEvent(QShowEvent* event) override;
    void reload_items() override { load_suppliers(); }
    void add_item() override;
    void edit_item() override;
    void delete_item() override;
    // No workbook import or export for suppliers; their buttons are hidden.
    void import_items() override {}
    void export_items() override {}
    void configure_columns(CrudTableView* table) override;
    void on_table_double_clicked(int row, int column) override;

private:
    void _hide_import_export();
    // Reads the suppliers when they have not been read yet: a change is checked against them.
    void _load_if_due();
    bool _load_due = true;   // nothing has been read yet
    // After a failed write: the page shows the store again (a failure of that read is logged).
    void _reload_after_failure();
};
