// Product workbooks: the export writes records it is given and never touches the database; it
// stays an operation of the manager beside the customer workbooks.
#include "database/store/sqlite_manager.h"
#include "products/product_export.h"

void SQLiteManager::export_products(const QList<Product>& products, const QString& file_path,
                                    const std::function<void(int, int)>& progress_callback,
                                    const QString& template_key)
{
    product_export::export_products(products, file_path, progress_callback, template_key);
}
