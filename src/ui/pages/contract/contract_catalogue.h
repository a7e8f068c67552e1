#pragma once
// What the contract page reads of the product catalogue and of the customers, behind two small
// interfaces, so the page never stores master data itself.
//
//   ContractTab page;                        // the catalogue over the store
//   ContractTab page(documents, products);   // tests: their own
//   page_links::link_customers(&page, customer_tab);   // the customers (the main window)
//
// The catalogue answers from the product list it holds (in catalogue order: sort order, then id)
// and reads the store on refresh() (never when it is made), which the page calls when it is first
// shown and whenever the product page says the catalogue changed. Adding and editing a product are
// the product page's flows, which the main window hands in; the catalogue hands them on. The
// customers are the customer page's, reached through the hooks of ContractCustomers, which the
// main window fills too: the contract page includes no other page. Search texts are cached on
// the record objects, which live as long as the list that holds them.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "records/product.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/table_model.h"

class ContractProducts {
public:
    // The catalogue's search fields, those of the product page (record_searches::PRODUCTS).
    static const RecordSearch<Product>& SEARCH;

    virtual ~ContractProducts() = default;
    // The products in catalogue order (the objects held; treat them as read-only).
    virtual RowList get_products() const = 0;
    // Reads the catalogue again.
    virtual void refresh() = 0;
    // A read of the catalogue that may run on a worker, whose rows go in with take(); nothing
    // when refresh() is the only way. The read returns nothing when it failed (logged), with the
    // user's sentence of the failure in `failure`, and the list held then stays.
    using Read = std::function<std::optional<RowList>(QString& failure)>;
    virtual Read worker_read() const { return {}; }
    virtual void take(RowList rows) { (void)rows; }
    // The product page's add flow, and its edit flow for the product with this id.
    virtual void add_product() = 0;
    virtual void edit_product(const QString& product_id) = 0;

    QString plain_text_of(const RowObject& row) const;
    SearchTextRef search_text_of(const RowObject& row) const;
};

// The catalogue read from the shared database manager; add and edit go to the product page's
// flows once they are handed in (before that, they do nothing).
class StoreProducts : public ContractProducts {
public:
    using AddFlow = std::function<void()>;
    using EditFlow = std::function<void(const QString& product_id)>;
    StoreProducts() = default;
    RowList get_products() const override { return _products; }
    // A failed read keeps the list held and logs the error.
    void refresh() override;
    Read worker_read() const override;
    void take(RowList rows) override { _products = std::move(rows); }
    void add_product() override;
    void edit_product(const QString& product_id) override;
    // The product page's add and edit flows, when that page is built after the catalogue.
    void set_flows(AddFlow add, EditFlow edit);
    bool has_flows() const { return bool(_add); }

private:
    AddFlow _add;
    EditFlow _edit;
    RowList _products;
};

struct Customer;

// The customers of the contract page: those the customer page holds, read and added through it.
// The main window fills the hooks (page_links::link_customers); the page without them has no
// customers.
struct ContractCustomers {
    // Whether the customer page has read its customers; if not, read_in_background() reads them
    // on its worker and the page hears of them through ContractTab::customers_changed.
    std::function<bool()> records_read;
    std::function<void()> read_in_background;
    // A change elsewhere: the customer page reads its customers again (and says so).
    std::function<void()> reread_in_background;
    // The customer page's records, in its order (treat them as read-only).
    std::function<QList<std::shared_ptr<Customer>>()> customers;
    // Stores a customer the customer form made, through the customer page (which announces it);
    // raises what the store raises. Returns the stored record (null: no customer page).
    std::function<std::shared_ptr<Customer>(const Customer& customer)> add_from_form;

    explicit operator bool() const { return bool(customers); }
};
