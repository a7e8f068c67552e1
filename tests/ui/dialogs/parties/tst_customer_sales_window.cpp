// The sales statistics window on a shop's screen, at the interface font sizes the program uses
// (9, 10 and 11 pt): once the figures land, the window has grown to what they need, inside the
// screen's free area, and the chart with its months and zero line sits whole inside its frame.
// The screen is a real one of the window system (the offscreen platform given a screen of that
// size), 1366 x 768 unless the first argument names another ("1920x1080").
#include <QApplication>
#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFrame>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QValueAxis>
#include <QtTest>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "support/expected_warnings.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "support_ui/ui_test_util.h"
#include "ui/dialogs/parties/customer_sales_dialog.h"
#include "ui/theme/font_manager.h"

namespace {

QSize g_screen(1366, 768);

}  // namespace

class TestCustomerSalesWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;
    Customer customer;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), g_screen);
        vnk_test::use_built_resources();
        font_manager::init_fonts();
        set_clock_for_tests(QDateTime(QDate(2025, 2, 10), QTime(9, 30)));
        db = vnk_test::make_empty_store();
        customer.name = QStringLiteral("宁波永立五金机电有限公司");
        customer.id = vnk_test::add_customer(*db, customer.name);
        // A year of months of very different size (one without sales), and years before it.
        const double months[] = {123456.7, 98765.4, 1234567, 0, 45678, 300000, 876543, 5000, 20, 654321, 111111, 222222};
        for (int i = 0; i < 12; ++i)
            if (months[i] > 0) {
                Bill b = vnk_test::bill(QDate(2024, 3, 5).addMonths(i).toString(Qt::ISODate), customer.name,
                                        {vnk_test::line(QStringLiteral("扳手"), {}, months[i], 1)});
                db->create_bill(b, std::nullopt, customer.id);
            }
        for (int year = 2018; year < 2024; ++year) {
            Bill b = vnk_test::bill(QStringLiteral("%1-06-01").arg(year), customer.name,
                                    {vnk_test::line(QStringLiteral("扳手"), {}, 1000, 1)});
            db->create_bill(b, std::nullopt, customer.id);
        }
    }
    void cleanupTestCase()
    {
        db.reset();
        set_clock_for_tests({});
    }

    void fits_once_the_figures_land_data()
    {
        QTest::addColumn<int>("pt");
        for (int pt : {9, 10, 11})
            QTest::addRow("%d pt", pt) << pt;
    }
    void fits_once_the_figures_land()
    {
        QFETCH(int, pt);
        font_manager::apply(qApp, QStringLiteral("light"), pt);
        CustomerSalesDialog d(customer, *db);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));
        QTRY_VERIFY(d.chart_view && d.chart_view->isVisible());
        QCoreApplication::processEvents();

        // Inside the screen's free area, at no less than its content needs where there is room.
        const QRect free = d.screen()->availableGeometry();
        QVERIFY2(free.contains(d.frameGeometry()), qPrintable(QStringLiteral("%1x%2").arg(d.width()).arg(d.height())));
        const QSize least = d.layout()->minimumSize();
        QVERIFY(d.width() >= least.width() && d.height() >= std::min(least.height(), free.height()));
        const QSize wanted = d.layout()->sizeHint();
        if (wanted.height() <= free.height())
            QVERIFY2(d.height() >= wanted.height(), qPrintable(QString::number(d.height())));

        // The chart whole inside its frame: its floor height, the plot and the month labels below
        // it within the view.
        auto* frame = qobject_cast<QFrame*>(d.chart_view->parentWidget());
        QVERIFY(frame);
        QVERIFY(frame->contentsRect().contains(d.chart_view->geometry()));
        QVERIFY2(d.chart_view->height() >= d.chart_view->minimumHeight(), qPrintable(QString::number(d.chart_view->height())));
        QChart* chart = d.chart_view->chart();
        auto* months = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).first());
        const int label_height = QFontMetrics(months->labelsFont()).height();
        QVERIFY2(chart->plotArea().bottom() + label_height <= d.chart_view->viewport()->height(),
                 qPrintable(QStringLiteral("%1 + %2 > %3").arg(chart->plotArea().bottom()).arg(label_height).arg(d.chart_view->viewport()->height())));
        QVERIFY(chart->plotArea().height() >= 100);
        // The yearly table keeps its header and some rows.
        QVERIFY(d.yearly_table->height() >= 100);

        // Round ticks: 0, 500000, 1000000, 1500000.
        auto* amounts = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
        QCOMPARE(amounts->max(), 1500000.0);
        QCOMPARE(amounts->tickCount(), 4);
    }
};

int main(int argc, char** argv)
{
    // "1920x1080" first: the screen of that size; the rest goes to Qt Test.
    std::vector<char*> args(argv, argv + argc);
    static const QRegularExpression size(QStringLiteral("^(\\d+)x(\\d+)$"));
    if (args.size() > 1) {
        const QRegularExpressionMatch m = size.match(QString::fromLocal8Bit(args[1]));
        if (m.hasMatch()) {
            g_screen = QSize(m.captured(1).toInt(), m.captured(2).toInt());
            args.erase(args.begin() + 1);
        }
    }
    vnk_test::prepare_environment();
    const QString config = vnk_test::temp_root() + QStringLiteral("/screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QStringLiteral("{\"windowFrameMargins\": false, \"screens\": [{\"name\": \"shop\", \"x\": 0, \"y\": 0, "
                              "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(g_screen.width())
                   .arg(g_screen.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    int count = static_cast<int>(args.size());
    QApplication app(count, args.data());
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestCustomerSalesWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return vnk_test::exec_failing_on_warnings(&tc, count, args.data());
}

#include "tst_customer_sales_window.moc"
