#include "ui/pages/products/stock_moves_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/store_follow.h"
#include "ui/lists/table_fit.h"
#include "ui/pages/products/stock_text.h"
#include "ui/theme/icons.h"
#include "ui/widgets/look/toast.h"

Q_LOGGING_CATEGORY(lcStockMoves, "stock_moves_dialog")

namespace stock_moves {

namespace {

QString text_of(const QVariantMap& move, const char* key)
{
    const QVariant v = move.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

double number_of(const QVariantMap& move, const char* key) { return to_num(move.value(QLatin1String(key))); }

}  // namespace

QStringList _cells(const QVariantMap& move)
{
    // Moves are stamped in UTC by the database; the shop reads its own clock.
    const QString created = text_of(move, "created_at");
    const QString when = created.isEmpty() ? text_of(move, "move_date") : stock::local_time_text(created);
    const QString kind = text_of(move, "kind");
    const QString ref = text_of(move, "ref_number");
    return {when,
            KIND_LABELS.value(kind, kind),
            stock::signed_qty_text(number_of(move, "quantity")),
            qty_text(number_of(move, "balance_after")),
            ref.isEmpty() ? QStringLiteral("—") : ref,
            text_of(move, "remark")};
}

}  // namespace stock_moves

using namespace stock_moves;

StockMovesDialog::StockMovesDialog(SQLiteManager& manager, const Product& product, QWidget* parent)
    : QDialog(parent), manager(manager), _product(product)
{
    setWindowTitle(QStringLiteral("库存流水 - ") + _product.name);
    setMinimumSize(760, 520);
    setModal(true);
    _build_ui();
    reload();
    new StoreFollower(this, StoreKind::Products, [this](const StoreChange& change) { _follow(change); });
}

void StockMovesDialog::_follow(const StoreChange& change)
{
    if (change.product_ids && _product.id && !change.product_ids->contains(*_product.id))
        return;
    if (_moves_read.running()) {
        _reload_again = true;
        return;
    }
    reload();
}

StockMovesDialog::~StockMovesDialog() { _moves_read.forget(); }

void StockMovesDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(10);
    root->setContentsMargins(18, 16, 18, 16);

    auto* top = new QHBoxLayout;
    heading = new QLabel(_product.name);
    heading->setTextFormat(Qt::PlainText);   // a name is never markup
    heading->setProperty("type", "heading");
    top->addWidget(heading);
    top->addStretch(1);
    stock_label = new QLabel;
    top->addWidget(stock_label);
    adjust_button = new QPushButton(QStringLiteral("调整库存"));
    adjust_button->setProperty("type", "secondary");
    adjust_button->setIcon(make_icon(QStringLiteral("adjustments"), 18));
    adjust_button->setToolTip(QStringLiteral("实物盘出多少就填多少，差额会记一条「调整」流水"));
    connect(adjust_button, &QPushButton::clicked, this,
            [this] { guarded("StockMovesDialog::adjust", [this] { adjust(); }); });
    top->addWidget(adjust_button);
    root->addLayout(top);

    table = new QTableWidget(0, HEADERS.size());
    table->setHorizontalHeaderLabels(HEADERS);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < static_cast<int>(WIDTHS.size()); ++c)
        table->setColumnWidth(c, WIDTHS[static_cast<size_t>(c)]);
    root->addWidget(table, 1);

    hint = new QLabel;
    hint->setProperty("type", "muted");
    hint->setWordWrap(true);
    root->addWidget(hint);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setMinimumHeight(32);
    close->setMinimumWidth(86);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    root->addLayout(bottom);
}

StockMovesDialog::Cells::~Cells() { qDeleteAll(items); }

StockMovesDialog::Moves StockMovesDialog::_read_moves(const SQLiteManager& manager, std::optional<qint64> product_id)
{
    Moves out;
    try {
        QList<QVariantMap> moves;
        if (product_id) {
            // The stock figure as stored now, not as the list that opened the dialog read it.
            for (const Product& p : manager.load_products_by_ids({*product_id}))
                out.product = p;
            out.gone = !out.product;
            if (!out.gone)
                moves = manager.list_stock_moves(*product_id, MAX_ROWS + 1);
        }
        // One row more than is shown tells "exactly 5000" from "more" without a count query.
        out.truncated = moves.size() > MAX_ROWS;
        if (out.truncated)
            moves.resize(MAX_ROWS);
        Cells& cells = *out.cells;
        cells.rows = int(moves.size());
        cells.columns = int(HEADERS.size());
        cells.items.reserve(size_t(cells.rows) * size_t(cells.columns));
        for (const QVariantMap& move : std::as_const(moves)) {
            const QStringList texts = _cells(move);
            for (int c = 0; c < cells.columns; ++c) {
                auto* item = new QTableWidgetItem(texts.value(c));
                if (c == 2 || c == 3)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                cells.items.push_back(item);
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcStockMoves, "库存流水读取失败: %s", qUtf8Printable(error_message(e)));
        out = Moves{};
        out.error = BillService::failure_text(e);
    }
    return out;
}

void StockMovesDialog::_show_stock()
{
    stock_label->setText(QStringLiteral("当前库存：") + qty_text(_product.stock) + QLatin1Char(' ') + _product.unit);
}

void StockMovesDialog::reload()
{
    _show_stock();
    hint->setText(QStringLiteral("正在读取库存流水…"));
    // The count is asked against the stock as stored: not before it has been read.
    adjust_button->setEnabled(false);
    const SQLiteManager* store = &manager;
    const std::optional<qint64> id = _product.id;
    _moves_read.start([store, id] { return _read_moves(*store, id); },
                      [this](Moves moves) { guarded("StockMovesDialog::reload", [&] { _show_moves(std::move(moves)); }); });
}

void StockMovesDialog::_show_moves(Moves&& moves)
{
    if (std::exchange(_reload_again, false)) {
        release_on_worker(std::move(moves));
        reload();
        return;
    }
    if (!moves.error.isEmpty()) {
        table->setRowCount(0);
        hint->setText(QStringLiteral("库存流水没能读出来：") + moves.error + QStringLiteral("。关掉再打开试试。"));
        return;
    }
    _gone = moves.gone;
    if (_gone) {
        table->setRowCount(0);
        hint->setText(QStringLiteral("这个商品已经不在商品库里了（可能在别的页面或程序里删除了），关掉后列表会重新读取。"));
        return;
    }
    if (moves.product)
        _product = *std::exchange(moves.product, std::nullopt);
    // Renamed elsewhere meanwhile: the ledger shown is named as the product is now.
    heading->setText(_product.name);
    setWindowTitle(QStringLiteral("库存流水 - ") + _product.name);
    _show_stock();
    adjust_button->setEnabled(true);
    table->setUpdatesEnabled(false);
    const auto repaint = qScopeGuard([this] { table->setUpdatesEnabled(true); });
    table->setRowCount(0);
    Cells& cells = *moves.cells;
    table->setRowCount(cells.rows);
    {
        // The rows are in the view already: the view is drawn once after the items are in, not
        // told of each of them.
        const QSignalBlocker quiet(table->model());
        for (int r = 0; r < cells.rows; ++r)
            for (int c = 0; c < cells.columns; ++c)
                table->setItem(r, c, std::exchange(cells.items[size_t(r) * size_t(cells.columns) + size_t(c)], nullptr));
        cells.items.clear();
    }
    table->viewport()->update();

    // The designed widths suit one font; a larger interface font must not cut the times off.
    table->ensurePolished();
    fit_columns_to_text(table);

    const qsizetype count = cells.rows;
    const bool truncated = moves.truncated;
    release_on_worker(std::move(moves));
    if (count == 0)
        hint->setText(QStringLiteral("这个商品还没有任何库存变动。开单会扣减、采购会增加，手工改库存会记一条「调整」。"));
    else if (truncated)
        hint->setText(QStringLiteral("变动太多，这里只显示最近 %1 条（更早的仍然在库里，导出数据或按日期查询可以看到）。"
                                     "「结存」是每次变动之后的库存。")
                          .arg(MAX_ROWS));
    else
        hint->setText(QStringLiteral("共 %1 条变动（最新的在最上面）。「结存」是每次变动之后的库存，对着它就能看出哪一笔开始不对。")
                          .arg(count));
}

void StockMovesDialog::adjust()
{
    const double old = _product.stock;
    // The count box stays open with what was typed until the store has taken the count: a
    // refusal (a restore still to settle) or a failure (a full disk) is told over it.
    std::optional<double> stored;
    bool gone = false;
    const auto take = [&](QWidget* box, double counted) {
        if (!stock::stock_differs(counted, old)) {
            show_toast(this, QStringLiteral("数量没变，无需调整"));
            return true;
        }
        if (!confirm(box, QStringLiteral("调整库存"),
                     QStringLiteral("把库存从 ") + qty_text(old) + QStringLiteral(" 改成 ") + qty_text(counted)
                         + QStringLiteral("？"),
                     {.informative = QStringLiteral("会记一条「调整」流水，备注写「手工盘点调整」。"),
                      .ok_text = QStringLiteral("调整")}))
            return true;
        try {
            // Another program holding the database: its busy time passes behind a box, the
            // windows keep painting.
            bool taken = false;
            // Ids come again after a restore: another product under the id now is not this one,
            // and its stock is left alone.
            const auto as_seen = [this](const QVariantMap& now) {
                return stock::same_product(_product.name, _product.model, now.value(QStringLiteral("name")).toString(),
                                           now.value(QStringLiteral("model")).toString());
            };
            if (_product.id)
                work_apart::wait_briefly(box, QStringLiteral("调整库存"), QStringLiteral("正在调整库存…"), [&] {
                    taken = manager.adjust_product_stock(*_product.id, counted, QStringLiteral("手工盘点调整"), as_seen);
                });
            if (!taken) {
                // Nothing to count any more: the count box goes, the ledger stays as it was.
                gone = true;
                return true;
            }
        } catch (const std::exception& e) {
            const bool refused = dynamic_cast<const UserError*>(&e) != nullptr;
            qCWarning(lcStockMoves, "库存调整失败: %s", qUtf8Printable(error_message(e)));
            show_message(box, QStringLiteral("调整失败"), QStringLiteral("库存没能调整：\n") + BillService::failure_text(e),
                         {.informative = QStringLiteral("填的数量还在，稍后再点「确定」即可。"),
                          .icon = refused ? QStringLiteral("warning") : QStringLiteral("critical")});
            return false;
        }
        stored = counted;
        return true;
    };
    AmountDialog::ask_quantity(this, QStringLiteral("调整库存"), _product.name + QStringLiteral("\n请输入实际盘点数量："),
                               old, -COUNT_LIMIT, COUNT_LIMIT, take);
    if (gone) {
        show_toast(this, QStringLiteral("调整失败：商品可能已被删除"), QStringLiteral("warning"));
        return;
    }
    if (!stored)
        return;
    const double counted = *stored;
    // The figure shown until the reload brings the stored one (a sale may have been booked in
    // between).
    _product.stock = counted;
    reload();
    show_toast(this, QStringLiteral("库存已调整为 ") + qty_text(counted));
}
