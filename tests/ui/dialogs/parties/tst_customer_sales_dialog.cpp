// The sales statistics window over a real store: the summary, the monthly chart of the last 12
// months (or the text in its place), the yearly table, the money text and the month keys.
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QTableWidget>
#include <QValueAxis>
#include <QtTest>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/trade_fixture.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/customer_sales_dialog.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

using namespace customer_sales;

namespace {

// Checks the sales statistics window and the helpers behind it: money text, month keys and the
// amount axis. The helper tests are table-driven, and Qt Test runs each slot once per row of its
// _data partner. The window tests fill a Shop with bills, open a CustomerSalesDialog on it and
// pump the event loop until loading() is false, because labels, chart and table can be judged only
// once the worker's sums have landed. What the slots share is the test clock, fixed at OPENED_AT,
// and the application's style; stores and dialogs are built anew in each slot.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Opened on a day of February 2025.
const QDateTime OPENED_AT(QDate(2025, 2, 10), QTime(9, 30));

// One bill in short form: the day as yyyy-MM-dd, its total, and what was paid. Leaving out the
// third value makes the bill wholly unpaid, as with {"2025-01-05", 80}.
struct Sale {
    QString date;
    double amount;
    double received = 0;
};

// A customer with the given bills (one line each) in a fresh store.
struct Shop {
    std::unique_ptr<SQLiteManager> db = vnk_test::make_empty_store();
    Customer customer;

    // The record keeps the name exactly as given, while the store and its bills get the trimmed
    // one. With "  丁公司 " the two differ, which lets a test tell text shown from the record apart
    // from the name used for storage.
    explicit Shop(const QString& name, const QList<Sale>& sales = {})
    {
        customer.name = name;
        customer.id = vnk_test::add_customer(*db, strip_name(name));
        for (const Sale& sale : sales) {
            // A quantity of 1 makes the bill's total equal to sale.amount, so expected sums can be
            // read straight from the Sale lists.
            Bill b = vnk_test::bill(sale.date, strip_name(name), {vnk_test::line(s("扳手"), {}, sale.amount, 1)});
            // The payment is set before recalc() and before the bill is stored, so the row written
            // carries it.
            b.received = sale.received;
            b.recalc();
            db->create_bill(b, std::nullopt, customer.id);
        }
    }
    static QString strip_name(const QString& n) { return n.trimmed(); }
};

// Returns one entry for each row. A cell without an item gives an empty string instead of a null
// access, so a gap shows up in the comparison at its own position.
QStringList table_column(const QTableWidget* t, int column)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, column) ? t->item(r, column)->text() : QString());
    return out;
}

QStringList texts_of(const QList<QLabel*>& labels)
{
    QStringList out;
    for (const QLabel* l : labels)
        out << l->text();
    return out;
}

}  // namespace

class TestCustomerSalesDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
        // The window counts its months back from this clock. Without a fixed day, the expected
        // bars and month labels would shift with the date of the run.
        set_clock_for_tests(OPENED_AT);
    }
    void cleanupTestCase() { set_clock_for_tests(QDateTime()); }

    void money_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("thousands") << QVariant(1234.5) << s("¥1,234.50");
        QTest::newRow("millions") << QVariant(1234567.891) << s("¥1,234,567.89");
        QTest::newRow("no value") << QVariant() << s("¥0.00");
        QTest::newRow("false") << QVariant(false) << s("¥0.00");
        QTest::newRow("numeric text") << QVariant(s("12.5")) << s("¥12.50");
        QTest::newRow("negative") << QVariant(-20) << s("¥-20.00");
        QTest::newRow("negative thousands") << QVariant(-1234.5) << s("¥-1,234.50");
        // Rounding to cents comes before the sign is chosen: -0.001 becomes zero and must not
        // appear as "¥-0.00".
        QTest::newRow("negative that rounds to zero") << QVariant(-0.001) << s("¥0.00");
        // Grouping has to work on the rounded figure: 999.995 has three whole digits, but its text
        // needs a thousands separator.
        QTest::newRow("rounds up to a new group") << QVariant(999.995) << s("¥1,000.00");
        QTest::newRow("three digits") << QVariant(100) << s("¥100.00");
    }
    void money()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(_money(value), text);
    }

    // Keys run from oldest to newest and end with the current month, so a count of 3 in December
    // 2024 starts at 2024-10. A count of 0 gives an empty list.
    void last_months_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("february, twelve") << QDate(2025, 2, 10) << 12
                                          << QStringList{"2024-03", "2024-04", "2024-05", "2024-06", "2024-07",
                                                         "2024-08", "2024-09", "2024-10", "2024-11", "2024-12",
                                                         "2025-01", "2025-02"};
        // The 31st is the awkward day for stepping back: November has no 31st, yet 2024-11 must
        // appear exactly once.
        QTest::newRow("december, three") << QDate(2024, 12, 31) << 3 << QStringList{"2024-10", "2024-11", "2024-12"};
        QTest::newRow("january, two") << QDate(2025, 1, 1) << 2 << QStringList{"2024-12", "2025-01"};
        QTest::newRow("none") << QDate(2025, 1, 1) << 0 << QStringList{};
    }
    void last_months()
    {
        QFETCH(QDate, today);
        QFETCH(int, count);
        QFETCH(QStringList, keys);
        // _last_months() takes only a count and reads today from the clock, so each row moves the
        // clock first. Noon keeps the time well away from a change of day.
        set_clock_for_tests(QDateTime(today, QTime(12, 0)));
        QCOMPARE(_last_months(count), keys);
        // Later slots rely on the fixed day in February 2025, so it is put back here.
        set_clock_for_tests(OPENED_AT);
    }

    // The amount axis ends on a round number above the highest bar, in at most five round steps.
    void amount_axis_data()
    {
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("step");
        // With 15% of room, 2,000 needs 2,300. Five steps of 500 reach 2,500, the first round tick
        // above that.
        QTest::newRow("2,000.00") << 2000.0 << 2500.0 << 500.0;
        // 1,234,567 × 1.15 is about 1,419,752. Five steps of 250,000 would end at 1,250,000, too
        // low, so the step is 500,000 and three of them suffice.
        QTest::newRow("a peak that odd ticks came from") << 1234567.0 << 1500000.0 << 500000.0;
        // 869 × 1.15 = 999.35, which just fits under 1,000. A slightly higher peak, such as 870
        // (1,000.5), would no longer fit five steps of 200.
        QTest::newRow("just under a step with its room") << 869.0 << 1000.0 << 200.0;
        QTest::newRow("two and a half") << 2000000.0 << 2500000.0 << 500000.0;
        QTest::newRow("a step of 25") << 100.0 << 125.0 << 25.0;
        // 3.2 needs 3.68. The step does not go below 1, since the axis labels have no decimals and
        // fractional ticks would print as repeated numbers.
        QTest::newRow("small amounts: whole steps") << 3.2 << 4.0 << 1.0;
        QTest::newRow("cents") << 0.5 << 1.0 << 1.0;
        // Even a peak of zero gets a top of 1, so the axis never has an empty range.
        QTest::newRow("nothing sold") << 0.0 << 1.0 << 1.0;
    }
    void amount_axis()
    {
        QFETCH(double, peak);
        QFETCH(double, top);
        QFETCH(double, step);
        const AmountAxis axis = _amount_axis(peak);
        QCOMPARE(axis.top, top);
        QCOMPARE(axis.step, step);
        QVERIFY(axis.top >= peak * 1.15);
        // ticks() counts both ends of the axis, so the number of steps is one less: 0 to 2,500 by
        // 500 is six ticks and five steps.
        QVERIFY(axis.ticks() - 1 <= MAX_STEPS);
    }

    // The figures are summed on a worker: the window is up at once and says so; a query that
    // fails says why in the window, with no figures.
    void figures_summed_on_a_worker_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::newRow("read") << true;
        QTest::newRow("the bills cannot be read") << false;
    }
    void figures_summed_on_a_worker()
    {
        QFETCH(bool, readable);
        Shop shop(s("丙公司"), {{"2024-03-01", 500, 500}});
        // Renaming the table after the shop has stored its bill makes the worker's query fail
        // while the database itself still opens.
        if (!readable)
            vnk_test::run_sql(shop.db->db_file, QStringLiteral("ALTER TABLE bills RENAME TO bills_away"));
        // The expected warning is announced before the dialog exists, because the worker may log
        // it at any moment after construction. The readable row expects none.
        vnk_test::ExpectedWarnings failing(readable ? QStringList() : QStringList{s("销售统计读取失败")});
        CustomerSalesDialog d(shop.customer, *shop.db);
        // These checks come before the event loop gets a turn, so they see the window as it first
        // opens. qWaitFor() then processes events until the result, good or bad, has been
        // delivered.
        QVERIFY(d.loading());
        QCOMPARE(d.loading_label->text(), s("正在统计…"));
        QVERIFY(d.metric_values.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));
        if (readable) {
            QVERIFY(d.loading_label->isHidden());
            QCOMPARE(texts_of(d.metric_values), (QStringList{"¥500.00", "1 单", "¥500.00", "¥0.00"}));
        } else {
            QVERIFY(d.loading_label->text().startsWith(s("销售统计没能读出来：")));
            QVERIFY(d.metric_values.isEmpty());
            vnk_test::run_sql(shop.db->db_file, QStringLiteral("ALTER TABLE bills_away RENAME TO bills"));
        }
    }

    void customer_without_bills()
    {
        Shop shop(s("甲公司"));
        CustomerSalesDialog d(shop.customer, *shop.db);
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));   // summed on a worker
        QCOMPARE(d.windowTitle(), s("销售统计 · 甲公司"));
        QCOMPARE(d.heading->text(), s("甲公司"));
        QVERIFY(d.minimumWidth() >= 720 && d.minimumHeight() >= 620);
        // expandedTo() takes the larger value in each dimension, so the two sides are equal only
        // if the window's minimum already covers what its layout needs.
        QCOMPARE(d.minimumSize(), d.minimumSize().expandedTo(d.layout()->minimumSize()));
        QCOMPARE(texts_of(d.metric_values), (QStringList{"¥0.00", "0 单", "¥0.00", "¥0.00"}));
        QCOMPARE(d.metric_values[3]->property("type").toString(), s("muted"));
        QCOMPARE(d.date_span->text(), s("这个客户还没有销售单"));
        // The chart and the text in its place exclude each other: here chart_view stays null and
        // empty_chart exists, and with recent sales it is the other way round.
        QVERIFY(!d.chart_view);
        QCOMPARE(d.empty_chart->text(), s("开单之后，这里会按月画出这个客户的销售额。"));
        QCOMPARE(d.yearly_table->rowCount(), 1);
        QCOMPARE(d.yearly_table->item(0, 0)->text(), s("还没有销售记录"));
        QCOMPARE(d.yearly_table->item(0, 0)->textAlignment(), int(Qt::AlignCenter));
        // The message sits in one cell spanning all five columns, so the cells it covers hold no
        // items.
        QVERIFY(!d.yearly_table->item(0, 1));
        QCOMPARE(d.yearly_table->columnSpan(0, 0), 5);
    }

    void recent_months_as_bars()
    {
        // The last twelve months run from 2024-03 to 2025-02: the bill of 2023-03 fills no bar
        // (a month key carries its year), the largest month is 2,000.00.
        Shop shop(s("乙公司"), {{"2023-03-05", 700, 700},
                                {"2024-03-01", 500, 500},
                                {"2024-03-20", 300, 0},
                                {"2024-12-31", 2000, 1999.99},
                                {"2025-02-10", 150.5, 0}});
        CustomerSalesDialog d(shop.customer, *shop.db);
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));   // summed on a worker
        QVERIFY(d.chart_view);
        QVERIFY(!d.empty_chart);
        QChart* chart = d.chart_view->chart();
        auto* series = qobject_cast<QBarSeries*>(chart->series().first());
        QCOMPARE(series->count(), 1);
        QBarSet* set = series->barSets().first();
        QCOMPARE(set->label(), s("销售额"));
        QCOMPARE(set->color(), QColor(theme_color("primary")));
        QList<qreal> values;
        for (int i = 0; i < set->count(); ++i)
            values << set->at(i);
        // Months without sales keep a zero, so the values stay in step with the twelve labels.
        // March 2024 is 500 + 300 = 800, December is tenth and February 2025 last.
        QCOMPARE(values, (QList<qreal>{800, 0, 0, 0, 0, 0, 0, 0, 0, 2000, 0, 150.5}));
        auto* months = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).first());
        QCOMPARE(months->categories(), (QStringList{"3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月",
                                                    "12月", "1月", "2月"}));
        auto* amounts = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
        // Room above the largest month (2,000.00 × 1.15) up to a round tick: 0, 500 … 2,500.
        QCOMPARE(amounts->min(), 0.0);
        QCOMPARE(amounts->max(), 2500.0);
        QCOMPARE(amounts->tickCount(), 6);
        QCOMPARE(amounts->tickType(), QValueAxis::TicksFixed);
        QCOMPARE(amounts->labelFormat(), s("%.0f"));
        QVERIFY(!chart->legend()->isVisible());

        // The summary covers all five bills, including the one of 2023 that has no bar: 3,650.50
        // sold less 3,199.99 received leaves 450.51 owed.
        QCOMPARE(texts_of(d.metric_values), (QStringList{"¥3,650.50", "5 单", "¥3,199.99", "¥450.51"}));
        QCOMPARE(d.metric_values[3]->property("type").toString(), s("danger"));
        QCOMPARE(d.date_span->text(), s("2023-03-05 ~ 2025-02-10"));
        // Newest year first, numbers right-aligned.
        QCOMPARE(table_column(d.yearly_table, 0), (QStringList{"2025 年", "2024 年", "2023 年"}));
        QCOMPARE(table_column(d.yearly_table, 1), (QStringList{"1 单", "3 单", "1 单"}));
        QCOMPARE(table_column(d.yearly_table, 2), (QStringList{"¥150.50", "¥2,800.00", "¥700.00"}));
        // For 2024 the unpaid 300 and the missing cent of the December bill add up to 300.01.
        QCOMPARE(table_column(d.yearly_table, 4), (QStringList{"¥150.50", "¥300.01", "¥0.00"}));
        QCOMPARE(d.yearly_table->item(0, 2)->textAlignment(), int(ALIGN_RIGHT));
        // A table to read, not to edit or select.
        QCOMPARE(d.yearly_table->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(d.yearly_table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(d.yearly_table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(d.yearly_table->horizontalHeader()->sectionResizeMode(4), QHeaderView::Stretch);
    }

    // Bills exist, but the newest, 2023-11-30, lies before the first charted month, 2024-03. The
    // text must therefore name the period of the sales instead of claiming there are none, and the
    // yearly table is still filled.
    void only_old_sales()
    {
        Shop shop(s("丙公司"), {{"2022-05-01", 100, 100}, {"2023-11-30", 200, 200}});
        CustomerSalesDialog d(shop.customer, *shop.db);
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));   // summed on a worker
        QVERIFY(!d.chart_view);
        QCOMPARE(d.empty_chart->text(), s("近 12 个月没有销售记录。\n这个客户的销售集中在 2022-05-01 ~ 2023-11-30，"
                                          "可按年查看下方汇总。"));
        QCOMPARE(d.metric_values[3]->property("type").toString(), s("muted"));
        QCOMPARE(table_column(d.yearly_table, 0), (QStringList{"2023 年", "2022 年"}));
    }

    void names_as_stored_query_trimmed()
    {
        // An older bill carries the name only (no customer id): it counts for the customer of that
        // trimmed name.
        Shop shop(s("  丁公司 "), {{"2025-01-05", 80}});
        vnk_test::save_bill(*shop.db, "2025-01-06", s("丁公司"), {vnk_test::line(s("钳子"), {}, 20, 1)});
        // The total of 20 picks out the bill just saved; the shop's first bill has 80 and keeps
        // its customer id.
        vnk_test::run_sql(shop.db->db_file, "UPDATE bills SET customer_id = NULL WHERE total_amount = 20");
        CustomerSalesDialog d(shop.customer, *shop.db);
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));   // summed on a worker
        QCOMPARE(d.windowTitle(), s("销售统计 ·   丁公司 "));
        QCOMPARE(d.heading->text(), s("  丁公司 "));
        QCOMPARE(d.metric_values[1]->text(), s("2 单"));

        // The copy keeps its id and loses only its name. The heading then falls back to a general
        // word, while the title simply ends after the separator.
        Customer nameless = shop.customer;
        nameless.name.clear();
        CustomerSalesDialog e(nameless, *shop.db);
        QVERIFY(QTest::qWaitFor([&] { return !e.loading(); }));
        QCOMPARE(e.windowTitle(), s("销售统计 · "));
        QCOMPARE(e.heading->text(), s("客户"));
        QCOMPARE(e.metric_values[1]->text(), s("2 单"));   // the stored customer's bills, whatever the record says
    }

    // A bill under the same name exists, yet an unsaved record gets a count of 0: without an id,
    // the name alone brings in no figures.
    void customer_without_id_has_no_figures()
    {
        Shop shop(s("戊公司"), {{"2025-01-05", 80}});
        Customer unsaved{.name = s("戊公司")};
        QVERIFY(!CustomerSalesDialog::can_show(unsaved));
        QVERIFY(CustomerSalesDialog::can_show(shop.customer));
        CustomerSalesDialog d(unsaved, *shop.db);
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));   // summed on a worker
        QCOMPARE(d.stats().value("count").toInt(), 0);
    }

    void render_each_theme_data() { vnk_test::theme_rows(); }
    void render_each_theme()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        // The theme is applied before any dialog is built, so the chart takes its colours from the
        // theme being rendered.
        themes.apply_theme(theme);
        QList<Sale> sales;
        // One bill a month from 2023-02-15 to 2025-03-15. The remainder spreads the amounts
        // between 800 and 5,799 in a repeatable way, for example 1,737 for m = 1 and 1,422 for m =
        // 6. Bills from m = 24 (January 2025) on are unpaid, so the picture also shows money owed.
        for (int m = 1; m <= 26; ++m)
            sales.append({QDate(2023, 1, 15).addMonths(m).toString("yyyy-MM-dd"), 800.0 + (m * 937) % 5000,
                          m < 24 ? 800.0 + (m * 937) % 5000 : 0});
        Shop shop(s("杭州某某五金机电有限公司"), sales);
        Shop empty(s("新来的客户"));
        // The pairs hold pointers because a Shop owns its store through a unique_ptr and cannot be
        // copied into the list.
        for (auto [which, name] : {std::pair{&shop, "sales"}, std::pair{&empty, "sales-empty"}}) {
            CustomerSalesDialog d(which->customer, *which->db);
            QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));   // summed on a worker
            d.show();   // at its own size, as exec() shows it
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QVERIFY(vnk_test::save_gallery(&d, QString::fromLatin1(name) + "-" + theme));
            // Runs once the window is exposed and laid out at its real size. Comparing with an
            // empty list makes a failure report the lists' difference instead of a bare false.
            QCOMPARE(vnk_test::cut_off_texts(&d), QStringList());
        }
    }
};

VNK_WIDGET_TEST_MAIN(TestCustomerSalesDialog)
#include "tst_customer_sales_dialog.moc"
