/*
 * Checks the money functions against expected values, a second implementation of the rounding rule
 * and a real spreadsheet. Fixed rows cover numbers, text, non-numbers and the limits; seeded
 * random doubles go through both round2 and reference_round2; a grid of price and quantity
 * products is recalculated by LibreOffice and compared with fmt as text. The later slots cover the
 * formatting in fmt and money_text, and the reading of numbers in to_num and typed_number, which
 * treat commas, underscores, flags and infinities differently from round2.
 */
#include <QtTest>

#include <QRandomGenerator>
#include <cmath>
#include <limits>

#include "base/money.h"
#include "support/external_readers.h"
#include "support/money_ties.h"
#include "support/test_env.h"
#include "text/text_util.h"
#include "xlsx/xlsx_workbook.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Wraps a literal as a QString inside a QVariant, so that a row goes through the reading of text
// and not of numbers. Decoding as UTF-8 lets rows hold full-width digits and ideographic spaces.
QVariant text(const char* s) { return QVariant(QString::fromUtf8(s)); }

// Exact comparison for results where QCOMPARE is too lenient: QCOMPARE compares doubles within a
// relative tolerance and takes -0.0 for 0.0. Here every bit of the value counts, the sign of zero
// too, while two NaNs are equal.
bool same_double(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Independent reference for the rounding rule: take Qt's shortest round-trip text of the double,
// read its digits as an integer, cut them to 15 significant digits half away from zero where
// there are more (as a spreadsheet reads a double), and round the cents with integer
// arithmetic, half away from zero. Valid for |value| < 1e15.
double reference_round2(double value)
{
    // The exponent form puts one digit before the point, so 2.675 comes as 2.675e+00 and the
    // digits and the power of ten can be taken apart by position.
    const QString s = QString::number(value, 'e', QLocale::FloatingPointShortest);
    const bool negative = s.startsWith(QLatin1Char('-'));
    const qsizetype e_pos = s.indexOf(QLatin1Char('e'));
    QString mantissa = s.mid(negative ? 1 : 0, e_pos - (negative ? 1 : 0));
    int exponent = s.mid(e_pos + 1).toInt();
    const qsizetype point = mantissa.indexOf(QLatin1Char('.'));
    // For 2.675e+00 this is 3, so the value is the integer 2675 times 10^(0 − 3).
    const int frac_len = point < 0 ? 0 : int(mantissa.size() - point - 1);
    mantissa.remove(QLatin1Char('.'));
    __int128 digits = 0;
    for (QChar c : mantissa)
        digits = digits * 10 + (c.unicode() - '0');
    // The mantissa has one digit before its point and no trailing zeros.
    for (qsizetype extra = mantissa.size() - 15; extra > 0; --extra) {
        // Only the last digit cut decides the rounding; those after it are dropped first without a
        // carry, so nothing is rounded twice. 0.43499999999999994 has 17 digits: the 4 is dropped,
        // then the 9 carries, and 435000000000000 is left.
        const bool up = extra == 1 && digits % 10 >= 5;
        digits = digits / 10 + (up ? 1 : 0);
        // Each digit cut divides the integer by ten, so the exponent grows by one to keep the
        // value the same.
        exponent += 1;
    }
    // value = digits × 10^(exponent − frac_len); cents = value × 100.
    const int shift = exponent - frac_len + 2;
    // Stays 0 when the shift is below -36: at most 15 digits are left by now, far less than half a
    // cent at that scale, and the limit keeps the divisor inside 128 bits.
    __int128 cents = 0;
    if (shift >= 0) {
        cents = digits;
        for (int i = 0; i < shift; ++i)
            cents *= 10;
    } else if (-shift <= 36) {
        // For 2.675 the shift is 0 − 3 + 2 = -1, so the divisor is 10: 2675 / 10 gives 267 cents
        // with 5 over, and 5 × 2 >= 10 makes it 268.
        __int128 div = 1;
        for (int i = 0; i < -shift; ++i)
            div *= 10;
        cents = digits / div;
        if ((digits % div) * 2 >= div)
            ++cents;
    }
    // Below 1e15 the cents are at most about 1e17, so the whole part fits a long long.
    const long long whole = static_cast<long long>(cents / 100);
    const int frac = static_cast<int>(cents % 100);
    // The sign is put on as text and not by arithmetic, so a small negative amount becomes -0.00
    // and reads back as -0.0, which same_double tells from 0.0. The cents are padded to two
    // digits, else 1.05 would come out as 1.5.
    const QString out = QStringLiteral("%1%2.%3")
                            .arg(negative ? QStringLiteral("-") : QString())
                            .arg(whole)
                            .arg(frac, 2, 10, QLatin1Char('0'));
    // Parsing gives the double nearest to the decimal cents, the same one a literal such as 2.68
    // stands for, so results can be compared exactly.
    return out.toDouble();
}

}  // namespace

// Qt Test runs a slot once for each row its _data partner adds. QFETCH finds a column by the name
// and type given to addColumn, so a column has to be changed in both places.
class TestMoney : public QObject {
    Q_OBJECT
private slots:
    void round2_values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("expected");
        // Ties on the decimal text go away from zero, where the binary value lies below.
        QTest::newRow("2.675") << QVariant(2.675) << 2.68;
        QTest::newRow("1.005") << QVariant(1.005) << 1.01;
        QTest::newRow("0.125") << QVariant(0.125) << 0.13;
        QTest::newRow("150.005") << QVariant(150.005) << 150.01;
        QTest::newRow("-2.675") << QVariant(-2.675) << -2.68;
        QTest::newRow("-1.005") << QVariant(-1.005) << -1.01;
        QTest::newRow("just below tie") << QVariant(2.6749) << 2.67;
        QTest::newRow("float noise") << QVariant(1234.5678000000001) << 1234.57;
        // The sum is the double 0.30000000000000004; cut to 15 digits it reads 0.3.
        QTest::newRow("sum noise") << QVariant(0.1 + 0.2) << 0.3;
        // A product lands just below the tie its factors make (0.145 × 3 is the double
        // 0.43499999999999994); a spreadsheet computes with 15 significant digits and sees the
        // tie, so ROUND goes up.
        QTest::newRow("product below tie 0.145*3") << QVariant(0.145 * 3) << 0.44;
        QTest::newRow("product below tie 0.075*3") << QVariant(0.075 * 3) << 0.23;
        QTest::newRow("product below tie 0.175*7") << QVariant(0.175 * 7) << 1.23;
        QTest::newRow("negative product below tie") << QVariant(-0.145 * 3) << -0.44;
        QTest::newRow("product above tie 1.005*1000") << QVariant(1.005 * 1000) << 1005.0;
        // The 16th digit, a 9, carries up to 2.67500000000000, a tie that goes to 2.68. The next
        // row has one 9 less, fits in 15 digits and stays below the tie.
        QTest::newRow("16 digits cut at 15") << QVariant(2.674999999999999) << 2.68;
        QTest::newRow("15 digits kept") << QVariant(2.67499999999999) << 2.67;
        // The same rule on a value a line computes: 0.045 × 9 is the double 0.40499999999999997,
        // 1.004999999999995 has 16 digits and reads 1.00500000000000 at 15.
        QTest::newRow("computed below tie 0.045*9") << QVariant(0.045 * 9) << 0.41;
        QTest::newRow("16 digits under a cent tie") << QVariant(1.004999999999995) << 1.01;
        QTest::newRow("negative 16 digits under a cent tie") << QVariant(-1.004999999999995) << -1.01;
        QTest::newRow("15 digits under a cent tie") << QVariant(1.00499999999999) << 1.0;
        // 999.5 cents round to 1000, so the carry runs into a new digit before the point.
        QTest::newRow("carry through nines") << QVariant(9.995) << 10.0;
        QTest::newRow("tiny rounds up") << QVariant(0.005) << 0.01;
        QTest::newRow("tiny rounds down") << QVariant(0.0049999) << 0.0;
        QTest::newRow("exponent form double") << QVariant(1e-7) << 0.0;
        QTest::newRow("big double") << QVariant(1e20) << 1e20;
        // The float nearest 2.675, widened to a double, is about 2.67499995 and would round to
        // 2.67. The expected 2.68 needs the float to be read by its own shorter digits.
        QTest::newRow("float kind") << QVariant(2.675f) << 2.68;
        QTest::newRow("integer") << QVariant(5) << 5.0;
        QTest::newRow("int64") << QVariant(qint64(13800000000)) << 13800000000.0;
        // This value is past the range of qint64, so a path through the signed type would turn it
        // negative.
        QTest::newRow("uint64 max") << QVariant(std::numeric_limits<quint64>::max()) << 18446744073709551615.0;
        QTest::newRow("text spaces") << text(" 12.5 ") << 12.5;
        QTest::newRow("text ideographic space") << text("\u300012.345\u3000") << 12.35;
        QTest::newRow("text full-width digits") << text("１２.５") << 12.5;
        QTest::newRow("text underscores") << text("1_000") << 1000.0;
        // round2 ignores underscores wherever they stand, doubled or at the ends; to_num gives its
        // default for such texts.
        QTest::newRow("text underscores anywhere") << text("_1__0_") << 10.0;
        QTest::newRow("text exponent") << text("1e3") << 1000.0;
        QTest::newRow("text exponent tie") << text("2675E-3") << 2.68;
        QTest::newRow("text leading point") << text("-.125") << -0.13;
        QTest::newRow("text trailing point") << text("5.") << 5.0;
        QTest::newRow("text long digits") << text("0.12500000000000000000000000000001") << 0.13;
        QTest::newRow("text 28 digits of cents") << text("99999999999999999999999999.99")
                                                 << 99999999999999999999999999.99;
        // 28 digits of cents reached by dropping or carrying digits: the largest amounts that
        // can still be rounded.
        QTest::newRow("text 28 digits after rounding down") << text("99999999999999999999999999.994")
                                                            << 99999999999999999999999999.99;
        QTest::newRow("text 28 digits after carrying") << text("9999999999999999999999999.995")
                                                       << 1e25;
        QTest::newRow("text negative 28 digits after rounding") << text("-99999999999999999999999999.985")
                                                                << -99999999999999999999999999.99;
        QTest::newRow("double 28 digits of cents") << QVariant(5e25) << 5e25;
        // The exponent does not fit in 32 bits; the text still counts as a tiny number and gives
        // 0, not an error.
        QTest::newRow("text huge negative exponent") << text("5e-999999999999") << 0.0;
        // From here on come texts and values that round2 does not take as finite numbers. They
        // give a plain 0.0 without a sign, as same_double checks.
        QTest::newRow("grouping comma") << text("1,234.50") << 0.0;
        QTest::newRow("unit word") << text("12.5元") << 0.0;
        QTest::newRow("currency sign") << text("¥12.5") << 0.0;
        QTest::newRow("inner space") << text("12 .5") << 0.0;
        // Blanks are trimmed before underscores are dropped. In the other order this text would
        // become 1.
        QTest::newRow("underscore beside space") << text("_ 1") << 0.0;
        QTest::newRow("empty text") << text("") << 0.0;
        QTest::newRow("point alone") << text(".") << 0.0;
        QTest::newRow("exponent without digits") << text("1e") << 0.0;
        QTest::newRow("hex") << text("0x10") << 0.0;
        QTest::newRow("text nan") << text("nan") << 0.0;
        QTest::newRow("text nan payload") << text("NaN12") << 0.0;
        QTest::newRow("text snan") << text("sNaN") << 0.0;
        QTest::newRow("text inf") << text("-Infinity") << 0.0;
        QTest::newRow("double nan") << QVariant(NaN) << 0.0;
        QTest::newRow("double inf") << QVariant(-INF) << 0.0;
        QTest::newRow("absent") << QVariant() << 0.0;
        // A flag is no amount here, though to_num reads true as 1.
        QTest::newRow("flag true") << QVariant(true) << 0.0;
        QTest::newRow("list") << QVariant(QVariantList{1, 2}) << 0.0;
    }
    void round2_values()
    {
        QFETCH(QVariant, value);
        QFETCH(double, expected);
        const double got = round2(value);
        // The message prints 17 significant digits, enough to tell any two doubles apart.
        QVERIFY2(same_double(got, expected),
                 qPrintable(QStringLiteral("%1 gave %2").arg(value.toString()).arg(got, 0, 'g', 17)));
    }

    // The amounts the money paths are tested at: round2 takes each to its cents, half up, where
    // the binary value rounded with ties to even gives the figure the old paths showed.
    void money_ties_data() { vnk_test::money_tie_rows(); }
    void money_ties()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        QFETCH(double, tie_to_even);
        QCOMPARE(round2(amount), cents);
        QCOMPARE(round2(amount), reference_round2(amount));
        // round_places follows another rule on the same amount, so its result has a column of its
        // own. Making one function call the other would fail on the rows where the two columns
        // differ.
        QCOMPARE(round_places(amount, 2), tie_to_even);
    }

    void round2_keeps_sign_of_zero()
    {
        // QCOMPARE cannot see the sign of a zero, so signbit is asked directly, for a number and
        // for a text.
        QVERIFY(std::signbit(round2(-0.004)));
        QVERIFY(std::signbit(round2(QVariant(QStringLiteral("-0.001")))));
        QCOMPARE(round2(-0.004), 0.0);
        QVERIFY(!std::signbit(round2(0.004)));
    }

    void round2_overloads_agree()
    {
        // A double, an int, a qint64 and a QVariant argument must each find an overload without
        // ambiguity and follow the same rule.
        QCOMPARE(round2(2.675), 2.68);
        QCOMPARE(round2(7), 7.0);
        QCOMPARE(round2(qint64(-3)), -3.0);
        QCOMPARE(round2(QVariant(QStringLiteral("2.675"))), 2.68);
    }

    void round2_refuses_amounts_from_1e26_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("double 1e26") << QVariant(1e26);
        QTest::newRow("double -1e30") << QVariant(-1e30);
        QTest::newRow("text 1e26") << text("1e26");
        // This amount is below the limit until its half cent carries it to 1e26, so the limit has
        // to be checked after rounding. The same digits ending in .994 round down and are
        // accepted.
        QTest::newRow("text rounding up to 1e26") << text("99999999999999999999999999.995");
        QTest::newRow("text huge exponent") << text("1e999999999999999");
    }
    void round2_refuses_amounts_from_1e26()
    {
        QFETCH(QVariant, value);
        QVERIFY_THROWS_EXCEPTION(InvalidOperation, round2(value));
        // fmt must let the exception through and not show a refused amount as 0.00, the text it
        // gives for values that are not numbers.
        QVERIFY_THROWS_EXCEPTION(InvalidOperation, fmt(value));
    }

    // The decimal-text rule against an independent reference over many doubles: plain random
    // amounts, three-decimal values (every fifth one a tie on its text), exact half cents, and
    // values spread over many magnitudes.
    void round2_matches_reference_on_random_doubles()
    {
        // The seed is fixed so that every run tests the same values and a failure can be repeated.
        QRandomGenerator rng(20240917);
        QList<double> values;
        for (int i = 0; i < 120000; ++i)
            values << (rng.generateDouble() * 2 - 1) * 1e7;
        for (int i = 0; i < 120000; ++i)
            values << double(qint64(rng.bounded(2000000000)) - 1000000000) / 1000.0;
        // Adding 0.5 to a whole number of cents makes a tie: 267 gives 2.675, and -268 gives
        // -2.675.
        for (int i = 0; i < 80000; ++i)
            values << (double(qint64(rng.bounded(200000000)) - 100000000) + 0.5) / 100.0;
        for (int i = 0; i < 80000; ++i) {
            const double mantissa = rng.generateDouble() * 10;
            // The mantissa is below 10 and the exponent at most 13, so the values stay under 1e14,
            // inside the range reference_round2 is valid for.
            const int exponent = int(rng.bounded(24)) - 10;   // 1e-10 .. 1e13
            values << (i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent);
        }
        int failures = 0;
        for (double v : values) {
            const double want = reference_round2(v);
            const double got = round2(v);
            // The count goes up only on a mismatch, as && stops before it otherwise. The first
            // five are printed and the rest only counted, so a broken rule does not flood the log.
            if (!same_double(got, want) && ++failures <= 5)
                qWarning("round2(%.17g) = %.17g, reference %.17g", v, got, want);
        }
        QCOMPARE(failures, 0);
    }

    // From 2^53 on every double is a whole number: round2 keeps it as it is (a 15-digit
    // reading would change its digits above the cents), up to the limit of 10^26; just below the
    // limit is no refusal.
    void whole_doubles_keep_their_digits()
    {
        QRandomGenerator rng(20261219);
        int failures = 0;
        for (int i = 0; i < 60000; ++i) {
            const double mantissa = 1 + rng.generateDouble() * 9;
            // The values start at 1e16, above 2^53 (about 9.007e15), and run up towards the limit
            // of 1e26.
            const int exponent = 16 + int(rng.bounded(10));   // 1e16 .. 1e25
            const double v = (i % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent);
            const double got = round2(v);
            // The comparison has to be exact: QCOMPARE's tolerance would let changes in the last
            // digits pass.
            if (!same_double(got, v) && ++failures <= 5)
                qWarning("round2(%.17g) = %.17g", v, got);
        }
        QCOMPARE(failures, 0);
        // Doubles are 2 apart from 2^53 on, so 2^53 + 2 is the next one after it. nextafter gives
        // the largest double below 1e26, the last one that is not refused.
        for (const double v : {0x1p53, -0x1p53, 0x1p53 + 2, 4.1234567890123456e19, std::nextafter(1e26, 0.0)})
            QVERIFY2(same_double(round2(v), v), qPrintable(QString::number(v, 'g', 17)));
        // Just below 2^53 the spreadsheet reading stands, as on the random doubles above.
        QCOMPARE(round2(0x1p53 - 1), reference_round2(0x1p53 - 1));
    }

    // The rule against the spreadsheet itself: a workbook of ROUND(price*qty, 2) over a grid of
    // prices from 0.001 to 99.999 and everyday quantities, recalculated by LibreOffice, shows
    // round2(price * qty) in every row. The cached results written are all wrong (-1), so every
    // figure read back was computed by LibreOffice.
    void round2_equals_the_spreadsheet_round()
    {
        // Without LibreOffice the slot is reported as skipped, so a run on such a machine says
        // nothing about agreement with the spreadsheet.
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        const QList<double> quantities = {1,   2,    3,    4,     5,   6,    7,     8,   9,   10,  11,   12,  15,
                                          20,  24,   25,   30,    36,  48,   50,    60,  100, 120, 144,  200, 250,
                                          500, 1000, 0.5,  1.5,   2.5, 0.25, 0.125, 0.1, 0.3, 0.7, 1.75, 2.345,
                                          12.5, 0.333, 3.6, 99.999, 7.25};
        // The first five pairs are ties on decimal paper whose binary value or product falls
        // short, so they are tested whatever the stride below picks.
        QList<std::pair<double, double>> grid = {{0.145, 3}, {0.075, 3}, {0.175, 7}, {2.675, 1}, {1.005, 1}};
        for (int i = 0; i < 4000; ++i) {
            // Three-decimal prices spread over 0.001 .. 99.999 by a stride prime to the range.
            const double price = double((qint64(i) * 7919) % 99999 + 1) / 1000.0;
            // The quantity steps by 31 through the list, so prices and quantities do not move in
            // step: the first generated pair is 0.001 × 1, the second 7.92 × 0.25.
            grid.append({price, quantities[(i * 31) % quantities.size()]});
        }

        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        for (qsizetype i = 0; i < grid.size(); ++i) {
            // Sheet rows count from 1, so pair i is on row i + 1 and comes back as line i of the
            // CSV.
            const int row = int(i) + 1;
            ws.set_value(row, 1, XlsxValue::number(grid[i].first));
            ws.set_value(row, 2, XlsxValue::number(grid[i].second));
            // arg() replaces both %1 with the row number, giving ROUND(A1*B1,2) on the first row.
            ws.set_value(row, 3, XlsxValue::formula(QStringLiteral("ROUND(A%1*B%1,2)").arg(row), XlsxValue::number(-1)));
            // With this format the CSV shows two decimals, such as 0.50 and not 0.5, so the cell
            // can be compared with fmt as text.
            ws.set_number_format(row, 3, QStringLiteral("0.00"));
        }
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("round"));
        wb.save(dir + QStringLiteral("/grid.xlsx"));
        // In the filter options 44 and 34 are the character codes of the comma between fields and
        // of the quote mark; the reading below splits at that comma.
        const QString csv_path = vnk_test::libreoffice_convert(
            dir + QStringLiteral("/grid.xlsx"), dir + QStringLiteral("/out"),
            QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("csv"));
        QVERIFY(!csv_path.isEmpty());
        QFile csv(csv_path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Checked before the loop, which takes lines by the index of the pair and would read past
        // the end if rows were lost.
        QCOMPARE(lines.size(), grid.size());
        int mismatches = 0;
        for (qsizetype i = 0; i < grid.size(); ++i) {
            const QString spreadsheet = lines[i].trimmed().section(QLatin1Char(','), 2, 2);
            // The product is computed in binary here, so it carries the same noise below a tie
            // that the amount of a line has.
            const double product = grid[i].first * grid[i].second;
            const QString ours = fmt(product);
            if (ours != spreadsheet && ++mismatches <= 5)
                qWarning("ROUND(%.17g*%.17g) gives %s, round2 %s", grid[i].first, grid[i].second,
                         qPrintable(spreadsheet), qPrintable(ours));
        }
        QCOMPARE(mismatches, 0);
    }

    void fmt_values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");
        // The unit is added as it is, so the blank before it has to be part of the unit.
        QTest::newRow("unit appended") << QVariant(12.5) << QStringLiteral(" 元") << QStringLiteral("12.50 元");
        QTest::newRow("integer") << QVariant(3500) << QString() << QStringLiteral("3500.00");
        QTest::newRow("tie") << QVariant(2.675) << QString() << QStringLiteral("2.68");
        QTest::newRow("no separators") << QVariant(1234567.891) << QString() << QStringLiteral("1234567.89");
        QTest::newRow("negative") << QVariant(-5) << QString() << QStringLiteral("-5.00");
        // fmt shows the sign that round2 keeps on a zero; money_text drops it and gives ¥0.00 for
        // the same value.
        QTest::newRow("negative zero") << QVariant(-0.004) << QString() << QStringLiteral("-0.00");
        QTest::newRow("text") << text("abc") << QString() << QStringLiteral("0.00");
        QTest::newRow("absent") << QVariant() << QString() << QStringLiteral("0.00");
        QTest::newRow("nan") << QVariant(NaN) << QString() << QStringLiteral("0.00");
        // The cents are lost because the result is a double: at this size doubles are 2 apart, and
        // the nearest to 12345678901234567.13 ends in 68.
        QTest::newRow("large") << text("12345678901234567.125") << QString()
                               << QStringLiteral("12345678901234568.00");
    }
    void fmt_values()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        QCOMPARE(fmt(value, unit), expected);
    }

    void money_text_values_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("groups of three") << 1234.5 << QStringLiteral("¥1,234.50");
        // Rounding comes before grouping: 999.995 becomes 1000.00 and only then needs a comma.
        QTest::newRow("under a thousand") << 999.995 << QStringLiteral("¥1,000.00");
        QTest::newRow("zero") << 0.0 << QStringLiteral("¥0.00");
        QTest::newRow("tie") << 2.675 << QStringLiteral("¥2.68");
        QTest::newRow("sign after the yen") << -1234567.5 << QStringLiteral("¥-1,234,567.50");
        // The minus sign must not count as a digit when groups are made, else a comma would follow
        // it.
        QTest::newRow("three digits") << -123.0 << QStringLiteral("¥-123.00");
        QTest::newRow("not a number") << NaN << QStringLiteral("¥0.00");
        QTest::newRow("negative zero") << -0.004 << QStringLiteral("¥0.00");
    }
    void money_text_values()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(money_text(value), expected);
    }

    void to_num_values_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("expected");   // 99 stands for "the default came back"
        // to_num only reads and does not round, so the third decimal stays for the arithmetic that
        // follows.
        QTest::newRow("double unchanged") << QVariant(2.675) << 2.675;
        QTest::newRow("negative") << QVariant(-2.675) << -2.675;
        QTest::newRow("integer") << QVariant(5) << 5.0;
        QTest::newRow("flag true") << QVariant(true) << 1.0;
        QTest::newRow("flag false") << QVariant(false) << 0.0;
        QTest::newRow("text spaces") << text(" 12.5 ") << 12.5;
        QTest::newRow("text full-width") << text("１２.５") << 12.5;
        QTest::newRow("text underscore") << text("1_000") << 1000.0;
        QTest::newRow("text underscore in exponent") << text("1e1_0") << 1e10;
        QTest::newRow("text exponent") << text("1e3") << 1000.0;
        QTest::newRow("text plus sign") << text("+.5") << 0.5;
        QTest::newRow("text no rounding") << text("12.345") << 12.345;
        // A number too large for a double is still a number: it becomes infinity, not the default,
        // and round2 later turns that into 0.
        QTest::newRow("text overflow") << text("1e999") << INF;
        QTest::newRow("text negative overflow") << text("-1e999") << -INF;
        QTest::newRow("text underflow") << text("1e-999") << 0.0;
        QTest::newRow("text infinity") << text("InFiNiTy") << INF;
        QTest::newRow("text nan") << text("nan") << NaN;
        QTest::newRow("double nan") << QVariant(NaN) << NaN;
        QTest::newRow("double 1e26") << QVariant(1e26) << 1e26;
        // An underscore is accepted only singly and between digits, as in 1_000 or 1e1_0. This row
        // and the next three break that in turn: doubled, leading, trailing and beside the point.
        QTest::newRow("two underscores") << text("1__000") << 99.0;
        QTest::newRow("leading underscore") << text("_1") << 99.0;
        QTest::newRow("trailing underscore") << text("1_") << 99.0;
        QTest::newRow("underscore by point") << text("1_.5") << 99.0;
        QTest::newRow("nan payload") << text("nan1") << 99.0;
        QTest::newRow("grouping comma") << text("1,234.50") << 99.0;
        QTest::newRow("unit word") << text("12.5元") << 99.0;
        QTest::newRow("hex") << text("0x10") << 99.0;
        QTest::newRow("empty") << text("") << 99.0;
        QTest::newRow("absent") << QVariant() << 99.0;
        QTest::newRow("other kind") << QVariant(QVariantList{1}) << 99.0;
    }
    void to_num_values()
    {
        QFETCH(QVariant, value);
        QFETCH(double, expected);
        // Some rows expect NaN, which equals nothing under ==, so same_double does the comparison.
        // The default is 99.0 because no row's own number has that value.
        QVERIFY(same_double(to_num(value, 99.0), expected));
    }

    // A number typed by the user: commas as the boxes read them, a text refused for its commas
    // told apart from one that is no number.
    void typed_numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("commas_unclear");
        // One or two digits after a single comma make it a decimal comma; three digits, as in
        // 1,200 below, make it a thousands separator.
        QTest::newRow("decimal comma") << "12,5" << true << 12.5 << false;
        QTest::newRow("full-width comma, blanks") << QString::fromUtf8(" 12，50 ") << true << 12.5 << false;
        QTest::newRow("thousands") << "1,200" << true << 1200.0 << false;
        QTest::newRow("thousands with cents") << "1,234,567.89" << true << 1234567.89 << false;
        QTest::newRow("plain") << "3.25" << true << 3.25 << false;
        QTest::newRow("full-width digits") << QString::fromUtf8("１２") << true << 12.0 << false;
        // One number rule for every width: full-width digits with separators read as ASCII ones do.
        QTest::newRow("full-width digits, comma") << QString::fromUtf8("１,２００") << true << 1200.0 << false;
        QTest::newRow("full-width digits and comma") << QString::fromUtf8("１，２００") << true << 1200.0 << false;
        QTest::newRow("full-width decimal comma") << QString::fromUtf8("１２,５") << true << 12.5 << false;
        QTest::newRow("full-width point and minus") << QString::fromUtf8("－１２．５") << true << -12.5 << false;
        QTest::newRow("full-width thousands and cents") << QString::fromUtf8("１，２３４．５６") << true << 1234.56 << false;
        QTest::newRow("full-width commas unclear") << QString::fromUtf8("１，２，３") << false << 0.0 << true;
        // The digits fit neither reading of the comma, so nothing is returned and the flag is set.
        // For abc the flag stays false, which lets a caller word the two messages differently.
        QTest::newRow("commas unclear") << "1,2,3" << false << 0.0 << true;
        QTest::newRow("comma and point mixed") << "1.234,56" << false << 0.0 << true;
        QTest::newRow("letters") << "abc" << false << 0.0 << false;
        QTest::newRow("empty") << "" << false << 0.0 << false;
        // Infinity and NaN are refused when typed, though to_num accepts both words.
        QTest::newRow("infinity") << "inf" << false << 0.0 << false;
        QTest::newRow("nan") << "nan" << false << 0.0 << false;
    }
    void typed_numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(double, value);
        QFETCH(bool, commas_unclear);
        // The flag starts as the opposite of what is expected, so the row passes only if
        // typed_number writes it, on success as well as on refusal.
        bool unclear = !commas_unclear;
        const std::optional<double> got = typed_number(text, &unclear);
        QCOMPARE(got.has_value(), read);
        // The value is looked at only where one is expected, as an empty optional must not be
        // dereferenced.
        if (read)
            QCOMPARE(*got, value);
        QCOMPARE(unclear, commas_unclear);
    }

    void to_num_default_defaults_to_zero_and_comes_back_as_passed()
    {
        QCOMPARE(to_num(QVariant(QStringLiteral("abc"))), 0.0);
        // A QVariant default comes back as passed, even an invalid one, so a caller can tell "no
        // number" from a real 0.
        const QVariant none = to_num(QVariant(QStringLiteral("abc")), QVariant());
        QVERIFY(!none.isValid());
        const QVariant marker = to_num(QVariant(QStringLiteral("abc")), QVariant(QStringLiteral("x")));
        QCOMPARE(marker, QVariant(QStringLiteral("x")));
        const QVariant read = to_num(QVariant(QStringLiteral("4")), QVariant());
        // Text that is read gives a double even for a whole number such as 4, so callers can rely
        // on the type.
        QCOMPARE(read.typeId(), int(QMetaType::Double));
        QCOMPARE(read.toDouble(), 4.0);
    }

    // The usual chain: to_num, arithmetic, round2 ends at 0 for what is not a finite number.
    void chain_of_line_amount_ends_at_zero_for_nonsense()
    {
        // NaN times 3 is still NaN and infinity times 2 still infinity, so to_num lets both
        // through the arithmetic and round2 at the end makes them 0.
        QCOMPARE(round2(to_num(QVariant(QStringLiteral("nan"))) * 3), 0.0);
        QCOMPARE(round2(to_num(QVariant(QStringLiteral("1e999"))) * 2), 0.0);
        QCOMPARE(round2(to_num(QVariant(QStringLiteral("2.675"))) * to_num(QVariant(1))), 2.68);
    }
};

VNK_TEST_MAIN(TestMoney)
#include "tst_money.moc"
