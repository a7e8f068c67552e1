// The workbench over the program's own database and output folder in a temporary data folder,
// driven by QTest events: the next-step bar for each missing basic, the figures from the
// document index, the recent list (order, limit, siblings, a tick that keeps the selection),
// opening, copying and revealing files, the quick actions inside the real main window, and how
// the page looks in each theme.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "ui/kit/confirm.h"
#include <optional>

#include "base/clock.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/products/product_import_dialog.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_services.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/toast.h"

namespace {

SQLiteManager& store() { return get_shared_manager(); }
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }
QString data_dir() { return qEnvironmentVariable("VNK_HOME"); }
QString output_dir() { return QDir(data_dir()).filePath("output"); }

void empty_store()
{
    run_sql("DELETE FROM stock_moves; DELETE FROM bill_items; DELETE FROM bills; DELETE FROM products;"
            "DELETE FROM customers; DELETE FROM companies; DELETE FROM documents;");
}

void add_basics(const QStringList& companies, int products, int customers)
{
    for (const QString& name : companies)
        run_sql(QStringLiteral("INSERT INTO companies (name) VALUES ('%1')").arg(name));
    for (int i = 0; i < products; ++i)
        run_sql(QStringLiteral("INSERT INTO products (name) VALUES ('商品%1')").arg(i));
    for (int i = 0; i < customers; ++i)
        run_sql(QStringLiteral("INSERT INTO customers (name) VALUES ('客户%1')").arg(i));
}

// A file in the output folder, written with the given modification time (local).
QString write_file(const QString& relative, const QDateTime& mtime)
{
    const QString path = QDir(output_dir()).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("x");
    f.flush();   // a write still pending at close would move the time again
    f.setFileTime(mtime, QFileDevice::FileModificationTime);
    return QFileInfo(path).absoluteFilePath();
}

// A contract file written and registered as the generation does.
QString contract_file(const QString& relative, const QDateTime& mtime)
{
    const QString path = write_file(relative, mtime);
    store().index_document(path, QStringLiteral("contract"));
    return path;
}

QString kind_of(const QString& stored_path)
{
    return vnk_test::query_value(store().db_file, "SELECT kind FROM documents WHERE path = ?", {stored_path}).toString();
}

QStringList shown_names(const DashboardTab& page)
{
    QStringList out;
    for (int r = 0; r < vnk_test::probe(page).recent_table->rowCount(); ++r)
        out << vnk_test::probe(page).recent_table->item(r, 0)->text();
    return out;
}

QPoint row_point(const DashboardTab& page, int row)
{
    return vnk_test::probe(page).recent_table->visualRect(vnk_test::probe(page).recent_table->model()->index(row, 0)).center();
}

QString toast_text()
{
    const QList<Toast*> live = Toast::live();
    if (live.isEmpty())
        return QString();
    for (const QLabel* label : live.last()->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            return label->text();
    return QString();
}

const QDateTime T0(QDate(2026, 12, 5), QTime(10, 0, 10));

// One automatic tick: read on the worker, applied on this thread.
bool tick(DashboardTab& page)
{
    QSignalSpy applied(&page, &DashboardTab::tick_applied);
    vnk_test::probe(page)._auto_refresh();
    return applied.wait(10000);
}

}  // namespace

// Receives what the page asks the desktop to open.
class WorkbenchOpens : public QObject {
    Q_OBJECT
public:
    QStringList paths;
public slots:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

class TestDashboardTab : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;
    WorkbenchOpens opened;

    std::unique_ptr<DashboardTab> shown_page()
    {
        auto page = std::make_unique<DashboardTab>();
        page->resize(1366, 700);
        page->show();
        if (!QTest::qWaitForWindowExposed(page.get()))
            return nullptr;
        page->_tick.settle();   // the showing's read, done on a worker
        return page;
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        store();
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_clock_for_tests(QDateTime(QDate(2026, 12, 5), QTime(10, 30)));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_clock_for_tests({});
    }
    void init()
    {
        empty_store();
        QDir(output_dir()).removeRecursively();
        QDir().mkpath(output_dir());
        prompt = new ScriptedPrompt;
        opened.paths.clear();
    }
    void cleanup() { vnk_test::end_page_test(prompt); }

    // ---- next-step bar ----------------------------------------------------------------------

    // The bar names the first missing basic and its button asks for exactly one thing.
    void next_step_bar_data()
    {
        QTest::addColumn<QStringList>("companies");
        QTest::addColumn<int>("products");
        QTest::addColumn<int>("customers");
        QTest::addColumn<QString>("message");   // empty: the bar is hidden
        QTest::addColumn<QString>("request");   // "company" or the page key asked for
        QTest::newRow("new data folder") << QStringList() << 0 << 0 << "公司信息还没填，单据抬头会是空的" << "company";
        QTest::newRow("blank company name") << QStringList{"\u3000 "} << 1 << 1 << "公司信息还没填，单据抬头会是空的"
                                            << "company";
        QTest::newRow("no products") << QStringList{"鑫达五金"} << 0 << 1 << "还没有商品，开单时搜不到东西" << "product";
        QTest::newRow("no customers") << QStringList{"鑫达五金"} << 2 << 0 << "还没有客户，常客可以先进档案" << "customer";
        QTest::newRow("all there") << QStringList{"鑫达五金"} << 1 << 1 << "" << "";
    }
    void next_step_bar()
    {
        QFETCH(QStringList, companies);
        QFETCH(int, products);
        QFETCH(int, customers);
        QFETCH(QString, message);
        QFETCH(QString, request);
        add_basics(companies, products, customers);
        auto page = shown_page();
        QVERIFY(page);
        QCOMPARE(page->next_step_bar->isVisible(), !message.isEmpty());
        if (message.isEmpty()) {
            QCOMPARE(page->_next_action, QString());
            return;
        }
        QCOMPARE(page->next_step_label->text(), message);
        QCOMPARE(page->next_step_button->text(), request == "company" ? QString("去填写") : QString("去录入"));
        QSignalSpy company(page.get(), &DashboardTab::company_config_requested);
        QSignalSpy switched(page.get(), &DashboardTab::switch_tab_requested);
        QTest::mouseClick(page->next_step_button, Qt::LeftButton);
        QCOMPARE(company.count(), request == "company" ? 1 : 0);
        QCOMPARE(switched.count(), request == "company" ? 0 : 1);
        if (request != "company")
            QCOMPARE(switched.first().first().toString(), request);
    }

    // The timer runs only while the page is shown; showing it again refreshes at once.
    void refresh_cycle_follows_visibility()
    {
        add_basics({"鑫达五金"}, 0, 0);
        auto page = shown_page();
        QVERIFY(page);
        QVERIFY(page->_auto_refresh_timer->isActive());
        QCOMPARE(page->_auto_refresh_timer->interval(), 10000);
        QCOMPARE(page->next_step_label->text(), QString("还没有商品，开单时搜不到东西"));
        page->hide();
        QVERIFY(!page->_auto_refresh_timer->isActive());
        add_basics({}, 3, 1);   // added on another page meanwhile
        QCOMPARE(page->card_products->value_label->text(), QString("0"));
        page->show();
        QVERIFY(page->_auto_refresh_timer->isActive());
        page->_tick.settle();
        QCOMPARE(page->card_products->value_label->text(), QString("3"));
        QVERIFY(page->next_step_bar->isHidden());
        // A tick reads the figures again.
        run_sql("DELETE FROM customers");
        QVERIFY(tick(*page));
        QCOMPARE(page->card_customers->value_label->text(), QString("0"));
        QCOMPARE(page->next_step_label->text(), QString("还没有客户，常客可以先进档案"));
        // The splitter shares its width 70 : 30.
        const QList<int> sizes = page->splitter->sizes();
        QVERIFY2(std::abs(sizes[0] * 3 - sizes[1] * 7) <= 10 * 3, qPrintable(QString("%1 %2").arg(sizes[0]).arg(sizes[1])));
    }

    // ---- figures from the document index ----------------------------------------------------

    void contract_figures()
    {
        // Only contract workbooks count; "this month" is from the 1st on, with no upper bound.
        run_sql("INSERT INTO documents (path, kind, ext, doc_date, mtime) VALUES"
                " ('away/a.xlsx', 'contract', 'xlsx', '2026-11-30', 1),"   // last month
                " ('away/b.xlsx', 'contract', 'xlsx', '2026-12-01', 2),"   // first day
                " ('away/c.xlsx', 'contract', 'xlsx', '2027-01-09', 3),"   // later than today
                " ('away/d.xlsx', 'contract', 'xlsx', '', 4),"             // no date: total only
                " ('away/b.pdf', 'contract', 'pdf', '2026-12-02', 5),"     // the contract's PDF
                " ('away/q.xlsx', 'quote', 'xlsx', '2026-12-02', 6)");     // a quotation
        add_basics({}, 2, 5);
        DashboardTab page;
        page.refresh();   // as on each show
        page._tick.settle();
        QCOMPARE(page.card_customers->value_label->text(), QString("5"));
        QCOMPARE(page.card_products->value_label->text(), QString("2"));
        QCOMPARE(page.card_monthly->value_label->text(), QString("2"));
        QCOMPARE(page.card_total->value_label->text(), QString("4"));
        QCOMPARE(page.card_monthly->label_text, QString("本月合同"));
    }

    // A read that fails shows no figure it did not read (a zero would say the shop has none) and
    // says why over the recent list instead of "no contract yet"; the next refresh shows them.
    void failed_read_shows_no_figure_data()
    {
        QTest::addColumn<QString>("table");   // the table that cannot be read; none: another program holds the file
        QTest::addColumn<bool>("counts");     // the customer and product counts still read
        QTest::newRow("document index") << "documents" << true;
        QTest::newRow("whole store") << "customers" << false;
        QTest::newRow("held by another program") << "" << false;
    }
    void failed_read_shows_no_figure()
    {
        QFETCH(QString, table);
        QFETCH(bool, counts);
        add_basics({}, 2, 5);
        DashboardTab page;
        std::optional<vnk_test::HeldDatabase> held;
        if (table.isEmpty())
            held.emplace(store().db_file);
        else
            run_sql(QStringLiteral("ALTER TABLE %1 RENAME TO %1_gone").arg(table));
        {
            vnk_test::LogCapture logs;
            page.refresh();
            page._tick.settle();
        }
        if (table.isEmpty())
            held.reset();
        else
            run_sql(QStringLiteral("ALTER TABLE %1_gone RENAME TO %1").arg(table));
        QCOMPARE(page.card_customers->value_label->text(), counts ? QString("5") : UNREAD_FIGURE);
        QCOMPARE(page.card_products->value_label->text(), counts ? QString("2") : UNREAD_FIGURE);
        QCOMPARE(page.card_monthly->value_label->text(), UNREAD_FIGURE);
        QCOMPARE(page.card_total->value_label->text(), UNREAD_FIGURE);
        QVERIFY2(page.empty_label->text().startsWith(QString("最近合同数据没有读出来：")), qPrintable(page.empty_label->text()));
        QVERIFY(page.empty_label->isVisibleTo(&page));

        page.refresh();
        page._tick.settle();
        QCOMPARE(page.card_customers->value_label->text(), QString("5"));
        QCOMPARE(page.card_monthly->value_label->text(), QString("0"));
        QCOMPARE(page.card_total->value_label->text(), QString("0"));
        QCOMPARE(page.empty_label->text(), QString("暂无合同文件，生成合同后会自动显示在这里"));
    }

    // A contract written again after it was indexed keeps its kind through the start-up scan, so
    // it stays in the figures and the list; files new to the index get no kind from the scan.
    void scan_keeps_a_contract()
    {
        const QString path = contract_file("甲/甲_乙_20261201_合同.xlsx", T0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(T0.addSecs(90), QFileDevice::FileModificationTime));
        f.close();
        write_file("甲/旧文件.xlsx", T0);
        DashboardTab page;
        page.refresh();   // as on each show
        page._tick.settle();
        QCOMPARE(kind_of("output/甲/甲_乙_20261201_合同.xlsx"), QString("contract"));
        QCOMPARE(kind_of("output/甲/旧文件.xlsx"), QString(""));
        QCOMPARE(page.card_total->value_label->text(), QString("1"));
        QCOMPARE(shown_names(page), QStringList{"甲_乙_20261201_合同.xlsx"});
        const double indexed =
            vnk_test::query_value(store().db_file, "SELECT mtime FROM documents WHERE kind = 'contract'").toDouble();
        QCOMPARE(indexed, T0.addSecs(90).toMSecsSinceEpoch() / 1000.0);
    }

    // ---- the recent list ------------------------------------------------------------------

    void recent_list()
    {
        DashboardTab empty;
        empty.refresh();   // as on each show
        empty._tick.settle();
        QVERIFY(empty.recent_table->isHidden());
        QVERIFY(!empty.empty_label->isHidden());
        QCOMPARE(empty.empty_label->text(), QString("暂无合同文件，生成合同后会自动显示在这里"));

        for (int i = 0; i < 11; ++i)
            contract_file(QString("c/f%1.pdf").arg(i, 2, 10, QChar('0')), T0.addSecs(60 * i));
        contract_file("c/CAPS.XLSX", T0.addSecs(3600));
        run_sql("INSERT INTO documents (path, kind, ext, mtime) VALUES ('away/none.pdf', 'contract', 'pdf', 0)");
        DashboardTab page;
        page.refresh();
        page._tick.settle();
        QVERIFY(!page.recent_table->isHidden());
        QVERIFY(page.empty_label->isHidden());
        QCOMPARE(page.recent_table->rowCount(), 10);
        QCOMPARE(shown_names(page).mid(0, 3), (QStringList{"CAPS.XLSX", "f10.pdf", "f09.pdf"}));
        QCOMPARE(page.recent_table->item(0, 1)->text(), QString("Excel"));
        QCOMPARE(page.recent_table->item(1, 1)->text(), QString("PDF"));
        QCOMPARE(page.recent_table->item(0, 2)->text(), QString("12-05 11:00"));
        QCOMPARE(page.recent_table->item(0, 0)->data(Qt::UserRole).toString(),
                 QDir(output_dir()).filePath("c/CAPS.XLSX"));

        // The reader itself: a row without a time comes last, with an empty time text.
        const QList<DashboardTab::RecentFile> all = page._get_recent_contract_files(20);
        QCOMPARE(all.size(), 13);
        QCOMPARE(all.last().mtime_str, QString());
        QCOMPARE(all.last().mtime_ts, 0.0);
        QCOMPARE(all.last().file_path, QDir(data_dir()).filePath("away/none.pdf"));
        QCOMPARE(page.refresh_btn->toolTip(), QString("手动刷新统计与最近合同列表\n列表也会每 10 秒自动刷新"));
    }

    // A tick with an unchanged list leaves the table alone; a file written again in the same
    // minute and a forced refresh rebuild it.
    void tick_keeps_the_selection()
    {
        const QString a = contract_file("c/a.xlsx", T0);
        contract_file("c/b.xlsx", T0.addSecs(-60));
        auto page = shown_page();
        QVERIFY(page);
        QTableWidget* table = page->recent_table;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row_point(*page, 1));
        QCOMPARE(table->currentRow(), 1);
        // A mark on an item tells whether the table was rebuilt.
        table->item(1, 0)->setData(Qt::UserRole + 1, "kept");
        QVERIFY(tick(*page));
        QCOMPARE(table->item(1, 0)->data(Qt::UserRole + 1).toString(), QString("kept"));
        QVERIFY(table->selectionModel()->isRowSelected(1, {}));

        QFile f(a);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(T0.addSecs(20), QFileDevice::FileModificationTime));   // same minute
        f.close();
        store().index_document(a, "contract");
        QCOMPARE(table->item(0, 2)->text(), QString("12-05 10:00"));
        QVERIFY(tick(*page));
        QCOMPARE(table->item(1, 0)->data(Qt::UserRole + 1).toString(), QString());
        QVERIFY(!table->selectionModel()->hasSelection());

        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row_point(*page, 0));
        QTest::mouseClick(page->refresh_btn, Qt::LeftButton);
        page->_tick.settle();
        QVERIFY(!table->selectionModel()->hasSelection());
    }

    // A listed file replaced by its "_image" (or "_sealed") sibling: the row shows the sibling
    // and the index moves to it.
    void sibling_takes_the_place()
    {
        const QString x = contract_file("s/x.pdf", T0);
        DashboardTab page;
        QFile::remove(x);
        write_file("s/x_sealed.pdf", T0);
        write_file("s/x_image.pdf", T0);
        page.refresh();
        page._tick.settle();
        QCOMPARE(shown_names(page), QStringList{"x_image.pdf"});
        QCOMPARE(kind_of("output/s/x_image.pdf"), QString("contract"));
        QCOMPARE(kind_of("output/s/x.pdf"), QString());
        QCOMPARE(page._resolve_doc_path(""), QString());
        QCOMPARE(page._resolve_doc_path(QDir(output_dir()).filePath("s/x_image.pdf")),
                 QDir(output_dir()).filePath("s/x_image.pdf"));
        const qint64 rows = vnk_test::query_value(store().db_file, "SELECT COUNT(*) FROM documents").toLongLong();
        QCOMPARE(page._resolve_doc_path(QDir(output_dir()).filePath("s/gone.pdf")), QString());
        QCOMPARE(vnk_test::query_value(store().db_file, "SELECT COUNT(*) FROM documents").toLongLong(), rows);
    }

    // A listed file replaced by its sibling after the page last read the folder (opened, copied
    // from the list): the row that moves keeps the document's number, customer and kind, for the
    // row and the sibling's own row alike.
    void sibling_taken_when_opened_keeps_the_row()
    {
        const QString y = write_file("t/y.pdf", T0);
        store().index_document(y, QStringLiteral("contract"), std::nullopt, QStringLiteral("回头客"),
                               QStringLiteral("SC-20260110-007"), QStringLiteral("2026-01-10"));
        const QString sibling = write_file("t/y_image.pdf", T0);
        store().index_document(sibling, QStringLiteral("contract"));
        DashboardTab page;
        page.refresh();
        page._tick.settle();
        QFile::remove(y);
        QCOMPARE(page._resolve_doc_path(y), sibling);
        const QList<QVariantMap> rows = vnk_test::query_rows(
            store().db_file, "SELECT kind, customer_name, number, doc_date FROM documents WHERE path LIKE '%t/y%'");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("kind").toString(), QString("contract"));
        QCOMPARE(rows[0].value("customer_name").toString(), QString("回头客"));
        QCOMPARE(rows[0].value("number").toString(), QString("SC-20260110-007"));
        QCOMPARE(rows[0].value("doc_date").toString(), QString("2026-01-10"));
        QCOMPARE(kind_of("output/t/y_image.pdf"), QString("contract"));
    }

    // ---- open, copy, reveal -------------------------------------------------------------------

    void double_click_opens_the_file()
    {
        const QString a = contract_file("o/a.pdf", T0);
        auto page = shown_page();
        QVERIFY(page);
        QTest::mouseClick(page->recent_table->viewport(), Qt::LeftButton, {}, row_point(*page, 0));
        QTest::mouseDClick(page->recent_table->viewport(), Qt::LeftButton, {}, row_point(*page, 0));
        QCOMPARE(opened.paths, QStringList{a});
        // Gone since: nothing opens and nothing is said.
        QFile::remove(a);
        QTest::mouseDClick(page->recent_table->viewport(), Qt::LeftButton, {}, row_point(*page, 0));
        QCOMPARE(opened.paths.size(), 1);
    }

    // When the desktop cannot open what was asked for, every open says so, as "跳转到文件" does.
    void failed_opens_are_told()
    {
        contract_file("f/a.pdf", T0);
        auto page = shown_page();
        QVERIFY(page);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const struct Handler {
            WorkbenchOpens* opened;
            ~Handler() { QDesktopServices::setUrlHandler(QStringLiteral("file"), opened, "open"); }
        } handler{&opened};
        vnk_test::ExpectedWarnings desktop;   // the test platform has no program to open anything
        QTest::mouseClick(page->recent_table->viewport(), Qt::LeftButton, {}, row_point(*page, 0));
        QTest::mouseDClick(page->recent_table->viewport(), Qt::LeftButton, {}, row_point(*page, 0));
        QTest::mouseClick(vnk_test::button_with_text(page.get(), "打开合同文件夹"), Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 2);
        QCOMPARE(prompt->asked()[0].title, QString("打开文件"));
        QCOMPARE(prompt->asked()[0].text, QString("打开文件失败：系统没有可以打开这个文件的程序"));
        QCOMPARE(prompt->asked()[0].icon, Prompt::Icon::Warning);
        QCOMPARE(prompt->asked()[1].title, QString("打开文件夹"));
        QCOMPARE(prompt->asked()[1].text, QString("打开文件夹失败：系统没有可用的文件管理器"));
        QVERIFY(opened.paths.isEmpty());
    }

    void context_menu()
    {
        vnk_test::QuietPopups quiet;
        const QString a = contract_file("m/a.pdf", T0);
        const QString b = contract_file("m/b.pdf", T0.addSecs(-60));
        auto page = shown_page();
        QVERIFY(page);
        QFile::remove(b);
        // Below the last row: no menu, selection unchanged.
        QVERIFY(!page->_make_recent_menu(QPoint(10, page->recent_table->viewport()->height() - 2)));
        QVERIFY(!page->recent_table->selectionModel()->hasSelection());
        // A row whose file is gone: both entries disabled, saying why; the row is selected.
        std::unique_ptr<QMenu> gone(page->_make_recent_menu(row_point(*page, 1)));
        QVERIFY(gone);
        QCOMPARE(page->recent_table->currentRow(), 1);
        QCOMPARE(gone->actions().size(), 2);
        for (QAction* action : gone->actions()) {
            QVERIFY(!action->isEnabled());
            QCOMPARE(action->toolTip(), QString("文件已不在原位置（可能被移动或删除）"));
        }
        // A file that is there: copied as a file, ready to paste into a chat.
        std::unique_ptr<QMenu> menu(page->_make_recent_menu(row_point(*page, 0)));
        QCOMPARE(menu->actions()[0]->text(), QString("复制文件"));
        QCOMPARE(menu->actions()[1]->text(), QString("跳转到文件"));
        QVERIFY(menu->actions()[0]->isEnabled());
        menu->actions()[0]->trigger();
        QCOMPARE(QApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(a)});
        QCOMPARE(toast_text(), QString("已复制 a.pdf，到微信窗口右键粘贴即可发送"));
        // Deleted while the menu was open: both entries say so.
        QFile::remove(a);
        menu->actions()[0]->trigger();
        QCOMPARE(toast_text(), QString("文件还没生成，请先生成再复制"));
        menu->actions()[1]->trigger();
        QTRY_COMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked()[0].title, QString("跳转到文件"));
        QCOMPARE(prompt->asked()[0].text, QString("文件不存在，可能已被移动或删除"));

        // A real right click selects the row before the menu opens.
        contract_file("m/c.pdf", T0.addSecs(60));
        page->refresh();
        page->_tick.settle();
        QString menu_texts;
        QTimer::singleShot(0, [&] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : popup->actions())
                    menu_texts += action->text();
                popup->close();
            }
        });
        const QPoint at = row_point(*page, 0);
        QContextMenuEvent right(QContextMenuEvent::Mouse, at, page->recent_table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page->recent_table->viewport(), &right);
        QCOMPARE(menu_texts, QString("复制文件跳转到文件"));
        QCOMPARE(page->recent_table->currentRow(), 0);
    }

    void output_folder_button()
    {
        auto page = shown_page();
        QVERIFY(page);
        QPushButton* open = vnk_test::button_with_text(page.get(), "打开合同文件夹");
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(opened.paths, QStringList{QFileInfo(output_dir()).absoluteFilePath()});
        // Removed since: told, and not made again here.
        QVERIFY(QDir(output_dir()).removeRecursively());
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked()[0].title, QString("提示"));
        QCOMPARE(prompt->asked()[0].text, QString("合同文件夹尚未创建，生成合同后会自动创建。"));
        QVERIFY(!QFileInfo::exists(output_dir()));
        QCOMPARE(opened.paths.size(), 1);
    }

    // ---- quick actions ----------------------------------------------------------------------

    void quick_action_buttons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("request");   // a page key, or "import customers" / "import products"
        QTest::newRow("new contract") << "新建合同" << "primary" << "切换到合同生成页面" << "contract";
        QTest::newRow("add customer") << "添加客户" << "secondary" << "切换到客户管理页面" << "customer";
        QTest::newRow("add product") << "添加商品" << "secondary" << "切换到商品管理页面" << "product";
        QTest::newRow("import customers") << "导入客户" << "secondary" << "导入客户数据" << "import customers";
        QTest::newRow("import products") << "导入商品" << "secondary" << "导入商品数据" << "import products";
    }
    void quick_action_buttons()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, tooltip);
        QFETCH(QString, request);
        auto page = shown_page();
        QVERIFY(page);
        QPushButton* button = vnk_test::button_with_text(page.get(), text);
        QVERIFY(button);
        QCOMPARE(button->property("type").toString(), kind);
        QCOMPARE(button->toolTip(), tooltip);
        QVERIFY(!button->icon().isNull());
        QSignalSpy switched(page.get(), &DashboardTab::switch_tab_requested);
        QSignalSpy customers(page.get(), &DashboardTab::import_customers_requested);
        QSignalSpy products(page.get(), &DashboardTab::import_products_requested);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(customers.count(), request == "import customers" ? 1 : 0);
        QCOMPARE(products.count(), request == "import products" ? 1 : 0);
        QCOMPARE(switched.count(), request.startsWith("import") ? 0 : 1);
        if (!request.startsWith("import"))
            QCOMPARE(switched.first().first().toString(), request);
    }

    // Every quick action, clicked in the real main window, reaches its page.
    void quick_actions_reach_their_pages()
    {
        shell_services() = ShellServices{};
        auto window = std::make_unique<MainWindow>();
        window->resize(1366, 768);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QList<QPair<QString, QString>> actions{
            {"新建合同", PageKey::CONTRACT}, {"添加客户", PageKey::CUSTOMER}, {"添加商品", PageKey::PRODUCT},
            {"导入客户", PageKey::CUSTOMER}, {"导入商品", PageKey::PRODUCT}};
        for (const auto& [text, key] : actions) {
            window->goto_page(PageKey::DASHBOARD);
            QCOMPARE(window->current_page_key(), PageKey::DASHBOARD);
            if (text == "导入客户")
                prompt->answer(QVariant());   // the customer page asks for the workbook: cancelled
            // The product page's import dialog opens over it: closed unused.
            bool product_dialog = false;
            if (text == "导入商品")
                vnk_test::on_dialog<ProductImportDialog>([&](ProductImportDialog* d) { product_dialog = true; d->reject(); });
            QTest::mouseClick(vnk_test::button_with_text(window->dashboard_page(), text), Qt::LeftButton);
            QCOMPARE(window->current_page_key(), key);
            QTRY_COMPARE(product_dialog, text == "导入商品");
        }
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked()[0].title, QString("选择导入文件"));
        window.reset();
        shell_services() = default_shell_services();
    }

    // ---- theme ------------------------------------------------------------------------------

    void card_accents()
    {
        DashboardTab page;
        QCOMPARE(page.card_total->accent_color, QString("#4D73CC"));
        const QList<MetricCard*> cards{page.card_customers, page.card_products, page.card_monthly, page.card_total};
        const QStringList tokens{"metric_blue", "metric_green", "metric_orange", "metric_violet"};
        for (const QString& theme : {QString("dark"), QString("indigo"), QString("no such theme")}) {
            page.apply_card_theme(theme);
            for (int i = 0; i < cards.size(); ++i)
                QCOMPARE(cards[i]->accent_color, get_theme_colors(theme).value(tokens[i]));
        }
        QCOMPARE(page.card_customers->accent_color, get_theme_colors("light").value("metric_blue"));
    }

    // Each theme at a shop's screen size: nothing cut off; the pictures land in the gallery.
    void looks_in_each_theme_data() { vnk_test::theme_rows(); }
    void looks_in_each_theme()
    {
        QFETCH(QString, theme);
        vnk_test::save_theme(theme);
        qApp->setStyleSheet(get_global_qss(theme, 10));
        add_basics({"鑫达五金"}, 0, 0);
        for (int i = 0; i < 4; ++i)
            contract_file(QString("g/宁波永立五金_鑫达五金_2026120%1_合同.xlsx").arg(i + 1), T0.addSecs(-3600 * i));
        auto page = shown_page();
        QVERIFY(page);
        page->apply_card_theme(theme);
        page->refresh_icons();
        // The bar follows the theme too.
        QVERIFY(page->next_step_bar->styleSheet().contains(get_theme_colors(theme).value("primary_container")));
        QCOMPARE(vnk_test::cut_off_texts(page.get()), QStringList());
        QVERIFY(vnk_test::save_gallery(page.get(), "dashboard_" + theme));
        vnk_test::clear_saved_theme();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
};

VNK_WIDGET_TEST_MAIN(TestDashboardTab)
#include "tst_dashboard_tab.moc"
