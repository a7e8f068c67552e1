#include "ui/pages/products/stock_take_dialog.h"
#include "ui/kit/form_guard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QApplication>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/prompt.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "services/documents/stock_count_sheet.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/file_filters.h"
#include "ui/kit/store_follow.h"
#include "ui/kit/wait_cursor.h"
#include "ui/lists/table_model.h"
#include "ui/pages/products/stock_take_model.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/look/toast.h"

Q_LOGGING_CATEGORY(lcStockTake, "stock_take_dialog")

using namespace stock_take;

namespace {

const QChar IDEOGRAPHIC_SPACE(0x3000);
// Failed products named in the partial-save notice; more are summed up as "等".
constexpr int NAMES_SHOWN = 5;

// The stock a product row compares with: the record's stock as read.
double system_stock(const Product& p) { return std::isfinite(p.stock) ? p.stock : 0.0; }

// Every product in catalogue order (sort order, then id) with the fields a count needs: id,
// name, merchant code, unit and stock (the stock as read is also the record's stored stock).
// A read-only query of its own: building full records (prices, pictures) for 100,000 products
// would take most of the time the table may take to appear.
QList<Product> _read_products(const SQLiteManager& manager)
{
    return manager.with_conn([](Connection& c) {
        QList<Product> out;
        Statement st = c.prepare(QStringLiteral("SELECT id, name, model, unit, stock FROM products ORDER BY sort_order, id"));
        while (st.step()) {
            Product p;
            p.id = st.is_null(0) ? std::nullopt : std::optional<qint64>(st.int64(0));
            p.name = st.text(1);
            p.model = st.text(2);
            p.unit = st.text(3);
            const double stock = to_num(st.value(4));
            p.stock = std::isfinite(stock) ? stock : 0.0;
            p.stored_stock = p.stock;
            out.append(std::move(p));
        }
        return out;
    });
}

// The count cells keep their marks on a selected row (the shared delegate), and a count is typed
// to three decimals at most, as every stock is kept: the fourth is refused as it is typed.
class CountDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = CellDelegate::createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && index.column() == EDITABLE_COLUMN)
            edit->setValidator(new ThreeDecimalsValidator(edit));
        return editor;
    }
};

struct Totals {
    int differences = 0;
    int invalid = 0;
    int too_precise = 0;   // counts with a fourth decimal
    double surplus = 0.0;    // sum of the gains
    double shortage = 0.0;   // sum of the losses, zero or negative
};

}  // namespace

StockTakeDialog::StockTakeDialog(SQLiteManager& manager, QWidget* parent) : QDialog(parent), manager(manager)
{
    setWindowTitle(QStringLiteral("批量盘点"));
    setMinimumSize(860, 560);
    setModal(true);
    _build_ui();
    reload();
    // Counted against the store as it is now: a sale or a purchase of another program, or a
    // restore, while the dialog is open moves the system stock the counts are measured against.
    // A count being typed, or a save under way, is waited for.
    _follow_retry = new QTimer(this);
    _follow_retry->setSingleShot(true);
    _follow_retry->setInterval(StoreFollower::BUSY_RETRY_MS);
    connect(_follow_retry, &QTimer::timeout, this, [this] { guarded("StockTakeDialog::_follow", [this] { _follow(); }); });
    new StoreFollower(this, StoreKind::Products, [this](const StoreChange&) { _follow(); },
                      {.busy = [this] { return _follow_waits(); }});
}

bool StockTakeDialog::_follow_waits() const
{
    if (_saving)
        return true;
    // An open count editor is a line edit on the table's viewport (a closed one is hidden first).
    for (const QWidget* editor : table->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (editor->isVisibleTo(table))
            return true;
    return false;
}

void StockTakeDialog::_follow()
{
    if (loading()) {
        _follow_again = true;
        return;
    }
    if (_follow_waits()) {
        _follow_retry->start();
        return;
    }
    const SQLiteManager* store = &manager;
    _reader.start([store] { return _read(*store); }, [this](Loaded loaded) {
        guarded("StockTakeDialog::_follow", [&] {
            if (_follow_waits()) {
                // A count being typed would be closed by the new rows: read again after it.
                release_on_worker(std::move(loaded));
                _follow_retry->start();
                return;
            }
            const std::optional<qint64> current = _current_product_id();
            const int scrolled = table->verticalScrollBar()->value();
            _loaded(std::move(loaded), typed_counts());   // typed up to the moment the rows change
            _select_product(current);
            table->verticalScrollBar()->setValue(scrolled);
        });
    });
    // The search and the counts stay at hand meanwhile; only a save waits for the rows.
    save_button->setEnabled(false);
}

std::optional<qint64> StockTakeDialog::_current_product_id() const
{
    const QModelIndex at = table->currentIndex();
    if (!at.isValid() || at.row() >= model->rowCount())
        return std::nullopt;
    return model->product(model->row_of(at.row())).id;
}

void StockTakeDialog::_select_product(std::optional<qint64> id)
{
    if (!id)
        return;
    for (int row = 0; row < model->line_count(); ++row) {
        if (model->product(row).id != id)
            continue;
        const int shown = model->view_row(row);
        if (shown >= 0)
            table->setCurrentIndex(model->index(shown, EDITABLE_COLUMN));
        return;
    }
}

QHash<qint64, QString> StockTakeDialog::typed_counts() const
{
    QHash<qint64, QString> typed;
    // Only a row whose count was written into can hold one: a large catalogue is not gone through.
    for (const int row : _touched) {
        const CountLine& l = model->line(row);
        if (strip_ws(l.count_text) != _fmt(l.system) && model->product(row).id)
            typed.insert(*model->product(row).id, l.count_text);
    }
    return typed;
}

StockTakeDialog::~StockTakeDialog()
{
    // A dialog closed while it reads does not wait for the read; the rows it showed are freed on
    // a worker.
    _reader.forget();
    // The table lets go of the model first: a reset it saw would lay out 100,000 rows once more.
    table->setModel(nullptr);
    // One worker frees both: two would take both cores of a small machine from the window.
    release_on_worker(std::make_pair(model->set_lines(nullptr, {}), std::move(products)));
}

void StockTakeDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(10);
    root->setContentsMargins(18, 16, 18, 16);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    search_input = new QLineEdit;
    search_input->setPlaceholderText(QStringLiteral("搜索规格名称 / 商家编码"));
    search_input->setClearButtonEnabled(true);
    top->addWidget(search_input, 1);
    only_diff_box = new QCheckBox(QStringLiteral("只看有差异的"));
    only_diff_box->setToolTip(QStringLiteral("盘完想知道漏没漏，勾上就只剩填了数的那些"));
    top->addWidget(only_diff_box);
    root->addLayout(top);

    model = new StockTakeModel(this);
    table = new QTableView;
    table->setModel(model);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(30);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    // A key press never starts editing: typing in a row must not overwrite a count by accident.
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    table->setSortingEnabled(false);
    table->setWordWrap(false);
    // The marks of the count and difference cells (red for a difference or a count that is no
    // number) stay on the selected row: the row a count was just typed into stays selected, and
    // that is when its mark matters.
    table->setItemDelegate(new CountDelegate(table));
    for (int c = 0; c < static_cast<int>(WIDTHS.size()); ++c) {
        const int w = WIDTHS[static_cast<size_t>(c)];
        table->horizontalHeader()->setSectionResizeMode(c, w == 0 ? QHeaderView::Stretch : QHeaderView::Interactive);
        if (w > 0)
            table->setColumnWidth(c, w);
    }
    root->addWidget(table, 1);

    summary_label = new QLabel;
    summary_label->setProperty("type", "muted");
    summary_label->setWordWrap(true);
    root->addWidget(summary_label);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    export_button = new QPushButton(QStringLiteral("导出盘点表"));
    export_button->setProperty("type", "ghost");
    export_button->setIcon(make_icon(QStringLiteral("clipboard-list"), 18));
    export_button->setToolTip(QStringLiteral("导出一张 Excel 带去仓库，数完再回来填"));
    bottom->addWidget(export_button);
    bottom->addStretch(1);
    cancel_button = new QPushButton(QStringLiteral("取消"));
    cancel_button->setMinimumHeight(32);
    cancel_button->setMinimumWidth(86);
    bottom->addWidget(cancel_button);
    save_button = new QPushButton(QStringLiteral("保存盘点"));
    save_button->setProperty("type", "primary");
    save_button->setMinimumHeight(32);
    save_button->setMinimumWidth(110);
    bottom->addWidget(save_button);
    root->addLayout(bottom);
    // Enter belongs to the search box and the count editor: it must never press "取消" (and lose
    // every typed count) or start an export or a save.
    for (QPushButton* b : {export_button, cancel_button, save_button})
        b->setAutoDefault(false);

    connect(search_input, &QLineEdit::textChanged, this,
            [this] { guarded("StockTakeDialog::_apply_filter", [this] { _apply_filter(); }); });
    connect(only_diff_box, &QCheckBox::toggled, this,
            [this] { guarded("StockTakeDialog::_apply_filter", [this] { _apply_filter(); }); });
    connect(model, &StockTakeModel::count_edited, this,
            [this](int row) { guarded("StockTakeDialog::_on_item_changed", [&] { _on_item_changed(row); }); });
    connect(export_button, &QPushButton::clicked, this,
            [this] { guarded("StockTakeDialog::export_sheet", [this] { export_sheet(); }); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, [this] { guarded("StockTakeDialog::save", [this] { save(); }); });
    // Counts typed into the table are asked about before they are dropped.
    form_guard::watch(this, save_button, cancel_button, [this] { return !typed_counts().isEmpty(); });
    save_button->setDefault(false);   // Enter stays the count editor's and the search box's
}

StockTakeDialog::Loaded StockTakeDialog::_read(const SQLiteManager& manager)
{
    Loaded out;
    try {
        out.products = _read_products(manager);
    } catch (const std::exception& e) {
        qCWarning(lcStockTake, "商品读取失败: %s", qUtf8Printable(error_message(e)));
        out.error = BillService::failure_text(e);
        return out;
    }
    out.lines.resize(static_cast<size_t>(out.products.size()));
    for (qsizetype i = 0; i < out.products.size(); ++i) {
        const Product& p = out.products[i];
        CountLine& l = out.lines[static_cast<size_t>(i)];
        l.system = system_stock(p);
        l.count_text = _fmt(l.system);
        // What the untouched cell's text reads back as: the stock at 3 decimals.
        l.counted = round_qty(l.system);
        l.change = stock::stock_change(*l.counted, l.system);
        l.haystack = (p.name + QLatin1Char(' ') + p.model).toLower();
    }
    return out;
}

void StockTakeDialog::reload(const QHash<qint64, QString>& typed)
{
    const SQLiteManager* store = &manager;
    _reader.start([store] { return _read(*store); },
                  [this, typed](Loaded loaded) {
                      guarded("StockTakeDialog::reload", [&] { _loaded(std::move(loaded), typed); });
                  });
    summary_label->setText(QStringLiteral("正在读取商品…"));
    _enable_controls();
}

void StockTakeDialog::_enable_controls()
{
    const bool ready = !loading();
    for (QWidget* w : {static_cast<QWidget*>(search_input), static_cast<QWidget*>(only_diff_box),
                       static_cast<QWidget*>(export_button)})
        w->setEnabled(ready);
    if (!ready)
        save_button->setEnabled(false);
}

void StockTakeDialog::_loaded(Loaded&& loaded, const QHash<qint64, QString>& typed)
{
    _enable_controls();
    if (!loaded.error.isEmpty()) {
        summary_label->setText(QStringLiteral("商品没能读出来：") + loaded.error + QStringLiteral("。关掉再打开试试。"));
        save_button->setEnabled(false);
        return;
    }
    // Ids come again after a restore: a count typed for a product is not put on another one that
    // stands under its id now.
    QHash<qint64, QString> kept = typed;
    if (!typed.isEmpty()) {
        QHash<qint64, std::pair<QString, QString>> typed_for;
        for (const Product& p : products)
            if (p.id && typed.contains(*p.id))
                typed_for.insert(*p.id, {p.name, p.model});
        for (const Product& p : loaded.products)
            if (const auto it = p.id ? typed_for.constFind(*p.id) : typed_for.constEnd(); it != typed_for.constEnd())
                if (!stock::same_product(it->first, it->second, p.name, p.model))
                    kept.remove(*p.id);
    }
    _loading = true;
    {
        const auto done = qScopeGuard([this] { _loading = false; });
        // The model points into `products`: swap only while it is reset. What was shown goes on a
        // worker: freeing 100,000 lines takes the window a while.
        std::vector<CountLine> shown = model->set_lines(nullptr, {});
        release_on_worker(std::make_pair(std::move(shown), std::exchange(products, std::move(loaded.products))));
        model->set_lines(&products, std::move(loaded.lines));
        _touched.clear();
    }
    _typed_results.clear();
    _restore_counts(kept);
    _apply_filter();
    // The store changed while these rows were read.
    if (std::exchange(_follow_again, false))
        _follow();
}

QList<RowRecord> StockTakeDialog::_row_products() const
{
    QList<RowRecord> out;
    out.reserve(model->line_count());
    for (int row = 0; row < model->line_count(); ++row) {
        const CountLine& l = model->line(row);
        out.append({row, &model->product(row), l.system, l.counted});
    }
    return out;
}

QList<Difference> StockTakeDialog::differences() const
{
    QList<Difference> out;
    for (int row = 0; row < model->line_count(); ++row) {
        const CountLine& l = model->line(row);
        // A count that rounds to the stored stock at the ledger's 3 decimals changes nothing.
        if (l.differs())
            out.append({row, &model->product(row), *l.counted});
    }
    return out;
}

void StockTakeDialog::_on_item_changed(int row)
{
    if (_loading || row < 0 || row >= model->line_count())
        return;
    CountLine& l = model->line(row);
    _touched.insert(row);
    _loading = true;
    {
        const auto done = qScopeGuard([this] { _loading = false; });
        l.counted = _parse_number(l.count_text);
        // A fourth decimal (pasted, or written as an exponent) is no count: the stock keeps three.
        l.count_too_precise = l.counted && beyond_three_decimals(*l.counted);
        if (l.count_too_precise)
            l.counted.reset();
        if (!l.counted) {
            l.count_color = QColor(theme_color(QStringLiteral("danger")));
            l.count_invalid = true;
            l.diff_text = QStringLiteral("—");
            l.diff_color = l.count_color;
        } else {
            l.count_color = QColor(theme_color(QStringLiteral("on_surface")));
            l.count_invalid = false;
            l.change = stock::stock_change(*l.counted, l.system);
            if (l.differs()) {
                l.diff_text = stock::signed_qty_text(l.change);
                l.diff_color = QColor(theme_color(QStringLiteral("danger")));
            } else {
                l.diff_text = QStringLiteral("0");
                l.diff_color = QColor(theme_color(QStringLiteral("on_surface_secondary")));
            }
        }
        model->line_changed(row);
    }
    _refresh_summary();
}

void StockTakeDialog::_apply_filter()
{
    const QString keyword = search_input->text().trimmed().toLower();
    const bool only_diff = only_diff_box->isChecked();
    auto matches = [&](int row) { return keyword.isEmpty() || model->line(row).haystack.contains(keyword); };
    std::vector<int> shown;
    if (only_diff) {
        // Whether a row differs changes with every edit: always a full pass.
        _typed_results.clear();
        for (int row = 0; row < model->line_count(); ++row)
            if (model->line(row).differs() && matches(row))
                shown.push_back(row);
        model->set_shown(std::move(shown));
        _refresh_summary();
        return;
    }
    // A match depends on name and code alone. A keyword holding an earlier one can only drop
    // rows of that one's result; going back to an earlier keyword finds its result kept.
    while (!_typed_results.empty() && !keyword.contains(_typed_results.back().first))
        _typed_results.pop_back();
    if (!_typed_results.empty() && _typed_results.back().first == keyword) {
        shown = _typed_results.back().second;
    } else if (!_typed_results.empty()) {
        for (int row : _typed_results.back().second)
            if (matches(row))
                shown.push_back(row);
        _typed_results.emplace_back(keyword, shown);
    } else {
        shown.reserve(static_cast<size_t>(model->line_count()));
        for (int row = 0; row < model->line_count(); ++row)
            if (matches(row))
                shown.push_back(row);
        _typed_results.emplace_back(keyword, shown);
    }
    model->set_shown(std::move(shown));
    _refresh_summary();
}

void StockTakeDialog::_refresh_summary()
{
    Totals t;
    for (int row = 0; row < model->line_count(); ++row) {
        const CountLine& l = model->line(row);
        if (!l.counted) {
            ++(l.count_too_precise ? t.too_precise : t.invalid);
            continue;
        }
        if (!l.differs())
            continue;
        ++t.differences;
        (l.change > 0 ? t.surplus : t.shortage) += l.change;
    }
    QStringList parts;
    parts << QStringLiteral("共 %1 个商品").arg(products.size());
    if (t.differences > 0)
        parts << QStringLiteral("已填出 %1 项差异（盘盈 +%2 / 盘亏 %3）")
                     .arg(t.differences)
                     .arg(_fmt(t.surplus), _fmt(std::fabs(t.shortage)));
    else
        parts << QStringLiteral("还没有填出差异");
    if (t.invalid > 0)
        parts << QStringLiteral("%1 项填的不是数字").arg(t.invalid);
    if (t.too_precise > 0)
        parts << QStringLiteral("%1 项超过三位小数").arg(t.too_precise);
    parts << QStringLiteral("保存后只给有差异的商品记「调整」流水");
    summary_label->setText(parts.join(IDEOGRAPHIC_SPACE));
    save_button->setEnabled(!loading() && t.differences > 0 && t.invalid == 0 && t.too_precise == 0);
}

void StockTakeDialog::save()
{
    // Rows being read again land first: the differences are those against the stock as stored.
    if (!_reader.settle_answering(QStringLiteral("保存盘点"), QStringLiteral("正在读取最新库存…")))
        return;
    _saving = true;
    const auto saved_or_not = qScopeGuard([this] { _saving = false; });
    const QList<Difference> diffs = differences();
    if (diffs.isEmpty()) {
        show_toast(this, QStringLiteral("没有差异，不用保存"));
        return;
    }
    double surplus = 0.0;
    double shortage = 0.0;
    for (const Difference& d : diffs) {
        const double change = model->line(d.row).change;
        (change > 0 ? surplus : shortage) += change;
    }
    const QString question = QStringLiteral("共 %1 个商品的库存会有变化：").arg(diffs.size()) + QLatin1Char('\n')
                             + IDEOGRAPHIC_SPACE + QStringLiteral("盘盈合计 +") + _fmt(surplus) + IDEOGRAPHIC_SPACE
                             + QStringLiteral("盘亏合计 ") + _fmt(std::fabs(shortage)) + QStringLiteral("\n\n")
                             + QStringLiteral("每项都会记一条「调整」流水，可追溯。");
    if (!confirm(this, QStringLiteral("保存盘点"), question, {.ok_text = QStringLiteral("保存")}))
        return;

    const QString remark = REMARK_PREFIX + clock_today().toString(Qt::ISODate);
    QList<SQLiteManager::StockCount> counts;
    counts.reserve(diffs.size());
    QHash<qint64, std::pair<QString, QString>> counted;   // name and code of each product counted, by id
    for (const Difference& d : diffs) {
        counts.append({d.product->id.value_or(0), d.counted});   // unrounded: the store keeps the count
        counted.insert(d.product->id.value_or(0), {d.product->name, d.product->model});
    }
    // Ids come again after a restore: another product under a counted id is not the one counted,
    // and its stock is left alone (it comes back as not saved).
    const auto as_seen = [&counted](const QVariantMap& now) {
        const auto seen = counted.value(now.value(QStringLiteral("id")).toLongLong());
        return stock::same_product(seen.first, seen.second, now.value(QStringLiteral("name")).toString(),
                                   now.value(QStringLiteral("model")).toString());
    };
    QList<SQLiteManager::CountOutcome> outcomes;
    try {
        // Another program holding the database: its busy time passes behind a box, the windows
        // keep painting.
        work_apart::wait_briefly(this, QStringLiteral("保存盘点"), QStringLiteral("正在保存盘点…"),
                                 [&] { outcomes = manager.adjust_products_stock(counts, remark, as_seen); });
    } catch (const std::exception& e) {
        // One transaction: nothing was written, and every typed count is still in the table.
        qCWarning(lcStockTake, "盘点保存失败: %s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("保存盘点"),
                     QStringLiteral("盘点没能保存，库存一项也没有改动：\n") + BillService::failure_text(e),
                     {.informative = QStringLiteral("填好的数量都还在，稍后再点「保存盘点」即可。"),
                      .icon = QStringLiteral("critical")});
        return;
    }

    int saved = 0;
    _saved_ids.clear();
    QStringList failed_names;
    QHash<qint64, QString> typed;   // counts of the failed rows, to put back after the reload
    for (qsizetype i = 0; i < diffs.size(); ++i) {
        const Product& p = *diffs[i].product;
        if (i < outcomes.size() && outcomes[i] != SQLiteManager::CountOutcome::Missing) {
            ++saved;
            if (p.id)
                _saved_ids.append(*p.id);
            continue;
        }
        failed_names << p.name;
        if (p.id)
            typed.insert(*p.id, model->line(diffs[i].row).count_text);
    }
    if (!failed_names.isEmpty()) {
        QString names = failed_names.mid(0, NAMES_SHOWN).join(QStringLiteral("、"));
        if (failed_names.size() > NAMES_SHOWN)
            names += QStringLiteral(" 等");
        const QString text = QStringLiteral("有 %1 个商品没能保存（可能已被删除），已保存 %2 个：")
                                 .arg(failed_names.size())
                                 .arg(saved)
                             + names;
        reload(typed);
        show_toast(this, text, QStringLiteral("warning"), 6000);
        return;
    }
    // The toast goes on the window that opened the dialog: this one closes now.
    QWidget* anchor = parentWidget() ? parentWidget() : this;
    show_toast(anchor, QStringLiteral("盘点完成：%1 个商品的库存已更新").arg(saved));
    accept();
}

void StockTakeDialog::_restore_counts(const QHash<qint64, QString>& typed)
{
    if (typed.isEmpty())
        return;
    for (int row = 0; row < model->line_count(); ++row) {
        const Product& p = model->product(row);
        if (!p.id)
            continue;
        const auto it = typed.constFind(*p.id);
        if (it == typed.constEnd())
            continue;
        model->line(row).count_text = *it;
        _on_item_changed(row);
    }
    _apply_filter();
}

void StockTakeDialog::export_sheet()
{
    const QString suggested = QStringLiteral("库存盘点表_") + clock_today().toString(Qt::ISODate) + QStringLiteral(".xlsx");
    const QString path =
        prompt().save_file(this, QStringLiteral("导出盘点表"), suggested, file_filters::EXCEL);
    if (path.isEmpty())
        return;
    try {
        const WaitCursor waiting;
        write_stock_count_sheet(path, products);
    } catch (const std::exception& e) {
        qCWarning(lcStockTake, "盘点表导出失败: %s", qUtf8Printable(error_message(e)));
        show_toast(this, QStringLiteral("导出失败：") + BillService::failure_text(e), QStringLiteral("error"));
        return;
    }
    show_toast(this, QStringLiteral("盘点表已导出：") + path, QStringLiteral("success"), 6000);
}

bool StockTakeDialog::_row_hidden(int row) const { return !model->is_shown(row); }

QString StockTakeDialog::count_text(int row) const { return model->line(row).count_text; }
