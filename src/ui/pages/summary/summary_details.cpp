// The summary page's detail tabs: the period's expenses with their two commands, the comparison
// with earlier periods, and the profit rankings, read on a worker thread when their tab shows.
#include <QCoreApplication>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "platform/platform.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/status_note.h"

Q_DECLARE_LOGGING_CATEGORY(lcSummaryTab)

using namespace summary;

// Reads one profit ranking off the GUI thread; the page takes the result when it finishes.
class RankingReader : public QThread {
public:
    RankingReader(const SQLiteManager& manager, QString by, Range range, int serial, QObject* parent)
        : QThread(parent), by(std::move(by)), range(std::move(range)), serial(serial), manager_(manager)
    {
    }

    const QString by;
    const Range range;
    const int serial;
    QVariantMap data;
    QString error;   // the read failed

protected:
    void run() override
    {
        // The page's read gives way to the window's thread, as the shared workers do.
        lower_current_thread_priority();
        guarded("RankingReader::run", [this] {
            try {
                data = manager_.profit_ranking(range.first, range.second, by, RANK_LIMIT);
            } catch (const std::exception& e) {
                error = BillService::failure_text(e);
                qCInfo(lcSummaryTab).noquote() << "ranking not read:" << error_message(e);
            }
        });
    }

private:
    const SQLiteManager& manager_;
};

namespace summary {

QList<Column> expense_columns()
{
    const auto field = [](const char* key) {
        return by<QVariantMap>([key](const QVariantMap& m) { return m.value(QString::fromLatin1(key)).toString(); });
    };
    QList<Column> out;
    out << Column{.header = QStringLiteral("日期"), .getter = field("expense_date"), .width = 110};
    out << Column{.header = QStringLiteral("类别"), .getter = field("category"), .width = 110};
    out << Column{.header = QStringLiteral("金额"),
                  .getter = by<QVariantMap>([](const QVariantMap& m) { return _money(m.value(QStringLiteral("amount"))); }),
                  .width = 120,
                  .align = ALIGN_RIGHT};
    out << Column{.header = QStringLiteral("备注"),
                  .getter = field("remark"),
                  .resize = QHeaderView::Stretch,
                  .tooltip = by<QVariantMap>([](const QVariantMap& m) {
                      const QString remark = m.value(QStringLiteral("remark")).toString();
                      return remark.isEmpty() ? QVariant() : QVariant(remark);
                  })};
    return out;
}

}  // namespace summary

namespace {

QLabel* muted_wrapped_label(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setProperty("type", QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

QTableWidgetItem* right_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(ALIGN_RIGHT);
    return item;
}

// The detail tabs take the height the page has left: what their tables and wrapped hints would
// like never makes the page taller than its room (the window scrolls a page by the height it
// asks for its width).
class DetailTabs : public QTabWidget {
public:
    using QTabWidget::QTabWidget;
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return QTabWidget::sizeHint().boundedTo(minimumSizeHint()); }
};

}  // namespace

// ---- tabs ---------------------------------------------------------------------------------------

QTabWidget* SummaryTab::_build_detail_tabs()
{
    detail_tabs = new DetailTabs(this);
    // Not in document mode: that paints the tab row's base line across the corner, which holds
    // the commands and messages here.
    detail_tabs->setDocumentMode(false);
    detail_tabs->setMinimumHeight(150);
    detail_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Each tab's page is put in its place empty and filled there.
    const auto tab = [this](QWidget* page, const QString& title) { return detail_tabs->addTab(page, title); };
    auto* expenses = new QFrame;
    tab(expenses, QStringLiteral("费用明细"));
    _build_expense_section(expenses);
    auto* compare = new QWidget;
    tab(compare, QStringLiteral("多期对比"));
    _build_compare_page(compare);
    for (const auto& [by, title] : {std::pair{QStringLiteral("customer"), QStringLiteral("按客户")},
                                    std::pair{QStringLiteral("product"), QStringLiteral("按商品")}}) {
        auto* page = new QWidget;
        _rank_tab_index.insert(by, tab(page, title));
        _build_rank_page(page, by);
    }
    // Connected last: building the tabs computes no ranking.
    connect(detail_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        guarded("SummaryTab::_on_detail_tab_changed", [&] {
            _sync_tab_corner();
            _on_detail_tab_changed(index);
        });
    });
    detail_tabs->setCornerWidget(_build_tab_corner(), Qt::TopRightCorner);
    _sync_tab_corner();
    return detail_tabs;
}

QWidget* SummaryTab::_build_tab_corner()
{
    // Messages at the top right of the tabs, beside the expense commands whose outcome they
    // mostly tell; the commands show with the expense list only.
    auto* corner = new QWidget(detail_tabs);
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(0, 0, 0, 4);
    row->setSpacing(8);
    row->addWidget(_build_status_label(corner), 1);
    row->addWidget(add_expense_button);
    row->addWidget(delete_expense_button);
    // No taller than the tab row: the commands take none of the list's room.
    detail_tabs->tabBar()->ensurePolished();
    const int height = detail_tabs->tabBar()->sizeHint().height();
    corner->setFixedHeight(height);
    for (QPushButton* b : {add_expense_button, delete_expense_button}) {
        // The house's buttons are taller than a tab (their least height and padding come from
        // the style sheet): these two are drawn compact, so they show whole in the tab row.
        b->setStyleSheet(QStringLiteral("padding: 2px 12px; min-height: %1px;").arg(std::max(height - 14, 20)));
        b->setMaximumHeight(height - 6);
    }
    return corner;
}

void SummaryTab::_sync_tab_corner()
{
    const bool expenses_shown = detail_tabs->currentIndex() == 0;
    add_expense_button->setVisible(expenses_shown);
    delete_expense_button->setVisible(expenses_shown);
    _fit_tab_corner();
}

void SummaryTab::_fit_tab_corner()
{
    // The tab widget places its corner by the corner's size when it lays itself out; a new
    // message or commands shown or hidden change that size, so it is laid out again at once.
    QWidget* corner = detail_tabs->cornerWidget(Qt::TopRightCorner);
    if (!corner)
        return;
    corner->layout()->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(detail_tabs, &relayout);
}

QTableWidget* SummaryTab::_make_table(QWidget* parent, const QStringList& headers, const QHash<int, int>& widths)
{
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int i = 1; i < headers.size(); ++i) {
        t->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Interactive);
        t->setColumnWidth(i, widths.value(i, 110));
    }
    _fit_figure_columns(t);
    return t;
}

void SummaryTab::_fit_figure_columns(QTableWidget* t)
{
    // A figure as large as a shop's books reach (a billion, less a cent), in the bold of a
    // totals row; a larger one widens its column when it is shown.
    static const QString LARGEST = QStringLiteral("-999,999,999.99");
    QFont bold = t->font();
    bold.setBold(true);
    const QFontMetrics bold_metrics(bold);
    const QFontMetrics header_metrics(t->horizontalHeader()->font());
    // The style sheet's padding of a cell on both sides, its focus margins and the grid line,
    // for the reference figure; the cells shown are measured as their delegate draws them.
    constexpr int PADDING = 36;
    for (int c = 1; c < t->columnCount(); ++c) {
        const QTableWidgetItem* header = t->horizontalHeaderItem(c);
        // Text columns (a merchant code) keep their own width; counts and rates are short.
        const QString name = header ? header->text() : QString();
        if (name == QStringLiteral("编码"))
            continue;
        const bool rate = name.contains(QStringLiteral("率")) || name == QStringLiteral("环比") ||
                          name == QStringLiteral("同比");
        const QString reference = rate ? QStringLiteral("-9,999.9%")
                                  : name == QStringLiteral("单数") ? QStringLiteral("99999")
                                  : name == QStringLiteral("数量") ? QStringLiteral("99,999,999.99")
                                                                  : LARGEST;
        int width = bold_metrics.horizontalAdvance(reference) + PADDING;
        if (header && t->horizontalHeader()->isVisible())
            width = std::max(width, header_metrics.horizontalAdvance(name) + PADDING);
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, c))
                width = std::max(width, t->sizeHintForIndex(t->model()->index(r, c)).width());
        t->setColumnWidth(c, std::max(t->columnWidth(c), width));
    }
}

void SummaryTab::_build_compare_page(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    compare_table = _make_table(page, {QStringLiteral("指标"), QStringLiteral("本期"), QStringLiteral("上期"),
                                 QStringLiteral("环比"), QStringLiteral("去年同期"), QStringLiteral("同比")});
    layout->addWidget(compare_table, 1);
    compare_hint = muted_wrapped_label(page);
    layout->addWidget(compare_hint);
}

void SummaryTab::_build_rank_page(QWidget* page, const QString& by)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    QTableWidget* t = by == QStringLiteral("customer")
                          ? _make_table(page, {QStringLiteral("客户"), QStringLiteral("单数"), QStringLiteral("销售额"),
                                         QStringLiteral("成本"), QStringLiteral("毛利"), QStringLiteral("毛利率")},
                                        {{1, 70}, {2, 120}, {3, 120}, {4, 120}, {5, 90}})
                          : _make_table(page, {QStringLiteral("商品"), QStringLiteral("编码"), QStringLiteral("数量"),
                                         QStringLiteral("销售额"), QStringLiteral("成本"), QStringLiteral("毛利"),
                                         QStringLiteral("毛利率")},
                                        {{1, 120}, {2, 90}, {3, 120}, {4, 120}, {5, 120}, {6, 90}});
    layout->addWidget(t, 1);
    QLabel* hint = muted_wrapped_label(page);
    layout->addWidget(hint);
    rank_tables.insert(by, t);
    rank_hints.insert(by, hint);
}

// ---- expenses -----------------------------------------------------------------------------------

void SummaryTab::_build_expense_section(QFrame* frame)
{
    // Laid out as the other tabs: the tab names the section, and its two commands stand in the
    // tab row (see _build_tab_corner), so the list keeps the room for its rows.
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);

    category_label = new QLabel(frame);
    category_label->setProperty("type", QStringLiteral("muted"));
    // Six categories of a busy year take more than a laptop's width: they wrap instead of
    // widening the page.
    category_label->setWordWrap(true);
    layout->addWidget(category_label);
    add_expense_button = new QPushButton(QStringLiteral("记一笔"));
    add_expense_button->setProperty("type", QStringLiteral("info"));
    add_expense_button->setToolTip(QStringLiteral("房租、工资、水电、运费这类没有单据的开销"));
    connect(add_expense_button, &QPushButton::clicked, this,
            [this] { guarded("SummaryTab::add_expense", [&] { add_expense(); }); });
    delete_expense_button = new QPushButton(QStringLiteral("删除"));
    delete_expense_button->setProperty("type", QStringLiteral("danger-ghost"));
    delete_expense_button->setToolTip(QStringLiteral("删掉记错的那一笔"));
    connect(delete_expense_button, &QPushButton::clicked, this,
            [this] { guarded("SummaryTab::delete_expense", [&] { delete_expense(); }); });

    const QList<Column> columns = expense_columns();
    expense_model = new CrudTableModel(columns, this);
    expense_table = new CrudTableView(frame);
    expense_table->setModel(expense_model);
    expense_table->verticalHeader()->setVisible(false);
    expense_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    expense_table->setSelectionMode(QAbstractItemView::SingleSelection);
    expense_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    expense_table->setWordWrap(false);
    expense_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    expense_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    for (int i = 0; i < columns.size(); ++i) {
        expense_table->horizontalHeader()->setSectionResizeMode(i, columns[i].resize);
        if (columns[i].width > 0 && columns[i].resize != QHeaderView::Stretch)
            expense_table->setColumnWidth(i, columns[i].width);
    }
    layout->addWidget(expense_table, 1);
}

void SummaryTab::_fill_expenses(const QVariantMap& expense)
{
    // The expense selected stays selected when it is still listed (the figures read again after
    // a change elsewhere, an expense added), and the list stays where it was scrolled to.
    const RowObject selected = expense_table->selectionModel() && expense_table->currentIndex().isValid() &&
                                       expense_table->selectionModel()->isRowSelected(expense_table->currentIndex().row())
                                   ? expense_model->item_at(expense_table->currentIndex().row())
                                   : RowObject();
    const QVariant selected_id = selected.as<QVariantMap>() ? selected.as<QVariantMap>()->value(QStringLiteral("id")) : QVariant();
    const int scrolled = expense_table->verticalScrollBar()->value();
    expense_model->set_items(make_rows(expenses));
    if (selected_id.isValid())
        for (int r = 0; r < expense_model->rowCount(); ++r)
            if (const auto* m = expense_model->item_at(r).as<QVariantMap>(); m && m->value(QStringLiteral("id")) == selected_id) {
                expense_table->selectRow(r);
                break;
            }
    expense_table->verticalScrollBar()->setValue(scrolled);
    QStringList pieces;
    for (const QVariant& entry : expense.value(QStringLiteral("by_category")).toList()) {
        const QVariantMap m = entry.toMap();
        pieces << m.value(QStringLiteral("category")).toString() + QStringLiteral(" ¥") +
                      _money(m.value(QStringLiteral("amount")));
    }
    if (!pieces.isEmpty())
        category_label->setText(pieces.join(QChar(0x3000)));
    else
        category_label->setText(expenses.isEmpty() ? QStringLiteral("这期间还没有记录开销") : QString());
}

void SummaryTab::add_expense()
{
    ExpenseDialog dialog(date_range().second, this);
    // The form tells a failed store and stays open with what was typed.
    dialog.set_store([this, &dialog](const QVariantMap& entry) {
        // On a worker, behind a box over the form when the store is slow to answer.
        work_apart::wait_briefly(&dialog, QStringLiteral("记一笔费用"), QStringLiteral("正在保存…"), [&] {
            manager.add_expense(entry.value(QStringLiteral("expense_date")).toString(),
                                entry.value(QStringLiteral("category")).toString(), entry.value(QStringLiteral("amount")),
                                entry.value(QStringLiteral("remark")).toString());
        });
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QVariantMap entry = dialog.get_data();
    _flash(QStringLiteral("已记一笔：") + entry.value(QStringLiteral("category")).toString() + QStringLiteral(" ¥") +
           _money(entry.value(QStringLiteral("amount"))));
    refresh();
}

void SummaryTab::delete_expense()
{
    const RowObject row = expense_model->item_at(expense_table->currentIndex().row());
    const QVariantMap* record = row.as<QVariantMap>();
    if (!record) {
        _flash(QStringLiteral("先选中一条费用记录"));
        return;
    }
    const QString category = record->value(QStringLiteral("category")).toString();
    if (!confirm(this, QStringLiteral("删除费用"),
                 QStringLiteral("删掉这笔「") + category + QStringLiteral(" ¥") +
                     _money(record->value(QStringLiteral("amount"))) + QStringLiteral("」？"),
                 {.informative = QStringLiteral("记错了才删；删掉后净利会跟着变。")}))
        return;
    bool deleted = false;
    try {
        const qint64 id = record->value(QStringLiteral("id")).toLongLong();
        // Checked in the write against the expense the question named: a restore while it was
        // asked may have put another expense under the same id.
        const QVariantMap asked = *record;
        const auto as_seen = [&asked](const QVariantMap& now) {
            for (const char* key : {"expense_date", "category", "remark"})
                if (now.value(QLatin1String(key)).toString() != asked.value(QLatin1String(key)).toString())
                    return false;
            return round2(now.value(QStringLiteral("amount")).toDouble()) ==
                   round2(asked.value(QStringLiteral("amount")).toDouble());
        };
        work_apart::wait_briefly(this, QStringLiteral("删除费用"), QStringLiteral("正在删除…"),
                                 [&] { deleted = manager.delete_expense(id, as_seen); });
    } catch (const Refusal& refused) {
        qCInfo(lcSummaryTab, "费用未删除: %s", qUtf8Printable(refused.message()));
        show_message(this, refused.title(), refused.message(), {.icon = QStringLiteral("warning")});
        refresh();
        return;
    } catch (const std::exception& e) {
        qCWarning(lcSummaryTab, "删除费用失败: %s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("删除失败"), QStringLiteral("这笔开销没能删掉：\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
        return;
    }
    if (!deleted) {
        _flash_failure(QStringLiteral("删除失败，刷新后再试"));
        return;
    }
    _flash(QStringLiteral("已删除这笔费用"));
    refresh();
}

// ---- comparison ---------------------------------------------------------------------------------

void SummaryTab::_fill_compare(const Loaded& data, const Metrics& now)
{
    const Range& previous = data.previous;
    const Range& year_ago = data.year_ago;
    // Everything was read before the first cell is written, so a failed read never leaves the
    // table half old and half new.
    _compare_range = data.range;
    if (!data.compare_error.isEmpty() || data.before.size() != now.size() || data.earlier.size() != now.size()) {
        compare_table->setRowCount(0);
        compare_hint->setText(QStringLiteral("读取失败：") + data.compare_error);
        return;
    }
    const Metrics& before = data.before;
    const Metrics& earlier = data.earlier;
    const ThemeColors& colors = get_theme_colors(current_theme_name());
    const QColor danger(colors.value(QStringLiteral("danger")));
    const QColor success(colors.value(QStringLiteral("success")));
    QFont bold = font();
    bold.setBold(true);
    compare_table->setRowCount(int(now.size()));
    for (int r = 0; r < now.size(); ++r) {
        const auto& [name, value] = now.at(r);
        const bool key_row = name == QStringLiteral("毛利") || name == QStringLiteral("净利");
        auto* label = new QTableWidgetItem(name);
        if (key_row)
            label->setFont(bold);
        compare_table->setItem(r, 0, label);
        const std::pair<int, double> values[] = {{1, value}, {2, before.at(r).second}, {4, earlier.at(r).second}};
        for (const auto& [column, v] : values) {
            QTableWidgetItem* item = right_item(_money(v));
            if (v < 0)
                item->setForeground(danger);
            if (key_row)
                item->setFont(bold);
            compare_table->setItem(r, column, item);
        }
        const std::pair<int, double> bases[] = {{3, before.at(r).second}, {5, earlier.at(r).second}};
        for (const auto& [column, base] : bases) {
            const QString text = change_text(value, base);
            QTableWidgetItem* item = right_item(text);
            if (text.startsWith(QLatin1Char('-')))
                item->setForeground(danger);
            else if (text.startsWith(QLatin1Char('+')))
                item->setForeground(success);
            compare_table->setItem(r, column, item);
        }
    }
    _fit_figure_columns(compare_table);
    compare_hint->setText(QStringLiteral("上期：") + previous.first + QStringLiteral(" ~ ") + previous.second +
                          QStringLiteral("（与本期等长）；去年同期：") + year_ago.first + QStringLiteral(" ~ ") +
                          year_ago.second + QStringLiteral("。毛利与净利为负时显示红字。"));
}

// ---- ranking --------------------------------------------------------------------------------------

std::optional<QString> SummaryTab::_current_rank_by() const
{
    const int current = detail_tabs->currentIndex();
    for (auto it = _rank_tab_index.constBegin(); it != _rank_tab_index.constEnd(); ++it)
        if (it.value() == current)
            return it.key();
    return std::nullopt;
}

void SummaryTab::_on_detail_tab_changed(int /*index*/)
{
    const std::optional<QString> kind = _current_rank_by();
    if (!kind || _rank_range.first.isEmpty())
        return;   // before the first recomputation, which fills the visible ranking itself
    if (_rank_filled.contains(*kind) && _rank_filled.value(*kind) == _rank_range)
        return;
    _fill_ranking(*kind, _rank_range.first, _rank_range.second);
}

void SummaryTab::_fill_rankings(int token, const QString& start, const QString& end, const QString& by)
{
    if (token != _rank_token)
        return;   // a later refresh has scheduled its own fill
    const std::optional<QString> kind = by.isEmpty() ? _current_rank_by() : std::optional<QString>(by);
    if (kind)
        _fill_ranking(*kind, start, end);
}

void SummaryTab::_fill_ranking(const QString& by, const QString& start, const QString& end)
{
    // Recorded first: a failed read is not retried by turning to the tab again.
    _rank_filled.insert(by, {start, end});
    const int serial = ++_rank_serial[by];
    // Rows of another range never stand under this one's heading while it is computed.
    if (_rank_shown.value(by) != Range{start, end}) {
        rank_tables.value(by)->setRowCount(0);
        _rank_shown.remove(by);
    }
    rank_hints.value(by)->setText(QStringLiteral("正在计算…"));
    auto* reader = new RankingReader(manager, by, {start, end}, serial, this);
    _readers << reader;
    connect(reader, &QThread::finished, this, [this, reader] {
        _readers.removeAll(reader);
        reader->deleteLater();
        guarded("SummaryTab::_on_ranking_read",
                [&] { _on_ranking_read(reader->by, reader->range, reader->serial, reader->data, reader->error); });
    });
    reader->start();
}

void SummaryTab::_on_ranking_read(const QString& by, const Range& range, int serial, const QVariantMap& data,
                                  const QString& error)
{
    // Only the newest read of a kind is shown, and only while its range is still the one wanted.
    if (serial != _rank_serial.value(by) || _rank_filled.value(by) != range)
        return;
    if (!error.isEmpty()) {
        qCWarning(lcSummaryTab, "读取利润排行失败: %s", qUtf8Printable(error));
        rank_tables.value(by)->setRowCount(0);
        rank_hints.value(by)->setText(QStringLiteral("读取失败：") + error);
    } else {
        _write_ranking(by, data);
    }
    _rank_shown.insert(by, range);
    emit ranking_filled(by);
}

void SummaryTab::_write_ranking(const QString& by, const QVariantMap& data)
{
    QTableWidget* t = rank_tables.value(by);
    const bool customer = by == QStringLiteral("customer");
    const QVariantList rows = data.value(QStringLiteral("rows")).toList();
    const QColor danger(theme_color(QStringLiteral("danger")));
    t->setRowCount(rows.isEmpty() ? 0 : int(rows.size()) + 1);
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows.at(i).toMap();
        const QString model = row.value(QStringLiteral("model")).toString();
        auto* label = new QTableWidgetItem(row.value(QStringLiteral("label")).toString());
        if (!model.isEmpty())
            label->setToolTip(model);
        t->setItem(i, 0, label);
        QStringList figures;
        int column = 1;
        if (customer) {
            figures << QString::number(row.value(QStringLiteral("bills")).toLongLong());
        } else {
            t->setItem(i, column++, new QTableWidgetItem(model));
            const double quantity = to_num(row.value(QStringLiteral("quantity")));
            figures << (quantity == std::trunc(quantity) ? QString::number(qint64(quantity), 10)
                                                           : _money(quantity));
        }
        const double profit = to_num(row.value(QStringLiteral("profit")));
        figures << _money(row.value(QStringLiteral("amount"))) << _money(row.value(QStringLiteral("cost")))
                << _money(profit);
        for (int f = 0; f < figures.size(); ++f) {
            QTableWidgetItem* item = right_item(figures.at(f));
            if (f == figures.size() - 1 && profit < 0)
                item->setForeground(danger);
            t->setItem(i, column++, item);
        }
        const QVariant rate = row.value(QStringLiteral("rate"));
        const bool has_rate = rate.isValid() && !rate.isNull();
        QTableWidgetItem* rate_item = right_item(has_rate ? one_decimal(rate.toDouble()) + QStringLiteral("%")
                                                          : QStringLiteral("—"));
        if (has_rate && rate.toDouble() < 0)
            rate_item->setForeground(danger);
        t->setItem(i, column, rate_item);
    }
    if (!rows.isEmpty()) {
        QFont bold = font();
        bold.setBold(true);
        const auto bold_item = [&bold](const QString& text, bool right) {
            auto* item = new QTableWidgetItem(text);
            item->setFont(bold);
            if (right)
                item->setTextAlignment(ALIGN_RIGHT);
            return item;
        };
        const int r = int(rows.size());
        t->setItem(r, 0, bold_item(customer ? QStringLiteral("合计")
                                            : QStringLiteral("合计（共 %1 项）").arg(rows.size()),
                                   false));
        const double total_amount = to_num(data.value(QStringLiteral("total_amount")));
        const double total_profit = to_num(data.value(QStringLiteral("total_profit")));
        QStringList cells = customer ? QStringList{QString()} : QStringList{QString(), QString()};
        cells << _money(total_amount) << _money(data.value(QStringLiteral("total_cost"))) << _money(total_profit);
        int column = 1;
        for (const QString& cell : cells)
            t->setItem(r, column++, bold_item(cell, true));
        t->setItem(r, column,
                   bold_item(std::fabs(total_amount) > 1e-9
                                 ? one_decimal(total_profit / total_amount * 100.0) + QStringLiteral("%")
                                 : QStringLiteral("—"),
                             true));
    }
    _fit_figure_columns(t);
    rank_hints.value(by)->setText(_ranking_hint(by, data, int(rows.size())));
}

QString SummaryTab::_ranking_hint(const QString& by, const QVariantMap& data, int shown)
{
    const qint64 count = data.value(QStringLiteral("count")).toLongLong();
    if (count == 0)
        return QStringLiteral("这期间没有销售单据。开单后这里按") +
               (by == QStringLiteral("customer") ? QStringLiteral("客户") : QStringLiteral("商品")) +
               QStringLiteral("排出销售额与毛利。");
    QStringList notes;
    if (count > shown)
        notes << QStringLiteral("共 %1 项，只显示销售额前 %2 项").arg(count).arg(shown);
    const double missing = to_num(data.value(QStringLiteral("missing_cost")));
    if (missing > 0)
        notes << QStringLiteral("其中 ¥") + _money(missing) +
                     QStringLiteral(" 的销售额没有商品成本（商品档案没填成本价，或属于临时商品），这部分按成本 0 计，毛利率会偏高");
    if (notes.isEmpty())
        notes << QStringLiteral("毛利 = 销售额 − 数量 × 商品档案里的成本价（当前值），不是当时那一批的进价");
    return notes.join(QStringLiteral("；")) + QStringLiteral("。");
}
