// The payment registration shared by the bill history and the receivables page: the figures, the
// two faces fixed by what is due, the preview sentence, confirming (cumulative amount, the method)
// and reverting a settled bill.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <optional>

#include "database/store/db_users.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/trade_fixture.h"
#include "support_ui/held_write.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"

namespace {

// Builds the bill in memory only and leaves its remaining fields at their defaults. That is enough
// for cases that construct the dialog directly and read its fields; cases that go through settle()
// need a bill from stored_bill.
Bill bill_of(double total, double received, const QString& method, const QString& number = "KD20261114-001",
             const QString& customer = "五金店")
{
    Bill b;
    b.number = number;
    b.customer_name = customer;
    b.total_amount = total;
    b.received = received;
    b.pay_method = method;
    return b;
}

// A bill of ¥100.00 stored with `received` registered by WeChat, and the bill as a page shows it.
std::pair<qint64, Bill> stored_bill(SQLiteManager& db, double received)
{
    // One line of 10 at 10 makes the ¥100.00 total that the expected unpaid amounts of the store
    // cases are worked out from.
    const qint64 id = vnk_test::save_bill(db, "2026-11-14", "五金店", {vnk_test::line("螺丝", "M8", 10, 10)});
    // The amount passed is what has been received in total, so 0 goes through here as well and
    // still leaves "微信" as the method. The helper returns a value, so QVERIFY, which ends in a
    // bare return, cannot be used here; qFatal stops the run instead.
    if (!db.settle_bill(id, received, "微信"))
        qFatal("bill %lld not stored", static_cast<long long>(id));
    // Read back from the store, so the dialog starts from the record as it stood at this moment.
    // Whatever a case changes in the database afterwards is then a real difference between the
    // bill shown and the bill stored.
    return {id, Bill::from_record(*db.get_bill(id), false)};
}

// Picks the figures out by look rather than by member: labels with the "title" type whose text
// starts with "¥". They come in the order findChildren meets them, which the cases rely on as
// total, received, due. Moving a label in the layout code, or giving another amount the same type,
// changes the list.
QStringList figures(QWidget* d)
{
    QStringList out;
    for (QLabel* l : d->findChildren<QLabel*>())
        if (l->property("type").toString() == "title" && l->text().startsWith(QStringLiteral("¥")))
            out << l->text();
    return out;
}

}  // namespace

// Qt Test runs the private slots in the order declared and calls each slot once per row of the
// slot with the same name plus "_data". Every case builds its own dialog, and its own store where
// it needs one, so no state passes from one case to the next.
class TestBillSettleDialog : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once, ahead of the first case, so the resources are chosen before a
    // dialog is built.
    void initTestCase() { vnk_test::use_built_resources(); }

    void methods()
    {
        // Both the entries and their order are compared. "赊账" is not among them: it is the method
        // a bill goes back to when it is reverted, not one a payment can be registered with.
        QCOMPARE(BillSettleDialog::SETTLE_METHODS(), QStringList({"微信", "现金", "支付宝", "银行转账"}));
        QCOMPARE(BillSettleDialog::DEFAULT_SETTLE_METHOD(), QStringLiteral("微信"));
    }

    // The plain case from start to end: nothing received yet, the whole total proposed, and Enter
    // registers it without a key typed into the amount.
    void credit_bill_paid_in_full()
    {
        BillSettleDialog d(bill_of(100, 0, "赊账"));
        QCOMPARE(d.windowTitle(), QStringLiteral("登记收款 · KD20261114-001"));
        QCOMPARE(figures(&d), QStringList({"¥100.00", "¥0.00", "¥100.00"}));
        // The due figure is coloured only while something is owed; nothing_due expects an empty
        // style sheet at the same place.
        QCOMPARE(d.due_value->styleSheet(), QStringLiteral("color:#D9534F;"));
        QCOMPARE(d.amount_spin->value(), 100.0);
        QVERIFY(d.limit_hint->isHidden());
        QCOMPARE(d.amount_spin->singleStep(), 10.0);
        QCOMPARE(d.method_combo->currentText(), QStringLiteral("微信"));   // never "赊账"
        // findText gives -1 for a missing entry, so credit is not merely unselected here, it
        // cannot be picked at all.
        QCOMPARE(d.method_combo->findText("赊账"), -1);
        QCOMPARE(d.preview_label->text(), QStringLiteral("确认后：实收 ¥100.00，本单转为「已结清」。"));
        QVERIFY(d.amount_spin->isEnabled() && d.confirm_button->isEnabled());
        QVERIFY(d.reopen_button->isHidden());
        // open() shows the dialog and returns at once, where exec() would block, so the case can
        // go on to send keys and read the result.
        d.open();
        QTest::keyClick(d.amount_spin, Qt::Key_Return);   // Enter is the form's main action: 确认收款
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.new_received, std::optional<double>(100.0));
        QCOMPARE(d.new_method, std::optional<QString>("微信"));
    }

    // `typed` is the amount of this payment, while `new_received` is the bill's total afterwards.
    // `start_method` is what the combo should show for the bill's stored `method` and, as the case
    // leaves the combo alone, also what is registered.
    void part_payments_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<double>("new_received");
        QTest::addColumn<QString>("start_method");
        QTest::newRow("first part") << 100.0 << 0.0 << "赊账" << "30" << "确认后：实收 ¥30.00，未结清 ¥70.00。" << 30.0
                                    << "微信";
        // The amount starts at what is due and cannot go above it; the result is cumulative.
        QTest::newRow("rest of a part-paid bill") << 100.0 << 40.0 << "现金" << "60"
                                                  << "确认后：实收 ¥100.00，本单转为「已结清」。" << 100.0 << "现金";
        // Only part is paid: 12345.60 - 1234.50 leaves 11111.10, and both sums in the sentence
        // carry thousands separators although the typed text has none.
        QTest::newRow("thousands") << 12345.6 << 0.0 << "银行转账" << "1234.5"
                                   << "确认后：实收 ¥1,234.50，未结清 ¥11,111.10。" << 1234.5 << "银行转账";
        // "记账" is not one of the offered methods, so the combo falls back to the default instead
        // of showing or registering it.
        QTest::newRow("unknown method") << 50.0 << 0.0 << "记账" << "50" << "确认后：实收 ¥50.00，本单转为「已结清」。"
                                        << 50.0 << "微信";
        // A decimal comma is no thousands separator: never a hundred times the payment.
        QTest::newRow("decimal comma") << 5000.0 << 0.0 << "赊账" << "12,50"
                                       << "确认后：实收 ¥12.50，未结清 ¥4,987.50。" << 12.5 << "微信";
    }
    void part_payments()
    {
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(QString, method);
        QFETCH(QString, typed);
        QFETCH(QString, preview);
        QFETCH(double, new_received);
        QFETCH(QString, start_method);
        BillSettleDialog d(bill_of(total, received, method));
        QCOMPARE(d.method_combo->currentText(), start_method);
        d.open();
        // The amount goes in as text, not through setValue, because the decimal comma row is about
        // how text is read: "12,50" has to come out as 12.5.
        vnk_test::retype(d.amount_spin, typed);
        QCOMPARE(d.preview_label->text(), preview);
        QTest::mouseClick(d.confirm_button, Qt::LeftButton);
        QCOMPARE(d.new_received, std::optional<double>(new_received));
        QCOMPARE(d.new_method, std::optional<QString>(start_method));
        QCOMPARE(d.bill.received, received);   // the bill itself is never changed
    }

    // Zero can be entered and the button can be clicked, but nothing is registered: the preview
    // keeps the old figures (40 + 0 = 40, 60 still due), the dialog stays open and both results
    // stay empty. An empty result is what tells this apart from a revert, which registers an
    // actual 0.
    void zero_amount_is_ignored()
    {
        BillSettleDialog d(bill_of(100, 40, "现金"));
        QCOMPARE(figures(&d), QStringList({"¥100.00", "¥40.00", "¥60.00"}));
        d.open();
        d.amount_spin->setValue(0);
        QCOMPARE(d.preview_label->text(), QStringLiteral("确认后：实收 ¥40.00，未结清 ¥60.00。"));
        QTest::mouseClick(d.confirm_button, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QVERIFY(!d.new_received && !d.new_method);
    }

    // More than is due stays as typed: the hint in red says the most that can be registered,
    // and neither the button nor Enter registers anything until the amount is within it.
    void more_than_due_data()
    {
        // `typed` is the text straight after the keys, `shown` the same amount once Enter has made
        // the field write it with two decimals. `within` is typed next, and `new_received` is the
        // bill's total once that one is confirmed.
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("within");
        QTest::addColumn<double>("new_received");
        QTest::newRow("500 where 170 is owed") << 170.0 << 0.0 << "500" << "500.00" << "最多可登记 ¥170.00" << "170"
                                               << 170.0;
        // The limit is what is due, not the total: 100 - 40 = 60, so 60.01 is refused by one cent.
        // The 59.99 typed next is taken and gives 40 + 59.99 = 99.99.
        QTest::newRow("a cent too much") << 100.0 << 40.0 << "60.01" << "60.01" << "最多可登记 ¥60.00" << "59.99"
                                         << 99.99;
        // Due is 12345.60 - 345.60 = 12000, and paying exactly that much is allowed: 345.60 +
        // 12000 = 12345.60.
        QTest::newRow("thousands") << 12345.6 << 345.6 << "20000" << "20000.00" << "最多可登记 ¥12,000.00"
                                   << "12000" << 12345.6;
    }
    void more_than_due()
    {
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, hint);
        QFETCH(QString, within);
        QFETCH(double, new_received);
        BillSettleDialog d(bill_of(total, received, "微信"));
        d.open();
        // The spin box's inner editor is used directly, because the case follows the raw text
        // before and after the field rewrites it.
        QLineEdit* edit = d.amount_spin->findChild<QLineEdit*>();
        // With everything selected, the first key replaces the proposed amount; otherwise the
        // digits would be added to it.
        edit->selectAll();
        // Keys arrive one by one, so every text on the way has to be accepted too. With 170 due,
        // "5" and "50" are within the limit and only "500" goes over it.
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), typed);   // every key kept
        QTest::keyClick(edit, Qt::Key_Return);   // Enter registers nothing
        QCOMPARE(edit->text(), shown);
        QCOMPARE(d.limit_hint->text(), hint);
        QVERIFY(d.limit_hint->isVisible());
        QCOMPARE(d.limit_hint->property("type").toString(), QStringLiteral("danger"));
        QVERIFY(!d.confirm_button->isEnabled());
        // The preview is emptied while the amount is too high, so it never promises a result that
        // cannot be confirmed.
        QCOMPARE(d.preview_label->text(), QString());
        // A disabled button ignores the click; the line after checks that the dialog is still open
        // with nothing registered.
        QTest::mouseClick(d.confirm_button, Qt::LeftButton);
        QVERIFY(d.isVisible() && !d.new_received);
        // An amount within the limit has to undo the whole refusal: the hint goes and the button
        // works again, in the same dialog.
        vnk_test::retype(d.amount_spin, within);
        QVERIFY(d.limit_hint->isHidden());
        QVERIFY(d.confirm_button->isEnabled());
        QTest::mouseClick(d.confirm_button, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.new_received, std::optional<double>(new_received));
    }

    // Three ways of owing nothing, all with the same face. For 120 received on a bill of 100 the
    // received figure stops at the total, ¥100.00, and the due figure at ¥0.00 rather than going
    // below zero. A total of zero counts as settled too.
    void nothing_due_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("settled") << 100.0 << 100.0 << QStringList{"¥100.00", "¥100.00", "¥0.00"};
        QTest::newRow("received more than the total") << 100.0 << 120.0 << QStringList{"¥100.00", "¥100.00", "¥0.00"};
        QTest::newRow("total of zero") << 0.0 << 0.0 << QStringList{"¥0.00", "¥0.00", "¥0.00"};
    }
    void nothing_due()
    {
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(QStringList, shown);
        BillSettleDialog d(bill_of(total, received, "微信"));
        QCOMPARE(figures(&d), shown);
        QVERIFY(d.due_value->styleSheet().isEmpty());
        // With nothing due, the payment side is switched off and the revert button takes its
        // place; credit_bill_paid_in_full checks the opposite arrangement.
        QVERIFY(!d.amount_spin->isEnabled());
        QVERIFY(!d.confirm_button->isEnabled());
        QVERIFY(!d.reopen_button->isHidden());
        QCOMPARE(d.reopen_button->toolTip(), QStringLiteral("收款记错了、客户退款时用：实收归零，收款方式转回赊账"));
        QVERIFY(!d.reopen_button->icon().isNull());
        QCOMPARE(d.preview_label->text(), QStringLiteral("本单已结清。如收款记录有误，可用「改回未结清」重来。"));
        d.open();
        QTest::keyClick(&d, Qt::Key_Return);   // Enter does not revert
        QVERIFY(d.isVisible() && !d.new_received);
        QTest::mouseClick(d.reopen_button, Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // The optional holds 0.0 and is not empty: a revert is a registration like any other and
        // reaches the store by the same road, while an empty optional means nothing was
        // registered.
        QCOMPARE(d.new_received, std::optional<double>(0.0));
        QCOMPARE(d.new_method, std::optional<QString>("赊账"));
    }

    // The figures, the amount proposed and what confirming registers follow the bill's payment
    // rule, also for figures stored outside it (another program, an older release).
    void figures_follow_the_payment_rule_data()
    {
        // `registered` is the total received after confirming the proposed amount untouched. It is
        // 100.0 in each row, so an odd stored figure must not leak into the new one.
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("received");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<double>("registered");   // confirming what is proposed
        QTest::newRow("nothing received") << 100.0 << 0.0 << QStringList{"¥100.00", "¥0.00", "¥100.00"} << 100.0;
        // A negative amount counts as nothing received: 100 is due, not 105.
        QTest::newRow("received below zero") << 100.0 << -5.0 << QStringList{"¥100.00", "¥0.00", "¥100.00"} << 100.0;
        // 30.004 is taken as 30.00, so 70.00 is due and confirming gives exactly 100.00, not
        // 100.004.
        QTest::newRow("received with a part of a cent") << 100.0 << 30.004 << QStringList{"¥100.00", "¥30.00", "¥70.00"}
                                                        << 100.0;
    }
    void figures_follow_the_payment_rule()
    {
        QFETCH(double, total);
        QFETCH(double, received);
        QFETCH(QStringList, shown);
        QFETCH(double, registered);
        BillSettleDialog d(bill_of(total, received, "微信"));
        QCOMPARE(figures(&d), shown);
        // The dialog's own fields are held against Bill::settlement, so the rule stays in one
        // place; a second calculation inside the dialog that drifted from it would fail here.
        const Bill::Settlement due = Bill::settlement(total, received);
        QCOMPARE(d.paid, due.received);
        QCOMPARE(d.due, due.unpaid);
        QCOMPARE(d.amount_spin->value(), due.unpaid);
        QCOMPARE(d.preview_label->text(), QStringLiteral("确认后：实收 ¥100.00，本单转为「已结清」。"));
        d.open();
        QTest::mouseClick(d.confirm_button, Qt::LeftButton);
        QCOMPARE(d.new_received, std::optional<double>(registered));
    }

    void header_texts()
    {
        // An empty number leaves the window title bare after the dot but shows a dash inside the
        // dialog. The customer name carries markup on purpose: it must appear letter for letter,
        // which is why the label's format has to be PlainText and not Qt's automatic guess.
        BillSettleDialog d(bill_of(10, 0, "微信", "", "<b>老王</b>"));
        QCOMPARE(d.windowTitle(), QStringLiteral("登记收款 · "));
        QVERIFY(vnk_test::label_with_text(&d, QStringLiteral("—")));
        QLabel* customer = vnk_test::label_with_text(&d, QStringLiteral("<b>老王</b>"));
        QVERIFY(customer);
        QCOMPARE(customer->textFormat(), Qt::PlainText);
        // A bill without a customer name is shown as "散客" rather than with an empty label.
        BillSettleDialog walk_in(bill_of(10, 0, "微信", "KD1", ""));
        QVERIFY(vnk_test::label_with_text(&walk_in, QStringLiteral("散客")));
    }

    void registered_payments_in_the_store_data()
    {
        // `action` is a small script for the dialog: an amount and a method parted by a space,
        // "rest" in place of the amount to keep the one proposed, or the single words "revert" and
        // "cancel". The columns after `received_before` are what the store must hold at the end.
        QTest::addColumn<QString>("action");
        QTest::addColumn<double>("received_before");
        QTest::addColumn<double>("received");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("method");
        QTest::newRow("part payment in cash") << "30 现金" << 0.0 << 30.0 << 70.0 << "未结清" << "现金";
        // The proposed 60 is kept, and 40 + 60 = 100 settles the bill. The method of this last
        // payment replaces the "微信" stored earlier.
        QTest::newRow("the rest by transfer") << "rest 银行转账" << 40.0 << 100.0 << 0.0 << "已结清" << "银行转账";
        QTest::newRow("revert a settled bill") << "revert" << 100.0 << 0.0 << 100.0 << "未结清" << "赊账";
        // Cancelling leaves the 40 received and the method as stored_bill wrote them.
        QTest::newRow("cancel") << "cancel" << 40.0 << 40.0 << 60.0 << "未结清" << "微信";
    }
    // The road of both pages: the dialog, which hands what was registered to the store.
    void registered_payments_in_the_store()
    {
        QFETCH(QString, action);
        QFETCH(double, received_before);
        QFETCH(double, received);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        QFETCH(QString, method);
        auto db = vnk_test::make_empty_store();
        const auto [id, stored] = stored_bill(*db, received_before);
        // Queued before settle() is called, because that call returns only when the dialog is
        // done. The timer fires in the dialog's own event loop, when it is the active modal
        // widget; queued after the call it would come too late.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<BillSettleDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            if (action == "revert")
                QTest::mouseClick(d->reopen_button, Qt::LeftButton);
            else if (action == "cancel")
                d->reject();
            else {
                const QStringList parts = action.split(' ');
                // For "rest" the amount is left alone, so the row also proves that the proposed
                // figure is the one still due.
                if (parts[0] != "rest")
                    d->amount_spin->setValue(parts[0].toDouble());
                d->method_combo->setCurrentText(parts[1]);
                QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            }
        });
        const auto payment = BillSettleDialog::settle(*db, stored, nullptr, {});
        // Reverting counts as a payment as well; cancelling alone gives back nothing.
        QCOMPARE(payment.has_value(), action != "cancel");
        // The record is read again from the database, so the checks cover what was written and not
        // just what settle() returned.
        const QVariantMap after = *db->get_bill(id);
        QCOMPARE(after.value("received").toDouble(), received);
        QCOMPARE(after.value("unpaid").toDouble(), unpaid);
        QCOMPARE(after.value("status").toString(), status);
        QCOMPARE(after.value("pay_method").toString(), method);
    }

    // Another program keeps the database to itself when the payment is confirmed: the write
    // waits off the window's thread, whose event loop goes on, and goes in once it is free.
    void payment_while_the_database_is_held()
    {
        auto db = vnk_test::make_empty_store();
        const auto [id, shown] = stored_bill(*db, 30);
        ScriptedPrompt prompt;
        // Optional, so that the hold starts inside the handler, right before the click. Held any
        // earlier, it would also cover the steps that come before the confirmation.
        std::optional<vnk_test::HeldWrite> held;
        vnk_test::on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            d->amount_spin->setValue(45.5);
            held.emplace(db->db_file);
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            held->returned();
            // If the payment was not taken, the dialog would stay open and settle() would not
            // return. Closing it lets the case go on and fail at the check on `payment` instead of
            // hanging.
            if (d->isVisible())
                d->reject();
        });
        const auto payment = BillSettleDialog::settle(*db, shown, nullptr, {});
        // Empty if the dialog never appeared; the checks below dereference it, so this one has to
        // come first.
        QVERIFY(held);
        QVERIFY2(held->served(), "the window's event loop waited for the store");
        QVERIFY2(held->on_window_thread().isEmpty(), qPrintable(held->on_window_thread().join('\n')));
        QVERIFY(prompt.asked().isEmpty());
        QVERIFY(payment);
        // The amount typed is added to what was there: 30 + 45.5 = 75.5.
        QCOMPARE(db->get_bill(id)->value("received").toDouble(), 75.5);
    }

    // A payment the store does not take is told over the dialog, which stays open with the amount
    // and method typed, nothing stored; the page is asked to read what is stored after a refusal
    // or failure. Once the store writes again, the same dialog takes the payment.
    void payment_not_taken_keeps_the_dialog_data()
    {
        // `fault` names the obstacle the handler sets up once the dialog is open. `stored` is the
        // received amount right after the refusal, with -1 standing for a bill that no longer
        // exists.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");   // the message, from its start
        QTest::addColumn<bool>("reread");
        QTest::addColumn<double>("stored");  // received, afterwards
        QTest::newRow("restore still to settle") << "blocked" << "上次的恢复还没处理完" << true << 30.0;
        QTest::newRow("disk failure") << "trigger" << "数据库读写失败（详见日志）" << true << 30.0;
        QTest::newRow("paid elsewhere meanwhile") << "elsewhere" << "这张单在登记窗口打开后已有变动（现已收 50.00 元）"
                                                << true << 50.0;
        // What a restore of an older snapshot can leave: another bill under the id, figures and all.
        QTest::newRow("another bill under its id") << "replaced" << "这张单在登记窗口打开后已有变动（别处改了这张单，或刚恢复过备份）"
                                                   << true << 30.0;
        QTest::newRow("bill deleted meanwhile") << "deleted" << "这张单可能已被删除，刷新后再试。" << false << -1.0;
    }
    void payment_not_taken_keeps_the_dialog()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(bool, reread);
        QFETCH(double, stored);
        auto db = vnk_test::make_empty_store();
        const auto [id, shown] = stored_bill(*db, 30);
        ScriptedPrompt prompt;
        vnk_test::LogCapture log;
        // Lifts the write block however the case ends, also when a failed check returns early. It
        // is declared after `db`, so it runs while the store, whose base_dir it needs, still
        // exists.
        const auto writable = qScopeGuard([&] { set_store_write_block(db->base_dir, {}); });
        int rereads = 0;
        // Stays empty if the dialog closed on the refused payment, so comparing it later checks
        // both that the dialog stayed and that it kept the input.
        std::optional<std::pair<double, QString>> kept;
        bool taken_after = false;
        vnk_test::on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            if (fault == "blocked")
                set_store_write_block(db->base_dir, "上次的恢复还没处理完");
            else if (fault == "trigger")
                vnk_test::run_sql(db->db_file, "CREATE TRIGGER refuse BEFORE UPDATE ON bills "
                                               "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
            else if (fault == "elsewhere")
                QVERIFY(db->settle_bill(id, 50, "现金"));
            else if (fault == "replaced")
                vnk_test::run_sql(db->db_file, "UPDATE bills SET number = 'KD20261101-007', customer_name = '城北客户', "
                                               "bill_date = '2026-11-01'");
            else
                vnk_test::run_sql(db->db_file, "DELETE FROM bills");
            // Entered after the obstacle is in place, so the dialog was opened on the old state
            // and meets the change only when confirming.
            d->amount_spin->setValue(45.5);
            d->method_combo->setCurrentText("银行转账");
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            if (d->isVisible())
                kept = {d->amount_spin->value(), d->method_combo->currentText()};
            // The obstacle gone, the same payment is taken.
            set_store_write_block(db->base_dir, {});
            // IF EXISTS lets the same clean-up run for each fault, though only one of them creates
            // the trigger.
            vnk_test::run_sql(db->db_file, "DROP TRIGGER IF EXISTS refuse");
            // Just these two faults leave the bill itself as it was, so trying again can succeed.
            // In the other rows the bill has changed or gone, and the dialog still holds the old
            // one.
            if (fault == "blocked" || fault == "trigger") {
                QTest::mouseClick(d->confirm_button, Qt::LeftButton);
                taken_after = !d->isVisible();
            }
            // Needed for the rows without a second try: settle() returns only after the dialog is
            // closed.
            if (d->isVisible())
                d->reject();
        });
        const auto payment = BillSettleDialog::settle(*db, shown, nullptr, [&] { ++rereads; });
        QCOMPARE(kept, (std::optional<std::pair<double, QString>>({45.5, "银行转账"})));
        QVERIFY(!prompt.asked().isEmpty());
        QCOMPARE(prompt.asked().first().title, QStringLiteral("登记失败"));
        // Only the start is compared, as the message may go on after it; on a mismatch the whole
        // text is printed.
        QVERIFY2(prompt.asked().first().text.startsWith(text), qPrintable(prompt.asked().first().text));
        QCOMPARE(prompt.asked().first().icon, Prompt::Icon::Warning);
        // For the two faults that are tried again the count is still 1: the refusal asks the page
        // to read again, the payment that then succeeds does not.
        QCOMPARE(rereads, reread ? 1 : 0);
        if (fault == "blocked" || fault == "trigger") {
            QVERIFY(taken_after);
            // 30 + 45.5, counted once: the refused first click must not have left a part of the
            // payment behind.
            QCOMPARE(payment->received, 75.5);
            QCOMPARE(db->get_bill(id)->value("received").toDouble(), 75.5);
            QCOMPARE(db->get_bill(id)->value("pay_method").toString(), QStringLiteral("银行转账"));
        } else {
            QVERIFY(!payment);
            // Skipped for the deleted bill, where there is no record left to dereference.
            if (stored >= 0)
                QCOMPARE(db->get_bill(id)->value("received").toDouble(), stored);
        }
    }

    // Esc on an untouched dialog closes it as rejected with both results empty, although a full
    // payment was already proposed in the field.
    void cancel_leaves_nothing()
    {
        BillSettleDialog d(bill_of(100, 0, "赊账"));
        d.open();
        QTest::keyClick(&d, Qt::Key_Escape);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.new_received && !d.new_method);
    }
};

VNK_WIDGET_TEST_MAIN(TestBillSettleDialog)
#include "tst_bill_settle_dialog.moc"
