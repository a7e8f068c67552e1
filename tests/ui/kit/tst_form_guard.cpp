// Every edit form of the program keeps what was typed: Esc, the window's close button and 取消
// over typed changes ask 保存 / 不保存 / 取消 first, a form left as it was closes at once, and
// Enter is the form's main action.
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>
#include <functional>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/backup/backup_settings_dialog.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/dialogs/settings/freight_template_dialog.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/pages/products/product_dialog.h"
#include "ui/pages/summary/expense_dialog.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// One form as a test drives it: the dialog, the main button, and a way to type into it.
struct Form {
    // Owns the form. The button below and the pointer captured by the typing function both point
    // into this dialog, so neither may be used after it is gone.
    std::unique_ptr<QDialog> dialog;
    QPushButton* main = nullptr;
    // Makes one change in the form, enough for it to count as edited.
    std::function<void()> type;
};
using MakeForm = std::function<Form()>;

void type_line(QLineEdit* edit, const QString& text) { vnk_test::type_text(edit, text); }

}  // namespace

// Lets QTest keep a MakeForm in a data column and QFETCH read it back. The macro has to stand at
// global scope, which is why it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(MakeForm)

class TestFormGuard : public QObject {
    Q_OBJECT
    std::unique_ptr<ConfigManager> config_;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        config_ = std::make_unique<ConfigManager>(vnk_test::make_temp_dir(QStringLiteral("forms")));
        QVERIFY(config_->set_setting(QStringLiteral("Backup"), QStringLiteral("enabled"), QStringLiteral("0")));
    }
    void cleanupTestCase() { config_.reset(); }

    void typed_changes_are_asked_about_data()
    {
        // A row holds a function that builds the form, not the form itself: the test needs two
        // fresh ones per row, and no dialog should exist before its own row runs.
        QTest::addColumn<MakeForm>("make");
        QTest::newRow("customer") << MakeForm([] {
            auto* d = new CustomerDialog;
            // The dialog passes to the unique_ptr here, while the raw pointer stays usable for the
            // button and the typing function. The rows below follow the same pattern.
            return Form{std::unique_ptr<QDialog>(d), d->save_button, [d] { type_line(d->name_input, s("城东五金")); }};
        });
        QTest::newRow("supplier") << MakeForm([] {
            auto* d = new SupplierDialog;
            return Form{std::unique_ptr<QDialog>(d), d->save_button, [d] { type_line(d->name_input, s("华丰")); }};
        });
        QTest::newRow("product") << MakeForm([] {
            auto* d = new ProductDialog(nullptr, {s("个")});
            return Form{std::unique_ptr<QDialog>(d), vnk_test::probe(d).save_button, [d] { type_line(vnk_test::probe(d).name_edit, s("螺丝")); }};
        });
        QTest::newRow("line of a contract or bill") << MakeForm([] {
            auto* d = new ItemEditDialog(s("螺丝"), QStringLiteral("LS"), s("个"), 2, 1);
            // A spin box already shows a number, so the rows for numbers use retype where the text
            // fields use type_line. The new value has to differ from the one shown, here 3 over 2,
            // or nothing would have changed.
            return Form{std::unique_ptr<QDialog>(d), vnk_test::probe(d).save_button, [d] { vnk_test::retype(vnk_test::probe(d).price_spin, QStringLiteral("3")); }};
        });
        QTest::newRow("purchase line") << MakeForm([] {
            auto* d = new PurchaseItemDialog(QList<Product>{}, {});
            return Form{std::unique_ptr<QDialog>(d), d->save_button, [d] { type_line(d->name_input, s("扳手")); }};
        });
        QTest::newRow("bill line typed by hand") << MakeForm([] {
            auto* d = new PurchaseItemDialog(QList<Product>{}, {}, std::nullopt, nullptr, PurchaseItemDialog::CONTEXT_BILL);
            return Form{std::unique_ptr<QDialog>(d), d->save_button, [d] { type_line(d->name_input, s("扳手")); }};
        });
        QTest::newRow("amount") << MakeForm([] {
            auto* d = new AmountDialog(s("登记付款"), s("还欠 ¥170.00"), 170, 500);
            return Form{std::unique_ptr<QDialog>(d), d->ok_button, [d] { vnk_test::retype(d->amount_spin, QStringLiteral("120")); }};
        });
        QTest::newRow("payment") << MakeForm([] {
            Bill bill;
            bill.number = QStringLiteral("KD20261114-001");
            bill.total_amount = 100;
            bill.unpaid = 100;
            auto* d = new BillSettleDialog(bill);
            return Form{std::unique_ptr<QDialog>(d), d->confirm_button, [d] { vnk_test::retype(d->amount_spin, QStringLiteral("60")); }};
        });
        QTest::newRow("expense") << MakeForm([] {
            auto* d = new ExpenseDialog(QStringLiteral("2026-11-14"));
            return Form{std::unique_ptr<QDialog>(d), vnk_test::button_with_text(d, s("记下来")),
                        [d] { type_line(vnk_test::probe(d).remark_input, s("房租")); }};
        });
        QTest::newRow("print preferences") << MakeForm([] {
            auto* d = new PrintSettingsDialog;
            return Form{std::unique_ptr<QDialog>(d), vnk_test::button_with_text(d, s("保存")),
                        [d] { vnk_test::retype(d->copies_spin, QStringLiteral("3")); }};
        });
        // A lambda cannot capture a member by name, so the plain pointer is copied to a local
        // first. It stays valid for all rows, as config_ is released only in cleanupTestCase.
        ConfigManager* config = config_.get();
        QTest::newRow("freight rule") << MakeForm([config] {
            auto* d = new FreightTemplateDialog(*config);
            return Form{std::unique_ptr<QDialog>(d), vnk_test::button_with_text(d, s("保存")), [d] {
                            // The box is found by type, so this types into whichever
                            // QDoubleSpinBox comes first among the dialog's children.
                            vnk_test::retype(d->findChildren<QDoubleSpinBox*>().first(), QStringLiteral("99"));
                        }};
        });
        QTest::newRow("backup settings") << MakeForm([config] {
            // The shared manager is fetched when the form is built, not when the row is added.
            auto* d = new BackupSettingsDialog(*config, get_shared_manager());
            return Form{std::unique_ptr<QDialog>(d), vnk_test::button_with_text(d, s("保存")),
                        [d] { vnk_test::retype(d->keep_spin, QStringLiteral("5")); }};
        });
    }
    void typed_changes_are_asked_about()
    {
        QFETCH(MakeForm, make);
        // One prompt serves the whole row, so the counts of boxes asked add up: 0 after the
        // untouched form, then 1, 2 and 3 for the edited one.
        ScriptedPrompt prompt;
        {
            // Nothing typed: Esc closes at once.
            Form form = make();
            form.dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(form.dialog.get()));
            // The null check comes first: button_with_text may have found no button for the row.
            QVERIFY(form.main && form.main->isDefault());   // Enter is the main action
            QTest::keyClick(form.dialog.get(), Qt::Key_Escape);
            QVERIFY(form.dialog->isHidden());
            QVERIFY(prompt.asked().isEmpty());
        }
        // A second form, since the first has been closed and destroyed with its block.
        Form form = make();
        form.dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.dialog.get()));
        form.type();
        // Esc over a change: 取消 goes back to the form.
        prompt.answer(form.main->isEnabled() ? 2 : 1);
        // The queued answer is a button's position. With the main button enabled the box offers
        // 保存, 不保存 and 取消, so 取消 is 2 and 不保存 is 1. While the typed text is not enough to enable
        // it, 保存 is not offered and both move down by one, to 1 and 0.
        QTest::keyClick(form.dialog.get(), Qt::Key_Escape);
        QCOMPARE(prompt.asked().size(), 1);
        QVERIFY(prompt.asked().last().buttons.contains(s("不保存")));
        QCOMPARE(prompt.asked().last().buttons.last(), s("取消"));
        QVERIFY(form.dialog->isVisible());
        // The window's close button the same; then 不保存 closes it.
        prompt.answer(form.main->isEnabled() ? 2 : 1);
        // close() goes through the same question as Esc, and answering 取消 must leave the window
        // open.
        form.dialog->close();
        QCOMPARE(prompt.asked().size(), 2);
        QVERIFY(form.dialog->isVisible());
        prompt.answer(form.main->isEnabled() ? 1 : 0);
        // This 取消 is the form's own button; the one answered in the box before was the prompt's.
        // With 不保存 queued, the form closes as rejected and the change is dropped.
        QTest::mouseClick(vnk_test::button_with_text(form.dialog.get(), s("取消")), Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 3);
        QVERIFY(form.dialog->isHidden());
        QCOMPARE(form.dialog->result(), int(QDialog::Rejected));
        // No box appeared beyond those that had an answer queued.
        QCOMPARE(prompt.unexpected, 0);
    }
};

VNK_WIDGET_TEST_MAIN(TestFormGuard)
#include "tst_form_guard.moc"
