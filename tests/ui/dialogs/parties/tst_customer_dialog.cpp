// The customer form: its face when adding and editing, the paste-and-parse road, the province and
// city that follow the address without overriding a choice made by hand, the record it hands over,
// and stored values longer than the form's limits.
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSet>
#include <QtTest>

#include <memory>

#include "database/store/sqlite_db.h"
#include "support/hostile_texts.h"
#include "support/scripted_prompt.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include <sqlite3.h>
#include "text/text_util.h"
#include "ui/widgets/fields/region_fields.h"

Q_DECLARE_METATYPE(Customer)

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

Customer stored_customer()
{
    return Customer{.name = s("宁波甲公司"),
                    .contact = s("王经理"),
                    .phone = s("0574-88886666"),
                    .address = s("浙江省宁波市海曙区某路1号"),
                    .bank_name = s("工商银行宁波分行"),
                    .bank_account = s("6222021234567890123"),
                    .tax_id = s("91330200MA2AAAAA1X"),
                    .province = s("浙江省"),
                    .city = s("宁波市"),
                    .id = 7};
}

// The record of the one customer_saved the spy caught.
Customer emitted(const QSignalSpy& spy)
{
    if (spy.count() != 1) {
        qWarning("customer_saved was emitted %d times", int(spy.count()));
        return Customer{.name = QStringLiteral("<none>")};
    }
    return spy.first().first().value<Customer>();
}

// Leaves the address field the way a user does: Tab to the next field.
void leave(QLineEdit* edit)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab);
}

}  // namespace

class TestCustomerDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Customer>(); }

    void new_form()
    {
        CustomerDialog d;
        QCOMPARE(d.windowTitle(), s("客户信息"));
        QVERIFY(!d.customer());
        QVERIFY(!d.save_button->isEnabled());
        for (QLineEdit* e : {d.name_input, d.contact_input, d.phone_input, d.address_input, d.bank_name_input,
                             d.bank_account_input, d.tax_id_input})
            QVERIFY(e->text().isEmpty());
        QCOMPARE(d.name_input->placeholderText(), s("请输入公司名称（必填）"));
        QVERIFY(d.address_input->placeholderText().startsWith(s("如 ")));
        const QList<std::pair<QLineEdit*, int>> limits = {{d.name_input, 100}, {d.contact_input, 50},
                                                          {d.phone_input, 20}, {d.address_input, 200},
                                                          {d.bank_name_input, 100}, {d.bank_account_input, 30},
                                                          {d.tax_id_input, 20}};
        for (const auto& [edit, limit] : limits)
            QCOMPARE(edit->maxLength(), limit);
        // Blank names (ordinary and ideographic spaces) keep "保存" off; the first other character
        // turns it on.
        vnk_test::type_text(d.name_input, s("  \u3000"));
        QVERIFY(!d.save_button->isEnabled());
        vnk_test::type_text(d.name_input, s("甲"));
        QVERIFY(d.save_button->isEnabled());
        QTest::keyClick(d.name_input, Qt::Key_Backspace);
        QVERIFY(!d.save_button->isEnabled());
        QVERIFY(!d.validate_input());
        // The region pair is the compact one, as high as the line edits.
        QVERIFY(d.region_fields->province_label->isHidden());
        QCOMPARE(d.region_fields->province_combo->height(), d.address_input->sizeHint().height());
    }

    // A receiver that fails: the box "错误" gives the error's own text, and the form stays open
    // with its input. The fields keep the height they draw themselves at.
    // A receiver that fails: the box says in Chinese what failed (the store's own text goes to
    // the log), and the form stays open with its input.
    // Every field of the customer form starts at one x position, behind right-aligned labels,
    // as on the supplier form; screenshots of both for a person to compare.
    void fields_in_one_column_data()
    {
        QTest::addColumn<bool>("supplier");
        QTest::newRow("customer") << false;
        QTest::newRow("supplier") << true;
    }
    void fields_in_one_column()
    {
        QFETCH(bool, supplier);
        std::unique_ptr<PartyForm> form;
        if (supplier)
            form = std::make_unique<SupplierDialog>(nullptr);
        else
            form = std::make_unique<CustomerDialog>(nullptr);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* rows = form->findChild<QFormLayout*>();
        QVERIFY(rows);
        QList<int> starts;
        QList<int> label_ends;
        for (QWidget* field : std::initializer_list<QWidget*>{form->name_input, form->contact_input, form->phone_input,
                                                             form->address_input, form->region_fields, form->bank_name_input,
                                                             form->bank_account_input, form->tax_id_input}) {
            starts << field->mapTo(form.get(), QPoint(0, 0)).x();
            QWidget* label = rows->labelForField(field);
            QVERIFY(label);
            label_ends << label->mapTo(form.get(), QPoint(label->width(), 0)).x();
            QVERIFY(label_ends.last() <= starts.last());
        }
        QCOMPARE(QSet<int>(starts.cbegin(), starts.cend()).size(), 1);
        QCOMPARE(rows->labelAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QVERIFY(vnk_test::save_gallery(form.get(), supplier ? QStringLiteral("supplier_form") : QStringLiteral("customer_form")));
    }

    void failing_receiver_data()
    {
        QTest::addColumn<QString>("raised");
        QTest::addColumn<QString>("told");
        QTest::newRow("unexpected") << "runtime" << s("保存客户信息时发生错误：出现意外错误（详见日志）");
        QTest::newRow("database held by another program")
            << "busy" << s("保存客户信息时发生错误：数据库正被其他程序占用，请稍后再试");
    }
    void failing_receiver()
    {
        QFETCH(QString, raised);
        QFETCH(QString, told);
        ScriptedPrompt prompt;
        CustomerDialog d;
        d.name_input->setText(s("宁波乙公司"));
        connect(&d, &CustomerDialog::customer_saved, this, [raised](const Customer&) {
            if (raised == QLatin1String("busy"))
                throw SqlError(SQLITE_BUSY, SQLITE_BUSY, QStringLiteral("database is locked"));
            throw std::runtime_error("disk I/O error");
        });
        d.show();
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("错误"));
        QCOMPARE(prompt.asked().first().text, told);
        QVERIFY(d.isVisible());
        QCOMPARE(d.name_input->text(), s("宁波乙公司"));
        for (QLineEdit* e : {d.name_input, d.contact_input, d.phone_input, d.address_input, d.bank_name_input,
                             d.bank_account_input, d.tax_id_input})
            QCOMPARE(e->minimumHeight(), 0);
    }

    void editing_shows_the_record()
    {
        const Customer c = stored_customer();
        CustomerDialog d(&c);
        QCOMPARE(d.name_input->text(), c.name);
        QCOMPARE(d.contact_input->text(), c.contact);
        QCOMPARE(d.phone_input->text(), c.phone);
        QCOMPARE(d.address_input->text(), c.address);
        QCOMPARE(d.bank_name_input->text(), c.bank_name);
        QCOMPARE(d.bank_account_input->text(), c.bank_account);
        QCOMPARE(d.tax_id_input->text(), c.tax_id);
        QCOMPARE(d.region_fields->province(), c.province);
        QCOMPARE(d.region_fields->city(), c.city);
        QVERIFY(d.save_button->isEnabled());

        Customer nameless = c;
        nameless.name.clear();
        CustomerDialog d2(&nameless);
        QVERIFY(!d2.save_button->isEnabled());
    }

    void saving_hands_over_a_trimmed_record_without_id()
    {
        const Customer c = stored_customer();
        CustomerDialog d(&c);
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        d.name_input->setText(s("\u3000宁波乙公司 "));
        d.contact_input->setText(s(" 李四\t"));
        // Typed full-width, as an input method types it: the company rule reads it half-width.
        d.tax_id_input->setText(s("\u00A0９１３３０２００ＭＡ２ＢＢＢＢＢ２Ｘ"));
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        const Customer out = emitted(spy);
        QCOMPARE(out.name, s("宁波乙公司"));
        QCOMPARE(out.contact, s("李四"));
        QCOMPARE(out.tax_id, s("91330200MA2BBBBB2X"));
        QCOMPARE(out.phone, c.phone);
        QVERIFY(!out.id);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // The record passed in is never changed.
        QCOMPARE(*d.customer(), c);
    }

    // A name pasted with what cannot be seen: the field never takes it, and the record handed
    // over holds the name as documents print it; a name of hidden characters alone is none.
    void hostile_names_data() { vnk_test::hostile_text_rows(s("宁波乙公司")); }
    void hostile_names()
    {
        CustomerDialog d;
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        vnk_test::paste_text(d.name_input, s(" \u202E\u200B\t"));
        QVERIFY(!d.save_button->isEnabled());
        vnk_test::paste_text(d.name_input, typed);
        QCOMPARE(d.name_input->text(), without_hidden(typed));
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        QCOMPARE(emitted(spy).name, stored);
    }

    // Pasted contact text that hides a direction override in the company name fills the name
    // field as it reads.
    void parsed_name_without_hidden_characters()
    {
        ScriptedPrompt prompt;
        CustomerDialog d;
        d.parse_text->setPlainText(s("公司名称：\u202E杭州某某\u200B五金有限公司\n电话：13900000000"));
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(d.name_input->text(), s("杭州某某五金有限公司"));
        QCOMPARE(d.phone_input->text(), s("13900000000"));
    }

    // Esc, the window's close button and 取消 over typed changes ask 保存 / 不保存 / 取消, and
    // nothing typed goes without that answer; a form left as it was closes without a question.
    void closing_over_typed_changes_asks_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<int>("answer");   // 0 保存, 1 不保存, 2 取消
        for (const char* how : {"cancel", "escape", "close"}) {
            QTest::addRow("%s, nothing typed", how) << QString::fromLatin1(how) << false << -1;
            QTest::addRow("%s, typed, 保存", how) << QString::fromLatin1(how) << true << 0;
            QTest::addRow("%s, typed, 不保存", how) << QString::fromLatin1(how) << true << 1;
            QTest::addRow("%s, typed, 取消", how) << QString::fromLatin1(how) << true << 2;
        }
    }
    void closing_over_typed_changes_asks()
    {
        QFETCH(QString, how);
        QFETCH(bool, typed);
        QFETCH(int, answer);
        ScriptedPrompt prompt;
        if (answer >= 0)
            prompt.answer(answer);
        const Customer c = stored_customer();
        CustomerDialog d(&c);
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (typed) {
            vnk_test::type_text(d.phone_input, s("8"));
        }
        if (how == "cancel")
            QTest::mouseClick(d.cancel_button, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(d.phone_input, Qt::Key_Escape);
        else
            d.close();
        QCOMPARE(prompt.unexpected, 0);
        if (!typed) {
            QVERIFY(prompt.asked().isEmpty());
            QVERIFY(d.isHidden());
            QCOMPARE(spy.count(), 0);
            return;
        }
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().buttons, (QStringList{s("保存"), s("不保存"), s("取消")}));
        switch (answer) {
        case 0:
            QVERIFY(d.isHidden());
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(emitted(spy).phone, c.phone + s("8"));
            break;
        case 1:
            QVERIFY(d.isHidden());
            QCOMPARE(d.result(), int(QDialog::Rejected));
            QCOMPARE(spy.count(), 0);
            break;
        default:
            QVERIFY(d.isVisible());   // back in the form with what was typed
            QCOMPARE(d.phone_input->text(), c.phone + s("8"));
            QCOMPARE(spy.count(), 0);
            d.reject();
        }
    }

    // Enter is the form's main action, 保存, from any field; never 解析文本, its first button.
    void enter_saves()
    {
        ScriptedPrompt prompt;
        CustomerDialog d;
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        vnk_test::type_text(d.name_input, s("杭州某某五金有限公司"));
        vnk_test::type_text(d.phone_input, s("13900000000"));
        QTest::keyClick(d.phone_input, Qt::Key_Return);
        QVERIFY(prompt.asked().isEmpty());   // not "请先粘贴需要解析的文本内容"
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(emitted(spy).name, s("杭州某某五金有限公司"));
    }

    void parse_box_messages_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty box") << QString() << s("请先粘贴需要解析的文本内容");
        QTest::newRow("blanks and line breaks") << s(" \n\u3000\n") << s("未能从文本中解析出有效的客户信息");
        QTest::newRow("nothing recognised") << s("请尽快发货谢谢") << s("未能从文本中解析出有效的客户信息");
    }
    void parse_box_messages()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, message);
        ScriptedPrompt prompt;
        CustomerDialog d;
        d.name_input->setText(s("手填的名字"));
        d.parse_text->setPlainText(pasted);
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("警告"));
        QCOMPARE(prompt.asked().first().text, message);
        QCOMPARE(prompt.asked().first().icon, Prompt::Icon::Warning);
        // The box and the form stay as they were.
        QCOMPARE(d.parse_text->toPlainText(), pasted);
        QCOMPARE(d.name_input->text(), s("手填的名字"));
        QVERIFY(d.phone_input->text().isEmpty());
    }

    void parse_fills_what_it_found()
    {
        ScriptedPrompt prompt;
        CustomerDialog d;
        vnk_test::type_text(d.name_input, s("手填的公司"));
        d.phone_input->setText(s("010-11111111"));
        d.parse_text->setPlainText(s("王某 13900000000"));
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(d.phone_input->text(), s("13900000000"));
        QCOMPARE(d.name_input->text(), s("手填的公司"));
        QVERIFY(d.contact_input->text().isEmpty());
        QVERIFY(d.parse_text->toPlainText().isEmpty());
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("成功"));
        QCOMPARE(prompt.asked().first().text, s("文本解析完成，请检查解析结果并补充完善"));

        // A whole block replaces filled fields; a value longer than its field is cut to the limit.
        d.parse_text->setPlainText(s("公司名称：杭州某某五金有限公司\n"
                                     "银行账号：1234567890123456789012345678901\n"
                                     "税号：91330100MA2H00000X"));
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(d.name_input->text(), s("杭州某某五金有限公司"));
        QCOMPARE(d.bank_account_input->text(), s("123456789012345678901234567890"));
        QCOMPARE(d.tax_id_input->text(), s("91330100MA2H00000X"));
        QVERIFY(d.save_button->isEnabled());
    }

    void parsed_address_sets_the_region()
    {
        ScriptedPrompt prompt;
        CustomerDialog d;
        d.parse_text->setPlainText(s("地址：浙江省宁波市海曙区某路1号"));
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(d.region_fields->province(), s("浙江省"));
        QCOMPARE(d.region_fields->city(), s("宁波市"));
        // A city chosen by hand stays when the very same address is parsed again.
        d.region_fields->city_combo->setEditText(s("余姚市"));
        d.parse_text->setPlainText(s("地址：浙江省宁波市海曙区某路1号"));
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(d.region_fields->city(), s("余姚市"));
        // A new address naming a city but no province selects the city's province.
        d.parse_text->setPlainText(s("地址：苏州市工业园区某街2号"));
        QTest::mouseClick(d.parse_button, Qt::LeftButton);
        QCOMPARE(d.region_fields->province(), s("江苏省"));
        QCOMPARE(d.region_fields->city(), s("苏州市"));
    }

    void typed_address_decides_the_region_data()
    {
        QTest::addColumn<bool>("left_field");
        QTest::newRow("saved at once") << false;
        QTest::newRow("field left first") << true;
    }
    void typed_address_decides_the_region()
    {
        QFETCH(bool, left_field);
        const Customer c = stored_customer();
        CustomerDialog d(&c);
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        d.address_input->clear();
        d.address_input->setFocus();
        vnk_test::type_text(d.address_input, s("江苏省苏州市工业园区某街2号"));
        if (left_field) {
            leave(d.address_input);
            QCOMPARE(d.region_fields->province(), s("江苏省"));
        }
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        const Customer out = emitted(spy);
        QCOMPARE(out.province, s("江苏省"));
        QCOMPARE(out.city, s("苏州市"));
    }

    void untouched_address_keeps_a_region_chosen_by_hand()
    {
        // Stored by hand: the address names 宁波市, the customer is filed under 余姚市.
        Customer c = stored_customer();
        c.city = s("余姚市");
        CustomerDialog d(&c);
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        d.phone_input->setText(s("13900000000"));
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        QCOMPARE(emitted(spy).city, s("余姚市"));
        QCOMPARE(emitted(spy).province, s("浙江省"));
    }

    void cleared_province_comes_back_from_the_address()
    {
        const Customer c = stored_customer();
        CustomerDialog d(&c);
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        d.region_fields->province_combo->setCurrentIndex(0);
        QVERIFY(d.region_fields->province().isEmpty());
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        QCOMPARE(emitted(spy).province, s("浙江省"));
    }

    void stored_values_longer_than_the_form_are_kept()
    {
        Customer c = stored_customer();
        c.address = s("浙江省宁波市海曙区") + QString(250, QChar(u'路'));
        c.bank_account = QString(40, QChar(u'6'));
        CustomerDialog d(&c);
        QCOMPARE(d.address_input->text(), c.address);
        QSignalSpy spy(&d, &CustomerDialog::customer_saved);
        QTest::mouseClick(d.save_button, Qt::LeftButton);
        QCOMPARE(emitted(spy).address, c.address);
        QCOMPARE(emitted(spy).bank_account, c.bank_account);

        // Typing never makes a long value longer; once the text fits the form's limit, that limit
        // holds again.
        CustomerDialog e(&c);
        e.bank_account_input->setFocus();
        e.bank_account_input->end(false);
        QTest::keyClicks(e.bank_account_input, s("7"));
        QCOMPARE(e.bank_account_input->text(), c.bank_account);
        e.bank_account_input->selectAll();
        QTest::keyClicks(e.bank_account_input, QString(35, QChar(u'8')));
        QCOMPARE(e.bank_account_input->text(), QString(30, QChar(u'8')));
    }
};

VNK_WIDGET_TEST_MAIN(TestCustomerDialog)
#include "tst_customer_dialog.moc"
