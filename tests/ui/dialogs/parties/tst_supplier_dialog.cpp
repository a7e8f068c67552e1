// The supplier form driven by keys and clicks: the save button follows the trimmed name, texts
// are trimmed (the remark keeps its inner lines), the region follows a changed address but keeps
// a stored pair otherwise, an edit keeps its id, and each field stops at its length.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "support/hostile_texts.h"
#include "support/scripted_prompt.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/widgets/fields/region_fields.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The record the form emits when "保存" is clicked.
Supplier saved_from(SupplierDialog& dialog)
{
    QSignalSpy spy(&dialog, &SupplierDialog::supplier_saved);
    QTest::mouseClick(dialog.save_button, Qt::LeftButton);
    if (spy.size() != 1)
        return Supplier{.name = QStringLiteral("<not emitted>")};
    return spy.first().first().value<Supplier>();
}

}  // namespace

class TestSupplierDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vnk_test::use_built_resources(); }

    void new_form()
    {
        SupplierDialog dialog;
        QCOMPARE(dialog.windowTitle(), s("供应商信息"));
        QVERIFY(vnk_test::label_with_text(&dialog, s("新增供应商")));
        QVERIFY(!dialog.save_button->isEnabled());
        vnk_test::type_text(dialog.name_input, s("\u3000 "));
        QVERIFY(!dialog.save_button->isEnabled());
        vnk_test::type_text(dialog.name_input, s("华"));
        QVERIFY(dialog.save_button->isEnabled());

        dialog.name_input->setText(s("  华丰五金 "));
        dialog.remark_input->setPlainText(s("\n\n 月结30天\n送货上门 \n\n"));
        dialog.address_input->setText(s("浙江省杭州市西湖区文三路100号"));
        const Supplier saved = saved_from(dialog);
        QCOMPARE(saved.name, s("华丰五金"));
        QCOMPARE(saved.remark, s("月结30天\n送货上门"));
        QCOMPARE(saved.province, s("浙江省"));
        QCOMPARE(saved.city, s("杭州市"));
        QVERIFY(!saved.id);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // A name pasted with what cannot be seen: the field never takes it, and the record handed
    // over holds the name as documents print it; a name of hidden characters alone is none.
    void hostile_names_data() { vnk_test::hostile_text_rows(s("华丰五金")); }
    void hostile_names()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        SupplierDialog dialog;
        vnk_test::paste_text(dialog.name_input, s("\u202E \u2066\t"));
        QVERIFY(!dialog.save_button->isEnabled());
        vnk_test::paste_text(dialog.name_input, typed);
        QCOMPARE(dialog.name_input->text(), without_hidden(typed));
        QCOMPARE(saved_from(dialog).name, stored);
    }

    // The stored pair stays while the address is untouched; a changed address is read again,
    // even when "保存" is clicked with the cursor still in the field.
    void region_of_an_edit_data()
    {
        QTest::addColumn<QString>("new_address");
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("city");
        QTest::newRow("address untouched") << QString() << s("江苏省") << s("苏州市");
        QTest::newRow("address changed") << s("广东省佛山市南海区大沥镇广佛路88号") << s("广东省") << s("佛山市");
    }
    void region_of_an_edit()
    {
        QFETCH(QString, new_address);
        QFETCH(QString, province);
        QFETCH(QString, city);
        const Supplier stored{.name = s("华丰五金"),
                              .address = s("浙江省杭州市西湖区文三路100号"),
                              .province = s("江苏省"),
                              .city = s("苏州市"),
                              .id = 42};
        SupplierDialog dialog(&stored);
        QVERIFY(vnk_test::label_with_text(&dialog, s("供应商信息")));
        QVERIFY(dialog.save_button->isEnabled());
        if (!new_address.isEmpty()) {
            dialog.address_input->setFocus();
            dialog.address_input->selectAll();
            vnk_test::type_text(dialog.address_input, new_address);
        }
        const Supplier saved = saved_from(dialog);
        QCOMPARE(saved.province, province);
        QCOMPARE(saved.city, city);
        QCOMPARE(saved.id, std::optional<qint64>(42));
    }

    // Typing stops at each field's length; a longer stored value is shown whole.
    void lengths_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("limit");
        QTest::newRow("name") << "name" << 100;
        QTest::newRow("phone") << "phone" << 30;
        QTest::newRow("account") << "account" << 30;
        QTest::newRow("tax id") << "tax" << 30;
    }
    void lengths()
    {
        QFETCH(QString, field);
        QFETCH(int, limit);
        SupplierDialog dialog;
        QLineEdit* edit = field == "name"      ? dialog.name_input
                          : field == "phone"   ? dialog.phone_input
                          : field == "account" ? dialog.bank_account_input
                                               : dialog.tax_id_input;
        QTest::keyClicks(edit, QString(limit + 1, QLatin1Char('7')));
        QCOMPARE(edit->text().size(), limit);

        const Supplier stored{.name = QString(limit + 20, QLatin1Char('8')),
                              .phone = QString(limit + 20, QLatin1Char('8')),
                              .bank_account = QString(limit + 20, QLatin1Char('8')),
                              .tax_id = QString(limit + 20, QLatin1Char('8'))};
        SupplierDialog edit_form(&stored);
        const Supplier saved = saved_from(edit_form);
        QCOMPARE(saved.name.size(), limit + 20);
        QCOMPARE(saved.tax_id.size(), limit + 20);
    }

    // Each field's length (the supplier's phone numbers and tax ids run longer than a
    // customer's), the height of the fields and the region pair beside them, the placeholders.
    void fields()
    {
        SupplierDialog dialog;
        const QList<std::pair<QLineEdit*, int>> limits = {
            {dialog.name_input, 100},      {dialog.contact_input, 50},      {dialog.phone_input, 30},
            {dialog.address_input, 200},   {dialog.bank_name_input, 100},   {dialog.bank_account_input, 30},
            {dialog.tax_id_input, 30}};
        for (const auto& [edit, limit] : limits) {
            QCOMPARE(edit->maxLength(), limit);
            QCOMPARE(edit->minimumHeight(), 30);
        }
        QCOMPARE(dialog.name_input->placeholderText(), s("供货商名称（必填）"));
        QCOMPARE(dialog.address_input->placeholderText(), s("如 广东省佛山市南海区大沥镇广佛路88号"));
        QCOMPARE(dialog.remark_input->placeholderText(), s("账期、结算方式等（只有自己看得到）"));
        QVERIFY(dialog.region_fields->province_label->isHidden());
        QCOMPARE(dialog.region_fields->province_combo->height(), dialog.address_input->sizeHint().height());
    }

    // A receiver that fails: the box "错误" in Chinese, the form stays open with its input.
    void failing_receiver()
    {
        ScriptedPrompt prompt;
        SupplierDialog dialog;
        dialog.name_input->setText(s("华丰五金"));
        connect(&dialog, &SupplierDialog::supplier_saved, this,
                [](const Supplier&) { throw std::runtime_error("disk I/O error"); });
        dialog.show();
        QTest::mouseClick(dialog.save_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("错误"));
        // The technical text goes to the log; the box says what happened in Chinese.
        QCOMPARE(prompt.asked().first().text, s("保存供应商信息时发生错误：出现意外错误（详见日志）"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.name_input->text(), s("华丰五金"));
    }
};

VNK_WIDGET_TEST_MAIN(TestSupplierDialog)
#include "tst_supplier_dialog.moc"
