/*
 * Checks the helpers that turn numbers and variants into text, clean and measure typed text, read
 * integers, round halves and supply the current time. Qt Test runs a slot ending in _data first,
 * to fill a table, then calls the slot of the same name once for each row, where QFETCH reads the
 * columns by name and type. Text results are compared character by character, so a changed format
 * shows up here. The clock test is the one that sets state outside its own slot, and it puts the
 * system clock back at its end.
 */
#include <QtTest>
#include <limits>

#include "base/clock.h"
#include "base/errors.h"
#include "records/record_util.h"
#include "support/hostile_texts.h"
#include "support/test_env.h"
#include "text/text_util.h"

// Private slots are what Qt Test finds and runs. A table slot and its test are paired by name
// alone, so rename both together. Q_OBJECT in a .cpp file needs the .moc include at the end of the
// file.
class TestTextUtil : public QObject {
    Q_OBJECT
private slots:
    // Doubles keep their shortest exact digits. The rows fix where the form changes: 0.0001 and
    // 1e15 are written out, 0.00001 and 1e16 take an exponent of at least two digits. A whole
    // value written out keeps ".0".
    void number_text_double_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 50.0 << "50.0";
        QTest::newRow("thousands") << 3500.0 << "3500.0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // The sum is not the double nearest to 0.3, so its digits must show the difference instead
        // of rounding it away.
        QTest::newRow("sum error kept") << (0.1 + 0.2) << "0.30000000000000004";
        QTest::newRow("small fixed") << 0.0001 << "0.0001";
        QTest::newRow("small exp") << 0.00001 << "1e-05";
        QTest::newRow("big fixed") << 1e15 << "1000000000000000.0";
        QTest::newRow("big exp") << 1e16 << "1e+16";
        QTest::newRow("big exp frac") << 1.5e16 << "1.5e+16";
        QTest::newRow("negative") << -2.675 << "-2.675";
        QTest::newRow("phone as double") << 13800000000.0 << "13800000000.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("exp 100") << 1e100 << "1e+100";
    }
    void number_text_double()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(number_text(value), text);
    }

    // Quantities have at most three decimals, no trailing zeros and no exponent; a value that is
    // not finite reads "0".
    void qty_text_values_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("fraction") << 2.5 << "2.5";
        QTest::newRow("whole") << 3.0 << "3";
        QTest::newRow("three decimals") << 0.125 << "0.125";
        QTest::newRow("seven digits") << 1234567.0 << "1234567";
        QTest::newRow("two decimals") << 12345.67 << "12345.67";
        QTest::newRow("millions") << 2500000.0 << "2500000";
        QTest::newRow("fourth decimal rounded") << 1.23456 << "1.235";
        QTest::newRow("below a thousandth") << 0.0004 << "0";
        // 1e20 is beyond a 64-bit integer (about 9.2e18), so whole values cannot be written by way
        // of qint64.
        QTest::newRow("no exponent") << 1e20 << "100000000000000000000";
        QTest::newRow("negative") << -1.5 << "-1.5";
        QTest::newRow("negative zero") << -0.0 << "0";
        // This rounds to zero at three decimals, so the sign has to be dropped after rounding:
        // looking at the value beforehand would leave "-0".
        QTest::newRow("tiny negative") << -0.0001 << "0";
        QTest::newRow("nan") << std::nan("") << "0";
        QTest::newRow("inf") << HUGE_VAL << "0";
    }
    void qty_text_values()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(qty_text(value), text);
    }

    // Unlike quantities, amounts are not rounded: 1.23456 would keep all its decimals. Unlike
    // number_text, whole values lose ".0" and no size brings in an exponent.
    void amount_text_values_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 50.0 << "50";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("trailing zero dropped") << 12.50 << "12.5";
        QTest::newRow("two decimals") << 12345.67 << "12345.67";
        QTest::newRow("no grouping") << 1234567.0 << "1234567";
        QTest::newRow("price not rounded") << 0.125 << "0.125";
        QTest::newRow("shortest digits, not rounded") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("small, no exponent") << 1e-7 << "0.0000001";
        QTest::newRow("large, no exponent") << 1e20 << "100000000000000000000";
        QTest::newRow("negative") << -12.5 << "-12.5";
        QTest::newRow("negative zero") << -0.0 << "0";
        QTest::newRow("nan") << std::nan("") << "0";
        QTest::newRow("inf") << HUGE_VAL << "0";
    }
    void amount_text_values()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(amount_text(value), text);
    }

    void value_text_kinds()
    {
        // QString compares a null and an empty text as equal, so this does not tell which of the
        // two comes back.
        QCOMPARE(value_text(QVariant()), QString());
        QCOMPARE(value_text(QVariant(50)), QStringLiteral("50"));
        // The value is above 2147483647, so a path through a 32-bit int would spoil it.
        QCOMPARE(value_text(QVariant(qint64(13800000000))), QStringLiteral("13800000000"));
        QCOMPARE(value_text(QVariant(12.5)), QStringLiteral("12.5"));
        QCOMPARE(value_text(QVariant(true)), QStringLiteral("True"));
        // Texts pass through untouched; the outer blanks must survive.
        QCOMPARE(value_text(QVariant(QStringLiteral(" x "))), QStringLiteral(" x "));
    }

    // One list of number types: every width of integer (the character types included) and both
    // floating types; never a truth value, a text or a date. The text form of a value follows it.
    void number_types_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("type");   // NumberType
        QTest::addColumn<QString>("text");
        const int none = int(NumberType::None), is_signed = int(NumberType::Signed);
        const int is_unsigned = int(NumberType::Unsigned), floating = int(NumberType::Floating);
        QTest::newRow("no value") << QVariant() << none << "";
        QTest::newRow("truth value") << QVariant(true) << none << "True";
        QTest::newRow("int") << QVariant(-3) << is_signed << "-3";
        // fromValue keeps the exact C++ type in the variant, so this row has a type id different
        // from the int and long long rows.
        QTest::newRow("long") << QVariant::fromValue(long(-3)) << is_signed << "-3";
        QTest::newRow("long long") << QVariant(qint64(-13800000000)) << is_signed << "-13800000000";
        QTest::newRow("short") << QVariant::fromValue(short(-3)) << is_signed << "-3";
        // A char counts as a number, so its text is "65" and not "A". It is expected as signed
        // even where the platform's plain char is unsigned.
        QTest::newRow("char") << QVariant::fromValue(char(65)) << is_signed << "65";
        QTest::newRow("signed char") << QVariant::fromValue(static_cast<signed char>(-3)) << is_signed << "-3";
        QTest::newRow("unsigned int") << QVariant(3u) << is_unsigned << "3";
        QTest::newRow("unsigned long") << QVariant::fromValue(ulong(3)) << is_unsigned << "3";
        // The largest 64-bit value: read as signed it would come out as -1.
        QTest::newRow("unsigned long long")
            << QVariant(quint64(18446744073709551615ULL)) << is_unsigned << "18446744073709551615";
        QTest::newRow("unsigned short") << QVariant::fromValue(ushort(3)) << is_unsigned << "3";
        QTest::newRow("unsigned char") << QVariant::fromValue(uchar(3)) << is_unsigned << "3";
        QTest::newRow("double") << QVariant(2.5) << floating << "2.5";
        QTest::newRow("whole double") << QVariant(3.0) << floating << "3.0";
        // 2.5 is exact in a float, so widening it to double adds no digits; 0.1f would become
        // 0.10000000149011612.
        QTest::newRow("float") << QVariant::fromValue(2.5f) << floating << "2.5";
        // The stored type decides, not the content: digits in a text do not make it a number.
        QTest::newRow("text of a number") << QVariant(QStringLiteral("3")) << none << "3";
        QTest::newRow("bytes of a number") << QVariant(QByteArray("3")) << none << "3";
        QTest::newRow("date") << QVariant(QDate(2026, 1, 1)) << none << "2026-01-01";
    }
    void number_types()
    {
        QFETCH(QVariant, value);
        QFETCH(int, type);
        QFETCH(QString, text);
        QCOMPARE(int(number_type(value.typeId())), type);
        QCOMPARE(holds_number(value), type != int(NumberType::None));
        QCOMPARE(value_text(value), text);
    }

    void white_space_and_digits()
    {
        // Only the ends are stripped, including the ideographic and no-break spaces; the blank
        // between the letters stays.
        QCOMPARE(strip_ws(QStringLiteral("\u3000 a b\u00a0\t")), QStringLiteral("a b"));
        QVERIFY(is_blank(QStringLiteral("\u3000\u2003 ")));
        QVERIFY(!is_white_space(0x200B));   // zero width space is not white space
        QCOMPARE(digit_value(U'７'), 7);
        QCOMPARE(digit_value(U'٣'), 3);
        // Superscript two is no decimal digit in Unicode. The answer is -1 because 0 is itself a
        // digit's value.
        QCOMPARE(digit_value(U'²'), -1);
        QCOMPARE(digit_value(U'a'), -1);
    }

    // Document numbers and printed names: one rule, whatever hides in what was typed.
    void record_texts_data() { vnk_test::hostile_text_rows(QStringLiteral("KD-001五金")); }
    void record_texts()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(clean_record_text(typed), stored);
        // Cleaning a cleaned text must change nothing, or storing a record again would alter it.
        QCOMPARE(clean_record_text(stored), stored);
        QCOMPARE(document_number(typed), stored);
    }

    // Ids typed in full width read as the same ids in half width; nothing else changes.
    void half_width_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("read");
        // Full-width forms lie 0xFEE0 above their ASCII partners: U+FF21 becomes 0x41, "A". Letter
        // case is kept, as the last letter shows.
        QTest::newRow("digits and letters") << QString::fromUtf8("９１３１０１ＭＡ１ｂ") << "913101MA1b";
        QTest::newRow("punctuation") << QString::fromUtf8("ＡＢ－１２／３：") << "AB-12/3:";
        // U+3000 does not follow that offset and needs a case of its own. The blanks are
        // converted, not trimmed.
        QTest::newRow("ideographic space") << QString::fromUtf8("\u3000ＡＢ\u3000") << " AB ";
        QTest::newRow("half width already") << "AB-12" << "AB-12";
        QTest::newRow("Chinese stays") << QString::fromUtf8("税号。９") << QString::fromUtf8("税号。9");
        // The first character takes two UTF-16 units, and both must come through unchanged.
        QTest::newRow("outside the basic plane stays") << QString::fromUtf8("\U00020BB7Ａ") << QString::fromUtf8("\U00020BB7A");
    }
    void half_width()
    {
        QFETCH(QString, typed);
        QFETCH(QString, read);
        // The leading :: is needed: inside the class the plain name finds this slot, which takes
        // no arguments.
        QCOMPARE(::half_width(typed), read);
    }

    void hidden_characters_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("tab") << 0x09u << true;
        QTest::newRow("delete") << 0x7Fu << true;
        QTest::newRow("right-to-left override") << 0x202Eu << true;
        QTest::newRow("first strong isolate") << 0x2068u << true;
        QTest::newRow("zero-width joiner") << 0x200Du << true;
        QTest::newRow("soft hyphen") << 0xADu << true;
        QTest::newRow("line separator") << 0x2028u << true;
        QTest::newRow("lone surrogate") << 0xD800u << true;
        QTest::newRow("non-character") << 0xFFFFu << true;
        // The last two code points of each plane are non-characters: 0x2FFFE & 0xFFFE gives
        // 0xFFFE, as 0xFFFF does. U+20000 below shares the plane and is not hidden.
        QTest::newRow("plane 2 non-character") << 0x2FFFEu << true;
        QTest::newRow("ideographic space") << 0x3000u << false;
        QTest::newRow("no-break space") << 0xA0u << false;
        QTest::newRow("han") << 0x4E94u << false;
        QTest::newRow("extension B han") << 0x20000u << false;
        QTest::newRow("full-width letter") << 0xFF23u << false;
    }
    void hidden_characters()
    {
        QFETCH(uint, code);
        QFETCH(bool, hidden);
        QCOMPARE(is_hidden_or_control(char32_t(code)), hidden);
    }

    // A bill or purchase number counts its characters after cleaning: 40 are taken, 41 refused;
    // an extension B character counts once.
    void document_number_length()
    {
        // 39 nines and one surrogate pair make 40 characters but a size() of 41, so a limit on
        // size() would refuse this number.
        const QString forty = QString(39, QLatin1Char('9')) + QStringLiteral("\U00020000");
        QCOMPARE(document_number(forty), forty);
        QCOMPARE(document_number(QStringLiteral(" \u202E") + forty + QStringLiteral("\u200B\t")), forty);
        try {
            document_number(forty + QLatin1Char('0'));
            // Reached only if nothing was thrown; QFAIL then records the failure and leaves the
            // slot.
            QFAIL("a number of 41 characters was taken");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("单号太长了：最多 40 个字，请改短后再保存"));
        }
    }

    void code_points()
    {
        const QString s = QStringLiteral("a\U00020000b");   // CJK Extension B in the middle
        QCOMPARE(s.size(), 4);
        QCOMPARE(cp_length(s), 3);
        QCOMPARE(cp_mid(s, 1, 1), QStringLiteral("\U00020000"));
        QCOMPARE(cp_mid(s, 2), QStringLiteral("b"));
        // A start beyond the last character gives an empty text, not an error.
        QCOMPARE(cp_mid(s, 5), QString());
        QCOMPARE(from_u32(to_u32(s)), s);
    }

    // After outer blanks are stripped, the whole text must be an optional sign and digits. The
    // value in refused rows is a filler that is not compared.
    void integer_values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("value");
        QTest::newRow("digits") << "144" << true << qint64(144);
        QTest::newRow("blanks and signs") << QStringLiteral(" \u3000+12 ") << true << qint64(12);
        QTest::newRow("negative") << "-7" << true << qint64(-7);
        QTest::newRow("full-width digits") << QStringLiteral("１２") << true << qint64(12);
        QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        // One above the largest qint64 is refused, not wrapped round or cut to the limit.
        QTest::newRow("beyond") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("unit after") << "12px" << false << qint64(0);
        QTest::newRow("fraction") << "1.5" << false << qint64(0);
        QTest::newRow("sign alone") << "-" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("blank inside") << "1 2" << false << qint64(0);
    }
    void integer_values()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, value);
        const std::optional<qint64> got = integer_value(text);
        // This must come before the value is read: on a mismatch QCOMPARE leaves the slot, so an
        // empty optional is not dereferenced.
        QCOMPARE(got.has_value(), valid);
        if (valid)
            QCOMPARE(*got, value);
    }

    // These halves are exact in binary and go to the even neighbour; std::round would give 3, 4
    // and -3.
    void half_even() 
    {
        QCOMPARE(round_half_even(2.5), 2.0);
        QCOMPARE(round_half_even(3.5), 4.0);
        QCOMPARE(round_half_even(-2.5), -2.0);
    }

    void fixed_clock()
    {
        const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 30));
        set_clock_for_tests(when);
        QCOMPARE(clock_now(), when);
        QCOMPARE(clock_today(), QDate(2024, 2, 29));
        // A null time brings the system clock back; otherwise later readers in this process would
        // stay in 2024.
        set_clock_for_tests(QDateTime());
        // The two clocks are read one after the other, so a few seconds' difference is allowed.
        QVERIFY(qAbs(clock_now().secsTo(QDateTime::currentDateTime())) < 5);
    }
};

VNK_TEST_MAIN(TestTextUtil)
#include "tst_text_util.moc"
