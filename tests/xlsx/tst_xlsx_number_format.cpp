// What a cell shows for a number under the number formats shop workbooks use, the width of what
// it shows, and the figure a shown text reads as.
#include "support/test_env.h"
#include "xlsx/xlsx_number_format.h"

#include <QtTest>

class TestXlsxNumberFormat : public QObject {
    Q_OBJECT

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
    }
};

VNK_TEST_MAIN(TestXlsxNumberFormat)
#include "tst_xlsx_number_format.moc"
