// What a cell shows for a number under the number formats shop workbooks use, the width of what
// it shows, and the figure a shown text reads as.
#include "support/test_env.h"
#include "utils/xlsx/xlsx_number_format.h"

#include <QtTest>

// The first test compares shown texts row by row; the second checks the way back, from a shown
// text to its width and its figure.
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
        // Six places hold four digits, the point and one decimal, so 1234.5678 is rounded to
        // 1234.6.
        QTest::newRow("general in a narrow column") << 1234.5678 << "General" << 6.0 << "1234.6";
        // Only decimals may be given up for lack of room. An integer part wider than the column is
        // returned whole.
        QTest::newRow("general too narrow") << 123456789.0 << "" << 5.0 << "123456789";
        QTest::newRow("general negative") << -0.5 << "General" << 11.0 << "-0.5";
        // In binary, 2.675 is stored slightly below its decimal value, so rounding the stored
        // number directly would give 2.67.
        QTest::newRow("two decimals") << 2.675 << "0.00" << 11.0 << "2.68";
        QTest::newRow("two decimals of a product") << 3 * 2.675 << "0.00" << 11.0 << "8.03";
        QTest::newRow("whole yuan hides the cents") << 149594.24 << "#,##0" << 11.0 << "149,594";
        QTest::newRow("grouped cents") << 149594.24 << "#,##0.00" << 11.0 << "149,594.24";
        QTest::newRow("negative grouped") << -1234.5 << "#,##0.00" << 11.0 << "-1,234.50";
        // The sign is decided after rounding: -0.004 becomes zero, and zero carries no minus.
        QTest::newRow("rounded to zero, no sign") << -0.004 << "0.00" << 11.0 << "0.00";
        QTest::newRow("one decimal") << 12.34 << "0.0" << 11.0 << "12.3";
        QTest::newRow("no integer digit") << 0.5 << "#.00" << 11.0 << ".50";
        QTest::newRow("optional decimals") << 12.5 << "0.##" << 11.0 << "12.5";
        QTest::newRow("yen literal") << 1234.5 << "\"¥\"#,##0.00" << 11.0 << "¥1,234.50";
        QTest::newRow("yen escaped") << 1234.5 << "\\¥#,##0.00" << 11.0 << "¥1,234.50";
        // The currency symbol is shown, while the part after the hyphen in the brackets is not.
        QTest::newRow("yen currency code") << 1234.5 << "[$¥-804]#,##0.00" << 11.0 << "¥1,234.50";
        QTest::newRow("unit after") << 30.0 << "0.00\"元\"" << 11.0 << "30.00元";
        // The second section serves negative numbers and brings its own brackets, so no minus is
        // added. The colour leaves no text behind.
        QTest::newRow("negative section in brackets") << -12.0 << "#,##0.00_);[Red](#,##0.00)" << 11.0 << "(12.00)";
        // An underscore reserves the width of the character after it, which becomes one space in
        // the text.
        QTest::newRow("positive section padded") << 12.0 << "#,##0.00_);[Red](#,##0.00)" << 11.0 << "12.00 ";
        // Zero takes the third section: a reserved space, the hyphen, two spaces for the question
        // marks and one more reserved space. The star's fill adds nothing.
        QTest::newRow("accounting zero") << 0.0 << "_ * #,##0.00_ ;_ * -#,##0.00_ ;_ * \"-\"??_ ;_ @_ " << 11.0 << " -   ";
        QTest::newRow("accounting figure") << 1234.5 << "_ * #,##0.00_ ;_ * -#,##0.00_ ;_ * \"-\"??_ ;_ @_ " << 11.0 << " 1,234.50 ";
        QTest::newRow("percent") << 0.125 << "0.0%" << 11.0 << "12.5%";
        // A comma after the last digit divides by a thousand: 1234.567 is rounded to 1,235.
        QTest::newRow("thousands scale") << 1234567.0 << "#,##0," << 11.0 << "1,235";
        QTest::newRow("scientific") << 123456.0 << "0.00E+00" << 11.0 << "1.23E+05";
        QTest::newRow("leading zeros") << 7.0 << "000" << 11.0 << "007";
        // 150 meets the condition, so the first section applies with its literal in front.
        QTest::newRow("condition") << 150.0 << "[>100]\"大\"0;0" << 11.0 << "大150";
        QTest::newRow("date") << 45000.0 << "yyyy-mm-dd" << 11.0 << "date";
        QTest::newRow("time") << 0.5 << "[h]:mm" << 11.0 << "date";
        QTest::newRow("text format shows the number") << 12.5 << "@" << 11.0 << "12.5";
    }
    void shown()
    {
        QFETCH(double, value);
        QFETCH(QString, code);
        QFETCH(double, room);
        QFETCH(QString, shown);
        const xlsx_number_format::Shown s = xlsx_number_format::show(value, code, room);
        // For dates and times the flag is all that is checked; the text is not compared.
        if (shown == QLatin1String("date")) {
            QVERIFY(s.date_or_time);
            return;
        }
        QVERIFY(!s.date_or_time);
        QCOMPARE(s.text, shown);
    }

    void widths_and_readings()
    {
        // Ten characters measure 9, so a width is not a character count; the two Chinese
        // characters below measure 4.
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
        // The reading follows what is shown: 123456 displayed as 1.23E+05 comes back as 123000.
        QCOMPARE(v, 123000.0);
        // A lone hyphen is how accounting formats show zero, so it reads as 0 and not as a
        // failure.
        QVERIFY(xlsx_number_format::read_shown(QStringLiteral("  -   "), &v));
        QCOMPARE(v, 0.0);
        // A column too narrow for its number shows these marks, which hold no figure to read.
        QVERIFY(!xlsx_number_format::read_shown(QStringLiteral("###"), &v));
    }
};

VNK_TEST_MAIN(TestXlsxNumberFormat)
#include "tst_xlsx_number_format.moc"
