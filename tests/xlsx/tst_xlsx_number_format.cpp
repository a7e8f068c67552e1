// What a cell shows for a number under the number formats shop workbooks use, the width of what
// it shows, and the figure a shown text reads as.
#include "support/external_readers.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_number_format.h"

#include <QtTest>

namespace {

// Figures an amount in Chinese numerals meets: zeros inside and across the groups of 万, 亿 and
// 兆, cents, roundings and negative amounts.
const double NUMERAL_FIGURES[] = {
    0, 0.01, 0.1, 1.05, 10, 10.5, 100, 101, 1000, 1001, 10000, 10001, 100000, 1e6, 1e7, 1e8,
    100000001, 100010000, 1e9, 1e11, 1e12, 1e12 + 1, 1.00000001e12, 123456789012.34, 10001000,
    1000010, 101000000000, 1000100000000, 12345678901234.5, 12.3, 20.05, 99.99, -1234.5, -0.5,
    -0.004, -100000000.01, -1e12,
};

// The numeral forms of shop templates: each kind with and without a locale, General and fixed
// decimals, units after the figure, a currency before it, a section of its own for negatives.
const char* const NUMERAL_CODES[] = {
    "[DBNum1]General",
    "[DBNum2]General",
    "[DBNum3]General",
    "[DBNum1][$-804]General",
    "[DBNum2][$-804]General\"元\"",
    "[DBNum3][$-804]General",
    "[DBNum1][$-804]0",
    "[DBNum2][$-804]0\"元整\"",
    "[DBNum3][$-804]0",
    "[DBNum1]0.00",
    "[DBNum2][$-804]0.00",
    "[DBNum3][$-804]0.00",
    "[DBNum2][$-804]0.0",
    "[DBNum2][$-804]#,##0.00\"元\"",
    "[DBNum2][$-804]\"¥\"0.00",
    "[DBNum2][$-804]0\"元整\";[DBNum2][$-804]\"负\"0\"元整\"",
    "[DBNum2][$-804]0.00;[Red][DBNum2][$-804]-0.00",
    "[DBNum1][$-804]0;[DBNum1][$-804]-0",
    "[DBNum2][$-804]0%",
    "[DBNum2][$-804]#",
    "[DBNum2][$-804]0.000",
    "[DBNum2][$-804]\"-\"General",
    "[DBNum2][$-804]0.00;[DBNum2][$-804]-0.00;[DBNum2][$-804]\"零元\"",
    "[$-804][DBNum2]0.00",
    "[DBNum2][$-804]#,##0,",
    "[DBNum2][$-804]0.00_ ",
    "[DBNum2][$-804]0.00 \"元\"",
    "[DBNum1][$-804]#,##0.00;[Red][DBNum1][$-804](#,##0.00)",
    "[DBNum4][$-804]0",
    "[DBNum2][$-804]General;[DBNum2][$-804]\"负\"General",
    "[DBNum2][$-804]\"人民币\"0.00\"元\"",
    "[DBNum2][$-804]0.00E+00",
    "[DBNum3][$-804]#,##0.00",
    "[DBNum2][$-804]#.00",
    "[DBNum1][$-804]#,###",
    "[DBNum2][$-804]0.0#",
    "[DBNum2][$-804]???0",
    "[DBNum2][$-804]#,##0.00;[DBNum2][$-804]\"负\"#,##0.00;\"\"",
    "[DBNum1][$-804]0\"个\"",
    "[DBNum3][$-804]General\"元\";[DBNum3][$-804]-General",
    "[DBNum3][$-804]0.00E+00",
};

// The code with its numeral forms taken out: the same figure in digits.
QString in_digits(QString code)
{
    static const QRegularExpression numerals(QStringLiteral("\\[DBNum[1-3]\\]"), QRegularExpression::CaseInsensitiveOption);
    return code.remove(numerals);
}

}  // namespace

class TestXlsxNumberFormat : public QObject {
    Q_OBJECT

    QStringList printed_;   // what LibreOffice prints of the numeral table, one cell a line

    // Writes every figure under every numeral code into one workbook of the engine's and has
    // LibreOffice (with the program's profile: Chinese (China)) print it as text.
    void print_numerals()
    {
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("numerals"));
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        int row = 1;
        for (const char* code : NUMERAL_CODES)
            for (double v : NUMERAL_FIGURES) {
                ws.set_value(row, 1, XlsxValue::number(v));
                ws.set_number_format(row, 1, QString::fromUtf8(code));
                ws.set_value(row, 2, XlsxValue::number(v));
                ws.set_number_format(row, 2, in_digits(QString::fromUtf8(code)));
                ++row;
            }
        wb.save(dir + QStringLiteral("/numerals.xlsx"));
        const QString csv = vnk_test::libreoffice_convert(dir + QStringLiteral("/numerals.xlsx"), dir + QStringLiteral("/csv"),
                                                          QStringLiteral("csv:Text - txt - csv (StarCalc):9,34,76"),
                                                          QStringLiteral("csv"));
        QFile f(csv);
        if (f.open(QIODevice::ReadOnly))
            printed_ = QString::fromUtf8(f.readAll()).split(u'\n');
    }

private slots:
    void shown_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<double>("room");     // the column's width, for General
        QTest::addColumn<QString>("shown");   // "date": a date or time, no figure
        QTest::newRow("general integer") << 1234.0 << "General" << 11.0 << "1234";
        QTest::newRow("general decimals") << 12.355 << "General" << 11.0 << "12.355";
        QTest::newRow("general in a narrow column") << 1234.5678 << "General" << 6.0 << "1234.6";
        QTest::newRow("general too narrow") << 123456789.0 << "" << 5.0 << "123456789";
        QTest::newRow("general negative") << -0.5 << "General" << 11.0 << "-0.5";
        QTest::newRow("two decimals") << 2.675 << "0.00" << 11.0 << "2.68";
        QTest::newRow("two decimals of a product") << 3 * 2.675 << "0.00" << 11.0 << "8.03";
        QTest::newRow("whole yuan hides the cents") << 149594.24 << "#,##0" << 11.0 << "149,594";
        QTest::newRow("grouped cents") << 149594.24 << "#,##0.00" << 11.0 << "149,594.24";
        QTest::newRow("negative grouped") << -1234.5 << "#,##0.00" << 11.0 << "-1,234.50";
        QTest::newRow("rounded to zero, no sign") << -0.004 << "0.00" << 11.0 << "0.00";
        QTest::newRow("one decimal") << 12.34 << "0.0" << 11.0 << "12.3";
        QTest::newRow("no integer digit") << 0.5 << "#.00" << 11.0 << ".50";
        QTest::newRow("optional decimals") << 12.5 << "0.##" << 11.0 << "12.5";
        QTest::newRow("yen literal") << 1234.5 << "\"¥\"#,##0.00" << 11.0 << "¥1,234.50";
        QTest::newRow("yen escaped") << 1234.5 << "\\¥#,##0.00" << 11.0 << "¥1,234.50";
        QTest::newRow("yen currency code") << 1234.5 << "[$¥-804]#,##0.00" << 11.0 << "¥1,234.50";
        QTest::newRow("unit after") << 30.0 << "0.00\"元\"" << 11.0 << "30.00元";
        QTest::newRow("negative section in brackets") << -12.0 << "#,##0.00_);[Red](#,##0.00)" << 11.0 << "(12.00)";
        QTest::newRow("positive section padded") << 12.0 << "#,##0.00_);[Red](#,##0.00)" << 11.0 << "12.00 ";
        QTest::newRow("accounting zero") << 0.0 << "_ * #,##0.00_ ;_ * -#,##0.00_ ;_ * \"-\"??_ ;_ @_ " << 11.0 << " -   ";
        QTest::newRow("accounting figure") << 1234.5 << "_ * #,##0.00_ ;_ * -#,##0.00_ ;_ * \"-\"??_ ;_ @_ " << 11.0 << " 1,234.50 ";
        QTest::newRow("percent") << 0.125 << "0.0%" << 11.0 << "12.5%";
        QTest::newRow("thousands scale") << 1234567.0 << "#,##0," << 11.0 << "1,235";
        QTest::newRow("scientific") << 123456.0 << "0.00E+00" << 11.0 << "1.23E+05";
        QTest::newRow("leading zeros") << 7.0 << "000" << 11.0 << "007";
        QTest::newRow("condition") << 150.0 << "[>100]\"大\"0;0" << 11.0 << "大150";
        QTest::newRow("date") << 45000.0 << "yyyy-mm-dd" << 11.0 << "date";
        QTest::newRow("time") << 0.5 << "[h]:mm" << 11.0 << "date";
        QTest::newRow("text format shows the number") << 12.5 << "@" << 11.0 << "12.5";
        // The amount in capitals is a number in Chinese numerals, never a date.
        QTest::newRow("capitals") << 149594.24 << "[DBNum2][$-804]General\"元\"" << 11.0 << "壹拾肆万玖仟伍佰玖拾肆点贰肆元";
        QTest::newRow("capitals with a zero") << 1005.0 << "[DBNum2]General" << 11.0 << "壹仟零伍";
        QTest::newRow("capitals above ten thousand") << 100010000.0 << "[DBNum2]General" << 11.0 << "壹亿零壹万";
        QTest::newRow("capitals of a trillion") << 1e12 << "[DBNum2]0\"元整\"" << 11.0 << "壹兆元整";
        QTest::newRow("capitals above a trillion") << 1.00000001e12 << "[DBNum1]0" << 11.0 << "一兆〇一万";
        QTest::newRow("capitals of a negative amount") << -1234.5 << "[DBNum2]0.00" << 11.0 << "负壹仟贰佰叁拾肆点伍零";
        QTest::newRow("small numerals of a negative amount") << -20.0 << "[DBNum1]0" << 11.0 << "－二十";
        QTest::newRow("negative capitals after a currency") << -20.0 << "[DBNum2]\"¥\"0" << 11.0 << "-¥贰拾";
        QTest::newRow("capitals of cents alone") << -0.5 << "[DBNum2]#.00" << 11.0 << "-点伍零";
        QTest::newRow("capitals of nothing") << 0.0 << "[DBNum2]#" << 11.0 << "";
        QTest::newRow("full-width digits grouped") << 1234567.5 << "[DBNum3]#,##0.00" << 11.0 << "１，２３４，５６７．５０";
        QTest::newRow("scientific keeps its digits") << -1234.5 << "[DBNum2]0.00E+00" << 11.0 << "-1.23E+03";
        QTest::newRow("a zero among spaces") << 0.0 << "???0" << 11.0 << "   0";
        QTest::newRow("small capitals") << 933.98 << "[DBNum1][$-804]General" << 11.0 << "九百三十三．九八";
        QTest::newRow("full-width digits") << 20.05 << "[DBNum3][$-804]General" << 11.0 << "２０．０５";
        QTest::newRow("capitals hiding the cents") << 933.98 << "[DBNum2]0\"元整\"" << 11.0 << "玖佰叁拾肆元整";
        QTest::newRow("general with a unit") << 933.98 << "General\"元\"" << 11.0 << "933.98元";
        QTest::newRow("a colour whose name starts like a date") << 12.5 << "[Magenta]0.00" << 11.0 << "12.50";
        QTest::newRow("thousands after the decimals") << 149594.24 << "0.00,\"千\"" << 11.0 << "149.59千";
    }
    void shown()
    {
        QFETCH(double, value);
        QFETCH(QString, code);
        QFETCH(double, room);
        QFETCH(QString, shown);
        const xlsx_number_format::Shown s = xlsx_number_format::show(value, code, room);
        if (shown == QLatin1String("date")) {
            QVERIFY(s.date_or_time);
            QVERIFY(xlsx_number_format::is_date(code));
            return;
        }
        QVERIFY(!s.date_or_time);
        QCOMPARE(s.text, shown);
        // What a cell holds under the code is read by the same rule: a number, not a date.
        QVERIFY(!xlsx_number_format::is_date(code));
    }

    // What the emulation says a numeral cell prints is what LibreOffice prints of the engine's
    // workbook, and it reads back as the figure printed (the stored one, rounded as the code
    // rounds it: the same code in digits tells which).
    void numerals_as_libreoffice_prints_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("code");
        int row = 0;
        for (const char* code : NUMERAL_CODES)
            for (double v : NUMERAL_FIGURES) {
                // General shows eleven digits at most in a cell (1.00000E+11), where the text
                // LibreOffice writes out has them all: those figures are no General cell's print.
                if (!(QByteArray(code).contains("General") && std::fabs(v) >= 1e11))
                    QTest::addRow("%s %s", code, qPrintable(QString::number(v, 'g', 15))) << row << v << QString::fromUtf8(code);
                ++row;
            }
    }
    void numerals_as_libreoffice_prints()
    {
        QFETCH(int, row);
        QFETCH(double, value);
        QFETCH(QString, code);
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        if (printed_.isEmpty())
            print_numerals();
        const QStringList cells = printed_.value(row).split(u'\t');
        QCOMPARE(cells.size(), 2);
        QCOMPARE(xlsx_number_format::show(value, in_digits(code), 40).text, cells[1]);
        const QString shown = xlsx_number_format::show(value, code, 40).text;
        QCOMPARE(shown, cells[0]);
        if (cells[1].trimmed().isEmpty())
            return;   // nothing printed ("#" of zero, an empty zero section): no figure to read
        double in_figures = 0, read = 0;
        QVERIFY(xlsx_number_format::read_shown(cells[1], &in_figures));
        QVERIFY(xlsx_number_format::read_shown(shown, &read));
        // The digits' own text carries no sign for a negative section's "负"; the value does.
        QCOMPARE(QString::number(read, 'f', 2), QString::number(value < 0 ? -std::fabs(in_figures) : in_figures, 'f', 2));
    }

    void widths_and_readings()
    {
        QCOMPARE(xlsx_number_format::text_width(QStringLiteral("149,594.24")), 9.0);
        QCOMPARE(xlsx_number_format::text_width(QStringLiteral("合计")), 4.0);
        double v = 0;
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("149,594"), &v));
        QCOMPARE(v, 149594.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("¥1,234.50"), &v));
        QCOMPARE(v, 1234.5);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("(12.00)"), &v));
        QCOMPARE(v, -12.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("1.23E+05"), &v));
        QCOMPARE(v, 123000.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("  -   "), &v));
        QCOMPARE(v, 0.0);
        QVERIFY(!xlsx_number_format::read_shown(QStringLiteral("###"), &v));
        // Chinese numerals, as the amount in capitals prints them.
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("壹拾肆万玖仟伍佰玖拾肆点贰肆元"), &v));
        QCOMPARE(v, 149594.24);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("玖佰叁拾肆元整"), &v));
        QCOMPARE(v, 934.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("壹亿零壹万"), &v));
        QCOMPARE(v, 100010000.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("一千〇五"), &v));
        QCOMPARE(v, 1005.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("２０．０５"), &v));
        QCOMPARE(v, 20.05);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("壹兆零壹元整"), &v));
        QVERIFY(v == 1e12 + 1);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("壹拾贰万叁仟肆佰伍拾陆兆柒仟捌佰玖拾亿"), &v));
        QVERIFY(v == 123456789e9);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("壹万亿零壹"), &v));
        QVERIFY(v == 1e12 + 1);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("－１２３５"), &v));
        QCOMPARE(v, -1235.0);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("(一千二百三十四．五〇)"), &v));
        QCOMPARE(v, -1234.5);
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("点伍零"), &v));
        QCOMPARE(v, 0.5);
    }
};

VNK_TEST_MAIN(TestXlsxNumberFormat)
#include "tst_xlsx_number_format.moc"
