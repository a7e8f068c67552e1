#pragma once
// What the contract page reads of the product catalogue and of the customers, behind two small
// interfaces, so the page never stores master data itself.
//
//   ContractTab page(customer_tab, product_tab);                 // the catalogue over the store
//   ContractTab page(customer_tab, product_tab, documents, products);   // tests: their own
//
// The catalogue answers from the product list it holds (in catalogue order: sort order, then id)
// and reads the store on refresh() (never when it is made), which the page calls when it is first
// shown and whenever the product page says the catalogue changed. Adding and editing a product are the product page's flows; the
// catalogue hands them on. Search texts are cached on the record objects, which live as long as
// the list that holds them.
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

class ProductTab;

class ContractProducts {
public:
    // The product page's search fields (ProductTab::SEARCH).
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

// The catalogue read from the shared database manager; add and edit go to the product page.
class StoreProducts : public ContractProducts {
public:
    explicit StoreProducts(ProductTab* product_tab);
    RowList get_products() const override { return _products; }
    // A failed read keeps the list held and logs the error.
    void refresh() override;
    Read worker_read() const override;
    void take(RowList rows) override { _products = std::move(rows); }
    void add_product() override;
    void edit_product(const QString& product_id) override;
    // The product page that runs add and edit, when it is built after the catalogue.
    void set_product_tab(ProductTab* product_tab);

private:
    QPointer<ProductTab> _product_tab;
    RowList _products;
};
