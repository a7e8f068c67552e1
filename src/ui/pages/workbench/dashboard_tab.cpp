// The page frame, the refresh cycle, the figures, the next-step bar and the quick actions. The
// recent documents panel and the reading of the document index are in dashboard_tab_recent.cpp.
#include "ui/pages/workbench/dashboard_tab.h"

#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "services/documents/document_scan.h"
#include "services/shop/onboarding.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/workbench/dashboard_tab_p.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/metric_card.h"

Q_LOGGING_CATEGORY(lcDashboardTab, "src.ui.dashboard_tab")

namespace {

// The quick actions, top to bottom. A row without a page key starts an import: of customers when
// its text names them, else of products.
struct QuickAction {
    QString text;
    QString page_key;
    // Becomes the button's "type" property; "primary" also gives the icon the button's text
    // colour.
    QString kind;
    QString icon;
    QString tooltip;
};

const QList<QuickAction>& quick_actions()
{
    static const QList<QuickAction> rows{
        {QStringLiteral("新建合同"), PageKey::CONTRACT, QStringLiteral("primary"), QStringLiteral("file-plus"),
         QStringLiteral("切换到合同生成页面")},
        {QStringLiteral("添加客户"), PageKey::CUSTOMER, QStringLiteral("secondary"), QStringLiteral("user-plus"),
         QStringLiteral("切换到客户管理页面")},
        {QStringLiteral("添加商品"), PageKey::PRODUCT, QStringLiteral("secondary"), QStringLiteral("package"),
         QStringLiteral("切换到商品管理页面")},
        {QStringLiteral("导入客户"), QString(), QStringLiteral("secondary"), QStringLiteral("upload"),
         QStringLiteral("导入客户数据")},
        {QStringLiteral("导入商品"), QString(), QStringLiteral("secondary"), QStringLiteral("upload"),
         QStringLiteral("导入商品数据")},
    };
    return rows;
}

// Button text -> icon, by which refresh_icons finds the page's buttons after a theme change.
struct ButtonIcon {
    QString icon;
    int size;
    // True takes the theme's btn_primary_text; false passes make_icon an empty colour.
    bool primary_colour;
};

// The keys must equal the button texts exactly. A label changed in quick_actions() has to change
// here too, or that button is passed over by refresh_icons and keeps the icon of the earlier
// theme.
const QHash<QString, ButtonIcon>& button_icons()
{
    static const QHash<QString, ButtonIcon> table{
        {QStringLiteral("新建合同"), {QStringLiteral("file-plus"), 18, true}},
        {QStringLiteral("添加客户"), {QStringLiteral("user-plus"), 18, false}},
        {QStringLiteral("添加商品"), {QStringLiteral("package"), 18, false}},
        {QStringLiteral("导入客户"), {QStringLiteral("upload"), 18, false}},
        {QStringLiteral("导入商品"), {QStringLiteral("upload"), 18, false}},
        {dashboard::OPEN_FOLDER_TEXT, {QStringLiteral("folder-open"), 18, false}},
        {dashboard::REFRESH_TEXT, {QStringLiteral("refresh"), 16, false}},
    };
    return table;
}

}  // namespace

DashboardTab::DashboardTab(QWidget* parent) : QWidget(parent)
{
    // The shared manager is only pointed to, not owned by the page; the ExcelHandler is the page's
    // own.
    excel_manager = &get_shared_manager();
    excel_handler = std::make_unique<ExcelHandler>();
    setup_ui();
    // The counts and the recent documents are read each time the page is shown, not here.
    _auto_refresh_timer = new QTimer(this);
    // Only the interval is set here: showEvent starts the timer and hideEvent stops it, so a page
    // never shown reads nothing by the timer.
    _auto_refresh_timer->setInterval(AUTO_REFRESH_MS);
    connect(_auto_refresh_timer, &QTimer::timeout, this,
            [this] { guarded("DashboardTab::_auto_refresh", [&] { _auto_refresh(); }); });
}

DashboardTab::~DashboardTab() = default;

void DashboardTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(16);
    next_step_bar = _build_next_step_bar();
    layout->addWidget(next_step_bar);
    layout->addLayout(_build_stats_row());
    splitter = _build_splitter();
    // The stretch of 1 gives the spare height to the splitter; the bar and the cards above have
    // none.
    layout->addWidget(splitter, 1);
}

QSplitter* DashboardTab::_build_splitter()
{
    auto* s = new QSplitter(Qt::Horizontal);
    s->setHandleWidth(4);
    s->addWidget(_build_recent_panel());
    s->addWidget(_build_quick_actions_panel());
    // QSplitter takes these as weights once it has its real width: with 1000 pixels to share the
    // panels get 700 and 300, with 1200 about 840 and 360, as far as their minimum widths allow.
    s->setSizes({700, 300});
    return s;
}

// ---- show, hide and the timer -----------------------------------------------------------------

void DashboardTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Entering the page counts as an asked read, so its failure may bring up the retry question;
    // the reads of the timer started below do not ask.
    guarded("DashboardTab::refresh", [&] { refresh(); });
    _auto_refresh_timer->start();
}

void DashboardTab::hideEvent(QHideEvent* event)
{
    // Stops further timer reads but not one under way. That one still lands in _apply_tick, which
    // checks isVisible() before it puts a question to the user.
    _auto_refresh_timer->stop();
    QWidget::hideEvent(event);
}

void DashboardTab::_auto_refresh() { _start_tick(false); }

// Starts one read and applies its result when it lands. `asked` tells a read wanted by the user or
// by showing the page from one of the timer; it decides whether a failure may offer a retry.
void DashboardTab::_start_tick(bool asked)
{
    // One read at a time: the read under way covers this one.
    if (_tick.running()) {
        // Remembers that somebody asked while a read was running. If the timer started that read
        // with asked false and refresh() comes meanwhile, the flag becomes true, and the landing
        // computes true || false and treats the read as asked.
        _asked_pending = _asked_pending || asked;
        return;
    }
    // Everything the read needs is fetched here and captured by value; the read lambda does not
    // capture the page, so read_tick must keep to its arguments and touch no widget or member.
    SQLiteManager* manager = excel_manager;
    const QDate today = clock_today();
    const QString scan = _folder_to_index();
    _tick.start([manager, today, scan] { return read_tick(manager, today, scan); },
                [this, asked](TickData data) {
                    // The exchange clears the pending flag as it reads it, so one request made
                    // during a read does not mark later timer reads as asked.
                    guarded("DashboardTab::_apply_tick",
                            [&] { _apply_tick(data, std::exchange(_asked_pending, false) || asked); });
                });
}

// Gathers one refresh as plain data. Failures of the counts and of the index queries are put into
// the result as texts, for _apply_tick to show or log.
DashboardTab::TickData DashboardTab::read_tick(SQLiteManager* manager, const QDate& today, const QString& scan)
{
    // The index is brought up to date before it is queried below, so that newly found documents
    // are in this tick's figures and list. An empty folder skips the scan, and the queries use the
    // index as it stands.
    if (!scan.isEmpty())
        document_scan::bring_index_up_to_date(*manager, scan);
    TickData data;
    try {
        data.customers = manager->count_rows(QStringLiteral("customers"));
        data.products = manager->count_rows(QStringLiteral("products"));
        // Two counts are kept per kind: the cards show all rows, while the next-step bar is chosen
        // from the own count, which takes the untouched sample rows into account.
        data.own_customers =
            onboarding::own_rows(data.customers, manager->untouched_sample_rows(QStringLiteral("customers")));
        data.own_products = onboarding::own_rows(data.products, manager->untouched_sample_rows(QStringLiteral("products")));
        data.company = onboarding::company_filled();
        // Set before the index is queried: from here on a failure there leaves ok true, and the
        // counts are still shown.
        data.ok = true;
        // The document index apart: the counts above stand even when it cannot be read.
        try {
            data.contracts = contract_counts(*manager, today);
            data.files = recent_files(*manager, 10);
        } catch (const std::exception& e) {
            qCWarning(lcDashboardTab, "读取文档索引失败：%s", qUtf8Printable(error_message(e)));
            // Both are dropped together. If contract_counts succeeded and recent_files then
            // failed, the contract figures are already set, and without the reset they would be
            // shown beside a list that could not be read.
            data.contracts.reset();
            data.files.reset();
            data.index_told = user_error_text(e);
        }
    } catch (const std::exception& e) {
        // Two texts of the same failure: error goes to the log, told to the user in the list and
        // the retry question.
        data.error = error_message(e);
        data.told = user_error_text(e);
    }
    return data;
}

// Puts one result on the page in three independent parts: the two counts with the next-step bar,
// the two contract figures, and the recent list. Each part is updated only if its own read
// succeeded.
void DashboardTab::_apply_tick(const TickData& data, bool asked)
{
    // A failure leaves every figure and the list read before as they were; a figure never read
    // shows none, and a list never read says why.
    if (data.ok) {
        card_customers->set_value(QString::number(data.customers));
        card_products->set_value(QString::number(data.products));
        // Stays set after the first success, so a later failure keeps the old figures instead of
        // replacing them with UNREAD_FIGURE.
        _counts_shown = true;
        if (data.contracts) {
            card_monthly->set_value(QString::number(data.contracts->first));
            card_total->set_value(QString::number(data.contracts->second));
            _contracts_shown = true;
        }
        // Depends on the counts and the company details alone, so it is brought up to date even
        // when the index failed. When the counts failed, the bar stays as it was.
        _show_next_step(onboarding::next_action(data.company, data.own_products, data.own_customers));
        if (data.files)
            _show_recent(*data.files, asked);
        else
            _show_recent_unread(data.index_told);
    } else {
        qCCritical(lcDashboardTab, "[Dashboard] refresh_stats error: %s", qUtf8Printable(data.error));
        _show_recent_unread(data.told);
    }
    const auto unread = [](std::initializer_list<MetricCard*> cards) {
        for (MetricCard* card : cards)
            card->set_value(UNREAD_FIGURE);
    };
    // Counts and contract figures are tracked apart: if the first read gets the counts but not the
    // index, customers and products show numbers while the two contract cards show UNREAD_FIGURE.
    if (!_counts_shown)
        unread({card_customers, card_products});
    if (!_contracts_shown)
        unread({card_monthly, card_total});
    // Sent after every result, failed ones included, and before any retry question is put.
    emit tick_applied();
    // The tests run left to right, so the question comes up only for a failed read that was asked
    // for while the page is visible. A failed index alone does not ask, since ok is then true. An
    // accepted retry is an asked read again and may ask again.
    if (!data.ok && asked && isVisible() && offer_retry_read(this, PAGE_TITLES.value(PageKey::DASHBOARD), data.told))
        refresh();
}

void DashboardTab::refresh() { _start_tick(true); }

// ---- theme ------------------------------------------------------------------------------------

void DashboardTab::apply_card_theme(const QString& theme_name)
{
    const ThemeColors& colors = get_theme_colors(theme_name);
    // The cards are built with one fixed accent colour; the four of the theme arrive only through
    // this method.
    card_customers->set_accent_color(colors.value(QStringLiteral("metric_blue")));
    card_products->set_accent_color(colors.value(QStringLiteral("metric_green")));
    card_monthly->set_accent_color(colors.value(QStringLiteral("metric_orange")));
    card_total->set_accent_color(colors.value(QStringLiteral("metric_violet")));
}

void DashboardTab::refresh_icons()
{
    // On the filled primary button an icon in the primary colour would vanish: it takes the
    // button's own text colour.
    const QString on_primary = theme_color(QStringLiteral("btn_primary_text"));
    // The search covers nested panels too, and buttons whose text is not in the table are left
    // alone.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const auto it = button_icons().constFind(button->text());
        if (it == button_icons().constEnd())
            continue;
        button->setIcon(make_icon(it->icon, it->size, it->primary_colour ? on_primary : QString()));
    }
    _style_next_step_bar();
}

// Called while the bar is being built and again from refresh_icons, so next_step_bar and
// next_step_icon must both be set by then. The object name in the selector keeps the border off
// the labels inside, because QLabel is itself a QFrame.
void DashboardTab::_style_next_step_bar()
{
    // The bar follows a theme change like the rest of the page.
    next_step_bar->setStyleSheet(QStringLiteral("QFrame#NextStepBar { background: ")
                                 + theme_color(QStringLiteral("primary_container")) + QStringLiteral("; border: 1px solid ")
                                 + theme_color(QStringLiteral("border")) + QStringLiteral("; border-radius: 8px; }"));
    next_step_icon->setPixmap(
        make_icon(QStringLiteral("info-circle"), 16, theme_color(QStringLiteral("primary"))).pixmap(16, 16));
}

// ---- next-step bar ------------------------------------------------------------------------------

QFrame* DashboardTab::_build_next_step_bar()
{
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("NextStepBar"));
    // setup_ui assigns the returned pointer as well, but _style_next_step_bar below already reads
    // the member.
    next_step_bar = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 10, 8);
    row->setSpacing(10);
    next_step_icon = new QLabel;
    row->addWidget(next_step_icon);
    _style_next_step_bar();
    next_step_label = new QLabel;
    next_step_label->setWordWrap(true);
    row->addWidget(next_step_label, 1);
    next_step_button = new QPushButton;
    next_step_button->setMinimumHeight(28);
    next_step_button->setCursor(Qt::PointingHandCursor);
    connect(next_step_button, &QPushButton::clicked, this,
            [this] { guarded("DashboardTab::_on_next_step_clicked", [&] { _on_next_step_clicked(); }); });
    row->addWidget(next_step_button);
    // The bar starts hidden and without an action; the first successful read of the counts decides
    // whether it appears.
    _next_action.clear();
    bar->hide();
    return bar;
}

// Keeps the stored action in step with the text on the button, since the click handler goes by the
// action alone. No next step clears it and hides the bar.
void DashboardTab::_show_next_step(const std::optional<onboarding::NextAction>& next)
{
    if (!next) {
        _next_action.clear();
        next_step_bar->hide();
        return;
    }
    _next_action = next->action;
    next_step_label->setText(next->message);
    next_step_button->setText(next->button_text);
    next_step_bar->show();
}

void DashboardTab::_on_next_step_clicked()
{
    // Acts on the step of the last refresh; the bar follows at the next refresh.
    if (_next_action == onboarding::ACTION_COMPANY)
        emit company_config_requested();
    else if (_next_action == onboarding::ACTION_PRODUCT)
        emit switch_tab_requested(PageKey::PRODUCT);
    else if (_next_action == onboarding::ACTION_CUSTOMER)
        emit switch_tab_requested(PageKey::CUSTOMER);
}

// ---- figures ------------------------------------------------------------------------------------

QLayout* DashboardTab::_build_stats_row()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Each call appends its card to the row, so the order of the calls below is the order on
    // screen.
    auto card = [&](const QString& label, const QString& icon) {
        // The "0" is only a starting text: the first result replaces it with a figure, or with
        // UNREAD_FIGURE when the read failed.
        auto* c = new MetricCard(label, QStringLiteral("0"), QStringLiteral("#4D73CC"), QString(), icon, this);
        row->addWidget(c);
        return c;
    };
    card_customers = card(QStringLiteral("总客户数"), QStringLiteral("users"));
    card_products = card(QStringLiteral("总商品数"), QStringLiteral("package"));
    card_monthly = card(QStringLiteral("本月合同"), QStringLiteral("calendar"));
    card_total = card(QStringLiteral("合同总数"), QStringLiteral("file-invoice"));
    return row;
}

// Returns this month's count first and the total second, the order in which _apply_tick reads the
// pair. For 17 March 2025 the month starts at "2025-03-01"; the two counts differ only in that
// start date.
QPair<qint64, qint64> DashboardTab::contract_counts(const SQLiteManager& manager, const QDate& today)
{
    const QString month_start = QDate(today.year(), today.month(), 1).toString(QStringLiteral("yyyy-MM-dd"));
    // Workbooks only: a contract's PDF and every quotation stay out of both figures.
    const qint64 total = manager.count_documents(QStringLiteral("contract"), QString(), QStringLiteral("xlsx"));
    const qint64 monthly = manager.count_documents(QStringLiteral("contract"), month_start, QStringLiteral("xlsx"));
    return {monthly, total};
}

// ---- quick actions ------------------------------------------------------------------------------

QWidget* DashboardTab::_build_quick_actions_panel()
{
    auto* panel = new QWidget;
    panel->setMinimumWidth(220);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* heading = new QLabel(QStringLiteral("快捷操作"));
    heading->setProperty("type", QStringLiteral("heading"));
    layout->addWidget(heading);
    const QString on_primary = theme_color(QStringLiteral("btn_primary_text"));
    for (const QuickAction& action : quick_actions()) {
        auto* button = new QPushButton(action.text);
        // Set before the button is first shown, because a style sheet rule on a property is not
        // evaluated again by itself when the property changes later.
        button->setProperty("type", action.kind);
        button->setMinimumHeight(36);
        button->setToolTip(action.tooltip);
        button->setIcon(make_icon(action.icon, 18, action.kind == QLatin1String("primary") ? on_primary : QString()));
        if (!action.page_key.isEmpty()) {
            const QString key = action.page_key;
            // The page only announces the key; changing to the other page is left to whoever is
            // connected to the signal.
            connect(button, &QPushButton::clicked, this, [this, key] { emit switch_tab_requested(key); });
        } else if (action.text.contains(QStringLiteral("客户"))) {
            connect(button, &QPushButton::clicked, this, &DashboardTab::import_customers_requested);
        } else {
            connect(button, &QPushButton::clicked, this, &DashboardTab::import_products_requested);
        }
        layout->addWidget(button);
    }
    // Takes up the spare height, so the buttons stay together at the top.
    layout->addStretch(1);
    return panel;
}
