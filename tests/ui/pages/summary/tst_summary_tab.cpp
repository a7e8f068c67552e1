// The summary page over the program's own database in a temporary data folder, driven by QTest
// events: the amount text and the period arithmetic, the refresh that reads only when the range
// or the data changed (and retries after a failed read), the breakdown and its sentence, the
// expense commands, the comparison, the rankings read on their worker thread, every figure of a
// random shop against plain SQL, and how the page looks in each theme.
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <random>
#include <tuple>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "services/backup/backup_service.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/trade_fixture.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/summary/expense_dialog.h"
#include "ui/pages/summary/summary_tab.h"
#include "ui/shell/main_window.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/look/metric_card.h"

using namespace summary;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }

// The rows a test adds, written in one transaction when the test first needs them (each write
// of its own would wait for the disk).
QString pending;
void flush()
{
    if (!pending.isEmpty())
        run_sql(std::exchange(pending, QString()));
}

void clear_shop()
{
    pending.clear();
    const QString rows = QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM bills) + (SELECT COUNT(*) FROM bill_items) + (SELECT COUNT(*) FROM purchases) + "
        "(SELECT COUNT(*) FROM expenses) + (SELECT COUNT(*) FROM products) + (SELECT COUNT(*) FROM customers)");
    if (vnk_test::query_value(store().db_file, rows).toLongLong() > 0)
        run_sql(QStringLiteral("DELETE FROM bill_items; DELETE FROM bills; DELETE FROM purchase_items; "
                               "DELETE FROM purchases; DELETE FROM expenses; DELETE FROM products; DELETE FROM customers;"));
}

int bill_serial = 0;
// One bill (with one line of the same amount when a product is named).
void add_bill(const QString& date, double total, double received, const QString& customer = s("宁波永立"),
              const QString& product = {}, double quantity = 1)
{
    ++bill_serial;
    pending += (QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid) "
                               "VALUES (%1, 'KD-%1', '%2', '%3', %4, %5, %6);")
                .arg(bill_serial)
                .arg(date, customer)
                .arg(total)
                .arg(received)
                .arg(total - received));
    if (!product.isEmpty())
        pending += (QStringLiteral("INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, bill_date, "
                                   "customer_name) VALUES (%1, (SELECT id FROM products WHERE name = '%2'), '%2', "
                                   "(SELECT model FROM products WHERE name = '%2'), %3, %4, '%5', '%6');")
                    .arg(bill_serial)
                    .arg(product)
                    .arg(quantity)
                    .arg(total)
                    .arg(date, customer));
}
// A purchase; a null total is an order whose settlement amount is not entered yet.
void add_purchase(const QString& date, const QVariant& total, double paid)
{
    ++bill_serial;
    const double owed = total.isNull() ? 0.0 : total.toDouble() - paid;
    pending += (QStringLiteral("INSERT INTO purchases (number, purchase_date, total_amount, paid, unpaid) VALUES "
                               "('CG-%1', '%2', %3, %4, %5);")
                .arg(bill_serial)
                .arg(date, total.isNull() ? QStringLiteral("NULL") : QString::number(total.toDouble()))
                .arg(paid)
                .arg(owed));
}
void add_expense_row(const QString& date, const QString& category, double amount, const QString& remark = {})
{
    pending += QStringLiteral("INSERT INTO expenses (expense_date, category, amount, remark) VALUES ('%1', '%2', %3, '%4');")
                   .arg(date, category)
                   .arg(amount)
                   .arg(remark);
}

QStringList column_texts(const QTableWidget* t, int column)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, column) ? t->item(r, column)->text() : QString());
    return out;
}
QStringList row_texts(const QTableWidget* t, int row)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return out;
}
QColor fg(const QTableWidget* t, int row, int column)
{
    return t->item(row, column)->data(Qt::ForegroundRole).value<QBrush>().color();
}
bool has_fg(const QTableWidget* t, int row, int column)
{
    return t->item(row, column)->data(Qt::ForegroundRole).isValid();
}

// Lets the page's loads (read on a worker) land: true once none runs or waits.
bool settle(SummaryTab& page);

void choose_period(SummaryTab& page, const QString& label)
{
    vnk_test::probe(page).period_combo->setCurrentIndex(vnk_test::probe(page).period_combo->findText(label));
    QVERIFY(settle(page));
}
void set_custom(SummaryTab& page, const QString& start, const QString& end)
{
    choose_period(page, s("自定义"));
    vnk_test::probe(page).start_edit->setDate(QDate::fromString(start, DATE_FORMAT));
    vnk_test::probe(page).end_edit->setDate(QDate::fromString(end, DATE_FORMAT));
    QVERIFY(settle(page));
}

// Statements that load a period (its expense list: once per load) and a ranking (its check of the
// copy of the lines: once per ranking).
const QStringList FIGURES_READ{QStringLiteral("SELECT * FROM expenses WHERE 1=1")};
const QStringList RANKING_READ{QStringLiteral("FROM pragma_schema_version")};

using BillRows = QList<QPair<double, double>>;
using PurchaseRows = QList<QPair<QVariant, double>>;

void click_row(SummaryTab& page, int row)
{
    const QRect cell = vnk_test::probe(page).expense_table->visualRect(vnk_test::probe(page).expense_model->index(row, 1));
    QTest::mouseClick(vnk_test::probe(page).expense_table->viewport(), Qt::LeftButton, {}, cell.center());
}

// Saves the page at `width` and at least `height`: the main window scrolls a page taller than its
// room, so a short screen shows the page at its own height.
bool shoot(SummaryTab& page, int width, int height, const QString& name)
{
    page.layout()->activate();
    // The wrapped sentences make the page's height depend on its width, as the window's scroll
    // area asks it.
    page.resize(width, std::max({height, page.minimumSizeHint().height(), page.heightForWidth(width)}));
    QCoreApplication::processEvents();
    page.layout()->activate();
    return vnk_test::save_gallery(&page, name);
}

// The cells of `t` (every column but the first, and the first where `names_too`) that are wider,
// as their delegate draws them, than their column.
QStringList cut_cells(const QTableWidget* t, bool names_too)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c = names_too ? 0 : 1; c < t->columnCount(); ++c)
            if (const QTableWidgetItem* item = t->item(r, c))
                if (t->sizeHintForIndex(t->model()->index(r, c)).width() > t->columnWidth(c))
                    out << item->text();
    return out;
}

// The window shown and the summary page entered, its figures landed; null when that failed.
SummaryTab* summary_in(MainWindow& w)
{
    w.show();
    if (!QTest::qWaitForWindowExposed(&w) || !w.goto_page(PageKey::SUMMARY))
        return nullptr;
    auto* page = qobject_cast<SummaryTab*>(w._current_page());
    return page && settle(*page) ? page : nullptr;
}

// Until the ranking tab on screen shows the ranking of the figures on screen. Waited for as a
// state, not a signal: a read started before the wait, or one whose result gives way to a newer
// read after the figures were read again, is waited for alike.
bool wait_ranking(SummaryTab& page);

}  // namespace

class TestSummaryTab : public QObject {
    Q_OBJECT

    ScriptedPrompt* prompt = nullptr;

    // A shown page, loaded as its first show loads it.
    std::unique_ptr<SummaryTab> shown_page()
    {
        flush();
        auto page = std::make_unique<SummaryTab>();
        page->resize(1280, 860);
        page->show();
        settle(*page);
        return page;
    }
    static QString card(const MetricCard* c) { return c->value_label->text(); }
    // Everything the page shows of the figures: cards, breakdown, sentence, expenses and the
    // comparison.
    static QStringList page_texts(const SummaryTab& page)
    {
        QStringList out{page.range_label->text(), page.hint_label->text(), page.category_label->text()};
        for (const MetricCard* c : {page.card_income, page.card_purchase, page.card_expense, page.card_profit})
            out << card(c);
        for (const QTableWidget* t : {page.table, page.compare_table})
            for (int r = 0; r < t->rowCount(); ++r)
                out << row_texts(t, r).join(QLatin1Char('|'));
        for (int r = 0; r < page.expense_model->rowCount(); ++r)
            for (int c = 0; c < page.expense_model->columnCount(); ++c)
                out << page.expense_model->index(r, c).data().toString();
        return out;
    }

public:
    // The figures' loads landed, the ranking of their range on the tab on screen written (rows
    // or its failure), and no ranking read running.
    static bool ranking_settled(const SummaryTab& page)
    {
        const std::optional<QString> by = page._current_rank_by();
        return by && !page._load.running() && !page._wanted_key && page._readers.isEmpty()
               && page._rank_filled.value(*by) == page._rank_range && page._rank_shown.value(*by) == page._rank_range;
    }
    // No load running or waiting to run. The time allowed is for a machine busy with other work.
    static bool settle_page(SummaryTab& page)
    {
        return QTest::qWaitFor([&] { return !page._load.running() && !page._wanted_key; }, 30000);
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_clock_for_tests(QDateTime(QDate(2025, 6, 18), QTime(10, 0)));
    }
    void cleanupTestCase() { set_clock_for_tests({}); }
    void init()
    {
        clear_shop();
        prompt = new ScriptedPrompt;
    }
    void cleanup() { vnk_test::end_page_test(prompt); }

    // ---- rules ----------------------------------------------------------------------------------

    void money_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QVariant() << "0.00";
        QTest::newRow("zero") << QVariant(0.0) << "0.00";
        QTest::newRow("negative zero") << QVariant(-0.0) << "0.00";
        QTest::newRow("empty text") << QVariant(QString()) << "0.00";
        QTest::newRow("thousands") << QVariant(1234.5) << "1,234.50";
        QTest::newRow("negative") << QVariant(-1234.5) << "-1,234.50";
        QTest::newRow("millions") << QVariant(1234567.891) << "1,234,567.89";
        QTest::newRow("numeric text") << QVariant(QStringLiteral("12.5")) << "12.50";
        // The money rule on the decimal text of the value, as a spreadsheet's ROUND: never to even.
        QTest::newRow("999.995") << QVariant(999.995) << "1,000.00";
        QTest::newRow("1.005, its double just below") << QVariant(1.005) << "1.01";
        QTest::newRow("0.125, an exact tie") << QVariant(0.125) << "0.13";
        QTest::newRow("1.125 as text") << QVariant(QStringLiteral("1.125")) << "1.13";
        QTest::newRow("2.675, its double just below") << QVariant(2.675) << "2.68";
        QTest::newRow("-0.005") << QVariant(-0.005) << "-0.01";
        QTest::newRow("-0.004") << QVariant(-0.004) << "0.00";
        QTest::newRow("integer") << QVariant(3000) << "3,000.00";
    }
    void money()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(_money(value), text);
    }
    void money_refuses_text_that_is_no_number()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _money(QStringLiteral("abc")));
    }

    void period_range_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("last month across the year") << "last_month" << QDate(2025, 1, 15) << "2024-12-01" << "2024-12-31";
        QTest::newRow("last month ends on 29 Feb") << "last_month" << QDate(2024, 3, 31) << "2024-02-01" << "2024-02-29";
        QTest::newRow("last month ends on 28 Feb") << "last_month" << QDate(2025, 3, 1) << "2025-02-01" << "2025-02-28";
        QTest::newRow("quarter first day") << "quarter" << QDate(2025, 1, 1) << "2025-01-01" << "2025-01-01";
        QTest::newRow("quarter last day of Q1") << "quarter" << QDate(2025, 3, 31) << "2025-01-01" << "2025-03-31";
        QTest::newRow("quarter Q4") << "quarter" << QDate(2025, 12, 31) << "2025-10-01" << "2025-12-31";
        QTest::newRow("month first day") << "month" << QDate(2025, 5, 1) << "2025-05-01" << "2025-05-01";
        QTest::newRow("month on 29 Feb") << "month" << QDate(2024, 2, 29) << "2024-02-01" << "2024-02-29";
        QTest::newRow("year on its first day") << "year" << QDate(2025, 1, 1) << "2025-01-01" << "2025-01-01";
        QTest::newRow("last year") << "last_year" << QDate(2025, 6, 30) << "2024-01-01" << "2024-12-31";
        QTest::newRow("last year from 1 Jan") << "last_year" << QDate(2025, 1, 1) << "2024-01-01" << "2024-12-31";
        QTest::newRow("custom") << "custom" << QDate(2025, 6, 30) << "2025-06-30" << "2025-06-30";
        QTest::newRow("unknown key") << "decade" << QDate(2025, 6, 30) << "2025-06-30" << "2025-06-30";
    }
    void period_range()
    {
        QFETCH(QString, key);
        QFETCH(QDate, today);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QCOMPARE(summary::period_range(key, today), Range(start, end));
    }

    void comparison_ranges_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("year_ago");
        QTest::newRow("March 2024") << "2024-03-01" << "2024-03-31" << "2024-01-30 ~ 2024-02-29" << "2023-03-01 ~ 2023-03-31";
        QTest::newRow("February 2024") << "2024-02-01" << "2024-02-29" << "2024-01-03 ~ 2024-01-31" << "2023-02-01 ~ 2023-02-28";
        QTest::newRow("February 2025") << "2025-02-01" << "2025-02-28" << "2025-01-04 ~ 2025-01-31" << "2024-02-01 ~ 2024-02-28";
        QTest::newRow("March 2025") << "2025-03-01" << "2025-03-31" << "2025-01-29 ~ 2025-02-28" << "2024-03-01 ~ 2024-03-31";
        QTest::newRow("first quarter") << "2025-01-01" << "2025-03-31" << "2024-10-03 ~ 2024-12-31" << "2024-01-01 ~ 2024-03-31";
        QTest::newRow("leap year") << "2024-01-01" << "2024-12-31" << "2022-12-31 ~ 2023-12-31" << "2023-01-01 ~ 2023-12-31";
        QTest::newRow("from 29 Feb") << "2024-02-29" << "2024-03-05" << "2024-02-23 ~ 2024-02-28" << "2023-02-28 ~ 2023-03-05";
        QTest::newRow("ending 29 Feb") << "2024-02-28" << "2024-02-29" << "2024-02-26 ~ 2024-02-27" << "2023-02-28 ~ 2023-02-28";
        QTest::newRow("into 1 March") << "2025-02-01" << "2025-03-01" << "2025-01-03 ~ 2025-01-31" << "2024-02-01 ~ 2024-03-01";
        QTest::newRow("one day") << "2025-06-15" << "2025-06-15" << "2025-06-14 ~ 2025-06-14" << "2024-06-15 ~ 2024-06-15";
        QTest::newRow("first day of a year") << "2025-01-01" << "2025-01-01" << "2024-12-31 ~ 2024-12-31" << "2024-01-01 ~ 2024-01-01";
        QTest::newRow("reversed") << "2024-03-10" << "2024-03-05" << "2024-03-14 ~ 2024-03-09" << "2023-03-10 ~ 2023-03-05";
    }
    void comparison_ranges()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, previous);
        QFETCH(QString, year_ago);
        const QDate a = QDate::fromString(start, DATE_FORMAT), b = QDate::fromString(end, DATE_FORMAT);
        const auto text = [](const Range& r) { return r.first + QStringLiteral(" ~ ") + r.second; };
        QCOMPARE(text(previous_range(a, b)), previous);
        QCOMPARE(text(year_earlier_range(a, b)), year_ago);
    }

    void change_text_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("base");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero base") << 500.0 << 0.0 << "—";
        QTest::newRow("unchanged") << 100.0 << 100.0 << "+0.0%";
        QTest::newRow("tiny fall") << 99.96 << 100.0 << "-0.0%";
        QTest::newRow("all gone") << 0.0 << 100.0 << "-100.0%";
        QTest::newRow("rise") << 112.5 << 100.0 << "+12.5%";
        QTest::newRow("deeper loss") << -1500.0 << -1000.0 << "-50.0%";
        QTest::newRow("smaller loss") << -500.0 << -1000.0 << "+50.0%";
    }
    void change_text()
    {
        QFETCH(double, current);
        QFETCH(double, base);
        QFETCH(QString, text);
        QCOMPARE(summary::change_text(current, base), text);
    }

    // ---- periods and refresh ----------------------------------------------------------------------

    void builds_without_reading_and_loads_on_first_show()
    {
        vnk_test::StatementLog log;
        SummaryTab page;
        QCOMPARE(page.period_combo->currentText(), s("今年"));
        QVERIFY(!page.start_edit->isEnabled() && !page.end_edit->isEnabled());
        QCOMPARE(page.date_range(), Range("2025-01-01", "2025-06-18"));
        QCOMPARE(card(page.card_income), s("¥0.00"));
        QCOMPARE(page.table->rowCount(), 0);
        QVERIFY(log.matching(FIGURES_READ).isEmpty());

        page.show();
        QVERIFY(settle(page));
        QCOMPARE(log.matching(FIGURES_READ).size(), 1);
        QCOMPARE(page.range_label->text(), s("2025-01-01 ~ 2025-06-18"));
        for (MetricCard* c : {page.card_income, page.card_purchase, page.card_expense, page.card_profit})
            QCOMPARE(card(c), s("¥0.00"));
        QCOMPARE(page.hint_label->text(), s("这期间还没有单据和开销记录。开单或记一笔之后这里会有数。"));
        QCOMPARE(page.category_label->text(), s("这期间还没有记录开销"));
        page.hide();
        page.show();
        QVERIFY(settle(page));
        QCOMPARE(log.matching(FIGURES_READ).size(), 1);   // a later show waits for the window's refresh
    }

    // What reloads the page and what is skipped: any commit at all reads again, as the page
    // cannot tell which ones leave its figures as they are.
    void refresh_reads_only_on_changes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reads");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("nothing but reads") << "SELECT COUNT(*) FROM bills" << false;
        QTest::newRow("payment on a bill") << "UPDATE bills SET received = 100, unpaid = 0" << true;
        QTest::newRow("purchase amount entered") << "UPDATE purchases SET total_amount = 80" << true;
        QTest::newRow("purchase paid") << "UPDATE purchases SET paid = 10" << true;
        QTest::newRow("expense outside the range") << "INSERT INTO expenses (expense_date, amount) VALUES ('2019-01-01', 5)"
                                                   << true;
        // The bills' sums stay; the ranking's figures move.
        QTest::newRow("a cost price") << "UPDATE products SET cost_price = '2'" << true;
        QTest::newRow("a line's quantity") << "UPDATE bill_items SET quantity = 3" << true;
        QTest::newRow("a stock count") << "UPDATE products SET stock = 7" << true;
        QTest::newRow("a bill moved out of the range") << "UPDATE bills SET bill_date = '2024-03-01'" << true;
    }
    void refresh_reads_only_on_changes()
    {
        QFETCH(QString, change);
        QFETCH(bool, reads);
        pending += QStringLiteral("INSERT INTO products (name, model, cost_price) VALUES ('扳手', 'B-1', '6');");
        add_bill("2025-03-01", 100, 0, s("甲"), s("扳手"));
        add_purchase("2025-03-02", QVariant(), 0);
        auto page = shown_page();
        vnk_test::StatementLog log;
        if (!change.isEmpty())
            run_sql(change);
        page->refresh();
        QVERIFY(settle(*page));
        QCOMPARE(log.matching(FIGURES_READ).size(), reads ? 1 : 0);
        log.clear();
        page->refresh(true);   // "刷新" always reads
        QVERIFY(settle(*page));
        QCOMPARE(log.matching(FIGURES_READ).size(), 1);
        // Hidden and shown again: read again only when something was committed meanwhile.
        log.clear();
        page->hide();
        // (The same statement again may change nothing: a new row is a commit in any case.)
        if (reads)
            run_sql(QStringLiteral("INSERT INTO expenses (expense_date, amount) VALUES ('2019-01-02', 1)"));
        else if (!change.isEmpty())
            run_sql(change);
        page->show();
        page->refresh();
        QVERIFY(settle(*page));
        QCOMPARE(log.matching(FIGURES_READ).size(), reads ? 1 : 0);
    }

    // Switching to another page and back reads nothing when nothing changed: the selected
    // expense stays selected, and the ranking on screen is not worked out again. A change made
    // meanwhile is read at the entry, with the selection kept.
    void page_switch_keeps_the_figures_and_the_selection()
    {
        add_expense_row("2025-03-01", s("房租"), 3000);
        add_expense_row("2025-03-02", s("运费"), 80);
        pending += QStringLiteral("INSERT INTO products (name, model, cost_price) VALUES ('扳手', 'B-1', '6');");
        add_bill("2025-03-03", 100, 0, s("甲"), s("扳手"));
        flush();
        MainWindow w;
        SummaryTab* page = summary_in(w);
        QVERIFY(page);
        vnk_test::StatementLog log;
        const auto switch_back = [&] {
            QVERIFY(w.goto_page(PageKey::DASHBOARD));
            QVERIFY(w.goto_page(PageKey::SUMMARY));
            QVERIFY(settle(*page));
        };
        const auto selected = [&] {
            const QModelIndex current = page->expense_table->currentIndex();
            return current.isValid() && page->expense_table->selectionModel()->isRowSelected(current.row())
                       ? page->expense_model->index(current.row(), 1).data().toString()
                       : QString();
        };
        QCOMPARE(page->expense_model->index(0, 1).data().toString(), s("运费"));   // the later first
        click_row(*page, 0);
        switch_back();
        QCOMPARE(log.matching(FIGURES_READ).size(), 0);
        QCOMPARE(selected(), s("运费"));

        // Another program records an expense while the page is away: read once, 运费 still chosen.
        QVERIFY(w.goto_page(PageKey::DASHBOARD));
        run_sql(QStringLiteral("INSERT INTO expenses (expense_date, category, amount) VALUES ('2025-03-05', '办公', 20)"));
        QVERIFY(w.goto_page(PageKey::SUMMARY));
        QVERIFY(settle(*page));
        QCOMPARE(log.matching(FIGURES_READ).size(), 1);
        QCOMPARE(page->expense_model->rowCount(), 3);
        QCOMPARE(selected(), s("运费"));
        prompt->answer(false);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QVERIFY(prompt->asked().last().text.startsWith(s("删掉这笔「运费 ¥80.00」？")));
        // A second program, while the page is away (its watch let go of the file): read too.
        if (!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
            QVERIFY(w.goto_page(PageKey::DASHBOARD));
            QVERIFY(vnk_test::run_sql_in_shell(
                store().db_file, QStringLiteral("INSERT INTO expenses (expense_date, category, amount) VALUES ('2025-03-06', '办公', 30)")));
            QVERIFY(w.goto_page(PageKey::SUMMARY));
            QVERIFY(settle(*page));
            QCOMPARE(log.matching(FIGURES_READ).size(), 2);
            QCOMPARE(page->expense_model->rowCount(), 4);
            QCOMPARE(selected(), s("运费"));
        }

        // The ranking on screen is worked out once, not at every entry.
        page->detail_tabs->setCurrentIndex(page->_rank_tab_index.value(QStringLiteral("customer")));
        QTRY_COMPARE(page->_rank_shown.value(QStringLiteral("customer")), page->_rank_range);
        log.clear();
        switch_back();
        switch_back();
        QCOMPARE(log.matching(FIGURES_READ).size(), 0);
        QCOMPARE(log.matching(RANKING_READ).size(), 0);
        const QTableWidgetItem* first = page->rank_tables.value(QStringLiteral("customer"))->item(0, 0);
        QVERIFY(first);
        QCOMPARE(first->text(), s("甲"));
    }

    void presets_and_custom_dates()
    {
        auto page = shown_page();
        vnk_test::StatementLog log;
        // 本月 reads once (setting both edits triggers nothing of its own); the edits stay disabled.
        choose_period(*page, s("本月"));
        QCOMPARE(log.matching(FIGURES_READ).size(), 1);
        QCOMPARE(page->range_label->text(), s("2025-06-01 ~ 2025-06-18"));
        QVERIFY(!page->start_edit->isEnabled());
        choose_period(*page, s("上月"));
        QCOMPARE(page->range_label->text(), s("2025-05-01 ~ 2025-05-31"));
        log.clear();
        // 自定义 keeps the dates and enables the edits; unchanged data read nothing.
        choose_period(*page, s("自定义"));
        QVERIFY(page->start_edit->isEnabled() && page->end_edit->isEnabled());
        QCOMPARE(page->range_label->text(), s("2025-05-01 ~ 2025-05-31"));
        QCOMPARE(log.matching(FIGURES_READ).size(), 0);
        // A start after the end gives the ordered range; the edits keep what was typed.
        page->start_edit->setDate(QDate(2024, 3, 31));
        page->end_edit->setDate(QDate(2024, 1, 1));
        QVERIFY(settle(*page));
        QCOMPARE(page->range_label->text(), s("2024-01-01 ~ 2024-03-31"));
        QCOMPARE(page->start_edit->date(), QDate(2024, 3, 31));
        // The dialog of a new expense opens on the later date.
        vnk_test::on_dialog<ExpenseDialog>([](ExpenseDialog* d) {
            QCOMPARE(vnk_test::probe(d).date_edit->date(), QDate(2024, 3, 31));
            d->reject();
        });
        QTest::mouseClick(page->add_expense_button, Qt::LeftButton);
    }

    // A preset's dates follow today: a window left open for days shows the preset's period of
    // today when the page is entered again or refreshed; dates the user chose stay.
    void presets_follow_today_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QDate>("chosen_on");
        QTest::addColumn<QDate>("later");
        QTest::addColumn<bool>("by_refresh");   // the refresh button, else leaving and entering
        QTest::addColumn<QString>("range");
        QTest::newRow("本月 a week later") << s("本月") << QDate(2026, 6, 1) << QDate(2026, 6, 7) << false
                                         << "2026-06-01 ~ 2026-06-07";
        QTest::newRow("本月 refreshed in the next month") << s("本月") << QDate(2026, 6, 30) << QDate(2026, 7, 1) << true
                                                        << "2026-07-01 ~ 2026-07-01";
        QTest::newRow("上月 in a new month") << s("上月") << QDate(2026, 6, 30) << QDate(2026, 7, 2) << false
                                           << "2026-06-01 ~ 2026-06-30";
        QTest::newRow("今年 at the new year") << s("今年") << QDate(2026, 12, 31) << QDate(2027, 1, 1) << false
                                            << "2027-01-01 ~ 2027-01-01";
        QTest::newRow("自定义 kept") << s("自定义") << QDate(2026, 6, 1) << QDate(2026, 6, 7) << false
                                   << "2026-05-03 ~ 2026-05-09";
    }
    void presets_follow_today()
    {
        QFETCH(QString, preset);
        QFETCH(QDate, chosen_on);
        QFETCH(QDate, later);
        QFETCH(bool, by_refresh);
        QFETCH(QString, range);
        const auto restore = qScopeGuard([] { set_clock_for_tests(QDateTime(QDate(2025, 6, 18), QTime(10, 0))); });
        set_clock_for_tests(QDateTime(chosen_on, QTime(9, 0)));
        add_bill(chosen_on.toString(DATE_FORMAT), 100, 0);
        add_bill(later.toString(DATE_FORMAT), 250, 0);
        flush();
        MainWindow w;
        SummaryTab* page = summary_in(w);
        QVERIFY(page);
        if (preset == s("自定义"))
            set_custom(*page, QStringLiteral("2026-05-03"), QStringLiteral("2026-05-09"));
        else
            choose_period(*page, preset);
        const Range first = page->date_range();

        set_clock_for_tests(QDateTime(later, QTime(9, 0)));
        if (by_refresh) {
            QTest::mouseClick(page->refresh_button, Qt::LeftButton);
        } else {
            QVERIFY(w.goto_page(PageKey::DASHBOARD));
            QVERIFY(w.goto_page(PageKey::SUMMARY));
        }
        QVERIFY(settle(*page));
        const Range now = page->date_range();
        QCOMPARE(now.first + QStringLiteral(" ~ ") + now.second, range);
        QCOMPARE(page->range_label->text(), range);
        QCOMPARE(page->period_combo->currentText(), preset);
        // The figures are those of the period shown.
        const double income = vnk_test::query_value(store().db_file,
                                                    QStringLiteral("SELECT COALESCE(SUM(total_amount), 0) FROM bills "
                                                                   "WHERE bill_date BETWEEN ? AND ?"),
                                                    {now.first, now.second})
                                  .toDouble();
        QCOMPARE(card(page->card_income), s("¥") + _money(income));
        if (preset == s("自定义"))
            QCOMPARE(now, first);
    }

    // A failed read shows on the status line, keeps the figures and is retried on the next entry.
    void failed_read_is_shown_and_retried()
    {
        add_bill("2025-02-01", 300, 300);
        auto page = shown_page();
        QCOMPARE(card(page->card_income), s("¥300.00"));
        {
            vnk_test::LogCapture logs;
            // The fingerprint still reads; the expense summary does not.
            run_sql(QStringLiteral("ALTER TABLE expenses RENAME COLUMN category TO kind"));
            prompt->answer(1);   // the box's 关闭
            choose_period(*page, s("本月"));
            QVERIFY(page->status_label->text().startsWith(s("读取数据失败：")));
            QVERIFY(logs.has(QtWarningMsg, s("读取经营数据失败")));
            QCOMPARE(prompt->asked().last().buttons, QStringList({s("重试"), s("关闭")}));
        }
        // The figures and the range they belong to stay.
        QCOMPARE(card(page->card_income), s("¥300.00"));
        QCOMPARE(page->range_label->text(), s("2025-01-01 ~ 2025-06-18"));
        run_sql(QStringLiteral("ALTER TABLE expenses RENAME COLUMN kind TO category"));
        vnk_test::StatementLog log;
        page->refresh();   // entering the page again
        QVERIFY(settle(*page));
        QCOMPARE(log.matching(FIGURES_READ).size(), 1);
        QCOMPARE(card(page->card_income), s("¥0.00"));
        QCOMPARE(page->range_label->text(), s("2025-06-01 ~ 2025-06-18"));
    }

    // A first read that fails shows no figure at all (a zero would read as a period without
    // business), says why where the figures' note stands, and the next entry shows the figures.
    void failed_first_read_shows_no_figure()
    {
        add_bill("2025-02-01", 300, 300);
        run_sql(QStringLiteral("ALTER TABLE expenses RENAME COLUMN category TO kind"));
        const auto put_back = [] { run_sql(QStringLiteral("ALTER TABLE expenses RENAME COLUMN kind TO category")); };
        auto restore = qScopeGuard(put_back);
        std::unique_ptr<SummaryTab> page;
        {
            vnk_test::LogCapture logs;
            prompt->answer(1);   // the box's 关闭
            page = shown_page();
            QVERIFY(logs.has(QtWarningMsg, s("读取经营数据失败")));
        }
        QVERIFY(page->status_label->text().startsWith(s("读取数据失败：")));
        for (const MetricCard* c : {page->card_income, page->card_purchase, page->card_expense, page->card_profit})
            QCOMPARE(card(c), UNREAD_FIGURE);
        QVERIFY2(page->hint_label->text().startsWith(s("经营数据没有读出来：")), qPrintable(page->hint_label->text()));
        QCOMPARE(page->table->rowCount(), 0);
        QVERIFY(page->range_label->text().isEmpty());
        restore.dismiss();
        put_back();
        page->refresh();   // entering the page again
        QVERIFY(settle(*page));
        QCOMPARE(card(page->card_income), s("¥300.00"));
        QCOMPARE(card(page->card_expense), s("¥0.00"));
        QVERIFY(!page->hint_label->text().contains(s("没有读出来")));
    }

    void status_message_clears_itself()
    {
        auto page = shown_page();
        page->_flash(QStringLiteral("first"), 0);
        page->_flash(QStringLiteral("second"), 3600 * 1000);
        // The first timer fires without clearing the newer message (a zero timer started after
        // it fires after it).
        bool passed = false;
        QTimer::singleShot(0, [&passed] { passed = true; });
        QTRY_VERIFY(passed);
        QCOMPARE(page->status_label->text(), QStringLiteral("second"));
        page->_flash(QStringLiteral("third"), 0);
        QTRY_COMPARE(page->status_label->text(), QString());
    }

    // ---- breakdown and hint ----------------------------------------------------------------------

    void breakdown_and_hint_data()
    {
        // bills: total/received pairs; purchases: total (null = not entered)/paid; expenses.
        QTest::addColumn<BillRows>("bills");
        QTest::addColumn<PurchaseRows>("purchases");
        QTest::addColumn<QList<double>>("spent");
        QTest::addColumn<QStringList>("amounts");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("profit_card");
        QTest::newRow("empty") << QList<QPair<double, double>>{} << QList<QPair<QVariant, double>>{} << QList<double>{}
                               << QStringList{"0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00"}
                               << s("这期间还没有单据和开销记录。开单或记一笔之后这里会有数。") << s("¥0.00");
        QTest::newRow("open on both sides")
            << QList<QPair<double, double>>{{100000, 80000}} << QList<QPair<QVariant, double>>{{60000, 50000}}
            << QList<double>{15000}
            << QStringList{"100,000.00", "80,000.00", "20,000.00", "-60,000.00", "50,000.00", "10,000.00", "-15,000.00",
                           "40,000.00", "25,000.00", "15,000.00"}
            << s("还有 ¥20,000.00 没收回来、还有 ¥10,000.00 没付给供货商。所以账面上净利 ¥25,000.00，实际手上变动 "
                 "¥15,000.00，差 ¥10,000.00。")
            << s("¥25,000.00");
        QTest::newRow("differences cancel")
            << QList<QPair<double, double>>{{500, 400}} << QList<QPair<QVariant, double>>{{300, 200}} << QList<double>{}
            << QStringList{"500.00", "400.00", "100.00", "-300.00", "200.00", "100.00", "0.00", "200.00", "200.00",
                           "200.00"}
            << s("还有 ¥100.00 没收回来、还有 ¥100.00 没付给供货商，两边的差额正好抵消。") << s("¥200.00");
        QTest::newRow("cash above profit")
            << QList<QPair<double, double>>{{1000, 1000}} << QList<QPair<QVariant, double>>{{3000, 1000}}
            << QList<double>{}
            << QStringList{"1,000.00", "1,000.00", "0.00", "-3,000.00", "1,000.00", "2,000.00", "0.00", "-2,000.00",
                           "-2,000.00", "0.00"}
            << s("还有 ¥2,000.00 没付给供货商。所以账面上净利 ¥-2,000.00，实际手上变动 ¥0.00，差 ¥-2,000.00。")
            << s("¥-2,000.00");
        QTest::newRow("settled with pending orders")
            << QList<QPair<double, double>>{{800, 800}}
            << QList<QPair<QVariant, double>>{{QVariant(), 0}, {QVariant(), 0}, {200, 200}} << QList<double>{}
            << QStringList{"800.00", "800.00", "0.00", "-200.00", "200.00", "0.00", "0.00", "600.00", "600.00", "600.00"}
            << s("这期间的钱都结清了，账上赚的和手上多的一致。另有 2 张采购单还没录结算金额，没计入采购成本，毛利会偏高。")
            << s("¥600.00");
        QTest::newRow("only expenses") << QList<QPair<double, double>>{} << QList<QPair<QVariant, double>>{}
                                       << QList<double>{1234.5}
                                       << QStringList{"0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "-1,234.50",
                                                      "0.00", "-1,234.50", "-1,234.50"}
                                       << s("这期间入不敷出，销售没有覆盖采购与开销。") << s("¥-1,234.50");
    }
    void breakdown_and_hint()
    {
        QFETCH(BillRows, bills);
        QFETCH(PurchaseRows, purchases);
        QFETCH(QList<double>, spent);
        QFETCH(QStringList, amounts);
        QFETCH(QString, hint);
        QFETCH(QString, profit_card);
        for (const auto& [total, received] : bills)
            add_bill("2025-04-01", total, received);
        for (const auto& [total, paid] : purchases)
            add_purchase("2025-04-02", total, paid);
        for (double amount : spent)
            add_expense_row("2025-04-03", s("房租"), amount);
        // Outside the range: counted nowhere.
        add_bill("2024-12-31", 999, 0);
        auto page = shown_page();
        QCOMPARE(page->table->rowCount(), 10);
        QCOMPARE(column_texts(page->table, 1), amounts);
        QCOMPARE(page->hint_label->text(), hint);
        QCOMPARE(card(page->card_profit), profit_card);
        QCOMPARE(page->table->item(7, 0)->text(), s("毛利（销售 − 采购）"));
        QCOMPARE(page->table->item(1, 0)->text(), QString(QChar(0x3000)) + s("其中已收"));
        // Colours: sub-rows and the cash row muted whatever the sign, other negatives red, the
        // rest the table's own colour; only gross and net bold.
        const ThemeColors& light = get_theme_colors("light");
        for (int r = 0; r < 10; ++r) {
            const bool muted = r == 1 || r == 2 || r == 4 || r == 5 || r == 9;
            const bool negative = amounts.at(r).startsWith(QLatin1Char('-'));
            if (muted)
                QCOMPARE(fg(page->table, r, 1), QColor(light["on_surface_secondary"]));
            else if (negative)
                QCOMPARE(fg(page->table, r, 1), QColor(light["danger"]));
            else
                QVERIFY2(!has_fg(page->table, r, 1), qPrintable(QString::number(r)));
            QCOMPARE(page->table->item(r, 1)->font().bold(), r == 7 || r == 8);
        }
        // All ten rows fit, whole.
        QVERIFY(page->table->viewport()->height() >= 10 * ROW_HEIGHT);
        QCOMPARE(page->table->rowAt(page->table->viewport()->height() - 1), 9);
    }

    // ---- expenses ---------------------------------------------------------------------------------

    void expense_dialog_defaults_and_limits()
    {
        ExpenseDialog today;
        // No amount yet: the box is empty and "记下来" waits for one.
        QCOMPARE(today.get_data(), (QVariantMap{{"expense_date", "2025-06-18"}, {"category", s("房租")},
                                                 {"amount", 0.0}, {"remark", ""}}));
        QCOMPARE(vnk_test::probe(today).amount_spin->text(), s(" 元"));
        QVERIFY(!vnk_test::button_with_text(&today, s("记下来"))->isEnabled());
        ExpenseDialog dated(QStringLiteral("2024-03-31"));
        QCOMPARE(vnk_test::probe(dated).date_edit->date(), QDate(2024, 3, 31));
        ExpenseDialog garbled(QStringLiteral("31/03/2024"));
        QCOMPARE(vnk_test::probe(garbled).date_edit->date(), QDate(2025, 6, 18));
        QCOMPARE(vnk_test::probe(today).category_combo->count(), SQLiteManager::EXPENSE_CATEGORIES.size());
        QVERIFY(!vnk_test::probe(today).category_combo->isEditable());
        // An amount above the most stays as typed (never one digit short); the red hint names the
        // most and "记下来" waits until it is lowered.
        vnk_test::retype(vnk_test::probe(today).amount_spin, QStringLiteral("12345678"));
        QCOMPARE(vnk_test::probe(today).amount_spin->value(), 12345678.0);
        QVERIFY(!vnk_test::button_with_text(&today, s("记下来"))->isEnabled());
        QLabel* hint = vnk_test::label_with_text(&today, s("金额最多可填 ¥9,999,999.99"));
        QVERIFY(hint);
        today.accept();
        QCOMPARE(today.result(), int(QDialog::Rejected));   // nothing taken
        vnk_test::retype(vnk_test::probe(today).amount_spin, QStringLiteral("1234567"));
        QCOMPARE(vnk_test::probe(today).amount_spin->value(), 1234567.0);
        QVERIFY(hint->isHidden());
        QVERIFY(vnk_test::button_with_text(&today, s("记下来"))->isEnabled());
        vnk_test::probe(today).amount_spin->setValue(1.0);
        vnk_test::probe(today).amount_spin->stepUp();
        QCOMPARE(vnk_test::probe(today).amount_spin->value(), 101.0);
        vnk_test::type_text(vnk_test::probe(today).remark_input, s("  10 月 房租 \u3000"));
        QCOMPARE(today.get_data().value("remark").toString(), s("10 月 房租"));
    }

    // The amount box takes what is typed after a click, wherever the click lands and whether the
    // box had the focus or not; an amount typed after leaving the box replaces the first one.
    void expense_amount_takes_what_is_typed_data()
    {
        QTest::addColumn<QString>("where");        // left, middle or right (over the suffix)
        QTest::addColumn<bool>("from_elsewhere");   // the remark field clicked before each amount
        QTest::addColumn<QStringList>("typed");     // each typed after a click into the box
        QTest::addColumn<double>("amount");
        QTest::newRow("clicked in the middle as the form opens") << "middle" << false << QStringList{"3000"} << 3000.0;
        QTest::newRow("clicked in the middle from another field") << "middle" << true << QStringList{"3000"} << 3000.0;
        QTest::newRow("clicked at the left edge") << "left" << true << QStringList{"120.5"} << 120.5;
        QTest::newRow("clicked on the suffix") << "right" << true << QStringList{"88.88"} << 88.88;
        QTest::newRow("typed again after leaving the box") << "middle" << true << QStringList{"120.5", "300"} << 300.0;
        QTest::newRow("the largest amount") << "right" << false << QStringList{"9999999.99"} << 9999999.99;
        QTest::newRow("a decimal comma") << "middle" << false << QStringList{"12,50"} << 12.5;
        QTest::newRow("a thousands comma") << "middle" << false << QStringList{"1,200.00"} << 1200.0;
    }
    void expense_amount_takes_what_is_typed()
    {
        QFETCH(QString, where);
        QFETCH(bool, from_elsewhere);
        QFETCH(QStringList, typed);
        QFETCH(double, amount);
        ExpenseDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QPushButton* ok = vnk_test::button_with_text(&dialog, s("记下来"));
        QVERIFY(!ok->isEnabled());   // no amount yet
        QLineEdit* edit = vnk_test::probe(dialog).amount_spin->findChild<QLineEdit*>();
        const QRect r = edit->rect();
        const QPoint at = where == "left"    ? QPoint(2, r.center().y())
                          : where == "right" ? QPoint(r.width() - 3, r.center().y())
                                             : r.center();
        for (const QString& text : typed) {
            if (from_elsewhere)
                QTest::mouseClick(vnk_test::probe(dialog).remark_input, Qt::LeftButton);
            QTest::mouseClick(edit, Qt::LeftButton, {}, at);
            QTest::keyClicks(edit, text);
        }
        QCOMPARE(vnk_test::probe(dialog).amount_spin->value(), amount);
        QVERIFY(ok->isEnabled());
        QVERIFY(vnk_test::save_gallery(&dialog, QStringLiteral("expense_dialog_typed")));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.get_data().value("amount").toDouble(), amount);
    }

    void add_and_delete_expenses()
    {
        auto page = shown_page();
        choose_period(*page, s("上月"));
        // Recorded through the dialog, which opens on the last day of the range.
        const auto record = [&](const QString& category, const QString& amount, const QString& remark) {
            vnk_test::on_dialog<ExpenseDialog>([=](ExpenseDialog* d) {
                QCOMPARE(vnk_test::probe(d).date_edit->date(), QDate(2025, 5, 31));
                vnk_test::probe(d).category_combo->setCurrentText(category);
                vnk_test::retype(vnk_test::probe(d).amount_spin, amount);
                vnk_test::type_text(vnk_test::probe(d).remark_input, remark);
                QTest::mouseClick(vnk_test::button_with_text(d, s("记下来")), Qt::LeftButton);
            });
            QTest::mouseClick(page->add_expense_button, Qt::LeftButton);
            QVERIFY(settle(*page));
        };
        record(s("运费"), QStringLiteral("120.5"), s("顺丰"));
        QCOMPARE(page->status_label->text(), s("已记一笔：运费 ¥120.50"));
        record(s("房租"), QStringLiteral("3000"), QString());
        QCOMPARE(page->status_label->text(), s("已记一笔：房租 ¥3,000.00"));
        QCOMPARE(card(page->card_expense), s("¥3,120.50"));
        QCOMPARE(page->category_label->text(), s("房租 ¥3,000.00\u3000运费 ¥120.50"));
        // Same date: the later one first; headers do not reorder.
        QCOMPARE(page->expense_model->rowCount(), 2);
        QCOMPARE(page->expense_model->index(0, 1).data().toString(), s("房租"));
        QCOMPARE(page->expense_model->index(1, 2).data().toString(), s("120.50"));
        QCOMPARE(page->expense_model->index(1, 3).data(Qt::ToolTipRole).toString(), s("顺丰"));
        QVERIFY(!page->expense_model->index(0, 3).data(Qt::ToolTipRole).isValid());
        QTest::mouseClick(page->expense_table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(page->expense_table->columnViewportPosition(2) + 5, 5));
        QCOMPARE(page->expense_model->index(0, 1).data().toString(), s("房租"));

        // Nothing selected right after a reload.
        page->refresh(true);
        QVERIFY(settle(*page));
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先选中一条费用记录"));

        // Declined, then confirmed.
        click_row(*page, 0);
        prompt->answer(false);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("删除费用"));
        QVERIFY(prompt->asked().last().text.startsWith(s("删掉这笔「房租 ¥3,000.00」？")));
        QCOMPARE(page->expense_model->rowCount(), 2);
        prompt->answer(true);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QVERIFY(settle(*page));
        QCOMPARE(page->status_label->text(), s("已删除这笔费用"));
        QCOMPARE(card(page->card_expense), s("¥120.50"));
        QCOMPARE(page->expense_model->rowCount(), 1);

        // A row deleted meanwhile elsewhere: nothing deleted, the list kept until a refresh,
        // which answers the note that asked for it.
        click_row(*page, 0);
        run_sql(QStringLiteral("DELETE FROM expenses"));
        prompt->answer(true);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("删除失败，刷新后再试"));
        QCOMPARE(page->expense_model->rowCount(), 1);
        QTest::mouseClick(page->refresh_button, Qt::LeftButton);
        QVERIFY(settle(*page));
        QCOMPARE(page->expense_model->rowCount(), 0);
        QCOMPARE(page->status_label->text(), QString());

        // An expense dated outside the range is stored but not listed.
        record(s("办公"), QStringLiteral("10"), QString());
        QCOMPARE(page->expense_model->rowCount(), 1);   // dated 2025-05-31, in range
        vnk_test::on_dialog<ExpenseDialog>([](ExpenseDialog* d) {
            vnk_test::probe(d).date_edit->setDate(QDate(2025, 6, 1));
            vnk_test::retype(vnk_test::probe(d).amount_spin, QStringLiteral("5"));
            QTest::mouseClick(vnk_test::button_with_text(d, s("记下来")), Qt::LeftButton);
        });
        QTest::mouseClick(page->add_expense_button, Qt::LeftButton);
        QVERIFY(settle(*page));
        QCOMPARE(page->expense_model->rowCount(), 1);
        QCOMPARE(store().load_expenses().size(), 2);
    }

    // Expense ids come again after a restore: a snapshot taken before an expense, restored while
    // its deletion is confirmed, and another program recording an expense then, puts that other
    // expense under the id the question named. The write is checked against the expense the
    // question named, so the other one stays and the list is read again.
    void expense_replaced_while_its_deletion_is_confirmed()
    {
        const QString backups = vnk_test::make_temp_dir(QStringLiteral("expense-backups"));
        add_expense_row("2025-06-10", s("房租"), 3000);
        flush();
        const std::optional<QString> snap = BackupService().create_snapshot(backups);
        QVERIFY(snap);
        wait_for_snapshot_checks();
        const qint64 asked_id = store().add_expense(QStringLiteral("2025-06-12"), s("运费"), 80, s("顺丰"));
        auto page = shown_page();
        QCOMPARE(page->expense_model->rowCount(), 2);
        click_row(*page, 0);
        qint64 other_id = 0;
        prompt->before_answer = [&](const ScriptedPrompt::Asked& asked) {
            if (asked.title != s("删除费用"))
                return;
            SnapshotItem item;
            item.path = *snap;
            BackupService().restore(item, {false, backups});
            other_id = store().add_expense(QStringLiteral("2025-06-12"), s("工资"), 5000);
        };
        prompt->answer(true);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        prompt->before_answer = {};
        QCOMPARE(other_id, asked_id);
        const QList<QVariantMap> kept = store().load_expenses();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.first().value("id").toLongLong(), asked_id);
        QCOMPARE(kept.first().value("category").toString(), s("工资"));
        QVERIFY(prompt->asked().size() >= 2);
        QVERIFY(prompt->asked().at(prompt->asked().size() - 2).text.startsWith(s("删掉这笔「运费 ¥80.00」？")));
        QCOMPARE(prompt->asked().last().title, s("费用已变化"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        // The list shows what is stored now.
        QVERIFY(settle(*page));
        QCOMPARE(page->expense_model->rowCount(), 2);
        QCOMPARE(page->expense_model->index(0, 1).data().toString(), s("工资"));
        QCOMPARE(card(page->card_expense), s("¥8,000.00"));

        // Asked again about the expense it now shows, the delete goes through.
        click_row(*page, 0);
        prompt->answer(true);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QVERIFY(settle(*page));
        QCOMPARE(page->status_label->text(), s("已删除这笔费用"));
        QCOMPARE(store().load_expenses().size(), 1);
    }

    // Store failures in the two commands are shown, never thrown out of the slot.
    void expense_store_failures_are_shown()
    {
        add_expense_row("2025-06-01", s("工资"), 500);
        auto page = shown_page();
        run_sql(QStringLiteral("ALTER TABLE expenses RENAME TO expenses_away"));
        vnk_test::LogCapture logs;
        // The form says so and stays open with what was typed.
        bool kept = false;
        vnk_test::on_dialog<ExpenseDialog>([&](ExpenseDialog* d) {
            vnk_test::retype(vnk_test::probe(d).amount_spin, QStringLiteral("1234.5"));
            vnk_test::probe(d).remark_input->setText(s("十月房租"));
            QTest::mouseClick(vnk_test::button_with_text(d, s("记下来")), Qt::LeftButton);
            kept = d->isVisible() && vnk_test::probe(d).amount_spin->value() == 1234.5 && vnk_test::probe(d).remark_input->text() == s("十月房租");
            d->reject();
        });
        QTest::mouseClick(page->add_expense_button, Qt::LeftButton);
        QVERIFY(kept);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().last().title, s("保存失败"));
        QVERIFY(prompt->asked().last().text.startsWith(s("这笔开销没能记下来：\n")));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Critical);

        click_row(*page, 0);
        prompt->answer(true);
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("删除失败"));
        QCOMPARE(page->expense_model->rowCount(), 1);
        run_sql(QStringLiteral("ALTER TABLE expenses_away RENAME TO expenses"));
        QVERIFY(logs.has(QtWarningMsg, s("费用失败")));
    }

    // ---- comparison --------------------------------------------------------------------------------

    void comparison_table()
    {
        add_bill("2024-03-10", 1000, 1000);   // current: March 2024
        add_bill("2024-02-29", 800, 800);     // previous run of 31 days
        add_bill("2023-03-05", 1000, 1000);   // a year earlier
        add_purchase("2024-03-11", 1500, 1500);
        add_purchase("2024-02-10", 400, 400);
        auto page = shown_page();
        set_custom(*page, "2024-03-01", "2024-03-31");
        QCOMPARE(page->compare_table->rowCount(), 6);
        QCOMPARE(column_texts(page->compare_table, 0),
                 (QStringList{s("销售收入"), s("采购成本"), s("费用合计"), s("毛利"), s("净利"), s("现金净流入")}));
        QCOMPARE(row_texts(page->compare_table, 0),
                 (QStringList{s("销售收入"), "1,000.00", "800.00", "+25.0%", "1,000.00", "+0.0%"}));
        QCOMPARE(row_texts(page->compare_table, 3),
                 (QStringList{s("毛利"), "-500.00", "400.00", "-225.0%", "1,000.00", "-150.0%"}));
        QCOMPARE(row_texts(page->compare_table, 2), (QStringList{s("费用合计"), "0.00", "0.00", "—", "0.00", "—"}));
        QCOMPARE(page->compare_hint->text(), s("上期：2024-01-30 ~ 2024-02-29（与本期等长）；去年同期：2023-03-01 ~ "
                                               "2023-03-31。毛利与净利为负时显示红字。"));
        const ThemeColors& light = get_theme_colors("light");
        QCOMPARE(fg(page->compare_table, 3, 1), QColor(light["danger"]));   // negative value
        QCOMPARE(fg(page->compare_table, 3, 3), QColor(light["danger"]));   // fall
        QCOMPARE(fg(page->compare_table, 1, 3), QColor(light["success"]));  // a rising cost is still "+"
        QVERIFY(!has_fg(page->compare_table, 2, 3));                        // no base
        QVERIFY(page->compare_table->item(3, 0)->font().bold() && page->compare_table->item(3, 4)->font().bold());
        QVERIFY(!page->compare_table->item(3, 3)->font().bold() && !page->compare_table->item(0, 1)->font().bold());

        // An earlier range that cannot be read (the worker's read of them, here on the test's
        // thread): nothing of it is written, the failure is named.
        SummaryTab::Loaded loaded = SummaryTab::_read_figures(store(), {"2024-03-01", "2024-03-31"});
        run_sql(QStringLiteral("ALTER TABLE expenses RENAME COLUMN category TO kind"));
        {
            vnk_test::LogCapture logs;
            SummaryTab::_read_comparison(store(), loaded);
            QVERIFY(logs.has(QtWarningMsg, s("读取对比数据失败")));
        }
        run_sql(QStringLiteral("ALTER TABLE expenses RENAME COLUMN kind TO category"));
        page->_fill_compare(loaded, SummaryTab::_metrics_of(loaded.income, loaded.purchase, loaded.expense));
        QCOMPARE(page->compare_table->rowCount(), 0);
        QVERIFY(page->compare_hint->text().startsWith(s("读取失败：")));
    }

    // ---- ranking ----------------------------------------------------------------------------------

    void ranking_is_read_once_per_range_for_the_visible_tab()
    {
        pending += QStringLiteral("INSERT INTO products (name, model, cost_price) VALUES ('扳手', 'B-1', '6');");
        add_bill("2025-03-01", 100, 100, s("甲"), s("扳手"), 10);
        flush();
        vnk_test::StatementLog log;
        SummaryTab page;
        page.resize(1280, 860);
        page.detail_tabs->setCurrentIndex(2);   // before any recompute: nothing to fill
        QCOMPARE(log.matching(RANKING_READ).size(), 0);
        page.detail_tabs->setCurrentIndex(0);
        page.show();
        QVERIFY(settle(page));
        QCOMPARE(log.matching(RANKING_READ).size(), 0);   // the expense tab is current

        page.detail_tabs->setCurrentIndex(2);
        QVERIFY(wait_ranking(page));
        QCOMPARE(log.matching(RANKING_READ).size(), 1);
        QCOMPARE(row_texts(page.rank_tables["customer"], 0),
                 (QStringList{s("甲"), "1", "100.00", "60.00", "40.00", "40.0%"}));
        page.detail_tabs->setCurrentIndex(0);
        page.detail_tabs->setCurrentIndex(2);
        QCOMPARE(log.matching(RANKING_READ).size(), 1);   // already filled for this range
        page.detail_tabs->setCurrentIndex(3);
        QVERIFY(wait_ranking(page));
        QCOMPARE(log.matching(RANKING_READ).size(), 2);

        // A recompute while a ranking tab shows fills it on the next turn of the event loop;
        // of two recomputes before that turn only the second reads.
        log.clear();
        page.period_combo->setCurrentIndex(page.period_combo->findText(s("本季度")));
        page.period_combo->setCurrentIndex(page.period_combo->findText(s("去年")));
        QCOMPARE(log.matching(RANKING_READ).size(), 0);
        QVERIFY(wait_ranking(page));
        QCOMPARE(log.matching(RANKING_READ).size(), 1);
        QCOMPARE(page.rank_tables["product"]->rowCount(), 0);
        QCOMPARE(page.rank_hints["product"]->text(), s("这期间没有销售单据。开单后这里按商品排出销售额与毛利。"));
        // The other ranking counts as unfilled again.
        page.detail_tabs->setCurrentIndex(2);
        QVERIFY(wait_ranking(page));
        QCOMPARE(page.rank_hints["customer"]->text(), s("这期间没有销售单据。开单后这里按客户排出销售额与毛利。"));
        QCOMPARE(log.matching(RANKING_READ).size(), 2);
    }

    void ranking_rows_totals_and_hints()
    {
        // 55 products, one without cost, one sold at a loss, one sold in fractions.
        QString sql;
        for (int i = 1; i <= 55; ++i)
            sql += QStringLiteral("INSERT INTO products (id, name, model, cost_price) VALUES (%1, 'P%1', '%2', '%3');")
                       .arg(i)
                       .arg(i == 2 ? QString() : QStringLiteral("M%1").arg(i))
                       .arg(i == 1 ? QStringLiteral("0") : i == 3 ? QStringLiteral("500") : QStringLiteral("1"));
        pending += sql;
        add_bill("2025-02-01", 10000, 10000, s("甲"), QStringLiteral("P1"), 12345);
        add_bill("2025-02-02", 1000, 1000, s("乙"), QStringLiteral("P2"), 2.5);
        add_bill("2025-02-03", 1000, 1000, s("乙"), QStringLiteral("P3"), 4);
        for (int i = 4; i <= 55; ++i)
            add_bill("2025-02-04", 10 + i, 0, s("丙"), QStringLiteral("P%1").arg(i), 1);
        auto page = shown_page();
        page->detail_tabs->setCurrentIndex(3);
        QVERIFY(wait_ranking(*page));
        QTableWidget* t = page->rank_tables["product"];
        QCOMPARE(t->rowCount(), 51);
        QCOMPARE(row_texts(t, 0), (QStringList{"P1", "M1", "12345", "10,000.00", "0.00", "10,000.00", "100.0%"}));
        QCOMPARE(row_texts(t, 1), (QStringList{"P3", "M3", "4", "1,000.00", "2,000.00", "-1,000.00", "-100.0%"}));
        QCOMPARE(row_texts(t, 2), (QStringList{"P2", "", "2.50", "1,000.00", "2.50", "997.50", "99.8%"}));
        QCOMPARE(t->item(0, 0)->toolTip(), QStringLiteral("M1"));
        QVERIFY(t->item(2, 0)->toolTip().isEmpty());
        const ThemeColors& light = get_theme_colors("light");
        QCOMPARE(fg(t, 1, 5), QColor(light["danger"]));
        QCOMPARE(fg(t, 1, 6), QColor(light["danger"]));
        QVERIFY(!has_fg(t, 0, 5));
        // Totals over all 55, the label counting the rows shown, bold and uncoloured.
        const double amount = 12000 + (14 + 65) * 52 / 2.0;
        QCOMPARE(row_texts(t, 50).mid(0, 4), (QStringList{s("合计（共 50 项）"), "", "", _money(amount)}));
        QVERIFY(t->item(50, 5)->font().bold() && !has_fg(t, 50, 5));
        QCOMPARE(page->rank_hints["product"]->text(),
                 s("共 55 项，只显示销售额前 50 项；其中 ¥10,000.00 的销售额没有商品成本（商品档案没填成本价，或属于临时商品），"
                   "这部分按成本 0 计，毛利率会偏高。"));

        page->detail_tabs->setCurrentIndex(2);
        QVERIFY(wait_ranking(*page));
        QCOMPARE(page->rank_tables["customer"]->rowCount(), 4);
        QCOMPARE(row_texts(page->rank_tables["customer"], 3).mid(0, 2), (QStringList{s("合计"), ""}));
        QCOMPARE(row_texts(page->rank_tables["customer"], 2).mid(0, 2), (QStringList{s("乙"), "2"}));
    }

    // A customer's row holds every bill of the customer by the rule the statistics and the
    // receivables follow: one deleted and added again under the same name is one row with both
    // bills. Renamed from elsewhere, it shows under the new name at the next entry with its own
    // bill, and the bill of the customer gone is no one's, under the name printed on it.
    void ranking_counts_a_customer_added_again_as_one()
    {
        pending += QStringLiteral("INSERT INTO customers (id, name) VALUES (2, '回头客');");
        for (const auto& [id, customer, amount] : {std::tuple{1, 1, 1000}, std::tuple{2, 2, 500}})
            pending += QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_id, customer_name, total_amount, "
                                      "received, unpaid) VALUES (%1, 'KD-%1', '2025-03-0%1', %2, '回头客', %3, 0, %3);"
                                      "INSERT INTO bill_items (bill_id, name, quantity, amount, bill_date, customer_id, "
                                      "customer_name) VALUES (%1, '货', 1, %3, '2025-03-0%1', %2, '回头客');")
                           .arg(id)
                           .arg(customer)
                           .arg(amount);
        auto page = shown_page();
        page->detail_tabs->setCurrentIndex(page->_rank_tab_index.value(QStringLiteral("customer")));
        QVERIFY(wait_ranking(*page));
        QTableWidget* t = page->rank_tables["customer"];
        QCOMPARE(t->rowCount(), 2);   // the customer and the total
        QCOMPARE(row_texts(t, 0).mid(0, 3), (QStringList{s("回头客"), "2", "1,500.00"}));

        run_sql(QStringLiteral("UPDATE customers SET name = '老主顾' WHERE id = 2"));
        QSignalSpy filled(page.get(), &SummaryTab::ranking_filled);
        page->refresh();   // entering the page
        QVERIFY(settle(*page));
        QVERIFY(filled.size() > 0 || filled.wait(10000));
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(row_texts(t, 0).mid(0, 3), (QStringList{s("回头客"), "1", "1,000.00"}));
        QCOMPARE(row_texts(t, 1).mid(0, 3), (QStringList{s("老主顾"), "1", "500.00"}));
    }

    // The ranking's money by the money rule: a cost of 0.5 × 2.25 = 1.125 is 1.13, as the
    // workbook's ROUND gives it, in the rows and in the totals.
    void ranking_money_by_the_money_rule()
    {
        pending += QStringLiteral("INSERT INTO products (name, model, cost_price) VALUES ('垫圈', 'D-1', '2.25');");
        add_bill("2025-02-01", 10, 10, s("甲"), s("垫圈"), 0.5);
        auto page = shown_page();
        page->detail_tabs->setCurrentIndex(page->_rank_tab_index.value(QStringLiteral("customer")));
        QVERIFY(wait_ranking(*page));
        QTableWidget* t = page->rank_tables["customer"];
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(row_texts(t, 0), (QStringList{s("甲"), "1", "10.00", "1.13", "8.87", "88.7%"}));
        QCOMPARE(row_texts(t, 1), (QStringList{s("合计"), "", "10.00", "1.13", "8.87", "88.7%"}));
    }

    // The expense categories over the list: largest first, old rows without a category counted
    // as 其他 and placed by the sum, amounts by the money rule (one stored by an older program
    // as 1.125 is ¥1.13, on the line and on the card).
    void expense_categories_data()
    {
        QTest::addColumn<QStringList>("rows");   // "category=amount"
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("card");
        QTest::newRow("largest first") << QStringList{s("运费=100"), s("房租=300")}
                                       << s("房租 ¥300.00\u3000运费 ¥100.00") << s("¥400.00");
        QTest::newRow("no category counted as 其他, placed by the sum")
            << QStringList{s("房租=300"), s("其他=200"), s("=150"), s("运费=250")}
            << s("其他 ¥350.00\u3000房租 ¥300.00\u3000运费 ¥250.00") << s("¥900.00");
        QTest::newRow("an amount on a tie") << QStringList{s("办公=1.125")} << s("办公 ¥1.13") << s("¥1.13");
    }
    void expense_categories()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, line);
        QFETCH(QString, card);
        for (const QString& row : rows)
            add_expense_row("2025-03-01", row.section(QLatin1Char('='), 0, 0), row.section(QLatin1Char('='), 1).toDouble());
        auto page = shown_page();
        QCOMPARE(page->category_label->text(), line);
        QCOMPARE(this->card(page->card_expense), card);
    }

    // While a ranking is computed for a range, its table holds no rows of another range: on a
    // tab turned to after a range switch (filled in the tab's handler) and on the tab on screen
    // during a switch (filled on the turn after the figures); rows of the same range stay.
    void ranking_shows_no_rows_of_another_period()
    {
        pending += QStringLiteral("INSERT INTO products (name, model, cost_price) VALUES ('扳手', 'B-1', '6');");
        add_bill("2025-03-01", 100, 100, s("甲"), s("扳手"), 10);
        add_bill("2024-03-01", 50, 50, s("乙"), s("扳手"), 5);
        auto page = shown_page();
        QTableWidget* t = page->rank_tables["customer"];
        QLabel* hint = page->rank_hints["customer"];
        page->detail_tabs->setCurrentIndex(2);
        QVERIFY(wait_ranking(*page));
        QCOMPARE(t->item(0, 0)->text(), s("甲"));

        page->detail_tabs->setCurrentIndex(0);
        choose_period(*page, s("去年"));
        page->detail_tabs->setCurrentIndex(2);
        QCOMPARE(t->rowCount(), 0);
        QCOMPARE(hint->text(), s("正在计算…"));
        QVERIFY(wait_ranking(*page));
        QCOMPARE(t->item(0, 0)->text(), s("乙"));

        // Looked at on the turn right after the fill has started, before its result can land.
        int rows_while = -1;
        QString hint_while;
        connect(page.get(), &SummaryTab::figures_shown, this, [&] {
            QTimer::singleShot(0, page.get(), [&] {
                rows_while = t->rowCount();
                hint_while = hint->text();
            });
        });
        page->period_combo->setCurrentIndex(page->period_combo->findText(s("今年")));
        QVERIFY(wait_ranking(*page));
        QCOMPARE(rows_while, 0);
        QCOMPARE(hint_while, s("正在计算…"));
        QCOMPARE(t->item(0, 0)->text(), s("甲"));

        // The same range read again after a new bill: its rows stay while the new ones are computed.
        add_bill("2025-04-01", 30, 30, s("丙"), s("扳手"), 1);
        flush();
        page->refresh();
        QVERIFY(wait_ranking(*page));
        QCOMPARE(rows_while, 2);
        QCOMPARE(t->rowCount(), 3);
        QVERIFY(settle(*page));
    }

    void ranking_failure_is_shown_and_not_retried_by_tab_switch()
    {
        add_bill("2025-02-01", 100, 100, s("甲"));
        auto page = shown_page();
        vnk_test::LogCapture logs;
        run_sql(QStringLiteral("ALTER TABLE bill_items RENAME TO bill_items_away"));
        vnk_test::StatementLog log;
        page->detail_tabs->setCurrentIndex(2);
        QVERIFY(wait_ranking(*page));
        QCOMPARE(page->rank_tables["customer"]->rowCount(), 0);
        QVERIFY(page->rank_hints["customer"]->text().startsWith(s("读取失败：")));
        page->detail_tabs->setCurrentIndex(0);
        page->detail_tabs->setCurrentIndex(2);
        QCOMPARE(page->rank_hints["customer"]->text().left(5), s("读取失败："));
        run_sql(QStringLiteral("ALTER TABLE bill_items_away RENAME TO bill_items"));
        QVERIFY(logs.has(QtWarningMsg, s("读取利润排行失败")));
    }

    // ---- figures that follow the database ------------------------------------------------------

    // Changes that keep every whole-table count and sum, by this program and by a second program
    // on the folder (the sqlite3 shell): the next entry to the page shows what a forced read
    // shows, step by step.
    void figures_follow_changes_that_keep_the_sums_data()
    {
        QTest::addColumn<QString>("who");   // store, sql (another connection) or shell
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("a purchase re-saved a year earlier") << "store" << QStringList{"2024-03-02", "2025-03-02"};
        QTest::newRow("a bill's date moved out of the range and back")
            << "shell"
            << QStringList{"UPDATE bills SET bill_date = '2024-03-01' WHERE number = 'KD-A'",
                           "UPDATE bills SET bill_date = '2025-03-01' WHERE number = 'KD-A'"};
        QTest::newRow("amounts swapped between two bills")
            << "shell"
            << QStringList{"UPDATE bills SET total_amount = 1000 + 700 - total_amount, received = 0, unpaid = "
                           "1700 - total_amount WHERE number IN ('KD-A', 'KD-B')"};
        QTest::newRow("an expense's date moved out of the range and back")
            << "sql"
            << QStringList{"UPDATE expenses SET expense_date = '2024-12-31'", "UPDATE expenses SET expense_date = '2025-02-02'"};
        QTest::newRow("a payment moved between two bills")
            << "sql" << QStringList{"UPDATE bills SET received = 1000 - received, unpaid = total_amount - (1000 - received)"};
    }
    void figures_follow_changes_that_keep_the_sums()
    {
        QFETCH(QString, who);
        QFETCH(QStringList, steps);
        pending += QStringLiteral("INSERT INTO bills (number, bill_date, total_amount, received, unpaid) VALUES "
                                  "('KD-A', '2025-03-01', 1000, 1000, 0), ('KD-B', '2024-05-01', 700, 0, 700);");
        add_expense_row("2025-02-02", s("房租"), 300);
        flush();
        Purchase order = vnk_test::purchase("2025-03-02", {vnk_test::purchase_line(s("螺栓"), 5)}, 300);
        store().create_purchase(order);
        auto page = shown_page();
        for (const QString& step : steps) {
            if (who == "store") {
                order.purchase_date = step;   // saved again with only its date changed
                store().create_purchase(order);
            } else if (who == "sql") {
                run_sql(step);
            } else {
                QVERIFY(vnk_test::run_sql_in_shell(store().db_file, step));
            }
            page->refresh();   // entering the page
            QVERIFY(settle(*page));
            const QStringList shown = page_texts(*page);
            page->refresh(true);
            QVERIFY(settle(*page));
            QCOMPARE(shown, page_texts(*page));
        }
    }

    // Seeded random changes through the store, through plain SQL on another connection and
    // through a second program, with range switches and the page hidden and shown between
    // them: after each one the page, entered as the window enters it, shows what a forced
    // read shows.
    void figures_equal_a_forced_read_after_random_changes()
    {
        std::mt19937 rng(20250618);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const auto date = [&] { return QDate(2024, 1, 1).addDays(pick(0, 560)).toString(DATE_FORMAT); };
        for (int i = 0; i < 30; ++i) {
            add_bill(date(), pick(100, 90000) / 100.0, 0, s("客户%1").arg(pick(1, 5)));
            add_expense_row(date(), SQLiteManager::EXPENSE_CATEGORIES.at(pick(0, 5)), pick(100, 50000) / 100.0);
        }
        flush();
        QList<Purchase> orders;
        for (int i = 0; i < 6; ++i) {
            orders << vnk_test::purchase(date(), {vnk_test::purchase_line(s("螺栓"), pick(1, 9))}, pick(100, 90000) / 100.0);
            store().create_purchase(orders.last());
        }
        auto page = shown_page();
        const auto some = [&](const QString& table) {
            const QList<QVariantMap> ids = vnk_test::query_rows(store().db_file, QStringLiteral("SELECT id FROM %1").arg(table));
            return ids.isEmpty() ? qint64(0) : ids.at(pick(0, int(ids.size()) - 1)).value("id").toLongLong();
        };
        // Statements for plain SQL and for the second program.
        const auto statement = [&]() -> QString {
            const qint64 a = some("bills"), b = some("bills"), e = some("expenses"), p = some("purchases");
            switch (pick(0, 6)) {
            case 0: return QStringLiteral("UPDATE bills SET bill_date = '%1' WHERE id = %2").arg(date()).arg(a);
            case 1: return QStringLiteral("UPDATE bills SET total_amount = CASE id WHEN %1 THEN (SELECT total_amount FROM bills "
                                          "WHERE id = %2) ELSE (SELECT total_amount FROM bills WHERE id = %1) END WHERE id IN (%1, %2)")
                        .arg(a).arg(b);
            case 2: return QStringLiteral("UPDATE expenses SET expense_date = '%1' WHERE id = %2").arg(date()).arg(e);
            case 3: return QStringLiteral("UPDATE expenses SET amount = CASE id WHEN %1 THEN (SELECT amount FROM expenses "
                                          "WHERE id = %2) ELSE (SELECT amount FROM expenses WHERE id = %1) END WHERE id IN (%1, %2)")
                        .arg(e).arg(some("expenses"));
            case 4: return QStringLiteral("UPDATE purchases SET purchase_date = '%1' WHERE id = %2").arg(date()).arg(p);
            case 5: return QStringLiteral("UPDATE bills SET received = MIN(total_amount, %1), unpaid = total_amount - "
                                          "MIN(total_amount, %1) WHERE id = %2").arg(pick(0, 500)).arg(a);
            default: return QStringLiteral("DELETE FROM expenses WHERE id = %1").arg(e);
            }
        };
        const QStringList periods{s("今年"), s("去年"), s("本季度"), s("本月"), s("上月")};
        QStringList stale;
        for (int step = 0; step < 80; ++step) {
            QString what;
            switch (pick(0, 9)) {
            case 0:
                what = "store: an expense";
                store().add_expense(date(), SQLiteManager::EXPENSE_CATEGORIES.at(pick(0, 5)), pick(100, 90000) / 100.0);
                break;
            case 1:
                what = "store: a bill";
                vnk_test::save_bill(store(), date(), s("客户%1").arg(pick(1, 5)),
                                    {vnk_test::line(s("货"), QString(), pick(1, 9999) / 10.0, pick(1, 5))});
                break;
            case 2:
                what = "store: a payment";
                store().settle_bill(some("bills"), pick(0, 300));
                break;
            case 3: {
                what = "store: a purchase re-saved on another date";
                Purchase& order = orders[pick(0, int(orders.size()) - 1)];
                order.purchase_date = date();
                store().create_purchase(order);
                break;
            }
            case 4:
                what = "store: an expense deleted";
                store().delete_expense(some("expenses"));
                break;
            case 5:
            case 6:
                what = "sql: " + statement();
                run_sql(what.mid(5));
                break;
            case 7:
            case 8:
                what = "shell: " + statement();
                QVERIFY(vnk_test::run_sql_in_shell(store().db_file, what.mid(7)));
                break;
            default:
                what = "the range switched";
                choose_period(*page, periods.at(pick(0, int(periods.size()) - 1)));
                break;
            }
            if (pick(0, 3) == 0) {   // another page was shown meanwhile
                page->hide();
                page->show();
            }
            page->refresh();   // entering the page
            QVERIFY(settle(*page));
            const QStringList shown = page_texts(*page);
            page->refresh(true);
            QVERIFY(settle(*page));
            if (shown != page_texts(*page))
                stale << QStringLiteral("step %1: %2").arg(step).arg(what);
        }
        QVERIFY2(stale.isEmpty(), qPrintable(stale.join("\n")));
    }

    // ---- every figure against plain SQL -------------------------------------------------------------

    void figures_match_plain_sql()
    {
        std::mt19937 rng(20251218);   // fixed: the same shop every run
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const QDate first(2022, 11, 1);
        const auto day = [&] { return first.addDays(pick(0, 1000)).toString(DATE_FORMAT); };
        // Merchant codes are unique; some products have none.
        const auto model_of = [](int p) { return p % 8 == 0 ? QString() : QStringLiteral("M%1").arg(p); };
        QString sql;
        for (int p = 1; p <= 40; ++p)   // cost prices in cents; some none, some zero
            sql += QStringLiteral("INSERT INTO products (id, name, model, cost_price) VALUES (%1, 'P%2', '%3', %4);")
                       .arg(p)
                       .arg(p % 37)
                       .arg(model_of(p))
                       .arg(p % 9 == 0 ? QStringLiteral("NULL") : QString::number(pick(0, 5000) / 100.0));
        int line_id = 0;
        for (int b = 1; b <= 500; ++b) {
            const QString date = day();
            const int customer = pick(1, 25);
            double total = 0;
            for (int l = pick(1, 4); l > 0; --l) {
                const int product = pick(1, 48);   // above 40: a product deleted since
                const int quantity = pick(1, 30);
                const double amount = pick(100, 90000) / 100.0;
                total += amount;
                sql += QStringLiteral("INSERT INTO bill_items (id, bill_id, product_id, name, model, quantity, amount, "
                                      "bill_date, customer_id, customer_name) VALUES (%1, %2, %3, 'P%4', '%5', %6, "
                                      "%7, '%8', %9, 'C%9');")
                           .arg(++line_id)
                           .arg(b)
                           .arg(pick(0, 9) == 0 ? QStringLiteral("NULL") : QString::number(product))
                           .arg(product % 37)
                           .arg(model_of(product))
                           .arg(quantity)
                           .arg(amount)
                           .arg(date)
                           .arg(customer);
            }
            const double received = pick(0, 2) == 0 ? 0.0 : std::round(total * pick(0, 100)) / 100.0;
            if (b % 50 != 7)   // a few lines whose bill was deleted
                sql += QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, "
                                      "unpaid) VALUES (%1, 'KD%1', '%2', 'C%3', %4, %5, %6);")
                           .arg(b)
                           .arg(date)
                           .arg(customer)
                           .arg(total, 0, 'f', 2)
                           .arg(received, 0, 'f', 2)
                           .arg(total - received, 0, 'f', 2);
        }
        for (int p = 1; p <= 150; ++p) {
            const bool pending = pick(0, 6) == 0;
            const double total = pick(1000, 500000) / 100.0;
            const double paid = pending ? 0.0 : std::round(total * pick(0, 100)) / 100.0;
            sql += QStringLiteral("INSERT INTO purchases (number, purchase_date, total_amount, paid, unpaid) VALUES "
                                  "('CG%1', '%2', %3, %4, %5);")
                       .arg(p)
                       .arg(day())
                       .arg(pending ? QStringLiteral("NULL") : QString::number(total, 'f', 2))
                       .arg(paid, 0, 'f', 2)
                       .arg(pending ? 0.0 : total - paid, 0, 'f', 2);
        }
        for (int e = 1; e <= 200; ++e)
            sql += QStringLiteral("INSERT INTO expenses (expense_date, category, amount) VALUES ('%1', '%2', %3);")
                       .arg(day(), SQLiteManager::EXPENSE_CATEGORIES.at(pick(0, 5)))
                       .arg(pick(1, 300000) / 100.0);
        run_sql(sql);

        const QString db = store().db_file;
        const auto value = [&](const QString& q, const Range& r) {
            return vnk_test::query_value(db, q, {r.first, r.second}).toDouble();
        };
        // The six figures of a range, computed here in SQL alone.
        const auto figures = [&](const Range& r) {
            const double income = value("SELECT TOTAL(total_amount) FROM bills WHERE bill_date BETWEEN ? AND ?", r);
            const double received = value("SELECT TOTAL(received) FROM bills WHERE bill_date BETWEEN ? AND ?", r);
            const double cost = value("SELECT TOTAL(total_amount) FROM purchases WHERE purchase_date BETWEEN ? AND ?", r);
            const double paid = value("SELECT TOTAL(paid) FROM purchases WHERE purchase_date BETWEEN ? AND ?", r);
            const double spent = value("SELECT ROUND(TOTAL(amount), 2) FROM expenses WHERE expense_date BETWEEN ? AND ?", r);
            const double gross = std::round((income - cost) * 100) / 100;
            return QList<double>{income, cost, spent, gross, std::round((gross - spent) * 100) / 100,
                                 std::round((received - paid - spent) * 100) / 100};
        };
        const QString ranking_sql = QStringLiteral(
            "WITH lines AS (SELECT i.bill_id, %1 AS k, i.quantity AS q, i.amount AS a, "
            " CASE WHEN p.id IS NOT NULL AND p.cost_price IS NOT NULL THEN CAST(p.cost_price AS REAL) "
            "  ELSE COALESCE((SELECT CAST(n.cost_price AS REAL) FROM products n WHERE n.name = i.name AND "
            "   n.model = i.model LIMIT 1), 0) END AS uc "
            " FROM bill_items i LEFT JOIN products p ON p.id = i.product_id "
            " WHERE i.bill_date BETWEEN ? AND ? AND i.bill_id IN (SELECT id FROM bills)) "
            "SELECT k, SUM(q) AS q, SUM(a) AS a, SUM(q * uc) AS c, COUNT(DISTINCT bill_id) AS b FROM lines "
            "GROUP BY k ORDER BY a DESC");

        const QList<Range> ranges{{"2023-01-01", "2023-12-31"}, {"2024-02-01", "2024-02-29"},
                                  {"2024-02-29", "2024-03-05"}, {"2025-01-01", "2025-06-18"},
                                  {"2022-11-01", "2025-08-01"}, {"2024-06-15", "2024-06-15"}};
        auto page = shown_page();
        int compared = 0, mismatches = 0;
        const auto check = [&](const QString& what, const QString& got, const QString& want) {
            ++compared;
            if (got != want) {
                ++mismatches;
                qWarning("%s: page %s, SQL %s", qPrintable(what), qPrintable(got), qPrintable(want));
            }
        };
        // The two rankings of the page's range (read on their worker) against the same in SQL.
        const auto check_rankings = [&](const Range& r, const QString& at) {
            for (const QString& by : {QStringLiteral("customer"), QStringLiteral("product")}) {
                page->detail_tabs->setCurrentIndex(by == QStringLiteral("customer") ? 2 : 3);
                if (page->rank_hints[by]->text() == s("正在计算…"))
                    QVERIFY(wait_ranking(*page));
                const QString key = by == QStringLiteral("customer") ? QStringLiteral("i.customer_id")
                                                                      : QStringLiteral("COALESCE(i.product_id, -1) || '/' || i.name || '/' || i.model");
                const QList<QVariantMap> want = vnk_test::query_rows(db, ranking_sql.arg(key), {r.first, r.second});
                QTableWidget* t = page->rank_tables[by];
                const auto text = [&](int row, int column) {
                    return t->item(row, column) ? t->item(row, column)->text() : QStringLiteral("(no cell)");
                };
                const int shown = int(std::min<qsizetype>(want.size(), RANK_LIMIT));
                check(at + " " + by + " rows", QString::number(t->rowCount()),
                      QString::number(shown == 0 ? 0 : shown + 1));
                double all_amount = 0, all_cost = 0;
                for (const QVariantMap& w : want) {
                    all_amount += w["a"].toDouble();
                    all_cost += w["c"].toDouble();
                }
                for (int i = 0; i < shown && i < t->rowCount(); ++i) {
                    const QVariantMap& w = want[i];
                    const int base = by == QStringLiteral("customer") ? 2 : 3;
                    const double amount = std::round(w["a"].toDouble() * 100) / 100;
                    const double cost = std::round(w["c"].toDouble() * 100) / 100;
                    check(at + " " + by + " amount", text(i, base), _money(amount));
                    check(at + " " + by + " cost", text(i, base + 1), _money(cost));
                    check(at + " " + by + " profit", text(i, base + 2), _money(amount - cost));
                    if (by == QStringLiteral("customer"))
                        check(at + " bills", text(i, 1), w["b"].toString());
                    else
                        check(at + " quantity", text(i, 2), QString::number(w["q"].toLongLong()));
                }
                if (shown > 0) {
                    const int base = by == QStringLiteral("customer") ? 2 : 3;
                    check(at + " " + by + " total", text(shown, base),
                          _money(std::round(all_amount * 100) / 100));
                    check(at + " " + by + " total cost", text(shown, base + 1),
                          _money(std::round(all_cost * 100) / 100));
                }
            }
            page->detail_tabs->setCurrentIndex(0);
        };
        vnk_test::ExpectedWarnings mismatch_lines({QStringLiteral("page")});
        for (const Range& r : ranges) {
            set_custom(*page, r.first, r.second);
            const QString at = r.first + QStringLiteral("~") + r.second;
            const QList<double> now = figures(r);
            const QDate a = QDate::fromString(r.first, DATE_FORMAT), b = QDate::fromString(r.second, DATE_FORMAT);
            const QList<double> before = figures(previous_range(a, b));
            const QList<double> earlier = figures(year_earlier_range(a, b));
            check(at + " income card", card(page->card_income), "¥" + _money(now[0]));
            check(at + " purchase card", card(page->card_purchase), "¥" + _money(now[1]));
            check(at + " expense card", card(page->card_expense), "¥" + _money(now[2]));
            check(at + " profit card", card(page->card_profit), "¥" + _money(now[4]));
            check(at + " gross row", page->table->item(7, 1)->text(), _money(now[3]));
            check(at + " cash row", page->table->item(9, 1)->text(), _money(now[5]));
            for (int i = 0; i < 6; ++i) {
                check(at + " compare now", page->compare_table->item(i, 1)->text(), _money(now[i]));
                check(at + " compare before", page->compare_table->item(i, 2)->text(), _money(before[i]));
                check(at + " compare year", page->compare_table->item(i, 4)->text(), _money(earlier[i]));
                check(at + " change", page->compare_table->item(i, 3)->text(), summary::change_text(now[i], before[i]));
            }
            check_rankings(r, at);
        }

        // The store changed under the page: every kind of change to what the rankings add up,
        // each seen by the page's next refresh (the range unchanged) and by a range switch.
        QString new_bills;
        for (int b = 501; b <= 530; ++b) {
            new_bills += QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_name, total_amount) VALUES "
                                        "(%1, 'KD%1', '2024-02-%2', 'C%3', 0);")
                             .arg(b)
                             .arg(b % 28 + 1, 2, 10, QLatin1Char('0'))
                             .arg(b % 25 + 1);
            new_bills += QStringLiteral("INSERT INTO bill_items (bill_id, product_id, name, model, quantity, amount, "
                                        "bill_date, customer_id, customer_name) VALUES (%1, %2, 'P%3', 'M%2', %4, %5, "
                                        "'2024-02-%6', %7, 'C%7');")
                             .arg(b)
                             .arg(b % 45 + 1)
                             .arg((b % 45 + 1) % 37)
                             .arg(b % 9 + 1)
                             .arg(b * 1.75)
                             .arg(b % 28 + 1, 2, 10, QLatin1Char('0'))
                             .arg(b % 25 + 1);
        }
        const QList<QPair<QString, QString>> changes{
            {"new bills", new_bills},
            {"lines edited", "UPDATE bill_items SET amount = amount + 1.25, quantity = quantity + 1 WHERE id % 7 = 0;"
                             "UPDATE bill_items SET customer_id = 3, customer_name = 'C3' WHERE id % 5 = 0"},
            {"lines moved to another day", "UPDATE bill_items SET bill_date = '2024-02-10' WHERE id % 11 = 0"},
            {"bills and lines deleted", "DELETE FROM bills WHERE id % 13 = 0; DELETE FROM bill_items WHERE id % 17 = 0"},
            {"costs changed", "UPDATE products SET cost_price = CAST(id * 1.5 AS TEXT) WHERE id % 3 = 0;"
                              "UPDATE products SET cost_price = NULL WHERE id % 4 = 0; DELETE FROM products WHERE id = 5;"
                              "INSERT INTO products (id, name, model, cost_price) VALUES (41, 'P4', 'M41', '7.25')"},
        };
        const Range february{"2024-02-01", "2024-02-29"}, all{"2022-11-01", "2025-08-01"};
        set_custom(*page, february.first, february.second);
        check_rankings(february, QStringLiteral("February before the changes"));   // both rankings filled
        for (const auto& [what, change] : changes) {
            run_sql(change);
            page->refresh();
            QVERIFY(settle(*page));
            check_rankings(february, QStringLiteral("after ") + what + QStringLiteral(", February"));
            set_custom(*page, all.first, all.second);
            check_rankings(all, QStringLiteral("after ") + what + QStringLiteral(", all"));
            set_custom(*page, february.first, february.second);
            check_rankings(february, QStringLiteral("after ") + what + QStringLiteral(", February again"));
        }
        QVERIFY(compared > 500);
        QCOMPARE(mismatches, 0);
    }

    // ---- room on the screen --------------------------------------------------------------------

    // The page in the window on the commonest laptop screen (1366 x 768: the window gets
    // 1326 x 680) and on a large one, with a large shop's figures: it needs no scrolling, every
    // table shows at least five rows (the breakdown all ten, the comparison all six), no figure
    // and no label is cut, and a message appears at the tabs, in view.
    void fits_the_window_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366 x 768") << QSize(1326, 680);
        QTest::newRow("1920 x 1080") << QSize(1920, 1040);
    }
    void fits_the_window()
    {
        QFETCH(QSize, size);
        pending += QStringLiteral("INSERT INTO products (id, name, model, cost_price) VALUES (1, '不锈钢六角螺栓 M8×80 加长款', "
                                  "'LS-0080', '0.85'), (2, '铜球阀 DN20', 'QF-20', '31');");
        for (int i = 0; i < 12; ++i) {
            const QString date = QDate(2024, 1 + i % 12, 10).toString(DATE_FORMAT);
            const QString now = QDate(2025, 1 + i % 5, 12).toString(DATE_FORMAT);
            add_bill(date, 98765432.1 + i, 12345678.9, s("宁波永立五金机电设备有限公司第%1分公司").arg(i), s("不锈钢六角螺栓 M8×80 加长款"), 9876543);
            add_bill(now, 123456789.12 + i, 23456789.01, s("杭州华丰机电设备有限公司第%1分公司").arg(i), s("铜球阀 DN20"), 123456);
            add_purchase(now, QVariant(87654321.98), 7654321.5);
            add_expense_row(now, SQLiteManager::EXPENSE_CATEGORIES.at(i % 6), 9999999.99, s("第 %1 笔").arg(i));
        }
        flush();
        MainWindow w;
        w.setMinimumSize(0, 0);
        w.resize(size);
        SummaryTab* page = summary_in(w);
        QVERIFY(page);
        // The figures' new widths reach the page one layout at a time (a card's, then the row's,
        // then the page's and its scroll area's), each on a later turn of the event loop.
        QTRY_COMPARE(vnk_test::cut_off_texts(page).join(QLatin1Char('|')), QString());
        QScrollArea* area = w._scroll_wrappers.value(page);
        QVERIFY(area);
        QVERIFY2(!area->verticalScrollBar()->isVisible() && !area->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("page needs %1 x %2 px, has %3 x %4")
                                .arg(page->minimumSizeHint().width())
                                .arg(page->minimumSizeHint().height())
                                .arg(area->viewport()->width())
                                .arg(area->viewport()->height())));
        const auto rows_shown = [](const QAbstractItemView* view, int row_height) {
            return view->viewport()->height() / row_height;
        };
        QCOMPARE(rows_shown(page->table, ROW_HEIGHT), 10);
        QCOMPARE(cut_cells(page->table, true), QStringList());
        const QString name = QStringLiteral("window-summary-%1x%2").arg(size.width()).arg(size.height());
        for (int tab = 0; tab < page->detail_tabs->count(); ++tab) {
            page->detail_tabs->setCurrentIndex(tab);
            if (page->_current_rank_by())
                QVERIFY(wait_ranking(*page));
            QTRY_COMPARE(vnk_test::cut_off_texts(page).join(QLatin1Char('|')), QString());   // laid out
            const QString at = page->detail_tabs->tabText(tab);
            vnk_test::save_gallery(&w, name + QStringLiteral("-%1").arg(tab));
            if (tab == 0) {
                QVERIFY2(rows_shown(page->expense_table, ROW_HEIGHT) >= 5, qPrintable(QStringLiteral("%1: %2 px").arg(at).arg(page->expense_table->viewport()->height())));
            } else {
                QTableWidget* t = tab == 1 ? page->compare_table : page->rank_tables[tab == 2 ? "customer" : "product"];
                QVERIFY2(rows_shown(t, ROW_HEIGHT) >= (tab == 1 ? 6 : 5),
                         qPrintable(QStringLiteral("%1: %2 px").arg(at).arg(t->viewport()->height())));
                QVERIFY2(t->rowCount() > 0, qPrintable(at));
                QCOMPARE(cut_cells(t, tab == 1), QStringList());
                if (tab > 1) {   // the totals row names itself whole; goods' names may be cut
                    const QModelIndex total = t->model()->index(t->rowCount() - 1, 0);
                    QVERIFY2(t->sizeHintForIndex(total).width() <= t->columnWidth(0), qPrintable(total.data().toString()));
                }
                QVERIFY2(!t->horizontalScrollBar()->isVisible(), qPrintable(at));
            }
            QCOMPARE(vnk_test::cut_off_texts(page).join(QLatin1Char('|')), QString());
            QVERIFY(vnk_test::save_gallery(&w, name + QStringLiteral("-%1").arg(tab)));
        }
        // A command's message where the commands are, whole and in view.
        page->detail_tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();   // the commands, shown again, laid out
        QTest::mouseClick(page->delete_expense_button, Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先选中一条费用记录"));
        QCoreApplication::processEvents();
        const QRect shown(page->status_label->mapTo(area->viewport(), QPoint(0, 0)), page->status_label->size());
        QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(QStringLiteral("%1,%2").arg(shown.x()).arg(shown.y())));
        QVERIFY(page->status_label->width() >= page->status_label->sizeHint().width());
        // The two commands in the tab row show whole: as tall as the style draws them, inside
        // the row (a button taller than the row loses its lower edge).
        for (QPushButton* b : {page->add_expense_button, page->delete_expense_button}) {
            QVERIFY2(b->height() >= b->minimumSizeHint().height(),
                     qPrintable(QStringLiteral("%1: %2 of %3 px").arg(b->text()).arg(b->height()).arg(b->minimumSizeHint().height())));
            QVERIFY(b->parentWidget()->rect().contains(b->geometry()));
        }
        QVERIFY(vnk_test::save_gallery(&w, name + QStringLiteral("-message")));
    }

    // ---- theme and look ----------------------------------------------------------------------------

    void theme_change_recolours_cards_and_icons()
    {
        auto page = shown_page();
        QCOMPARE(page->card_income->accent_color, QStringLiteral("#4D73CC"));   // the card's own until then
        vnk_test::StatementLog log;
        ThemeManager(qApp).apply_theme("dark");
        clear_icon_cache();
        page->refresh_icons();
        const ThemeColors& dark = get_theme_colors("dark");
        QCOMPARE(page->card_income->accent_color, dark["metric_green"]);
        QCOMPARE(page->card_purchase->accent_color, dark["metric_orange"]);
        QCOMPARE(page->card_expense->accent_color, dark["metric_blue"]);
        QCOMPARE(page->card_profit->accent_color, dark["metric_violet"]);
        QCOMPARE(log.matching(FIGURES_READ).size(), 0);   // unchanged data: no reload
        ThemeManager(qApp).apply_theme("light");
    }

    // The page in each theme, empty and with a few years of trade, for people to look at
    // (build/ui-gallery).
    void gallery_data() { vnk_test::theme_rows(); }
    void gallery()
    {
        QFETCH(QString, theme);
        ThemeManager(qApp).apply_theme(theme);
        clear_icon_cache();
        {
            SummaryTab page;
            page.resize(1366, 768);
            page.show();
            page.refresh_icons();
            QVERIFY(settle(page));
            QVERIFY(shoot(page, 1366, 768, "summary_empty_" + theme));
        }
        pending += QStringLiteral("INSERT INTO products (id, name, model, cost_price) VALUES (1, '不锈钢合页', 'HY-304', '8.5'),"
                                  " (2, '铜球阀 DN20', 'QF-20', '31'), (3, '膨胀螺丝 M8', 'PZ-8', '0');");
        for (int m = 0; m < 60; ++m) {
            const QString date = QDate(2020, 7, 1).addMonths(m).toString(DATE_FORMAT);
            add_bill(date, 1200 + m * 37, 1000 + m * 30, m % 3 ? s("宁波永立五金") : s("杭州华丰机电"), s("不锈钢合页"), 100);
            add_bill(date, 860.5, 860.5, s("上海顺达"), s("铜球阀 DN20"), 20);
            add_purchase(date, m % 7 ? QVariant(1500 + m * 10) : QVariant(), 1200);
            add_expense_row(date, SQLiteManager::EXPENSE_CATEGORIES.at(m % 6), 300 + m * 5, s("第 %1 月").arg(m));
        }
        flush();
        SummaryTab page;
        page.resize(1920, 1080);
        page.show();
        page.refresh_icons();
        QVERIFY(settle(page));
        QVERIFY(shoot(page, 1920, 1080, "summary_year_" + theme));
        set_custom(page, "2020-07-01", "2025-06-18");
        page.detail_tabs->setCurrentIndex(3);
        QVERIFY(wait_ranking(page));
        QVERIFY(shoot(page, 1920, 1080, "summary_five_years_" + theme));
        page.detail_tabs->setCurrentIndex(1);
        QVERIFY(shoot(page, 1366, 768, "summary_compare_" + theme));
        QVERIFY2(vnk_test::cut_off_texts(&page).isEmpty(), qPrintable(vnk_test::cut_off_texts(&page).join(" | ")));
        ThemeManager(qApp).apply_theme("light");
    }
};

namespace {
bool settle(SummaryTab& page) { return TestSummaryTab::settle_page(page); }
bool wait_ranking(SummaryTab& page)
{
    return QTest::qWaitFor([&] { return TestSummaryTab::ranking_settled(page); }, 30000);
}
}  // namespace

VNK_WIDGET_TEST_MAIN(TestSummaryTab)
#include "tst_summary_tab.moc"
