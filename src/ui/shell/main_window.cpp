#include "ui/shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <atomic>
#include <cmath>

#include "database/sqlite_manager.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/confirm.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/theme/icons.h"
#include "ui/pages/filetools/option_tab.h"
#include "ui/shell/page_keys.h"
#include "ui/pages/filetools/pdf_to_image_tab.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/theme/styles.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/theme/theme_manager.h"
#include "utils/settings/config_manager.h"
#include "utils/guard.h"
#include "utils/version.h"

Q_LOGGING_CATEGORY(lc_window, "src.ui.main_window")

namespace {
std::atomic<bool> g_threads_left{false};
// How long after the window is built the downloads of product pictures left over resume.
constexpr int RESUME_DOWNLOADS_DELAY_MS = 3000;
}

bool worker_threads_left_running() { return g_threads_left.load(); }

std::pair<int, int> preferred_window_size(int avail_w, int avail_h, int min_w, int min_h)
{
    if (avail_w <= 0 || avail_h <= 0)
        return {std::max(BASE_WIDTH, min_w), std::max(BASE_HEIGHT, min_h)};
    const int desktop_w = std::max(avail_w - WINDOW_MARGIN_W, 1);
    const int desktop_h = std::max(avail_h - WINDOW_MARGIN_H, 1);
    int width = std::max(BASE_WIDTH, static_cast<int>(std::trunc(avail_w * DEFAULT_WINDOW_RATIO)));
    int height = std::max(BASE_HEIGHT, static_cast<int>(std::trunc(avail_h * DEFAULT_WINDOW_RATIO)));
    width = std::min(desktop_w, std::max(width, std::min(min_w, desktop_w)));
    height = std::min(desktop_h, std::max(height, std::min(min_h, desktop_h)));
    return {width, height};
}

QScrollArea* wrap_page_scroll(QWidget* widget)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    if (widget)
        area->setWidget(widget);
    return area;
}

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    config_manager = std::make_unique<ConfigManager>();
    setup_ui();
}

MainWindow::~MainWindow()
{
    // A window torn down without a close (the application quitting) must not destroy the export
    // thread it owns while that runs: the export always ends by itself, so wait for it.
    if (_export_thread && _export_thread->isRunning()) {
        qCInfo(lc_window, "等待数据导出结束后再关闭窗口");
        _export_thread->wait();
    }
}

QWidget* MainWindow::page(const QString& page_key) const
{
    for (const auto& [key, widget] : _pages) {
        if (key == page_key)
            return widget;
    }
    return nullptr;
}

// --- construction ------------------------------------------------------------------------------

void MainWindow::setup_ui()
{
    setWindowTitle(QString::fromUtf8(APP_NAME) + QStringLiteral(" v") + get_version());
    setMinimumSize(1, 1);
    _apply_default_window_size();

    int base_pt = 9;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        bool ok = false;
        const int value = app->property("baseFontPt").toInt(&ok);
        if (ok && value != 0)
            base_pt = value;
    }
    theme_manager = std::make_unique<ThemeManager>(qobject_cast<QApplication*>(QCoreApplication::instance()), base_pt);
    theme_manager->apply_theme(QString(), false);

    status_bar = new QStatusBar;
    setStatusBar(status_bar);
    status_bar->showMessage(QStringLiteral("欢迎使用") + QString::fromUtf8(APP_NAME));

    tab_widget = new QTabWidget;
    tab_widget->setObjectName(QStringLiteral("NavRoot"));
    tab_widget->setTabPosition(QTabWidget::North);
    tab_widget->setTabShape(QTabWidget::Rounded);
    tab_widget->setDocumentMode(true);
    // In place before the pages are built (see below).
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tab_widget);
    setCentralWidget(central);

    // Each page's place (its tab and scroll area) is made first and the page is built inside it:
    // under the program's style sheet every move of a built page into a new parent restyles all
    // of its widgets.
    _pages.clear();
    _page_containers.clear();
    _scroll_wrappers.clear();
    _inner_tabs.clear();
    QHash<QString, QScrollArea*> holders;
    QStringList nav_keys;
    for (const QString& entry : NAV_LAYOUT) {
        if (is_nav_group(entry)) {
            const NavGroup& group = NAV_GROUPS[entry];
            auto* inner = new QTabWidget;
            inner->setObjectName(QStringLiteral("NavInner"));
            inner->setDocumentMode(true);
            tab_widget->addTab(inner, group.title);
            for (const QString& key : group.pages) {
                holders.insert(key, _wrapped(inner, PAGE_TITLES.value(key)));
                _page_containers.insert(key, inner);
                nav_keys << key;
            }
            _inner_tabs.append(inner);
        } else {
            holders.insert(entry, _wrapped(tab_widget, PAGE_TITLES.value(entry)));
            _page_containers.insert(entry, nullptr);
            nav_keys << entry;
        }
    }
    const auto place = [&](const QString& key) -> QWidget* {
        QScrollArea* area = holders.value(key);
        return area ? area->viewport() : nullptr;
    };

    // The pages work on the one shared database manager: it opens (and creates or upgrades) the
    // database here, so a database that cannot be opened stops the window from being built.
    get_shared_manager();
    dashboard_tab = new DashboardTab(place(PageKey::DASHBOARD));
    customer_tab = new CustomerTab(place(PageKey::CUSTOMER));
    product_tab = new ProductTab(place(PageKey::PRODUCT));
    contract_tab = new ContractTab(customer_tab, product_tab, {}, {}, place(PageKey::CONTRACT));
    bill_tab = new BillTab(place(PageKey::BILL));
    receivable_tab = new ReceivableTab(place(PageKey::RECEIVABLE));
    supplier_tab = new SupplierTab(place(PageKey::SUPPLIER));
    purchase_tab = new PurchaseTab(place(PageKey::PURCHASE));
    summary_tab = new SummaryTab(place(PageKey::SUMMARY));
    option_tab = new OptionTab(place(PageKey::WORD_PDF));
    pdf_to_image_tab = new PdfToImageTab(place(PageKey::PDF_IMAGE));
    settings_tab = new SettingsTab(place(PageKey::SETTINGS));

    const QHash<QString, QWidget*> by_key{
        {PageKey::DASHBOARD, dashboard_tab}, {PageKey::CUSTOMER, customer_tab}, {PageKey::PRODUCT, product_tab},
        {PageKey::CONTRACT, contract_tab},   {PageKey::BILL, bill_tab},         {PageKey::RECEIVABLE, receivable_tab},
        {PageKey::SUPPLIER, supplier_tab},   {PageKey::PURCHASE, purchase_tab}, {PageKey::SUMMARY, summary_tab},
        {PageKey::WORD_PDF, option_tab},     {PageKey::PDF_IMAGE, pdf_to_image_tab}, {PageKey::SETTINGS, settings_tab},
    };
    for (const QString& key : std::as_const(nav_keys)) {
        QWidget* w = by_key.value(key);
        if (!w)
            throw std::logic_error(("navigation names an unknown page: " + key).toStdString());
        QScrollArea* area = holders.value(key);
        area->setWidget(w);
        _scroll_wrappers.insert(w, area);
        _pages.append({key, w});
    }

    connect(dashboard_tab, &DashboardTab::switch_tab_requested, this, [this](const QString& key) {
        guarded("MainWindow::on_dashboard_switch_tab", [&] { on_dashboard_switch_tab(key); });
    });
    connect(product_tab, &ProductTab::product_updated, this,
            [this] { guarded("BillTab::load_products", [&] { bill_tab->load_products(); }); });
    connect(bill_tab, &BillTab::new_product_requested, this,
            [this] { guarded("ProductTab::add_product", [&] { product_tab->add_product(); }); });
    connect(bill_tab, &BillTab::edit_product_requested, this, [this](const QString& id) {
        guarded("ProductTab::edit_product", [&] { product_tab->edit_product(id); });
    });
    // Pictures left to download are looked up over the whole catalogue: that waits until the
    // window has been up a moment, so it never holds the start.
    QTimer::singleShot(RESUME_DOWNLOADS_DELAY_MS, this,
                       [this] { guarded("MainWindow::_resume_image_downloads", [&] { _resume_image_downloads(); }); });
    _wire_backup_nudge();
    connect(dashboard_tab, &DashboardTab::import_customers_requested, this,
            [this] { guarded("MainWindow::on_dashboard_import_customers", [&] { on_dashboard_import_customers(); }); });
    connect(dashboard_tab, &DashboardTab::import_products_requested, this,
            [this] { guarded("MainWindow::on_dashboard_import_products", [&] { on_dashboard_import_products(); }); });
    connect(dashboard_tab, &DashboardTab::company_config_requested, this,
            [this] { guarded("MainWindow::show_company_config", [&] { show_company_config(); }); });
    connect(contract_tab, &ContractTab::document_generated, this, [this](const QString& kind) {
        guarded("MainWindow::on_document_generated", [&] { on_document_generated(kind); });
    });
    connect(settings_tab, &SettingsTab::action_requested, this, [this](const QString& key) {
        guarded("MainWindow::_on_settings_action", [&] { _on_settings_action(key); });
    });
    connect(settings_tab, &SettingsTab::theme_requested, this, [this](const QString& theme) {
        guarded("MainWindow::_apply_theme_and_sync", [&] { _apply_theme_and_sync(theme); });
    });
    connect(settings_tab, &SettingsTab::page_requested, this,
            [this](const QString& key) { guarded("MainWindow::goto_page", [&] { goto_page(key); }); });

    dashboard_tab->apply_card_theme(theme_manager->current_theme);
    product_tab->apply_theme(theme_manager->current_theme);
    _apply_tab_icons();

    update_badge = new QPushButton;
    update_badge->setFlat(true);
    update_badge->setCursor(Qt::PointingHandCursor);
    update_badge->hide();
    connect(update_badge, &QPushButton::clicked, this,
            [this] { guarded("MainWindow::_open_update_from_badge", [&] { _open_update_from_badge(); }); });
    status_bar->addPermanentWidget(update_badge);

    help_button = new QPushButton(QStringLiteral("使用帮助 F1"));
    help_button->setFlat(true);
    help_button->setCursor(Qt::PointingHandCursor);
    help_button->setToolTip(QStringLiteral("打开说明书，并定位到当前页面对应的章节"));
    connect(help_button, &QPushButton::clicked, this, [this] { guarded("MainWindow::show_help", [&] { show_help(); }); });
    status_bar->addPermanentWidget(help_button);

    settings_tab->set_theme(theme_manager->current_theme);

    create_menus();
    auto tab_changed = [this](int index) { guarded("MainWindow::on_tab_changed", [&] { on_tab_changed(index); }); };
    connect(tab_widget, &QTabWidget::currentChanged, this, tab_changed);
    for (QTabWidget* inner : std::as_const(_inner_tabs))
        connect(inner, &QTabWidget::currentChanged, this, tab_changed);
    _install_shortcuts();
}

void MainWindow::_apply_default_window_size()
{
    QScreen* target = nullptr;
    try {
        target = screen();
        if (!target)
            target = QGuiApplication::primaryScreen();
    } catch (...) {
        target = nullptr;
    }
    const QRect avail = target ? target->availableGeometry() : QRect();
    const auto [w, h] = preferred_window_size(avail.width(), avail.height());
    setMinimumSize(std::min(MIN_WINDOW_WIDTH, w), std::min(MIN_WINDOW_HEIGHT, h));
    resize(w, h);
    _center_on_screen(target);
}

void MainWindow::_center_on_screen(QScreen* target)
{
    try {
        if (!target)
            target = screen();
        if (!target)
            target = QGuiApplication::primaryScreen();
        if (!target)
            return;
        QRect frame = frameGeometry();
        frame.moveCenter(target->availableGeometry().center());
        move(frame.topLeft());
    } catch (...) {
    }
}

// --- navigation --------------------------------------------------------------------------------

QScrollArea* MainWindow::_wrapped(QTabWidget* into, const QString& title)
{
    QScrollArea* area = wrap_page_scroll(nullptr);
    into->addTab(area, title);
    return area;
}

std::pair<int, int> MainWindow::_locate(const QString& page_key) const
{
    QWidget* w = page(page_key);
    if (!w) {
        qCCritical(lc_window, "未知的页面标识: %s", qUtf8Printable(page_key));
        return {-1, -1};
    }
    QWidget* holder = _scroll_wrappers.value(w, nullptr);
    if (!holder)
        holder = w;
    QTabWidget* container = _page_containers.value(page_key, nullptr);
    if (!container)
        return {tab_widget->indexOf(holder), -1};
    return {tab_widget->indexOf(container), container->indexOf(holder)};
}

QString MainWindow::current_page_key() const
{
    const int current = tab_widget->currentIndex();
    for (const auto& [key, w] : _pages) {
        const auto [outer, inner] = _locate(key);
        if (outer != current)
            continue;
        QTabWidget* container = _page_containers.value(key, nullptr);
        if (!container)
            return key;
        if (container->currentIndex() == inner)
            return key;
    }
    return {};
}

bool MainWindow::goto_page(const QString& page_key)
{
    const auto [outer, inner] = _locate(page_key);
    if (outer < 0)
        return false;
    tab_widget->setCurrentIndex(outer);
    if (inner >= 0)
        _page_containers.value(page_key)->setCurrentIndex(inner);
    return true;
}

QWidget* MainWindow::_current_page() const
{
    QWidget* w = tab_widget ? tab_widget->currentWidget() : nullptr;
    if (!w)
        return nullptr;
    if (auto* group = qobject_cast<QTabWidget*>(w)) {
        w = group->currentWidget();
        if (!w)
            return nullptr;
    }
    for (auto it = _scroll_wrappers.cbegin(); it != _scroll_wrappers.cend(); ++it) {
        if (it.value() == w)
            return it.key();
    }
    return w;
}

QString MainWindow::_title_for(QWidget* widget) const
{
    for (const auto& [key, w] : _pages) {
        if (w == widget)
            return PAGE_TITLES.value(key);
    }
    return {};
}

void MainWindow::on_tab_changed(int)
{
    QWidget* shown = _current_page();
    const QString title = _title_for(shown);
    if (!title.isEmpty())
        status_bar->showMessage(QStringLiteral("当前：") + title);
    if (shown == dashboard_tab)
        dashboard_tab->refresh();
    else if (shown == receivable_tab)
        receivable_tab->refresh();
    else if (shown == purchase_tab)
        purchase_tab->refresh_data();
    else if (shown == bill_tab)
        bill_tab->load_products();
    else if (shown == summary_tab)
        summary_tab->refresh();
    else if (shown == settings_tab)
        settings_tab->set_theme(theme_manager->current_theme);
}

void MainWindow::on_dashboard_switch_tab(const QString& page_key) { goto_page(page_key); }

void MainWindow::on_dashboard_import_customers()
{
    goto_page(PageKey::CUSTOMER);
    customer_tab->import_customers();
}

void MainWindow::on_dashboard_import_products()
{
    goto_page(PageKey::PRODUCT);
    product_tab->import_products();
}

void MainWindow::on_document_generated(const QString& doc_type_name)
{
    try {
        dashboard_tab->refresh();
        status_bar->showMessage(doc_type_name + QStringLiteral("已生成，工作台列表已刷新"));
    } catch (const std::exception& e) {
        qCCritical(lc_window, "[MainWindow] 生成后刷新工作台失败: %s", e.what());
    }
}

// --- icons and theme ---------------------------------------------------------------------------

void MainWindow::_apply_tab_icons()
{
    const QString color = theme_color(QStringLiteral("on_surface_secondary"));
    for (auto it = PAGE_ICONS.cbegin(); it != PAGE_ICONS.cend(); ++it) {
        QWidget* w = page(it.key());
        if (!w)
            continue;
        const QIcon icon = make_icon(it.value(), 18, color);
        QWidget* holder = _scroll_wrappers.value(w, nullptr);
        if (!holder)
            holder = w;
        if (QTabWidget* container = _page_containers.value(it.key(), nullptr)) {
            const int index = container->indexOf(holder);
            if (index >= 0)
                container->setTabIcon(index, icon);
        } else {
            const int index = tab_widget->indexOf(holder);
            if (index >= 0)
                tab_widget->setTabIcon(index, icon);
        }
    }
    for (auto it = NAV_GROUPS.cbegin(); it != NAV_GROUPS.cend(); ++it) {
        const QString icon_name = GROUP_ICONS.value(it.key());
        if (icon_name.isEmpty() || it.value().pages.isEmpty())
            continue;
        QTabWidget* container = _page_containers.value(it.value().pages.first(), nullptr);
        if (!container)
            continue;
        const int index = tab_widget->indexOf(container);
        if (index >= 0)
            tab_widget->setTabIcon(index, make_icon(icon_name, 18, color));
    }
}

void MainWindow::_refresh_icons()
{
    clear_cache();
    _apply_tab_icons();
    const QList<NamedStep> pages{
        {"dashboard", [this] { dashboard_tab->refresh_icons(); }},
        {"receivable", [this] { receivable_tab->refresh_icons(); }},
        {"supplier", [this] { supplier_tab->refresh_icons(); }},
        {"purchase", [this] { purchase_tab->refresh_icons(); }},
        {"summary", [this] { summary_tab->refresh_icons(); }},
        {"customer", [this] { customer_tab->refresh_icons(); }},
        {"product", [this] { product_tab->refresh_icons(); }},
        {"contract", [this] { contract_tab->refresh_icons(); }},
        {"word_pdf", [this] { option_tab->refresh_icons(); }},
        {"pdf_image", [this] { pdf_to_image_tab->refresh_icons(); }},
        {"settings", [this] { settings_tab->refresh_icons(); }},
    };
    _run_each(pages, [](const char*, const QString& error) {
        qCCritical(lc_window, "刷新页签图标失败: %s", qUtf8Printable(error));
    });
}

void MainWindow::_run_each(const QList<NamedStep>& steps,
                           const std::function<void(const char* name, const QString& error)>& on_error)
{
    for (const auto& [name, step] : steps) {
        try {
            step();
        } catch (const std::exception& e) {
            on_error(name, error_message(e));
        }
    }
}

void MainWindow::_apply_theme_and_sync(const QString& theme)
{
    theme_manager->apply_theme(theme, true);
    settings_tab->set_theme(theme_manager->current_theme);
    _refresh_icons();
    dashboard_tab->apply_card_theme(theme);
    product_tab->apply_theme(theme);
}

// --- shortcuts ---------------------------------------------------------------------------------

void MainWindow::create_menus()
{
    menuBar()->hide();
    struct Row {
        QString text;
        QString keys;
        std::function<void()> target;
    };
    const QList<Row> rows{
        {QStringLiteral("新建合同"), QStringLiteral("Ctrl+N"), [this] { new_contract(); }},
        {QStringLiteral("退出"), QStringLiteral("Ctrl+Q"), [this] { close(); }},
        {QStringLiteral("使用帮助"), QStringLiteral("F1"), [this] { show_help(); }},
    };
    for (const Row& row : rows) {
        auto* action = new QAction(row.text, this);
        action->setShortcut(QKeySequence(row.keys));
        addAction(action);
        const std::function<void()> target = row.target;
        connect(action, &QAction::triggered, this, [target, text = row.text] {
            guarded("MainWindow action", [&] { target(); });
        });
    }
}

void MainWindow::_install_shortcuts()
{
    _shortcuts.clear();
    const QList<std::pair<QString, std::function<void()>>> rows{
        {QStringLiteral("Ctrl+F"), [this] { _focus_current_search(); }},
        {QStringLiteral("Esc"), [this] { _clear_current_selection(); }},
        {QStringLiteral("F5"), [this] { _refresh_current_page(); }},
    };
    for (const auto& [keys, handler] : rows) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        const std::function<void()> h = handler;
        connect(shortcut, &QShortcut::activated, this, [h] { guarded("MainWindow shortcut", [&] { h(); }); });
        _shortcuts.append(shortcut);
    }
}

void MainWindow::_focus_current_search()
{
    QWidget* shown = _current_page();
    // A page names its search boxes by object name: "search_input" (its list or history; the list
    // page framework names its box so), else "product_search" (its product library).
    QLineEdit* box = nullptr;
    if (shown) {
        box = shown->findChild<QLineEdit*>(QStringLiteral("search_input"));
        if (!box)
            box = shown->findChild<QLineEdit*>(QStringLiteral("product_search"));
    }
    if (!box) {
        status_bar->showMessage(QStringLiteral("当前页面没有搜索框"));
        return;
    }
    box->setFocus();
    box->selectAll();
}

void MainWindow::_clear_current_selection()
{
    QWidget* shown = _current_page();
    if (!shown)
        return;
    // The record list pages (customers, products, suppliers) are the pages with check marks.
    if (auto* list = qobject_cast<BaseCrudTab*>(shown)) {
        list->clear_selection();
        status_bar->showMessage(QStringLiteral("已清空选择"));
        return;
    }
    shown->setFocus();
}

void MainWindow::_refresh_current_page()
{
    QWidget* shown = _current_page();
    QString message = QStringLiteral("当前页面无需刷新");
    if (shown && shown == dashboard_tab) {
        dashboard_tab->refresh();
        message = QStringLiteral("工作台已刷新");
    } else if (shown && shown == customer_tab) {
        customer_tab->load_customers();
        message = QStringLiteral("客户数据已刷新");
    } else if (shown && shown == product_tab) {
        product_tab->load_products();
        message = QStringLiteral("商品数据已刷新");
    } else if (shown && shown == bill_tab) {
        bill_tab->refresh_data();
        message = QStringLiteral("开单数据已刷新");
    }
    status_bar->showMessage(message);
}

// --- closing -----------------------------------------------------------------------------------

QList<QThread*> MainWindow::_running_task_threads() const
{
    QList<QThread*> out;
    for (QThread* t : {static_cast<QThread*>(contract_tab->_generate_thread), option_tab->conversion_thread(),
                       pdf_to_image_tab->pdf_image_thread()}) {
        if (t && t->isRunning())
            out.append(t);
    }
    return out;
}

void MainWindow::_stop_search_threads()
{
    bill_tab->stop_search_index();
    for (QThread* t : {static_cast<QThread*>(customer_tab->_search_thread), static_cast<QThread*>(product_tab->_search_thread),
                       static_cast<QThread*>(supplier_tab->_search_thread)}) {
        if (t && t->isRunning()) {
            t->requestInterruption();
            if (!t->wait(500))
                g_threads_left = true;
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The full export cannot be stopped half-way without losing the workbook: the window stays
    // until it has finished (its progress box says so too).
    if (_export_thread && _export_thread->isRunning()) {
        show_message(this, QStringLiteral("正在导出"), QStringLiteral("全部数据正在导出，请等导出完成后再关闭软件。"));
        event->ignore();
        return;
    }
    try {
        if (_update_watcher)
            _update_watcher->stop();
    } catch (const std::exception& e) {
        qCWarning(lc_window, "停止更新检查失败: %s", e.what());
    }
    _stop_search_threads();
    const QList<QThread*> running = _running_task_threads();
    if (!running.isEmpty()) {
        const bool go = confirm(this, QStringLiteral("任务进行中"), QStringLiteral("文档生成或格式转换任务正在进行中。"),
                                {.informative = QStringLiteral("强制关闭可能导致输出文件不完整，确定要关闭程序吗？"),
                                 .ok_text = QStringLiteral("退出"),
                                 .cancel_text = QStringLiteral("取消"),
                                 .icon = QStringLiteral("warning")});
        if (!go) {
            event->ignore();
            return;
        }
        for (QThread* t : running)
            t->requestInterruption();
        for (QThread* t : running) {
            if (!t->wait(3000)) {
                qCWarning(lc_window, "后台线程未能在 3 秒内退出，强制结束进程");
                g_threads_left = true;
            }
        }
    }
    event->accept();
}
