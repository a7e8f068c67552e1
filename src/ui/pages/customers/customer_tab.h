#pragma once
// The customer list page: the shop's customers with the search (pinyin and initials included) and
// the province and city filter of the list framework, the customer form for adding and editing,
// deletion, workbook import and export, and one customer's sales statistics. What it shares with
// the supplier page is the party page's (ui/lists/party_tab.h).
//
// The main window creates the page once; the contract and bill pages reach the customers through
// it: get_customers() to fill their customer choice, add_customer_object() to add one, and the
// signal customer_updated to know when to fill it again.
//
// Every change goes to the store first; the page's lists follow only once the store has taken
// it, and after a failed write the page reads the store again, so it never shows unsaved values
// as saved.
#include <memory>

#include "records/party.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/lists/party_tab.h"

class QPushButton;

using CustomerPage = PartyTab<Customer, CustomerDialog>;

class CustomerTab : public CustomerPage {
    Q_OBJECT
public:
    // The customers' search (record_searches::CUSTOMERS).
    static const RecordSearch<Customer>& SEARCH;
    static CrudTabSettings settings();

    // Builds the page; the customers are read when it is first shown or first asked for them.
    explicit CustomerTab(QWidget* parent = nullptr);

    // ---- for the main window and the other pages ----
    // Reads every customer from the store (ascending id) and shows them under the current search
    // text and region filter. A failure shows "加载客户数据时发生错误：…" and keeps what was shown.
    void load_customers() { load_records(); }
    // The page's customers (the record objects it holds, in its order), read first when the page
    // has not read them yet. Treat them as read-only: an edit goes through the page.
    QList<std::shared_ptr<Customer>> get_customers() { return records(); }
    QList<std::shared_ptr<Customer>> customers() { return records(); }
    // Adds a customer made elsewhere (the contract page's or bill page's own customer form) exactly
    // as the page's own form does: stores it as a new row (no duplicate-name check: a name already
    // stored gives a second customer), appends it to the list, shows it when it passes the search
    // and region filter, shows the toast "客户添加成功" and emits customer_updated, then
    // single_change_made. Takes a record without id (`customer` itself is not changed); returns
    // the stored record with its new id, as the page holds it. A failure shows "保存客户时发生错误：…"
    // (no toast, no signal) and returns null.
    std::shared_ptr<Customer> add_customer_object(const Customer& customer);
    // The same for another page's customer form: a failure is not told here but passes on (after
    // the page reads the store again), so that the form stays open with what was typed and says
    // why.
    std::shared_ptr<Customer> add_customer_from_form(const Customer& customer);
    // The main window's actions: the empty form, the import and the export.
    void add_customer() { add_item(); }
    void import_customers() { import_items(); }
    void export_customers() { export_items(); }
    // The statistics window of the topmost ticked customer; a toast when none is ticked.
    void show_sales_stats();

signals:
    // The set of customers changed (add, edit, delete, import).
    void customer_updated();

protected:
    // customer_updated, then single_change_made.
    void announce_change() override;
    // The customers read on a worker are in: the pages that offer them fill their lists.
    void announce_read() override { emit customer_updated(); }
    // A customer the store does not take leaves the form open with everything typed; the form
    // says why.
    void _add_from_form(const Customer& customer) override { add_customer_from_form(customer); }
    void import_items() override;
    void export_items() override;
    void extend_batch_operations(QHBoxLayout* batch_layout) override;
    QHash<QString, std::optional<IconEntry>> extra_icon_entries() const override;

private:
    VNK_TESTABLE(CustomerTab);
    // ---- the handlers of the form ----
    std::shared_ptr<Customer> _on_customer_saved(const Customer& customer);
    // Stores `edited` in place of `old_customer` (the record object the form was opened for):
    // refused with "无法保存" when another customer has the same trimmed name.
    void _on_customer_edited(const std::shared_ptr<Customer>& old_customer, const Customer& edited)
    {
        _on_edited(old_customer, edited);
    }
    void _edit_customer_object(const std::shared_ptr<Customer>& customer) { _edit_object(customer); }
    QPushButton* sales_button = nullptr;
};
