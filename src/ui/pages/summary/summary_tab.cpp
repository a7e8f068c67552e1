// The summary page's frame: periods, cards, the breakdown and its explanation, the status line,
// and the loads of the figures, read on a worker whenever the range or the database may have
// changed since the figures shown were read.
#include "ui/pages/summary/summary_tab.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "database/store/commit_watch.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/status_note.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcSummaryTab, "summary_tab")

namespace summary {

QString _money(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty() && !to_num(value, QVariant()).isValid())
        throw std::invalid_argument(QStringLiteral("金额不是数字：%1").arg(value.toString()).toStdString());
    // The one money rule of the program, as every other money figure beside these is rounded.
    return grouped_money(value);
}

QString one_decimal(double value)
{
    // Ties to even on the exact value, as the store rounds the rates.
    return fixed_text(value, 1);
}

Range period_range(const QString& key, const QDate& today)
{
    const auto iso = [](const QDate& d) { return d.toString(DATE_FORMAT); };
    const QDate first_of_month(today.year(), today.month(), 1);
    if (key == QStringLiteral("month"))
        return {iso(first_of_month), iso(today)};
    if (key == QStringLiteral("last_month")) {
        const QDate last = first_of_month.addDays(-1);
        return {iso(QDate(last.year(), last.month(), 1)), iso(last)};
    }
    if (key == QStringLiteral("quarter"))
        return {iso(QDate(today.year(), (today.month() - 1) / 3 * 3 + 1, 1)), iso(today)};
    if (key == QStringLiteral("year"))
        return {iso(QDate(today.year(), 1, 1)), iso(today)};
    if (key == QStringLiteral("last_year"))
        return {iso(QDate(today.year() - 1, 1, 1)), iso(QDate(today.year() - 1, 12, 31))};
    return {iso(today), iso(today)};
}

Range previous_range(const QDate& start, const QDate& end)
{
    // As many days as the range, ending the day before it; never aligned to calendar months.
    const qint64 days = start.daysTo(end) + 1;
    const QDate prev_end = start.addDays(-1);
    return {prev_end.addDays(-(days - 1)).toString(DATE_FORMAT), prev_end.toString(DATE_FORMAT)};
}

Range year_earlier_range(const QDate& start, const QDate& end)
{
    const auto back = [](const QDate& d) {
        const QDate same(d.year() - 1, d.month(), d.day());
        return (same.isValid() ? same : QDate(d.year() - 1, d.month(), 28)).toString(DATE_FORMAT);
    };
    return {back(start), back(end)};
}

QString change_text(double current, double base)
{
    if (std::fabs(base) < 1e-9)
        return QStringLiteral("—");
    // Against the base's size, so that a loss shrinking from -1,000 to -500 reads as a rise.
    const QString text = fixed_text((current - base) / std::fabs(base) * 100.0, 1);
    return (text.startsWith(u'-') ? text : u'+' + text) + u'%';
}

}  // namespace summary

using namespace summary;

namespace {

// How long a look for commits on the window's thread waits for a file another program holds:
// not at all (each statement of the look would wait it again); the figures are then read on the
// worker, which waits.
constexpr int LOOK_BUSY_MS = 0;


// Runs a slot's work so that no error leaves it.
template <class Sender, class Signal, class Handler>
void connect_guarded(SummaryTab* page, Sender* sender, Signal signal, const char* where, Handler handler)
{
    QObject::connect(sender, signal, page, [where, handler](auto&&...) { guarded(where, handler); });
}

double number(const QVariantMap& map, const char* key) { return to_num(map.value(QString::fromLatin1(key))); }

}  // namespace

SummaryTab::SummaryTab(QWidget* parent) : QWidget(parent), manager(get_shared_manager())
{
    setup_ui();
}

SummaryTab::~SummaryTab()
{
    // A ranking read cannot be cut short; it ends within a second or two even on a large file.
    for (const QPointer<QThread>& reader : _readers) {
        if (reader) {
            reader->requestInterruption();
            reader->wait();
        }
    }
}

// ---- frame ------------------------------------------------------------------------------------

void SummaryTab::setup_ui()
{
    // On a laptop's screen the page must fit its room (about 1300 x 540 px) with every table
    // showing rows: the breakdown stands beside the detail tabs instead of above them, its
    // sentence above the tabs, and messages at the tabs' top right, where the commands are.
    // Every widget is made in the widget it is laid out in: under the program's style sheet a
    // part built apart and then moved in is restyled whole at each move.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addLayout(_build_period_bar());
    layout->addLayout(_build_cards());
    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(_build_breakdown(), 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    details->setSpacing(8);
    details->addWidget(_build_hint_label(), 0);
    details->addWidget(_build_detail_tabs(), 1);
    body->addLayout(details, 1);
    layout->addLayout(body, 1);
    _set_icons();
    _sync_period_dates();
}

QHBoxLayout* SummaryTab::_build_period_bar()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("期间"), this));
    period_combo = new QComboBox(this);
    for (const Period& p : PERIODS)
        period_combo->addItem(p.label, p.key);
    period_combo->setMinimumWidth(110);
    // Selected before the handler is connected: building the page reads nothing.
    period_combo->setCurrentIndex(DEFAULT_PERIOD);
    connect_guarded(this, period_combo, &QComboBox::currentIndexChanged, "SummaryTab::_on_period_changed",
                    [this] { _on_period_changed(); });
    row->addWidget(period_combo);

    const auto make_date_edit = [this] {
        auto* edit = new QDateEdit(this);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(DATE_FORMAT);
        // At least 120 px, and wide enough for a whole date beside the calendar button in the
        // style sheet's font.
        edit->ensurePolished();
        edit->setMinimumWidth(std::max(120, edit->fontMetrics().horizontalAdvance(QStringLiteral("2025-12-31")) + 64));
        connect_guarded(this, edit, &QDateEdit::dateChanged, "SummaryTab::_on_custom_date_changed",
                        [this] { _on_custom_date_changed(); });
        return edit;
    };
    start_edit = make_date_edit();
    row->addWidget(start_edit);
    row->addWidget(new QLabel(QStringLiteral("至"), this));
    end_edit = make_date_edit();
    row->addWidget(end_edit);
    range_label = typed_label(QString(), "muted", this);
    row->addWidget(range_label);
    row->addStretch();

    refresh_button = new QPushButton(QStringLiteral("刷新"), this);
    refresh_button->setProperty("type", QStringLiteral("secondary"));
    connect_guarded(this, refresh_button, &QPushButton::clicked, "SummaryTab::refresh", [this] { refresh(true); });
    row->addWidget(refresh_button);
    return row;
}

QHBoxLayout* SummaryTab::_build_cards()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QString zero = QStringLiteral("¥0.00");
    const auto card = [&](const QString& title, const QString& icon) {
        auto* c = new MetricCard(title, zero, QStringLiteral("#4D73CC"), {}, icon, this);
        row->addWidget(c);
        return c;
    };
    card_income = card(QStringLiteral("销售收入"), QStringLiteral("cash"));
    card_purchase = card(QStringLiteral("采购成本"), QStringLiteral("shopping-cart"));
    card_expense = card(QStringLiteral("费用合计"), QStringLiteral("receipt"));
    card_profit = card(QStringLiteral("净利"), QStringLiteral("chart-line"));
    return row;
}

QTableWidget* SummaryTab::_build_breakdown()
{
    table = new QTableWidget(0, 2, this);
    table->setHorizontalHeaderLabels({QStringLiteral("项目"), QStringLiteral("金额")});
    // The rows name themselves; the header row would only cost the room of one.
    table->horizontalHeader()->setVisible(false);
    table->verticalHeader()->setVisible(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table->setColumnWidth(1, 160);
    _fit_figure_columns(table);
    _sync_breakdown_height();
    return table;
}

QLabel* SummaryTab::_build_hint_label()
{
    hint_label = typed_label(QString(), "muted", this);
    hint_label->setWordWrap(true);
    return hint_label;
}

StatusNote* SummaryTab::_build_status_label(QWidget* corner)
{
    // In the tab row's corner, as wide as what it says.
    status_label = new StatusNote(1, corner);
    status_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    status_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(status_label, &StatusNote::changed, this, [this] { guarded("SummaryTab::_fit_tab_corner", [&] { _fit_tab_corner(); }); });
    return status_label;
}

void SummaryTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_loaded_once)
        refresh();
}


void SummaryTab::hideEvent(QHideEvent* event)
{
    // Another program may want the file to itself meanwhile (a connection left open, even idle,
    // holds it off); entering the page again finds the file as it was left when nothing was
    // committed (see CommitWatch::close).
    if (_watch)
        _watch->close();
    QWidget::hideEvent(event);
}

void SummaryTab::_set_icons()
{
    refresh_button->setIcon(make_icon(QStringLiteral("refresh")));
    add_expense_button->setIcon(make_icon(QStringLiteral("plus"), 18));
    delete_expense_button->setIcon(make_icon(QStringLiteral("trash"), 18, theme_color(QStringLiteral("danger"))));
}

void SummaryTab::refresh_icons()
{
    _set_icons();
    apply_card_theme();
    refresh();
}

void SummaryTab::apply_card_theme(const QString& /*_theme*/)
{
    apply_card_accents({{card_income, "metric_green"},
                        {card_purchase, "metric_orange"},
                        {card_expense, "metric_blue"},
                        {card_profit, "metric_violet"}});
}

void SummaryTab::_flash(const QString& text, int ms)
{
    status_label->flash(text, ms);
}

void SummaryTab::_flash_failure(const QString& text)
{
    _failure_serial = _want_serial;
    status_label->fail(text);
}

// ---- periods ------------------------------------------------------------------------------------

void SummaryTab::_sync_period_dates()
{
    const QString key = period_combo->currentData().toString();
    const bool custom = key == QStringLiteral("custom");
    start_edit->setEnabled(custom);
    end_edit->setEnabled(custom);
    if (custom)
        return;   // the user's own dates stay
    const auto [start, end] = period_range(key, clock_today());
    // The edits stay connected; the flag makes their handler ignore these two changes.
    _loading = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_loading};
    start_edit->setDate(QDate::fromString(start, DATE_FORMAT));
    end_edit->setDate(QDate::fromString(end, DATE_FORMAT));
}

void SummaryTab::_on_period_changed()
{
    if (_loading)
        return;
    _sync_period_dates();
    refresh();
}

void SummaryTab::_on_custom_date_changed()
{
    if (_loading)
        return;
    if (period_combo->currentData().toString() == QStringLiteral("custom"))
        refresh();
}

Range SummaryTab::date_range() const
{
    QString start = start_edit->date().toString(DATE_FORMAT);
    QString end = end_edit->date().toString(DATE_FORMAT);
    if (start > end)
        std::swap(start, end);
    return {start, end};
}

// ---- loading ------------------------------------------------------------------------------------

std::optional<SummaryTab::Stamp> SummaryTab::_commit_stamp()
{
    try {
        if (!_watch)
            _watch = std::make_unique<CommitWatch>(manager);
        if (!isVisible()) {
            _watch->close();
            return std::nullopt;
        }
        // Never waits on a file another program holds: the figures are then read on the worker.
        const std::optional<CommitWatch::Seen> seen = _watch->look(LOOK_BUSY_MS);
        if (!seen)
            return std::nullopt;
        return Stamp{seen->opened, seen->version};
    } catch (const std::exception& e) {
        // Without a stamp every refresh reads again until the file can be watched.
        if (_watch)
            _watch->close();
        const auto sql = find_cause<SqlError>(e);
        if (sql && sql->busy())   // another program holds the file: the read on the worker waits
            qCInfo(lcSummaryTab, "读取数据库提交计数失败: %s", qUtf8Printable(error_message(e)));
        else
            qCWarning(lcSummaryTab, "读取数据库提交计数失败: %s", qUtf8Printable(error_message(e)));
        return std::nullopt;
    }
}

void SummaryTab::refresh(bool force)
{
    try {
        _refresh(force);
    } catch (const std::exception& e) {
        _shown_key.reset();
        qCWarning(lcSummaryTab, "刷新经营汇总失败: %s", qUtf8Printable(error_message(e)));
        _flash_failure(QStringLiteral("读取数据失败：") + BillService::failure_text(e));
    }
}

void SummaryTab::_refresh(bool force)
{
    _loaded_once = true;
    // A preset names a period of today: a page left open over midnight shows that of the new
    // day at its next entry or refresh, not the dates written when the preset was chosen.
    _sync_period_dates();
    const Range range = date_range();
    // Taken before the figures are read: a commit in between makes the next refresh read again.
    const std::optional<Stamp> stamp = _commit_stamp();
    const RefreshKey key{range, stamp.value_or(Stamp{})};
    if (!force && stamp) {
        if (_shown_key == key) {
            // Back on the figures shown: a load still running for another range lands unseen.
            if (_wanted_key) {
                _wanted_key.reset();
                ++_want_serial;
            }
            _show_range_label();
            return;
        }
        if (_wanted_key == key)
            return;   // being read
    }
    _wanted_key = key;
    ++_want_serial;
    _show_range_label();
    if (!_load.running())
        _start_load();
    // else started when the running load lands
}

void SummaryTab::_show_range_label()
{
    const Range& range = _wanted_key ? _wanted_key->range : _shown_range;
    if (range.first.isEmpty()) {
        range_label->clear();   // nothing read yet, nothing being read
        return;
    }
    QString text = range.first + QStringLiteral(" ~ ") + range.second;
    if (_wanted_key && range != _shown_range)
        text += QStringLiteral("（正在读取…）");
    range_label->setText(text);
}

void SummaryTab::_start_load()
{
    const RefreshKey key = *_wanted_key;
    const int serial = _want_serial;
    const SQLiteManager* store = &manager;
    SummaryTab* page = this;
    // The range's own figures are shown as soon as they are read; the two earlier ranges follow.
    _load.start(
        [store, page, key, serial] {
            Loaded data = _read_figures(*store, key.range);
            // Posted to the page's thread; dropped if the page is gone by then (it waits for
            // this worker before it goes anyway).
            QMetaObject::invokeMethod(
                page, [page, data] { guarded("SummaryTab::_on_figures", [&] { page->_on_figures(data); }); },
                Qt::QueuedConnection);
            if (data.error.isEmpty())
                _read_comparison(*store, data);
            return data;
        },
        [this, key, serial](Loaded data) {
            guarded("SummaryTab::_on_loaded", [&] { _on_loaded(key, serial, data); });
        });
}

void SummaryTab::_on_figures(const Loaded& data)
{
    // Shown when it is the range wanted now, even if a commit since wants it read again: it is
    // newer than what the page shows. A failure is told when the load lands.
    if (!data.error.isEmpty() || !_wanted_key || _wanted_key->range != data.range)
        return;
    _show_figures(data);
    _show_range_label();
    emit figures_shown();
}

void SummaryTab::_on_loaded(const RefreshKey& key, int serial, const Loaded& data)
{
    const bool current = serial == _want_serial;
    if (_wanted_key && _wanted_key->range == data.range) {
        if (!data.error.isEmpty()) {
            // Only a load that worked is remembered, so entering the page again retries.
            _shown_key.reset();
            _flash_failure(QStringLiteral("读取数据失败：") + data.error);
            // Figures read before for another range stay under their own range; with none, the
            // cards show no figure (a zero would read as a period without business) and the page
            // says why.
            if (_shown_range.first.isEmpty()) {
                for (MetricCard* card : {card_income, card_purchase, card_expense, card_profit})
                    card->set_value(UNREAD_FIGURE);
                hint_label->setText(unread_text(QStringLiteral("经营"), data.error));
            }
        } else {
            _shown_key = key.stamp.watch != 0 ? std::optional<RefreshKey>(key) : std::nullopt;
            _fill_compare(data, _metrics_of(data.income, data.purchase, data.expense));
            // A failure told before this load was asked for ("删除失败，刷新后再试") is answered by it.
            if (status_label->failing() && serial > _failure_serial)
                status_label->clear_note();
        }
    }
    // A later refresh that asked for this very key (nothing committed since) is served by it.
    if (current || _wanted_key == key)
        _wanted_key.reset();
    _show_range_label();
    if (_wanted_key) {
        _start_load();
    } else if (!data.error.isEmpty() && isVisible()
               && offer_retry_read(this, PAGE_TITLES.value(PageKey::SUMMARY), data.error)) {
        emit figures_loaded();
        refresh(true);
        return;
    }
    emit figures_loaded();
}

SummaryTab::Loaded SummaryTab::_read_figures(const SQLiteManager& manager, const Range& range)
{
    Loaded out;
    out.range = range;
    const auto& [start, end] = range;
    try {
        out.income = manager.bill_summary(start, end);
        out.purchase = manager.purchase_summary(start, end);
        out.expense = manager.expense_summary(start, end);
        out.expenses = manager.load_expenses(start, end);
    } catch (const std::exception& e) {
        qCWarning(lcSummaryTab, "读取经营数据失败: %s", qUtf8Printable(error_message(e)));
        out.error = BillService::failure_text(e);
    }
    return out;
}

void SummaryTab::_read_comparison(const SQLiteManager& manager, Loaded& data)
{
    const QDate first = QDate::fromString(data.range.first, DATE_FORMAT);
    const QDate last = QDate::fromString(data.range.second, DATE_FORMAT);
    data.previous = previous_range(first, last);
    data.year_ago = year_earlier_range(first, last);
    try {
        data.before = _period_metrics(manager, data.previous.first, data.previous.second);
        data.earlier = _period_metrics(manager, data.year_ago.first, data.year_ago.second);
    } catch (const std::exception& e) {
        qCWarning(lcSummaryTab, "读取对比数据失败: %s", qUtf8Printable(error_message(e)));
        data.compare_error = BillService::failure_text(e);
        data.before.clear();
        data.earlier.clear();
    }
}

void SummaryTab::_show_figures(const Loaded& data)
{
    const auto& [start, end] = data.range;
    _shown_range = data.range;
    expenses = data.expenses;
    const Metrics figures = _metrics_of(data.income, data.purchase, data.expense);
    const auto value = [&figures](int i) { return figures.at(i).second; };
    card_income->set_value(QStringLiteral("¥") + _money(value(0)));
    card_purchase->set_value(QStringLiteral("¥") + _money(value(1)));
    card_expense->set_value(QStringLiteral("¥") + _money(value(2)));
    card_profit->set_value(QStringLiteral("¥") + _money(value(4)));
    _fill_breakdown(data.income, data.purchase, data.expense, value(3), value(4), value(5));
    _fill_hint(data.income, data.purchase, data.expense, value(4), value(5));
    _fill_expenses(data.expense);
    // The comparison of another range never stands beside these figures while it is read.
    if (_compare_range != data.range) {
        compare_table->setRowCount(0);
        compare_hint->setText(QStringLiteral("正在读取…"));
        _compare_range = {};
    }

    _rank_range = {start, end};
    _rank_filled.clear();
    const std::optional<QString> visible = _current_rank_by();
    if (!visible)
        return;   // each ranking tab fills itself when it is turned to
    const int token = ++_rank_token;
    const QString by = *visible;
    // After the figures are painted.
    QTimer::singleShot(0, this, [this, token, start, end, by] {
        guarded("SummaryTab::_fill_rankings", [&] { _fill_rankings(token, start, end, by); });
    });
}

SummaryTab::Metrics SummaryTab::_metrics_of(const QVariantMap& income, const QVariantMap& purchase,
                                            const QVariantMap& expense)
{
    const double sales = number(income, "total");
    const double cost = number(purchase, "total");
    const double spent = number(expense, "total");
    const double gross = round2(sales - cost);
    const double net = round2(gross - spent);
    const double cash = round2(number(income, "received") - number(purchase, "paid") - spent);
    return {{QStringLiteral("销售收入"), sales}, {QStringLiteral("采购成本"), cost},
            {QStringLiteral("费用合计"), spent}, {QStringLiteral("毛利"), gross},
            {QStringLiteral("净利"), net},       {QStringLiteral("现金净流入"), cash}};
}

SummaryTab::Metrics SummaryTab::_period_metrics(const SQLiteManager& manager, const QString& start,
                                                const QString& end)
{
    const QVariantMap income = manager.bill_summary(start, end);
    const QVariantMap purchase = manager.purchase_summary(start, end);
    const QVariantMap expense = manager.expense_summary(start, end);
    return _metrics_of(income, purchase, expense);
}

// ---- breakdown and hint -------------------------------------------------------------------------

void SummaryTab::_fill_breakdown(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense,
                                 double gross, double net, double cash)
{
    enum class Style { Normal, Muted, Total };
    struct Row {
        QString label;
        double value;
        Style style;
        bool bold;
    };
    const QString sub = QString(QChar(0x3000));
    const Row rows[] = {
        {QStringLiteral("销售收入"), number(income, "total"), Style::Normal, false},
        {sub + QStringLiteral("其中已收"), number(income, "received"), Style::Muted, false},
        {sub + QStringLiteral("其中未收"), number(income, "unpaid"), Style::Muted, false},
        {QStringLiteral("采购成本"), -number(purchase, "total"), Style::Normal, false},
        {sub + QStringLiteral("其中已付"), number(purchase, "paid"), Style::Muted, false},
        {sub + QStringLiteral("其中未付"), number(purchase, "unpaid"), Style::Muted, false},
        {QStringLiteral("费用合计"), -number(expense, "total"), Style::Normal, false},
        {QStringLiteral("毛利（销售 − 采购）"), gross, Style::Total, true},
        {QStringLiteral("净利（毛利 − 费用）"), net, Style::Total, true},
        {QStringLiteral("现金净流入（已收 − 已付 − 费用）"), cash, Style::Muted, false},
    };
    const ThemeColors& colors = get_theme_colors(current_theme_name());
    const QColor muted(colors.value(QStringLiteral("on_surface_secondary")));
    const QColor danger(colors.value(QStringLiteral("danger")));
    QFont bold = font();
    bold.setBold(true);
    table->setRowCount(10);
    int r = 0;
    for (const Row& row : rows) {
        auto* label = new QTableWidgetItem(row.label);
        auto* amount = new QTableWidgetItem(_money(row.value));
        amount->setTextAlignment(ALIGN_RIGHT);
        if (row.bold) {
            label->setFont(bold);
            amount->setFont(bold);
        }
        if (row.style == Style::Muted)
            amount->setForeground(muted);
        else if (row.value < 0)
            amount->setForeground(danger);
        table->setItem(r, 0, label);
        table->setItem(r, 1, amount);
        ++r;
    }
    _fit_figure_columns(table);
    _sync_breakdown_height();
}

void SummaryTab::_sync_breakdown_height()
{
    // All ten rows, always (also before the first load), and as wide as its texts: the room
    // beside it goes to the detail tabs.
    const int rows = 10;
    const int header = table->horizontalHeader()->isVisible() ? std::max(table->horizontalHeader()->height(), 32) : 0;
    table->setFixedHeight(rows * table->verticalHeader()->defaultSectionSize() + header + 2 * table->frameWidth());
    QFont bold = table->font();
    bold.setBold(true);
    const QFontMetrics bold_metrics(bold);
    // The widest label ("现金净流入（已收 − 已付 − 费用）"), bold as gross and net are.
    int label = bold_metrics.horizontalAdvance(QStringLiteral("现金净流入（已收 − 已付 − 费用）"));
    for (int r = 0; r < table->rowCount(); ++r)
        if (const QTableWidgetItem* item = table->item(r, 0))
            label = std::max(label, QFontMetrics(item->font()).horizontalAdvance(item->text()));
    // The style sheet pads a cell 12 px a side and the view keeps 3 px text margins a side, so
    // 30 px besides the text; one more keeps the widest label whole under every platform's rounding.
    table->setFixedWidth(label + 31 + table->columnWidth(1) + 2 * table->frameWidth());
}

void SummaryTab::_fill_hint(const QVariantMap& income, const QVariantMap& purchase, const QVariantMap& expense,
                            double net, double cash)
{
    const auto count = [](const QVariantMap& m) { return to_num(m.value(QStringLiteral("count"))); };
    if (count(income) == 0 && count(purchase) == 0 && count(expense) == 0) {
        hint_label->setText(QStringLiteral("这期间还没有单据和开销记录。开单或记一笔之后这里会有数。"));
        return;
    }
    QString note;
    const qint64 pending = qint64(to_num(purchase.value(QStringLiteral("pending"))));
    if (pending != 0)
        note = QStringLiteral("另有 %1 张采购单还没录结算金额，没计入采购成本，毛利会偏高。").arg(pending);

    QStringList open;
    const double owed_to_us = number(income, "unpaid");
    const double owed_by_us = number(purchase, "unpaid");
    if (owed_to_us > 0)
        open << QStringLiteral("还有 ¥") + _money(owed_to_us) + QStringLiteral(" 没收回来");
    if (owed_by_us > 0)
        open << QStringLiteral("还有 ¥") + _money(owed_by_us) + QStringLiteral(" 没付给供货商");

    QString text;
    if (open.isEmpty()) {
        text = net >= 0 ? QStringLiteral("这期间的钱都结清了，账上赚的和手上多的一致。")
                        : QStringLiteral("这期间入不敷出，销售没有覆盖采购与开销。");
    } else {
        const double difference = round2(net - cash);
        const QString lead = open.join(QStringLiteral("、"));
        if (std::fabs(difference) < 0.01)
            text = lead + QStringLiteral("，两边的差额正好抵消。");
        else
            text = lead + QStringLiteral("。所以账面上净利 ¥") + _money(net) + QStringLiteral("，实际手上变动 ¥") +
                   _money(cash) + QStringLiteral("，差 ¥") + _money(difference) + QStringLiteral("。");
    }
    hint_label->setText(text + note);
}
