#include "ui/shell/main_window.h"
#include "ui/shell/page_links.h"

#include <QThreadPool>

#include "ui/kit/worker_read.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/guard.h"
#include "base/prompt.h"
#include "base/stop_request.h"
#include "base/version.h"
#include "database/store/sqlite_manager.h"
#include "documents/output_root.h"
#include "platform/runtime_paths.h"
#include "settings/config_manager.h"
#include "ui/kit/confirm.h"
#include "ui/kit/next_turn.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/store_follow.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/filetools/option_tab.h"
#include "ui/pages/filetools/pdf_to_image_tab.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

Q_LOGGING_CATEGORY(lc_window, "src.ui.main_window")

namespace {
// How long after the window is built the downloads of product pictures left over resume, when
// the product page is the page it opens on.
constexpr int RESUME_DOWNLOADS_DELAY_MS = 3000;
// The longest a page area is held while the page entered is built or laid out (see
// _hold_area_for_entry).
constexpr int HELD_AREA_LIMIT_MS = 250;
}

bool worker_threads_left_running() { return stop_request::any_left_running(); }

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
    // The shared workers give way to the window's thread (see lower_pool_threads), once.
    static const bool lowered = (lower_pool_threads(QThreadPool::globalInstance()), true);
    (void)lowered;
    config_manager = std::make_unique<ConfigManager>();
    setup_ui();
    // From here on every page follows the store's changes, whoever made them.
    StoreFollow::shared().start(get_shared_manager());
}

MainWindow::~MainWindow()
{
    StoreFollow::shared().stop();
    // A window torn down without a close (the application quitting) must not destroy the export
    // thread it owns while that runs: the export always ends by itself, so wait for it.
    if (_export_thread && _export_thread->isRunning()) {
        qCInfo(lc_window, "等待数据导出结束后再关闭窗口");
        _export_thread->wait();
    }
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

    // Each page's place (its tab and scroll area) is made now; the page itself is built inside
    // it when first needed: under the program's style sheet every move of a built page into a
    // new parent would restyle all of its widgets.
    _places.clear();
    _pages.clear();
    _page_containers.clear();
    _scroll_wrappers.clear();
    _inner_tabs.clear();
    for (const QString& entry : NAV_LAYOUT) {
        if (is_nav_group(entry)) {
            const NavGroup& group = NAV_GROUPS[entry];
            auto* inner = new QTabWidget;
            inner->setObjectName(QStringLiteral("NavInner"));
            inner->setDocumentMode(true);
            tab_widget->addTab(inner, group.title);
            for (const QString& key : group.pages) {
                _places.append({key, _wrapped(inner, PAGE_TITLES.value(key))});
                _page_containers.insert(key, inner);
            }
            _inner_tabs.append(inner);
        } else {
            _places.append({entry, _wrapped(tab_widget, PAGE_TITLES.value(entry))});
            _page_containers.insert(entry, nullptr);
        }
    }

    // The pages work on the one shared database manager: it opens (and creates or upgrades) the
    // database here, so a database that cannot be opened stops the window from being built.
    get_shared_manager();
    // Only the page shown at start is built with the window.
    const QString start_key = current_page_key();
    if (!start_key.isEmpty())
        page(start_key);

    // Pictures left to download resume only while the user is on the product page, where they
    // show (the user agreement says so): never by themselves after a start. On the page the
    // window opens on they wait a moment, so that the lookup over the catalogue never holds the
    // start.
    if (start_key == PageKey::PRODUCT)
        QTimer::singleShot(RESUME_DOWNLOADS_DELAY_MS, this,
                           [this] { guarded("MainWindow::_resume_image_downloads", [&] { _resume_image_downloads(); }); });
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

    create_menus();
    auto tab_changed = [this](int index) { guarded("MainWindow::on_tab_changed", [&] { on_tab_changed(index); }); };
    connect(tab_widget, &QTabWidget::currentChanged, this, tab_changed);
    tab_widget->tabBar()->installEventFilter(this);
    for (QTabWidget* inner : std::as_const(_inner_tabs)) {
        connect(inner, &QTabWidget::currentChanged, this, tab_changed);
        inner->tabBar()->installEventFilter(this);
    }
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

// --- pages -------------------------------------------------------------------------------------

QScrollArea* MainWindow::_place(const QString& page_key) const
{
    for (const auto& [key, area] : _places) {
        if (key == page_key)
            return area;
    }
    return nullptr;
}

QWidget* MainWindow::built_page(const QString& page_key) const { return _pages.value(page_key, nullptr); }

QWidget* MainWindow::page(const QString& page_key)
{
    QWidget* w = _entered_page(page_key);
    // Asked for by name, a page is whole: the bill page entered by its tab builds its history a
    // turn later.
    if (auto* bills = qobject_cast<BillTab*>(w))
        bills->finish_build();
    return w;
}

QWidget* MainWindow::_entered_page(const QString& page_key)
{
    if (QWidget* w = built_page(page_key))
        return w;
    if (!_place(page_key))
        return nullptr;
    return _build_page(page_key);
}

namespace {
template <typename T>
T* typed_page(MainWindow* window, const QString& key)
{
    auto* page = qobject_cast<T*>(window->page(key));
    if (!page)
        throw std::logic_error(("no page of this kind under the key " + key).toStdString());
    return page;
}
}  // namespace

DashboardTab* MainWindow::dashboard_page() { return typed_page<DashboardTab>(this, PageKey::DASHBOARD); }
CustomerTab* MainWindow::customer_page() { return typed_page<CustomerTab>(this, PageKey::CUSTOMER); }
ProductTab* MainWindow::product_page() { return typed_page<ProductTab>(this, PageKey::PRODUCT); }
ContractTab* MainWindow::contract_page() { return typed_page<ContractTab>(this, PageKey::CONTRACT); }
BillTab* MainWindow::bill_page() { return typed_page<BillTab>(this, PageKey::BILL); }
ReceivableTab* MainWindow::receivable_page() { return typed_page<ReceivableTab>(this, PageKey::RECEIVABLE); }
SupplierTab* MainWindow::supplier_page() { return typed_page<SupplierTab>(this, PageKey::SUPPLIER); }
PurchaseTab* MainWindow::purchase_page() { return typed_page<PurchaseTab>(this, PageKey::PURCHASE); }
SummaryTab* MainWindow::summary_page() { return typed_page<SummaryTab>(this, PageKey::SUMMARY); }
OptionTab* MainWindow::option_page() { return typed_page<OptionTab>(this, PageKey::WORD_PDF); }
PdfToImageTab* MainWindow::pdf_to_image_page() { return typed_page<PdfToImageTab>(this, PageKey::PDF_IMAGE); }
SettingsTab* MainWindow::settings_page() { return typed_page<SettingsTab>(this, PageKey::SETTINGS); }

QWidget* MainWindow::_build_page(const QString& key)
{
    QScrollArea* area = _place(key);
    if (!area)
        throw std::logic_error(("navigation names an unknown page: " + key).toStdString());
    if (_building.contains(key))
        throw std::logic_error(("page asked for while it is being built: " + key).toStdString());
    _building.append(key);
    struct Done {
        QStringList& building;
        ~Done() { building.removeLast(); }
    } done{_building};

    // Built inside its scroll area's viewport, so that placing it there does not move it again.
    QWidget* at = area->viewport();
    QWidget* w = nullptr;
    if (key == PageKey::DASHBOARD)
        w = new DashboardTab(at);
    else if (key == PageKey::CUSTOMER)
        w = new CustomerTab(at);
    else if (key == PageKey::PRODUCT)
        w = new ProductTab(at);
    else if (key == PageKey::CONTRACT) {
        // The contract page follows the customer and product pages' changes and opens the
        // product form of the product page. Those not built yet are out of view while it is
        // entered: each is built in a later turn of its own (and handed over as it is built),
        // once the contract page is whole (its terms come the turn after its first paint), so
        // the entry does not hold the window for three pages.
        auto* contracts = new ContractTab({}, {}, at);
        page_links::link_customers(contracts, built<CustomerTab>(PageKey::CUSTOMER));
        page_links::link_products(contracts, built<ProductTab>(PageKey::PRODUCT));
        w = contracts;
        if (!built_page(PageKey::CUSTOMER) || !built_page(PageKey::PRODUCT))
            // A page that cannot be built shows why in its own place, as when it is entered.
            connect(contracts, &ContractTab::form_built, this, [this] {
                after_this_paint(this, [this] {
                    guarded("MainWindow::customer_page", [&] { _page_or_tell(PageKey::CUSTOMER); });
                    after_this_paint(this,
                                     [this] { guarded("MainWindow::product_page", [&] { _page_or_tell(PageKey::PRODUCT); }); });
                });
            }, Qt::SingleShotConnection);
    }
    else if (key == PageKey::BILL)
        // Its history comes in a turn of its own, before the page is painted.
        w = new BillTab(at, BillTab::Build::in_turns);
    else if (key == PageKey::RECEIVABLE)
        w = new ReceivableTab(at);
    else if (key == PageKey::SUPPLIER)
        w = new SupplierTab(at);
    else if (key == PageKey::PURCHASE)
        w = new PurchaseTab(at);
    else if (key == PageKey::SUMMARY)
        w = new SummaryTab(at);
    else if (key == PageKey::WORD_PDF)
        w = new OptionTab(at);
    else if (key == PageKey::PDF_IMAGE)
        w = new PdfToImageTab(at);
    else if (key == PageKey::SETTINGS)
        w = new SettingsTab(at);
    else
        throw std::logic_error(("navigation names an unknown page: " + key).toStdString());

    _wire_page(key, w);
    // A page built now looks as one built at the start and taken through every theme change since.
    _theme_page(w, theme_manager->current_theme);
    _pages.insert(key, w);
    _scroll_wrappers.insert(w, area);
    area->setWidget(w);
    return w;
}

void MainWindow::_wire_page(const QString& key, QWidget* w)
{
    if (key == PageKey::CUSTOMER || key == PageKey::PRODUCT)
        if (auto* contract = built<ContractTab>(PageKey::CONTRACT)) {
            page_links::link_customers(contract, qobject_cast<CustomerTab*>(w));
            page_links::link_products(contract, qobject_cast<ProductTab*>(w));
        }
    if (auto* dashboard = qobject_cast<DashboardTab*>(w)) {
        connect(dashboard, &DashboardTab::switch_tab_requested, this, [this](const QString& to) {
            guarded("MainWindow::on_dashboard_switch_tab", [&] { on_dashboard_switch_tab(to); });
        });
        connect(dashboard, &DashboardTab::import_customers_requested, this,
                [this] { guarded("MainWindow::on_dashboard_import_customers", [&] { on_dashboard_import_customers(); }); });
        connect(dashboard, &DashboardTab::import_products_requested, this,
                [this] { guarded("MainWindow::on_dashboard_import_products", [&] { on_dashboard_import_products(); }); });
        connect(dashboard, &DashboardTab::company_config_requested, this,
                [this] { guarded("MainWindow::show_company_config", [&] { show_company_config(); }); });
    } else if (auto* bills = qobject_cast<BillTab*>(w)) {
        connect(bills, &BillTab::new_product_requested, this, [this] {
            guarded("ProductTab::add_product", [&] {
                if (auto* products = qobject_cast<ProductTab*>(_page_or_box(PageKey::PRODUCT)))
                    products->add_product();
            });
        });
        connect(bills, &BillTab::edit_product_requested, this, [this](const QString& id) {
            guarded("ProductTab::edit_product", [&] {
                if (auto* products = qobject_cast<ProductTab*>(_page_or_box(PageKey::PRODUCT)))
                    products->edit_product(id);
            });
        });
    } else if (auto* contracts = qobject_cast<ContractTab*>(w)) {
        connect(contracts, &ContractTab::document_generated, this, [this](const QString& kind) {
            guarded("MainWindow::on_document_generated", [&] { on_document_generated(kind); });
        });
    } else if (auto* settings = qobject_cast<SettingsTab*>(w)) {
        connect(settings, &SettingsTab::action_requested, this, [this](const QString& action) {
            guarded("MainWindow::_on_settings_action", [&] { _on_settings_action(action); });
        });
        connect(settings, &SettingsTab::theme_requested, this, [this](const QString& name) {
            guarded("MainWindow::_apply_theme_and_sync", [&] { _apply_theme_and_sync(name); });
        });
        connect(settings, &SettingsTab::page_requested, this,
                [this](const QString& to) { guarded("MainWindow::goto_page", [&] { goto_page(to); }); });
    }
    if (key == PageKey::CUSTOMER || key == PageKey::PRODUCT || key == PageKey::SUPPLIER || key == PageKey::BILL)
        _wire_backup_nudge(w);
    _follow_store(w);
}

void MainWindow::_follow_store(QWidget* w)
{
    // The pages that read everything again at each entry need a change read only while they are
    // in view; the list pages, the bill and the contract page follow the store themselves.
    const StoreFollower::Options entry_reads{.entry_reads = true};
    if (auto* dashboard = qobject_cast<DashboardTab*>(w))
        new StoreFollower(
            dashboard, StoreKind::Products | StoreKind::Customers | StoreKind::Bills | StoreKind::Companies | StoreKind::Documents,
            [dashboard](const StoreChange&) { dashboard->refresh(); }, entry_reads);
    else if (auto* purchases = qobject_cast<PurchaseTab*>(w))
        new StoreFollower(
            purchases, StoreKind::Purchases | StoreKind::Suppliers | StoreKind::Products | StoreKind::Documents,
            [purchases](const StoreChange&) { purchases->refresh_data(); }, entry_reads);
    else if (auto* summary = qobject_cast<SummaryTab*>(w))
        new StoreFollower(
            summary, StoreKind::Bills | StoreKind::Purchases | StoreKind::Expenses | StoreKind::Products,
            [summary](const StoreChange&) { summary->refresh(); }, entry_reads);
    // Its entry reads again only when the bills' sums moved: a customer renamed elsewhere, or
    // a restore, is read at the entry after it.
    else if (auto* receivables = qobject_cast<ReceivableTab*>(w))
        new StoreFollower(receivables, StoreKind::Bills | StoreKind::Customers | StoreKind::Companies,
                          [receivables](const StoreChange&) { receivables->refresh(true); });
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
    QScrollArea* holder = _place(page_key);
    if (!holder) {
        qCCritical(lc_window, "未知的页面标识: %s", qUtf8Printable(page_key));
        return {-1, -1};
    }
    QTabWidget* container = _page_containers.value(page_key, nullptr);
    if (!container)
        return {tab_widget->indexOf(holder), -1};
    return {tab_widget->indexOf(container), container->indexOf(holder)};
}

QString MainWindow::current_page_key() const
{
    QWidget* w = tab_widget ? tab_widget->currentWidget() : nullptr;
    if (auto* group = qobject_cast<QTabWidget*>(w))
        w = group->currentWidget();
    if (!w)
        return {};
    for (const auto& [key, area] : _places) {
        if (area == w)
            return key;
    }
    return {};
}

bool MainWindow::goto_page(const QString& page_key)
{
    const auto [outer, inner] = _locate(page_key);
    if (outer < 0)
        return false;
    // Built before the switch, so the switch shows it whole at once; a page that cannot read
    // its data is switched to all the same, showing why.
    const bool built = _page_or_tell(page_key) != nullptr;
    tab_widget->setCurrentIndex(outer);
    if (inner >= 0)
        _page_containers.value(page_key)->setCurrentIndex(inner);
    return built;
}

QWidget* MainWindow::_page_or_tell(const QString& page_key)
{
    if (QWidget* w = built_page(page_key))
        return w;
    try {
        return _entered_page(page_key);
    } catch (const std::exception& e) {
        qCWarning(lc_window, "页面没能建立（%s）: %s", qUtf8Printable(page_key), e.what());
        if (QScrollArea* area = _place(page_key))
            area->setWidget(_unread_notice(page_key, user_error_text(e)));
        return nullptr;
    }
}

QWidget* MainWindow::_unread_notice(const QString& page_key, const QString& why)
{
    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("page_unread"));
    auto* layout = new QVBoxLayout(notice);
    layout->addStretch(1);
    auto* title = new QLabel(QStringLiteral("「%1」暂时打不开").arg(PAGE_TITLES.value(page_key)));
    title->setProperty("type", QStringLiteral("heading"));
    title->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("这一页的数据没能读出来：%1").arg(why));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(QStringLiteral("别的程序（例如另一份本软件、备份或同步软件）用完数据后，点「重试」再读一次。"));
    hint->setProperty("type", QStringLiteral("muted"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    auto* retry = new QPushButton(make_icon(QStringLiteral("refresh"), 18, QStringLiteral("#FFFFFF")), QStringLiteral("重试"));
    retry->setProperty("type", QStringLiteral("primary"));
    retry->setMinimumSize(120, 36);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(retry);
    row->addStretch(1);
    for (QLabel* label : {title, text, hint})
        layout->addWidget(label);
    layout->addSpacing(8);
    layout->addLayout(row);
    layout->addStretch(2);
    connect(retry, &QPushButton::clicked, this, [this, page_key] {
        guarded("MainWindow::retry_page", [&] {
            if (!_page_or_tell(page_key))
                return;
            if (current_page_key() == page_key)
                on_tab_changed(tab_widget->currentIndex());
        });
    });
    return notice;
}

QWidget* MainWindow::_page_or_box(const QString& page_key)
{
    try {
        return _entered_page(page_key);
    } catch (const std::exception& e) {
        qCWarning(lc_window, "页面没能建立（%s）: %s", qUtf8Printable(page_key), e.what());
        const QString title = PAGE_TITLES.value(page_key);
        show_message(this, title, QStringLiteral("「%1」的数据没能读出来：%2").arg(title, user_error_text(e)),
                     {.informative = QStringLiteral("别的程序用完数据后再试一次。"), .icon = QStringLiteral("warning")});
        return nullptr;
    }
}

void MainWindow::_tell_entry_failed(const QString& page_key, const std::exception& error)
{
    qCWarning(lc_window, "进入页面时读取数据失败（%s）: %s", qUtf8Printable(page_key), error.what());
    if (offer_retry_read(this, PAGE_TITLES.value(page_key), user_error_text(error)) && current_page_key() == page_key)
        QTimer::singleShot(0, this, [this] { guarded("MainWindow::on_tab_changed", [&] { on_tab_changed(tab_widget->currentIndex()); }); });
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
    if (!widget)
        return {};
    for (auto it = _pages.cbegin(); it != _pages.cend(); ++it) {
        if (it.value() == widget)
            return PAGE_TITLES.value(it.key());
    }
    return {};
}

QString MainWindow::_output_folder_note(const QString& page_key)
{
    // The pages whose documents go into the output folder say when it cannot be had: in short
    // in the status bar each time, and once whole in a box (again after it was back meanwhile).
    static const QStringList WRITERS = {PageKey::CONTRACT, PageKey::BILL, PageKey::PURCHASE, PageKey::RECEIVABLE};
    if (!WRITERS.contains(page_key))
        return {};
    const QString why = output_root::problem(output_root::wanted(get_writable_base_dir(), *config_manager));
    if (why.isEmpty()) {
        _output_folder_told = false;
        return {};
    }
    if (!_output_folder_told) {
        _output_folder_told = true;
        QTimer::singleShot(0, this, [this, why] {
            show_message(this, QStringLiteral("输出文件夹用不了"), why,
                         {.informative = QStringLiteral("文件夹回来之前，单据、采购单、对账单和合同都生成不了文件；开单、收款等记账照常。"),
                          .icon = QStringLiteral("warning")});
        });
    }
    return QStringLiteral("　·　输出文件夹用不了，文件生成不了");
}

void MainWindow::on_tab_changed(int)
{
    // The page entered is built here, before the switch is painted.
    const QString key = current_page_key();
    if (!key.isEmpty() && !_page_or_tell(key)) {
        status_bar->showMessage(QStringLiteral("当前：") + PAGE_TITLES.value(key));
        return;
    }
    QWidget* shown = _current_page();
    const QString title = _title_for(shown);
    if (!title.isEmpty())
        status_bar->showMessage(QStringLiteral("当前：") + title + _output_folder_note(key));
    if (!shown)
        return;
    try {
        if (shown == built_page(PageKey::DASHBOARD))
            dashboard_page()->refresh();
        else if (shown == built_page(PageKey::RECEIVABLE))
            receivable_page()->refresh();
        else if (shown == built_page(PageKey::PURCHASE))
            purchase_page()->refresh_data();
        else if (shown == built_page(PageKey::BILL))
            built<BillTab>(PageKey::BILL)->load_products();
        else if (shown == built_page(PageKey::SUMMARY))
            summary_page()->refresh();
        else if (shown == built_page(PageKey::SETTINGS))
            settings_page()->set_theme(theme_manager->current_theme);
        else if (shown == built_page(PageKey::PRODUCT))
            _resume_image_downloads();
    } catch (const std::exception& e) {
        _lay_out_now(shown);
        _tell_entry_failed(key, e);
        return;
    }
    _lay_out_now(shown);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The tab row painted with the new tab: the page comes in the next turn (see below).
    if (event->type() == QEvent::Paint && watched == _held_bar)
        after_this_paint(this, [this] { _release_held_area(); });
    if (event->type() == QEvent::MouseButtonPress)
        if (auto* bar = qobject_cast<QTabBar*>(watched)) {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton)
                guarded("MainWindow::_hold_area_for_entry", [&] { _hold_area_for_entry(bar, press->position().toPoint()); });
        }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::_hold_area_for_entry(QTabBar* bar, const QPoint& at)
{
    auto* tabs = qobject_cast<QTabWidget*>(bar->parentWidget());
    const int index = bar->tabAt(at);
    if (!tabs || index < 0 || index == bar->currentIndex() || !bar->isTabEnabled(index))
        return;
    QWidget* shown = tabs->widget(index);
    if (auto* group = qobject_cast<QTabWidget*>(shown))
        shown = group->currentWidget();
    const auto place = std::find_if(_places.cbegin(), _places.cend(), [shown](const auto& p) { return p.second == shown; });
    if (place == _places.cend())
        return;
    // Building a large page (or showing and laying out one built before) and painting it each
    // take a good part of what a click may hold the window, the painting most after a theme
    // switch, when none of the page's cells has its picture yet: they go in two turns of the
    // event loop. Held from before the switch, the area keeps the page it showed (the tab row
    // shows the new tab at once) until the page entered is painted, the next turn.
    auto* area = tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!area || !area->updatesEnabled() || _held_area)
        return;
    area->setUpdatesEnabled(false);
    _held_area = area;
    _held_bar = bar;
    // Should the tab row not be painted (a window out of view), the page is let go all the same.
    QTimer::singleShot(HELD_AREA_LIMIT_MS, this, [this] { _release_held_area(); });
}

void MainWindow::_release_held_area()
{
    _held_bar = nullptr;
    if (QWidget* area = std::exchange(_held_area, nullptr))
        area->setUpdatesEnabled(true);
}

namespace {
// True while a layout inside `page` (a widget with room for it) waits to be applied: an
// invalidated layout keeps an empty geometry until its posted request is handled.
bool layout_pending(QWidget* page)
{
    // A stacked layout places its current widget without keeping a geometry of its own.
    const auto pending = [](QWidget* w) {
        return w->isVisible() && w->layout() && !w->layout()->inherits("QStackedLayout")
               && !w->layout()->geometry().isValid() && !w->contentsRect().isEmpty();
    };
    if (pending(page))
        return true;
    const QList<QWidget*> inside = page->findChildren<QWidget*>();
    return std::any_of(inside.cbegin(), inside.cend(), pending);
}
}  // namespace

void MainWindow::_lay_out_now(QWidget* shown)
{
    // A page just built (or refilled by its entry) has layouts still waiting to be applied: they
    // are applied now, so that the switch paints the page laid out, not half-way. Applying one
    // layout can invalidate its parent's (a minimum size changed), and requests posted meanwhile
    // wait for the next pass: a few passes settle any page.
    if (!shown)
        return;
    for (int pass = 0; pass < 16 && layout_pending(shown); ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void MainWindow::on_dashboard_switch_tab(const QString& page_key) { goto_page(page_key); }

void MainWindow::on_dashboard_import_customers()
{
    if (goto_page(PageKey::CUSTOMER))
        customer_page()->import_customers();
}

void MainWindow::on_dashboard_import_products()
{
    if (goto_page(PageKey::PRODUCT))
        product_page()->import_products();
}

void MainWindow::on_document_generated(const QString& doc_type_name)
{
    try {
        // An unbuilt workbench reads the new document when it is first shown.
        if (DashboardTab* dashboard = built<DashboardTab>(PageKey::DASHBOARD))
            dashboard->refresh();
        status_bar->showMessage(doc_type_name + QStringLiteral("已生成，工作台列表已刷新"));
    } catch (const std::exception& e) {
        qCCritical(lc_window, "[MainWindow] 生成后刷新工作台失败: %s", e.what());
    }
}

// --- icons and theme ---------------------------------------------------------------------------

void MainWindow::_apply_tab_icons()
{
    const QString color = theme_color(QStringLiteral("on_surface_secondary"));
    // Every tab has its icon whether or not its page has been built.
    for (auto it = PAGE_ICONS.cbegin(); it != PAGE_ICONS.cend(); ++it) {
        QWidget* holder = _place(it.key());
        if (!holder)
            continue;
        const QIcon icon = make_icon(it.value(), 18, color);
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
    // A page built later takes its icons in the theme then in force.
    const auto each = [this](const char* name, const QString& key, auto refresh) -> NamedStep {
        return {name, [this, key, refresh] {
                    if (QWidget* w = built_page(key))
                        refresh(w);
                }};
    };
    const QList<NamedStep> pages{
        each("dashboard", PageKey::DASHBOARD, [](QWidget* w) { static_cast<DashboardTab*>(w)->refresh_icons(); }),
        each("receivable", PageKey::RECEIVABLE, [](QWidget* w) { static_cast<ReceivableTab*>(w)->refresh_icons(); }),
        each("supplier", PageKey::SUPPLIER, [](QWidget* w) { static_cast<SupplierTab*>(w)->refresh_icons(); }),
        each("purchase", PageKey::PURCHASE, [](QWidget* w) { static_cast<PurchaseTab*>(w)->refresh_icons(); }),
        each("summary", PageKey::SUMMARY, [](QWidget* w) { static_cast<SummaryTab*>(w)->refresh_icons(); }),
        each("customer", PageKey::CUSTOMER, [](QWidget* w) { static_cast<CustomerTab*>(w)->refresh_icons(); }),
        each("product", PageKey::PRODUCT, [](QWidget* w) { static_cast<ProductTab*>(w)->refresh_icons(); }),
        each("contract", PageKey::CONTRACT, [](QWidget* w) { static_cast<ContractTab*>(w)->refresh_icons(); }),
        each("word_pdf", PageKey::WORD_PDF, [](QWidget* w) { static_cast<OptionTab*>(w)->refresh_icons(); }),
        each("pdf_image", PageKey::PDF_IMAGE, [](QWidget* w) { static_cast<PdfToImageTab*>(w)->refresh_icons(); }),
        each("settings", PageKey::SETTINGS, [](QWidget* w) { static_cast<SettingsTab*>(w)->refresh_icons(); }),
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
    const QString before = theme_manager->current_theme;
    theme_manager->apply_theme(theme, true);
    _refresh_icons();
    // Pages not built yet take the theme in force when they are built; the built ones get their
    // buttons' theme-coloured icons anew, also those their own refresh does not name.
    for (const auto& [key, area] : std::as_const(_places)) {
        if (QWidget* w = built_page(key)) {
            follow_theme_icons(w, before);
            _theme_page(w, theme_manager->current_theme);
        }
    }
}

void MainWindow::_theme_page(QWidget* page, const QString& theme)
{
    // What a page draws in the theme's colours beyond the style sheet and its icons: the settings
    // page marks the theme in force, the cards take their accents, the product page its pictures.
    if (auto* settings = qobject_cast<SettingsTab*>(page))
        settings->set_theme(theme);
    else if (auto* dashboard = qobject_cast<DashboardTab*>(page))
        dashboard->apply_card_theme(theme);
    else if (auto* products = qobject_cast<ProductTab*>(page))
        products->apply_theme(theme);
    else if (auto* summary = qobject_cast<SummaryTab*>(page))
        summary->apply_card_theme();
    else if (auto* receivables = qobject_cast<ReceivableTab*>(page))
        receivables->apply_card_theme();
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
    if (auto* bills = qobject_cast<BillTab*>(shown))
        bills->finish_build();   // its history's box may wait for its turn yet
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
    try {
        _refresh_shown_page();
    } catch (const std::exception& e) {
        _tell_entry_failed(current_page_key(), e);
    }
}

void MainWindow::_refresh_shown_page()
{
    // The page shown has been built on entry; the comparison is by identity.
    QWidget* shown = _current_page();
    QString message = QStringLiteral("当前页面无需刷新");
    if (!shown) {
    } else if (shown == built_page(PageKey::DASHBOARD)) {
        dashboard_page()->refresh();
        message = QStringLiteral("工作台已刷新");
    } else if (shown == built_page(PageKey::CUSTOMER)) {
        customer_page()->load_customers();
        message = QStringLiteral("客户数据已刷新");
    } else if (shown == built_page(PageKey::PRODUCT)) {
        product_page()->load_products();
        message = QStringLiteral("商品数据已刷新");
    } else if (shown == built_page(PageKey::BILL)) {
        bill_page()->refresh_data();
        message = QStringLiteral("开单数据已刷新");
    }
    status_bar->showMessage(message);
}

// --- closing -----------------------------------------------------------------------------------

// Only built pages can have work running; closing never builds a page.
QList<QThread*> MainWindow::_running_task_threads() const
{
    // Every conversion of a tool page counts, not only its newest: a file picked while another
    // converts runs beside it until the first has finished.
    QList<QThread*> candidates;
    if (ContractTab* contracts = built<ContractTab>(PageKey::CONTRACT))
        candidates.append(contracts->generate_thread());
    if (OptionTab* conversion = built<OptionTab>(PageKey::WORD_PDF))
        candidates.append(conversion->running_workers());
    if (PdfToImageTab* images = built<PdfToImageTab>(PageKey::PDF_IMAGE))
        candidates.append(images->running_workers());
    QList<QThread*> out;
    for (QThread* t : std::as_const(candidates)) {
        if (t && t->isRunning())
            out.append(t);
    }
    return out;
}

void MainWindow::_stop_search_threads()
{
    if (BillTab* bills = built<BillTab>(PageKey::BILL))
        bills->stop_search_index();
    QList<QThread*> searches;
    if (CustomerTab* customers = built<CustomerTab>(PageKey::CUSTOMER))
        searches.append(customers->search_thread());
    if (ProductTab* products = built<ProductTab>(PageKey::PRODUCT))
        searches.append(products->search_thread());
    if (SupplierTab* suppliers = built<SupplierTab>(PageKey::SUPPLIER))
        searches.append(suppliers->search_thread());
    for (QThread* t : std::as_const(searches)) {
        if (t && t->isRunning()) {
            t->requestInterruption();
            if (!t->wait(500))
                stop_request::note_left_running();
        }
    }
}

bool MainWindow::_settle_typed_work(bool closing)
{
    enum { SAVE, DROP, STAY };
    // An editor whose work a save stores (a bill, a purchase order): 保存 stores it and the close
    // goes on; a save refused or failed keeps the window (the page's note says why).
    const auto settle_saved = [this](const QString& key, const QString& title, const QString& text,
                                     const std::function<void()>& save, const std::function<bool()>& typed) {
        goto_page(key);
        const int choice = prompt().choose(this, Prompt::Icon::Question, title, text,
                                           {QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("取消")}, STAY, STAY);
        if (choice == STAY)
            return false;
        if (choice == SAVE)
            save();
        return choice == DROP || !typed();
    };
    if (BillTab* bills = built<BillTab>(PageKey::BILL); closing && bills && bills->editor_typed()) {
        if (!settle_saved(PageKey::BILL, QStringLiteral("单据还没保存"),
                          QStringLiteral("开单区还有一张没保存的单据（%1）。\n\n保存：存进历史单据（不打印）；不保存：关闭后这张单据就没有了。")
                              .arg(bills->typed_summary()),
                          [bills] { bills->save_bill(QStringLiteral("none")); }, [bills] { return bills->editor_typed(); }))
            return false;
    }
    if (PurchaseTab* purchases = built<PurchaseTab>(PageKey::PURCHASE); closing && purchases && purchases->editor_typed()) {
        if (!settle_saved(PageKey::PURCHASE, QStringLiteral("采购单还没保存"),
                          QStringLiteral("采购单录入区还有一张没保存的采购单（%1）。\n\n保存：存进采购记录；不保存：关闭后这张采购单就没有了。")
                              .arg(purchases->typed_summary()),
                          [purchases] { purchases->save_purchase(); }, [purchases] { return purchases->editor_typed(); }))
            return false;
    }
    if (ContractTab* contracts = built<ContractTab>(PageKey::CONTRACT); contracts && contracts->editor_typed()) {
        goto_page(PageKey::CONTRACT);
        const QString caption = contracts->_generate_caption();
        const int choice = prompt().choose(
            this, Prompt::Icon::Question, QStringLiteral("还没有生成文件"),
            QStringLiteral("合同编辑区还有填好的内容（%1），还没有生成文件。\n\n%2：现在生成，生成完再%3；不保存：%4。")
                .arg(contracts->typed_summary(), caption,
                     closing ? QStringLiteral("关闭软件") : QStringLiteral("新建"),
                     closing ? QStringLiteral("关闭后这些内容就没有了") : QStringLiteral("清空这些内容，新建一份")),
            {caption, QStringLiteral("不保存"), QStringLiteral("取消")}, STAY, STAY);
        if (choice == SAVE)
            contracts->generate_contract();   // the close or the new contract waits for it
        if (choice != DROP)
            return false;
    }
    return true;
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
    // What the user typed is never dropped without a question.
    if (!_settle_typed_work(true)) {
        event->ignore();
        return;
    }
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
                stop_request::note_left_running();
            }
        }
    }
    // Only a close that goes ahead stops the searches and the update checks: a cancelled one
    // keeps them (a history index half read stays half read otherwise).
    _stop_search_threads();
    try {
        if (_update_watcher)
            _update_watcher->stop();
    } catch (const std::exception& e) {
        qCWarning(lc_window, "停止更新检查失败: %s", e.what());
    }
    event->accept();
}
