// The bill editor of the sales bill page: the product library, the line table and its edits,
// the total, automatic numbering and building the Bill.
#include <QComboBox>
#include <QDateEdit>
#include <QHash>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTableWidget>
#include <QTimer>

#include <cmath>
#include <set>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "records/purchase.h"
#include "services/bills/bill_service.h"
#include "text/search.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/stored_units.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/product_pick_table.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/widgets/look/empty_hint.h"
#include "ui/widgets/look/status_note.h"

// Catalogue reads run on a worker and land in _catalogue_loaded, which swaps in the products, the
// id lookup and the search index, then refilters the library list. Products picked there or typed
// by hand meet in _append_item, which raises an existing line or adds a new one. Edits go through
// _recalc_row and then _refresh_totals, and both they and _build_bill read lines through
// _row_line. The _loading flag marks writes the page makes itself, so the change handlers leave
// them alone. The _number_auto and _date_auto flags record whether number and date are still the
// page's to choose.
Q_DECLARE_LOGGING_CATEGORY(lcBillTab)

using namespace bill_page;

namespace {

// Compared with the status label's text later on, so that only this note is taken away and another
// message is left standing.
const QString CATALOGUE_READING = QStringLiteral("正在读取商品库…");

// A cell that was never created reads as empty text, so callers need no null check.
QString cell_text_of(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// Runs `f` with the page's loading guard raised, lowering it again whatever happens.
template <typename F>
void while_loading(bool& flag, F&& f)
{
    // On exit the flag goes to false, not back to its earlier value. Calls must therefore not be
    // nested: the inner one would lower the guard for the rest of the outer one.
    flag = true;
    try {
        f();
    } catch (...) {
        flag = false;
        throw;
    }
    flag = false;
}

}  // namespace

// ---- product library ------------------------------------------------------------------------

void BillTab::load_products()
{
    // A request made during a read is only remembered. However many arrive, they become one
    // further read, started when the running one lands.
    if (_catalogue_read.running()) {
        _catalogue_queued = true;
        return;
    }
    _start_catalogue_read();
}

// The worker gets copies of what it needs and touches no widget. It returns null when there is
// nothing new to show, and the landing step then only tidies the notes and the waiting dialog.
void BillTab::_start_catalogue_read()
{
    _catalogue_queued = false;
    ++_catalogue_reads_started;
    if (!_library || _library->rows().isEmpty())
        status_label->hold(CATALOGUE_READING);
    SQLiteManager* store = db;
    // Every entry of the page reads the catalogue again; one that did not change lands nothing.
    const QList<Product> shown = _products;
    const bool any_shown = _loaded_catalogue;
    // Shared by both lambdas: the worker writes the error text, and the landing step reads it
    // afterwards. Empty means the read worked.
    auto failure = std::make_shared<QString>();
    _catalogue_read.start(
        [store, font = product_table->font(), shown, any_shown, failure]() -> std::shared_ptr<BillCatalogue> {
            QList<Product> products;
            try {
                products = store->load_products();
            } catch (const std::exception& e) {
                qCWarning(lcBillTab, "商品库读取失败: %s", qUtf8Printable(error_message(e)));
                *failure = user_error_text(e);
                // The catalogue shown stays until a read works.
                if (any_shown)
                    return nullptr;
            }
            // After a failed first read `any_shown` is false, so an empty catalogue is still built
            // and landed. Only a repeat read can end here with nothing to do.
            if (any_shown && products == shown)
                return nullptr;
            return std::make_shared<BillCatalogue>(make_catalogue(std::move(products), font));
        },
        [this, failure](std::shared_ptr<BillCatalogue> catalogue) {
            guarded("BillTab::load_products", [&] {
                // A failure is reported only if no newer read is queued; otherwise the next read
                // decides what the user is told.
                if (!failure->isEmpty() && !_catalogue_queued) {
                    _catalogue_failure = QStringLiteral("商品库没能读出来：%1（点「刷新」再读一次）").arg(*failure);
                    if (catalogue)
                        _catalogue_loaded(std::move(*catalogue));
                    status_label->hold(_catalogue_failure);
                    _library_hint->refresh();
                    return;
                }
                _catalogue_failure.clear();
                if (_catalogue_queued) {
                    _start_catalogue_read();   // the catalogue may have changed after this read began
                } else if (catalogue) {
                    _catalogue_loaded(std::move(*catalogue));
                } else {
                    // The catalogue is unchanged, yet the reading note may be up because the list
                    // was empty, and an open manual dialog may be waiting for its names. Both are
                    // dealt with here since _catalogue_loaded does not run.
                    if (status_label->full_text() == CATALOGUE_READING)
                        status_label->clear_note();
                    _library_hint->refresh();
                    _offer_item_lookup();
                }
            });
        });
    _library_hint->refresh();   // an empty library says it is being read
}

void BillTab::_settle_catalogue()
{
    // The read on its way is waited for with the window answering (behind a box after a
    // moment): the caller needs the catalogue it brings.
    _catalogue_read.settle_answering(QStringLiteral("商品库"), QStringLiteral("正在读取商品库…"));
}

namespace {

// The library searches name, merchant code and unit, without pinyin.
const RecordSearch<Product> LIBRARY_SEARCH{.SEARCH_FIELDS = {&Product::name, &Product::model, &Product::unit},
                                           .PINYIN_FIELDS = {}};

}  // namespace

// Reads the catalogue before returning, for a caller that needs the lookups straight away. The
// read already under way is settled first, so its older result cannot land on top of this one.
void BillTab::read_products_now()
{
    _settle_catalogue();
    QList<Product> products;
    SQLiteManager* store = db;
    try {
        // The lambda writes to the local `products` by reference, so this relies on the wait not
        // returning before the read has ended.
        work_apart::wait_briefly(this, QStringLiteral("商品库"), QStringLiteral("正在读取商品库…"),
                                 [&] { products = store->load_products(); });
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "商品库读取失败: %s", qUtf8Printable(error_message(e)));
    }
    // The lookups a save needs at once; a long library's search follows from a worker.
    const bool long_list = products.size() >= LibrarySearch::BUILT_APART_FROM;
    // For a long list the index is left out. _catalogue_loaded sees rows without a library and
    // hands them to _build_library.
    _catalogue_loaded(make_catalogue(std::move(products), product_table->font(), !long_list));
}

// Measures the column widths and builds the search index for rows whose lookups are already in
// place. Until it lands, the list shown before stays on screen.
void BillTab::_build_library(const RowList& rows)
{
    _library_build.start(
        [rows, font = product_table->font()] {
            auto made = std::make_shared<BillCatalogue>();
            made->widths = pick_table::measure_catalogue(font, rows);
            try {
                made->library = LibrarySearch::build(rows, RecordAccess::of(LIBRARY_SEARCH).search_text_of);
            } catch (const std::bad_alloc&) {
                // The library stays null here, and once this lands filter_products shows an empty
                // list.
                qCWarning(lcBillTab, "商品库搜索索引内存不足，商品库暂不显示");
            }
            made->rows = rows;
            return made;
        },
        [this](std::shared_ptr<BillCatalogue> made) {
            guarded("BillTab::_build_library", [&] {
                // The copies of a row list share one block of memory, so equal addresses mean the
                // same catalogue. `made` keeps its block alive, so a newer list cannot have been
                // given the same address. constData is used because it does not detach the list.
                if (made->rows.constData() != _library_rows.constData())
                    return;   // the library was read again meanwhile
                // The old index is kept until filter_products has given the model a selection from
                // the new one, and only then released.
                std::shared_ptr<LibrarySearch> shown = std::exchange(_library, made->library);
                pick_table::fit_to_catalogue(product_table, made->widths, _products);
                filter_products();
                release_on_worker(std::move(shown));
            });
        });
}


// Builds everything the page looks up about products in one pass. It works only from its
// arguments, so it can run on a worker as well as on the window's thread; this is why the font is
// passed in.
BillCatalogue BillTab::make_catalogue(QList<Product> products, const QFont& font, bool with_search)
{
    BillCatalogue c;
    RowList rows;
    rows.reserve(products.size());
    c.ids.reserve(products.size());
    c.keys.reserve(products.size());
    c.codes.reserve(products.size());
    for (const Product& p : std::as_const(products)) {
        rows.append(RowObject(std::make_shared<Product>(p)));
        // A product stored with blanks around its name still moves its stock; one without an
        // id (or id 0) is never matched.
        if (p.id && *p.id != 0)
            c.ids.insert({strip_ws(p.name), strip_ws(p.model)}, *p.id);
        // Products whose name normalises to nothing are left out of the keys, as are blank codes
        // below, so an empty entry never counts as known.
        const QString key = normalize_product_key(p.name);
        if (!key.isEmpty())
            c.keys.insert(key);
        // Codes are kept trimmed and in lower case: " Ab-1 " is stored as "ab-1", and a lookup has
        // to prepare its text the same way.
        const QString code = strip_ws(p.model);
        if (!code.isEmpty())
            c.codes.insert(code.toLower());
    }
    if (with_search) {
        c.widths = pick_table::measure_catalogue(font, products);
        try {
            // If memory runs out the library stays null. _catalogue_loaded cannot tell that from
            // an index not yet built, so it tries once more through _build_library.
            c.library = LibrarySearch::build(rows, RecordAccess::of(LIBRARY_SEARCH).search_text_of);
        } catch (const std::bad_alloc&) {
            qCWarning(lcBillTab, "商品库搜索索引内存不足，商品库暂不显示");
        }
    }
    // Moved only now, because the index above is built from these rows.
    c.rows = std::move(rows);
    c.products = std::move(products);
    return c;
}

// Puts a new catalogue in place of the one shown. The lookups change at once, even when the search
// index is still to come, so lines are matched to the new product ids from here on.
void BillTab::_catalogue_loaded(BillCatalogue&& catalogue)
{
    _loaded_catalogue = true;
    // What was shown goes on a worker once the table has let go of it: freeing a catalogue of
    // 100,000 products takes the window tens of milliseconds.
    BillCatalogue shown;
    shown.products = std::exchange(_products, std::move(catalogue.products));
    shown.ids = std::exchange(_product_ids, std::move(catalogue.ids));
    shown.keys = std::exchange(_product_keys, std::move(catalogue.keys));
    shown.codes = std::exchange(_product_codes, std::move(catalogue.codes));
    // Copied, not moved: the rows are needed again below, and _build_library recognises its
    // catalogue by the block this copy shares.
    shown.rows = std::exchange(_library_rows, catalogue.rows);
    // The hand-typed line dialog's names are made after the library shows, on a worker.
    release_on_worker(std::exchange(_item_lookup, nullptr));
    // Set before the check. If names are being made from the old catalogue, _lookup_landed finds
    // this flag, drops them and starts again.
    _lookup_due = true;
    if (!_lookup_read.running())
        _start_lookup_read();
    if (status_label->full_text() == CATALOGUE_READING)
        status_label->clear_note();
    // An empty catalogue does not come this way: it has nothing to index and is shown immediately.
    if (!catalogue.library && !catalogue.rows.isEmpty()) {
        _build_library(catalogue.rows);   // the list shown stays until the search is there
        release_on_worker(std::move(shown));
        return;
    }
    shown.library = std::exchange(_library, std::move(catalogue.library));
    pick_table::fit_to_catalogue(product_table, catalogue.widths, _products);
    filter_products();
    release_on_worker(std::move(shown));
}

// The flag is lowered before the read starts, so finding it raised on landing means the catalogue
// was replaced in the meantime.
void BillTab::_start_lookup_read()
{
    _lookup_due = false;
    const QList<Product> products = _products;
    _lookup_read.start([products] { return PurchaseItemLookup::of_products(products); },
                       [this](std::shared_ptr<const PurchaseItemLookup> lookup) {
                           guarded("BillTab::_lookup_landed", [&] { _lookup_landed(std::move(lookup)); });
                       });
}

void BillTab::_lookup_landed(std::shared_ptr<const PurchaseItemLookup>&& lookup)
{
    if (_lookup_due) {
        // Made from a catalogue that has been replaced since.
        release_on_worker(std::move(lookup));
        _start_lookup_read();
        return;
    }
    release_on_worker(std::exchange(_item_lookup, std::move(lookup)));
    _offer_item_lookup();
}

// Hands the names to the manual line dialog if one is open. It holds back while either read is
// running, because the names would soon be replaced; each landing calls it again.
void BillTab::_offer_item_lookup()
{
    if (_manual_dialog && !_catalogue_read.running() && !_lookup_read.running())
        _manual_dialog->set_lists(_item_lookup, {});
}

// Also called after a catalogue change, so the text in the search box keeps applying to the new
// library. Without an index the list is empty.
void BillTab::filter_products()
{
    product_model->set_items(_library ? _library->find(product_search->text()) : RowSelection());
}

std::shared_ptr<Product> BillTab::_current_product() const
{
    const int row = product_table->currentIndex().row();
    if (row < 0)
        return nullptr;
    return product_model->item_at(row).shared<Product>();
}

// An invalid index means no particular row was pointed at, and the current row of the library is
// used instead.
void BillTab::add_selected_product(const QModelIndex& index)
{
    const int row = index.isValid() ? index.row() : product_table->currentIndex().row();
    const std::shared_ptr<Product> product = row < 0 ? nullptr : product_model->item_at(row).shared<Product>();
    if (!product) {
        _flash(QStringLiteral("先在左边选一个商品"));
        return;
    }
    ContractItem item;
    item.name = product->name;
    item.model = product->model;
    item.unit = product->unit;
    item.price = to_num(product->price);
    item.quantity = 1;
    _append_item(item);
}

void BillTab::request_new_product() { emit new_product_requested(); }

void BillTab::request_edit_product()
{
    const std::shared_ptr<Product> product = _current_product();
    if (!product) {
        _flash(QStringLiteral("先在左边选一个商品"));
        return;
    }
    // The edit request carries the id as text, so a product without one, or with id 0, cannot be
    // opened for editing.
    if (!product->id || *product->id == 0) {
        _flash(QStringLiteral("这个商品还没有档案，先点「新增商品」建一个"));
        return;
    }
    emit edit_product_requested(QString::number(*product->id));
}

// ---- adding lines ---------------------------------------------------------------------------

int BillTab::_find_same_row(const QString& name, const QString& model) const
{
    // Name and code must match exactly once trimmed, including upper and lower case. Unit and
    // price play no part, so the same product at another price counts as the same line.
    const QString key_name = strip_ws(name);
    const QString key_model = strip_ws(model);
    for (int r = 0; r < items_table->rowCount(); ++r)
        if (strip_ws(cell_text_of(items_table, r, COL_NAME)) == key_name &&
            strip_ws(cell_text_of(items_table, r, COL_MODEL)) == key_model)
            return r;
    return -1;
}

// Returns a price only when it should replace the one on the item; nullopt means keep that one. A
// failed query is logged and treated the same way, so the line can still be added.
std::optional<double> BillTab::_remembered_price(const ContractItem& item) const
{
    const QString customer = strip_ws(customer_input->text());
    if (customer.isEmpty())
        return std::nullopt;
    std::optional<double> last;
    try {
        last = service->last_price_for(customer, item.name, item.model);
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "上次成交价查询失败: %s", qUtf8Printable(error_message(e)));
        return std::nullopt;
    }
    if (!last || !std::isfinite(*last))
        return std::nullopt;
    const double current = to_num(item.price);
    // Differences of up to half a cent count as equal. With a current price of 12.50, a last price
    // of 12.50 gives nothing and one of 12.00 is returned.
    if (!std::isfinite(current) || std::abs(*last - current) <= 0.005)
        return std::nullopt;
    return last;
}

void BillTab::_append_item(ContractItem item)
{
    // A price beyond what a line holds is refused here, never carried into the money rule.
    if (const double p = to_num(item.price); std::isfinite(p) && std::abs(p) > MAX_CELL_VALUE) {
        _flash(QStringLiteral("「%1」的价格超出可用范围，请先在商品资料中改正").arg(item.name));
        return;
    }
    // Looked for before the row limit is checked, so a full bill can still take more of a product
    // it already holds.
    const int same = _find_same_row(item.name, item.model);
    if (same >= 0) {
        const double old_qty = to_num(QVariant(cell_text_of(items_table, same, COL_QTY)));
        const double new_qty = old_qty + 1;
        // An ordinary cell change: the change handler normalises it and recomputes the line.
        if (QTableWidgetItem* cell = items_table->item(same, COL_QTY))
            cell->setText(qty_text(new_qty));
        items_table->scrollToItem(items_table->item(same, COL_NAME));
        _flash(QStringLiteral("「%1」已在单中，数量 %2 → %3").arg(item.name, qty_text(old_qty), qty_text(new_qty)));
        return;
    }
    if (items_table->rowCount() >= MAX_ITEMS) {
        _flash(QStringLiteral("一张单最多 %1 行，超过请拆成两张").arg(MAX_ITEMS));
        return;
    }
    const int row = items_table->rowCount();
    // Inserting the row and filling its cells would otherwise call the change handler for a line
    // that is only half there.
    while_loading(_loading, [&] {
        items_table->insertRow(row);
        if (const std::optional<double> last = _remembered_price(item)) {
            item.price = *last;
            _flash(QStringLiteral("「%1」按上次成交价 ¥%2 带入，双击可改").arg(item.name, fmt(*last)));
        }
        const double price = round2(to_num(item.price));
        const double qty = to_num(item.quantity, 1);
        // The price is rounded before it is multiplied: 12.344 × 10 becomes 12.34 × 10 = 123.40,
        // not 123.44. _recalc_row gets the same result because it starts from the rounded price in
        // the cell.
        item.amount = round2(price * qty);
        const QString texts[] = {item.name, item.model, item.unit, qty_text(qty), fmt(price), fmt(item.amount)};
        // The position in `texts` is the column number, so the list has to follow the order of the
        // COL_ constants. Only quantity and price can be edited in place.
        for (int c = 0; c < 6; ++c) {
            auto* cell = new QTableWidgetItem(texts[c]);
            if (c != COL_QTY && c != COL_PRICE)
                cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            if (c >= COL_QTY)
                cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            items_table->setItem(row, c, cell);
        }
    });
    // The line just added is the one to check or edit next: keep it in view on a short table,
    // also once the layout has settled (the first lines of a page just shown).
    items_table->scrollToItem(items_table->item(row, COL_NAME));
    // The table is the timer's context, so nothing runs if it is destroyed first. The cell is
    // looked up again because the row may have been removed by then.
    QTimer::singleShot(0, items_table, [table = items_table, row] {
        if (QTableWidgetItem* cell = table->item(row, COL_NAME))
            table->scrollToItem(cell);
    });
    _refresh_totals();
}

// ---- editing lines --------------------------------------------------------------------------

void BillTab::_on_items_double_clicked(const QModelIndex& index)
{
    // The descriptive columns open the dialog. Quantity and price lie beyond COL_UNIT and are
    // edited in their own cells.
    if (!index.isValid() || index.column() > COL_UNIT)
        return;
    edit_item_row(index.row());
}

// Name and code are passed to the dialog but not written back; only unit, quantity and price
// change. The cells are fetched again after the dialog closes, not held across it.
void BillTab::edit_item_row(int row)
{
    if (row < 0 || row >= items_table->rowCount() || !items_table->item(row, COL_NAME))
        return;
    const QString name = cell_text_of(items_table, row, COL_NAME);
    const QString model = cell_text_of(items_table, row, COL_MODEL);
    const QString unit = cell_text_of(items_table, row, COL_UNIT);
    const QString price = cell_text_of(items_table, row, COL_PRICE);
    const QString quantity = cell_text_of(items_table, row, COL_QTY);
    // The registered units are read while the dialog is already up.
    ItemEditDialog dialog(name, model, unit, QVariant(price), QVariant(quantity), this);
    if (exec_reading_units(dialog, *db, [&dialog](const QStringList& units) { dialog.add_units(units); })
        != QDialog::Accepted)
        return;
    const ItemEditDialog::Values v = dialog.values();
    while_loading(_loading, [&] {
        // An empty unit from the dialog leaves the unit on the line as it was.
        if (!v.unit.isEmpty())
            if (QTableWidgetItem* cell = items_table->item(row, COL_UNIT))
                cell->setText(v.unit);
        if (QTableWidgetItem* cell = items_table->item(row, COL_QTY))
            cell->setText(qty_text(v.quantity));
        if (QTableWidgetItem* cell = items_table->item(row, COL_PRICE))
            cell->setText(fmt(v.price));
    });
    _recalc_row(row);
    _refresh_totals();
}

// Turns whatever was typed into a quantity or price the bill can hold, says what was corrected,
// and then recomputes the line and the total. A change in another column skips straight to the
// recomputing.
void BillTab::_on_item_changed(QTableWidgetItem* item)
{
    // Writes made under while_loading stop here; their callers do the recomputing themselves.
    if (_loading || !item)
        return;
    const int row = item->row();
    const int column = item->column();
    if (column == COL_QTY || column == COL_PRICE) {
        const std::optional<double> v = cell_number(item->text());
        const QString typed = strip_ws(item->text());
        bool commas_unclear = false;
        // Every correction of what was typed is said, so the figure on the bill is never a
        // surprise; an emptied cell takes its default without a word.
        QString told;
        // Text that typed_number can read but cell_number refuses is a number out of range. The
        // same call reports unclear commas, so this test has to come before the next one.
        if (!v && typed_number(item->text(), &commas_unclear))
            told = QStringLiteral("数值超出可用范围，已改回默认值");
        else if (commas_unclear)
            told = QStringLiteral("「%1」看不出是多少：逗号只能当小数点（12,5）或千位分隔（1,200），已改回默认值").arg(typed);
        else if (!v && !typed.isEmpty())
            told = QStringLiteral("「%1」不是数字，已改回默认值").arg(typed);
        QString text;
        if (column == COL_QTY) {
            // A quantity that is no number, not above zero or too small to keep at three
            // decimals becomes 1.
            const QString q = v && *v > 0 ? qty_text(*v) : QString();
            // Typing 0.0004 gives "0" at three decimals and so becomes 1. Below, comparing `q`
            // with the final text tells this case from a typed 1, which needs no message.
            text = q.isEmpty() || q == QLatin1String("0") ? QStringLiteral("1") : q;
            if (v && *v <= 0)
                told = QStringLiteral("数量要大于 0，「%1」已改为 1").arg(typed);
            else if (v && text == QLatin1String("1") && q != text)
                told = QStringLiteral("数量最小 0.001，「%1」已改为 1").arg(typed);
        } else {
            // A negative or unreadable price becomes 0.00. A price such as 0.004 also ends at 0.00
            // through rounding, and gets its own message below.
            text = v && *v >= 0 ? fmt(round2(*v)) : QStringLiteral("0.00");
            if (v && *v < 0)
                told = QStringLiteral("批发价不能为负，「%1」已改为 0.00").arg(typed);
            else if (v && *v > 0 && round2(*v) == 0.0)
                told = QStringLiteral("批发价按分计，「%1」不到 1 分，已改为 0.00").arg(typed);
        }
        if (!told.isEmpty())
            _flash(told, 8000);
        // Without the guard this write would call the handler again for the same cell.
        while_loading(_loading, [&] { item->setText(text); });
    }
    _recalc_row(row);
    _refresh_totals();
}

// Works from the cells, so they must hold their final text first. It leaves the total alone:
// callers refresh that once, after their last line.
void BillTab::_recalc_row(int row)
{
    // The line as the saved bill will hold it, so the subtotal shown is the one stored.
    ContractItem line = _row_line(row);
    const double amount = round2(to_num(line.price) * to_num(line.quantity));
    while_loading(_loading, [&] {
        QTableWidgetItem* cell = items_table->item(row, COL_AMOUNT);
        if (!cell) {
            cell = new QTableWidgetItem;
            cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            items_table->setItem(row, COL_AMOUNT, cell);
        }
        cell->setText(fmt(amount));
    });
}

// ---- manual lines, batch price, removal -----------------------------------------------------

void BillTab::add_manual_item()
{
    // With no names at hand and no read on its way, a new read is started, otherwise the dialog
    // would have nothing to wait for.
    if (!_item_lookup && !_lookup_read.running() && !_catalogue_read.running())
        load_products();
    // The dialog opens at once; the names it offers are those of the catalogue asked for last,
    // and while they are made it says so and waits for them.
    const bool pending = _catalogue_read.running() || _lookup_read.running();
    // While names are pending the dialog starts without any. _offer_item_lookup reaches it through
    // _manual_dialog once they are ready.
    PurchaseItemDialog dialog(pending ? nullptr : _item_lookup, {}, std::nullopt, this, PurchaseItemDialog::CONTEXT_BILL);
    if (!dialog.run(pending, _manual_dialog))
        return;
    const PurchaseItem line = dialog.get_item();
    if (strip_ws(line.name).isEmpty())
        return;
    ContractItem item;
    item.name = line.name;
    item.model = line.model;
    item.unit = line.unit;
    item.price = line.price;
    item.quantity = line.quantity;
    _append_item(item);
}

void BillTab::batch_change_price()
{
    // The selection lists every cell, so a row can appear several times. The set keeps each row
    // once and in ascending order: two cells in row 3 and one in row 1 give {1, 3}, and the dialog
    // starts from the price in row 1.
    std::set<int> unique;
    for (const QModelIndex& i : items_table->selectionModel()->selectedIndexes())
        unique.insert(i.row());
    const QList<int> rows(unique.begin(), unique.end());
    if (rows.isEmpty()) {
        _flash(QStringLiteral("先在明细里选中要改价的行（Ctrl / Shift 可多选）"));
        return;
    }
    const QTableWidgetItem* first = items_table->item(rows.first(), COL_PRICE);
    const double start = first ? to_num(QVariant(first->text())) : 0.0;
    const std::optional<double> asked = AmountDialog::ask(
        this, QStringLiteral("批量改价"), QStringLiteral("把选中的 %1 行批发价统一改为：").arg(rows.size()), start, 9999999.0,
        QStringLiteral("单价最高可填 "));
    if (!asked)
        return;
    const double value = *asked;
    const int count = _apply_price_to_rows(rows, value);
    if (count == 0)
        return;
    _flash(QStringLiteral("%1 行批发价改为 ¥%2").arg(count).arg(fmt(value)));
}

// Returns how many rows had a price cell to change; the caller uses it for its message.
int BillTab::_apply_price_to_rows(const QList<int>& rows, double value)
{
    int count = 0;
    while_loading(_loading, [&] {
        for (int r : rows)
            if (QTableWidgetItem* cell = items_table->item(r, COL_PRICE)) {
                cell->setText(fmt(value));
                ++count;
            }
    });
    // A second pass, outside the guard: _recalc_row raises and lowers the same flag, and calling
    // it inside the first loop would lower the guard before the remaining prices were written.
    for (int r : rows)
        if (items_table->item(r, COL_PRICE))
            _recalc_row(r);
    if (count > 0)
        _refresh_totals();
    return count;
}

void BillTab::remove_selected_item()
{
    // Removes the current row only, even when several rows are selected.
    const int row = items_table->currentRow();
    if (row < 0) {
        _flash(QStringLiteral("先选中要删除的行"));
        return;
    }
    while_loading(_loading, [&] { items_table->removeRow(row); });
    _refresh_totals();
}

// ---- totals, header fields, the bill ----------------------------------------------------------

double BillTab::_current_total() const
{
    double sum = 0.0;
    for (int r = 0; r < items_table->rowCount(); ++r)
        sum += to_num(QVariant(cell_text_of(items_table, r, COL_AMOUNT)));
    // Adding decimal amounts as doubles leaves tiny errors, as in 0.1 + 0.2, and rounding to cents
    // removes them.
    return round2(sum);
}

void BillTab::_refresh_totals()
{
    // A figure above what a bill holds is shown as it is, with the limit, and the save refuses
    // it: nothing is cut or changed behind the user's back.
    Bill shown({.items = _collect_items()});
    const std::optional<QString> problem = shown.amount_problem();
    total_label->setText(QStringLiteral("合计 ") + money_text(_current_total())
                         + (problem ? QStringLiteral("（超过上限）") : QString()));
    total_label->setToolTip(problem.value_or(QString()));
    // Said only when the problem is new or has changed, not again at each edit while the bill
    // stays over the limit. The tooltip keeps the text in the meantime.
    if (problem && problem != _amount_problem)
        _flash(*problem, 8000);
    // A line corrected back within the limit takes the note that named it away.
    if (!problem && _amount_problem && status_label->full_text() == *_amount_problem)
        status_label->clear_note();
    _amount_problem = problem;
}

void BillTab::_on_pay_method_changed() { _refresh_totals(); }

// From here on the page leaves the number alone, also when the date changes, until reset_bill.
void BillTab::_on_number_edited() { _number_auto = false; }

void BillTab::_on_date_changed()
{
    // A date set by the page itself is not the user's choice, so it must not switch off
    // _date_auto.
    if (_loading)
        return;
    _date_auto = false;
    _refresh_auto_number();
}

// Date, number and payment method do not count as typed, since the page fills them in on its own.
bool BillTab::editor_typed() const
{
    if (items_table->rowCount() > 0)
        return true;
    for (const QLineEdit* typed : {customer_input, phone_input, remark_input})
        if (!strip_ws(typed->text()).isEmpty())
            return true;
    return false;
}

QString BillTab::typed_summary() const
{
    QStringList parts;
    if (const QString customer = strip_ws(customer_input->text()); !customer.isEmpty())
        parts << QStringLiteral("客户「%1」").arg(customer);
    if (const int lines = items_table->rowCount(); lines > 0)
        parts << QStringLiteral("%1 项商品").arg(lines);
    // Reached when there is neither a customer nor a line, for instance when only a phone number
    // or remark was entered.
    if (parts.isEmpty())
        parts << QStringLiteral("填了一半的表头");
    return parts.join(QStringLiteral("，"));
}

void BillTab::_date_empty_editor_today()
{
    const QDate today = clock_today();
    // The date moves on, for example after midnight, only while the user has chosen neither date
    // nor number and has entered nothing else.
    if (!_date_auto || !_number_auto || date_input->date() == today || editor_typed())
        return;
    while_loading(_loading, [&] { date_input->setDate(today); });
    // The guard kept _on_date_changed from running, so the number for the new date has to be asked
    // for here.
    _refresh_auto_number();
}

void BillTab::_refresh_auto_number()
{
    if (!_number_auto)
        return;
    // Read on a worker: meanwhile the field is empty ("留空自动生成"), and a bill saved before
    // the number lands is numbered as it is stored. One read at a time: another follows it.
    number_input->clear();
    // The running read may be for an earlier date. The flag makes its landing drop that number and
    // ask again.
    if (_number_read.running()) {
        _number_again = true;
        return;
    }
    const QString date = _bill_date();
    const BillService* bills = service.get();
    _number_read.start(
        [bills, date] {
            try {
                return bills->next_number(date);
            } catch (const std::exception& e) {
                // The number is drawn when the bill is saved.
                qCWarning(lcBillTab, "自动单号读取失败: %s", qUtf8Printable(error_message(e)));
                // An empty result simply leaves the number field empty.
                return QString();
            }
        },
        [this, date](QString number) {
            // The number is used only if numbering is still automatic, the date is the one it was
            // read for and the field is still empty. Anything the user typed while waiting
            // therefore stays.
            if (std::exchange(_number_again, false))
                _refresh_auto_number();
            else if (_number_auto && _bill_date() == date && number_input->text().isEmpty())
                number_input->setText(number);
        });
}

QString BillTab::_bill_date() const { return date_input->date().toString(QStringLiteral("yyyy-MM-dd")); }

// The one place where a table row becomes a bill line, shared by the subtotal, the limit check and
// the finished bill, so all three see the same values. An unreadable quantity counts as 1 and an
// unreadable price as 0.
ContractItem BillTab::_row_line(int row) const
{
    ContractItem item;
    item.name = strip_ws(cell_text_of(items_table, row, COL_NAME));
    item.model = strip_ws(cell_text_of(items_table, row, COL_MODEL));
    item.unit = strip_ws(cell_text_of(items_table, row, COL_UNIT));
    const QTableWidgetItem* qty_cell = items_table->item(row, COL_QTY);
    double qty = qty_cell ? cell_number(qty_cell->text()).value_or(1.0) : 1.0;
    if (qty == 0)
        qty = 1;
    item.quantity = qty;
    const QTableWidgetItem* price_cell = items_table->item(row, COL_PRICE);
    item.price = price_cell ? cell_number(price_cell->text()).value_or(0.0) : 0.0;
    // The key is trimmed just as in make_catalogue. A line that matches no product there keeps its
    // product_id unset.
    const auto it = _product_ids.constFind({item.name, item.model});
    if (it != _product_ids.constEnd())
        item.product_id = *it;
    return item;
}

QList<ContractItem> BillTab::_collect_items() const
{
    QList<ContractItem> out;
    for (int r = 0; r < items_table->rowCount(); ++r) {
        ContractItem item = _row_line(r);
        // Rows without a name are left out, so the list can be shorter than the table and its
        // positions are not row numbers.
        if (!item.name.isEmpty())
            out.append(std::move(item));
    }
    return out;
}

Bill BillTab::_build_bill() const
{
    // The number may still be empty here, when the automatic one has not arrived or could not be
    // read.
    Bill bill({.number = clean_record_text(number_input->text()),
               .bill_date = _bill_date(),
               .customer_name = clean_record_text(customer_input->text()),
               .customer_phone = phone_input->text(),
               .items = _collect_items(),
               .pay_method = pay_combo->currentText(),
               .remark = strip_ws(remark_input->text())});
    bill.recalc();
    return bill;
}

void BillTab::reset_bill()
{
    // Both flags go up first, because _refresh_auto_number does nothing while _number_auto is
    // false.
    _number_auto = true;
    _date_auto = true;
    while_loading(_loading, [&] {
        date_input->setDate(clock_today());
        customer_input->clear();
        phone_input->clear();
        remark_input->clear();
        pay_combo->setCurrentText(DEFAULT_PAY_METHOD);
        items_table->setRowCount(0);
    });
    // Comes after the date is set, since the number is read for the date in the field.
    _refresh_auto_number();
    _refresh_totals();
}
