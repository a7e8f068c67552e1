#include "ui/pages/products/product_tab.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "products/image_utils.h"
#include "products/product_images.h"
#include "services/bills/bill_service.h"
#include "services/shop/product_image_service.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/store_follow.h"
#include "ui/kit/stored_units.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/record_searches.h"
#include "ui/lists/row_block.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

Q_LOGGING_CATEGORY(lcProductTab, "product_tab")

namespace {

const QString STOCK_TAKE_TEXT = QStringLiteral("库存盘点");
const QString STOCK_MOVES_TEXT = QStringLiteral("出入库记录");
const QString REFRESH_PICTURES_TEXT = QStringLiteral("刷新图片");
const IconEntry STOCK_TAKE_ICON{QStringLiteral("clipboard-list"), 18};
const IconEntry STOCK_MOVES_ICON{QStringLiteral("arrows-exchange"), 18};
const IconEntry REFRESH_PICTURES_ICON{QStringLiteral("photo"), 18};
// The box of a save that waits for the store (another program holds the database).
const QString SAVE_TITLE = QStringLiteral("保存商品");
const QString SAVING = QStringLiteral("正在保存商品…");
// How long the note on an import's failed pictures stays.
constexpr int PICTURE_NOTE_MS = 9000;
constexpr int THUMB_COLUMN = 1;
// Thumbnails kept in memory (each about 5 KB at list size).
constexpr int THUMB_CACHE = 4000;
constexpr int PREVIEW_PX = 240;

Column::Fn text_of(QString Product::*field) { return by<Product>(field); }

Column::Fn number_of(double Product::*field)
{
    return [field](const RowObject& row) -> QVariant {
        const Product* p = row.as<Product>();
        return p ? QVariant(qty_text(p->*field)) : QVariant();
    };
}

Column::Fn sort_number(double Product::*field)
{
    return [field](const RowObject& row) -> QVariant {
        const Product* p = row.as<Product>();
        return p ? QVariant(p->*field) : QVariant();
    };
}

Column::Fn sort_money(QString Product::*field)
{
    return [field](const RowObject& row) -> QVariant {
        const Product* p = row.as<Product>();
        return p ? QVariant(to_num(p->*field)) : QVariant();
    };
}

// The image a list cell shows: the thumbnail file, else the full picture, scaled to the cell.
QImage read_thumbnail(const QString& name)
{
    QString path = image_utils::get_product_thumb_path(name);
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = image_utils::get_product_image_path(name);
    if (path.isEmpty())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > 40'000'000)
        return {};
    if (size.width() > ProductTab::THUMB_PX || size.height() > ProductTab::THUMB_PX)
        reader.setScaledSize(size.scaled(ProductTab::THUMB_PX, ProductTab::THUMB_PX, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

const RecordSearch<Product>& ProductTab::SEARCH = record_searches::PRODUCTS;

CrudTabSettings ProductTab::settings()
{
    CrudTabSettings s;
    s.ITEM_LABEL = QStringLiteral("商品");
    s.EMPTY_HINT = QStringLiteral("暂无商品。点右上角「添加商品」新建，或「导入」从 Excel / ERP 表格批量导入");
    s.NO_MATCH_HINT = QStringLiteral("没有匹配的商品，换个关键词或清空搜索条件试试");
    s.SEARCH_PLACEHOLDER = QStringLiteral("输入名称、拼音首字母或商家编码搜索");
    s.ROW_HEIGHT = 42;
    s.THUMB_COLUMN = THUMB_COLUMN;
    s.COLUMNS = {
        Column{.header = QStringLiteral("选择"), .role = ROLE_CHECK, .width = 56, .resize = QHeaderView::Fixed},
        Column{.header = QStringLiteral("图片"), .role = ROLE_THUMB, .width = 60, .resize = QHeaderView::Fixed},
        Column{.header = QStringLiteral("规格名称"),
               .getter = text_of(&Product::name),
               .resize = QHeaderView::Stretch,
               .tooltip = text_of(&Product::name)},
        Column{.header = QStringLiteral("商家编码"), .getter = text_of(&Product::model), .width = 140},
        Column{.header = QStringLiteral("单位"), .getter = text_of(&Product::unit), .width = 70, .align = ALIGN_CENTER},
        Column{.header = QStringLiteral("批发价"),
               .getter = text_of(&Product::price),
               .width = 100,
               .align = ALIGN_RIGHT,
               .sort_key = sort_money(&Product::price)},
        Column{.header = QStringLiteral("成本价"),
               .getter = text_of(&Product::cost_price),
               .width = 100,
               .align = ALIGN_RIGHT,
               .sort_key = sort_money(&Product::cost_price)},
        Column{.header = QStringLiteral("库存"),
               .getter = number_of(&Product::stock),
               .width = 90,
               .align = ALIGN_RIGHT,
               .sort_key = sort_number(&Product::stock)},
        Column{.header = QStringLiteral("重量(kg)"),
               .getter = number_of(&Product::weight),
               .width = 90,
               .align = ALIGN_RIGHT,
               .sort_key = sort_number(&Product::weight)},
    };
    s.RECORDS = RecordAccess::of(SEARCH);
    return s;
}

ProductTab::ProductTab(QWidget* parent) : BaseCrudTab(settings(), parent)
{
    _thumbs.setMaxCost(THUMB_CACHE);
    // Two readers: the disk, not the processor, is what a scroll waits for.
    _thumb_pool.setMaxThreadCount(2);
    _theme = current_theme_name();
    _failed_pixmap = _placeholder(QStringLiteral("下载失败"));
    build();
    _follower = new StoreFollower(this, StoreKind::Products, [this](const StoreChange& change) { _follow(change); });
    ProductImageService& pictures = ProductImageService::service(*excel_manager);
    connect(&pictures, &ProductImageService::image_ready, this, [this](qint64 id, const QString& name) {
        guarded("ProductTab::_on_picture_done", [&] {
            _picture_failures.remove(id);
            _on_picture_done(id, name, true);
            _picture_batch_step(id, QString(), false);
        });
    });
    connect(&pictures, &ProductImageService::image_failed, this,
            [this](qint64 id, const QString& reason, bool retried) {
                guarded("ProductTab::_on_picture_done", [&] {
                    _picture_failures.insert(id, {reason, retried});
                    _on_picture_done(id, QString(), false);
                    _picture_batch_step(id, reason, retried);
                });
            });
}

ProductTab::~ProductTab()
{
    _thumb_pool.clear();
    _thumb_pool.waitForDone();
}

// ---- loading ---------------------------------------------------------------------------------

void ProductTab::setVisible(bool visible)
{
    // A page shown on its own window is read before it appears, so that it is laid out and
    // painted once, with its counts. A page inside the main window is placed there (and so
    // "shown") while the window is built: it waits for its first real show (showEvent).
    if (visible && !_read_once && !parentWidget())
        guarded("ProductTab::load_products", [this] { _read_if_unread(); });
    BaseCrudTab::setVisible(visible);
}

void ProductTab::showEvent(QShowEvent* event)
{
    BaseCrudTab::showEvent(event);
    if (_read_once || _catalogue_read.running())
        return;
    if (!parentWidget()) {
        guarded("ProductTab::load_products", [this] { _read_if_unread(); });
        return;
    }
    // Shown inside the window: the catalogue is read on a worker while the page says so.
    guarded("ProductTab::load_products", [this] { _start_catalogue_read(); });
}

void ProductTab::_start_catalogue_read()
{
    SQLiteManager* store = excel_manager;
    _catalogue_read.start(
        [store] {
            CatalogueRead read;
            try {
                read.products = rows_in_one_block(store->load_products());
                read.failures = store->image_failures();
            } catch (const std::exception& e) {
                qCWarning(lcProductTab).noquote() << "reading the products failed:" << error_message(e);
                read.products.clear();
                read.error = BillService::failure_text(e);
            }
            return read;
        },
        [this](CatalogueRead read) { guarded("ProductTab::load_products", [&] { _catalogue_landed(std::move(read)); }); });
    _update_empty_hint();   // an empty list says it is being read; the rows shown stay as they are
}

void ProductTab::_catalogue_landed(CatalogueRead&& read)
{
    if (!read.error.isEmpty()) {
        // Read on a worker: the box can offer to read again without the window waiting.
        _read_failed(read.error, false);
        if (isVisible() && offer_retry_read(this, PAGE_TITLES.value(PageKey::PRODUCT), read.error))
            load_products();
        else
            _follow_after_read();
        return;
    }
    keep_view();
    RowList shown = std::exchange(items, {});
    _show_catalogue(std::move(read.products), std::move(read.failures));
    // What was shown goes on a worker once the table has let go of it.
    release_on_worker(std::move(shown));
    // The counts changed their texts: lay them out now, before the next paint.
    if (layout())
        layout()->activate();
    _follow_after_read();
}

void ProductTab::_follow(const StoreChange& change)
{
    if (!_read_once && !_catalogue_read.running())
        return;   // the first read, still to come, reads everything
    if (_catalogue_read.running() || _changed_read.running()) {
        if (!_follow_due)
            _follow_due = std::make_unique<StoreChange>();
        _follow_due->merge(change);
        return;
    }
    if (!change.product_ids || change.product_ids->size() > RECOUNT_READ_LIMIT) {
        _start_catalogue_read();
        return;
    }
    if (change.product_ids->isEmpty())
        return;   // the units, say: nothing the list shows
    ChangedRead asked;
    asked.asked = change.product_ids->values();
    SQLiteManager* store = excel_manager;
    _changed_read.start(
        [store, asked = std::move(asked)]() mutable {
            try {
                asked.products = store->load_products_by_ids(asked.asked);
                asked.failures = store->image_failures();
                asked.read = true;
            } catch (const std::exception& e) {
                qCWarning(lcProductTab).noquote() << "reading the changed products failed:" << error_message(e);
                asked.products.clear();
            }
            return std::move(asked);
        },
        [this](ChangedRead read) { guarded("ProductTab::_follow", [&] { _changed_landed(std::move(read)); }); });
}

void ProductTab::_changed_landed(ChangedRead&& read)
{
    if (!read.read) {
        // The store did not answer: the whole catalogue is read again (it says so if it fails).
        _start_catalogue_read();
        return;
    }
    keep_view();
    QSet<qint64> gone(read.asked.cbegin(), read.asked.cend());
    for (const Product& p : std::as_const(read.products))
        if (p.id)
            gone.remove(*p.id);
    QSet<qint64> listed;
    for (const RowObject& row : std::as_const(items))
        if (const Product* p = row.as<Product>(); p && p->id)
            listed.insert(*p->id);
    _picture_failures = std::move(read.failures);
    // New products (added by another page or program) come at the end, as the store orders them.
    QList<Product> added;
    for (const Product& p : std::as_const(read.products))
        if (p.id && !listed.contains(*p.id))
            added << p;
    if (!gone.isEmpty()) {
        const auto is_gone = [&](const RowObject& row) {
            const Product* p = row.as<Product>();
            return p && p->id && gone.contains(*p->id);
        };
        items.removeIf(is_gone);
        filtered_items.removeIf(is_gone);
        _search_result.removeIf(is_gone);
    }
    std::sort(added.begin(), added.end(), [](const Product& a, const Product& b) {
        return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
    });
    for (const Product& p : std::as_const(added))
        items.append(RowObject(std::make_shared<Product>(p)));
    // _show_stored runs the search again, so the new and the changed products are searched as
    // they are now.
    _show_stored(read.products);
    if (read.products.isEmpty())
        _do_search();
    if (!added.isEmpty())
        start_search_warmup(false);
    _follow_after_read();
}

void ProductTab::_follow_after_read()
{
    if (_follow_due)
        _follow(*std::exchange(_follow_due, nullptr));
}

void ProductTab::_read_if_unread()
{
    // A flow that needs the catalogue waits for the read in flight rather than reading twice.
    _catalogue_read.settle_answering(PAGE_TITLES.value(PageKey::PRODUCT), QStringLiteral("正在读取商品库…"));
    if (!_read_once)
        load_products();
}

bool ProductTab::_await_catalogue()
{
    if (!_read_once && !_catalogue_read.running())
        _start_catalogue_read();
    // Changes of the store the list has not followed yet (a bill's stock, another program's
    // edit) are read now too: a form opened next starts from the products as stored, and its
    // save finds no change made "elsewhere" that the page had only not shown yet.
    if (_read_once && _follower)
        _follower->read_due_now();
    const QString title = PAGE_TITLES.value(PageKey::PRODUCT);
    const QString label = QStringLiteral("正在读取商品库…");
    // A read landing may start the next one for what came meanwhile: a few rounds at most.
    for (int round = 0; round < 4 && reading(); ++round)
        if (!(_catalogue_read.running() ? _catalogue_read.settle_answering(title, label)
                                        : _changed_read.settle_answering(title, label)))
            return false;
    if (_read_once)
        return true;
    // A page in view offered its retry as the read landed; elsewhere the user is told here.
    if (!isVisible())
        _tell_read_failure(_load_error);
    return false;
}

void ProductTab::_tell_read_failure(const QString& reason)
{
    show_message(this, QStringLiteral("错误"), QStringLiteral("加载商品数据时发生错误：") + reason,
                 {.icon = QStringLiteral("critical")});
}

bool ProductTab::_load(bool report)
{
    // A read on a worker still in flight is older than this one: its result is not shown.
    _catalogue_read.forget();
    _changed_read.forget();
    _follow_due.reset();
    _follower->clear_due();
    _read_once = true;
    QList<Product> catalogue;
    QHash<qint64, SQLiteManager::ImageFailure> failures;
    try {
        catalogue = excel_manager->load_products();
        failures = excel_manager->image_failures();
    } catch (const std::exception& e) {
        qCWarning(lcProductTab).noquote() << "reading the products failed:" << error_message(e);
        _read_failed(BillService::failure_text(e), report);
        return false;
    }
    _show_catalogue(rows_in_one_block(std::move(catalogue)), std::move(failures));
    return true;
}

void ProductTab::_read_failed(const QString& reason, bool report)
{
    // The next showing tries again; the same failure is not told twice in a row.
    _read_once = false;
    if (report && reason != _load_error)
        _tell_read_failure(reason);
    _load_error = reason;
    update_table();
}

void ProductTab::_show_stored(const QList<Product>& stored)
{
    if (stored.isEmpty())
        return;
    keep_view();
    // One pass over the list and one over the rows shown, whatever the number of products.
    QHash<qint64, qsizetype> at;
    at.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (const Product* p = items.at(i).as<Product>(); p && p->id)
            at.insert(*p->id, i);
    QHash<const void*, RowObject> replaced;
    for (const Product& p : stored) {
        const auto it = p.id ? at.constFind(*p.id) : at.constEnd();
        if (it == at.constEnd())
            continue;
        const RowObject new_row(std::make_shared<Product>(p));
        replaced.insert(items.at(*it).id(), new_row);
        items.replace(*it, new_row);
    }
    for (qsizetype i = 0; i < filtered_items.size() && !replaced.isEmpty(); ++i)
        if (const auto it = replaced.constFind(filtered_items.at(i).id()); it != replaced.cend())
            filtered_items.replace(i, *it);
    _do_search();
}

void ProductTab::_show_catalogue(RowList&& catalogue, QHash<qint64, SQLiteManager::ImageFailure>&& failures)
{
    _load_error.clear();
    _read_once = true;
    // The records stay where the read put them (one block, see rows_in_one_block): a catalogue
    // of 100,000 is neither copied nor allocated record by record once more.
    items = std::move(catalogue);
    _picture_failures = std::move(failures);
    _thumb_missing.clear();
    _do_search();
    start_search_warmup();
}

QString ProductTab::empty_hint_text() const
{
    if (items.isEmpty() && _catalogue_read.running())
        return QStringLiteral("正在读取商品库…");
    if (!_load_error.isEmpty() && items.isEmpty())
        return unread_hint_text(_load_error);
    return BaseCrudTab::empty_hint_text();
}

void ProductTab::load_products()
{
    try {
        _load(true);
    } catch (const std::exception& e) {
        qCWarning(lcProductTab).noquote() << "showing the products failed:" << error_message(e);
        show_message(this, QStringLiteral("错误"), QStringLiteral("加载商品数据时发生错误：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
    }
}

// ---- page parts ------------------------------------------------------------------------------

void ProductTab::configure_columns(CrudTableView* view) { apply_column_sizes(view, config().COLUMNS); }

void ProductTab::extend_toolbar(QHBoxLayout* toolbar_layout)
{
    const auto add = [&](const QString& text, const IconEntry& icon, const QString& tooltip, const char* where,
                         void (ProductTab::*action)()) {
        auto* b = new QPushButton(text);
        b->setProperty("type", QStringLiteral("secondary"));
        b->setIcon(make_icon(icon.name, icon.size));
        b->setToolTip(tooltip);
        connect(b, &QPushButton::clicked, this, [this, where, action] { guarded(where, [&] { (this->*action)(); }); });
        toolbar_layout->addWidget(b);
        return b;
    };
    stock_take_button = add(STOCK_TAKE_TEXT, STOCK_TAKE_ICON, QStringLiteral("逐个清点库存，盘出差额一次记账"),
                            "ProductTab::open_stock_take", &ProductTab::open_stock_take);
    refresh_pictures_button =
        add(REFRESH_PICTURES_TEXT, REFRESH_PICTURES_ICON, QStringLiteral("重新下载勾选商品（没勾选时为全部商品）没下载成功的图片"),
            "ProductTab::refresh_pictures", &ProductTab::refresh_pictures);
}

void ProductTab::extend_batch_operations(QHBoxLayout* batch_layout)
{
    stock_moves_button = new QPushButton(STOCK_MOVES_TEXT);
    stock_moves_button->setProperty("type", QStringLiteral("info"));
    stock_moves_button->setIcon(make_icon(STOCK_MOVES_ICON.name, STOCK_MOVES_ICON.size));
    stock_moves_button->setToolTip(QStringLiteral("看勾选商品的每一笔出库、入库和盘点"));
    connect(stock_moves_button, &QPushButton::clicked, this, [this] {
        guarded("ProductTab::open_stock_moves", [this] {
            const auto chosen = chosen_records<Product>();
            if (chosen.isEmpty()) {
                show_toast(this, QStringLiteral("先勾选一个商品"));
                return;
            }
            open_stock_moves(*chosen.first());
        });
    });
    batch_layout->addWidget(stock_moves_button);
}

QHash<QString, std::optional<IconEntry>> ProductTab::extra_icon_entries() const
{
    return {{STOCK_TAKE_TEXT, STOCK_TAKE_ICON}, {STOCK_MOVES_TEXT, STOCK_MOVES_ICON},
            {REFRESH_PICTURES_TEXT, REFRESH_PICTURES_ICON}};
}

void ProductTab::apply_theme(const QString& theme_name)
{
    _theme = theme_name;
    _failed_pixmap = _placeholder(QStringLiteral("下载失败"));
    refresh_icons();
    if (table)
        table->viewport()->update();
}

QPixmap ProductTab::_placeholder(const QString& text) const
{
    const qreal dpr = devicePixelRatioF();
    QPixmap pm(QSize(THUMB_PX + 12, THUMB_PX) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor border(theme_color(QStringLiteral("border")));
    p.setPen(QPen(border.isValid() ? border : QColor(0xCC, 0xCC, 0xCC), 1, Qt::DashLine));
    p.drawRoundedRect(QRectF(0.5, 0.5, THUMB_PX + 11, THUMB_PX - 1), 4, 4);
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    const QColor ink(theme_color(QStringLiteral("danger")));
    p.setPen(ink.isValid() ? ink : QColor(0xD9, 0x3F, 0x3F));
    p.drawText(QRect(0, 0, THUMB_PX + 12, THUMB_PX), Qt::AlignCenter, text);
    return pm;
}

// ---- thumbnails ------------------------------------------------------------------------------

std::pair<QPixmap, QString> ProductTab::thumb_for(const RowObject& obj)
{
    const Product* p = obj.as<Product>();
    if (!p)
        return {};
    const QString name = product_images::main_image(*p);
    if (name.isEmpty()) {
        if (p->image_fail && !p->image_url.isEmpty())
            return {_failed_pixmap, QString()};
        return {};
    }
    const QString full = image_utils::get_product_image_path(name);
    if (const QPixmap* cached = _thumbs.object(name))
        return {*cached, full};
    if (_thumb_missing.contains(name) || _thumb_loading.contains(name))
        return {QPixmap(), full};
    // Read off the GUI thread: a scroll never waits for the disk; the cell fills in on arrival.
    _thumb_loading.insert(name);
    _thumb_pool.start([this, name] {
        // Gives way to the window's thread as the other workers do.
        lower_current_thread_priority();
        const QImage image = read_thumbnail(name);
        QMetaObject::invokeMethod(this, [this, name, image] { _thumb_loaded(name, image); }, Qt::QueuedConnection);
    });
    return {QPixmap(), full};
}

void ProductTab::_thumb_loaded(const QString& name, const QImage& image)
{
    _thumb_loading.remove(name);
    if (image.isNull()) {
        _thumb_missing.insert(name);
        return;
    }
    _thumbs.insert(name, new QPixmap(QPixmap::fromImage(image)), 1);
    if (!table || !model)
        return;
    // Only the cells showing the picture are painted again: the pictures of a search's new rows
    // arrive one by one, and a whole table painted at each would hold the typing.
    const int first = table->rowAt(0);
    if (first < 0)
        return;
    const int last = table->rowAt(table->viewport()->height() - 1);
    const int end = last < 0 ? model->rowCount() - 1 : last;
    for (int row = first; row <= end; ++row) {
        const Product* p = model->item_at(row).as<Product>();
        if (p && product_images::main_image(*p) == name)
            table->update(model->index(row, THUMB_COLUMN));
    }
}

void ProductTab::_on_picture_done(qint64 id, const QString& name, bool ok)
{
    if (_records_read_apart) {
        _pictures_held.append({id, name, ok});
        return;
    }
    for (const RowObject& row : std::as_const(items)) {
        Product* p = row.as<Product>();
        if (!p || p->id != id)
            continue;
        // Only picture fields change, which no search text holds: the record stays in place.
        if (ok) {
            p->image = name;
            p->image_src = p->image_url;
            p->image_fail = 0;
        } else {
            p->image_fail = 1;
        }
        if (table)
            table->viewport()->update();
        return;
    }
}

void ProductTab::wait_for_thumbnails()
{
    _thumb_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

void ProductTab::on_cell_hovered(const RowObject& obj, int column)
{
    const Product* p = obj.as<Product>();
    if (p && column == THUMB_COLUMN && product_images::main_image(*p).isEmpty() && p->image_fail
        && !p->image_url.isEmpty()) {
        QToolTip::showText(QCursor::pos(), _failure_tooltip(*p), table);
        return;
    }
    if (!p || column != THUMB_COLUMN || product_images::main_image(*p).isEmpty()) {
        QToolTip::hideText();
        return;
    }
    const QString path = image_utils::get_product_image_path(product_images::main_image(*p));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QToolTip::showText(QCursor::pos(),
                       QStringLiteral("<img src=\"%1\" width=\"%2\">").arg(QUrl::fromLocalFile(path).toString()).arg(PREVIEW_PX),
                       table);
}

// ---- add and edit ----------------------------------------------------------------------------

const Product* ProductTab::_duplicate_of(const Product& candidate, const Product* self) const
{
    const QString code = strip_ws(candidate.model);
    const QString name = strip_ws(candidate.name);
    for (const RowObject& row : items) {
        const Product* other = row.as<Product>();
        if (!other || other == self || (self && self->id && other->id == self->id))
            continue;
        const QString other_code = strip_ws(other->model);
        if (!code.isEmpty() && other_code == code)
            return other;
        if (strip_ws(other->name) == name && other_code == code)
            return other;
    }
    return nullptr;
}

std::shared_ptr<Product> ProductTab::_listed(const std::shared_ptr<Product>& record) const
{
    if (items.contains(RowObject(record)))
        return record;
    // The catalogue was read again while the form was open: the product's record is the one of
    // its id now.
    if (record && record->id)
        for (const RowObject& row : items)
            if (const auto p = row.shared<Product>(); p && p->id == record->id)
                return p;
    return nullptr;
}

void ProductTab::_store_picked_picture(Product& stored, const QString& picked, const QString& before)
{
    QString name;
    if (!picked.isEmpty()) {
        try {
            Product named = stored;
            SQLiteManager::Edit<Product> edit;
            SQLiteManager* store = excel_manager;
            _wait_for_store(SAVE_TITLE, QStringLiteral("正在保存商品图片…"), [&] {
                name = image_utils::save_product_image(picked);
                named.image = name;
                // A picture picked by hand was downloaded from nowhere.
                named.image_src.clear();
                // The picture alone: the rest of the row is as the store holds it.
                edit = store->edit_product(stored, named, {QStringLiteral("image")}, true);
            });
            if (edit.outcome == SQLiteManager::EditOutcome::Gone) {
                // Deleted meanwhile: the picture has no product.
                image_utils::remove_product_image(name);
                return;
            }
            stored = std::move(edit.now);
        } catch (const std::exception& e) {
            if (!name.isEmpty())
                image_utils::remove_product_image(name);
            qCWarning(lcProductTab).noquote() << "picked picture not stored:" << error_message(e);
            show_message(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this,
                         QStringLiteral("图片没有存上"),
                         QStringLiteral("商品「%1」已保存，但选的图片没有存上：%2\n可以再打开这个商品，重新选一次图片。")
                             .arg(stored.name, BillService::failure_text(e)),
                         {.icon = QStringLiteral("warning")});
            return;
        }
    }
    // The picture the product had goes once the store no longer names it.
    if (!before.isEmpty() && before != product_images::main_image(stored))
        image_utils::remove_product_image(before);
}

namespace {
QString duplicate_text(const Product& other)
{
    return other.model.isEmpty()
               ? QStringLiteral("已存在同名商品「%1」，请修改后再保存。").arg(other.name)
               : QStringLiteral("商家编码「%1」已被商品「%2」使用，请修改后再保存。").arg(other.model, other.name);
}
}  // namespace

void ProductTab::add_item()
{
    if (!_await_catalogue())   // the duplicate check and the list need the catalogue
        return;
    ProductDialog dialog(nullptr, {}, this);
    // The form stays open with what was typed until the store took the product; the picture
    // picked is copied into the picture store only then.
    dialog.set_store(
        [this](ProductDialog& form) {
            const Product values = form.values();
            if (const Product* other = _duplicate_of(values, nullptr))
                throw Refusal(QStringLiteral("无法添加"), duplicate_text(*other));
            auto record = std::make_shared<Product>(values);
            record->id.reset();
            SQLiteManager* store = excel_manager;
            _wait_for_store(SAVE_TITLE, SAVING, [&] { store->insert_product(*record); });
            _store_picked_picture(*record, form.picked_picture(), QString());
            // A read of the catalogue that landed meanwhile may hold it already.
            _put_stored(record);
            emit product_updated();
            emit single_change_made();
            show_toast(this, QStringLiteral("商品添加成功"));
        },
        QStringLiteral("保存商品时发生错误："));
    _run_form(dialog);
}

void ProductTab::_run_form(ProductDialog& dialog)
{
    exec_reading_units(dialog, *excel_manager, [&dialog](const QStringList& units) { dialog.add_units(units); });
}

void ProductTab::edit_item()
{
    const auto ticked = selected_records<Product>();
    if (!ticked.isEmpty())
        _edit_record(ticked.first());
}

void ProductTab::on_table_double_clicked(int row, int)
{
    if (const auto p = model->item_at(row).shared<Product>())
        _edit_record(p);
}

void ProductTab::edit_product(const QString& product_id)
{
    const QString wanted = strip_ws(product_id);
    if (wanted.isEmpty() || !_await_catalogue())
        return;
    for (const RowObject& row : std::as_const(items)) {
        const auto p = row.shared<Product>();
        if (p && p->id && QString::number(*p->id) == wanted) {
            _edit_record(p);
            return;
        }
    }
    show_toast(this, QStringLiteral("没有找到这个商品，可能已被删除"), QStringLiteral("warning"));
}

void ProductTab::edit_product(const Product& product)
{
    if (product.id)
        edit_product(QString::number(*product.id));
}

void ProductTab::_edit_record(const std::shared_ptr<Product>& record)
{
    ProductDialog dialog(record.get(), {}, this);
    dialog.set_store(
        [this, record](ProductDialog& form) {
            const std::shared_ptr<Product> current = _listed(record);
            if (!current)
                throw UserError(QStringLiteral("这个商品已不在列表里，请刷新后再修改"));
            const Product values = form.values();
            if (const Product* other = _duplicate_of(values, current.get()))
                throw Refusal(QStringLiteral("无法保存"), duplicate_text(*other));
            // Only what the user changed, onto the row as stored now; the row first, with the
            // picture it has (or none, when cleared), a picture picked now once the rest is in.
            const Product seen = form.seen().value_or(*current);
            QSet<QString> fields = form.changed_fields();
            const QSet<QString> typed = fields;
            if (!form.picked_picture().isEmpty())
                fields.remove(QStringLiteral("image"));
            SQLiteManager::Edit<Product> edit;
            SQLiteManager* store = excel_manager;
            bool over_newer = false;
            for (;;) {
                _wait_for_store(SAVE_TITLE, SAVING,
                                [&] { edit = store->edit_product(seen, values, fields, over_newer); });
                if (edit.outcome != SQLiteManager::EditOutcome::Changed)
                    break;
                // Changed since the form read it (another page, a restore, another program).
                switch (EditConflict::ask(&form, QStringLiteral("商品"), seen.name,
                                          EditConflict::differences(seen.to_dict(), edit.now.to_dict(),
                                                                    ProductDialog::FIELD_LABELS),
                                          EditConflict::labels_of(typed, ProductDialog::FIELD_LABELS))) {
                case EditConflict::Choice::KeepMine:
                    over_newer = true;
                    continue;
                case EditConflict::Choice::StartAgain:
                    form.refill(edit.now);
                    throw FormKept();
                case EditConflict::Choice::Back:
                    throw FormKept();
                }
            }
            if (edit.outcome == SQLiteManager::EditOutcome::Gone) {
                // Deleted meanwhile by another page or program: it is not brought back under a
                // new id, and nothing picked for it is kept.
                show_message(&form, QStringLiteral("无法保存"),
                             QStringLiteral("商品「%1」已经不存在了（可能在别的页面或程序里删除了），这次修改没有保存。\n"
                                            "如果还需要这个商品，请用「添加商品」重新添加。")
                                 .arg(current->name),
                             {.icon = QStringLiteral("warning")});
                _start_catalogue_read();
                emit product_updated();
                return;
            }
            auto updated = std::make_shared<Product>(edit.now);
            _store_picked_picture(*updated, form.picked_picture(), form.original_image());
            // Found again by id: the catalogue may have been read again while the store took it.
            _put_stored(updated, RowObject(current), current->id);
            emit product_updated();
            emit single_change_made();
            show_toast(this, QStringLiteral("商品信息更新成功"));
        },
        QStringLiteral("更新商品信息时发生错误："));
    _run_form(dialog);
}

// ---- delete ----------------------------------------------------------------------------------

void ProductTab::delete_item()
{
    const RowList ticked = get_selected_objects();
    if (ticked.isEmpty())
        return;
    const QString question =
        ticked.size() == 1
            ? QStringLiteral("确定要删除商品「") + ticked.first().as<Product>()->name + QStringLiteral("」吗？")
            : QStringLiteral("确定要删除选中的 %1 个商品吗？").arg(ticked.size());
    if (!confirm(this, QStringLiteral("删除商品"), question, {.ok_text = QStringLiteral("删除")}))
        return;
    try {
        QVariantList ids;
        QSet<qint64> gone;
        QStringList pictures;
        QHash<qint64, std::pair<QString, QString>> asked;   // name and code the question was about, by id
        for (const RowObject& row : ticked) {
            if (const Product* p = row.as<Product>()) {
                if (p->id) {
                    ids.append(*p->id);
                    gone.insert(*p->id);
                    asked.insert(*p->id, {p->name, p->model});
                }
                pictures.append(product_images::main_image(*p));
            }
        }
        // Checked in the write: ids come again after a restore, and one made while the question
        // was open may have put another product under a ticked id.
        const auto as_seen = [&asked](const QVariantMap& now) {
            const auto seen = asked.value(now.value(QStringLiteral("id")).toLongLong());
            return now.value(QStringLiteral("name")).toString() == seen.first
                   && now.value(QStringLiteral("model")).toString() == seen.second;
        };
        SQLiteManager* store = excel_manager;
        _wait_for_store(QStringLiteral("删除商品"), QStringLiteral("正在删除商品…"), [&] {
            store->delete_products(ids, as_seen);
            // Only once the store took the delete: a refused one keeps every picture.
            for (const QString& name : std::as_const(pictures))
                image_utils::remove_product_image(name);
        });
        _drop_stored<Product>(ticked, gone);
        show_toast(this, QStringLiteral("成功删除 %1 个商品").arg(ticked.size()));
        emit product_updated();
        emit single_change_made();
    } catch (const Refusal& refused) {
        qCInfo(lcProductTab).noquote() << "nothing deleted:" << refused.message();
        show_message(this, QStringLiteral("商品已变化"),
                     ticked.size() == 1
                         ? QStringLiteral("商品「%1」在确认删除后已有变动，没有删除，请核对后再操作。")
                               .arg(ticked.first().as<Product>()->name)
                         : QStringLiteral("勾选的 %1 个商品中有的在确认删除后已有变动，都没有删除，请核对后再操作。")
                               .arg(ticked.size()),
                     {.icon = QStringLiteral("warning")});
        _start_catalogue_read();
    } catch (const std::exception& e) {
        show_error(QStringLiteral("删除商品时发生错误："), e);
        // Read again on a worker: the store may still be held.
        _start_catalogue_read();
    }
}

// ---- picture downloads -----------------------------------------------------------------------

QString ProductTab::_failure_tooltip(const Product& product) const
{
    const auto found = product.id ? _picture_failures.constFind(*product.id) : _picture_failures.constEnd();
    const bool known = found != _picture_failures.constEnd() && !found->reason.isEmpty();
    QString text = QStringLiteral("图片没下载下来：") + (known ? found->reason : QStringLiteral("原因没有记下"));
    if (found != _picture_failures.constEnd() && found->retried)
        text += QStringLiteral("\n稍后会自动再试");
    else
        text += QStringLiteral("\n勾选这个商品后点「刷新图片」可以再试");
    return text + QStringLiteral("\n链接：") + product.image_url;
}

void ProductTab::refresh_pictures()
{
    if (!_await_catalogue())
        return;
    QVariantList ids;
    for (const auto& p : selected_records<Product>())
        if (p->id)
            ids.append(*p->id);
    // Nothing ticked: every product.
    SQLiteManager* store = excel_manager;
    try {
        _wait_for_store(REFRESH_PICTURES_TEXT, QStringLiteral("正在准备下载图片…"), [&] { store->reset_image_fail(ids); });
    } catch (const std::exception& e) {
        qCWarning(lcProductTab).noquote() << "picture failures not reset:" << error_message(e);
        show_message(this, REFRESH_PICTURES_TEXT, QStringLiteral("这次没能刷新图片：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    const QSet<qint64> chosen = [&] {
        QSet<qint64> out;
        for (const QVariant& id : std::as_const(ids))
            out.insert(id.toLongLong());
        return out;
    }();
    for (const RowObject& row : std::as_const(items)) {
        Product* p = row.as<Product>();
        if (p && p->id && (chosen.isEmpty() || chosen.contains(*p->id))) {
            p->image_fail = 0;
            _picture_failures.remove(*p->id);
        }
    }
    if (table)
        table->viewport()->update();
    const QList<qint64> coming = ProductImageService::service(*excel_manager).queue_products(ids);
    if (coming.isEmpty()) {
        show_toast(this, QStringLiteral("没有要下载的图片"), QStringLiteral("info"));
        return;
    }
    _watch_pictures(coming);
    show_toast(this, QStringLiteral("正在后台下载 %1 张图片，下载好会自动显示").arg(coming.size()), QStringLiteral("info"));
}

void ProductTab::_watch_pictures(const QList<qint64>& ids)
{
    for (qint64 id : ids)
        if (!_picture_batch.waiting.contains(id)) {
            _picture_batch.waiting.insert(id);
            ++_picture_batch.total;
        }
}

void ProductTab::_picture_batch_step(qint64 id, const QString& failure, bool retried)
{
    if (!_picture_batch.waiting.remove(id))
        return;
    if (!failure.isEmpty()) {
        auto& [failed, again] = _picture_batch.failed[failure];
        ++failed;
        again += int(retried);
    }
    if (!_picture_batch.waiting.isEmpty())
        return;
    const PictureBatch done = std::exchange(_picture_batch, PictureBatch{});
    int failed_total = 0;
    QStringList lines;
    // The most frequent reason first.
    QList<std::pair<QString, std::pair<int, int>>> reasons(done.failed.keyValueBegin(), done.failed.keyValueEnd());
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    for (const auto& [reason, counts] : reasons) {
        failed_total += counts.first;
        QString line = QStringLiteral("%1：%2 张").arg(reason).arg(counts.first);
        if (counts.second == counts.first)
            line += QStringLiteral("（稍后会自动再试）");
        else if (counts.second > 0)
            line += QStringLiteral("（其中 %1 张稍后会自动再试）").arg(counts.second);
        lines << line;
    }
    if (failed_total == 0)
        return;
    qCInfo(lcProductTab).noquote() << "pictures not downloaded:" << lines.join(QStringLiteral("; "));
    show_toast(this,
               QStringLiteral("%1 张图片有 %2 张没下载下来：\n%3\n鼠标停在「下载失败」上可看原因，勾选后点「刷新图片」可以重试")
                   .arg(done.total)
                   .arg(failed_total)
                   .arg(lines.join(QLatin1Char('\n'))),
               QStringLiteral("warning"), PICTURE_NOTE_MS);
}
