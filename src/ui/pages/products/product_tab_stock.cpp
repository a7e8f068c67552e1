// The page's two ways into the stock dialogs: the ledger of one product and the stock take.
#include "database/sqlite_manager.h"
#include "ui/confirm.h"
#include "ui/pages/products/product_tab.h"
#include "ui/shell/shell_services.h"

void ProductTab::open_stock_moves(const Product& product)
{
    // The ledger will open on the product as the store holds it now (product.id), not on the
    // record the list shows.
    Q_UNUSED(product);
    show_message(window(), NOT_AVAILABLE_TITLE, NOT_AVAILABLE_TEXT);
}

void ProductTab::open_stock_take()
{
    show_message(window(), NOT_AVAILABLE_TITLE, NOT_AVAILABLE_TEXT);
    // A stock take that ends accepted changes stock: the list is read again here then
    // (load_products()), once the dialog is wired.
}
