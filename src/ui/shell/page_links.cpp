/*
 * Closures carry the contract page's calls out to the customer and product pages, and signal
 * connections bring their news back. Each hook holds a QPointer, which turns null when its page is
 * destroyed, so a late call finds no page instead of a dangling one. A signal is connected only
 * after the attach call has accepted the hooks.
 */
#include "ui/shell/page_links.h"

#include <QPointer>

#include "base/guard.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/products/product_tab.h"

namespace page_links {

void link_customers(ContractTab* contracts, CustomerTab* customers)
{
    if (!contracts || !customers)
        return;
    const QPointer<CustomerTab> page(customers);
    ContractCustomers hooks{
        // A page gone has nothing to read: the contract page lists no customers.
        .records_read = [page] { return !page || page->records_read(); },
        .read_in_background = [page] { if (page) page->read_in_background(); },
        .reread_in_background = [page] { if (page) page->reread_in_background(); },
        .customers = [page] { return page ? page->get_customers() : QList<std::shared_ptr<Customer>>(); },
        .add_from_form = [page](const Customer& customer) {
            // Both branches must have the same type, hence the typed empty pointer, which the
            // caller gets once the page is gone.
            return page ? page->add_customer_from_form(customer) : std::shared_ptr<Customer>();
        },
    };
    if (!contracts->attach_customers(std::move(hooks)))
        return;
    // The contract page is the connection's context object: Qt drops the connection when either
    // page is destroyed, so the captured raw pointer is not used after that.
    QObject::connect(customers, &CustomerTab::customer_updated, contracts, [contracts] {
        guarded("ContractTab::update_customer_combo", [&] { contracts->customers_changed(); });
    });
}

void link_products(ContractTab* contracts, ProductTab* products)
{
    if (!contracts || !products)
        return;
    const QPointer<ProductTab> page(products);
    const bool linked = contracts->attach_product_flows(
        [page] {
            if (page)
                page->add_product();
        },
        [page](const QString& product_id) {
            if (page)
                page->edit_product(product_id);
        });
    if (!linked)
        return;
    QObject::connect(products, &ProductTab::product_updated, contracts, [contracts] {
        guarded("ContractTab::update_product_table", [&] { contracts->catalogue_changed(); });
    });
}

}  // namespace page_links
