// The page's two ways into the stock dialogs: the ledger of one product and the stock take.
#include "database/sqlite_manager.h"
#include "ui/confirm.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/stock/stock_moves_dialog.h"
#include "ui/pages/stock/stock_take_dialog.h"

void ProductTab::open_stock_moves(const Product& product)
{
    // The ledger opens on the product as the store holds it now, not on the record the list
    // shows (its stock may have changed since the list was read).
    std::optional<Product> fresh;
    for (const Product& p : excel_manager->load_products())
        if (p.id && product.id && *p.id == *product.id) {
            fresh = p;
            break;
        }
    if (!fresh) {
        show_message(window(), QStringLiteral("提示"), QStringLiteral("这个商品已经不在商品库里了，列表将重新读取。"),
                     MessageOptions{.icon = QStringLiteral("warning")});
        load_products();
        return;
    }
    StockMovesDialog dialog(*excel_manager, *fresh, this);
    dialog.exec();
    // An adjustment in the ledger changed the stock the list shows.
    if (dialog.product().stock != fresh->stock)
        load_products();
}

void ProductTab::open_stock_take()
{
    StockTakeDialog dialog(*excel_manager, this);
    if (dialog.exec() == QDialog::Accepted)
        load_products();
}
