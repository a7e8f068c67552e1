// The first-use guide: its cards follow the stored data, the ways it closes (a step, "开始使用",
// Enter, Esc) and what each stores, the manual on top of it, its centring, and a new shop's first
// three steps done one by one through the real main window and bill page, each card turning
// "已完成".
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "records/party.h"
#include "settings/app_settings.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/dialogs/help/onboarding_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_services.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/quantity_spin_box.h"

namespace {

SQLiteManager& store() { return get_shared_manager(); }
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }

QVariant stored_done() { return app_settings()->value(onboarding::KEY_DONE); }

// Per card: its right-hand end, "已完成" or the button's text.
QStringList card_ends(OnboardingDialog& guide)
{
    QStringList out;
    for (QFrame* card : guide.findChildren<QFrame*>("OnboardingStep")) {
        if (vnk_test::label_with_text(card, "已完成"))
            out << "已完成";
        else if (QPushButton* b = card->findChild<QPushButton*>())
            out << b->text();
    }
    return out;
}

QPushButton* step_button(OnboardingDialog& guide, const QString& text) { return vnk_test::button_with_text(&guide, text); }

// Types a line into the bill through "手动输入" and saves it for `customer`; `into_catalogue`
// answers the question whether the typed goods go into the product list.
void bill_by_hand(BillTab* page, ScriptedPrompt& prompt, const QString& goods, const QString& customer,
                  bool into_catalogue)
{
    vnk_test::on_dialog<PurchaseItemDialog>([goods](PurchaseItemDialog* d) {
        vnk_test::names_in(d);
        d->name_input->setText(goods);
        d->price_spin->setValue(8);
        vnk_test::retype(d->quantity_spin, "2");
        QTest::mouseClick(d->save_button, Qt::LeftButton);
    });
    QTest::mouseClick(vnk_test::button_with_text(page, "手动输入"), Qt::LeftButton);
    vnk_test::type_text(vnk_test::probe(page).customer_input, customer);
    prompt.answer(into_catalogue);
    QTest::mouseClick(vnk_test::button_with_text(page, "仅保存"), Qt::LeftButton);
}

}  // namespace

class TestOnboardingDialog : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        set_clock_for_tests(QDateTime(QDate(2026, 12, 5), QTime(9, 0)));
        store();
    }
    void cleanupTestCase() { set_clock_for_tests({}); }
    void init()
    {
        run_sql("DELETE FROM stock_moves; DELETE FROM bill_items; DELETE FROM bills; DELETE FROM products;"
                "DELETE FROM customers; DELETE FROM companies;");
        app_settings()->remove(onboarding::KEY_DONE);
        prompt = new ScriptedPrompt;
    }
    void cleanup()
    {
        QCOMPARE(prompt->unexpected, 0);
        delete prompt;
    }

    void cards_follow_stored_rows()
    {
        OnboardingDialog fresh;
        QCOMPARE(fresh.windowTitle(), QString("三步开出第一张报价单"));
        QCOMPARE(card_ends(fresh), (QStringList{"去填写", "去录入", "去开单"}));
        QVERIFY(!fresh.dont_show->isChecked());
        QVERIFY(fresh.start_button->isDefault());
        run_sql("INSERT INTO companies (name) VALUES ('鑫达五金'); INSERT INTO products (name) VALUES ('螺丝')");
        OnboardingDialog later;
        QCOMPARE(card_ends(later), (QStringList{"已完成", "已完成", "去开单"}));
        QCOMPARE(vnk_test::cut_off_texts(&later), QStringList());
        QVERIFY(vnk_test::save_gallery(&later, "onboarding_guide"));
        // A done step's badge is drawn in the success colours.
        const QList<QLabel*> badges = later.findChildren<QLabel*>("OnboardingBadge");
        QCOMPARE(badges.size(), 3);
        QVERIFY(badges[0]->styleSheet().contains(theme_color("success_container")));
        QVERIFY(badges[2]->styleSheet().contains(theme_color("primary_container")));
    }

    // A new shop's store as the first start leaves it (the sample company, customers and
    // products the store seeds): the company and the goods are still to do, and the workbench
    // asks for the company.
    void a_freshly_seeded_store()
    {
        run_sql("DELETE FROM migrations WHERE key IN ('initial_seed', 'companies_seeded')");
        SQLiteManager first_start(store().base_dir);
        QCOMPARE(store().load_companies().first().name, QString("示例公司名称"));
        OnboardingDialog guide;
        QCOMPARE(card_ends(guide), (QStringList{"去填写", "去录入", "去开单"}));
        DashboardTab workbench;
        QSignalSpy applied(&workbench, &DashboardTab::tick_applied);
        workbench.refresh();
        QVERIFY(applied.wait(10000));
        QCOMPARE(vnk_test::probe(workbench).next_step_label->text(), QString("公司信息还没填，单据抬头会是空的"));
        QVERIFY(!vnk_test::probe(workbench).next_step_bar->isHidden());
        QVERIFY(vnk_test::save_gallery(&guide, "onboarding_guide_seeded"));
    }

    // How the guide closes, and what it stores: only an accept with the box ticked dismisses it.
    void closing_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("how");   // a step button's text, "开始使用", "Enter" or "Esc"
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("step, ticked") << true << "去录入" << "product" << true;
        QTest::newRow("step, not ticked") << false << "去填写" << "company" << false;
        QTest::newRow("start, ticked") << true << "开始使用" << "" << true;
        QTest::newRow("start, not ticked") << false << "开始使用" << "" << false;
        QTest::newRow("Enter on a step's button") << false << "Enter" << "" << false;
        QTest::newRow("Esc, ticked") << true << "Esc" << "" << false;
    }
    void closing()
    {
        QFETCH(bool, ticked);
        QFETCH(QString, how);
        QFETCH(QString, chosen);
        QFETCH(bool, dismissed);
        OnboardingDialog guide;
        guide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        guide.dont_show->setChecked(ticked);
        if (how == "Enter") {
            QPushButton* go = step_button(guide, "去开单");
            go->setFocus();
            QTest::keyClick(go, Qt::Key_Return);
        } else if (how == "Esc") {
            QTest::keyClick(&guide, Qt::Key_Escape);
        } else {
            QTest::mouseClick(step_button(guide, how), Qt::LeftButton);
        }
        QVERIFY(!guide.isVisible());
        QCOMPARE(guide.result(), int(how == "Esc" ? QDialog::Rejected : QDialog::Accepted));
        QCOMPARE(guide.chosen, chosen);
        QCOMPARE(stored_done().toString() == "1", dismissed);
        QCOMPARE(onboarding::needs_onboarding(), !dismissed);
    }

    // The manual opens on top at "第一次使用"; closing it leaves the guide as it was.
    void manual_on_top()
    {
        OnboardingDialog guide;
        guide.show();
        QString chapter;
        vnk_test::on_dialog<ManualDialog>([&](ManualDialog* manual) {
            chapter = manual->chapter_list->currentItem()->text();
            manual->accept();
        });
        QTest::mouseClick(vnk_test::button_with_text(&guide, "查看完整说明书"), Qt::LeftButton);
        QVERIFY(chapter.contains("第一次使用"));
        QVERIFY(guide.isVisible());
        QCOMPARE(guide.chosen, QString());
    }

    void centred_on_the_parent_screen()
    {
        QWidget window;
        window.setGeometry(10, 10, 400, 300);
        window.show();
        OnboardingDialog guide(&window);
        guide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        const QPoint centre = window.screen()->availableGeometry().center();
        QVERIFY((guide.frameGeometry().center() - centre).manhattanLength() <= 2);
        guide.reject();
    }

    // A new shop from its first start: the guide at start-up, each step done where its button
    // leads, the guide shown again after each, until nothing is left and it no longer comes.
    void first_three_steps()
    {
        // The samples a new database brings are gone, as a shop clears them before real work.
        ShellServices& services = shell_services();
        services = default_shell_services();
        auto window = std::make_unique<MainWindow>();
        window->resize(1366, 768);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        auto guide_step = [&](const QStringList& ends, const QString& click) {
            QStringList seen;
            vnk_test::on_dialog<OnboardingDialog>([&](OnboardingDialog* guide) {
                seen = card_ends(*guide);
                QTest::mouseClick(step_button(*guide, click), Qt::LeftButton);
            });
            window->maybe_show_onboarding();
            QCOMPARE(seen, ends);
        };

        // 1. The company: the settings page, then the seller company dialog, filled and saved.
        bool company_saved = false;
        vnk_test::on_dialog<CompanyInfoDialog>([&](CompanyInfoDialog* form) {
            vnk_test::type_text(form->company_name, QStringLiteral("鑫达五金"));
            vnk_test::type_text(form->phone, QStringLiteral("0571-1"));
            QTest::mouseClick(form->save_button, Qt::LeftButton);
            company_saved = prompt->asked().last().text == QStringLiteral("公司信息保存成功！");
            QTest::mouseClick(form->ok_button, Qt::LeftButton);
        });
        guide_step({"去填写", "去录入", "去开单"}, "去填写");
        QVERIFY(company_saved);
        QCOMPARE(window->current_page_key(), PageKey::SETTINGS);
        QVERIFY(onboarding::company_filled());
        window->goto_page(PageKey::DASHBOARD);
        // The workbench reads its figures on a worker.
        QTRY_COMPARE(vnk_test::probe(window->dashboard_page()).next_step_label->text(), QString("还没有商品，开单时搜不到东西"));

        // 2. The first bill, on the bill page, with goods typed by hand and kept out of the list.
        guide_step({"已完成", "去录入", "去开单"}, "去开单");
        QCOMPARE(window->current_page_key(), PageKey::BILL);
        bill_by_hand(window->bill_page(), *prompt, "临时调货水管", "城东五金店", false);
        QCOMPARE(prompt->asked().last().title, QString("有商品不在档案里"));
        QCOMPARE(onboarding::bill_count(), 1);
        QCOMPARE(onboarding::product_count(), 0);

        // 3. Goods into the product list: the next bill's typed goods are kept this time.
        guide_step({"已完成", "去录入", "已完成"}, "去录入");
        QCOMPARE(window->current_page_key(), PageKey::PRODUCT);
        window->goto_page(PageKey::BILL);
        bill_by_hand(window->bill_page(), *prompt, "三通接头", "西街超市", true);
        QCOMPARE(onboarding::product_count(), 1);

        // Every step done: the guide says so, and no longer comes at start-up.
        OnboardingDialog last;
        QCOMPARE(card_ends(last), (QStringList{"已完成", "已完成", "已完成"}));
        QVERIFY(!onboarding::needs_onboarding());
        QVERIFY(!services.needs_onboarding());
        window.reset();
        services = default_shell_services();
    }
};

VNK_WIDGET_TEST_MAIN(TestOnboardingDialog)
#include "tst_onboarding_dialog.moc"
