// The real main window while another program keeps the database to itself (a lock that keeps
// even its readers out): entering a page, the first time and again, and refreshing it start no
// statement on the window's thread (each would hold the window for the store's busy time); the
// page says it is reading, then why it could not, in Chinese, with a retry that shows the data
// once the database is free.
#include <QElapsedTimer>
#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTableView>
#include <QTableWidget>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <optional>

#include "database/store/sqlite_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "recording_services.h"
#include "window_settle.h"
#include "support_ui/page_probes.h"
#include "ui/kit/page_keys.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/products/product_tab.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/widgets/look/metric_card.h"

using namespace vnk_test;

namespace {

const QString HELD_TEXT = QStringLiteral("数据库正被其他程序占用");
// The store's wait for a held file in these tests: every read that meets the held file waits it
// out before it fails, and a page may read several times before it tells. Still far longer than
// the moment a statement of the window's thread may wait (see waiting_statements).
constexpr int HELD_BUSY_MS = 1000;

// The texts of `root` that contain `part`: the visible ones, or without `visible` also those of a tab
// behind (a small window puts part of a page there).
QStringList texts_with(QWidget* root, const QString& part, bool visible = true)
{
    QStringList out;
    for (const QLabel* l : root->findChildren<QLabel*>())
        if ((l->isVisible() || !visible) && l->text().contains(part))
            out << l->text();
    return out;
}

// Of the statements the window's thread started, those that could wait the store's busy time:
// a connection that waits no longer than a moment (its "PRAGMA busy_timeout=N" says so) is none.
QStringList waiting_statements(const QStringList& on_gui_thread)
{
    static const QRegularExpression busy(QStringLiteral("^PRAGMA busy_timeout=(\\d+)"));
    constexpr int MOMENT_MS = 100;
    QStringList out;
    int timeout = MOMENT_MS + 1;   // a connection not opened by the store waits as long as it likes
    for (const QString& sql : on_gui_thread) {
        if (const QRegularExpressionMatch m = busy.match(sql); m.hasMatch())
            timeout = m.captured(1).toInt();
        else if (timeout > MOMENT_MS)
            out << sql;
    }
    return out;
}

int rows_of(QAbstractItemView* view) { return view && view->model() ? view->model()->rowCount() : -1; }

// Whether the page of `key` shows the data of the fixture's store.
bool shows_data(MainWindow& w, const QString& key)
{
    QWidget* page = w.built_page(key);
    if (!page)
        return false;
    if (key == PageKey::DASHBOARD) {
        return vnk_test::probe(w.dashboard_page()).card_products->value_label->text() == QStringLiteral("4");
    }
    if (key == PageKey::BILL) {
        auto* bills = w.bill_page();
        return rows_of(vnk_test::probe(bills).product_table) == 4 && !vnk_test::probe(bills).number_input->text().isEmpty()
               && !vnk_test::probe(bills).summary_label->text().isEmpty();
    }
    if (key == PageKey::CONTRACT)
        return rows_of(vnk_test::probe(w.contract_page()).product_table) == 4 && !vnk_test::probe(w.contract_page()).contract_number()->text().isEmpty()
               && vnk_test::probe(w.contract_page()).company_combo->count() > 0;
    if (key == PageKey::CUSTOMER || key == PageKey::SUPPLIER || key == PageKey::PRODUCT) {
        auto* list = qobject_cast<BaseCrudTab*>(page);
        return vnk_test::probe(list).model->rowCount() == (key == PageKey::PRODUCT ? 4 : 3);
    }
    if (key == PageKey::PURCHASE) {
        auto* purchases = w.purchase_page();
        return rows_of(vnk_test::probe(purchases).history_table) == 2 && !vnk_test::probe(purchases).number_edit->text().isEmpty();
    }
    if (key == PageKey::RECEIVABLE)
        return vnk_test::probe(w.receivable_page()).model->rowCount() > 0;
    if (key == PageKey::SUMMARY)
        return !texts_with(page, QStringLiteral("1,000")).isEmpty() || !texts_with(page, QStringLiteral("1000")).isEmpty();
    return true;
}

// Shows the window at a laptop's size, with the start page's reads ended.
bool show_window(MainWindow& w)
{
    w.resize(1366, 768);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return false;
    settle(w);
    return true;
}

// Shows the window as show_window does, with the page `key` read once first when `entered`,
// and leaves it for the settings page (which reads nothing of the store).
bool show_window_away_from(MainWindow& w, const QString& key, bool entered)
{
    if (!show_window(w))
        return false;
    if (entered) {
        if (!w.goto_page(key))
            return false;
        settle(w);
        if (!shows_data(w, key))
            return false;
    }
    w.goto_page(PageKey::SETTINGS);
    settle(w);
    return true;
}

}  // namespace

class TestMainWindowHeld : public QObject {
    Q_OBJECT

    QString folder_;
    QStringList calls_;

    // Keeps the database to itself until `release` (the other program is done).
    struct Other {
        std::optional<HeldDatabase> held;
        void take() { held.emplace(get_shared_manager().db_file); }
        void release() { held.reset(); }
    };

private slots:
    void initTestCase()
    {
        use_built_resources();
        folder_ = fresh_data_folder();
        fill_store(folder_, make_temp_dir("backups"), 0);
        run_sql(folder_ + "/data/vnk.db", QStringLiteral("DELETE FROM suppliers;"
                                                          "INSERT INTO suppliers (name) VALUES ('供应商甲');"
                                                          "INSERT INTO suppliers (name) VALUES ('供应商乙');"
                                                          "INSERT INTO suppliers (name) VALUES ('供应商丙');"));
        install_recording_services(calls_);
        SQLiteManager::set_busy_timeout_for_tests(HELD_BUSY_MS);
    }
    void cleanupTestCase() { SQLiteManager::set_busy_timeout_for_tests(std::nullopt); }

    void entering_a_page_while_the_database_is_held_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("again");   // entered once with the database free, then again
        for (const QString& key : PAGE_ORDER) {
            if (key == PageKey::WORD_PDF || key == PageKey::PDF_IMAGE || key == PageKey::SETTINGS)
                continue;   // they read nothing of the store
            if (key != PageKey::DASHBOARD)
                QTest::newRow(qPrintable(key + " first")) << key << false;
            QTest::newRow(qPrintable(key + " again")) << key << true;
        }
    }
    void entering_a_page_while_the_database_is_held()
    {
        QFETCH(QString, key);
        QFETCH(bool, again);
        ExpectedWarnings logged({QStringLiteral("database is locked"), HELD_TEXT});
        ScriptedPrompt p;
        MainWindow w;
        QVERIFY(show_window_away_from(w, key, again));

        StatementLog log;
        Other other;
        other.take();
        log.clear();   // the other program's own statements
        QStringList on_gui_thread;
        QStringList told;
        // The user waits for the other program, then presses the box's 重试.
        p.before_answer = [&](const ScriptedPrompt::Asked& asked) {
            told << asked.text;
            if (!other.held || !asked.buttons.contains(QStringLiteral("重试")))
                return;
            on_gui_thread = waiting_statements(log.gui_thread_statements());
            other.release();
            p.answer(int(asked.buttons.indexOf(QStringLiteral("重试"))));
        };
        w.goto_page(key);
        QCOMPARE(w.current_page_key(), key);
        QWidget* place = w._place(key);
        // A page entered the first time reads on a worker: it says so meanwhile.
        if (!again)
            QVERIFY2(!texts_with(place, QStringLiteral("正在"), false).isEmpty() || !other.held,
                     qPrintable(log.gui_thread_statements().join("\n")));
        // Then why it could not, with a retry: a box, or the page's own notice. A page entered
        // again may keep what it shows without reading.
        QPushButton* notice = nullptr;
        const auto retry_offered = [&] {
            if (!other.held)
                return true;
            for (QPushButton* b : place->findChildren<QPushButton*>())
                if (b->isVisible() && b->text().contains(QStringLiteral("重试")))
                    notice = b;
            return notice != nullptr || (again && busy_workers(&w) == 0);
        };
        QVERIFY2(QTest::qWaitFor(retry_offered, 90000), qPrintable(told.join("\n")));
        if (other.held) {
            on_gui_thread = waiting_statements(log.gui_thread_statements());
            if (notice)
                QVERIFY2(!texts_with(place, HELD_TEXT).isEmpty(), qPrintable(told.join("\n")));
            other.release();
            if (notice)
                QTest::mouseClick(notice, Qt::LeftButton);
        }
        QVERIFY2(on_gui_thread.isEmpty(), qPrintable(on_gui_thread.join("\n")));
        for (const QString& text : std::as_const(told)) {
            QVERIFY2(!text.contains(QStringLiteral("locked")), qPrintable(text));
            QVERIFY2(text.contains(HELD_TEXT) || text.isEmpty(), qPrintable(text));
        }
        // The retry, with the database free, shows the data. A page whose failure came while
        // another page's box was up said it in its own note only: entering it again reads again.
        settle(w);
        const auto told_in_its_note = [&] { return busy_workers(&w) == 0 && !texts_with(place, HELD_TEXT).isEmpty(); };
        if (!QTest::qWaitFor([&] { return shows_data(w, key) || told_in_its_note(); }, 5000) || !shows_data(w, key)) {
            w.goto_page(PageKey::SETTINGS);
            w.goto_page(key);
            settle(w);
        }
        QTRY_VERIFY_WITH_TIMEOUT(shows_data(w, key), 20000);
        QCOMPARE(w.current_page_key(), key);
    }

    // The receivables page reads a fingerprint, the seller companies and the bills: with the
    // database held it says so after one wait for the other program, not after one for each.
    void receivables_tell_a_held_database_after_one_wait_data()
    {
        QTest::addColumn<bool>("again");
        QTest::newRow("first entry") << false;
        QTest::newRow("entered again") << true;
    }
    void receivables_tell_a_held_database_after_one_wait()
    {
        QFETCH(bool, again);
        ExpectedWarnings logged({QStringLiteral("database is locked"), HELD_TEXT});
        ScriptedPrompt p;
        MainWindow w;
        QVERIFY(show_window_away_from(w, PageKey::RECEIVABLE, again));
        Other other;
        other.take();
        QElapsedTimer clock;
        qint64 told_after = -1;
        p.before_answer = [&](const ScriptedPrompt::Asked& asked) {
            if (told_after < 0 && asked.text.contains(HELD_TEXT))
                told_after = clock.elapsed();
            other.release();
            p.answer(int(std::max<qsizetype>(0, asked.buttons.indexOf(QStringLiteral("关闭")))));
        };
        clock.start();
        w.goto_page(PageKey::RECEIVABLE);
        QWidget* place = w._place(PageKey::RECEIVABLE);
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (told_after < 0 && !texts_with(place, HELD_TEXT).isEmpty())
                    told_after = clock.elapsed();
                return told_after >= 0;
            },
            30000));
        other.release();
        QVERIFY2(told_after < 3 * HELD_BUSY_MS, qPrintable(QString::number(told_after)));
        settle(w);
    }

    // A page of figures whose first read meets the held database shows no figure (a zero would
    // say the shop has no debts, or a period no business), says the data could not be read and
    // why, and never its empty-shop hint; once the database is free, the box's 重试 or entering
    // the page again shows the true figures.
    void a_page_that_could_not_read_shows_no_figure_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("retry");   // 重试 in the box; else 关闭, and the page entered again
        for (const QString& key : {PageKey::RECEIVABLE, PageKey::SUMMARY}) {
            QTest::newRow(qPrintable(key + " retried")) << key << true;
            QTest::newRow(qPrintable(key + " entered again")) << key << false;
        }
    }
    void a_page_that_could_not_read_shows_no_figure()
    {
        QFETCH(QString, key);
        QFETCH(bool, retry);
        ExpectedWarnings logged({QStringLiteral("database is locked"), HELD_TEXT});
        ScriptedPrompt p;
        MainWindow w;
        QVERIFY(show_window(w));
        w.goto_page(PageKey::SETTINGS);
        settle(w);

        Other other;
        other.take();
        QWidget* place = nullptr;
        QStringList figures, unread, empty_shop;
        const auto cards = [&] {
            QStringList out;
            for (const MetricCard* c : place->findChildren<MetricCard*>())
                out << c->value_label->text();
            return out;
        };
        // What the page shows as the box tells the failure; the user then waits for the other
        // program and answers.
        p.before_answer = [&](const ScriptedPrompt::Asked& asked) {
            if (!other.held || !asked.buttons.contains(QStringLiteral("重试")))
                return;
            figures = cards();
            unread = texts_with(place, QStringLiteral("没有读出来"));
            empty_shop = texts_with(place, QStringLiteral("还没有"));
            other.release();
            p.answer(int(asked.buttons.indexOf(retry ? QStringLiteral("重试") : QStringLiteral("关闭"))));
        };
        w.goto_page(key);
        place = w._place(key);
        QVERIFY(QTest::qWaitFor([&] { return !other.held; }, 90000));
        QVERIFY(!figures.isEmpty());
        for (const QString& figure : std::as_const(figures))
            QCOMPARE(figure, QStringLiteral("—"));
        QCOMPARE(unread.size(), 1);
        QVERIFY2(unread.first().contains(HELD_TEXT), qPrintable(unread.first()));
        QVERIFY2(empty_shop.isEmpty(), qPrintable(empty_shop.join("\n")));

        settle(w);
        if (!retry) {
            w.goto_page(PageKey::SETTINGS);
            w.goto_page(key);
            settle(w);
        }
        QTRY_VERIFY_WITH_TIMEOUT(shows_data(w, key), 20000);
        QVERIFY(!cards().contains(QStringLiteral("—")));
        QVERIFY(texts_with(place, QStringLiteral("没有读出来")).isEmpty());
    }
};

VNK_WIDGET_TEST_MAIN(TestMainWindowHeld)
#include "tst_main_window_held.moc"
