// Closing, quitting and starting a new contract over work in progress, with the real pages: a
// bill, a purchase order or a contract with typed content is saved, dropped or kept as the user answers, never
// dropped without a question; a close during a long PDF-to-images run (two runs, one picked while
// the other converts) asks once, and once answered every worker has stopped within a second, so
// no process stays behind without its window.
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "database/store/sqlite_manager.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "recording_services.h"
#include "platform/runtime_paths.h"
#include "settings/config_manager.h"
#include "support_ui/page_probes.h"
#include "ui/kit/page_keys.h"
#include "ui/lists/table_model.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/filetools/pdf_to_image_tab.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/shell/main_window.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }

void add_product(const QString& name, const QString& price)
{
    Product p({.name = name, .model = QStringLiteral("LS"), .unit = s("个"), .price = price, .stock = 100});
    store().insert_product(p);
}

qint64 rows_of(const char* table)
{
    return store().with_conn([table](Connection& c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)).toLongLong();
    });
}
qint64 bills() { return rows_of("bills"); }

// The one question a close over typed work asked: its title, a part of its text and the three
// answers 保存 / 不保存 / 取消.
void verify_save_question(const ScriptedPrompt& prompt, const QString& title, const QString& part)
{
    QCOMPARE(prompt.unexpected, 0);
    QCOMPARE(prompt.asked().size(), 1);
    QCOMPARE(prompt.asked().first().title, title);
    QVERIFY2(prompt.asked().first().text.contains(part), qPrintable(prompt.asked().first().text));
    QCOMPARE(prompt.asked().first().buttons, (QStringList{s("保存"), s("不保存"), s("取消")}));
}

}  // namespace

class TestMainWindowClose : public QObject {
    Q_OBJECT
    QString data_;
    QStringList calls_;

    std::unique_ptr<MainWindow> shown_window()
    {
        auto w = std::make_unique<MainWindow>();
        w->resize(1366, 768);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    // The bill page with one product on its bill and a customer typed.
    static BillTab* typed_bill(MainWindow& w)
    {
        if (!w.goto_page(PageKey::BILL))
            return nullptr;
        BillTab* page = w.bill_page();
        if (!QTest::qWaitFor([&] { return vnk_test::probe(page).product_model->rowCount() > 0 && !vnk_test::probe(page)._number_read.running(); }))
            return nullptr;
        vnk_test::probe(page).add_selected_product(vnk_test::probe(page).product_model->index(0, 0));
        vnk_test::type_text(vnk_test::probe(page).customer_input, s("城东五金店"));
        return page;
    }

    // The purchase page with a remark typed and, when `line`, a line added through 添加明细.
    static PurchaseTab* typed_purchase(MainWindow& w, bool line)
    {
        if (!w.goto_page(PageKey::PURCHASE))
            return nullptr;
        PurchaseTab* page = w.purchase_page();
        if (!QTest::qWaitFor([&] { return vnk_test::probe(page)._read_once && !vnk_test::probe(page).number_edit->text().isEmpty(); }))
            return nullptr;
        if (line) {
            vnk_test::on_dialog<PurchaseItemDialog>([](PurchaseItemDialog* d) {
                vnk_test::names_in(d);   // the lists it offers are read first
                d->name_input->setText(s("活动扳手 10寸"));
                vnk_test::retype(d->quantity_spin, QStringLiteral("3"));
                QTest::mouseClick(d->save_button, Qt::LeftButton);
            });
            QTest::mouseClick(vnk_test::probe(page).add_item_button, Qt::LeftButton);
            if (vnk_test::probe(page).items.size() != 1)
                return nullptr;
        }
        vnk_test::type_text(vnk_test::probe(page).remark_edit, s("周六到货"));
        return page;
    }

    static ContractTab* typed_contract(MainWindow& w)
    {
        if (!w.goto_page(PageKey::CONTRACT))
            return nullptr;
        ContractTab* page = w.contract_page();
        if (!QTest::qWaitFor([&] { return vnk_test::probe(page).product_model && vnk_test::probe(page).product_model->rowCount() > 0; }, 20000))
            return nullptr;
        vnk_test::probe(page).add_to_contract(vnk_test::probe(page).product_model->index(0, 1));
        return page;
    }

private slots:
    // One shop for the whole test: the database manager is the process's one.
    void initTestCase()
    {
        vnk_test::use_built_resources();
        data_ = vnk_test::make_temp_dir("data");
        qputenv("VNK_HOME", data_.toUtf8());
        reset_runtime_paths_for_tests();
        add_product(s("不锈钢螺丝 M8"), QStringLiteral("1.50"));
    }
    void cleanupTestCase()
    {
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }
    void init() { install_recording_services(calls_); }
    void cleanup() { shell_services() = default_shell_services(); }

    // Closing (the window's button or Ctrl+Q) over a bill with typed content asks 保存 / 不保存 /
    // 取消: 保存 stores the bill and closes, 不保存 closes without it, 取消 keeps the window and
    // the bill as typed. An empty editor closes without a question.
    void close_over_a_typed_bill_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");   // -1: nothing typed
        for (const char* how : {"close", "Ctrl+Q"}) {
            QTest::addRow("%s, nothing typed", how) << QString::fromLatin1(how) << -1;
            QTest::addRow("%s, 保存", how) << QString::fromLatin1(how) << 0;
            QTest::addRow("%s, 不保存", how) << QString::fromLatin1(how) << 1;
            QTest::addRow("%s, 取消", how) << QString::fromLatin1(how) << 2;
        }
    }
    void close_over_a_typed_bill()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        auto w = shown_window();
        QVERIFY(w);
        BillTab* page = nullptr;
        if (answer >= 0) {
            page = typed_bill(*w);
            QVERIFY(page);
        } else {
            QVERIFY(w->goto_page(PageKey::BILL));
        }
        const qint64 before = bills();
        ScriptedPrompt prompt;
        if (answer >= 0)
            prompt.answer(answer);
        if (how == "close") {
            w->close();
        } else {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
        }
        if (answer < 0) {
            QCOMPARE(prompt.unexpected, 0);
            QVERIFY(prompt.asked().isEmpty());
            QVERIFY(w->isHidden());
            return;
        }
        verify_save_question(prompt, s("单据还没保存"), s("客户「城东五金店」，1 项商品"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w->isHidden(), answer != 2);
        QCOMPARE(bills() - before, answer == 0 ? 1 : 0);
        if (answer == 2) {
            QCOMPARE(vnk_test::probe(page).items_table->rowCount(), 1);
            QCOMPARE(vnk_test::probe(page).customer_input->text(), s("城东五金店"));
        }
    }

    // The same over a purchase order being entered (a line and a remark, or only a remark that
    // no save can take yet): 保存 stores it and closes, a save refused keeps the window with the
    // order as typed and says why, 不保存 closes without it, 取消 keeps it.
    void close_over_a_typed_purchase_data()
    {
        QTest::addColumn<int>("typed");    // 0: nothing, 1: a remark, 2: a line and a remark
        QTest::addColumn<int>("answer");
        QTest::newRow("nothing typed") << 0 << -1;
        QTest::newRow("a line, 保存") << 2 << 0;
        QTest::newRow("a line, 不保存") << 2 << 1;
        QTest::newRow("a line, 取消") << 2 << 2;
        QTest::newRow("only a remark, 保存") << 1 << 0;
        QTest::newRow("only a remark, 不保存") << 1 << 1;
    }
    void close_over_a_typed_purchase()
    {
        QFETCH(int, typed);
        QFETCH(int, answer);
        auto w = shown_window();
        QVERIFY(w);
        PurchaseTab* page = nullptr;
        if (typed > 0) {
            page = typed_purchase(*w, typed == 2);
            QVERIFY(page);
        } else {
            QVERIFY(w->goto_page(PageKey::PURCHASE));
        }
        QVERIFY(w->goto_page(PageKey::CUSTOMER));   // the order waits on a page out of view
        const qint64 before = rows_of("purchases");
        ScriptedPrompt prompt;
        if (answer >= 0)
            prompt.answer(answer);
        w->close();
        if (answer < 0) {
            QCOMPARE(prompt.unexpected, 0);
            QVERIFY(prompt.asked().isEmpty());
            QVERIFY(w->isHidden());
            return;
        }
        verify_save_question(prompt, s("采购单还没保存"), typed == 2 ? s("1 项明细") : s("备注「周六到货」"));
        if (QTest::currentTestFailed())
            return;
        const bool stays = answer == 2 || (answer == 0 && typed == 1);
        QCOMPARE(w->isHidden(), !stays);
        QCOMPARE(rows_of("purchases") - before, answer == 0 && typed == 2 ? 1 : 0);
        if (stays) {
            QCOMPARE(w->_current_page(), static_cast<QWidget*>(page));   // shown where it waits
            QCOMPARE(vnk_test::probe(page).items.size(), typed == 2 ? 1 : 0);
            QCOMPARE(vnk_test::probe(page).remark_edit->text(), s("周六到货"));
            if (typed == 1)
                QCOMPARE(vnk_test::probe(page).status_label->text(), s("先添加采购明细"));
            prompt.answer(1);
            w->close();
        }
    }

    // A save the page refuses (no customer) keeps the window open with the bill as typed.
    void refused_save_keeps_the_window()
    {
        auto w = shown_window();
        QVERIFY(w);
        BillTab* page = typed_bill(*w);
        QVERIFY(page);
        vnk_test::probe(page).customer_input->clear();
        const qint64 before = bills();
        ScriptedPrompt prompt;
        prompt.answer(0);   // 保存
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(vnk_test::probe(page).items_table->rowCount(), 1);
        QCOMPARE(vnk_test::probe(page).status_label->text(), s("请填写客户名称"));
        QCOMPARE(bills(), before);
    }

    // Ctrl+N and the close over a contract with lines ask first: 不保存 empties it (a new
    // contract), 取消 keeps it, the generate choice starts the generation and keeps the window.
    void new_contract_over_typed_lines_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::addColumn<int>("answer");
        QTest::newRow("Ctrl+N, 不保存") << false << 1;
        QTest::newRow("Ctrl+N, 取消") << false << 2;
        QTest::newRow("close, 不保存") << true << 1;
        QTest::newRow("close, 取消") << true << 2;
    }
    void new_contract_over_typed_lines()
    {
        QFETCH(bool, closing);
        QFETCH(int, answer);
        auto w = shown_window();
        QVERIFY(w);
        ContractTab* page = typed_contract(*w);
        QVERIFY(page);
        QCOMPARE(vnk_test::probe(page).contract_items_table->rowCount(), 1);
        ScriptedPrompt prompt;
        prompt.answer(answer);
        if (closing) {
            w->close();
        } else {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            QTest::keyClick(w.get(), Qt::Key_N, Qt::ControlModifier);
        }
        QCOMPARE(prompt.unexpected, 0);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("还没有生成文件"));
        QVERIFY(prompt.asked().first().text.contains(s("1 项商品")));
        QCOMPARE(prompt.asked().first().buttons, (QStringList{s("生成合同"), s("不保存"), s("取消")}));
        if (answer == 2) {
            QVERIFY(w->isVisible());
            QCOMPARE(vnk_test::probe(page).contract_items_table->rowCount(), 1);
            return;
        }
        if (closing) {
            QVERIFY(w->isHidden());
        } else {
            QCOMPARE(vnk_test::probe(page).contract_items_table->rowCount(), 0);
            QCOMPARE(w->status_bar->currentMessage(), s("已创建新合同"));
        }
    }

    // Closing during a long PDF-to-images run, with a second PDF picked and started while the
    // first converts: the question comes once; once it is answered with 退出, every worker has
    // stopped and the window is closed within a second, and nothing is left running.
    void close_during_a_long_pdf_to_images_run()
    {
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("long"));
        const QString first = vnk_test::make_pdf(dir + QStringLiteral("/long.pdf"), QList<QSizeF>(400, QSizeF(595, 842)));
        const QString second = vnk_test::make_pdf(dir + QStringLiteral("/second.pdf"), QList<QSizeF>(400, QSizeF(595, 842)));
        auto w = shown_window();
        QVERIFY(w);
        QVERIFY(w->goto_page(PageKey::PDF_IMAGE));
        PdfToImageTab* page = w->pdf_to_image_page();
        page->pick_file(first);
        page->on_convert_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(vnk_test::probe(page).progress_bar->value() > 0, 30000);
        page->pick_file(second);
        page->on_convert_clicked();
        const QList<QThread*> running = page->running_workers();
        QCOMPARE(running.size(), 2);
        QCOMPARE(w->_running_task_threads(), running);   // the window sees both, not only the newest
        ScriptedPrompt prompt;
        prompt.answer(true);   // 退出
        QElapsedTimer answered;
        prompt.before_answer = [&](const ScriptedPrompt::Asked&) { answered.start(); };
        QVERIFY(w->close());
        const qint64 took = answered.elapsed();
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("任务进行中"));
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms from the answer to the closed window").arg(took)));
        for (QThread* t : running)
            QVERIFY(t->isFinished());
        QVERIFY(!worker_threads_left_running());
        QElapsedTimer gone;
        gone.start();
        w.reset();   // the pages go without waiting for anything
        QVERIFY2(gone.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms to destroy the window").arg(gone.elapsed())));
        // Both stopped long before their last page.
        QVERIFY(!QFile::exists(dir + s("/long_第400页.jpg")));
        QVERIFY(!QFile::exists(dir + s("/second_第400页.jpg")));
    }

    // An output folder that cannot be had at start (a file in its place, a drive not attached)
    // stops no start: the window opens, the pages that write documents say so in Chinese when
    // they are entered, generation is refused with the reason, and a bill is still saved (only
    // its PDF waits for the folder). Once the folder can be had again, all works as before.
    void missing_output_folder_opens_the_window()
    {
        const QString blocker = data_ + QStringLiteral("/not-a-folder");
        vnk_test::write_file(blocker, "a file where the output folder's parent should be");
        const QString wanted = blocker + QStringLiteral("/out");
        ConfigManager config;
        QVERIFY(config.set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), wanted));
        const auto back = qScopeGuard([&] { config.set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), QStringLiteral("output")); });
        vnk_test::ExpectedWarnings expected(
            {QStringLiteral("output folder"), QStringLiteral("archive folder"), QStringLiteral("file error"), QStringLiteral("PDF")});
        auto w = shown_window();
        QVERIFY(w);
        const QString told = s("输出文件夹不存在，也没法新建：") + QDir::toNativeSeparators(wanted);
        const QString note = s("输出文件夹用不了，文件生成不了");
        ScriptedPrompt prompt;   // a box that tells needs no answer
        // The contract page: the note, the reason whole in a box, a generation refused with it.
        ContractTab* contract = typed_contract(*w);
        QVERIFY(contract);
        QVERIFY2(w->status_bar->currentMessage().contains(note), qPrintable(w->status_bar->currentMessage()));
        QTRY_COMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("输出文件夹用不了"));
        QVERIFY2(prompt.asked().first().text.startsWith(told), qPrintable(prompt.asked().first().text));
        QVERIFY(!contract->generate_contract());
        QCOMPARE(prompt.asked().size(), 2);
        QVERIFY2(prompt.asked().last().text.startsWith(s("没有生成：") + told), qPrintable(prompt.asked().last().text));
        QVERIFY(!contract->is_generating());
        // The bill page: the note (the box came once); a bill saved, its PDF refused with the reason.
        BillTab* bill = typed_bill(*w);
        QVERIFY(bill);
        QVERIFY(w->status_bar->currentMessage().contains(note));
        QCoreApplication::processEvents();
        QVERIFY(vnk_test::save_gallery(w.get(), QStringLiteral("window-output-folder-missing")));
        const qint64 before = bills();
        prompt.answer(true);   // 仍用示例公司: the shop has only the sample seller
        QTest::mouseClick(vnk_test::button_with_text(bill, s("预览 PDF")), Qt::LeftButton);
        QCOMPARE(bills() - before, 1);
        QCOMPARE(prompt.asked().size(), 4);
        QVERIFY2(prompt.asked().last().text.contains(told), qPrintable(prompt.asked().last().text));
        // Pages that write nothing there say nothing of it.
        QVERIFY(w->goto_page(PageKey::CUSTOMER));
        QVERIFY(!w->status_bar->currentMessage().contains(s("输出文件夹")));
        // The folder back: no note any more.
        QVERIFY(config.set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), data_ + QStringLiteral("/elsewhere")));
        QVERIFY(w->goto_page(PageKey::CONTRACT));
        QVERIFY(!w->status_bar->currentMessage().contains(s("输出文件夹")));
        prompt.answer(1);   // 不保存 the contract still on the page
        w->close();
    }
};

VNK_WIDGET_TEST_MAIN(TestMainWindowClose)
#include "tst_main_window_close.moc"
