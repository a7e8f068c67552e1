// The page's two ways into the stock dialogs: the ledger of one product and the stock take.
#include "database/store/sqlite_manager.h"
#include "ui/kit/confirm.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/products/stock_moves_dialog.h"
#include "ui/pages/products/stock_take_dialog.h"

void ProductTab::open_stock_moves(const Product& product)
{
    // The ledger opens at once on the record the list shows and reads that one product afresh
    // beside its moves (its stock may have changed since the list was read), on its worker: a
    // database another program holds never holds the window.
    StockMovesDialog dialog(*excel_manager, product, this);
    dialog.exec();
    if (dialog.product_gone()) {
        _start_catalogue_read();
        return;
    }
    // The list shows the product's stock as the ledger left it (an adjustment changed it).
    if (dialog.product().stock != product.stock)
        _show_stored({dialog.product()});
}

void ProductTab::open_stock_take()
{
    StockTakeDialog dialog(*excel_manager, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The products counted, as stored now: the rest of the catalogue is as it was. A count of
    // most of a large catalogue reads it all again, on a worker.
    const QList<qint64> counted = dialog.saved_ids();
    if (counted.size() > RECOUNT_READ_LIMIT) {
        _start_catalogue_read();
        return;
    }
    QList<Product> stored;
    try {
        const SQLiteManager* store = excel_manager;
        _wait_for_store(QStringLiteral("库存盘点"), QStringLiteral("正在读取盘点后的库存…"),
                        [&] { stored = store->load_products_by_ids(counted); });
    } catch (const std::exception&) {
        // The count is saved; the list reads the catalogue again once the store answers.
        _start_catalogue_read();
        return;
    }
    _show_stored(stored);
}
