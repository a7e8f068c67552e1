// Figures written into documents, workbooks and files, and read back from files, while the C
// library's locale writes a decimal comma (a German desktop where "zh_CN.UTF-8" cannot be set):
// the texts of money and numbers, an A5 bill read back by pdftotext, a workbook's widths,
// margins, font sizes and formula results read back by openpyxl and by the engine, and the
// start-up pin of the numeric conventions.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <clocale>
#include <cstdio>

#include "base/money.h"
#include "documents/office_converter.h"
#include "pdf/drawing/bill_renderer.h"
#include "platform/runtime_paths.h"
#include "platform/startup_env.h"
#include "records/bill.h"
#include "records/party.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/locale_fixture.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "text/text_util.h"
#include "xlsx/xlsx.h"

namespace {

// What the C library writes for a figure in the current locale.
QString c_library_text(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return QString::fromLatin1(buf);
}

}  // namespace

class TestDecimalComma : public QObject {
    Q_OBJECT

    QString locale_;
    QString dir_;

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        dir_ = vnk_test::make_temp_dir(QStringLiteral("comma"));
        locale_ = vnk_test::use_decimal_comma_locale();
        if (locale_.isEmpty())
            QSKIP("no locale with a decimal comma can be set on this machine");
        QCOMPARE(c_library_text(1234.5), QStringLiteral("1234,50"));   // the locale is in force
    }
    void cleanupTestCase()
    {
        vnk_test::use_c_locale();
        set_resource_base_dir_for_tests(std::nullopt);
    }

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("document money") << printed_money(1234.5) << "1,234.50";
        QTest::newRow("document money, half up") << printed_money(0.125) << "0.13";
        QTest::newRow("page money") << page_money(3703.5) << "¥3,703.50";
        QTest::newRow("fixed text") << fixed_text(1.25, 1) << "1.2";
        QTest::newRow("money text") << money_text(1234.5) << "¥1,234.50";
        QTest::newRow("number text") << number_text(12.75) << "12.75";
        QTest::newRow("amount text") << amount_text(0.5) << "0.5";
    }
    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void bill_reads_back()
    {
        // "1,234,,50 … 合计 ￥3,703,,50" is what the C library's own "%.2f" gave here.
        Bill::Args args;
        args.number = QStringLiteral("KD20261114-001");
        args.bill_date = QStringLiteral("2026-11-14");
        args.customer_name = QStringLiteral("五金店");
        for (const auto& [price, qty] : {std::pair{1234.5, 1.0}, {1234.5, 2.0}}) {
            ContractItem line;
            line.name = QStringLiteral("不锈钢螺栓");
            line.unit = QStringLiteral("箱");
            line.price = price;
            line.quantity = qty;
            args.items << line;
        }
        Company seller;
        seller.name = QStringLiteral("鑫达五金");
        const QString pdf = bill_renderer::render_bill_pdf(Bill(args), seller.to_dict(), dir_ + QStringLiteral("/单据.pdf"));
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        for (const QString& figure : {QStringLiteral("1,234.50"), QStringLiteral("2,469.00"), QStringLiteral("￥3,703.50")})
            QVERIFY2(text.contains(figure), qPrintable(figure + QStringLiteral(" / ") + text));
        QVERIFY2(!text.contains(QStringLiteral(",,")) && !text.contains(QStringLiteral("234,5")), qPrintable(text));
    }

    void workbook_reads_back()
    {
        // A column 12.75 wide, narrow margins, a font of 10.5 points and a ROUND over a product:
        // written with a full stop, read back by another program and by the engine itself.
        const QString file = dir_ + QStringLiteral("/表.xlsx");
        {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            ws.set_column_width(2, 12.75);
            XlsxPageSetup setup;
            setup.margins = XlsxMargins{0.25, 0.25, 0.5, 0.5, 0.3, 0.3};
            ws.set_page_setup(setup);
            XlsxFont font;
            font.size = 10.5;
            ws.set_value(1, 1, XlsxValue::number(2.675));
            ws.set_font(1, 1, font);
            ws.set_value(1, 2, XlsxValue::formula(QStringLiteral("=ROUND(A1*3,2)")));
            wb.save(file);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray sheet = xlsx_fixture::entry(f.readAll(), "xl/worksheets/sheet1.xml");
        QVERIFY2(sheet.contains("width=\"12.75\"") && sheet.contains("left=\"0.25\""), sheet.constData());
        const XlsxWorkbook back = XlsxWorkbook::load(file);
        QCOMPARE(back.sheet(0).column_width(2), std::optional<double>(12.75));
        QCOMPARE(back.sheet(0).page_setup().margins->left, 0.25);
        QCOMPARE(back.sheet(0).style(1, 1).font.size, 10.5);
        QCOMPARE(back.sheet(0).value(1, 2).cached().to_number(), 8.03);
        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("python3-openpyxl is not installed");
        QString out;
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(),
                                       {QStringLiteral("-W"), QStringLiteral("error"), QStringLiteral("-c"),
                                        QStringLiteral("import openpyxl, sys\n"
                                                       "ws = openpyxl.load_workbook(sys.argv[1], data_only=True).active\n"
                                                       "print(ws.column_dimensions['B'].width, ws.page_margins.left, ws['A1'].font.sz, ws['B1'].value)"),
                                        file},
                                       60000, &out),
                 qPrintable(out));
        QCOMPARE(out.trimmed(), QStringLiteral("12.75 0.25 10.5 8.03"));
    }

    void office_pdf_reads_back()
    {
        // A shop's workbook turned into PDF by the office suite, started from a German desktop.
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        const QString file = dir_ + QStringLiteral("/报价.xlsx");
        {
            XlsxWorkbook wb;
            wb.sheet(0).set_value(1, 1, XlsxValue::number(1234.5));
            wb.sheet(0).set_number_format(1, 1, QStringLiteral("#,##0.00"));
            wb.sheet(0).set_value(2, 1, XlsxValue::number(0.5));
            wb.save(file);
        }
        const QByteArray lc_all = qgetenv("LC_ALL"), lang = qgetenv("LANG");
        qputenv("LC_ALL", locale_.toLatin1());
        qputenv("LANG", locale_.toLatin1());
        QString pdf;
        try {
            pdf = OfficeConverter().convert_excel_to_pdf(file);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        qputenv("LC_ALL", lc_all);
        qputenv("LANG", lang);
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        QVERIFY2(text.contains(QStringLiteral("1,234.50")) && text.contains(QStringLiteral("0.5")) && !text.contains(u','
                                                                                                                      + QStringLiteral("5")),
                 qPrintable(text));
    }

    void start_up_pins_numbers()
    {
        // The program's start-up keeps the user's locale for the rest and the "C" numbers.
        QVERIFY(std::setlocale(LC_ALL, locale_.toLatin1().constData()));
        pin_number_locale();
        QCOMPARE(c_library_text(1234.5), QStringLiteral("1234.50"));
        QCOMPARE(QString::fromLatin1(std::setlocale(LC_TIME, nullptr)), locale_);
        QVERIFY(std::setlocale(LC_ALL, locale_.toLatin1().constData()));
    }
};

VNK_TEST_MAIN(TestDecimalComma)
#include "tst_decimal_comma.moc"
