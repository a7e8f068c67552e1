#include "ui/pages/contract/contract_catalogue.h"

#include <QLoggingCategory>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "ui/lists/record_searches.h"

Q_LOGGING_CATEGORY(lcContractCatalogue, "contract_catalogue")

// The product page's fields: both pages cache the text on the same kind of record, and a
// product found on one page is found on the other by the same words.
const RecordSearch<Product>& ContractProducts::SEARCH = record_searches::PRODUCTS;

QString ContractProducts::plain_text_of(const RowObject& row) const
{
    const Product* p = row.as<Product>();
    return p ? SEARCH.plain_text_of(*p) : QString();
}

SearchTextRef ContractProducts::search_text_of(const RowObject& row) const
{
    const Product* p = row.as<Product>();
    return p ? SEARCH.search_text_of(*p) : empty_search_text();
}

// Nothing is read when the catalogue is made: the page reads it when it is first shown.
void StoreProducts::set_flows(AddFlow add, EditFlow edit)
{
    _add = std::move(add);
    _edit = std::move(edit);
}

void StoreProducts::refresh()
{
    QString failure;
    if (std::optional<RowList> rows = worker_read()(failure))
        _products = std::move(*rows);
}

ContractProducts::Read StoreProducts::worker_read() const
{
    // The process-wide manager opens a connection per call: any thread may use it.
    SQLiteManager* store = &get_shared_manager();
    return [store](QString& failure) -> std::optional<RowList> {
        try {
            return make_rows(store->load_products());
        } catch (const std::exception& e) {
            qCWarning(lcContractCatalogue, "读取商品库失败: %s", qUtf8Printable(error_message(e)));
            failure = BillService::failure_text(e);
            return std::nullopt;
        }
    };
}

void StoreProducts::add_product()
{
    if (_add)
        _add();
}

void StoreProducts::edit_product(const QString& product_id)
{
    if (_edit && !product_id.isEmpty())
        _edit(product_id);
}
