/*
 * Checks how a Bill works out, stores and reloads its money figures, and how document numbers are
 * compared. Two paths are kept apart: the constructor, recalc() and settle() derive amounts,
 * payment and status from their inputs, while from_record() takes the stored totals as they are
 * and recalculates just the lines. A round trip through to_dict() joins the two. Further tests
 * cover the limit on amounts and the key that makes different spellings of a number equal. The
 * tests build their own bills and share no state, so they can run singly or in any order.
 */
#include <QtTest>

#include "records/bill.h"
#include "records/record_util.h"
#include "support/test_env.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

using Lines = QList<QPair<QVariant, QVariant>>;   // (price, quantity)
using Amounts = QList<double>;

// Price and quantity stay variants, so numbers and texts reach Bill in the form the row gives. The
// amount is left unset, which means the expected amounts can come only from Bill's own
// calculation. The fixed name reappears in the messages amount_problem_data() expects, so change
// both together.
QList<ContractItem> make_lines(const Lines& lines)
{
    QList<ContractItem> items;
    for (const auto& [price, quantity] : lines)
        items << ContractItem{.name = s("货品"), .price = price, .quantity = quantity};
    return items;
}

// The amount is passed separately from price and quantity so that a record can contradict itself,
// as 30 × 3 stored with 999 does. The fixed model, weight and product id are checked in
// from_record_rebuilds_lines().
QVariantMap stored_line(const QVariant& price, const QVariant& quantity, const QVariant& amount)
{
    return {{"name", s("螺丝")}, {"model", "M8"}, {"unit", s("个")}, {"price", price},
            {"quantity", quantity}, {"amount", amount}, {"weight", 0.2}, {"product_id", 7}};
}

}  // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one with the same name plus
// _data. Renaming one half of such a pair cuts the test off from its rows.
class TestBill : public QObject {
    Q_OBJECT
private slots:
    void recalc_rounds_each_level_data()
    {
        // Row values are matched to the columns by position and exact type. That is why amounts
        // are written 0.0 rather than 0 and a received value is wrapped in QVariant.
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QVariant>("received");
        QTest::addColumn<Amounts>("amounts");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received_after");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<bool>("settled");

        QTest::newRow("one line") << Lines{{12.5, 3}} << QVariant() << Amounts{37.5} << 37.5 << 0.0
                                  << 37.5 << false;
        // 0.125 becomes 0.13 on each line, giving 0.26. Rounding only the sum would give 0.25.
        QTest::newRow("each line rounded before the sum")
            << Lines{{0.125, 1}, {0.125, 1}} << QVariant() << Amounts{0.13, 0.13} << 0.26 << 0.0 << 0.26 << false;
        // Three lines of 0.33 come to 0.99. Adding first would make 0.999 and round to 1.00, a
        // total that does not match the printed lines.
        QTest::newRow("sum of rounded thirds") << Lines{{0.333, 1}, {0.333, 1}, {0.333, 1}} << QVariant()
                                               << Amounts{0.33, 0.33, 0.33} << 0.99 << 0.0 << 0.99 << false;
        // The double nearest to 2.675 lies slightly below it, so rounding the binary value would
        // give 2.67. The expected 2.68 needs rounding on the decimal digits.
        QTest::newRow("tie on the decimal text") << Lines{{2.675, 1}} << QVariant() << Amounts{2.68} << 2.68
                                                 << 0.0 << 2.68 << false;
        QTest::newRow("texts") << Lines{{s("12.5"), s("2")}} << QVariant() << Amounts{25.0} << 25.0 << 0.0
                               << 25.0 << false;
        // An unreadable price counts as 0 instead of failing, and a bill with nothing to pay is
        // settled.
        QTest::newRow("price not a number") << Lines{{s("abc"), 2}} << QVariant() << Amounts{0.0} << 0.0
                                            << 0.0 << 0.0 << true;
        // The received amount is cut to the total, 50 to 37.5, so unpaid cannot go below 0.
        QTest::newRow("received above total") << Lines{{12.5, 3}} << QVariant(50) << Amounts{37.5} << 37.5
                                              << 37.5 << 0.0 << true;
        QTest::newRow("received negative") << Lines{{12.5, 3}} << QVariant(-5) << Amounts{37.5} << 37.5
                                           << 0.0 << 37.5 << false;
        // The payment is rounded before it is subtracted: 10.005 becomes 10.01, and 37.5 − 10.01
        // leaves 27.49.
        QTest::newRow("part payment rounded") << Lines{{12.5, 3}} << QVariant(s("10.005")) << Amounts{37.5}
                                              << 37.5 << 10.01 << 27.49 << false;
        QTest::newRow("no lines") << Lines{} << QVariant() << Amounts{} << 0.0 << 0.0 << 0.0 << true;
        QTest::newRow("all priced 0") << Lines{{0, 4}, {0.0, 1}} << QVariant() << Amounts{0.0, 0.0} << 0.0
                                      << 0.0 << 0.0 << true;
    }
    void recalc_rounds_each_level()
    {
        // The alias is needed because QFETCH is a macro: the comma inside the full pair type would
        // split its arguments.
        QFETCH(Lines, lines);
        QFETCH(QVariant, received);
        QFETCH(Amounts, amounts);
        QFETCH(double, total);
        QFETCH(double, received_after);
        QFETCH(double, unpaid);
        QFETCH(bool, settled);

        // No recalc() follows, so the figures checked below must already be set by the
        // constructor.
        const Bill bill({.items = make_lines(lines), .received = received});
        // A failed QCOMPARE leaves the function, so the loop below cannot index past the end of
        // the bill's lines.
        QCOMPARE(bill.item_count(), amounts.size());
        for (qsizetype i = 0; i < amounts.size(); ++i)
            QCOMPARE(bill.items[i].amount, amounts[i]);
        QCOMPARE(bill.total_amount, total);
        QCOMPARE(bill.received, received_after);
        // QCOMPARE allows doubles a relative tolerance that vanishes at 0, so rows expecting 0.0
        // need an exact zero.
        QCOMPARE(bill.unpaid, unpaid);
        QCOMPARE(bill.status, settled ? Bill::STATUS_SETTLED : Bill::STATUS_UNSETTLED);
    }

    void recalc_follows_edits()
    {
        // The bill starts with a total of 10. After the edits recalc() must work out the new
        // total, 3 × 10 = 30, before limiting the received 30 to it; limiting against the old
        // total would keep 10 and leave 20 unpaid.
        Bill bill({.items = make_lines({{10, 1}})});
        bill.items[0].quantity = 3;
        bill.received = 30;
        bill.recalc();
        QCOMPARE(bill.total_amount, 30.0);
        QCOMPARE(bill.unpaid, 0.0);
        QCOMPARE(bill.status, s("已结清"));
    }

    // A payment registered on a bill: the cumulative amount within 0..total, what is left and the
    // status, by the one rule; a method given replaces the bill's, an empty one keeps it.
    void settle_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("kept");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("pay_method");
        QTest::newRow("part in cash") << 100.0 << 30.0 << s("现金") << 30.0 << 70.0 << s("未结清") << s("现金");
        QTest::newRow("the whole, method kept") << 100.0 << 100.0 << QString() << 100.0 << 0.0 << s("已结清") << s("赊账");
        QTest::newRow("more than the total") << 100.0 << 150.0 << s("微信") << 100.0 << 0.0 << s("已结清") << s("微信");
        QTest::newRow("below zero") << 100.0 << -5.0 << QString() << 0.0 << 100.0 << s("未结清") << s("赊账");
        QTest::newRow("part of a cent") << 100.0 << 30.004 << QString() << 30.0 << 70.0 << s("未结清") << s("赊账");
        // 30.005 rounds up to 30.01, and unpaid follows the rounded figure: 100 − 30.01 = 69.99.
        QTest::newRow("half a cent up") << 100.0 << 30.005 << QString() << 30.01 << 69.99 << s("未结清") << s("赊账");
        // There is no allowance for small remainders: one cent left keeps the bill unsettled.
        QTest::newRow("a cent short") << 0.3 << 0.29 << QString() << 0.29 << 0.01 << s("未结清") << s("赊账");
        // With a total of 0 the upper limit is 0 too, so the 50 is dropped and nothing remains to
        // pay.
        QTest::newRow("total of 0") << 0.0 << 50.0 << QString() << 0.0 << 0.0 << s("已结清") << s("赊账");
        // Comparisons with NaN are false, so a plain range check could let it through. It has to
        // count as nothing received.
        QTest::newRow("not a number") << 100.0 << qQNaN() << QString() << 0.0 << 100.0 << s("未结清") << s("赊账");
    }
    void settle()
    {
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(QString, method);
        QFETCH(double, kept);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        QFETCH(QString, pay_method);
        Bill bill;
        // The total is set without any lines, so settle() must work from this field. Summing the
        // empty line list would give 0 and fail the rows with a total of 100.
        bill.total_amount = total;
        // This differs from the default method, so a kept method can be told from one reset to the
        // default.
        bill.pay_method = s("赊账");
        bill.settle(received, method);
        QCOMPARE(bill.received, kept);
        QCOMPARE(bill.unpaid, unpaid);
        QCOMPARE(bill.status, status);
        QCOMPARE(bill.pay_method, pay_method);
        // The same rule called without a bill must agree with settle() for every row.
        const Bill::Settlement alone = Bill::settlement(total, received);
        QCOMPARE(alone.received, kept);
        QCOMPARE(alone.unpaid, unpaid);
        QCOMPARE(alone.status, status);
        // A bill of that total made with that amount received holds the same figures.
        if (total > 0) {
            // One line with the total as price and a quantity of 1 makes the constructor arrive at
            // the same total by calculation.
            const Bill made({.items = make_lines({{total, 1}}), .received = received});
            QCOMPARE(made.received, kept);
            QCOMPARE(made.unpaid, unpaid);
            QCOMPARE(made.status, status);
        }
    }

    void constructor_normalises_texts()
    {
        // The name holds nothing but blanks, including the ideographic space, so it is trimmed to
        // empty and the display falls back to the walk-in label. The empty payment method becomes
        // the default.
        const Bill walk_in({.number = s(" KD1 "), .customer_name = s(" \u3000 "), .pay_method = QString()});
        QCOMPARE(walk_in.customer_name, QString());
        QCOMPARE(walk_in.display_customer(), s("散客"));
        QCOMPARE(walk_in.pay_method, s("微信"));
        QCOMPARE(walk_in.number, s(" KD1 "));   // numbers are kept as given
        QVERIFY(!walk_in.number_adjusted);

        const Bill named({.customer_name = s(" 张三 "), .customer_phone = s(" 138 "), .pay_method = s("月结")});
        QCOMPARE(named.display_customer(), s("张三"));
        QCOMPARE(named.customer_phone, s("138"));
        QCOMPARE(named.pay_method, s("月结"));
        QCOMPARE(Bill().pay_method, DEFAULT_PAY_METHOD);
        // The default must stay first in the list, and the count below must change whenever a
        // method is added or removed.
        QCOMPARE(PAY_METHODS.first(), DEFAULT_PAY_METHOD);
        QCOMPARE(PAY_METHODS.size(), 5);
    }

    void to_dict_has_fixed_keys_and_no_transient_flag()
    {
        Bill bill({.items = make_lines({{12.5, 3}})});
        // Set to true so that a leak of the flag into the mapping would show up as an extra key.
        bill.number_adjusted = true;
        const QStringList keys = {"id", "number", "bill_date", "customer_name", "customer_phone",
                                  "items", "total_amount", "received", "unpaid", "pay_method",
                                  "remark", "status", "created_at"};
        // Order counts here because lists are compared. The mapping below is compared as a set,
        // since QVariantMap sorts its keys and cannot keep this order.
        QCOMPARE(Bill::dict_keys(), keys);
        const QVariantMap d = bill.to_dict();
        QCOMPARE(QSet<QString>(d.keyBegin(), d.keyEnd()), QSet<QString>(keys.begin(), keys.end()));
        // value() also gives a null variant for a missing key; the set comparison above is what
        // proves that "id" is present.
        QVERIFY(d.value("id").isNull());
        const QVariantList items = d.value("items").toList();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].toMap().value("amount").toDouble(), 37.5);
        QCOMPARE(d.value("status").toString(), s("未结清"));
    }

    void from_record_keeps_stored_figures_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");

        const QVariantList lines = {stored_line(30, 3, 999)};   // lines come to 90
        // Three totals compete: 999 stored on the line, 90 from price × quantity and 100 stored on
        // the bill. The bill's own 100 wins.
        QTest::newRow("stored total beats the lines")
            << QVariantMap{{"total_amount", 100.0}, {"received", 0}, {"unpaid", 100.0},
                           {"status", s("未结清")}, {"items", lines}}
            << 100.0 << 0.0 << 100.0 << s("未结清");
        // A stored status that is not empty is taken over without checking it against unpaid.
        QTest::newRow("stored status kept although nothing unpaid")
            << QVariantMap{{"total_amount", 50}, {"received", 50}, {"unpaid", 0}, {"status", s("未结清")}}
            << 50.0 << 50.0 << 0.0 << s("未结清");
        QTest::newRow("empty status from unpaid 0")
            << QVariantMap{{"total_amount", 50}, {"received", 50}, {"unpaid", 0}, {"status", ""}}
            << 50.0 << 50.0 << 0.0 << s("已结清");
        QTest::newRow("missing status from unpaid")
            << QVariantMap{{"total_amount", 50}, {"received", 20}, {"unpaid", 30}}
            << 50.0 << 20.0 << 30.0 << s("未结清");
        // Unlike the constructor, which would cut 200 to 100, loading leaves the received amount
        // alone.
        QTest::newRow("received not limited to the total")
            << QVariantMap{{"total_amount", 100}, {"received", 200}, {"unpaid", 0}, {"status", s("已结清")}}
            << 100.0 << 200.0 << 0.0 << s("已结清");
        // Null and empty text read as 0. Unpaid is not derived from the other two figures either:
        // it stays 0 beside a total of 10.01, and the missing status follows from that 0.
        QTest::newRow("figures rounded, text and null")
            << QVariantMap{{"total_amount", s("10.005")}, {"received", QVariant()}, {"unpaid", s("")}}
            << 10.01 << 0.0 << 0.0 << s("已结清");
        QTest::newRow("nothing stored") << QVariantMap{} << 0.0 << 0.0 << 0.0 << s("已结清");
    }
    void from_record_keeps_stored_figures()
    {
        QFETCH(QVariantMap, record);
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        // Leaving out the lines must not change the figures, since none of them is taken from the
        // lines.
        for (bool with_items : {true, false}) {
            const Bill bill = Bill::from_record(record, with_items);
            QCOMPARE(bill.total_amount, total);
            QCOMPARE(bill.received, received);
            QCOMPARE(bill.unpaid, unpaid);
            QCOMPARE(bill.status, status);
        }
    }

    void from_record_rebuilds_lines()
    {
        const QVariantMap record = {
            {"id", 42}, {"number", "KD20261019-001"}, {"bill_date", "2026-10-19"},
            {"customer_name", s("李四")}, {"customer_phone", QVariant()}, {"pay_method", ""},
            {"remark", s("备注")}, {"created_at", "2026-10-19 10:00:00"}, {"total_amount", 100.0},
            {"received", 0}, {"unpaid", 100.0}, {"status", s("未结清")},
            {"items", QVariantList{stored_line(30, 3, 999), QVariant(5), QVariant(s("x")),
                                   stored_line(s("2.5"), s("4"), QVariant()),
                                   stored_line(10, 0.0, 0.0), QVariantMap{{"name", s("无数量")}, {"price", 8}}}}};
        // Six entries are stored, but the 5 and the "x" drop out, so the indexes below count the
        // four mappings that remain.
        const Bill bill = Bill::from_record(record);
        QCOMPARE(bill.id, std::optional<qint64>(42));
        QCOMPARE(bill.number, s("KD20261019-001"));
        QCOMPARE(bill.customer_phone, QString());
        QCOMPARE(bill.pay_method, s("微信"));
        QCOMPARE(bill.created_at, s("2026-10-19 10:00:00"));
        // Entries that are not mappings are skipped.
        QCOMPARE(bill.item_count(), 4);
        // Amounts come from price × quantity, not from the stored amount.
        QCOMPARE(bill.items[0].amount, 90.0);
        QCOMPARE(bill.items[0].product_id, std::optional<qint64>(7));
        QCOMPARE(bill.items[0].weight, 0.2);
        QCOMPARE(bill.items[0].model, s("M8"));
        QCOMPARE(bill.items[1].price.toDouble(), 2.5);
        QCOMPARE(bill.items[1].quantity, QVariant(s("4")));   // stored form kept
        QCOMPARE(bill.items[1].amount, 10.0);
        // A stored quantity of 0 or none reads as one piece.
        QCOMPARE(bill.items[2].quantity.toDouble(), 1.0);
        // The quantity was replaced before the amount was worked out: 10 × 1 gives 10, although
        // 0.0 was stored.
        QCOMPARE(bill.items[2].amount, 10.0);
        QCOMPARE(bill.items[3].quantity.toDouble(), 1.0);
        QCOMPARE(bill.items[3].unit, QString());
        QVERIFY(!bill.items[3].product_id);
        // The rebuilt lines add up to 90 + 10 + 10 + 8 = 118, yet the stored total stays.
        QCOMPARE(bill.total_amount, 100.0);
    }

    void from_record_without_items_builds_no_lines()
    {
        const QVariantMap record = {{"total_amount", 90.0}, {"unpaid", 90.0},
                                    {"items", QVariantList{stored_line(30, 3, 90)}}};
        const Bill bill = Bill::from_record(record, false);
        QCOMPARE(bill.item_count(), 0);
        QVERIFY(bill.items.isEmpty());
        QCOMPARE(bill.total_amount, 90.0);
        QCOMPARE(bill.status, s("未结清"));
    }

    // One key for the spellings of one number: letter case, the stored form and leading zeros of
    // the sequence do not make another number; anything else does.
    void number_keys_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("lower case") << "kd20261114-001" << "KD20261114-001" << true;
        QTest::newRow("mixed case") << "Sc-20261219-002" << "SC-20261219-002" << true;
        QTest::newRow("a fourth digit") << "SC-20261219-0002" << "SC-20261219-002" << true;
        QTest::newRow("no padding") << "CG20261114-7" << "CG20261114-007" << true;
        // Dropping leading zeros has to leave one digit, otherwise this number would match "KD-",
        // which the row "zero and nothing" rules out.
        QTest::newRow("all zeros") << "KD-000" << "KD-0" << true;
        QTest::newRow("full-width digits") << s("KD20261114-００１") << "KD20261114-001" << true;
        QTest::newRow("blanks and hidden characters") << s(" KD-001\u200B ") << "KD-001" << true;
        QTest::newRow("digits of the date differ") << "KD20261114-001" << "KD20261115-001" << false;
        // Zeros are dropped at the start of the final run of digits only. Dropping them elsewhere
        // could merge different dates.
        QTest::newRow("zeros inside the date count") << "KD2026114-001" << "KD20261104-001" << false;
        QTest::newRow("another sequence") << "KD20261114-010" << "KD20261114-001" << false;
        QTest::newRow("zero and nothing") << "KD-0" << "KD-" << false;
        // The digits do not end the number here, so they are not a sequence and their zeros count.
        QTest::newRow("letters after the sequence") << "KD-001a" << "KD-1a" << false;
        QTest::newRow("another letter") << "KD-001" << "KB-001" << false;
        QTest::newRow("digits alone") << "0012" << "12" << true;
        // This character takes two UTF-16 units, so handling the text unit by unit must not break
        // it.
        QTest::newRow("outside the basic plane") << s("\U00020BB7-01") << s("\U00020BB7-1") << true;
        // What a Chinese input method types by default, and the other spellings of one text.
        QTest::newRow("full-width letters, hyphen and digits") << s("ＫＤ２０２６１２２０－００１") << "KD20261220-001" << true;
        QTest::newRow("full-width letters only") << s("ＣＧ-001") << "CG-001" << true;
        QTest::newRow("full-width hyphen only") << s("CG－001") << "CG-001" << true;
        QTest::newRow("full-width lower case") << s("ｋｄ20261220-1") << "KD20261220-001" << true;
        // An escape takes exactly four hex digits, so the final 1 is a digit of the number. Both
        // spellings of the accented letter must give one key.
        QTest::newRow("composed and decomposed") << s("KD\u00E91") << s("KDe\u03011") << true;
        QTest::newRow("an accent is a letter of its own") << s("KD\u00E91") << "KDe1" << false;
        // A combining mark on a digit is dropped, here and in the next row, while the row above
        // keeps an accent that belongs to a letter.
        QTest::newRow("a trailing combining mark") << s("CG-003\u0301") << "CG-003" << true;
        QTest::newRow("a mark between the digits") << s("CG-0\u03020\u03203") << "CG-003" << true;
        QTest::newRow("digits of another script in the date") << s("KD٢٠٢٦١٢٢٠-001") << "KD20261220-001" << true;
        QTest::newRow("a dash or a minus for the hyphen") << s("KD20261220\u2013001") << s("KD20261220\u2212001") << true;
        QTest::newRow("full-width date digits differ") << s("ＫＤ２０２６１２２１－００１") << "KD20261220-001" << false;
    }
    void number_keys()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Only equality of the keys is tested, so the text of a key may change as long as the same
        // numbers still match.
        QCOMPARE(document_number_key(a) == document_number_key(b), same);
        // Guards against a key that comes out empty, since two empty keys would count as the same
        // number.
        QVERIFY(!document_number_key(a).isEmpty());
    }
    void number_key_of_nothing()
    {
        QCOMPARE(document_number_key(QString()), QString());
        QCOMPARE(document_number_key(s(" \u3000\u200B")), QString());
    }

    // A line amount or total above the limit is named; at the limit it is not.
    void amount_problem_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QString>("problem");
        const QString most = s("¥99,999,999.00");
        QTest::newRow("at the limit") << Lines{{99999999.0, 1}} << QString();
        // Lines are named counting from 1. The total of 120,000,006 is above the limit as well,
        // but the line is reported first because it is what has to be corrected.
        QTest::newRow("a line above") << Lines{{1, 1}, {12000000.5, 10}}
                                      << s("第 2 行「货品」的小计 ¥120,000,005.00 超过了一张单的上限 ") + most
                                             + s("，请改小数量或单价");
        // Neither line passes the limit alone, but 60,000,000 + 40,000,000 does, so the message
        // names the total.
        QTest::newRow("lines within, total above") << Lines{{60000000, 1}, {40000000, 1}}
                                                   << s("合计 ¥100,000,000.00 超过了一张单的上限 ") + most
                                                          + s("，请拆成几张单");
        QTest::newRow("a billion") << Lines{{1e6, 1e3}}
                                   << s("第 1 行「货品」的小计 ¥1,000,000,000.00 超过了一张单的上限 ") + most
                                          + s("，请改小数量或单价");
        QTest::newRow("nothing") << Lines{} << QString();
    }
    void amount_problem()
    {
        QFETCH(Lines, lines);
        QFETCH(QString, problem);
        const Bill bill({.items = make_lines(lines)});
        // No problem is an empty optional, which becomes the empty text the rows within the limit
        // expect.
        QCOMPARE(bill.amount_problem().value_or(QString()), problem);
    }

    void round_trip_through_the_stored_mapping()
    {
        // Designated initializers must follow the order in which the fields are declared. The part
        // payment of 20 against 37.5 + 0.13 = 37.63 gives the trip a received amount, a remainder
        // and an unsettled status to preserve.
        Bill bill({.id = 3, .number = "KD-001", .bill_date = "2026-01-02", .customer_name = s("王五"),
                   .items = make_lines({{12.5, 3}, {0.125, 1}}), .remark = s("现结"), .received = 20});
        const Bill back = Bill::from_record(bill.to_dict());
        // Comparing the mappings covers the stored fields; number_adjusted is not in them and so
        // is not compared.
        QCOMPARE(back.to_dict(), bill.to_dict());
    }
};

VNK_TEST_MAIN(TestBill)
#include "tst_bill.moc"
