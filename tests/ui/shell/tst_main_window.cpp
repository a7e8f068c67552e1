// The main window: size, navigation by page key, page entry, shortcuts, theme propagation, the
// settings dispatch, the data export, the start-up dialogs, the backup reminder, the update badge
// and the close. Real widgets driven through their signals and keys; the services of other parts
// of the program are fakes that record what they were asked.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/trade_fixture.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/shell/window_settle.h"
#include "recording_services.h"
#include "base/clock.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/data_location.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/bills/bill_service.h"
#include "settings/app_settings.h"
#include "settings/config_manager.h"
#include "support_ui/page_probes.h"
#include "ui/dialogs/help/about_dialog.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/product_pick_table.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/pages/filetools/file_tool_tab_base.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/products/stock_moves_dialog.h"
#include "ui/pages/products/stock_take_dialog.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/settings/settings_tab.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/suppliers/supplier_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/layout/split_or_tabs.h"
#include "ui/widgets/look/toast.h"

namespace {

// Records, for each confirmation asked, whether a dialog (a form) was on screen then.
class DialogWatchingPrompt : public ScriptedPrompt {
public:
    QList<bool> dialog_open;
    bool confirm(QObject* parent, Icon icon, const QString& title, const QString& text, const QString& yes_text,
                 const QString& no_text, bool default_yes) override
    {
        dialog_open << (QApplication::activeModalWidget() != nullptr);
        return ScriptedPrompt::confirm(parent, icon, title, text, yes_text, no_text, default_yes);
    }
};

// Receives the folders the window asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class FakeWatcher : public UpdateWatch {
    Q_OBJECT
public:
    using UpdateWatch::UpdateWatch;
    int started = 0;
    int stopped = 0;
    void start() override { ++started; }
    void stop() override { ++stopped; }
};

// A record list page of the list page framework, as the customer, product and supplier pages are
// built: a check column and a name column over a few made-up records.
struct Entry {
    QString name{};
    SearchCache search_cache{};
};

class EntryList : public BaseCrudTab {
    Q_OBJECT
public:
    static inline const RecordSearch<Entry> SEARCH{.SEARCH_FIELDS = {&Entry::name}, .PINYIN_FIELDS = {&Entry::name}};
    static CrudTabSettings settings()
    {
        CrudTabSettings s;
        s.ITEM_LABEL = QStringLiteral("客户");
        s.COLUMNS << Column{.header = QString(), .role = ROLE_CHECK, .width = 44}
                  << Column{.header = "名称", .getter = by<Entry>(&Entry::name)};
        s.RECORDS = RecordAccess::of(SEARCH);
        return s;
    }
    EntryList() : BaseCrudTab(settings())
    {
        build();
        items = make_rows(QList<Entry>{{"张三五金"}, {"李四建材"}, {"王五水暖"}, {"赵六电器"}});
        _set_search_result(items);
    }
};

// A worker that runs until it is asked to stop.
class PatientThread : public QThread {
public:
    std::atomic<bool> interrupted{false};
    void run() override
    {
        while (!isInterruptionRequested())
            msleep(5);
        interrupted = true;
    }
};

// A list page's search that runs until it is interrupted.
class PatientSearch : public SearchThread {
public:
    PatientSearch() : SearchThread({}, {}, {}, 0) {}
    std::atomic<bool> interrupted{false};
    void run() override
    {
        while (!isInterruptionRequested())
            msleep(5);
        interrupted = true;
    }
};

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    QString data_;
    UrlSink urls_;
    QStringList calls_;

    std::unique_ptr<MainWindow> make_window()
    {
        auto w = std::make_unique<MainWindow>();
        return w;
    }

    // A window of 1400 x 860 on screen; null when it never showed.
    std::unique_ptr<MainWindow> shown_window()
    {
        auto w = make_window();
        w->resize(1400, 860);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    QStringList status_log(MainWindow& w, const std::function<void()>& act)
    {
        QStringList seen;
        auto c = connect(w.status_bar, &QStatusBar::messageChanged, [&](const QString& m) { seen.append(m); });
        act();
        disconnect(c);
        return seen;
    }

    // Fakes for every service, each recording its name when used.
    void install_fakes() { install_recording_services(calls_); }

private slots:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler("file", &urls_, "open");
        vnk_test::use_built_resources();
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

    void init()
    {
        data_ = vnk_test::make_temp_dir("data");
        qputenv("VNK_HOME", data_.toUtf8());
        reset_runtime_paths_for_tests();
        vnk_test::clear_saved_theme();
        vnk_test::set_user_setting("first_run", QVariant());
        urls_.opened.clear();
        calls_.clear();
        install_fakes();
    }
    void cleanup()
    {
        shell_services() = default_shell_services();
        set_clock_for_tests({});
        qApp->setProperty("baseFontPt", QVariant());
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // --- size ------------------------------------------------------------------------------

    void window_size_data()
    {
        QTest::addColumn<int>("avail_w");
        QTest::addColumn<int>("avail_h");
        QTest::addColumn<int>("min_w");
        QTest::addColumn<int>("min_h");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::newRow("no screen") << 0 << 0 << 1200 << 800 << 1520 << 1080;
        QTest::newRow("no screen, big minimum") << 0 << 0 << 1600 << 1200 << 1600 << 1200;
        QTest::newRow("one side missing") << 1920 << -5 << 1200 << 800 << 1520 << 1080;
        QTest::newRow("1920x1040") << 1920 << 1040 << 1200 << 800 << 1520 << 992;
        QTest::newRow("1920x1080") << 1920 << 1080 << 1200 << 800 << 1520 << 1032;
        QTest::newRow("2560x1400") << 2560 << 1400 << 1200 << 800 << 1766 << 1080;
        QTest::newRow("3840x2160") << 3840 << 2160 << 1200 << 800 << 2649 << 1490;
        QTest::newRow("3840x2110") << 3840 << 2110 << 1200 << 800 << 2649 << 1455;
        QTest::newRow("2400 truncates") << 2400 << 1600 << 1200 << 800 << 1655 << 1104;
        QTest::newRow("2200 below floor") << 2200 << 1600 << 1200 << 800 << 1520 << 1104;
        QTest::newRow("laptop") << 1366 << 728 << 1200 << 800 << 1326 << 680;
        QTest::newRow("small") << 1024 << 728 << 1200 << 800 << 984 << 680;
        QTest::newRow("desktop below minimum") << 1200 << 700 << 1200 << 800 << 1160 << 652;
        QTest::newRow("tiny") << 30 << 30 << 1200 << 800 << 1 << 1;
        QTest::newRow("raised minimum") << 1920 << 1040 << 1600 << 900 << 1600 << 992;
    }
    void window_size()
    {
        QFETCH(int, avail_w);
        QFETCH(int, avail_h);
        QFETCH(int, min_w);
        QFETCH(int, min_h);
        QFETCH(int, w);
        QFETCH(int, h);
        QCOMPARE(preferred_window_size(avail_w, avail_h, min_w, min_h), std::make_pair(w, h));
    }

    void scroll_wrapper_shows_bars_only_when_needed()
    {
        auto* page = new QWidget;
        page->setMinimumSize(800, 700);
        std::unique_ptr<QScrollArea> area(wrap_page_scroll(page));
        QVERIFY(area->widgetResizable());
        QCOMPARE(area->frameShape(), QFrame::NoFrame);
        QCOMPARE(area->widget(), page);
        area->resize(1000, 900);
        area->show();
        QVERIFY(QTest::qWaitForWindowExposed(area.get()));
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        area->resize(600, 500);
        QTRY_VERIFY(area->verticalScrollBar()->isVisible());
        QVERIFY(area->horizontalScrollBar()->isVisible());
    }

    // What the user sees of each page in the window of three screens (1366 x 768, 1440 x 900,
    // 1920 x 1080, less a task bar), read from the real widgets: the whole rows of a page's main
    // table and of its history (on its own tab where the page gives it one), and whether the file
    // tools' convert button is in view without scrolling. The figures are printed as a table;
    // the pages whose room is laid out here are held to six lines and five history rows.
    void rows_in_view_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("dialog");   // empty: the page itself
        QTest::addColumn<QSize>("screen");
        const QList<std::pair<QString, QString>> shown{
            {PageKey::BILL, {}},         {PageKey::PURCHASE, {}},   {PageKey::CONTRACT, {}},
            {PageKey::CUSTOMER, {}},     {PageKey::PRODUCT, {}},    {PageKey::PRODUCT, QStringLiteral("stock moves")},
            {PageKey::PRODUCT, QStringLiteral("stock take")},       {PageKey::SUPPLIER, {}},
            {PageKey::RECEIVABLE, {}},   {PageKey::SUMMARY, {}},    {PageKey::DASHBOARD, {}},
            {PageKey::WORD_PDF, {}},     {PageKey::PDF_IMAGE, {}}};
        for (const auto& [key, dialog] : shown)
            for (const QSize& screen : {QSize(1366, 768), QSize(1440, 900), QSize(1920, 1080)})
                QTest::newRow(qPrintable(QStringLiteral("%1%2 %3x%4")
                                             .arg(key, dialog.isEmpty() ? QString() : QLatin1Char(' ') + dialog)
                                             .arg(screen.width())
                                             .arg(screen.height())))
                    << key << dialog << screen;
    }
    void rows_in_view()
    {
        QFETCH(QString, key);
        QFETCH(QString, dialog);
        QFETCH(QSize, screen);
        const auto [w_width, w_height] = preferred_window_size(screen.width(), screen.height() - 40);
        if (key == PageKey::DASHBOARD)   // the ten newest contracts the start page lists
            for (int i = 1; i <= 10; ++i) {
                const QString path = QStringLiteral("%1/合同/宁波永立五金/合同_%2.xlsx").arg(data_).arg(i);
                vnk_test::write_file(path, QByteArray("PK"));
                QVERIFY(get_shared_manager().index_document(path, QStringLiteral("contract")));
            }
        auto w = make_window();
        w->setMinimumSize(0, 0);
        w->resize(w_width, w_height);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->goto_page(key);
        QWidget* page = w->_current_page();
        QScrollArea* area = w->_scroll_wrappers.value(page);
        QVERIFY(area);
        const auto settle = [] {
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
        };
        settle();
        QVERIFY(vnk_test::save_gallery(w.get(), QStringLiteral("room-%1-%2").arg(key).arg(screen.width())));
        // Whole rows of `view` inside the part of the page the window shows.
        const auto rows = [area](QAbstractItemView* view) {
            if (!view || !view->isVisible())
                return 0;
            QWidget* port = view->viewport();
            const QRect seen = QRect(port->mapTo(area->viewport(), QPoint(0, 0)), port->size()) & area->viewport()->rect();
            const auto* table = qobject_cast<QTableView*>(view);
            const int row = table ? table->verticalHeader()->defaultSectionSize() : 34;
            return std::max(seen.height(), 0) / row;
        };
        const auto in_view = [area](QWidget* widget) {
            return widget->isVisible() &&
                   area->viewport()->rect().contains(QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size()));
        };
        // The rows of `history` with its pane brought forward, when the page has panes.
        const auto history_rows = [&](QAbstractItemView* history) {
            auto* panes = page->findChild<SplitOrTabs*>();
            if (!panes || !panes->tabbed())
                return rows(history);
            panes->show_pane_of(history);
            settle();
            (void)vnk_test::save_gallery(w.get(), QStringLiteral("room-%1-%2-history").arg(key).arg(screen.width()));
            return rows(history);
        };
        int lines = -1;
        int history = -1;
        QString note;
        if (!dialog.isEmpty()) {
            // The product page's stock dialogs as it opens them: whole rows of their tables on
            // the screen.
            auto* products = static_cast<ProductTab*>(page);
            bool fits = false;
            const auto dialog_rows = [&](QDialog* d, QTableView* view) {
                settle();
                (void)vnk_test::save_gallery(d, QStringLiteral("room-%1-%2").arg(dialog).arg(screen.width()));
                fits = d->width() <= w_width && d->height() <= w_height;
                const QRect seen = QRect(view->viewport()->mapTo(d, QPoint(0, 0)), view->viewport()->size()) & d->rect();
                lines = seen.height() / view->verticalHeader()->defaultSectionSize();
                d->reject();
            };
            if (dialog == QLatin1String("stock moves")) {
                QTRY_VERIFY(vnk_test::probe(products).model->rowCount() > 0);
                vnk_test::probe(products).model->set_checked(0, true);
                vnk_test::on_dialog<StockMovesDialog>([&](StockMovesDialog* d) { dialog_rows(d, vnk_test::probe(d).table); });
                QTest::mouseClick(vnk_test::probe(products).stock_moves_button, Qt::LeftButton);
            } else {
                vnk_test::on_dialog<StockTakeDialog>([&](StockTakeDialog* d) { dialog_rows(d, vnk_test::probe(d).table); });
                QTest::mouseClick(vnk_test::probe(products).stock_take_button, Qt::LeftButton);
            }
            QVERIFY2(fits, "the dialog is larger than the window");
        } else if (key == PageKey::DASHBOARD) {
            lines = rows(vnk_test::probe(w->dashboard_page()).recent_table);
        } else if (key == PageKey::BILL) {
            lines = rows(vnk_test::probe(w->bill_page()).items_table);
            history = history_rows(vnk_test::probe(w->bill_page()).history_table);
        } else if (key == PageKey::PURCHASE) {
            auto* purchases = static_cast<PurchaseTab*>(page);
            lines = rows(vnk_test::probe(purchases).item_table);
            history = history_rows(vnk_test::probe(purchases).history_table);
        } else if (key == PageKey::CONTRACT) {
            auto* contracts = static_cast<ContractTab*>(page);
            lines = rows(vnk_test::probe(contracts).contract_items_table);
            // The totals and the buttons are in view; every other control of the page is in view
            // or in the scrolling form above the lines.
            for (QWidget* shown : std::initializer_list<QWidget*>{
                     vnk_test::probe(contracts).contract_amount_label, vnk_test::probe(contracts).items_count_label, vnk_test::probe(contracts).generate_btn,
                     vnk_test::probe(contracts).copy_btn, vnk_test::probe(contracts)._clear_items_btn, vnk_test::probe(contracts).customer_combo, vnk_test::probe(contracts).product_search})
                QVERIFY2(in_view(shown), qPrintable(shown->metaObject()->className()));
            for (QWidget* control : page->findChildren<QWidget*>())
                if ((qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                     qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control)) &&
                    control->isVisibleTo(page) && !qobject_cast<QLineEdit*>(control->parentWidget()))
                    QVERIFY2(in_view(control) || page->findChild<QScrollArea*>(QStringLiteral("contract_form_scroll"))->widget()->isAncestorOf(control),
                             qPrintable(control->metaObject()->className()));
            // The library's names keep room for ten characters.
            const int name_width = vnk_test::probe(contracts).product_table->columnWidth(pick_table::NAME_COLUMN) - pick_table::CELL_ROOM;
            const int chars = name_width / vnk_test::probe(contracts).product_table->fontMetrics().horizontalAdvance(QChar(0x4E2D));
            note = QStringLiteral("names %1 characters").arg(chars);
            QVERIFY2(chars >= pick_table::NAME_ROOM_CHARS, qPrintable(note));
        } else if (auto* list = qobject_cast<BaseCrudTab*>(page)) {
            lines = rows(vnk_test::probe(list).table);
        } else if (key == PageKey::RECEIVABLE) {
            // The bills as read, under the header of their columns.
            auto* receivables = static_cast<ReceivableTab*>(page);
            QTRY_VERIFY(!receivables->is_loading());
            settle();
            QVERIFY(vnk_test::save_gallery(w.get(), QStringLiteral("room-%1-%2").arg(key).arg(screen.width())));
            QVERIFY(vnk_test::probe(receivables).table->horizontalHeader()->isVisible() && vnk_test::probe(receivables).model->columnCount() > 0);
            lines = rows(vnk_test::probe(receivables).table);
        } else if (key == PageKey::SUMMARY) {
            lines = rows(vnk_test::probe(static_cast<SummaryTab*>(page)).expense_table);
        } else {
            auto* tool = static_cast<FileToolTabBase*>(page);
            note = in_view(vnk_test::probe(tool).convert_button) ? QStringLiteral("convert button in view")
                                                 : QStringLiteral("convert button below the fold");
            QVERIFY2(in_view(vnk_test::probe(tool).convert_button), qPrintable(note));
        }
        const QString shown = dialog.isEmpty() ? key : key + QLatin1Char(' ') + dialog;
        std::printf("ROOM %-24s %4dx%-4d window %4dx%-4d lines %3d history %3d %s\n", qPrintable(shown),
                    screen.width(), screen.height(), w_width, w_height, lines, history, qPrintable(note));
        std::fflush(stdout);
        if (key == PageKey::BILL || key == PageKey::PURCHASE) {
            QVERIFY2(lines >= 6, qPrintable(QString::number(lines)));
            QVERIFY2(history >= 5, qPrintable(QString::number(history)));
        }
        if (key == PageKey::CONTRACT || key == PageKey::CUSTOMER || key == PageKey::PRODUCT || key == PageKey::SUPPLIER ||
            key == PageKey::RECEIVABLE)
            QVERIFY2(lines >= 6, qPrintable(QString::number(lines)));
        if (key == PageKey::DASHBOARD)
            QVERIFY2(lines >= 3, qPrintable(QString::number(lines)));
    }

    // Esc closes the contract page's customer list in the window, whose own Esc (clear the
    // selection) must not take the key meanwhile; the field keeps the keyboard and the text.
    void customer_list_closes_on_esc_in_the_window()
    {
        QList<Customer> shop{Customer{.name = QStringLiteral("宁波永丰贸易有限公司")},
                             Customer{.name = QStringLiteral("宁波永丰五金店")}};
        get_shared_manager().insert_customers(shop);
        auto w = make_window();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->goto_page(PageKey::CONTRACT);
        auto* contracts = static_cast<ContractTab*>(w->_current_page());
        w->customer_page()->load_customers();
        contracts->update_customer_combo();
        const vnk_test::ExpectedWarnings headless({QStringLiteral("This plugin does not support")});
        QLineEdit* field = vnk_test::probe(contracts).customer_combo->lineEdit();
        field->setFocus();
        field->insert(QStringLiteral("宁波"));
        QAbstractItemView* list = vnk_test::probe(contracts).customer_list->popup();
        QTRY_VERIFY(list->isVisible());
        // As the platform delivers it: to the window of the open list.
        QTest::keyClick(list->window()->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(field->text(), QStringLiteral("宁波"));
        QTRY_VERIFY(!vnk_test::probe(contracts)._customer_search_timer->isActive());
        QCoreApplication::processEvents();
        QVERIFY(!list->isVisible());
        QVERIFY(field->hasFocus());
    }

    // --- construction and navigation -------------------------------------------------------

    void assembly()
    {
        QStringList seen;
        auto w = make_window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Varnook v2.0.27"));
        QCOMPARE(w->tab_widget->objectName(), QStringLiteral("NavRoot"));
        QStringList outer;
        for (int i = 0; i < w->tab_widget->count(); ++i)
            outer << w->tab_widget->tabText(i);
        QCOMPARE(outer, QStringList({"工作台", "快速开单", "合同生成", "基础档案", "供应管理", "财务管理", "工具箱", "设置"}));
        QCOMPARE(w->_inner_tabs.size(), 4);
        QStringList inner;
        for (QTabWidget* t : w->_inner_tabs) {
            QCOMPARE(t->objectName(), QStringLiteral("NavInner"));
            QCOMPARE(t->count(), 2);
            inner << t->tabText(0) << t->tabText(1);
        }
        QCOMPARE(inner, QStringList({"客户管理", "商品管理", "供应商管理", "采购管理", "应收账款", "经营汇总",
                                     "Word/Excel 转 PDF", "PDF 转图片"}));
        QStringList placed;
        for (const auto& [key, area] : w->_places) {
            placed << key;
            QTabWidget* container = w->_page_containers.value(key);
            QVERIFY((container ? container : w->tab_widget)->indexOf(area) >= 0);
        }
        QCOMPARE(placed, PAGE_ORDER);
        // Only the start page is built, inside its scroll area.
        QCOMPARE(w->_pages.keys(), QStringList({PageKey::DASHBOARD}));
        QWidget* start = w->built_page(PageKey::DASHBOARD);
        QCOMPARE(w->tab_widget->indexOf(start), -1);
        QCOMPARE(w->_scroll_wrappers.value(start)->widget(), start);
        // Building refreshes nothing and names no page; the badge waits hidden, help is last.
        QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("欢迎使用Varnook"));
        QVERIFY(w->update_badge->isHidden());
        QCOMPARE(w->help_button->text(), QStringLiteral("使用帮助 F1"));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->help_button->geometry().left() > w->update_badge->geometry().left());
        QVERIFY(w->menuBar()->isHidden());
        QCOMPARE(w->theme_manager->base_font_pt, 9);   // no "baseFontPt" on the application
        QCOMPARE(w->minimumSize(), QSize(std::min(1200, w->width()), std::min(800, w->height())));
    }

    void base_font_size_from_application()
    {
        qApp->setProperty("baseFontPt", 11);
        QCOMPARE(make_window()->theme_manager->base_font_pt, 11);
        qApp->setProperty("baseFontPt", "zwölf");
        QCOMPARE(make_window()->theme_manager->base_font_pt, 9);
    }

    void every_key_reaches_its_page()
    {
        auto w = make_window();
        w->goto_page(PageKey::SETTINGS);
        for (const QString& key : PAGE_ORDER) {
            QVERIFY(w->goto_page(key));
            QCOMPARE(w->current_page_key(), key);
            QCOMPARE(w->_current_page(), w->page(key));
            QCOMPARE(w->_title_for(w->page(key)), PAGE_TITLES.value(key));
        }
        QCOMPARE(w->_title_for(w->status_bar), QString());
        const int outer = w->tab_widget->currentIndex();
        vnk_test::ExpectedWarnings unknown({"未知的页面标识: warehouse"});
        QVERIFY(!w->goto_page("warehouse"));
        QCOMPARE(w->tab_widget->currentIndex(), outer);
        QCOMPARE(w->_locate("warehouse"), std::make_pair(-1, -1));
        QCOMPARE(unknown.count("warehouse", QtCriticalMsg), 2);
    }

    // --- pages built when first needed ------------------------------------------------------

    // The page classes among the window's children, by page key: what has really been built.
    // What a page shows: the texts of its labels, fields and boxes and the cells of its tables and
    // lists, in widget order, leaving out the parts of the page that are hidden.
    static QStringList shown_texts(QWidget* page)
    {
        QStringList out;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(page))
                continue;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                out << QStringLiteral("label ") + label->text();
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                QStringList items;
                for (int i = 0; i < combo->count(); ++i)
                    items << combo->itemText(i);
                out << QStringLiteral("combo %1 [%2]").arg(combo->currentText(), items.join(QLatin1Char(',')));
            } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                out << QStringLiteral("field ") + edit->text();
            } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                const QAbstractItemModel* model = view->model();
                QStringList cells;
                for (int r = 0; model && r < model->rowCount(); ++r)
                    for (int c = 0; c < model->columnCount(); ++c)
                        cells << model->index(r, c).data().toString();
                out << QStringLiteral("list ") + cells.join(QLatin1Char(','));
            }
        }
        return out;
    }

    static QStringList built_keys(const MainWindow& w)
    {
        static const QHash<QString, QString> classes{
            {PageKey::DASHBOARD, "DashboardTab"}, {PageKey::CUSTOMER, "CustomerTab"},  {PageKey::PRODUCT, "ProductTab"},
            {PageKey::CONTRACT, "ContractTab"},   {PageKey::BILL, "BillTab"},          {PageKey::RECEIVABLE, "ReceivableTab"},
            {PageKey::SUPPLIER, "SupplierTab"},   {PageKey::PURCHASE, "PurchaseTab"},  {PageKey::SUMMARY, "SummaryTab"},
            {PageKey::WORD_PDF, "OptionTab"},     {PageKey::PDF_IMAGE, "PdfToImageTab"}, {PageKey::SETTINGS, "SettingsTab"},
        };
        QStringList keys;
        for (const QString& key : PAGE_ORDER) {
            const QByteArray name = classes.value(key).toLatin1();
            int found = 0;
            for (QWidget* child : w.findChildren<QWidget*>())
                found += qstrcmp(child->metaObject()->className(), name.constData()) == 0 ? 1 : 0;
            if (found > 1)
                keys << key + "×" + QString::number(found);   // built twice: always wrong
            else if (found == 1)
                keys << key;
        }
        return keys;
    }

    // Shown, placed in its scroll area and laid out at once, with no event processed after the
    // switch: the first paint after an entry draws the whole page. Once events have run since
    // (reads landing, on a busy machine a few turns apart), a layout they invalidated waits for
    // the window's next layout pass: asked then with QTRY, as one that is never applied stays so.
    static QString laid_out_problem(MainWindow& w, const QString& key)
    {
        QWidget* page = w.built_page(key);
        if (!page)
            return "not built";
        if (w._current_page() != page)
            return "not the page shown";
        if (!page->isVisible())
            return "not visible";
        QScrollArea* area = w._scroll_wrappers.value(page);
        if (!area || area->widget() != page)
            return "not in its scroll area";
        if (page->width() < area->viewport()->width() || page->height() < area->viewport()->height())
            return QStringLiteral("page %1x%2 in a viewport of %3x%4")
                .arg(page->width()).arg(page->height()).arg(area->viewport()->width()).arg(area->viewport()->height());
        if (!page->layout() || page->layout()->geometry() != page->contentsRect())
            return QStringLiteral("layout at %1,%2 %3x%4 in a page of %5x%6")
                .arg(page->layout() ? page->layout()->geometry().x() : -1)
                .arg(page->layout() ? page->layout()->geometry().y() : -1)
                .arg(page->layout() ? page->layout()->geometry().width() : -1)
                .arg(page->layout() ? page->layout()->geometry().height() : -1)
                .arg(page->width())
                .arg(page->height());
        // Every layout inside applied too (an invalidated layout waits with an empty geometry; a
        // stacked layout keeps none of its own).
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (child->isVisible() && child->layout() && !child->layout()->inherits("QStackedLayout")
                && !child->contentsRect().isEmpty() && !child->layout()->geometry().isValid())
            {
                QStringList chain;
                for (QWidget* w = child; w && w != page; w = w->parentWidget())
                    chain << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
                return QStringLiteral("layout of %1 not applied (%2x%3, layout %4)")
                    .arg(chain.join(QStringLiteral(" < ")))
                    .arg(child->width())
                    .arg(child->height())
                    .arg(QString::fromLatin1(child->layout()->metaObject()->className()));
            }
        }
        return {};
    }

    void only_the_start_page_is_built()
    {
        auto w = make_window();
        QCOMPARE(built_keys(*w), QStringList({PageKey::DASHBOARD}));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents();
        QCOMPARE(built_keys(*w), QStringList({PageKey::DASHBOARD}));
        QCOMPARE(w->current_page_key(), PageKey::DASHBOARD);
        QTRY_COMPARE(laid_out_problem(*w, PageKey::DASHBOARD), QString());
        // Every tab is in place, with its icon, although its page is not built.
        for (const auto& [key, area] : w->_places) {
            QTabWidget* bar = w->_page_containers.value(key);
            bar = bar ? bar : w->tab_widget;
            QVERIFY2(!bar->tabIcon(bar->indexOf(area)).isNull(), qPrintable(key));
            QCOMPARE(bar->tabText(bar->indexOf(area)), PAGE_TITLES.value(key));
        }
    }

    // Clicking a page's tab (its group's tab first, then its own) builds it before the switch
    // is painted; entering it again builds nothing. A group tab enters the page its inner bar
    // shows, and the contract page needs the customer and product pages.
    void entering_a_page_by_its_tab_builds_it_once_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("built");
        // Pages the entered one works with that are out of view: built in the turns after it.
        QTest::addColumn<QStringList>("later");
        const QString D = PageKey::DASHBOARD;
        QTest::newRow("bill") << PageKey::BILL << QStringList({D, PageKey::BILL}) << QStringList();
        QTest::newRow("contract") << PageKey::CONTRACT << QStringList({D, PageKey::CONTRACT})
                                  << QStringList({PageKey::CUSTOMER, PageKey::PRODUCT});
        QTest::newRow("customer") << PageKey::CUSTOMER << QStringList({D, PageKey::CUSTOMER}) << QStringList();
        QTest::newRow("product") << PageKey::PRODUCT << QStringList({D, PageKey::CUSTOMER, PageKey::PRODUCT}) << QStringList();
        QTest::newRow("supplier") << PageKey::SUPPLIER << QStringList({D, PageKey::SUPPLIER}) << QStringList();
        QTest::newRow("purchase") << PageKey::PURCHASE << QStringList({D, PageKey::SUPPLIER, PageKey::PURCHASE})
                                  << QStringList();
        QTest::newRow("receivable") << PageKey::RECEIVABLE << QStringList({D, PageKey::RECEIVABLE}) << QStringList();
        QTest::newRow("summary") << PageKey::SUMMARY << QStringList({D, PageKey::RECEIVABLE, PageKey::SUMMARY})
                                 << QStringList();
        QTest::newRow("word_pdf") << PageKey::WORD_PDF << QStringList({D, PageKey::WORD_PDF}) << QStringList();
        QTest::newRow("pdf_image") << PageKey::PDF_IMAGE << QStringList({D, PageKey::WORD_PDF, PageKey::PDF_IMAGE})
                                   << QStringList();
        QTest::newRow("settings") << PageKey::SETTINGS << QStringList({D, PageKey::SETTINGS}) << QStringList();
    }
    void entering_a_page_by_its_tab_builds_it_once()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, built);
        QFETCH(QStringList, later);
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const auto click_tab = [](QTabWidget* tabs, int index) {
            QTabBar* bar = tabs->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
            QCOMPARE(tabs->currentIndex(), index);
        };
        const auto enter = [&] {
            const auto [outer, inner] = w->_locate(key);
            click_tab(w->tab_widget, outer);
            if (inner >= 0 && w->_page_containers.value(key)->currentIndex() != inner)
                click_tab(w->_page_containers.value(key), inner);
        };
        // The area the page shows in, which keeps what it showed while the page is built.
        const auto area_of = [&] {
            QTabWidget* tabs = w->_locate(key).second >= 0 ? w->_page_containers.value(key) : w->tab_widget;
            return tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
        };
        const QStringList messages = status_log(*w, enter);
        QCOMPARE(w->current_page_key(), key);
        QCOMPARE(laid_out_problem(*w, key), QString());
        // Built and laid out at the click, painted in a later turn, after the tab row.
        QVERIFY(!area_of()->updatesEnabled());
        QCOMPARE(messages.last(), QStringLiteral("当前：") + PAGE_TITLES.value(key));
        const auto in_page_order = [](QStringList keys) {
            std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
                return PAGE_ORDER.indexOf(a) < PAGE_ORDER.indexOf(b);
            });
            return keys;
        };
        QCOMPARE(built_keys(*w), in_page_order(built));
        QTRY_VERIFY(area_of()->updatesEnabled());
        built = in_page_order(built + later);
        QTRY_COMPARE(built_keys(*w), built);
        QWidget* first = w->built_page(key);

        click_tab(w->tab_widget, 0);
        QCOMPARE(w->current_page_key(), PageKey::DASHBOARD);
        enter();
        QCOMPARE(w->built_page(key), first);
        QCOMPARE(built_keys(*w), built);
        QCOMPARE(laid_out_problem(*w, key), QString());
        // Entered again, it too is painted in a later turn, after the tab row (the area held is
        // the group's, or the window's when the group already shows the page).
        const auto held = [&] {
            for (QTabWidget* tabs : {w->tab_widget, w->_page_containers.value(key)})
                if (tabs && !tabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)->updatesEnabled())
                    return true;
            return false;
        };
        QVERIFY(held());
        QTRY_VERIFY(!held());
        QVERIFY(first->isVisible());
    }

    // The bill page entered by its tab: the bill being made is built at the click, the history's
    // insides in a turn of their own, and the page reaches the screen only whole, laid out as a
    // page built whole at that size (the history under the editor, or on its own tab). A
    // shortcut before that turn gets the history at once.
    void bill_page_entered_by_its_tab_reaches_the_screen_whole_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("before");   // what the user does before the history's turn
        for (const QSize& screen : {QSize(1366, 768), QSize(1920, 1080)})
            for (const char* before : {"nothing", "Ctrl+F", "F5"})
                QTest::newRow(qPrintable(QStringLiteral("%1x%2 %3").arg(screen.width()).arg(screen.height()).arg(QLatin1String(before))))
                    << screen << QString::fromLatin1(before);
    }
    void bill_page_entered_by_its_tab_reaches_the_screen_whole()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, before);
        const auto [w_width, w_height] = preferred_window_size(screen.width(), screen.height() - 40);
        auto w = make_window();
        w->setMinimumSize(0, 0);
        w->resize(w_width, w_height);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const auto [outer, inner] = w->_locate(PageKey::BILL);
        QCOMPARE(inner, -1);
        QTabBar* bar = w->tab_widget->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(outer).center());
        auto* page = qobject_cast<BillTab*>(w->built_page(PageKey::BILL));
        QVERIFY(page && page->isVisible());
        const auto history_box = [page] { return page->findChild<QLineEdit*>(QStringLiteral("search_input")); };
        QVERIFY(!history_box());
        QVERIFY(page->findChild<QLineEdit*>(QStringLiteral("product_search")));
        // Whether the history was there at the page's first paint.
        struct FirstPaint : QObject {
            BillTab* page = nullptr;
            std::optional<bool> whole;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && !whole)
                    whole = page->findChild<QLineEdit*>(QStringLiteral("search_input")) != nullptr;
                return false;
            }
        } first_paint;
        first_paint.page = page;
        page->installEventFilter(&first_paint);
        if (before == QStringLiteral("Ctrl+F")) {
            w->_focus_current_search();
            QVERIFY(history_box());
            QCOMPARE(w->focusWidget(), history_box());
        } else if (before == QStringLiteral("F5")) {
            w->_refresh_current_page();
            QVERIFY(history_box());
            QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("开单数据已刷新"));
        }
        QTRY_VERIFY(first_paint.whole.has_value());
        QVERIFY(*first_paint.whole);
        QVERIFY(page->updatesEnabled());
        QTRY_COMPARE(laid_out_problem(*w, PageKey::BILL), QString());

        // The same page built whole at the same size.
        BillTab whole;
        whole.resize(page->size());
        whole.show();
        QVERIFY(QTest::qWaitForWindowExposed(&whole));
        auto* panes = page->findChild<SplitOrTabs*>();
        auto* whole_panes = whole.findChild<SplitOrTabs*>();
        QVERIFY(panes && whole_panes);
        QTRY_COMPARE(panes->tabbed(), whole_panes->tabbed());
        QCOMPARE(panes->tabbed(), screen.height() < 1000);
        if (!panes->tabbed())
            QTRY_COMPARE(panes->splitter()->sizes(), whole_panes->splitter()->sizes());
        auto* split = qobject_cast<QSplitter*>(page->findChild<QLineEdit*>(QStringLiteral("product_search"))->parentWidget()->parentWidget());
        auto* whole_split = qobject_cast<QSplitter*>(whole.findChild<QLineEdit*>(QStringLiteral("product_search"))->parentWidget()->parentWidget());
        QVERIFY(split && whole_split);
        QTRY_COMPARE(split->sizes(), whole_split->sizes());
    }

    // Actions of one page that reach another page not built yet build it and act on it;
    // the window's own work over all pages builds none.
    void cross_page_actions_from_an_unbuilt_state()
    {
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QStringList start{PageKey::DASHBOARD};

        // Over all pages: theme, restore reload, F5, closing checks touch only what exists.
        w->_apply_theme_and_sync("dark");
        w->reload_after_restore();
        w->_stop_search_threads();
        QVERIFY(w->_running_task_threads().isEmpty());
        emit w->dashboard_page()->switch_tab_requested(PageKey::DASHBOARD);
        QCOMPARE(built_keys(*w), start);

        // The workbench's link to the contract page: built, entered, laid out.
        emit w->dashboard_page()->switch_tab_requested(PageKey::CONTRACT);
        QCOMPARE(w->current_page_key(), PageKey::CONTRACT);
        QCOMPARE(laid_out_problem(*w, PageKey::CONTRACT), QString());
        // The customer and product pages come in the turns after it and are handed to it.
        QTRY_VERIFY(w->built_page(PageKey::CUSTOMER) && w->built_page(PageKey::PRODUCT));
        QVERIFY(w->contract_page()->has_customers());
        QVERIFY(w->contract_page()->has_product_flows());

        // The bill page's "new product" opens the product page's form (built already here) while
        // the bill page stays shown.
        bool form = false;
        vnk_test::on_dialog<ProductDialog>([&form](ProductDialog* d) {
            form = true;
            d->reject();
        });
        emit w->bill_page()->new_product_requested();
        QVERIFY(form);
        QCOMPARE(w->current_page_key(), PageKey::CONTRACT);

        // The settings page's page links, from a settings page built by its tab.
        QVERIFY(w->goto_page(PageKey::SETTINGS));
        w->settings_page()->goto_menu(SettingsTab::MENU_PAGES);
        QPushButton* link = vnk_test::button_with_text(vnk_test::probe(w->settings_page()).stack->currentWidget(), QStringLiteral("PDF 转图片"));
        QVERIFY(link);
        QVERIFY(!w->built_page(PageKey::PDF_IMAGE));
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(w->current_page_key(), PageKey::PDF_IMAGE);
        QCOMPARE(laid_out_problem(*w, PageKey::PDF_IMAGE), QString());
        // The settings page marks the theme chosen before it existed.
        QCOMPARE(w->settings_page()->marked_theme(), QStringLiteral("dark"));
    }

    // A new contract (Ctrl+N) and a bill page's product form from a window with only the
    // workbench built.
    void shortcut_to_an_unbuilt_page()
    {
        auto w = make_window();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(w->current_page_key(), PageKey::CONTRACT);
        QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("已创建新合同"));
        QCOMPARE(laid_out_problem(*w, PageKey::CONTRACT), QString());

        // A product changed while the bill page was never built: it stays unbuilt (it reads the
        // catalogue when first entered) and the edit form request builds only the product page.
        auto w2 = make_window();
        emit w2->product_page()->product_updated();
        QVERIFY(!w2->built_page(PageKey::BILL));
        bool form = false;
        vnk_test::on_dialog<ProductDialog>([&form](ProductDialog* d) {
            form = true;
            d->reject();
        });
        const QString id = QString::number(vnk_test::add_product(get_shared_manager(), QStringLiteral("铜球阀")));
        w2->product_page()->load_products();
        emit w2->bill_page()->edit_product_requested(id);
        QVERIFY(form);
        QCOMPARE(built_keys(*w2), QStringList({PageKey::DASHBOARD, PageKey::BILL, PageKey::PRODUCT}));
    }

    // Closing a window whose working pages were never built asks nothing and builds nothing.
    void closing_builds_no_page()
    {
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        ScriptedPrompt p;
        QVERIFY(w->close());
        QCOMPARE(p.asked().size(), 0);
        QCOMPARE(built_keys(*w), QStringList({PageKey::DASHBOARD}));
    }

    // The catalogue is read when its page is first entered, never while the window is built
    // and shown (the page is placed in its scroll area, and so "shown", while the window is made).
    void catalogue_is_read_when_its_page_is_first_entered()
    {
        vnk_test::add_product(get_shared_manager(), QStringLiteral("不锈钢螺丝"));
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(!get_shared_manager().load_products().isEmpty());
        QVERIFY(vnk_test::probe(w->product_page()).items.isEmpty());
        QVERIFY(w->goto_page(PageKey::PRODUCT));
        // Read on a worker, the page saying so meanwhile.
        QCOMPARE(vnk_test::probe(w->product_page())._empty_hint->text(), QStringLiteral("正在读取商品库…"));
        QTRY_COMPARE(vnk_test::probe(w->product_page()).items.size(), get_shared_manager().load_products().size());
    }

    // As the user agreement says: the product pictures left to download are never fetched by
    // themselves after a start, only once the user is on the product page (once a run).
    void picture_downloads_wait_for_the_product_page()
    {
        int resumed = 0;
        shell_services().resume_image_downloads = [&] { ++resumed; };
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->current_page_key() != PageKey::PRODUCT);
        // Longer than the start's own work: nothing comes.
        QVERIFY(!QTest::qWaitFor([&] { return resumed > 0; }, 4000));
        w->goto_page(PageKey::CUSTOMER);
        QCOMPARE(resumed, 0);
        QVERIFY(w->goto_page(PageKey::PRODUCT));
        QCOMPARE(resumed, 1);
        w->goto_page(PageKey::BILL);
        w->goto_page(PageKey::PRODUCT);
        QCOMPARE(resumed, 1);
    }

    void entering_pages_writes_status()
    {
        auto w = make_window();
        w->goto_page(PageKey::RECEIVABLE);
        w->goto_page(PageKey::DASHBOARD);
        // The outer switch enters the group's last page, the inner one the page asked for.
        QCOMPARE(status_log(*w, [&] { w->goto_page(PageKey::SUMMARY); }),
                 QStringList({"当前：应收账款", "当前：经营汇总"}));
        // The page already shown: no change, nothing written.
        QCOMPARE(status_log(*w, [&] { w->goto_page(PageKey::SUMMARY); }), QStringList());
        // A group tab enters the page its inner bar shows.
        w->goto_page(PageKey::PRODUCT);
        w->goto_page(PageKey::BILL);
        QCOMPARE(status_log(*w, [&] { w->tab_widget->setCurrentIndex(3); }), QStringList({"当前：商品管理"}));
        QCOMPARE(w->current_page_key(), PageKey::PRODUCT);
        // The settings page marks the theme in force.
        w->theme_manager->current_theme = "indigo";
        w->goto_page(PageKey::SETTINGS);
        QCOMPARE(w->settings_page()->marked_theme(), QStringLiteral("indigo"));
        // A finished document refreshes the workbench and says so.
        emit w->contract_page()->document_generated("报价单");
        QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("报价单已生成，工作台列表已刷新"));
        // The workbench's requests reach their pages.
        emit w->dashboard_page()->switch_tab_requested(PageKey::CONTRACT);
        QCOMPARE(w->current_page_key(), PageKey::CONTRACT);
        // The product import opens its dialog: closed here without importing.
        bool import_opened = false;
        vnk_test::on_dialog<ProductImportDialog>([&import_opened](ProductImportDialog* d) {
            import_opened = true;
            d->reject();
        });
        emit w->dashboard_page()->import_products_requested();
        QCOMPARE(w->current_page_key(), PageKey::PRODUCT);
        QVERIFY(import_opened);
        emit w->dashboard_page()->import_customers_requested();
        QCOMPARE(w->current_page_key(), PageKey::CUSTOMER);
        emit w->settings_page()->page_requested(PageKey::SUMMARY);
        QCOMPARE(w->current_page_key(), PageKey::SUMMARY);
    }

    void shortcuts()
    {
        auto w = make_window();
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));

        w->goto_page(PageKey::DASHBOARD);
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("当前页面没有搜索框"));

        // The pages' own search boxes: the bill history's (not the product library's), the
        // receivables filter bar's and the contract page's product library.
        const QList<std::pair<QString, QLineEdit*>> boxes{
            {PageKey::BILL, vnk_test::probe(w->bill_page()).search_input},
            {PageKey::RECEIVABLE, vnk_test::probe(w->receivable_page()).search_input},
            {PageKey::CONTRACT, vnk_test::probe(w->contract_page()).product_search},
        };
        for (const auto& [key, box] : boxes) {
            w->goto_page(key);
            box->setText("old text");
            w->status_bar->showMessage("before");
            QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box));
            QCOMPARE(box->selectedText(), QStringLiteral("old text"));
            // Esc on a page without check marks takes the focus out of the box, silently.
            QTest::keyClick(box, Qt::Key_Escape);
            QCOMPARE(QApplication::focusWidget(), w->_current_page());
            QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("before"));
            box->clear();
        }

        const QList<std::pair<QString, QString>> f5{
            {PageKey::DASHBOARD, "工作台已刷新"},    {PageKey::CUSTOMER, "客户数据已刷新"},
            {PageKey::PRODUCT, "商品数据已刷新"},    {PageKey::BILL, "开单数据已刷新"},
            {PageKey::RECEIVABLE, "当前页面无需刷新"}, {PageKey::SUMMARY, "当前页面无需刷新"},
        };
        for (const auto& [key, message] : f5) {
            w->goto_page(key);
            QTest::keyClick(w.get(), Qt::Key_F5);
            QCOMPARE(w->status_bar->currentMessage(), message);
        }

        QTest::keyClick(w.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(w->current_page_key(), PageKey::CONTRACT);
        QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("已创建新合同"));
        QTest::keyClick(w.get(), Qt::Key_F1);
        QCOMPARE(calls_, QStringList({"manual:" + HELP_CHAPTERS.value(PageKey::CONTRACT)}));   // the page shown
        QVERIFY(w->menuBar()->isHidden());
        QCOMPARE(w->_shortcuts.size(), 3);
    }

    // A restore (the database replaced underneath) reloads the bill page too, at its next entry:
    // its history and the search texts behind it.
    void reload_after_restore_reaches_the_bill_page()
    {
        auto w = make_window();
        BillTab* bills = w->bill_page();
        bills->refresh_data();
        QTRY_VERIFY(vnk_test::probe(bills)._search_index_ready());
        const int reads = vnk_test::probe(bills)._index_reads_applied;
        vnk_test::probe(bills).range_combo->setCurrentText(QStringLiteral("全部"));
        const int listed = vnk_test::probe(bills).history_model->rowCount();
        Bill bill({.bill_date = QStringLiteral("2026-01-05"),
                   .customer_name = QStringLiteral("恢复来的客户"),
                   .items = {ContractItem{.name = QStringLiteral("角阀"), .price = 3.0}}});
        BillService(&get_shared_manager()).save(bill);
        w->reload_after_restore();
        w->show();
        w->goto_page(PageKey::BILL);
        QTRY_COMPARE(vnk_test::probe(bills).history_model->rowCount(), listed + 1);
        QTRY_COMPARE(vnk_test::probe(bills)._index_reads_applied, reads + 1);
        vnk_test::probe(bills).search_input->setText(QStringLiteral("恢复来的"));
        vnk_test::probe(bills).reload_history();
        QCOMPARE(vnk_test::probe(bills).history_model->rowCount(), 1);
        BillService(&get_shared_manager()).delete_bill(*bill.id);
    }

    // The built pages on the commonest laptop screen (1366 × 768: the window gets 1326 × 680)
    // and on a larger one: no text or figure cut, the page fits without scrolling, the bill's
    // line table shows at least six rows and keeps the line just added in view, the customer
    // field takes a shop's name.
    void pages_on_a_laptop_screen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QSize>("size");
        for (const QString& key : {PageKey::BILL, PageKey::CUSTOMER})
            for (const QSize& size : {QSize(1326, 680), QSize(1520, 992)})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2x%3").arg(key).arg(size.width()).arg(size.height())))
                    << key << size;
    }

    void pages_on_a_laptop_screen()
    {
        QFETCH(QString, key);
        QFETCH(QSize, size);
        auto w = make_window();
        w->setMinimumSize(0, 0);
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->goto_page(key);
        QWidget* page = w->_current_page();
        if (key == PageKey::BILL) {
            for (int i = 0; i < 12; ++i)
                vnk_test::probe(w->bill_page())._append_item(ContractItem{.name = QStringLiteral("不锈钢六角螺栓 M8×%1 加长款").arg(i * 5 + 20),
                                                       .model = QStringLiteral("LS-%1").arg(i, 4, 10, QLatin1Char('0')),
                                                       .unit = QStringLiteral("个"),
                                                       .price = 1234.5,
                                                       .quantity = 1000});
            vnk_test::probe(w->bill_page()).customer_input->setText(QStringLiteral("城东五金建材批发店"));
        }
        QCoreApplication::processEvents();
        QVERIFY(vnk_test::save_gallery(w.get(), QStringLiteral("window-%1-%2x%3").arg(key).arg(size.width()).arg(size.height())));
        QCOMPARE(vnk_test::cut_off_texts(page).join(QLatin1Char('|')), QString());
        QScrollArea* area = w->_scroll_wrappers.value(page);
        QVERIFY(area);
        if (key == PageKey::BILL) {
            // The whole editor down to its save buttons is in view; the history may scroll.
            QPushButton* print = nullptr;
            for (QPushButton* b : page->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("保存并打印"))
                    print = b;
            QVERIFY(print);
            const QRect shown(print->mapTo(area->viewport(), QPoint(0, 0)), print->size());
            QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(QStringLiteral("%1 below %2").arg(shown.bottom()).arg(area->viewport()->height())));
            QTableWidget* table = vnk_test::probe(w->bill_page()).items_table;
            const int row_height = table->rowHeight(0);
            QVERIFY2(table->viewport()->height() >= 6 * row_height,
                     qPrintable(QStringLiteral("%1 px for rows of %2 px").arg(table->viewport()->height()).arg(row_height)));
            QTRY_VERIFY(table->viewport()->rect().contains(table->visualItemRect(table->item(11, 0))));
            QLineEdit* customer = vnk_test::probe(w->bill_page()).customer_input;
            QVERIFY2(customer->width() >= customer->fontMetrics().horizontalAdvance(customer->text()) + 12,
                     qPrintable(QString::number(customer->width())));
        } else {
            QVERIFY2(!area->verticalScrollBar()->isVisible(),
                     qPrintable(QStringLiteral("page needs %1 px, has %2").arg(page->minimumSizeHint().height()).arg(area->viewport()->height())));
        }
    }

    // The contract page's terms (合同条款) in the window of a laptop's screen with lines in the
    // contract, whose totals strip then wraps: every control and label of the form can be
    // brought into view, as scrolling or Tab bring it, and is then shown whole inside the window.
    void contract_terms_reachable_on_small_screens_data()
    {
        QTest::addColumn<QSize>("screen");
        for (const QSize& screen : {QSize(1366, 768), QSize(1280, 720), QSize(1920, 1080)})
            QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()))) << screen;
    }
    void contract_terms_reachable_on_small_screens()
    {
        QFETCH(QSize, screen);
        const auto [w_width, w_height] = preferred_window_size(screen.width(), screen.height() - 40);
        // Two lines, one of them large enough to make the totals long.
        vnk_test::run_sql(get_shared_manager().db_file,
                          "INSERT OR IGNORE INTO products (name, model, unit, price, weight) VALUES"
                          " ('不锈钢六角螺栓 M8×80', 'LS-0880', '个', '9999999.99', 0.05), ('膨胀螺丝 M10', 'PZ-10', '个', '3.20', 0.02)");
        auto w = make_window();
        w->setMinimumSize(0, 0);
        w->resize(w_width, w_height);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(w->goto_page(PageKey::CONTRACT));
        auto* page = static_cast<ContractTab*>(w->_current_page());
        QTRY_VERIFY(vnk_test::probe(page).product_model->rowCount() >= 4 && page->header_read());
        QVERIFY(vnk_test::probe(page).seal_preview_check());   // the terms form, built now when it is not yet
        for (int r = 0; r < vnk_test::probe(page).product_model->rowCount(); ++r)
            if (vnk_test::probe(page).product_model->index(r, pick_table::NAME_COLUMN).data().toString().contains(QStringLiteral("M")))
                vnk_test::probe(page).add_to_contract(vnk_test::probe(page).product_model->index(r, 0));
        QCOMPARE(vnk_test::probe(page).contract_items_table->rowCount(), 2);
        for (int r = 0; r < 2; ++r)
            if (vnk_test::probe(page).contract_items_table->item(r, ITEM_COL_PRICE)->text().startsWith(QStringLiteral("9999999")))
                vnk_test::probe(page).contract_items_table->item(r, ITEM_COL_QTY)->setText(QStringLiteral("12345.678"));
        const auto settle = [] {
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
        };
        settle();
        QScrollArea* form = vnk_test::probe(page).form_scroll;
        QScrollArea* page_area = w->_scroll_wrappers.value(page);
        QVERIFY(page_area);
        for (int i = 0; i < 2; ++i) {   // the panes may go into tabs once the lines are in
            vnk_test::probe(page).form_panes->show_pane_of(form);
            settle();
        }
        QVERIFY(vnk_test::probe(page).form_panes->pane_shown(form));
        const QString shots = qEnvironmentVariable("VNK_SHOTS");
        const QString name = QStringLiteral("contract-terms-%1x%2").arg(screen.width()).arg(screen.height());
        if (!shots.isEmpty())
            w->grab().save(QStringLiteral("%1/%2.png").arg(shots, name));
        QStringList hidden;
        QWidget* inside = form->widget();
        for (QWidget* control : inside->findChildren<QWidget*>()) {
            const bool wanted = qobject_cast<QAbstractButton*>(control) || qobject_cast<QComboBox*>(control) ||
                                qobject_cast<QAbstractSpinBox*>(control) ||
                                (qobject_cast<QLineEdit*>(control) && !qobject_cast<QAbstractSpinBox*>(control->parentWidget()) &&
                                 !qobject_cast<QComboBox*>(control->parentWidget())) ||
                                (qobject_cast<QLabel*>(control) && !static_cast<QLabel*>(control)->text().isEmpty());
            if (!wanted || !control->isVisibleTo(inside))
                continue;
            // What scrolling there, or Tab into it, does: the terms and then the page scroll.
            form->ensureWidgetVisible(control, 0, 0);
            page_area->ensureWidgetVisible(control, 0, 0);
            settle();
            const QRect in_window(control->mapTo(w.get(), QPoint(0, 0)), control->size());
            const bool whole = control->visibleRegion().boundingRect() == control->rect() && w->rect().contains(in_window);
            if (!whole) {
                const QString what = qobject_cast<QLabel*>(control) ? static_cast<QLabel*>(control)->text()
                                     : qobject_cast<QAbstractButton*>(control)
                                         ? static_cast<QAbstractButton*>(control)->text()
                                         : QString::fromLatin1(control->metaObject()->className()) + control->toolTip().left(12);
                hidden << QStringLiteral("%1 at %2,%3 (%4 shown of %5 high)")
                              .arg(what)
                              .arg(in_window.x())
                              .arg(in_window.y())
                              .arg(control->visibleRegion().boundingRect().height())
                              .arg(control->height());
            }
        }
        if (!shots.isEmpty()) {
            form->ensureWidgetVisible(vnk_test::probe(page).seal_preview_check(), 0, 0);
            page_area->ensureWidgetVisible(vnk_test::probe(page).seal_preview_check(), 0, 0);
            settle();
            w->grab().save(QStringLiteral("%1/%2-scrolled.png").arg(shots, name));
        }
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral("; "))));
        // The totals and the buttons can be brought into view too.
        for (QWidget* shown : std::initializer_list<QWidget*>{vnk_test::probe(page).contract_amount_label, vnk_test::probe(page).generate_btn}) {
            page_area->ensureWidgetVisible(shown, 0, 0);
            settle();
            QCOMPARE(shown->visibleRegion().boundingRect(), shown->rect());
        }
    }

    // Ctrl+F and Esc on a page of the list page framework itself (the customer page's place in
    // the window holds one, as it will once that page is built on the framework).
    void shortcuts_on_a_record_list_page()
    {
        auto w = make_window();
        auto* list = new EntryList;
        QScrollArea* area = w->_scroll_wrappers.take(w->customer_page());
        area->takeWidget()->setParent(w.get());   // kept: the window still reads its members
        w->customer_page()->hide();
        area->setWidget(list);
        w->_scroll_wrappers.insert(list, area);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->goto_page(PageKey::CUSTOMER);
        QCOMPARE(w->_current_page(), static_cast<QWidget*>(list));

        vnk_test::probe(list).search_input->setText("五金");
        vnk_test::probe(list).table->setFocus();
        QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(vnk_test::probe(list).search_input));
        QCOMPARE(vnk_test::probe(list).search_input->selectedText(), QStringLiteral("五金"));

        vnk_test::probe(list).search_input->clear();
        vnk_test::probe(list)._do_search();
        QCOMPARE(vnk_test::probe(list).model->rowCount(), 4);
        for (int row : {0, 1, 3})
            vnk_test::probe(list).model->set_checked(row, true);
        vnk_test::probe(list).table->selectRow(2);
        QCOMPARE(vnk_test::probe(list).selected_label->text(), QStringLiteral("已选择：3"));
        QTest::keyClick(vnk_test::probe(list).search_input, Qt::Key_Escape);
        QCOMPARE(vnk_test::probe(list).model->checked_count(), 0);
        QVERIFY(vnk_test::probe(list).table->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(vnk_test::probe(list).selected_label->text(), QStringLiteral("已选择：0"));
        QVERIFY(!vnk_test::probe(list).delete_button->isEnabled());
        QCOMPARE(w->status_bar->currentMessage(), QStringLiteral("已清空选择"));
    }

    void theme_change_reaches_icons_and_pages()
    {
        auto w = make_window();
        auto icon_colour = [&](QTabWidget* bar, int index) {
            const QImage img = bar->tabIcon(index).pixmap(18).toImage();
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) == 255)
                        return QColor(img.pixel(x, y)).name();
            return QString();
        };
        emit w->settings_page()->theme_requested("dark");
        const QString dark = get_theme_colors("dark").value("on_surface_secondary").toLower();
        QCOMPARE(w->theme_manager->current_theme, QStringLiteral("dark"));
        QCOMPARE(vnk_test::user_setting("theme").toString(), QStringLiteral("dark"));
        QCOMPARE(w->settings_page()->marked_theme(), QStringLiteral("dark"));
        for (int i = 0; i < w->tab_widget->count(); ++i)
            QCOMPARE(icon_colour(w->tab_widget, i), dark);
        for (QTabWidget* inner : w->_inner_tabs)
            QCOMPARE(icon_colour(inner, 1), dark);
        // An unknown name falls back to the default theme and the page marks what was applied.
        w->_apply_theme_and_sync("neon");
        QCOMPARE(w->settings_page()->marked_theme(), QStringLiteral("light"));
    }

    // The outer and inner tab bars after a switch from the light theme look exactly as on a start
    // in the new theme, and their edges show only the theme's own background and line colours.
    void tab_bars_after_a_theme_switch_data() { vnk_test::theme_rows(); }
    void tab_bars_after_a_theme_switch()
    {
        QFETCH(QString, theme);
        const auto bars = [](MainWindow& w) {
            w.resize(1400, 860);
            w.show();
            if (!QTest::qWaitForWindowExposed(&w))
                return QList<QImage>();
            w.goto_page(PageKey::CUSTOMER);
            const QImage all = vnk_test::render(&w);
            QList<QImage> out;
            for (QTabBar* bar : {w.tab_widget->tabBar(), w._page_containers.value(PageKey::CUSTOMER)->tabBar()})
                out << all.copy(QRect(bar->mapTo(&w, QPoint(0, 0)), bar->size()));
            return out;
        };
        QList<QImage> switched;
        {
            vnk_test::save_theme(QStringLiteral("light"));
            auto w = make_window();
            w->_apply_theme_and_sync(theme);
            switched = bars(*w);
        }
        QList<QImage> started;
        {
            auto w = make_window();
            QCOMPARE(w->theme_manager->current_theme, theme);
            started = bars(*w);
        }
        QCOMPARE(switched.size(), 2);
        QCOMPARE(started.size(), 2);
        const ThemeColors& c = get_theme_colors(theme);
        QSet<QRgb> own;
        for (const char* token : {"background", "surface", "surface_alt", "border", "border_strong"})
            own.insert(QColor(c.value(token)).rgb());
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(switched[i] == started[i], qPrintable(QStringLiteral("tab bar %1 differs from a start").arg(i)));
            const QImage bar = switched[i].convertToFormat(QImage::Format_RGB32);
            for (const int y : {0, 1, bar.height() - 1})
                for (int x = 0; x < bar.width(); ++x)
                    QVERIFY2(own.contains(bar.pixel(x, y)),
                             qPrintable(QStringLiteral("bar %1 (%2, %3): %4").arg(i).arg(x).arg(y).arg(QColor(bar.pixel(x, y)).name())));
        }
    }

    // Every page built after a theme change looks exactly like the same page built before it and
    // taken through the change: the cards of the summary and the receivables, the icons of every
    // button, the marks drawn in the theme's colours. Pages that were on screen before the change
    // were out of view during it: each takes the new theme before it is seen again.
    void pages_built_after_a_theme_change_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("seen");
        for (const QString& t : theme_names()) {
            QTest::newRow(qPrintable(t)) << t << false;
            QTest::newRow(qPrintable(t + QStringLiteral(", pages seen before"))) << t << true;
        }
    }
    void pages_built_after_a_theme_change()
    {
        QFETCH(QString, theme);
        QFETCH(bool, seen);
        const QString other = theme == QStringLiteral("light") ? QStringLiteral("dark") : QStringLiteral("light");
        vnk_test::save_theme(other);
        auto switched = shown_window();
        QVERIFY(switched);
        for (const QString& key : PAGE_ORDER) {
            if (seen)
                switched->goto_page(key);
            else
                switched->page(key);
        }
        if (seen)
            switched->goto_page(PageKey::DASHBOARD);
        switched->_apply_theme_and_sync(theme);
        vnk_test::save_theme(other);
        auto built_later = shown_window();
        QVERIFY(built_later);
        built_later->_apply_theme_and_sync(theme);
        QCOMPARE(built_keys(*built_later), QStringList{PageKey::DASHBOARD});
        QStringList differ;
        for (const QString& key : PAGE_ORDER) {
            switched->goto_page(key);
            built_later->goto_page(key);
            // Both read on their workers where a page does.
            if (!QTest::qWaitFor([&] {
                    return vnk_test::render(switched->_current_page()) == vnk_test::render(built_later->_current_page());
                }))
                differ << key;
        }
        QCOMPARE(differ.join(QLatin1Char(' ')), QString());
    }

    // The contract page entered first, before the customer and product pages exist: it lists the
    // stored customers once the customer page it gets a moment later has read them, hears a
    // customer added there afterwards, and its "新增商品" opens the product page's form.
    void contract_page_entered_before_its_neighbours()
    {
        SQLiteManager& db = get_shared_manager();
        vnk_test::add_customer(db, QStringLiteral("先有的客户"));
        auto w = shown_window();
        QVERIFY(w);
        QVERIFY(w->goto_page(PageKey::CONTRACT));
        ContractTab* contract = w->contract_page();
        QTRY_VERIFY(vnk_test::probe(contract).customer_combo->findText(QStringLiteral("先有的客户")) >= 0);
        QVERIFY(w->built<CustomerTab>(PageKey::CUSTOMER) && contract->has_customers());
        // The product page comes in a round of its own, maybe after the customers have landed.
        QTRY_VERIFY(w->built<ProductTab>(PageKey::PRODUCT) && contract->has_product_flows());
        Customer later;
        later.name = QStringLiteral("后来的客户");
        w->customer_page()->add_customer_from_form(later);
        QTRY_VERIFY(vnk_test::probe(contract).customer_combo->findText(QStringLiteral("后来的客户")) >= 0);
        bool form = false;
        vnk_test::on_dialog<ProductDialog>([&form](ProductDialog* d) {
            form = true;
            d->reject();
        });
        QTest::mouseClick(vnk_test::probe(contract).new_product_btn, Qt::LeftButton);
        QTRY_VERIFY(form);
    }

    // A page built on entry is made widget by widget inside the parent it is laid out in: each
    // widget takes the style of the window once when it is made, and at most once more when it is
    // laid out. A part built elsewhere and then moved in is styled again with everything inside it
    // (a drop-down's list, a table's bars), which made the first entry of these pages hold the
    // window several times longer.
    void pages_built_style_each_widget_once_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("bill") << PageKey::BILL;
        QTest::newRow("contract") << PageKey::CONTRACT;
    }
    void pages_built_style_each_widget_once()
    {
        QFETCH(QString, key);
        auto w = shown_window();
        QVERIFY(w);
        // The pages the contract page works with are there before it, as on a later entry.
        w->customer_page();
        w->product_page();
        auto restyles = std::make_unique<vnk_test::RestyleCount>();
        QWidget* page = w->page(key);
        QVERIFY(page);
        QStringList again;
        const QList<QWidget*> widgets = page->findChildren<QWidget*>();
        for (const QWidget* widget : widgets)
            if (restyles->of(widget) > 2)
                again << QStringLiteral("%1 %2×").arg(QString::fromLatin1(widget->metaObject()->className())).arg(restyles->of(widget));
        restyles.reset();
        QVERIFY(widgets.size() > 100);
        QCOMPARE(again.join(QLatin1Char(' ')), QString());
    }

    // After a restore every built page shows what the same page shows when built afresh over the
    // restored data (the supplier list, the purchases, the summary and the next bill number among
    // them): the page in view reads again at once, every other one at its next entry.
    void pages_after_a_restore()
    {
        SQLiteManager& db = get_shared_manager();   // the shop's database, with its samples
        // The snapshots are of the folder the window's database lies in (made by an earlier test).
        qputenv("VNK_HOME", db.base_dir.toUtf8());
        reset_runtime_paths_for_tests();
        const QString backups = vnk_test::make_temp_dir("backups");
        BackupService backup;
        QVERIFY(backup.create_snapshot(backups, false, false, 5));
        // What the shop does after that snapshot: one record of every kind.
        const QString today = clock_today().toString(Qt::ISODate);
        vnk_test::add_supplier(db, QStringLiteral("快照后的供应商"));
        vnk_test::add_customer(db, QStringLiteral("快照后的客户"));
        vnk_test::add_company(db, QStringLiteral("快照后的公司"));
        const qint64 product = vnk_test::add_product(db, QStringLiteral("快照后的商品"), QStringLiteral("KZ-1"), 5);
        vnk_test::save_bill(db, today, QStringLiteral("快照后的客户"),
                            {vnk_test::line(QStringLiteral("快照后的商品"), QStringLiteral("KZ-1"), 88, 2, product)});
        Purchase order = vnk_test::purchase(today, {vnk_test::purchase_line(QStringLiteral("快照后的商品"), 3, product)}, 120.0);
        db.create_purchase(order);
        db.add_expense(today, QStringLiteral("房租"), 300);

        auto w = shown_window();
        QVERIFY(w);
        for (const QString& key : PAGE_ORDER)
            w->goto_page(key);
        QTRY_VERIFY(shown_texts(w->supplier_page()).join('|').contains(QStringLiteral("快照后的供应商")));

        const QList<SnapshotItem> snapshots = backup.list_items(backups);
        QCOMPARE(snapshots.size(), 1);
        backup.restore(snapshots.first(), {.safety_snapshot = false, .backup_dir = std::nullopt});
        w->reload_after_restore();

        auto fresh = shown_window();
        QVERIFY(fresh);
        for (const QString& key : PAGE_ORDER)
            fresh->goto_page(key);
        // The same reload over pages that never saw the replaced data: what it recomputes (the
        // contract's totals) is then the same on both sides, and only data left over differs.
        fresh->reload_after_restore();
        QStringList differ;
        for (const QString& key : PAGE_ORDER) {
            w->goto_page(key);
            fresh->goto_page(key);
            // Both read on their workers where a page does.
            if (!QTest::qWaitFor([&] { return shown_texts(w->page(key)) == shown_texts(fresh->page(key)); }))
                differ << key;
        }
        QCOMPARE(differ.join(QLatin1Char(' ')), QString());
    }

    // --- settings dispatch -------------------------------------------------------------------

    void settings_dispatch()
    {
        auto w = make_window();
        ScriptedPrompt p;
        p.answer(2);   // the data-location box: 关闭
        p.answer(QString());   // the export: save dialog cancelled
        const QStringList keys{"company", "template", "freight", "print", "system", "backup", "data_location",
                               "data_dir", "output_dir", "export", "update", "help", "licenses", "about"};
        QTimer closer;   // closes the notices viewer when it comes up
        connect(&closer, &QTimer::timeout, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->reject();
        });
        closer.start(20);
        for (const QString& key : keys)
            emit w->settings_page()->action_requested(key);
        closer.stop();
        QCOMPARE(calls_, QStringList({"company", "template", "freight", "print", "system", "backup", "update:none",
                                      "manual:" + HELP_CHAPTERS.value(PageKey::DASHBOARD), "about"}));
        QCOMPARE(urls_.opened, QList<QUrl>({QUrl::fromLocalFile(data_ + "/data"), QUrl::fromLocalFile(data_ + "/output")}));
        QVERIFY(QFileInfo(data_ + "/data").isDir());
        QCOMPARE(p.asked().size(), 2);
        QCOMPARE(p.asked()[0].title, QStringLiteral("数据位置"));
        QVERIFY(p.asked()[0].text.startsWith("当前数据目录：\n" + QDir::toNativeSeparators(data_) + "\n（由 VNK_HOME 指定）"));
        QCOMPARE(p.asked()[1].kind, QStringLiteral("save_file"));
        QVERIFY(!w->_export_thread);

        vnk_test::ExpectedWarnings unknown({"未知的设置项: teleport"});
        emit w->settings_page()->action_requested("teleport");
        QCOMPARE(p.asked().size(), 2);
        QCOMPARE(unknown.count("teleport", QtCriticalMsg), 1);
    }

    // 关于 → 开源许可声明 in the built program: the notices list, not "许可证清单缺失".
    void open_source_notices_from_the_about_box()
    {
        auto w = make_window();
        AboutDialog about(w.get());
        about.show();
        QString title;
        QString shown;
        vnk_test::on_dialog<QDialog>([&](QDialog* d) {
            title = d->windowTitle();
            if (auto* view = d->findChild<QTextBrowser*>())
                shown = view->toPlainText();
            vnk_test::save_gallery(d, "licenses");
            d->accept();
        });
        QTest::mouseClick(vnk_test::button_with_text(&about, "开源许可声明"), Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("第三方组件与许可声明"));
        QVERIFY2(shown.startsWith(QStringLiteral("开源许可声明")), qPrintable(shown.left(200)));
        for (const char* part : {"Qt 6", "SQLite", "qpdf", "libzip", "zlib", "pugixml", "思源黑体", "文泉驿微米黑",
                                 "rime-data-pinyin-simp", "Unihan"})
            QVERIFY2(shown.contains(QString::fromUtf8(part)), part);
    }

    // The notices name every library the built program links, every library that runs in its
    // process with them, and every font it ships, and each licence text they point to lies
    // beside them in the built program's folder.
    void notices_cover_what_the_program_links_and_ships()
    {
        const QDir bin(vnk_test::bin_dir());
        const QDir licences(bin.filePath("resources/licenses"));
        QFile file(licences.filePath("NOTICE.md"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString notice = QString::fromUtf8(file.readAll());

        QStringList linked;
        for (const QString& binary : bin.entryList({"varnook", "libvnk_*.so"}, QDir::Files)) {
            QProcess readelf;
            readelf.start("readelf", {"-d", bin.filePath(binary)});
            if (!readelf.waitForFinished(30000))
                QSKIP("readelf is not available");
            static const QRegularExpression needed("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
            for (auto it = needed.globalMatch(QString::fromLocal8Bit(readelf.readAllStandardOutput())); it.hasNext();)
                linked << it.next().captured(1);
        }
        QVERIFY(linked.size() > 5);
        // A library's file name and the name its notice goes by.
        const QList<std::pair<QString, QString>> known{
            {"libsqlite3.", "SQLite"}, {"libqpdf.", "qpdf"}, {"libzip.", "libzip"}, {"libz.", "zlib"},
            {"libdeflate.", "libdeflate"},
            {"libpugixml.", "pugixml"}, {"libstdc++.", "GCC 运行库"}, {"libgcc_s.", "GCC 运行库"},
            {"libc.", "GNU C 库"}, {"libm.", "GNU C 库"}, {"ld-linux", "GNU C 库"}};
        QStringList without;
        for (const QString& lib : std::as_const(linked)) {
            if (lib.startsWith("libvnk_"))
                continue;
            QString name;
            if (lib.startsWith("libQt6"))
                name = "Qt " + lib.mid(6).section('.', 0, 0);   // libQt6PrintSupport.so.6: Qt PrintSupport
            for (const auto& [prefix, notice_name] : known)
                if (lib.startsWith(prefix))
                    name = notice_name;
            if (name.isEmpty() || !notice.contains(name))
                without << lib;
        }
        QVERIFY2(without.isEmpty(), qPrintable("linked without a notice: " + without.join(", ")));

        // Every library that runs in the process: what the program needs, what those need in
        // turn, and the Qt plugins it loads (the window system's, picture formats, printing,
        // secure connections, input), each known by the Debian source package it came from.
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        QStringList binaries{bin.filePath("varnook"), plugins + "/platforms/libqxcb.so"};
        for (const char* folder : {"imageformats", "printsupport", "tls", "iconengines", "platforminputcontexts",
                                   "xcbglintegrations"})
            for (const QString& plugin : QDir(plugins + "/" + folder).entryList({"*.so"}, QDir::Files))
                binaries << plugins + "/" + folder + "/" + plugin;
        QStringList loaded;
        for (const QString& binary : std::as_const(binaries)) {
            QProcess ldd;
            ldd.start("ldd", {binary});
            if (!ldd.waitForFinished(30000))
                QSKIP("ldd is not available");
            static const QRegularExpression path("=>\\s+(/\\S+)");
            for (auto it = path.globalMatch(QString::fromLocal8Bit(ldd.readAllStandardOutput())); it.hasNext();) {
                const QString lib = QFileInfo(it.next().captured(1)).canonicalFilePath();
                if (!lib.startsWith(bin.absolutePath()))   // not the program's own libraries
                    loaded << lib;
            }
            if (!binary.startsWith(bin.absolutePath()))
                loaded << binary;
        }
        loaded.removeDuplicates();
        // Which package owns each (a merged /usr: some are listed under /lib).
        const auto owners = [](const QStringList& files) {
            QProcess owner;
            owner.start("dpkg-query", QStringList{"-S"} + files);
            owner.waitForFinished(60000);
            QHash<QString, QString> out;
            for (const QString& line : QString::fromLocal8Bit(owner.readAllStandardOutput()).split('\n'))
                if (line.contains(": "))
                    out.insert(line.section(": ", 1).trimmed(), line.section(':', 0, 0).trimmed());
            return out;
        };
        QHash<QString, QString> owner = owners(loaded);
        if (owner.isEmpty())
            QSKIP("dpkg-query is not available");
        QStringList under_lib;
        for (const QString& lib : std::as_const(loaded))
            if (!owner.contains(lib))
                under_lib << QString(lib).replace("/usr/lib/", "/lib/");
        const QHash<QString, QString> more = owners(under_lib);
        QStringList packages;
        for (const QString& lib : std::as_const(loaded)) {
            const QString package = owner.value(lib, more.value(QString(lib).replace("/usr/lib/", "/lib/")));
            QVERIFY2(!package.isEmpty(), qPrintable("no package owns " + lib));
            packages << package;
        }
        packages.removeDuplicates();
        QProcess sources;
        sources.start("dpkg-query", QStringList{"-W", "-f=${source:Package}\n"} + packages);
        QVERIFY(sources.waitForFinished(60000));
        QStringList sources_without;
        for (const QString& name : QString::fromLocal8Bit(sources.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            if (!notice.contains("| " + name.trimmed() + " |"))
                sources_without << name.trimmed();
        sources_without.removeDuplicates();
        QVERIFY2(sources_without.isEmpty(), qPrintable("runs in the process without a notice: " + sources_without.join(", ")));

        const QStringList fonts = QDir(bin.filePath("resources/fonts")).entryList(QDir::Files);
        QVERIFY(!fonts.isEmpty());
        for (const QString& font : fonts)
            QVERIFY2(notice.contains("resources/fonts/" + font), qPrintable(font));

        static const QRegularExpression named("`([A-Za-z0-9_.+-]+\\.txt)`");
        int texts = 0;
        for (auto it = named.globalMatch(notice); it.hasNext(); ++texts) {
            const QString name = it.next().captured(1);
            QVERIFY2(QFileInfo(licences.filePath(name)).isFile(), qPrintable(name));
        }
        QVERIFY(texts > 10);
    }

    // Another program holds the database while a page is entered the first time: the page
    // says why in Chinese with a retry (or its own box does), never the crash box, and the retry
    // builds it once the database is free again.
    void a_page_that_cannot_read_its_data_says_why_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("built");   // the page is built all the same and tells in its own box
        QTest::newRow("bill") << PageKey::BILL << true;
        QTest::newRow("customer") << PageKey::CUSTOMER << true;
        QTest::newRow("supplier") << PageKey::SUPPLIER << true;
    }
    void a_page_that_cannot_read_its_data_says_why()
    {
        QFETCH(QString, key);
        QFETCH(bool, built);
        ScriptedPrompt p;
        auto w = shown_window();
        QVERIFY(w);
        vnk_test::ExpectedWarnings expected({QString::fromUtf8("页面没能建立"), QStringLiteral("database is locked"), QString::fromUtf8("加载")});
        {
            // A lock that keeps even readers out, as another program's exclusive use does.
            const vnk_test::HeldDatabase held(get_shared_manager().db_file);
            QCOMPARE(w->goto_page(key), built);
            // A page built at once reads its records on a worker, which meets the lock too.
            if (built)
                QVERIFY(QTest::qWaitFor([&] { return !p.asked().isEmpty() && p.asked().last().kind != QLatin1String("progress"); }, 30000));
        }
        // The page's other reads that met the lock end (and log it) while it is still expected.
        vnk_test::settle(*w);
        QCOMPARE(w->current_page_key(), key);
        int told = 0;
        for (const auto& asked : p.asked()) {
            if (asked.kind == QLatin1String("progress"))
                continue;   // what the page says while it waits for the store
            ++told;
            QVERIFY2(!asked.text.contains(QStringLiteral("locked")), qPrintable(asked.text));
            QVERIFY2(asked.text.contains(QString::fromUtf8("数据库正被其他程序占用")), qPrintable(asked.text));
        }
        if (built) {
            QVERIFY(w->built_page(key));
            QCOMPARE(told, 1);
            // A list page left empty by the failed read says so, not that the shop has no records.
            if (auto* list = qobject_cast<BaseCrudTab*>(w->built_page(key))) {
                QVERIFY(vnk_test::probe(list)._empty_hint->isVisibleTo(list));
                QVERIFY2(vnk_test::probe(list)._empty_hint->text().contains(QString::fromUtf8("数据没有读出来：数据库正被其他程序占用")),
                         qPrintable(vnk_test::probe(list)._empty_hint->text()));
            }
            return;
        }
        QVERIFY(!w->built_page(key));
        QWidget* notice = w->findChild<QWidget*>(QStringLiteral("page_unread"));
        QVERIFY(notice && notice->isVisible());
        QStringList texts;
        for (QLabel* label : notice->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY2(texts.join('|').contains(QString::fromUtf8("这一页的数据没能读出来：数据库正被其他程序占用，请稍后再试")), qPrintable(texts.join('|')));
        // The database is free again: one click brings the page.
        QTest::mouseClick(vnk_test::button_with_text(notice, QString::fromUtf8("重试")), Qt::LeftButton);
        QTRY_VERIFY(w->built_page(key));
        QCOMPARE(w->_current_page(), w->built_page(key));
        QVERIFY(!w->findChild<QWidget*>(QStringLiteral("page_unread")));
    }

    void missing_service_says_not_available()
    {
        auto w = make_window();
        shell_services() = ShellServices{};
        ScriptedPrompt p;
        w->show_about();
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().text, QStringLiteral("该功能尚未提供"));
    }

    void data_location_open_folder()
    {
        auto w = make_window();
        ScriptedPrompt p;
        p.answer(0);   // 打开文件夹
        w->show_data_location();
        QCOMPARE(urls_.opened, QList<QUrl>({QUrl::fromLocalFile(data_)}));   // the folder itself, not "data"
    }

    void relocation_closes_the_window()
    {
        // A folder the program remembered (VNK_HOME would decide the next start instead, and
        // the move is refused then).
        qunsetenv("VNK_HOME");
        const QString pointer_before = read_data_pointer();
        QVERIFY(write_data_pointer(data_));
        reset_runtime_paths_for_tests();
        const auto back = qScopeGuard([&] {
            write_data_pointer(pointer_before);
            qputenv("VNK_HOME", data_.toUtf8());
            reset_runtime_paths_for_tests();
        });
        ensure_ready();
        QCOMPARE(get_writable_base_dir(), data_);
        auto w = make_window();
        w->show();
        const QString target = vnk_test::make_temp_dir("moved");
        QDir().mkpath(data_ + "/data");
        {
            QFile db(data_ + "/data/vnk.db");
            QVERIFY(db.open(QIODevice::WriteOnly));   // an empty file is an empty database
        }
        ScriptedPrompt p;
        p.answer(1);        // 换到别的盘…
        p.answer(target);   // the new folder
        p.answer(true);     // 确认迁移
        w->show_data_location();
        QCOMPARE(p.asked().last().title, QStringLiteral("迁移完成"));
        QTRY_VERIFY(!w->isVisible());
        data_location_detail::release_all_for_tests();
    }

    void notices_viewer_data()
    {
        QTest::addColumn<QString>("files");   // which notice files exist
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("start");
        QTest::newRow("markdown notice") << "md" << true << "组件";
        QTest::newRow("plain notice") << "plain" << false << "# 组件";
        QTest::newRow("none") << "none" << false << "许可证清单缺失。\n\n请查看安装目录下的 resources\\licenses\\ 文件夹";
    }
    void notices_viewer()
    {
        QFETCH(QString, files);
        QFETCH(bool, markdown);
        QFETCH(QString, start);
        const QString root = vnk_test::make_temp_dir("res");
        QDir().mkpath(root + "/resources/licenses");
        if (files == "md")
            vnk_test::write_file(root + "/resources/licenses/NOTICE.md", QByteArray("# 组件\n"));
        if (files == "plain")
            vnk_test::write_file(root + "/NOTICE", QByteArray("# 组件\n"));
        set_resource_base_dir_for_tests(root);
        auto w = make_window();
        QString shown;
        QString title;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                shown = d->findChild<QTextBrowser*>()->toPlainText();
                d->accept();
            }
        });
        probe.start(20);
        w->show_licenses();
        probe.stop();
        vnk_test::use_built_resources();
        QCOMPARE(title, QStringLiteral("第三方组件与许可声明"));
        QVERIFY2(shown.startsWith(start), qPrintable(shown));
        Q_UNUSED(markdown);
    }

    // --- export ------------------------------------------------------------------------------

    void export_outcomes_data()
    {
        QTest::addColumn<bool>("good");
        QTest::newRow("written") << true;
        QTest::newRow("failed") << false;
    }
    void export_outcomes()
    {
        QFETCH(bool, good);
        set_clock_for_tests(QDateTime(QDate(2025, 3, 1), QTime(9, 30, 12)));
        bool busy_seen_during_run = false;
        MainWindow* window = nullptr;
        shell_services().export_all = [&, good](const QString& path) -> QString {
            QMetaObject::invokeMethod(window, [&] { busy_seen_during_run = window->_export_progress && window->_export_progress->isVisible(); },
                                      Qt::BlockingQueuedConnection);
            if (!good)
                throw UserError("文件被其他程序占用");
            return path;
        };
        auto w = make_window();
        window = w.get();
        w->show();
        ScriptedPrompt p;
        const QString target = data_ + "/mine.xlsx";
        p.answer(target);
        w->export_all_data();
        QVERIFY(w->_export_thread);
        QTRY_COMPARE(p.asked().size(), 2);
        QVERIFY(busy_seen_during_run);
        QCOMPARE(p.asked()[0].kind, QStringLiteral("save_file"));
        QCOMPARE(p.asked()[0].title, QStringLiteral("导出全部数据"));
        QCOMPARE(p.asked()[0].text, data_ + "/output/导出/全部数据_20250301_0930.xlsx");
        QVERIFY(!w->_export_progress);   // closed before the box
        if (good) {
            QCOMPARE(p.asked()[1].title, QStringLiteral("导出完成"));
            QVERIFY(p.asked()[1].text.startsWith("已导出到：\n" + target));
            QVERIFY(p.asked()[1].text.contains("共 9 张表"));
            QCOMPARE(urls_.opened, QList<QUrl>({QUrl::fromLocalFile(data_)}));
        } else {
            QCOMPARE(p.asked()[1].title, QStringLiteral("导出失败"));
            QCOMPARE(p.asked()[1].icon, Prompt::Icon::Critical);
            QVERIFY(p.asked()[1].text.contains("文件被其他程序占用"));
            QVERIFY(urls_.opened.isEmpty());
        }
    }

    // --- start-up dialogs ----------------------------------------------------------------------

    void backup_prompt_data()
    {
        QTest::addColumn<QString>("stored");     // "", "prompted", "dir"
        QTest::addColumn<QVariantList>("answers");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("dir_after");   // "$DEFAULT" for none stored
        QTest::newRow("answered before") << "prompted" << QVariantList() << false << "";
        QTest::newRow("folder set by hand") << "dir" << QVariantList() << false << "/my/backups";
        QTest::newRow("use this place") << "" << QVariantList({0}) << true << "";
        QTest::newRow("other folder, cancelled") << "" << QVariantList({1, QString()}) << true << "";
        QTest::newRow("other folder picked") << "" << QVariantList({1, QString("/picked")}) << true << "/picked";
        QTest::newRow("box closed") << "" << QVariantList({-1}) << true << "";
    }
    void backup_prompt()
    {
        QFETCH(QString, stored);
        QFETCH(QVariantList, answers);
        QFETCH(bool, asked);
        QFETCH(QString, dir_after);
        auto w = make_window();
        if (stored == "prompted")
            w->config_manager->save_backup_settings({{"prompted", true}});
        if (stored == "dir")
            w->config_manager->save_backup_settings({{"dir", "/my/backups"}});
        ScriptedPrompt p;
        for (const QVariant& a : answers)
            p.answer(a);
        w->ensure_backup_dir_configured();
        QCOMPARE(!p.asked().isEmpty(), asked);
        const BackupSettings after = w->config_manager->get_backup_settings();
        QCOMPARE(after.dir, dir_after);
        QVERIFY(after.prompted);
        if (asked) {
            QCOMPARE(p.asked()[0].title, QStringLiteral("备份和恢复"));
            QCOMPARE(p.asked()[0].buttons, QStringList({"用这个位置", "换个文件夹…"}));
            QVERIFY(p.asked()[0].text.startsWith("数据自动备份已开启"));
            QVERIFY(p.asked()[0].text.contains("默认备份位置：\n"));
            // What takes a snapshot, said as the backup settings and the daily reminder say it:
            // single edits take none.
            QVERIFY(p.asked()[0].text.contains(AUTOMATIC_SNAPSHOT_TEXT));
            QVERIFY(!p.asked()[0].text.contains("每次保存"));
#ifndef Q_OS_WIN
            // The system disk named as this platform has it, never as a drive letter.
            QVERIFY(!p.asked()[0].text.contains("C 盘"));
            QVERIFY(p.asked()[0].text.contains("系统盘（根分区 /）"));
#endif
            if (answers.size() > 1)
                QCOMPARE(p.asked()[1].title, QStringLiteral("选择数据库备份文件夹"));
        }
    }

    void first_run_sequence()
    {
        bool flag_cleared_before_dialog = false;
        QStringList order;
        shell_services().company_dialog = [&](ConfigManager&, QWidget*) {
            flag_cleared_before_dialog = native_settings()->value("first_run").toString() == "false";
            order << "company";
        };
        shell_services().needs_onboarding = [&] {
            order << "needs";
            return true;
        };
        shell_services().onboarding_dialog = [&](QWidget*) {
            order << "guide";
            return QString("company");
        };
        auto w = make_window();
        ScriptedPrompt p;
        p.answer(0);   // backup location
        w->check_first_run();
        QVERIFY(flag_cleared_before_dialog);
        QCOMPARE(order, QStringList({"company", "needs", "guide", "company"}));
        QCOMPARE(w->current_page_key(), PageKey::SETTINGS);
        // The next start asks only what is still open.
        order.clear();
        shell_services().onboarding_dialog = [&](QWidget*) { return QString(); };
        w->goto_page(PageKey::BILL);
        w->check_first_run();
        QCOMPARE(order, QStringList({"needs"}));
        QCOMPARE(w->current_page_key(), PageKey::BILL);
    }

    void upgrade_check_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("warnings");
        QTest::addColumn<QString>("title");
        QTest::newRow("no upgrade") << false << true << false << "";
        QTest::newRow("clean upgrade") << true << true << false << "";
        QTest::newRow("warnings only") << true << true << true << "升级完成，有几处变化";
        QTest::newRow("issues") << true << false << false << "升级完成，但数据需要核对";
    }
    void upgrade_check()
    {
        QFETCH(bool, present);
        QFETCH(bool, ok);
        QFETCH(bool, warnings);
        QFETCH(QString, title);
        shell_services().verify_after_update = [=]() -> std::optional<UpgradeCheck> {
            if (!present)
                return std::nullopt;
            return UpgradeCheck{ok, warnings, "report"};
        };
        auto w = make_window();
        ScriptedPrompt p;
        w->_check_update_safety();
        QCOMPARE(p.asked().isEmpty(), title.isEmpty());
        if (!title.isEmpty()) {
            QCOMPARE(p.asked().first().title, title);
            QCOMPARE(p.asked().first().text, QStringLiteral("report"));
            QCOMPARE(p.asked().first().icon, Prompt::Icon::Warning);
        }
    }

    // Data an upgrade lost are told before the first-run dialogs, and the first-use guide, which
    // invites the first entries, waits for a later start; warnings alone come after the dialogs,
    // from the timer. The check runs once.
    void lost_data_told_before_the_first_run_dialogs_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("data lost") << false
                                   << QStringList({"company after 升级完成，但数据需要核对"});
        QTest::newRow("warnings only") << true << QStringList({"company after ", "guide after 备份和恢复"});
    }
    void lost_data_told_before_the_first_run_dialogs()
    {
        QFETCH(bool, ok);
        QFETCH(QStringList, order);
        int checks = 0;
        int watchers = 0;
        QStringList seen;
        ScriptedPrompt p;
        p.answer(0);   // backup location
        const auto told = [&p] {
            QStringList titles;
            for (const auto& asked : p.asked())
                titles << asked.title;
            return titles.join(",");
        };
        shell_services().verify_after_update = [&]() -> std::optional<UpgradeCheck> {
            ++checks;
            return UpgradeCheck{ok, true, "report"};
        };
        shell_services().company_dialog = [&](ConfigManager&, QWidget*) { seen << "company after " + told(); };
        shell_services().create_update_watcher = [&](QObject* parent) {
            ++watchers;
            return new FakeWatcher(parent);
        };
        shell_services().needs_onboarding = [] { return true; };
        shell_services().onboarding_dialog = [&](QWidget*) {
            seen << "guide after " + told();
            return QString();
        };
        auto w = make_window();
        w->run_startup_dialogs();
        QCOMPARE(seen, order);
        const QString title = ok ? QStringLiteral("升级完成，有几处变化") : QStringLiteral("升级完成，但数据需要核对");
        QTRY_COMPARE(told().count(title), 1);
        for (const auto& asked : p.asked())
            QCOMPARE(asked.text == QStringLiteral("report"), asked.title == title);
        QTRY_COMPARE(watchers, 1);   // the later timer has fired too
        QCOMPARE(told().count(title), 1);
        QCOMPARE(checks, 1);
    }

    void backup_reminder()
    {
        int count = 0;
        bool prompted_today = false;
        shell_services().record_change = [&] { return ++count; };
        shell_services().should_prompt = [&](int n) {
            if (n < 3 || prompted_today)
                return false;
            prompted_today = true;
            return true;
        };
        auto w = make_window();
        ScriptedPrompt p;
        p.answer(true);
        emit w->customer_page()->single_change_made();
        emit w->product_page()->single_change_made();
        QCOMPARE(p.asked().size(), 0);
        emit w->supplier_page()->single_change_made();
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().title, QStringLiteral("今天改了不少，要不要备份一下？"));
        QVERIFY(p.asked().first().text.startsWith("今天已经改动了 3 处数据（客户 / 商品 / 供应商）。\n\n"));
        QCOMPARE(p.asked().first().buttons, QStringList({"确认", "取消"}));
        QCOMPARE(calls_, QStringList({"backup"}));
        emit w->bill_page()->single_change_made();
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(count, 4);
    }

    // The change that makes the reminder due is a customer saved from its form: the question waits
    // until the form has closed, and changes made meanwhile are counted in it.
    void backup_reminder_waits_for_the_form()
    {
        int count = 2;
        shell_services().record_change = [&] { return ++count; };
        shell_services().should_prompt = [](int n) { return n == 3; };
        auto w = make_window();
        DialogWatchingPrompt p;
        p.answer(false);
        vnk_test::on_dialog<CustomerDialog>([&](CustomerDialog* d) {
            d->name_input->setText(QStringLiteral("表单里新加的客户"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
            // another change before the question comes
            emit w->product_page()->single_change_made();
        });
        w->customer_page()->add_customer();
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_COMPARE(p.asked().size(), 1);
        QCOMPARE(p.dialog_open, QList<bool>{false});
        QVERIFY(p.asked().first().text.startsWith("今天已经改动了 4 处数据"));
        QCOMPARE(calls_, QStringList());
    }

    // --- update badge ------------------------------------------------------------------------

    void update_badge_and_toast()
    {
        QString notified;
        QString skipped;
        FakeWatcher* watcher = nullptr;
        ShellServices& s = shell_services();
        s.create_update_watcher = [&](QObject* parent) { return watcher = new FakeWatcher(parent); };
        s.needs_badge = [&](const std::optional<UpdateInfo>& i, const QString& skip) {
            return i && i->has_update && i->latest != skip.trimmed();
        };
        s.needs_toast = [&](const std::optional<UpdateInfo>& i, const QString& n, const QString& skip) {
            return i && i->has_update && i->latest != skip.trimmed() && i->latest != n.trimmed();
        };
        s.notified_version = [&] { return notified; };
        s.set_notified_version = [&](const QString& v) { notified = v; };
        s.skip_version = [&] { return skipped; };
        s.update_dialog = [&](QWidget*, const std::optional<UpdateInfo>& info) {
            calls_ << "update:" + (info ? info->latest : QString("none"));
            skipped = info ? info->latest : QString();
        };
        auto w = make_window();
        w->show();
        w->_start_update_watch();
        QVERIFY(watcher);
        QCOMPARE(watcher->started, 1);

        emit watcher->found(UpdateInfo{"2.1.0", "2.0.27", true, {}});
        QCOMPARE(w->update_badge->text(), QStringLiteral("新版本 v2.1.0"));
        QCOMPARE(w->update_badge->toolTip(), QStringLiteral("<qt>发现新版本 v2.1.0（当前 v2.0.27），点击查看更新内容</qt>"));
        QVERIFY(w->update_badge->isVisible());
        QCOMPARE(notified, QStringLiteral("2.1.0"));
        QCOMPARE(Toast::live().size(), 1);
        emit watcher->found(UpdateInfo{"2.1.0", "2.0.27", true, {}});
        QCOMPARE(Toast::live().size(), 1);   // announced once per version

        // Markup in a version from the server stays text in the badge, its tooltip and the toast.
        emit watcher->found(UpdateInfo{"2.2.0<img src=x>", "2.0.27", true, {}});
        QCOMPARE(w->update_badge->toolTip(),
                 QStringLiteral("<qt>发现新版本 v2.2.0&lt;img src=x&gt;（当前 v2.0.27），点击查看更新内容</qt>"));
        QCOMPARE(Toast::live().size(), 2);
        for (const QLabel* label : Toast::live().last()->findChildren<QLabel*>())
            QVERIFY(label->textFormat() == Qt::PlainText || label->text().isEmpty());
        emit watcher->found(UpdateInfo{"2.1.0", "2.0.27", true, {}});

        w->update_badge->click();   // the dialog gets the result in hand; the user ignores it
        QCOMPARE(calls_, QStringList({"update:2.1.0"}));
        QVERIFY(w->update_badge->isHidden());

        w->close();
        QCOMPARE(watcher->stopped, 1);
        for (Toast* t : Toast::live())
            t->_dispose();
    }

    void update_watcher_that_cannot_start()
    {
        shell_services().create_update_watcher = [](QObject*) -> UpdateWatch* { throw std::runtime_error("no network stack"); };
        auto w = make_window();
        vnk_test::ExpectedWarnings failed({"启动自动检查更新失败: no network stack"});
        w->_start_update_watch();
        QCOMPARE(failed.count("no network stack", QtCriticalMsg), 1);
        QVERIFY(!w->_update_watcher);
        QVERIFY(w->update_badge->isHidden());
    }

    // --- closing -------------------------------------------------------------------------------

    void close_asks_only_for_running_jobs_data()
    {
        QTest::addColumn<bool>("job");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("nothing running") << false << false;
        QTest::newRow("job running, stay") << true << false;
        QTest::newRow("job running, quit") << true << true;
    }
    void close_asks_only_for_running_jobs()
    {
        QFETCH(bool, job);
        QFETCH(bool, confirm);
        FakeWatcher* watcher = nullptr;
        shell_services().create_update_watcher = [&](QObject* parent) { return watcher = new FakeWatcher(parent); };
        auto w = make_window();
        w->show();
        w->_start_update_watch();
        QVERIFY(watcher);
        PatientSearch search;
        search.start();
        vnk_test::probe(w->product_page())._search_thread = &search;
        PatientThread generation;
        if (job) {
            generation.start();
            vnk_test::probe(w->contract_page())._generate_thread = &generation;
        }
        ScriptedPrompt p;
        p.answer(confirm);
        const bool closed = w->close();
        // The background search is stopped only by a close that goes ahead: 取消 keeps it.
        if (closed) {
            QVERIFY(search.wait(2000));
            QVERIFY(search.interrupted);
        } else {
            QVERIFY(search.isRunning());
            QVERIFY(!search.interrupted);
            search.requestInterruption();
            QVERIFY(search.wait(2000));
        }
        if (!job) {
            QVERIFY(closed);
            QCOMPARE(p.asked().size(), 0);
            QCOMPARE(watcher->stopped, 1);
            return;
        }
        QCOMPARE(p.asked().size(), 1);
        QCOMPARE(p.asked().first().title, QStringLiteral("任务进行中"));
        QCOMPARE(p.asked().first().buttons, QStringList({"退出", "取消"}));
        QCOMPARE(closed, confirm);
        if (confirm) {
            QVERIFY(generation.isFinished());
        } else {
            QVERIFY(w->isVisible());
            QVERIFY(generation.isRunning());
            generation.requestInterruption();
            generation.wait();
        }
        QVERIFY(!worker_threads_left_running());
        // The update checks stop only with a close that goes ahead: 取消 keeps them running.
        QCOMPARE(watcher->stopped, confirm ? 1 : 0);
    }

    // A close cancelled while the bill history's index is being read stops nothing: the read
    // ends and a keyword then finds the bills.
    void cancelled_close_keeps_the_bill_index_read()
    {
        auto w = make_window();
        w->show();
        QVERIFY(w->goto_page(PageKey::BILL));
        BillTab* bills = w->bill_page();
        QTRY_VERIFY(vnk_test::probe(bills)._search_index_ready());
        PatientThread generation;
        generation.start();
        vnk_test::probe(w->contract_page())._generate_thread = &generation;
        ScriptedPrompt p;
        p.answer(false);   // 取消
        {
            // The index is read again while another program keeps the database: the read waits.
            const vnk_test::HeldDatabase held(get_shared_manager().db_file);
            vnk_test::probe(bills)._search_index->clear();
            vnk_test::probe(bills)._rebuild_search_index();
            QVERIFY(!vnk_test::probe(bills)._search_index_ready());
            QVERIFY(!w->close());
        }
        QCOMPARE(p.asked().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(vnk_test::probe(bills)._search_index_ready(), 20000);
        generation.requestInterruption();
        generation.wait();
    }

    // --- pictures ----------------------------------------------------------------------------

    // The window on every top-level tab in each theme, kept under build/ui-gallery for a look.
    void pictures()
    {
        const QString dir = QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery");
        QDir().mkpath(dir);
        for (const QString& theme : theme_names()) {
            vnk_test::save_theme(theme);
            auto w = make_window();
            w->resize(1400, 860);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            for (int i = 0; i < w->tab_widget->count(); ++i) {
                w->tab_widget->setCurrentIndex(i);
                const QImage img = vnk_test::render(w.get());
                QVERIFY(img.save(QStringLiteral("%1/main-%2-%3.png").arg(dir, theme).arg(i)));
            }
        }
        vnk_test::clear_saved_theme();
    }
};

VNK_WIDGET_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
