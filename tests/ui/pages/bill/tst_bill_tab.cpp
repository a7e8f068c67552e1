// The sales bill page over the program's own database in a temporary data folder. A working day
// driven end to end with mouse and keyboard (three products picked, a line typed by hand, a
// batch price change, the three ways of saving, a payment, a merge of three bills read back, a
// deletion), the store, the stock ledger and the history checked after every step; then each
// rule on a few lines: cell normalisation, picking and merging lines, the row limit, the last
// price, product identity, numbering, the splits, paging and search of the history, typed lines
// into the catalogue, unsafe bill numbers and customers, the private merge folder.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <unistd.h>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/money.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "documents/print_settings.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/sample_rows.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/bill_service.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/hostile_texts.h"
#include "support/pdf_readback.h"
#include "support/private_cups.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/stock_invariant.h"
#include "support_ui/held_line_dialog.h"
#include "support_ui/held_write.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/pdf_print.h"
#include "ui/kit/store_follow.h"
#include "ui/lists/product_pick_table.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/shell/main_window.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/layout/split_or_tabs.h"

using namespace bill_page;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }
QString db_file() { return store().db_file; }
qint64 scalar(const QString& sql, const QVariantList& params = {})
{
    return vnk_test::query_value(db_file(), sql, params).toLongLong();
}

// Records what the page hands to the desktop to open.
class Opener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

using vnk_test::on_dialog;

QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

// The line table as "name|code|unit|qty|price|amount" rows.
QStringList lines(const BillTab& page)
{
    QStringList out;
    for (int r = 0; r < vnk_test::probe(page).items_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells << (vnk_test::probe(page).items_table->item(r, c) ? vnk_test::probe(page).items_table->item(r, c)->text() : QStringLiteral("<none>"));
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The numbers of the history rows, as the table shows them.
QStringList history_numbers(const BillTab& page)
{
    QStringList out;
    for (int r = 0; r < vnk_test::probe(page).history_model->rowCount(); ++r)
        out << vnk_test::probe(page).history_model->data(vnk_test::probe(page).history_model->index(r, 1)).toString();
    return out;
}

void pick(BillTab& page, int row)
{
    const QPoint cell = vnk_test::probe(page).product_table->visualRect(vnk_test::probe(page).product_model->index(row, 1)).center();
    QTest::mouseClick(vnk_test::probe(page).product_table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(vnk_test::probe(page).product_table->viewport(), Qt::LeftButton, {}, cell);
}

// A finished edit of a line table cell, as the cell editor commits it.
void type_cell(BillTab& page, int row, int column, const QString& text)
{
    vnk_test::probe(page).items_table->setCurrentCell(row, column);
    vnk_test::probe(page).items_table->model()->setData(vnk_test::probe(page).items_table->model()->index(row, column), text);
}

void select_rows(QAbstractItemView* view, const QList<int>& rows)
{
    view->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (!rows.isEmpty())
        view->selectionModel()->setCurrentIndex(view->model()->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
}

qint64 add_product(const QString& name, const QString& model, const QString& price, double stock = 100)
{
    Product p({.name = name, .model = model, .unit = s("个"), .price = price, .stock = stock});
    return store().insert_product(p);
}

// A shop that never sold anything: no bills, no numbers given before, no bill files.
void clear_store()
{
    store().with_conn([](Connection& c) {
        for (const char* t : {"DELETE FROM bill_items", "DELETE FROM bills", "DELETE FROM stock_moves", "DELETE FROM products",
                              "DELETE FROM document_numbers"})
            c.execute(QString::fromLatin1(t));
    });
    const BillService bills(&store());
    QDir(bills.output_dir()).removeRecursively();
    // What the program knows of the folder follows at once, not when a page next reads it.
    archive_numbers::refresh(bills.output_dir());
}

// `n` stored bills dated `date`, straight into the tables (many bills in one transaction).
void add_bills(int n, const QString& date, const QString& prefix = QStringLiteral("HB"))
{
    store().with_conn([&](Connection& c) {
        c.execute(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                                 "INSERT INTO bills (number, bill_date, customer_name, total_amount, received, unpaid, "
                                 "pay_method, status) SELECT '%2' || printf('%06d', i), '%3', '客户' || (i % 50), "
                                 "i * 1.5, 0, i * 1.5, '微信', '未结清' FROM k")
                      .arg(n)
                      .arg(prefix, date));
    });
}

// `page` at `size` on screen with the catalogue's one product listed; false when it never showed.
bool shown_at(BillTab& page, const QSize& size)
{
    page.resize(size);
    page.show();
    return QTest::qWaitForWindowExposed(&page) && QTest::qWaitFor([&] { return vnk_test::probe(page).product_model->rowCount() == 1; });
}

std::unique_ptr<BillTab> shown_page()
{
    auto page = std::make_unique<BillTab>();
    page->resize(1440, 900);
    page->show();
    (void)QTest::qWaitFor([&] { return vnk_test::probe(page)._loaded_once; });
    // The first load runs from the event loop, the turn after the page's first paint.
    (void)QTest::qWaitFor([&] { return vnk_test::probe(page)._catalogue_reads_started > 0; });
    (void)QTest::qWaitFor([&] { return !vnk_test::probe(page)._catalogue_read.running(); });   // the catalogue comes from a worker
    (void)QTest::qWaitFor([&] { return !vnk_test::probe(page)._number_read.running(); });      // and the next number
    (void)QTest::qWaitFor([&] { return !vnk_test::probe(page)._listing_read.running(); });     // and the history
    return page;
}

}  // namespace

class TestBillTab : public QObject {
    Q_OBJECT

    std::unique_ptr<vnk_test::PrivateCups> cups_;
    Opener opener_;

    // Acts on the first history row, whose bill changed underneath: the page says so and opens
    // nothing.
    void act_on_changed_row(BillTab& page, ScriptedPrompt& prompt, const QString& action)
    {
        select_rows(page.history_table, {0});
        opener_.urls.clear();
        prompt.answer(true);   // a confirmation, should one be asked
        QTest::mouseClick(button(&page, action), Qt::LeftButton);
        QCOMPARE(prompt.asked().last().title, s("单据已变化"));
        QVERIFY(opener_.urls.isEmpty());
    }

private slots:
    void initTestCase()
    {
        // The print server first: libcups keeps the server it met first.
        cups_ = std::make_unique<vnk_test::PrivateCups>();
        if (cups_->running())
            cups_->add_pdf_queue(QStringLiteral("pdfq"), true);
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open");
        vnk_test::own_seller_company();
        set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30, 15)));
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_clock_for_tests({});
    }

    void init()
    {
        clear_store();
        QSettings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID)).clear();
        opener_.urls.clear();
    }

    // A day at the counter, every step checked against the store, the ledger and the history.
    void working_day()
    {
        ScriptedPrompt prompt;
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        const qint64 nut = add_product(s("螺母M8"), QStringLiteral("LM-08"), QStringLiteral("0.80"));
        // Stored with blanks around its name and code: picked, it must still find its stock.
        const qint64 washer = add_product(s(" 垫片 "), QStringLiteral(" DP-1 "), QStringLiteral("0.25"));
        auto page = shown_page();
        QCOMPARE(page->product_model->rowCount(), 3);

        for (int r = 0; r < 3; ++r)
            pick(*page, r);
        QCOMPARE(page->items_table->rowCount(), 3);

        // A line typed by hand.
        on_dialog<PurchaseItemDialog>([](PurchaseItemDialog* d) {
            vnk_test::names_in(d);
            d->name_input->setText(s("临时调货水管"));
            d->model_input->setText(QStringLiteral("SG-20"));
            d->unit_input->setText(s("根"));
            d->price_spin->setValue(12.5);
            vnk_test::retype(d->quantity_spin, QStringLiteral("2.5"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        QTest::mouseClick(button(page.get(), s("手动输入")), Qt::LeftButton);
        QCOMPARE(lines(*page).last(), s("临时调货水管|SG-20|根|2.5|12.50|31.25"));

        // Screws and nuts to one price.
        select_rows(page->items_table, {1, 0});
        on_dialog<AmountDialog>([](AmountDialog* d) {
            QCOMPARE(d->label->text(), s("把选中的 2 行批发价统一改为："));
            QCOMPARE(d->amount_spin->value(), 1.5);
            vnk_test::type_text(d->amount_spin, QStringLiteral("2"));   // replaces what was proposed
            QTest::mouseClick(d->ok_button, Qt::LeftButton);
        });
        QTest::mouseClick(button(page.get(), s("批量改价")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("2 行批发价改为 ¥2.00"));
        QCOMPARE(page->total_label->text(), s("合计 ¥35.50"));   // 2 + 2 + 0.25 + 31.25

        // 1. 仅保存: stored, no PDF; the typed line is offered to the catalogue and declined.
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        const QString first_number = page->number_input->text();
        QCOMPARE(first_number, QStringLiteral("KD20261114-001"));
        prompt.answer(false);
        QTest::mouseClick(button(page.get(), s("仅保存")), Qt::LeftButton);
        QCOMPARE(prompt.asked().last().title, s("有商品不在档案里"));
        QVERIFY(prompt.asked().last().text.contains(s("· 临时调货水管（SG-20）")));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM products")), 3);
        for (qint64 id : {screw, nut, washer})
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM stock_moves WHERE product_id = ? AND kind = 'out'"), {id}), 1);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bill_items WHERE product_id IS NULL")), 1);
        QCOMPARE(history_numbers(*page), QStringList{first_number});
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261114-002"));
        QCOMPARE(page->items_table->rowCount(), 0);
        QCOMPARE(page->status_label->text(), s("已保存 KD20261114-001  ¥35.50  未结清 ¥35.50"));
        QVERIFY(opener_.urls.isEmpty());
        const QString archive = page->service->output_dir();
        QVERIFY(QDir(archive).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());
        VNK_VERIFY_STOCK_INVARIANT(db_file());

        // 2. 预览 PDF: stored, the archive PDF opened.
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("西街超市"));
        QTest::mouseClick(button(page.get(), s("预览 PDF")), Qt::LeftButton);
        QCOMPARE(opener_.urls.size(), 1);
        const QString second_pdf = opener_.urls.first().toLocalFile();
        QCOMPARE(QFileInfo(second_pdf).absolutePath(), archive);
        QVERIFY(vnk_test::pdf_text(second_pdf).contains(s("西街超市")));
        QCOMPARE(history_numbers(*page), (QStringList{QStringLiteral("KD20261114-002"), first_number}));

        // 3. 保存并打印: to the private print queue without the dialog (or the recorded note
        //    when this machine cannot run one).
        print_settings::save({{QStringLiteral("skip_dialog"), true}});
        pick(*page, 1);
        pick(*page, 1);
        vnk_test::type_text(page->customer_input, s("南门建材"));
        const QStringList before = cups_->running() ? cups_->outputs() : QStringList();
        QTest::mouseClick(button(page.get(), s("保存并打印")), Qt::LeftButton);
        if (cups_->running()) {
            QCOMPARE(page->status_label->text(), s("已保存 KD20261114-003  ¥1.60  未结清 ¥1.60"));
            const QString printed = cups_->wait_for_output(before);
            QVERIFY(!printed.isEmpty());
            QCOMPARE(vnk_test::pdf_page_count(printed), 1);
        } else {
            QCOMPARE(page->status_label->text(),
                     s("未打印：没有找到可用打印机，请先在系统里添加打印机。已保存 KD20261114-003  ¥1.60  未结清 ¥1.60"));
        }
        QVERIFY(QFileInfo::exists(QDir(archive).filePath(s("KD20261114-003_南门建材.pdf"))));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 3);
        VNK_VERIFY_STOCK_INVARIANT(db_file());

        // Settle the first bill in full from the history.
        select_rows(page->history_table, {2});
        on_dialog<BillSettleDialog>([](BillSettleDialog* d) { QTest::mouseClick(d->confirm_button, Qt::LeftButton); });
        QTest::mouseClick(button(page.get(), s("登记收款")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("KD20261114-001 已结清  ¥35.50"));
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT status FROM bills WHERE number = ?"), {first_number}).toString(),
                 Bill::STATUS_SETTLED);
        QCOMPARE(page->history_model->data(page->history_model->index(2, 5)).toString(), Bill::STATUS_SETTLED);
        QCOMPARE(page->history_table->currentIndex().row(), 2);
        QVERIFY(page->summary_label->full_text().contains(s("未收 ¥3.10")));

        // Merge the three bills (clicked out of order) into one kept file.
        select_rows(page->history_table, {2, 0, 1});
        opener_.urls.clear();
        QTest::mouseClick(button(page.get(), s("合并出单")), Qt::LeftButton);
        QCOMPARE(opener_.urls.size(), 1);
        const QString merged = opener_.urls.first().toLocalFile();
        QCOMPARE(QFileInfo(merged).absolutePath(), QDir(archive).filePath(s("合并")));
        QCOMPARE(QFileInfo(merged).fileName(), s("合并_20261114_093015_3张.pdf"));
        QCOMPARE(page->status_label->text(), s("已合并 3 张（合计 ¥38.60）：合并_20261114_093015_3张.pdf"));
        QCOMPARE(vnk_test::pdf_bookmarks(merged),
                 (QStringList{s("KD20261114-003 南门建材@0"), s("KD20261114-002 西街超市@1"), s("KD20261114-001 城东五金店@2")}));
        // A bill listed without its lines still prints all of them.
        QVERIFY(vnk_test::pdf_text(merged, 3).contains(s("临时调货水管")));

        // Delete the second bill: its stock comes back, the row goes without a reload.
        select_rows(page->history_table, {1});
        prompt.answer(true);
        QTest::mouseClick(button(page.get(), s("删除选中")), Qt::LeftButton);
        QVERIFY(prompt.asked().last().text.startsWith(s("确定删除 KD20261114-002（西街超市 ¥1.50）？\n")));
        QCOMPARE(history_numbers(*page), (QStringList{QStringLiteral("KD20261114-003"), first_number}));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 2);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT stock FROM products WHERE id = ?"), {screw}).toDouble(), 99.0);
        QCOMPARE(page->status_label->text(), s("已删除 KD20261114-002"));
        VNK_VERIFY_STOCK_INVARIANT(db_file());
        QCOMPARE(prompt.unexpected, 0);
    }

    // The newest bill deleted and the editor emptied: the next sale gets a number of its own,
    // and the deleted sale's PDF stays in the archive as it was.
    void deleted_newest_bill_keeps_its_number_and_file()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        for (const QString& customer : {s("城东五金店"), s("西街超市")}) {
            pick(*page, 0);
            vnk_test::type_text(page->customer_input, customer);
            QTest::mouseClick(button(page.get(), s("预览 PDF")), Qt::LeftButton);
        }
        QCOMPARE(opener_.urls.size(), 2);
        const QString deleted_pdf = opener_.urls.last().toLocalFile();
        QCOMPARE(QFileInfo(deleted_pdf).fileName(), s("KD20261114-002_西街超市.pdf"));
        const QByteArray before = vnk_test::read_file(deleted_pdf);

        select_rows(page->history_table, {0});
        prompt.answer(true);
        QTest::mouseClick(button(page.get(), s("删除选中")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("已删除 KD20261114-002"));
        QTest::mouseClick(button(page.get(), s("清空重开")), Qt::LeftButton);
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261114-003"));

        pick(*page, 0);
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("西街超市"));
        QTest::mouseClick(button(page.get(), s("预览 PDF")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("已保存 KD20261114-003  ¥3.00  未结清 ¥3.00"));
        const QString next_pdf = opener_.urls.last().toLocalFile();
        QCOMPARE(QFileInfo(next_pdf).fileName(), s("KD20261114-003_西街超市.pdf"));
        QCOMPARE(vnk_test::read_file(deleted_pdf), before);
        QVERIFY(vnk_test::without_space(vnk_test::pdf_text(deleted_pdf)).contains(s("合计：¥1.50")) ||
                vnk_test::pdf_text(deleted_pdf).contains(QStringLiteral("1.50")));
        QVERIFY(vnk_test::pdf_text(next_pdf).contains(QStringLiteral("3.00")));
        QCOMPARE(history_numbers(*page), (QStringList{QStringLiteral("KD20261114-003"), QStringLiteral("KD20261114-001")}));

        // The deleted number typed again is refused as taken.
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("西街超市"));
        page->number_input->clear();
        QTest::keyClicks(page->number_input, QStringLiteral("kd20261114-02"));
        QTest::mouseClick(button(page.get(), s("仅保存")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("单号「kd20261114-02」已被占用，改用 KD20261114-004  ¥1.50"));
        QCOMPARE(vnk_test::read_file(deleted_pdf), before);
        QCOMPARE(prompt.unexpected, 0);
    }

    // "保存并打印" hands the job over while the window answers, the saved bill still in the
    // editor: a click on a save button meanwhile saves nothing twice.
    void print_sent_while_the_window_answers()
    {
        if (!cups_->running())
            QSKIP(qPrintable(cups_->why_not()));
        ScriptedPrompt prompt;
        print_settings::save({{QStringLiteral("skip_dialog"), true}});
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        vnk_test::SlowPrintServer server;
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        const QStringList before = cups_->outputs();
        QString second_save;
        QVERIFY(vnk_test::click_answering(button(page.get(), s("保存并打印")), [&] {
            QTest::mouseClick(button(page.get(), s("仅保存")), Qt::LeftButton);
            second_save = page->status_label->text();
            server.let_through();
        }));
        QCOMPARE(second_save, s("正在保存上一张单据，请稍候"));
        QCOMPARE(page->status_label->text(), s("已保存 KD20261114-001  ¥1.50  未结清 ¥1.50"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 1);
        QCOMPARE(page->items_table->rowCount(), 0);
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261114-002"));
        QVERIFY(!cups_->wait_for_output(before).isEmpty());
        QCOMPARE(prompt.asked().last().text, s("正在发送到打印机，请稍候…"));
        QCOMPARE(prompt.unexpected, 0);
    }

    // A bill saved but not printed says so first and whole in its note, on a shop's laptop
    // screen: no part of the failure and no figure is cut or left to a tooltip.
    void print_failure_is_told_whole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366x768") << QSize(1366 - 40, 768 - 88);
        QTest::newRow("1280x720") << QSize(1280 - 40, 720 - 88);
    }
    void print_failure_is_told_whole()
    {
        QFETCH(QSize, size);
        ScriptedPrompt prompt;
        print_settings::save({{QStringLiteral("skip_dialog"), true}});
        // With a print server here, it refuses the job; without one there is no printer at all.
        pdf_print::detail::set_spooler_for_tests([](const QString&, const QPrinter&, const QString&, double, bool) {
            throw std::runtime_error("the printer queue refused the job: printer is stopped and not accepting jobs");
        });
        const auto spooler_back = qScopeGuard([] { pdf_print::detail::set_spooler_for_tests({}); });
        vnk_test::ExpectedWarnings expected({QStringLiteral("print"), QStringLiteral("打印")});
        add_product(s("不锈钢六角螺栓 M8×80"), QStringLiteral("LS-0008"), QStringLiteral("1050.00"));
        BillTab page;
        QVERIFY(shown_at(page, size));
        pick(page, 0);
        vnk_test::type_text(page.customer_input, s("城东五金店"));
        QTest::mouseClick(button(&page, s("保存并打印")), Qt::LeftButton);
        QCoreApplication::processEvents();
        const QString note = page.status_label->full_text();
        QVERIFY2(note.startsWith(s("未打印：")), qPrintable(note));
        QVERIFY2(note.endsWith(s("已保存 KD20261114-001  ¥1,050.00  未结清 ¥1,050.00")), qPrintable(note));
        QVERIFY(page.status_label->failing());
        QCOMPARE(page.status_label->shown_text(), note);   // drawn whole
        const QRect needed = page.status_label->fontMetrics().boundingRect(
            QRect(0, 0, page.status_label->contentsRect().width(), 10000), Qt::TextWordWrap, note);
        QVERIFY2(needed.height() <= page.status_label->contentsRect().height(),
                 qPrintable(QStringLiteral("%1 px needed, %2 px shown").arg(needed.height()).arg(page.status_label->contentsRect().height())));
        QVERIFY(vnk_test::save_gallery(&page, QStringLiteral("bill-not-printed-%1").arg(size.width())));
    }

    // A bill saved under another number than the one typed: the note shows the new number whole,
    // on a narrow editor too.
    void renumbered_note_shows_the_new_number_whole()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        page->save_bill(QStringLiteral("none"));
        page->resize(900, 700);
        QCoreApplication::processEvents();
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("西街超市"));
        page->number_input->clear();
        vnk_test::type_text(page->number_input, QStringLiteral("KD20261114-001"));
        page->save_bill(QStringLiteral("none"));
        const QString note = page->status_label->full_text();
        QVERIFY2(note.startsWith(s("单号「KD20261114-001」已被占用，改用 KD20261114-002")), qPrintable(note));
        QCOMPARE(page->status_label->shown_text(), note);
    }

    // What a typed quantity or price cell becomes, and the subtotal that follows.
    void cell_edits_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("amount");   // the price is 2.00 / the quantity 1
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("told");     // the note of a correction; none when nothing was corrected
        const int q = COL_QTY;
        const int p = COL_PRICE;
        const QString not_a_number = s("「%1」不是数字，已改回默认值");
        QTest::newRow("qty zero") << q << "0" << "1" << "2.00" << "" << s("数量要大于 0，「0」已改为 1");
        QTest::newRow("qty negative") << q << "-2" << "1" << "2.00" << "" << s("数量要大于 0，「-2」已改为 1");
        QTest::newRow("qty below three decimals") << q << "0.0004" << "1" << "2.00" << ""
                                                  << s("数量最小 0.001，「0.0004」已改为 1");
        QTest::newRow("qty empty") << q << "" << "1" << "2.00" << "" << "";
        QTest::newRow("qty letters") << q << "abc" << "1" << "2.00" << "" << not_a_number.arg("abc");
        QTest::newRow("qty 1.50") << q << "1.50" << "1.5" << "3.00" << "" << "";
        QTest::newRow("qty kept whole") << q << "1234567" << "1234567" << "2469134.00" << "2,469,134.00" << "";
        QTest::newRow("qty decimals kept") << q << "12345.67" << "12345.67" << "24691.34" << "24,691.34" << "";
        QTest::newRow("qty full-width") << q << s("１２") << "12" << "24.00" << "" << "";
        QTest::newRow("qty pasted with a zero-width space") << q << s("3\u200B") << "3" << "6.00" << "" << "";
        QTest::newRow("price pasted with a byte-order mark") << p << s("\uFEFF12.5") << "12.50" << "12.50" << "" << "";
        QTest::newRow("qty thousands sep") << q << "1,000" << "1000" << "2000.00" << "2,000.00" << "";
        QTest::newRow("qty decimal comma") << q << "12,5" << "12.5" << "25.00" << "" << "";
        QTest::newRow("qty full-width comma") << q << s("12，5") << "12.5" << "25.00" << "" << "";
        QTest::newRow("qty unclear commas") << q << "1,2,3" << "1" << "2.00" << ""
                                            << s("「1,2,3」看不出是多少：逗号只能当小数点（12,5）或千位分隔（1,200），已改回默认值");
        QTest::newRow("qty huge") << q << "1e400" << "1" << "2.00" << "" << not_a_number.arg("1e400");
        QTest::newRow("qty beyond a cell") << q << "1e13" << "1" << "2.00" << "" << s("数值超出可用范围，已改回默认值");
        QTest::newRow("qty inf") << q << "inf" << "1" << "2.00" << "" << not_a_number.arg("inf");
        QTest::newRow("qty nan") << q << "nan" << "1" << "2.00" << "" << not_a_number.arg("nan");
        QTest::newRow("price negative") << p << "-1" << "0.00" << "0.00" << "" << s("批发价不能为负，「-1」已改为 0.00");
        QTest::newRow("price below a cent") << p << "0.004" << "0.00" << "0.00" << ""
                                            << s("批发价按分计，「0.004」不到 1 分，已改为 0.00");
        QTest::newRow("price letters") << p << "abc" << "0.00" << "0.00" << "" << not_a_number.arg("abc");
        QTest::newRow("price zero") << p << "0" << "0.00" << "0.00" << "" << "";
        QTest::newRow("price 12.5") << p << "12.5" << "12.50" << "12.50" << "" << "";
        QTest::newRow("price money rounding") << p << "2.675" << "2.68" << "2.68" << "" << "";
        QTest::newRow("price thousands sep") << p << "1,000" << "1000.00" << "1000.00" << "1,000.00" << "";
        QTest::newRow("price decimal comma") << p << "12,50" << "12.50" << "12.50" << "" << "";
        QTest::newRow("price inf") << p << "inf" << "0.00" << "0.00" << "" << not_a_number.arg("inf");
    }

    // A typed figure is normalised in its cell; every correction of what was typed (a quantity
    // not above zero or below three decimals, a negative price or one below a cent, a text that
    // is no number) is said in the note, as the comma rule is.
    void cell_edits()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, cell);
        QFETCH(QString, amount);
        QFETCH(QString, told);
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("2.00"));
        auto page = shown_page();
        pick(*page, 0);
        page->status_label->clear_note();
        type_cell(*page, 0, column, typed);
        QCOMPARE(page->items_table->item(0, column)->text(), cell);
        QCOMPARE(page->items_table->item(0, COL_AMOUNT)->text(), amount);
        QFETCH(QString, total);
        QCOMPARE(page->total_label->text(), s("合计 ¥") + (total.isEmpty() ? amount : total));
        QCOMPARE(page->status_label->text(), told);
    }

    // The note naming a line above the limit goes once the line is corrected.
    void limit_note_goes_with_the_correction()
    {
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("2.00"));
        auto page = shown_page();
        pick(*page, 0);
        type_cell(*page, 0, COL_PRICE, QStringLiteral("1000000"));
        type_cell(*page, 0, COL_QTY, QStringLiteral("100"));
        QVERIFY(page->status_label->text().contains(s("超过了一张单的上限")));
        type_cell(*page, 0, COL_QTY, QStringLiteral("1"));
        QCOMPARE(page->total_label->text(), s("合计 ¥1,000,000.00"));
        QCOMPARE(page->status_label->text(), QString());
        // A note of something else stays.
        type_cell(*page, 0, COL_QTY, QStringLiteral("100"));
        page->_flash(s("已刷新"));
        type_cell(*page, 0, COL_QTY, QStringLiteral("1"));
        QCOMPARE(page->status_label->text(), s("已刷新"));
    }

    // One limit for a line and a bill, where the figures are typed: a line or total above it is
    // shown as it is with the limit named, never as another figure, and the save refuses it.
    void amounts_beyond_a_bill_data()
    {
        QTest::addColumn<QString>("qty");
        QTest::addColumn<QString>("price");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("at the limit") << "1" << "99999999" << 1 << "99999999.00" << s("合计 ¥99,999,999.00") << "";
        QTest::newRow("a line above") << "100" << "1000000" << 1 << "100000000.00"
                                      << s("合计 ¥100,000,000.00（超过上限）")
                                      << s("第 1 行「螺丝」的小计 ¥100,000,000.00 超过了一张单的上限 ¥99,999,999.00，请改小数量或单价");
        QTest::newRow("far beyond any cent") << "10000000000" << "100000000000" << 1 << "1000000000000000000000.00"
                                             << s("合计 ¥1,000,000,000,000,000,000,000.00（超过上限）")
                                             << s("第 1 行「螺丝」的小计 ¥1,000,000,000,000,000,000,000.00 超过了一张单的上限 ¥99,999,999.00，请改小数量或单价");
        QTest::newRow("lines within, total above") << "1" << "60000000" << 2 << "60000000.00"
                                                   << s("合计 ¥120,000,000.00（超过上限）")
                                                   << s("合计 ¥120,000,000.00 超过了一张单的上限 ¥99,999,999.00，请拆成几张单");
    }
    void amounts_beyond_a_bill()
    {
        QFETCH(QString, qty);
        QFETCH(QString, price);
        QFETCH(int, lines);
        QFETCH(QString, amount);
        QFETCH(QString, total);
        QFETCH(QString, refusal);
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("2.00"));
        add_product(s("螺母"), QStringLiteral("LM"), QStringLiteral("2.00"));
        auto page = shown_page();
        for (int r = 0; r < lines; ++r) {
            pick(*page, r);
            type_cell(*page, r, COL_PRICE, price);
            type_cell(*page, r, COL_QTY, qty);
        }
        QCOMPARE(page->items_table->item(0, COL_AMOUNT)->text(), amount);
        QCOMPARE(page->total_label->text(), total);
        if (!refusal.isEmpty())
            QCOMPARE(page->status_label->text(), refusal);
        // What is shown is what the bill holds.
        QCOMPARE(fmt(page->_build_bill().items.first().amount), amount);
        page->customer_input->setText(s("甲"));
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), refusal.isEmpty() ? 1 : 0);
        if (!refusal.isEmpty()) {
            QCOMPARE(page->status_label->text(), refusal);
            QCOMPARE(page->items_table->rowCount(), lines);   // kept for the user to change
        } else {
            QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT total_amount FROM bills")).toDouble(), 99999999.0);
        }
    }

    // A total above the limit reads whole beside its note, on a shop's small screen and a large one.
    void total_above_the_limit_reads_whole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void total_above_the_limit_reads_whole()
    {
        QFETCH(QSize, size);
        add_product(s("不锈钢六角螺栓 M8×80"), QStringLiteral("LS-0008"), QStringLiteral("2.00"));
        BillTab page;
        QVERIFY(shown_at(page, size));
        pick(page, 0);
        type_cell(page, 0, COL_PRICE, QStringLiteral("9999999.99"));
        type_cell(page, 0, COL_QTY, QStringLiteral("99999"));
        QCOMPARE(page.total_label->text(), s("合计 ¥999,989,999,000.01（超过上限）"));
        QCoreApplication::processEvents();
        QVERIFY(vnk_test::save_gallery(&page, QStringLiteral("bill-over-limit-%1").arg(size.width())));
        QCOMPARE(vnk_test::cut_off_texts(&page).join(QLatin1Char('|')), QString());
    }

    // A picked line whose product another program changes before the page has read it again:
    // renamed, the sale still comes out of it; gone with an older snapshot restored and its id
    // given to the next product added, the line is one of no product (linked by its name and
    // code, which name nothing now) and the other product's stock stays.
    void picked_line_whose_product_changes_elsewhere_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("linked");
        QTest::newRow("renamed") << "UPDATE products SET name = '十字螺丝' WHERE id = %1" << true;
        QTest::newRow("restored away, id given again")
            << "DELETE FROM products WHERE id = %1; UPDATE sqlite_sequence SET seq = %1 - 1 WHERE name = 'products';"
               "INSERT INTO products (name, model, unit, price, stock) VALUES ('垫圈', 'DQ', '个', '1.00', 100)"
            << false;
    }
    void picked_line_whose_product_changes_elsewhere()
    {
        QFETCH(QString, sql);
        QFETCH(bool, linked);
        ScriptedPrompt prompt;
        const qint64 screw = add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("10.00"));
        auto page = shown_page();
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        type_cell(*page, 0, COL_QTY, QStringLiteral("3"));
        vnk_test::run_sql(db_file(), sql.arg(screw));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM products WHERE id = ?"), {screw}), 1);
        page->save_bill(QStringLiteral("none"));
        QVERIFY2(prompt.asked().isEmpty(), qPrintable(prompt.asked().value(0).text));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 1);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT stock FROM products WHERE id = ?"), {screw}).toDouble(),
                 linked ? 97.0 : 100.0);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT product_id FROM bill_items")).isNull(), !linked);
        VNK_VERIFY_STOCK_INVARIANT(db_file());
    }

    // Picking the same goods raises the quantity; the limit; the customer's last price.
    void picking()
    {
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("10.00"));
        auto page = shown_page();
        pick(*page, 0);
        type_cell(*page, 0, COL_QTY, QStringLiteral("2.5"));
        pick(*page, 0);
        QCOMPARE(lines(*page), QStringList{s("螺丝|LS|个|3.5|10.00|35.00")});
        QCOMPARE(page->status_label->text(), s("「螺丝」已在单中，数量 2.5 → 3.5"));
        QCOMPARE(page->total_label->text(), s("合计 ¥35.00"));

        // 60 rows at most; goods already on the bill still merge.
        for (int i = 1; i < MAX_ITEMS; ++i)
            page->_append_item(ContractItem{.name = QStringLiteral("P%1").arg(i), .price = 1.0});
        QCOMPARE(page->items_table->rowCount(), MAX_ITEMS);
        page->_append_item(ContractItem{.name = QStringLiteral("P-new"), .price = 1.0});
        QCOMPARE(page->items_table->rowCount(), MAX_ITEMS);
        QCOMPARE(page->status_label->text(), s("一张单最多 60 行，超过请拆成两张"));
        page->_append_item(ContractItem{.name = QStringLiteral(" P7 "), .price = 5.0});
        QCOMPARE(page->items_table->item(7, COL_QTY)->text(), QStringLiteral("2"));
        QCOMPARE(page->items_table->item(7, COL_PRICE)->text(), QStringLiteral("1.00"));

        // The customer's last price replaces the catalogue price of a new line.
        page->reset_bill();
        page->customer_input->setText(s("老王"));
        pick(*page, 0);
        page->save_bill(QStringLiteral("none"));   // at 10.00
        page->customer_input->setText(s("老王"));
        pick(*page, 0);
        type_cell(*page, 0, COL_PRICE, QStringLiteral("12"));
        page->save_bill(QStringLiteral("none"));   // now 12.00
        page->customer_input->setText(s("老王"));
        pick(*page, 0);
        QCOMPARE(page->items_table->item(0, COL_PRICE)->text(), QStringLiteral("12.00"));
        QCOMPARE(page->status_label->text(), s("「螺丝」按上次成交价 ¥12.00 带入，双击可改"));
        page->reset_bill();
        pick(*page, 0);   // no customer: the catalogue price
        QCOMPARE(page->items_table->item(0, COL_PRICE)->text(), QStringLiteral("10.00"));

        // Values beyond what a line holds are refused with a word, never the crash box.
        page->reset_bill();
        page->_append_item(ContractItem{.name = s("巨价商品"), .price = QStringLiteral("1e30")});
        QCOMPARE(page->items_table->rowCount(), 0);
        QCOMPARE(page->status_label->text(), s("「巨价商品」的价格超出可用范围，请先在商品资料中改正"));
        pick(*page, 0);
        type_cell(*page, 0, COL_PRICE, QStringLiteral("1e30"));
        QCOMPARE(page->items_table->item(0, COL_PRICE)->text(), QStringLiteral("0.00"));
        QCOMPARE(page->status_label->text(), s("数值超出可用范围，已改回默认值"));
        page->reset_bill();

        // Nothing current in the library.
        page->product_table->setCurrentIndex(QModelIndex());
        QTest::mouseClick(button(page.get(), s("加入单据")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("先在左边选一个商品"));
    }

    // The library filter: every word in name, code or unit, a short number only standing alone.
    void library_filter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("all on blanks and punctuation") << " ，- " << QStringList{"LED灯泡 20W", "LED灯 120W", "led 20.5", "螺丝"};
        QTest::newRow("word and short number") << "LED 20" << QStringList{"LED灯泡 20W"};
        QTest::newRow("any case, code") << "ls-9" << QStringList{"螺丝"};
        QTest::newRow("unit") << "盒" << QStringList{"螺丝"};
        QTest::newRow("nothing") << "没有" << QStringList{};
    }

    void library_filter()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        add_product(s("LED灯泡 20W"), QStringLiteral("D-1"), QStringLiteral("5.00"));
        add_product(s("LED灯 120W"), QStringLiteral("D-2"), QStringLiteral("5.00"));
        add_product(s("led 20.5"), QStringLiteral("D-3"), QStringLiteral("5.00"));
        Product box({.name = s("螺丝"), .model = QStringLiteral("LS-9"), .unit = s("盒")});
        store().insert_product(box);
        auto page = shown_page();
        vnk_test::type_text(page->product_search, typed);
        QStringList names;
        for (const RowObject& r : page->product_model->items())
            names << r.as<Product>()->name;
        QCOMPARE(names, shown);
    }

    // A library that shows no product says why: it is being read, nothing matched what was
    // typed, or the shop has no product yet.
    void library_says_why_it_shows_nothing()
    {
        auto page = shown_page();
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_EMPTY);
        add_product(s("螺丝"), QStringLiteral("LS-9"), QStringLiteral("5.00"));
        page->load_products();
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_READING);
        QTRY_VERIFY(!page->_catalogue_read.running());
        QCOMPARE(page->product_model->rowCount(), 1);
        QCOMPARE(vnk_test::shown_hint(page->product_table), QString());
        vnk_test::type_text(page->product_search, s("没有这种"));
        QCOMPARE(vnk_test::shown_hint(page->product_table), pick_table::LIBRARY_NOTHING_FOUND);
        page->product_search->clear();
        QCOMPARE(vnk_test::shown_hint(page->product_table), QString());
    }

    // The (name, code) lookup of the built bill: trimmed on both sides, the later product wins,
    // a product without an id is never matched.
    void product_identity()
    {
        auto page = shown_page();
        page->_catalogue_loaded(BillTab::make_catalogue({Product({.name = s(" 垫片 "), .model = QStringLiteral("DP "), .id = 7}),
                                                         Product({.name = s("垫片"), .model = QStringLiteral("DP"), .id = 9}),
                                                         Product({.name = s("螺母"), .model = QStringLiteral("LM"), .id = 0}),
                                                         Product({.name = s("Bolt"), .model = QStringLiteral("B")})}));
        const std::pair<const char*, const char*> rows[] = {{"垫片", " DP"}, {"螺母", "LM"}, {"bolt", "B"}, {"垫 片", "DP"}};
        for (const auto& [name, code] : rows)
            page->_append_item(ContractItem{.name = s(name), .model = s(code), .price = 1.0});
        const QList<ContractItem> items = page->_collect_items();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0].product_id, std::optional<qint64>(9));
        QCOMPARE(items[0].model, QStringLiteral("DP"));
        QCOMPARE(items[1].product_id, std::nullopt);
        QCOMPARE(items[2].product_id, std::nullopt);
        QCOMPARE(items[3].product_id, std::nullopt);
    }

    // A zero bill is settled; a typed number survives a date change until the next reset.
    void building_and_numbering()
    {
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("3.00"));
        auto page = shown_page();
        page->_append_item(ContractItem{.name = s("赠品"), .price = 0.0, .quantity = 3});
        const Bill zero = page->_build_bill();
        QCOMPARE(zero.total_amount, 0.0);
        QCOMPARE(zero.status, Bill::STATUS_SETTLED);

        add_bills(2, QStringLiteral("2026-11-15"), QStringLiteral("KD20261115-"));
        page->date_input->setDate(QDate(2026, 11, 15));
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261115-003"));
        QTest::keyClicks(page->number_input, QStringLiteral("X"));
        page->date_input->setDate(QDate(2026, 11, 16));
        QCOMPARE(page->number_input->text(), QStringLiteral("KD20261115-003X"));
        QTest::mouseClick(button(page.get(), s("清空重开")), Qt::LeftButton);
        QCOMPARE(page->date_input->date(), QDate(2026, 11, 14));
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261114-001"));
        QCOMPARE(page->total_label->text(), s("合计 ¥0.00"));
        page->date_input->setDate(QDate(2026, 11, 16));
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261116-001"));

        // A typed number that is taken: stored under the next one, the longer note.
        page->reset_bill();
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 3.0});
        page->customer_input->setText(s("甲"));
        page->number_input->setText(QStringLiteral("KD20261115-000001"));
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(page->status_label->text(), s("单号「KD20261115-000001」已被占用，改用 KD20261114-001  ¥3.00"));

        // Refused before the store: no lines, then no customer.
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(page->status_label->text(), s("单据里还没有商品"));
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 3.0});
        page->customer_input->setText(s("　 "));
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(page->status_label->text(), s("请填写客户名称"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 3);
    }

    // A window left open overnight: entering the page the next morning, an editor holding
    // nothing typed takes today's date and number; one the user is filling, or a date or number
    // the user set, stays as it is.
    void editor_follows_the_new_day_data()
    {
        QTest::addColumn<QString>("filled");
        QTest::addColumn<bool>("follows");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("another pay method") << "pay" << true;
        QTest::newRow("a line") << "line" << false;
        QTest::newRow("a customer") << "customer" << false;
        QTest::newRow("a phone") << "phone" << false;
        QTest::newRow("a remark") << "remark" << false;
        QTest::newRow("a date chosen") << "date" << false;
        QTest::newRow("a number typed") << "number" << false;
    }
    void editor_follows_the_new_day()
    {
        QFETCH(QString, filled);
        QFETCH(bool, follows);
        ScriptedPrompt prompt;
        const auto restore = qScopeGuard([] { set_clock_for_tests(QDateTime(QDate(2026, 11, 14), QTime(9, 30, 15))); });
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("3.00"));
        auto page = shown_page();
        if (filled == QLatin1String("pay"))
            page->pay_combo->setCurrentText(s("现金"));
        else if (filled == QLatin1String("line"))
            pick(*page, 0);
        else if (filled == QLatin1String("customer"))
            vnk_test::type_text(page->customer_input, s("城东五金店"));
        else if (filled == QLatin1String("phone"))
            vnk_test::type_text(page->phone_input, QStringLiteral("13800000000"));
        else if (filled == QLatin1String("remark"))
            vnk_test::type_text(page->remark_input, s("月底结"));
        else if (filled == QLatin1String("date"))
            page->date_input->setDate(QDate(2026, 11, 10));
        else if (filled == QLatin1String("number"))
            vnk_test::type_text(page->number_input, QStringLiteral("X"));
        const QString evening = vnk_test::dated_number(page->date_input, page->number_input);
        vnk_test::enter_again_at(page.get(), QDateTime(QDate(2026, 11, 15), QTime(8, 5)));
        QTRY_COMPARE(vnk_test::dated_number(page->date_input, page->number_input),
                     follows ? QStringLiteral("2026-11-15 KD20261115-001") : evening);
        if (filled == QLatin1String("pay"))
            QCOMPARE(page->pay_combo->currentText(), s("现金"));
        if (!follows)
            return;
        // The morning's first bill is the morning's, and a date chosen afterwards still renumbers.
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("西街超市"));
        QTest::mouseClick(button(page.get(), s("仅保存")), Qt::LeftButton);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT bill_date || ' ' || number FROM bills")).toString(),
                 QStringLiteral("2026-11-15 KD20261115-001"));
        page->date_input->setDate(QDate(2026, 11, 16));
        QTRY_COMPARE(page->number_input->text(), QStringLiteral("KD20261116-001"));
        QCOMPARE(prompt.unexpected, 0);
    }

    // The stored split text, read strictly.
    void split_restore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("used");
        QTest::newRow("plain") << "560,843" << true;
        QTest::newRow("blanks") << " 560 , 843 " << true;
        QTest::newRow("single") << "560" << false;
        QTest::newRow("double comma") << "560,,843" << false;
        QTest::newRow("trailing blank") << "560, " << false;
        QTest::newRow("zero") << "0,843" << false;
        QTest::newRow("negative") << "-5,843" << false;
        QTest::newRow("fraction") << "560.5,843" << false;
        QTest::newRow("word") << "abc,843" << false;
    }

    void split_restore()
    {
        QFETCH(QString, stored);
        QFETCH(bool, used);
        auto page = shown_page();
        page->settings->setValue(SPLIT_KEY, stored);
        const QList<int> before = page->split->sizes();
        QCOMPARE(page->_restore_split(SPLIT_KEY, page->split), used);
        if (used) {
            QCOMPARE(page->split->sizes().first(), 560);
        } else {
            QCOMPARE(page->split->sizes(), before);
        }
    }

    // A drag is remembered as "a,b" at once and comes back in the next page.
    void split_remembered()
    {
        {
            auto page = shown_page();
            QVERIFY(!page->settings->contains(HISTORY_SPLIT_KEY));
            QSplitterHandle* handle = page->split->handle(1);
            const QPoint from = handle->rect().center();
            QTest::mousePress(handle, Qt::LeftButton, {}, from);
            QTest::mouseMove(handle, from + QPoint(-60, 0));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(-60, 0));
            QVERIFY(page->_split_user_tuned);
            const QList<int> sizes = page->split->sizes();
            QCOMPARE(page->settings->value(SPLIT_KEY).toString(), QStringLiteral("%1,%2").arg(sizes[0]).arg(sizes[1]));
        }
        auto again = shown_page();
        QVERIFY(again->_split_user_tuned);
        QCOMPARE(QStringLiteral("%1,%2").arg(again->split->sizes()[0]).arg(again->split->sizes()[1]),
                 again->settings->value(SPLIT_KEY).toString());
        QVERIFY(again->product_table->parentWidget()->width() >= pick_table::NARROW_PANEL_MIN_WIDTH);
    }

    // On a laptop's height the history has a tab of its own: its notes show on it (the editor's
    // status line is out of view), its search box brings it forward, and an empty list says why.
    void history_in_its_own_tab()
    {
        add_bills(3, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        page->resize(1326, 560);
        QTRY_VERIFY(page->panes->tabbed());
        QVERIFY(page->items_table->isVisible() && !page->history_table->isVisible());
        // Six lines of the bill in view, five bills on the history's tab.
        QVERIFY(page->items_table->viewport()->height() >= 6 * page->items_table->verticalHeader()->defaultSectionSize());
        // The header on two rows leaves the product library its room: names read whole.
        QVERIFY(page->header_fields->two_rows());
        QCOMPARE(page->split->sizes().first(), pick_table::PANEL_WIDTH);
        QVERIFY(page->product_table->columnWidth(pick_table::NAME_COLUMN) >=
                page->product_table->fontMetrics().horizontalAdvance(s("不锈钢六角螺栓M8×80加长款")) + 24);
        const auto settle_hint = [&] { return page->settle_hint->text(); };
        QCOMPARE(settle_hint(), s("保存后记为「未结清」，收款请在「历史单据」里点「登记收款」"));

        page->search_input->setFocus();
        QTRY_VERIFY(page->history_table->isVisible());
        QVERIFY(page->history_table->viewport()->height() >= 5 * 34);
        const QLabel* hint = vnk_test::label_with_text(page->history_table->viewport(), s("「今天」还没有单据，切到「全部」可以看历史"));
        QVERIFY(hint && hint->isVisible());
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("登记收款")), Qt::LeftButton);
        QVERIFY(page->history_status->isVisible());
        QCOMPARE(page->history_status->text(), s("先选中一张历史单据"));

        page->range_combo->setCurrentText(s("全部"));
        QTRY_COMPARE(page->history_model->rowCount(), 3);
        QVERIFY(!hint->isVisible());
        vnk_test::type_text(page->search_input, s("没有这个词"));
        QTRY_VERIFY(hint->isVisible());
        QVERIFY(hint->text() == s("没有匹配的单据，换个关键词或清空搜索试试") || hint->text() == s("正在读取单据…"));
        page->search_input->clear();

        // A bill of billions shows its amount whole beside a long customer name.
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("INSERT INTO bills (number, bill_date, customer_name, total_amount, received, unpaid, "
                                     "pay_method, status) VALUES ('KD20261114-900', '2026-11-14', "
                                     "'城东五金建材批发店（老城区二号门店）', 3093750400.25, 0, 3093750400.25, '微信', '未结清')"));
        });
        page->refresh_data();
        QTRY_COMPARE(page->history_model->rowCount(), 4);
        const QString amount = page->history_model->data(page->history_model->index(0, 3)).toString();
        QCOMPARE(amount, s("3,093,750,400.25"));
        QVERIFY2(page->history_table->columnWidth(3) >= page->history_table->fontMetrics().horizontalAdvance(amount) + 24,
                 qPrintable(QString::number(page->history_table->columnWidth(3))));

        // Back on the editor, its notes show on its own line again.
        page->panes->show_pane_of(page->items_table);
        QTest::mouseClick(vnk_test::button_with_text(page.get(), s("删除选中行")), Qt::LeftButton);
        QVERIFY(!page->history_status->isVisible());
        QVERIFY(!page->status_label->text().isEmpty());
        // Tall enough for both, the history is under the editor again.
        page->resize(1440, 900);
        QTRY_VERIFY(!page->panes->tabbed());
        QVERIFY(page->items_table->isVisible() && page->history_table->isVisible());
        QCOMPARE(settle_hint(), s("保存后记为「未结清」，收款请在下表点「登记收款」"));
        QVERIFY(!page->header_fields->two_rows());
    }

    // Paging, the empty-period hint, search through lines, the summary, inserts that do not belong.
    void history_list()
    {
        add_bills(7, QStringLiteral("2026-11-10"));
        add_product(s("不锈钢合页"), QStringLiteral("HY"), QStringLiteral("4.00"));
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("1.00"));
        auto page = shown_page();
        QCOMPARE(history_numbers(*page), QStringList());   // today has none
        QCOMPARE(page->status_label->text(), s("「今天」没有单据，切到「全部」可以看历史"));
        page->range_combo->setCurrentText(s("全部"));
        QCOMPARE(page->_history.size(), 7);
        QVERIFY(page->history_notice->isHidden());

        page->_history_page = 5;
        page->reload_history();
        QCOMPARE(page->history_notice->text(), s("共 7 张单据，这里显示最近 5 张（更早的还在库里：缩小日期范围、用搜索，或点「显示更多」）"));
        QVERIFY(!page->more_button->isHidden());
        page->_history_page = 2;   // the next click asks for 2 more
        QTest::mouseClick(page->more_button, Qt::LeftButton);
        QCOMPARE(page->_history.size(), 7);
        QVERIFY(page->more_button->isHidden());

        // A bill found only through one of its lines; one reload after a burst of typing.
        page->_append_item(ContractItem{.name = s("不锈钢合页"), .price = 4.0});
        page->customer_input->setText(s("城西木门"));
        page->save_bill(QStringLiteral("none"));
        vnk_test::type_text(page->search_input, s("合页"));
        QCOMPARE(page->_page_size(), int(BillTab::HISTORY_PAGE));
        QVERIFY(page->_search_timer->isActive());
        QTRY_VERIFY(!page->_search_timer->isActive());
        // Found by the texts in memory, at once or as soon as they are read.
        QTRY_COMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261114-001")});
        // Words typed apart need only stand in the same bill: the customer and a line.
        QTRY_VERIFY(page->_search_index_ready());
        page->search_input->setText(s("城西 合页"));
        page->reload_history();
        QCOMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261114-001")});
        page->search_input->setText(s("合页"));
        page->reload_history();

        // A new bill the keyword does not match stays out of the list.
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 1.0});
        page->customer_input->setText(s("东门"));
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261114-001")});
        // ... and leaves the summary as it was.
        QCOMPARE(page->summary_label->full_text(), s("今日 1 单 ¥4　·　本月 8 单 ¥46　·　未收 ¥46"));
    }

    // A long catalogue read again on the page's thread (as after typed lines went into it): the
    // lookups a save needs at once, the library's search and widths from a worker, then the
    // library lists what its search finds.
    void long_catalogue_read_now_searched_from_a_worker()
    {
        QList<Product> list;
        for (int i = 0; i < int(LibrarySearch::BUILT_APART_FROM) + 10; ++i)
            list << Product({.name = s("铜球阀 DN%1").arg(i % 50 + 10), .model = QStringLiteral("TQ-%1").arg(i),
                             .unit = s("个"), .price = QStringLiteral("3.00")});
        store().save_products(list);
        auto page = shown_page();
        page->product_search->setText(s("铜球阀 dn25"));
        const int before = page->product_model->rowCount();
        QVERIFY(before > 0);
        add_product(s("铜球阀 DN25 新货"), QStringLiteral("NEW-1"), QStringLiteral("4.00"));
        page->read_products_now();
        QCOMPARE(page->_products.size(), list.size() + 1);   // the lookups at once
        QTRY_COMPARE(page->product_model->rowCount(), before + 1);
        QStringList codes;
        for (int r = 0; r < page->product_model->rowCount(); ++r)
            codes << page->product_model->item_at(r).as<Product>()->model;
        QVERIFY(codes.contains(QStringLiteral("NEW-1")));
    }

    // The library's columns under the mouse: the name divider dragged wider keeps the drag (the
    // columns right of it give the room back, else those left of it), the cells follow at once,
    // and a price of millions shows whole before and after.
    void library_columns_follow_a_drag()
    {
        add_product(s("不锈钢六角螺栓"), QStringLiteral("LS-0001"), QStringLiteral("1234567.89"));
        add_product(s("螺母"), QStringLiteral("LM-1"), QStringLiteral("0.80"));
        auto page = shown_page();
        QCOMPARE(page->product_model->rowCount(), 2);
        QTableView* v = page->product_table;
        QHeaderView* header = v->horizontalHeader();
        const QFontMetrics fm = v->fontMetrics();
        const QString price = page->product_model->data(page->product_model->index(0, 3)).toString();
        QCOMPARE(price, QStringLiteral("1234567.89"));
        QVERIFY2(v->columnWidth(3) >= fm.horizontalAdvance(price) + pick_table::CELL_ROOM,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(v->columnWidth(3)).arg(fm.horizontalAdvance(price)).arg(v->viewport()->width())));
        QCOMPARE(page->product_model->data(page->product_model->index(0, 3), Qt::ToolTipRole).toString(), price);

        int before = 0;   // the name column's width before the last drag
        const auto drag_name = [&](int by) {
            vnk_test::set_user_setting(pick_table::COLUMN_WIDTHS_KEY, QVariant());
            before = v->columnWidth(pick_table::NAME_COLUMN);
            const int edge = header->sectionViewportPosition(pick_table::NAME_COLUMN) + before - 1;
            const int y = header->height() / 2;
            QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
            for (int dx = 5; dx <= by; dx += 5)
                QTest::mouseMove(header->viewport(), QPoint(edge + dx, y));
            QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + by, y));
            QTRY_VERIFY(!vnk_test::user_setting(pick_table::COLUMN_WIDTHS_KEY).toString().isEmpty());
            // Stored as shown, and nothing hangs over the edge.
            QCOMPARE(vnk_test::user_setting(pick_table::COLUMN_WIDTHS_KEY).toString().split(',').at(1).toInt(),
                     v->columnWidth(pick_table::NAME_COLUMN));
            int sum = 0;
            for (int c = 0; c < 5; ++c)
                sum += v->columnWidth(c);
            QVERIFY2(sum <= v->viewport()->width(), qPrintable(QString::number(sum)));
        };
        // A little wider: the drag is kept whole (the code column has room to spare) and the
        // price keeps its figure whole.
        drag_name(15);
        QCOMPARE(v->columnWidth(pick_table::NAME_COLUMN), before + 15);
        QVERIFY(v->columnWidth(3) >= fm.horizontalAdvance(price) + pick_table::CELL_ROOM);
        // Much wider than the panel has room for: the price gives way too (its cell then shows
        // "…", the figure in its tooltip), and the name keeps what the others could give.
        drag_name(40);
        QVERIFY(v->columnWidth(pick_table::NAME_COLUMN) > before);
        QVERIFY(v->columnWidth(3) < fm.horizontalAdvance(price) + pick_table::CELL_ROOM);
        QCOMPARE(pick_table::fitted_figure(price, fm, v->columnWidth(3) - pick_table::CELL_ROOM), QStringLiteral("…"));
        QCOMPARE(page->product_model->data(page->product_model->index(0, 3), Qt::ToolTipRole).toString(), price);
        QVERIFY(vnk_test::save_gallery(page.get(), QStringLiteral("bill-library-dragged")));
    }

    // A day of 2,100 bills whose numbers share the date digits and whose customers share a stem:
    // the history lists what the store's LIKE finds for a keyword (a short number only standing
    // alone), the bill that is the keyword first, and a double-click and "登记收款" act on it.
    void history_search_means_the_typed_bill()
    {
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 2100) "
                                     "INSERT INTO bills (number, bill_date, customer_name, total_amount, received, unpaid, "
                                     "pay_method, status) SELECT 'KD20261219-' || printf('%03d', i), '2026-12-19', "
                                     "'客户' || i, 10, 0, 10, '微信', '未结清' FROM k"));
        });
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        const auto like_count = [](const QString& keyword) {
            return scalar(QStringLiteral("SELECT COUNT(*) FROM bills WHERE number LIKE ?1 OR customer_name LIKE ?1 "
                                         "OR remark LIKE ?1"),
                          {QLatin1Char('%') + keyword + QLatin1Char('%')});
        };
        const auto search = [&](const QString& keyword) {
            page->search_input->clear();
            vnk_test::type_text(page->search_input, keyword);
            QTRY_VERIFY(!page->_search_timer->isActive());
            QTRY_VERIFY(!page->_history_read.running());   // the rows shown first, read on a worker
        };

        search(QStringLiteral("KD20261219-005"));
        QCOMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261219-005")});

        search(s("客户19"));
        QCOMPARE(page->history_model->rowCount(), like_count(s("客户19")));
        QCOMPARE(history_numbers(*page).first(), QStringLiteral("KD20261219-019"));
        QVERIFY(!history_numbers(*page).contains(QStringLiteral("KD20261219-001")));

        // "19" stands in every number's date digits: only the customer 客户19 holds it alone.
        search(QStringLiteral("19"));
        QCOMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261219-019")});

        // The first row is the bill typed: a double-click prints that one, "登记收款" pays it.
        print_settings::save({{QStringLiteral("skip_dialog"), true}});
        search(s("客户19"));
        const QPoint first = page->history_table->visualRect(page->history_model->index(0, 1)).center();
        QTest::mouseClick(page->history_table->viewport(), Qt::LeftButton, {}, first);
        QTest::mouseDClick(page->history_table->viewport(), Qt::LeftButton, {}, first);
        QVERIFY2(page->status_label->text().startsWith(QStringLiteral("KD20261219-019")), qPrintable(page->status_label->text()));
        on_dialog<BillSettleDialog>([](BillSettleDialog* d) { QTest::mouseClick(d->confirm_button, Qt::LeftButton); });
        QTest::mouseClick(button(page.get(), s("登记收款")), Qt::LeftButton);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills WHERE received > 0")), 1);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT number FROM bills WHERE received > 0")).toString(),
                 QStringLiteral("KD20261219-019"));
        QCOMPARE(history_numbers(*page).first(), QStringLiteral("KD20261219-019"));
    }

    // On a laptop's window a long note wraps within its two lines beside the buttons and moves
    // neither them nor the total; a bill saved but not made into a PDF is told in a note that
    // stays until the next one.
    void notes_never_move_the_buttons()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        page->resize(1326, 680);
        QTRY_VERIFY(page->height() == 680);
        QPushButton* print = button(page.get(), s("保存并打印"));
        QCoreApplication::processEvents();
        const auto where = [&](QWidget* w) { return QRect(w->mapTo(page.get(), QPoint(0, 0)), w->size()); };
        const QRect print_at = where(print);
        const QRect total_at = where(page->total_label);
        const QRect hint_at = where(page->settle_hint);
        page->_flash(s("单号「KD20261115-000001」已被占用，改用 KD20261114-001  ¥3.00；「螺丝M8」按上次成交价 ¥1.50 带入，"
                       "双击可改；一张单最多 200 行，超过请拆成两张"));
        QCoreApplication::processEvents();
        QCOMPARE(where(print), print_at);
        QCOMPARE(where(page->total_label), total_at);
        QCOMPARE(where(page->settle_hint), hint_at);

        // The archive cannot take the PDF (root writes anywhere: the file layer refuses it).
        set_file_fault_hook([](FileOp op, const QString& path) {
            return op == FileOp::Write && path.contains(QStringLiteral("KD20261114-001")) ? EACCES : 0;
        });
        const auto unblock = qScopeGuard([] { set_file_fault_hook({}); });
        vnk_test::ExpectedWarnings expected({QStringLiteral("PDF"), QStringLiteral("file error")});
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        prompt.answer(QVariant());   // the box that says the PDF failed
        QTest::mouseClick(button(page.get(), s("预览 PDF")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("已保存 KD20261114-001（PDF 生成失败）"));
        QVERIFY(page->status_label->failing());
        QCOMPARE(where(print), print_at);
        // Still there after a note of the page's usual time has come and gone beside it.
        StatusNote passing;
        passing.flash(s("等"), 3200);
        QTRY_VERIFY_WITH_TIMEOUT(passing.text().isEmpty(), 10000);
        QCOMPARE(page->status_label->text(), s("已保存 KD20261114-001（PDF 生成失败）"));
        // The next note replaces it.
        page->refresh_manually();
        QVERIFY(page->status_label->text().startsWith(s("已刷新")));
        QVERIFY(!page->status_label->failing());
    }

    // A selection for a merge still shows which bills are unpaid: the status keeps its colour on
    // the selected rows, in each theme.
    void selected_rows_keep_their_status_colour_data() { vnk_test::theme_rows(); }
    void selected_rows_keep_their_status_colour()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        add_bills(4, QStringLiteral("2026-11-14"));
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("UPDATE bills SET status = '已结清', received = total_amount, unpaid = 0 "
                                     "WHERE number = 'HB000002'"));
        });
        auto page = shown_page();
        QTRY_COMPARE(page->history_model->rowCount(), 4);
        select_rows(page->history_table, {0, 1, 2, 3});
        QCoreApplication::processEvents();
        const QImage shot = page->history_table->viewport()->grab().toImage();
        const QColor red(UNSETTLED_COLOR);
        const int status = 5;
        for (int row = 0; row < 4; ++row) {
            const QModelIndex index = page->history_model->index(row, status);
            const bool unpaid = index.data().toString() == s("未结清");
            const int reds = vnk_test::pixels_like(shot, red, page->history_table->visualRect(index));
            QVERIFY2(unpaid ? reds > 10 : reds == 0,
                     qPrintable(QStringLiteral("row %1 (%2): %3 red pixels").arg(row).arg(index.data().toString()).arg(reds)));
        }
        themes.apply_theme(QStringLiteral("light"));
    }

    // A selected history row stands clear of the alternate rows around it, in every theme.
    void selected_rows_stand_out_data() { vnk_test::theme_rows(); }
    void selected_rows_stand_out()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        add_bills(4, QStringLiteral("2026-11-14"));
        auto page = shown_page();
        QTRY_COMPARE(page->history_model->rowCount(), 4);
        select_rows(page->history_table, {1});
        QCoreApplication::processEvents();
        const QImage shot = page->history_table->viewport()->grab().toImage();
        // Left of the text in the first column: the row's own fill.
        const auto fill = [&](int row) {
            const QRect cell = page->history_table->visualRect(page->history_model->index(row, 0));
            return QColor(shot.pixel(cell.left() + 3, cell.center().y()));
        };
        const auto apart = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        const QColor selected = fill(1);   // an alternate row, selected
        const QColor alternate = fill(3);
        const QColor plain = fill(2);
        QVERIFY2(apart(selected, alternate) >= 45 && apart(selected, plain) >= 45,
                 qPrintable(QStringLiteral("selected %1, alternate %2, plain %3")
                                .arg(selected.name(), alternate.name(), plain.name())));
        themes.apply_theme(QStringLiteral("light"));
    }

    // A payment for a bill deleted while its dialog was open is refused in the page's own words.
    void payment_for_a_bill_gone_meanwhile()
    {
        ScriptedPrompt prompt;
        add_bills(1, QStringLiteral("2026-11-14"));
        auto page = shown_page();
        QTRY_COMPARE(page->history_model->rowCount(), 1);
        select_rows(page->history_table, {0});
        vnk_test::on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            store().with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM bills")); });
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            d->reject();
        });
        QTest::mouseClick(button(page.get(), s("登记收款")), Qt::LeftButton);
        QStringList texts;
        for (const ScriptedPrompt::Asked& a : prompt.asked())
            texts << a.title + QLatin1Char('|') + a.text;
        QVERIFY2(texts.contains(s("登记失败|这张单据可能已被删除，刷新后再试。")), qPrintable(texts.join(QLatin1Char('\n'))));
    }

    // Typed lines into the catalogue: the question, duplicates skipped, and a write that fails
    // halfway reported with what really went in.
    void typed_lines_into_catalogue()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝"), QStringLiteral("LS-1"), QStringLiteral("1.00"));
        auto page = shown_page();
        QSignalSpy changed(page.get(), &BillTab::single_change_made);
        // Taken by another page after this one loaded its library.
        add_product(s("别处新建"), QStringLiteral("X-2"), QStringLiteral("1.00"));
        const std::pair<const char*, const char*> typed[] = {{"ＬＳ-螺丝", ""}, {"螺 丝", ""}, {"水管", "X-1"},
                                                             {"接头", "X-2"}, {"阀门", "X-3"}, {"水龙头", "ls-1"}};
        for (const auto& [name, code] : typed)
            page->_append_item(ContractItem{.name = s(name), .model = s(code), .price = 2.0});
        page->customer_input->setText(s("甲"));
        prompt.answer(true);
        vnk_test::ExpectedWarnings expected;   // the store's own refusal and the page's note
        page->save_bill(QStringLiteral("none"));
        // "螺 丝" is the catalogue's 螺丝; the rest are offered. The refused line keeps none of
        // the lines after it out, and the note names it.
        QVERIFY(prompt.asked()[0].text.startsWith(s("这张单里有 5 项商品在商品档案里找不到：")));
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked()[1].title, s("已加入商品档案"));
        QVERIFY(prompt.asked()[1].text.startsWith(s("已加入 3 个商品，1 个因名称或编码重复已跳过\n\n以下 1 个没能加入：\n· 接头（X-2）\n")));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM products")), 5);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(page->product_model->rowCount(), 5);   // reloaded despite the failure
        QCOMPARE(expected.count(s("加入商品档案失败")), 1);
    }

    // A number and a customer pasted with what cannot be seen (a direction override that prints
    // "KD-001fdp.exe" reversed, a zero-width space, a tab, blanks around): the fields never take
    // the hidden characters, and the bill is stored, listed and printed with what is seen.
    void hostile_number_and_customer_data() { vnk_test::hostile_text_rows(QStringLiteral("KD-001五金")); }
    void hostile_number_and_customer()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("1.00"));
        auto page = shown_page();
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 1.0});
        vnk_test::paste_text(page->number_input, typed);
        vnk_test::paste_text(page->customer_input, typed);
        QCOMPARE(page->number_input->text(), without_hidden(typed));
        QCOMPARE(page->customer_input->text(), without_hidden(typed));
        page->save_bill(QStringLiteral("open"));
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT number FROM bills")).toString(), stored);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT customer_name FROM bills")).toString(), stored);
        QCOMPARE(history_numbers(*page), QStringList{stored});
        QCOMPARE(opener_.urls.size(), 1);
        const QString text = vnk_test::pdf_text(opener_.urls.first().toLocalFile());
        QVERIFY2(vnk_test::without_space(text).contains(vnk_test::without_space(stored)), qPrintable(text));
        for (const QChar c : text)
            QVERIFY2(!is_hidden_or_control(c.unicode()) || c == QLatin1Char('\n') || c == QChar(0x0C),
                     qPrintable(QString::number(c.unicode(), 16)));
        // The typed number again, as it would be pasted: taken, so the next bill is numbered anew.
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 1.0});
        vnk_test::paste_text(page->number_input, typed);
        page->customer_input->setText(s("甲"));
        page->save_bill(QStringLiteral("none"));
        QVERIFY2(page->status_label->text().startsWith(s("单号「") + stored + s("」已被占用")),
                 qPrintable(page->status_label->text()));
    }

    // A pasted number is cut to 40 characters, counted once its hidden characters are gone (a
    // character beyond the BMP counts once).
    void number_field_takes_forty_characters()
    {
        auto page = shown_page();
        const QString forty = QString(39, QLatin1Char('9')) + QStringLiteral("\U00020000");
        vnk_test::paste_text(page->number_input, QStringLiteral("\u202E") + forty + QStringLiteral("\u200B"));
        QCOMPARE(page->number_input->text(), forty);
        vnk_test::paste_text(page->number_input, forty + QStringLiteral("12"));
        QCOMPARE(page->number_input->text(), forty);
        vnk_test::paste_text(page->number_input, QString(300, QChar(0x5355)));
        QCOMPARE(page->number_input->text(), QString(40, QChar(0x5355)));
    }

    // Numbers and customers with path characters or device names write nothing outside the
    // archive folder.
    void unsafe_names_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("customer");
        QTest::newRow("parent dirs") << "../../../evil" << "../../x";
        QTest::newRow("absolute") << "/tmp/evil" << "/etc/passwd";
        QTest::newRow("backslashes") << "..\\..\\evil" << "a\\..\\b";
        QTest::newRow("device names") << "CON" << "NUL.txt";
        QTest::newRow("dots only") << ".." << ".";
    }

    void unsafe_names()
    {
        QFETCH(QString, number);
        QFETCH(QString, customer);
        add_product(s("螺丝"), QStringLiteral("LS"), QStringLiteral("1.00"));
        auto page = shown_page();
        const QString archive = page->service->output_dir();
        const QString data = QFileInfo(db_file()).absolutePath() + QStringLiteral("/..");
        auto pdfs_outside = [&] {
            QStringList out;
            QDirIterator it(QDir(data).absolutePath(), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString f = QFileInfo(it.next()).absoluteFilePath();
                if (!f.startsWith(archive + QLatin1Char('/')))
                    out << f;
            }
            return out;
        };
        const QStringList before = pdfs_outside();
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 1.0});
        page->number_input->setText(number);
        page->customer_input->setText(customer);
        page->save_bill(QStringLiteral("open"));
        QCOMPARE(opener_.urls.size(), 1);
        const QString pdf = QFileInfo(opener_.urls.first().toLocalFile()).absoluteFilePath();
        QCOMPARE(QFileInfo(pdf).absolutePath(), archive);
        QCOMPARE(pdfs_outside(), before);
    }

    // Merged files made for one use go to this user's private folder, cleared of old files.
    void private_merge_folder()
    {
        auto page = shown_page();
        const QString folder = page->_merged_folder(false);
        QVERIFY(!folder.isEmpty());
        const QFileInfo info(folder);
        QCOMPARE(info.ownerId(), uint(getuid()));
        QCOMPARE(int(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::WriteOther | QFile::ExeOther)),
                 0);
        const QString old_file = QDir(folder).filePath(QStringLiteral("old.pdf"));
        const QString new_file = QDir(folder).filePath(QStringLiteral("new.pdf"));
        for (const QString& f : {old_file, new_file}) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile old(old_file);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        old.close();
        QCOMPARE(page->_merged_folder(false), folder);
        QVERIFY(!QFileInfo::exists(old_file));
        QVERIFY(QFileInfo::exists(new_file));
    }

    // A merge counts, sums and names its file by only the bills in the file, and names the one
    // left out: its PDF could not be made, or the merge could not read it (damaged after it was
    // made); a second merge of the same second keeps the first file.
    void merge_notes_what_was_skipped_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("PDF not made") << false;
        QTest::newRow("file damaged before the merge") << true;
    }
    void merge_notes_what_was_skipped()
    {
        QFETCH(bool, damaged);
        ScriptedPrompt prompt;
        add_bills(3, QStringLiteral("2026-11-14"));   // HB000001 ¥1.50, HB000002 ¥3.00, HB000003 ¥4.50
        auto page = shown_page();
        QDir(QDir(page->service->output_dir()).filePath(s("合并"))).removeRecursively();
        const auto bill_of = [&](const QString& number) {
            for (const RowObject& r : page->history_model->items())
                if (r.as<Bill>()->number == number)
                    return *r.as<Bill>();
            return Bill();
        };
        const Bill middle = bill_of(QStringLiteral("HB000002"));
        QStringList blockers;
        std::unique_ptr<vnk_test::FaultGuard> damage;
        if (damaged) {
            // HB000002's file is damaged when HB000001's, the last, is put in place.
            const auto path_of = [&](const Bill& b) {
                return QDir(page->service->output_dir()).filePath(BillService::_archive_name(b));
            };
            damage = std::make_unique<vnk_test::FaultGuard>(
                vnk_test::damage_when_placed(path_of(bill_of(QStringLiteral("HB000001"))), path_of(middle)));
        } else {
            // HB000002's PDF cannot be written anywhere: folders stand at its archive file and
            // at every fallback name.
            blockers = page->service->_fallback_paths(middle);
            blockers << QDir(page->service->output_dir()).filePath(BillService::_archive_name(middle));
        }
        for (const QString& path : blockers)
            QVERIFY(QDir().mkpath(path));
        const auto unblock = qScopeGuard([&] {
            for (const QString& path : blockers)
                QDir(path).removeRecursively();
        });

        vnk_test::ExpectedWarnings expected(
            {s("合并时单据"), QStringLiteral("no place could take the PDF"), QStringLiteral("skipped")});
        select_rows(page->history_table, {0, 1, 2});
        opener_.urls.clear();
        QTest::mouseClick(button(page.get(), s("合并出单")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(),
                 s("已合并 2 张（合计 ¥6.00）：合并_20261114_093015_2张.pdf；1 张没能生成，已跳过：HB000002"));
        QCOMPARE(opener_.urls.size(), 1);
        const QString first = opener_.urls.first().toLocalFile();
        QCOMPARE(QFileInfo(first).fileName(), s("合并_20261114_093015_2张.pdf"));
        QCOMPARE(vnk_test::pdf_page_count(first), 2);
        QCOMPARE(vnk_test::pdf_bookmarks(first).size(), 2);
        QCOMPARE(expected.count(s("合并时单据 HB000002")), damaged ? 0 : 1);

        // The same merge again in the same second: a file of its own.
        QTest::mouseClick(button(page.get(), s("合并出单")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(),
                 s("已合并 2 张（合计 ¥6.00）：合并_20261114_093015_2张_2.pdf；1 张没能生成，已跳过：HB000002"));
        QCOMPARE(opener_.urls.size(), 2);
        QVERIFY(opener_.urls.last().toLocalFile() != first);
        QVERIFY(QFileInfo::exists(first));
        QCOMPARE(prompt.unexpected, 0);
    }

    // Several bills are made and merged on a worker behind a progress box: the window's loop
    // runs meanwhile (a second request is refused with a note), and cancel leaves no file.
    void merge_made_on_a_worker_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("left to finish") << false;
        QTest::newRow("cancelled part way") << true;
    }
    void merge_made_on_a_worker()
    {
        QFETCH(bool, cancel);
        ScriptedPrompt prompt;
        add_bills(12, QStringLiteral("2026-11-14"));   // ¥1.50, ¥3.00 … ¥18.00
        auto page = shown_page();
        const QDir kept(QDir(page->service->output_dir()).filePath(s("合并")));
        QDir(kept).removeRecursively();
        QList<int> all;
        for (int r = 0; r < 12; ++r)
            all << r;
        select_rows(page->history_table, all);
        if (cancel)
            prompt.cancel_progress_at = [](int value) { return value == 3; };
        opener_.urls.clear();
        QString second_request;
        QVERIFY(vnk_test::click_answering(button(page.get(), s("合并出单")), [&] {
            QTest::mouseClick(button(page.get(), s("合并出单")), Qt::LeftButton);
            second_request = page->status_label->text();
        }));
        QCOMPARE(second_request, s("正在生成 PDF，请等它做完"));
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().kind, QStringLiteral("progress"));
        QCOMPARE(prompt.asked().first().title, s("生成 PDF"));
        if (cancel) {
            QCOMPARE(page->status_label->text(), s("已取消，没有生成合并的 PDF"));
            QVERIFY(opener_.urls.isEmpty());
            QCOMPARE(kept.entryList(QDir::Files), QStringList());
        } else {
            QCOMPARE(page->status_label->text(), s("已合并 12 张（合计 ¥117.00）：合并_20261114_093015_12张.pdf"));
            QCOMPARE(opener_.urls.size(), 1);
            QCOMPARE(vnk_test::pdf_page_count(opener_.urls.first().toLocalFile()), 12);
            QCOMPARE(vnk_test::pdf_bookmarks(opener_.urls.first().toLocalFile()).size(), 12);
        }
        QCOMPARE(prompt.unexpected, 0);
    }

    // A payment registered elsewhere (another computer on the same folder) while this page's
    // payment dialog is open: the store refuses this page's payment, in Chinese, and keeps the
    // other; the dialog keeps what was typed until it is closed, the list shows the stored
    // figures, and the next payment from them is taken whole.
    void payment_meanwhile_from_another_writer()
    {
        ScriptedPrompt prompt;
        auto page = shown_page();
        page->_append_item(ContractItem{.name = s("水泥"), .price = 100.0});
        page->customer_input->setText(s("张三"));
        prompt.answer(false);   // the typed line stays out of the catalogue
        page->save_bill(QStringLiteral("none"));
        const qint64 id = scalar(QStringLiteral("SELECT id FROM bills"));
        SQLiteManager other(store().base_dir);
        const int asked = int(prompt.asked().size());

        select_rows(page->history_table, {0});
        bool stayed = false;
        on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            QVERIFY(other.settle_bill(id, 30, s("现金")));
            vnk_test::retype(d->amount_spin, QStringLiteral("50"));
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            stayed = d->isVisible() && d->amount_spin->value() == 50.0;
            d->reject();
        });
        QTest::mouseClick(button(page.get(), s("登记收款")), Qt::LeftButton);
        QVERIFY(stayed);
        QCOMPARE(prompt.asked().size(), asked + 1);
        QCOMPARE(prompt.asked().last().title, s("登记失败"));
        QVERIFY2(prompt.asked().last().text.contains(s("已有变动（现已收 30.00 元）")), qPrintable(prompt.asked().last().text));
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT received FROM bills WHERE id = ?"), {id}).toDouble(),
                 30.0);
        QCOMPARE(page->history_model->data(page->history_model->index(0, 5)).toString(), Bill::STATUS_UNSETTLED);
        QCOMPARE(page->history_table->currentIndex().row(), 0);

        // The row read again: the rest is registered on top of the other payment.
        on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            QCOMPARE(d->paid, 30.0);
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);   // the 70 still due
        });
        QTest::mouseClick(button(page.get(), s("登记收款")), Qt::LeftButton);
        QCOMPARE(page->status_label->text(), s("KD20261114-001 已结清  ¥100.00"));
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT received FROM bills WHERE id = ?"), {id}).toDouble(),
                 100.0);
        QCOMPARE(prompt.unexpected, 0);
    }

    // A history row whose bill was replaced underneath with the same id and number (a restore
    // made by another program) or changed elsewhere: compared with what the row showed, not by
    // its number, so nothing is done to a bill the user did not see.
    void history_row_changed_with_the_same_number_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("action");
        const QStringList changes = {QStringLiteral("customer_name = '李四'"), QStringLiteral("total_amount = 80, unpaid = 80"),
                                     QStringLiteral("bill_date = '2026-11-13'"), QStringLiteral("received = 2, unpaid = 3")};
        const QStringList names = {QStringLiteral("customer"), QStringLiteral("amount"), QStringLiteral("date"),
                                   QStringLiteral("received")};
        for (int i = 0; i < changes.size(); ++i) {
            QTest::addRow("%s, delete", qPrintable(names[i])) << changes[i] << s("删除选中");
            QTest::addRow("%s, open PDF", qPrintable(names[i])) << changes[i] << s("打开 PDF");
        }
    }
    void history_row_changed_with_the_same_number()
    {
        QFETCH(QString, change);
        QFETCH(QString, action);
        ScriptedPrompt prompt;
        auto page = shown_page();
        page->range_combo->setCurrentText(s("全部"));   // the bill stays listed on another date
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 5.0});
        page->customer_input->setText(s("张三"));
        prompt.answer(false);   // the typed line stays out of the catalogue
        page->save_bill(QStringLiteral("none"));
        store().with_conn([&](Connection& c) { c.execute(QStringLiteral("UPDATE bills SET ") + change); });
        act_on_changed_row(*page, prompt, action);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 1);
        // Listed again as stored: acted on now, the row is the bill it shows.
        opener_.urls.clear();
        select_rows(page->history_table, {0});
        QTest::mouseClick(button(page.get(), s("打开 PDF")), Qt::LeftButton);
        QCOMPARE(opener_.urls.size(), 1);
    }

    // The bill changed while its deletion was being confirmed (a payment from another computer,
    // a restore by another program): the write is checked against the bill the question named,
    // so the bill, its stock and the payment stay.
    void bill_changed_while_its_deletion_is_confirmed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("paid elsewhere") << QStringLiteral("UPDATE bills SET received = 5, unpaid = 0");
        QTest::newRow("replaced by a restore") << QStringLiteral("UPDATE bills SET customer_name = '李四'");
        QTest::newRow("deleted elsewhere") << QStringLiteral("DELETE FROM bills");
    }
    void bill_changed_while_its_deletion_is_confirmed()
    {
        QFETCH(QString, change);
        struct ChangingPrompt : ScriptedPrompt {
            std::function<void()> while_asked;
            bool confirm(QObject* parent, Icon icon, const QString& title, const QString& text, const QString& yes,
                         const QString& no, bool default_yes) override
            {
                if (while_asked)
                    std::exchange(while_asked, {})();
                return ScriptedPrompt::confirm(parent, icon, title, text, yes, no, default_yes);
            }
        } prompt;
        auto page = shown_page();
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 5.0});
        page->customer_input->setText(s("张三"));
        prompt.answer(false);   // the typed line stays out of the catalogue
        page->save_bill(QStringLiteral("none"));
        const int bills_after = change.startsWith(QStringLiteral("DELETE")) ? 0 : 1;
        prompt.while_asked = [&] { store().with_conn([&](Connection& c) { c.execute(change); }); };
        select_rows(page->history_table, {0});
        prompt.answer(true);
        QTest::mouseClick(button(page.get(), s("删除选中")), Qt::LeftButton);
        QCOMPARE(prompt.asked().last().title, s("单据已变化"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), bills_after);
        if (bills_after)
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM stock_moves WHERE ref_type = 'bill'")),
                     scalar(QStringLiteral("SELECT COUNT(*) FROM stock_moves")));
        QCOMPARE(prompt.unexpected, 0);
    }

    // Without any program for PDFs, "预览 PDF" and "合并出单" say where the file is.
    // A bill headed by the untouched sample company a new database brings is asked about before
    // any PDF is made, on every road of the page that makes one (a bill to preview or print, the
    // history's print, copy, open, merge and its file's folder): "先不生成" makes nothing (a
    // typed bill is not saved and stays in the editor), "仍用示例公司" goes on. The bill card
    // says which company heads the bills.
    void sample_seller_asked_first_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("go_on");   // answered "仍用示例公司" afterwards, and the file checked
        QTest::newRow("preview") << s("预览 PDF") << true;
        QTest::newRow("save and print") << s("保存并打印") << false;
        QTest::newRow("history print") << s("打印选中") << false;
        QTest::newRow("history copy") << s("复制文件") << false;
        QTest::newRow("history open") << s("打开 PDF") << true;
        QTest::newRow("history merge") << s("合并出单") << true;
        QTest::newRow("history file in its folder") << s("跳转到文件") << false;
    }
    void sample_seller_asked_first()
    {
        QFETCH(QString, road);
        QFETCH(bool, go_on);
        QList<Company> sample{sample_rows::company()};
        store().save_companies(sample);
        const auto own_again = qScopeGuard([] { vnk_test::own_seller_company(); });
        ScriptedPrompt prompt;
        add_bills(2, QStringLiteral("2026-11-14"));
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        QTRY_VERIFY(page->_bill_card->title().contains(s("抬头：示例公司名称（示例")));
        if (road == s("预览 PDF"))
            QVERIFY(vnk_test::save_gallery(page.get(), QStringLiteral("bill_page_sample_seller")));
        const bool editor = road == s("预览 PDF") || road == s("保存并打印");
        const auto take_road = [&] {
            if (editor) {
                pick(*page, 0);
                vnk_test::type_text(page->customer_input, s("城东五金店"));
                QTest::mouseClick(button(page.get(), road), Qt::LeftButton);
            } else if (road == s("跳转到文件")) {
                select_rows(page->history_table, {0});
                page->reveal_selected_file();
            } else {
                select_rows(page->history_table, road == s("合并出单") ? QList<int>{0, 1} : QList<int>{0});
                QTest::mouseClick(button(page.get(), road), Qt::LeftButton);
            }
        };
        const auto pdfs = [&] {
            QStringList found;
            QDirIterator it(page->service->output_dir(), {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
            return found;
        };
        prompt.answer(false);
        take_road();
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("抬头还是示例公司"));
        QVERIFY(prompt.asked().first().text.contains(s("示例公司名称")));
        QCOMPARE(prompt.asked().first().buttons, (QStringList{s("仍用示例公司"), s("先不生成")}));
        QCOMPARE(pdfs(), QStringList());
        QVERIFY(opener_.urls.isEmpty());
        QCOMPARE(store().count_bills(), qint64(2));
        if (editor) {
            QCOMPARE(page->items_table->rowCount(), 1);   // the typed bill is still there
            QCOMPARE(page->customer_input->text(), s("城东五金店"));
        }
        if (!go_on)
            return;
        prompt.answer(true);
        QTest::mouseClick(button(page.get(), road), Qt::LeftButton);   // the same bill, or the same rows
        QCOMPARE(prompt.asked().at(1).title, s("抬头还是示例公司"));
        QTRY_COMPARE(opener_.urls.size(), 1);
        QCOMPARE(pdfs().size(), road == s("合并出单") ? 3 : 1);   // a merge keeps each bill's file too
        QCOMPARE(store().count_bills(), qint64(editor ? 3 : 2));
    }

    // The company heading the bills, named above the editor, is the one stored while the page is
    // in view: renamed or another one made the default (by another program, by this one's
    // company form), the heading says so before anything is printed under it.
    void seller_heading_follows_the_store_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<bool>("other_default");   // another company made the default
        QTest::newRow("renamed by another program") << true << false;
        QTest::newRow("renamed here") << false << false;
        QTest::newRow("another default, another program") << true << true;
        QTest::newRow("another default, here") << false << true;
    }
    void seller_heading_follows_the_store()
    {
        QFETCH(bool, elsewhere);
        QFETCH(bool, other_default);
        const QList<Company> before = store().load_companies();
        const auto own_again = qScopeGuard([before] {
            QList<Company> again = before;
            store().save_companies(again);
        });
        QList<Company> two = before;
        QVERIFY(two.size() == 1 && two.first().is_default && two.first().name == s("鑫达五金"));
        two << Company{.name = s("城南建材行")};
        QVERIFY(store().save_companies(two));
        auto page = shown_page();
        QTRY_VERIFY(page->_bill_card->title().endsWith(s("抬头：鑫达五金")));
        StoreFollow::shared().start(store());
        const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });

        const QString heading = other_default ? s("城南建材行") : s("鑫达五金商行");
        if (elsewhere) {
            Connection other = Connection::open(db_file());
            other.execute(other_default ? QStringLiteral("UPDATE companies SET is_default = (name = '城南建材行')")
                                        : QStringLiteral("UPDATE companies SET name = '鑫达五金商行' WHERE name = '鑫达五金'"));
            other.commit();
            StoreFollow::shared().look_now();
        } else {
            QList<Company> companies = store().load_companies();
            for (Company& c : companies) {
                if (other_default)
                    c.is_default = c.name == s("城南建材行");
                else if (c.name == s("鑫达五金"))
                    c.name = heading;
            }
            QVERIFY(store().save_companies(companies));
        }
        StoreFollow::shared().flush();
        QTRY_COMPARE_WITH_TIMEOUT(page->_bill_card->title(), s("单据内容 · 抬头：") + heading, 10000);
    }

    void no_pdf_viewer()
    {
        ScriptedPrompt prompt;
        add_bills(2, QStringLiteral("2026-11-14"));
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const auto restore = qScopeGuard([&] { QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open"); });
        vnk_test::ExpectedWarnings expected({QStringLiteral("QPlatformServices::open"), QStringLiteral("no program opened")});

        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        QTest::mouseClick(button(page.get(), s("预览 PDF")), Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().last().title, s("无法打开 PDF"));
        const QString archive = page->service->output_dir();
        QCOMPARE(prompt.asked().last().text,
                 s("没有找到能打开 PDF 的程序，文件已经生成，可以到文件夹里找到它。\n文件：%1\n位置：%2")
                     .arg(s("KD20261114-001_城东五金店.pdf"), archive));

        select_rows(page->history_table, {1, 2});
        QTest::mouseClick(button(page.get(), s("合并出单")), Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 3);   // the progress box of the merge, then the note
        QCOMPARE(prompt.asked().at(1).kind, QStringLiteral("progress"));
        QCOMPARE(prompt.asked().last().title, s("无法打开 PDF"));
        QVERIFY(prompt.asked().last().text.contains(s("文件：合并_20261114_093015_2张")));
        QVERIFY(prompt.asked().last().text.endsWith(s("\n位置：") + QDir(archive).filePath(s("合并"))));
    }

    // A database another program keeps locked: the save gives up after its bounded waits, on a
    // worker while the window answers, with the reason in Chinese.
    void save_against_a_locked_database()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        pick(*page, 0);
        vnk_test::type_text(page->customer_input, s("城东五金店"));
        Connection holder = Connection::open(db_file());
        holder.begin_write();
        QList<bool> waited_off_the_window;
        page->service->sleep_ = [&](int) { waited_off_the_window << (QThread::currentThread() != qApp->thread()); };
        bool served = false;
        QTimer::singleShot(0, page.get(), [&] { served = true; });
        vnk_test::ExpectedWarnings expected({QStringLiteral("bill not stored"), s("单据保存失败")});
        QTest::mouseClick(button(page.get(), s("仅保存")), Qt::LeftButton);
        holder.rollback();
        QCOMPARE(waited_off_the_window, QList<bool>(BillService::CREATE_ATTEMPTS, true));
        QVERIFY(served);   // the window's event loop ran while the store was waited for
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().title, s("保存失败"));
        QCOMPARE(prompt.asked().first().text, s("单据没能保存：\n数据库正被其他程序占用，请稍后再试"));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 0);
        QCOMPARE(page->items_table->rowCount(), 1);   // the bill stays on screen to try again
    }

    // The page's writes while another program holds the database: each waits off the window's
    // thread, which starts no statement meanwhile, and goes in once the file is free.
    void writes_while_the_database_is_held_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("save") << QStringLiteral("save");
        QTest::newRow("delete") << QStringLiteral("delete");
        QTest::newRow("typed line into the catalogue") << QStringLiteral("catalogue");
    }
    void writes_while_the_database_is_held()
    {
        QFETCH(QString, write);
        ScriptedPrompt prompt;
        add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        add_bills(2, QStringLiteral("2026-11-14"));
        auto page = shown_page();
        page->range_combo->setCurrentText(s("全部"));
        QTRY_COMPARE(page->history_model->rowCount(), 2);
        if (write == QLatin1String("catalogue"))
            page->_append_item(ContractItem{.name = s("手写的合页"), .price = 4.0});
        else
            pick(*page, 0);
        page->customer_input->setText(s("城东五金店"));
        if (write == QLatin1String("delete")) {
            select_rows(page->history_table, {0});
            prompt.answer(true);
        } else {
            prompt.answer(write == QLatin1String("catalogue"));   // the typed line into the catalogue
        }
        {
            vnk_test::HeldWrite held(db_file());
            if (write == QLatin1String("delete"))
                page->delete_selected();
            else
                page->save_bill(QStringLiteral("none"));
            held.returned();
            QVERIFY(held.served());
            QVERIFY2(held.on_window_thread().isEmpty(), qPrintable(held.on_window_thread().join('\n')));
        }
        if (write == QLatin1String("delete")) {
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 1);
            QCOMPARE(page->history_model->rowCount(), 1);
        } else {
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 3);
            QCOMPARE(page->history_model->rowCount(), 3);
        }
        if (write == QLatin1String("catalogue"))
            QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM products WHERE name = ?"), {s("手写的合页")}), 1);
    }

    // Right-click keeps a multi-selection; the empty area shows nothing.
    void history_menu()
    {
        add_bills(3, QStringLiteral("2026-11-14"));
        auto page = shown_page();
        select_rows(page->history_table, {0, 1, 2});
        QTimer::singleShot(0, [] {
            if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                m->close();
        });
        vnk_test::QuietPopups quiet;
        page->_show_history_menu(page->history_table->visualRect(page->history_model->index(1, 0)).center());
        QCOMPARE(page->_last_menu_texts, (QStringList{s("复制这 3 个文件"), s("跳转到文件（第一张）")}));
        QCOMPARE(page->_selected_bills().size(), 3);
        page->_last_menu_texts.clear();
        page->_show_history_menu(QPoint(5, page->history_table->viewport()->height() - 3));
        QVERIFY(page->_last_menu_texts.isEmpty());
        QCOMPARE(page->_selected_bills().size(), 3);
    }

    void texts_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        QTest::newRow("short 1234") << _short_money(1234) << s("¥1,234");
        QTest::newRow("short 1234.5") << _short_money(1234.5) << s("¥1,234.50");
        QTest::newRow("short 0") << _short_money(0) << s("¥0");
        QTest::newRow("short -12") << _short_money(-12) << s("¥-12");
        QTest::newRow("short big") << _short_money(1234567.891) << s("¥1,234,567.89");
        QTest::newRow("short 2.675") << _short_money(2.675) << s("¥2.68");
        QTest::newRow("short text") << _short_money(QStringLiteral("abc")) << s("¥0");
        // Sums of stored totals beyond any integer: never a wrapped figure.
        QTest::newRow("short 9.3e18") << _short_money(9.3e18) << s("¥9,300,000,000,000,000,000");
        QTest::newRow("short -9.3e18") << _short_money(-9.3e18) << s("¥-9,300,000,000,000,000,000");
        QTest::newRow("short 1e21 and cents") << _short_money(1e21 + 0.5) << s("¥1,000,000,000,000,000,000,000");
        QTest::newRow("short 1e30") << _short_money(1e30) << s("¥1,000,000,000,000,000,019,884,624,838,656");
        QTest::newRow("short inf") << _short_money(std::numeric_limits<double>::infinity()) << s("¥0");
        Bill unpaid;
        unpaid.number = QStringLiteral("KD1");
        unpaid.total_amount = 1234.5;
        unpaid.unpaid = 1234.5;
        QTest::newRow("note") << saved_note(unpaid, QString()).first << s("已保存 KD1  ¥1,234.50  未结清 ¥1,234.50");
        Bill zero;
        zero.number = QStringLiteral("KD2");
        QTest::newRow("note zero") << saved_note(zero, QString()).first << s("已保存 KD2  ¥0.00");
    }

    void texts()
    {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }

    // The history columns: colour of an open bill, walk-in customer, empty method, amounts.
    void history_columns_shown()
    {
        CrudTableModel model(history_columns());
        auto open = std::make_shared<Bill>();
        open->total_amount = 1234567.891;
        open->status = Bill::STATUS_UNSETTLED;
        open->pay_method.clear();
        auto done = std::make_shared<Bill>();
        done->customer_name = s("五金店");
        done->status = Bill::STATUS_SETTLED;
        model.set_items({RowObject(open), RowObject(done)});
        QCOMPARE(model.data(model.index(0, 2)).toString(), s("散客"));
        QCOMPARE(model.data(model.index(0, 3)).toString(), s("1,234,567.89"));
        QCOMPARE(model.data(model.index(0, 4)).toString(), s("—"));
        QCOMPARE(model.data(model.index(0, 5), Qt::ForegroundRole).value<QColor>(), QColor(UNSETTLED_COLOR));
        QCOMPARE(model.data(model.index(1, 3)).toString(), s("0.00"));
        QVERIFY(!model.data(model.index(1, 5), Qt::ForegroundRole).isValid());
    }


    // Entered, the page paints before it asks the store: its first reads come in the turn after
    // its first paint, so a read that waits a moment (the history, while another program holds
    // the store) never lengthens the turn that puts the page on screen.
    void first_reads_come_after_the_first_paint()
    {
        add_product(s("螺丝"), QStringLiteral("LS-1"), QStringLiteral("1.00"));
        auto page = std::make_unique<BillTab>();
        page->resize(1400, 900);
        page->show();
        // One pass over what the showing queued: the page is laid out and painted, nothing read.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(page->_catalogue_reads_started, 0);
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QTRY_COMPARE(page->_catalogue_reads_started, 1);
        QTRY_COMPARE(page->product_model->rowCount(), 1);
    }

    // The first list of the history comes from a worker and is not waited for: the page says it
    // is reading it, and a list asked for meanwhile (another range) comes after it.
    void first_history_list_is_not_waited_for()
    {
        clear_store();
        add_bills(3, BillService::today(), QStringLiteral("FA"));
        add_bills(2, QStringLiteral("2020-01-15"), QStringLiteral("FB"));
        auto page = std::make_unique<BillTab>();
        page->_first_read();
        QVERIFY(page->_listing_read.running());
        QCOMPARE(page->history_model->rowCount(), 0);
        QCOMPARE(page->_empty_history_text(), s("正在读取历史单据…"));
        page->range_combo->setCurrentText(s("全部"));
        QVERIFY(page->_listing_read.running());   // asked while the list is read: after it
        QTRY_COMPARE(page->history_model->rowCount(), 5);
        QVERIFY(!page->_listing_read.running());
        QVERIFY(history_numbers(*page).contains(QStringLiteral("FB000002")));
        QVERIFY(page->_empty_history_text() != s("正在读取历史单据…"));
    }

    // The catalogue is read on a worker: a first read notes it is coming and then lists it;
    // asked again while reading, the page reads once more after (never once per request) and
    // lists what was there at the last ask; a page closed while reading goes quietly.
    void catalogue_read_off_the_gui_thread()
    {
        add_product(s("螺丝"), QStringLiteral("LS-1"), QStringLiteral("1.00"));
        auto page = std::make_unique<BillTab>();
        page->load_products();   // what the first entry does
        QVERIFY(page->_catalogue_read.running());
        QCOMPARE(page->status_label->text(), s("正在读取商品库…"));
        QCOMPARE(page->product_model->rowCount(), 0);
        QTRY_COMPARE(page->product_model->rowCount(), 1);
        QVERIFY(!page->_catalogue_read.running());
        QCOMPARE(page->status_label->text(), QString());
        QCOMPARE(page->_catalogue_reads_started, 1);

        page->load_products();
        add_product(s("水管"), QStringLiteral("SG-1"), QStringLiteral("2.00"));
        for (int i = 0; i < 5; ++i)
            page->load_products();
        QCOMPARE(page->status_label->text(), QString());   // the old list stays meanwhile
        QTRY_VERIFY(!page->_catalogue_read.running());
        QCOMPARE(page->_catalogue_reads_started, 3);
        QCOMPARE(page->product_model->rowCount(), 2);

        page->load_products();
        QVERIFY(page->_catalogue_read.running());
        page.reset();
        QCoreApplication::processEvents();
    }

    // The page's catalogue lookups follow the catalogue when it changes: a product added or
    // renamed elsewhere (the window then reloads this page's library) counts at the next save.
    void catalogue_lookups_follow_the_catalogue()
    {
        ScriptedPrompt prompt;
        const qint64 screw = add_product(s("螺丝"), QStringLiteral("LS-1"), QStringLiteral("1.00"));
        auto page = shown_page();
        const qint64 pipe = add_product(s("水管"), QStringLiteral("SG-1"), QStringLiteral("2.00"));
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE products SET name = ? WHERE id = ?"), {s("自攻螺丝"), screw});
        });
        page->load_products();
        QVERIFY(page->_catalogue_read.running());   // still reading: the save waits for it
        page->_append_item(ContractItem{.name = s("水管"), .model = QStringLiteral("SG-1"), .price = 2.0});
        page->_append_item(ContractItem{.name = s("螺丝"), .model = QStringLiteral("LS-1"), .price = 1.0});
        page->customer_input->setText(s("甲"));
        prompt.answer(false);
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(prompt.asked().size(), 1);
        QVERIFY(prompt.asked()[0].text.startsWith(s("这张单里有 1 项商品在商品档案里找不到：\n\n· 螺丝（LS-1）")));
        QCOMPARE(scalar(QStringLiteral("SELECT product_id FROM bill_items WHERE name = ?"), {s("水管")}), pipe);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bill_items WHERE name = ? AND product_id IS NOT NULL"), {s("螺丝")}), 0);
    }

    // "编辑商品" of a line opens at once while another program keeps the database to itself: the
    // window's thread starts no statement and keeps serving timers; the registered units are
    // offered once the database is free, beside what the user typed meanwhile.
    void line_edit_opens_while_the_database_is_held()
    {
        ScriptedPrompt prompt;
        auto page = shown_page();
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("INSERT INTO product_units (name) VALUES (?)"), {s("托盘")}); });
        page->_append_item(ContractItem{.name = s("货架"), .unit = s("个"), .price = 30.0, .quantity = 2});
        vnk_test::ExpectedWarnings logged({QStringLiteral("database is locked")});
        const vnk_test::HeldLineDialog seen =
            vnk_test::open_line_dialog_held(db_file(), s("托盘"), s("箱子"), [&] { page->edit_item_row(0); });
        QVERIFY2(seen.on_window_thread.isEmpty(), qPrintable(seen.on_window_thread.join('\n')));
        QVERIFY(seen.loading);
        QVERIFY(seen.served);
        QVERIFY(seen.landed);
        QCOMPARE(page->items_table->item(0, COL_UNIT)->text(), s("箱子"));
    }

    // "编辑商品" never changes a figure the line holds: a price above what the dialog lets one type,
    // edited only for its unit, is saved as it was; typed above, it is refused with the limit.
    void line_edit_keeps_a_price_above_the_limit()
    {
        ScriptedPrompt prompt;
        auto page = shown_page();
        page->_append_item(ContractItem{.name = s("大型设备"), .unit = s("台"), .price = 12000000.0, .quantity = 1.005});
        QCOMPARE(page->items_table->item(0, COL_PRICE)->text(), QStringLiteral("12000000.00"));
        on_dialog<ItemEditDialog>([&](ItemEditDialog* d) {
            vnk_test::probe(d).unit_combo->setCurrentText(s("套"));
            QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
        });
        page->edit_item_row(0);
        QCOMPARE(page->items_table->item(0, COL_UNIT)->text(), s("套"));
        QCOMPARE(page->items_table->item(0, COL_PRICE)->text(), QStringLiteral("12000000.00"));
        QCOMPARE(page->items_table->item(0, COL_QTY)->text(), QStringLiteral("1.005"));
        bool refused = false;
        on_dialog<ItemEditDialog>([&](ItemEditDialog* d) {
            vnk_test::retype(vnk_test::probe(d).price_spin, QStringLiteral("13000000"));
            refused = !vnk_test::probe(d).save_button->isEnabled()
                      && vnk_test::label_with_text(d, s("批发价最多可填 ¥9,999,999.99")) != nullptr;
            d->reject();
        });
        page->edit_item_row(0);
        QVERIFY(refused);
        QCOMPARE(page->items_table->item(0, COL_PRICE)->text(), QStringLiteral("12000000.00"));
        page->customer_input->setText(s("甲"));
        prompt.answer(false);   // not into the catalogue
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT price FROM bill_items")).toDouble(), 12000000.0);
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT total_amount FROM bills")).toDouble(), 12060000.0);
    }

    // Every entry reads the catalogue again on a worker. One that did not change lands nothing:
    // the library keeps its very rows (and the window never frees and refills them); one that
    // changed is shown. The hand-typed line dialog opened while the names are read opens at
    // once, says so, and links a catalogue name once they are in.
    void catalogue_read_again_on_entry()
    {
        ScriptedPrompt prompt;
        const qint64 screw = add_product(s("螺丝M8"), QStringLiteral("LS-08"), QStringLiteral("1.50"));
        auto page = shown_page();
        const Product* shown = page->product_model->item_at(0).as<Product>();
        QVERIFY(shown);

        page->load_products();
        QVERIFY(QTest::qWaitFor([&] { return !page->_catalogue_read.running(); }));
        QCoreApplication::processEvents();
        QCOMPARE(page->product_model->item_at(0).as<Product>(), shown);

        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE products SET price = '1.80' WHERE id = ?"), {screw});
        });
        page->load_products();
        vnk_test::FirstLook first;
        on_dialog<PurchaseItemDialog>([&](PurchaseItemDialog* d) {
            first = vnk_test::type_linked_name(d, s("螺丝M8"), [d] { d->price_spin->setValue(1.8); });
        });
        QTest::mouseClick(button(page.get(), s("手动输入")), Qt::LeftButton);
        QCOMPARE(first.hint, s("正在读取商品库…"));
        QVERIFY(!first.can_save);
        QCOMPARE(lines(*page).last(), s("螺丝M8|||1|1.80|1.80"));
        QVERIFY(page->product_model->item_at(0).as<Product>() != shown);
        QCOMPARE(page->product_model->item_at(0).as<Product>()->price, QStringLiteral("1.80"));
    }

    // One quantity rule on every road into a line: three decimals kept, whatever dialog or cell
    // it was typed in, on screen and in the store.
    void quantity_three_decimals_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("stored");
        for (const char* road : {"typed line dialog", "line edit dialog", "cell"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1: 12.345").arg(road))) << road << "12.345" << "12.345" << 12.345;
            QTest::newRow(qPrintable(QStringLiteral("%1: 0.001").arg(road))) << road << "0.001" << "0.001" << 0.001;
            QTest::newRow(qPrintable(QStringLiteral("%1: 2.5").arg(road))) << road << "2.5" << "2.5" << 2.5;
        }
    }

    void quantity_three_decimals()
    {
        QFETCH(QString, road);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, stored);
        ScriptedPrompt prompt;
        auto page = shown_page();
        if (road == QLatin1String("typed line dialog")) {
            on_dialog<PurchaseItemDialog>([&](PurchaseItemDialog* d) {
                vnk_test::names_in(d);
                d->name_input->setText(s("调货三通"));
                d->price_spin->setValue(2);
                vnk_test::retype(d->quantity_spin, typed);
                QTest::mouseClick(d->save_button, Qt::LeftButton);
            });
            QTest::mouseClick(button(page.get(), s("手动输入")), Qt::LeftButton);
        } else {
            page->_append_item(ContractItem{.name = s("调货三通"), .price = 2.0});
            if (road == QLatin1String("cell")) {
                type_cell(*page, 0, COL_QTY, typed);
            } else {
                on_dialog<ItemEditDialog>([&](ItemEditDialog* d) {
                    vnk_test::retype(vnk_test::probe(d).quantity_spin, typed);
                    d->accept();
                });
                page->edit_item_row(0);
            }
        }
        QCOMPARE(page->items_table->rowCount(), 1);
        QCOMPARE(page->items_table->item(0, COL_QTY)->text(), shown);
        page->customer_input->setText(s("甲"));
        prompt.answer(false);   // not into the catalogue
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(vnk_test::query_value(db_file(), QStringLiteral("SELECT quantity FROM bill_items")).toDouble(), stored);
    }

    // A broad search lists every bill it found at once but reads from the store only the bills
    // of the rows a view shows; scrolling and selecting read the rest.
    void history_reads_only_what_is_shown()
    {
        add_bills(3000, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        QCOMPARE(page->history_model->rowCount(), 3000);
        QVERIFY(page->_history_bare.size() >= 3000 - 2 * BillTab::HISTORY_CHUNK);
        QCOMPARE(page->history_model->data(page->history_model->index(0, 1)).toString(), QStringLiteral("HB003000"));
        QVERIFY(page->history_notice->isHidden());
        // The last row, scrolled to and painted, is read then, on a worker.
        page->history_table->scrollToBottom();
        QTRY_COMPARE(page->history_model->data(page->history_model->index(2999, 1)).toString(), QStringLiteral("HB000001"));
        QVERIFY(!page->_history_bare.contains(page->_history.last().get()));
        select_rows(page->history_table, {1500, 2998});
        QStringList picked;
        for (const auto& b : page->_selected_bills())
            picked << b->number + QLatin1Char('/') + b->display_customer();
        QCOMPARE(picked, (QStringList{s("HB001500/客户0"), s("HB000002/客户2")}));
        // A page of a keyword's results: the notice counts them all.
        page->search_input->setText(s("客户1"));
        page->_history_page = 500;
        page->reload_history();
        const qint64 found = page->_search_index->find(QString(), QString(), s("客户1")).size();
        QVERIFY(found >= 660);   // 客户1 and 客户10..客户19, 60 bills each
        QCOMPARE(page->_history_total.value_or(-1), found);
        QCOMPARE(page->history_model->rowCount(), 500);
        QVERIFY(page->history_notice->text().startsWith(s("共 %1 张单据，这里显示最近 500 张").arg(QLocale(QLocale::English).toString(found))));
    }

    // The box emptied again shows the list read before at once, without a read; once another
    // program changed a bill, the list shows the bill as stored.
    void history_search_taken_back_data()
    {
        QTest::addColumn<bool>("changed_elsewhere");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed by another program") << true;
    }
    void history_search_taken_back()
    {
        QFETCH(bool, changed_elsewhere);
        add_bills(300, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        QTRY_VERIFY(!page->_history_read.running());
        QCOMPARE(page->history_model->data(page->history_model->index(0, 2)).toString(), s("客户0"));
        page->search_input->setText(s("客户7"));
        QTRY_VERIFY(!page->_search_timer->isActive());
        QTRY_VERIFY(!page->_history_read.running());
        QVERIFY(page->history_model->rowCount() < 300);
        if (changed_elsewhere) {
            StoreFollow::shared().start(store());
            const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });
            const int reads = page->_index_reads_applied;
            Connection other = Connection::open(db_file());
            other.execute(QStringLiteral("UPDATE bills SET customer_name = '城西建材' WHERE number = 'HB000300'"));
            other.commit();
            // Followed: the texts read again, the word's list made anew.
            StoreFollow::shared().look_now();
            QTRY_VERIFY_WITH_TIMEOUT(page->_index_reads_applied > reads, 10000);
            QTRY_VERIFY(!page->_history_read.running() && !page->_history_reading);
        }
        page->search_input->clear();
        page->_search_timer->stop();
        page->_search_history();   // the end of the typing pause
        // Shown at once from what was read, or read anew after the change.
        QCOMPARE(page->_history_read.running(), changed_elsewhere);
        QTRY_VERIFY(!page->_history_read.running());
        QCOMPARE(page->history_model->rowCount(), 300);
        QCOMPARE(page->history_model->data(page->history_model->index(0, 1)).toString(), QStringLiteral("HB000300"));
        QCOMPARE(page->history_model->data(page->history_model->index(0, 2)).toString(),
                 changed_elsewhere ? s("城西建材") : s("客户0"));
    }

    // A bill saved while a search's rows are still being read: the list that lands holds it.
    void history_search_landing_after_a_save()
    {
        ScriptedPrompt prompt;
        add_bills(300, QStringLiteral("2026-11-10"));
        add_bills(1, QStringLiteral("2026-11-10"), QStringLiteral("CX"));   // 客户1: found by the search
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("UPDATE bills SET customer_name = '城西建材' WHERE number = 'CX000001'")); });
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        page->search_input->setText(s("城西"));
        QTRY_VERIFY(!page->_search_timer->isActive());
        QTRY_VERIFY(!page->_history_read.running());
        QCOMPARE(page->history_model->rowCount(), 1);
        page->_read_lately.clear();   // as after a change elsewhere: its rows are read again
        page->_search_history();      // on a worker
        QVERIFY(page->_history_read.running());
        page->_append_item(ContractItem{.name = s("不锈钢合页"), .price = 4.0});
        page->customer_input->setText(s("城西木门"));
        prompt.answer(false);   // not into the catalogue
        page->save_bill(QStringLiteral("none"));
        QTRY_VERIFY(!page->_history_read.running());
        QCOMPARE(history_numbers(*page), (QStringList{QStringLiteral("KD20261114-001"), QStringLiteral("CX000001")}));
    }

    // A search and a scroll over every bill while another program holds the database: the
    // window's thread never runs a statement and no box comes up; the list keeps what it showed
    // until the rows are read, and the bills found come once the file is free.
    void history_search_and_scroll_while_the_database_is_held()
    {
        ScriptedPrompt prompt;
        add_bills(3000, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        QCOMPARE(page->history_model->rowCount(), 3000);
        vnk_test::StatementLog log;
        std::optional<vnk_test::HeldDatabase> held(std::in_place, db_file());
        log.clear();   // the holder's own
        page->history_table->scrollToBottom();
        QTRY_VERIFY(page->_rows_read.running());
        QCOMPARE(page->history_model->data(page->history_model->index(2999, 1)).toString(), QString());
        page->search_input->setFocus();
        vnk_test::type_text(page->search_input, s("客户19"));
        QTRY_VERIFY(!page->_search_timer->isActive());
        QVERIFY(page->_history_read.running());
        // Typed on while the rows are read: searched again once they land.
        QTest::keyClick(page->search_input, Qt::Key_Backspace);
        QTRY_VERIFY(!page->_search_timer->isActive());
        QCOMPARE(page->history_model->rowCount(), 3000);
        QCOMPARE(prompt.waits, 0);
        const QStringList while_held = log.gui_thread_statements();
        QVERIFY2(while_held.isEmpty(), qPrintable(while_held.join('\n')));
        held.reset();
        log.clear();
        // 客户1 and 客户10..客户19, 60 bills each; those of 客户1 itself first.
        QTRY_COMPARE(page->history_model->rowCount(), 660);
        QTRY_VERIFY(!page->_history_read.running());
        QCOMPARE(page->history_model->rowCount(), 660);
        QCOMPARE(page->history_model->data(page->history_model->index(0, 1)).toString(), QStringLiteral("HB002951"));
        QTRY_VERIFY(!page->_rows_read.running());
        QVERIFY2(log.gui_thread_statements().isEmpty(), qPrintable(log.gui_thread_statements().join('\n')));
        QCOMPARE(prompt.waits, 0);
    }

    // Hand-typed lines into the catalogue: every line is tried, and the note names those the
    // store refused.
    void typed_lines_refused_part_way()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝"), QStringLiteral("LS-1"), QStringLiteral("1.00"));
        auto page = shown_page();
        // Codes taken by another page after this one loaded its library.
        add_product(s("别处新建一"), QStringLiteral("X-1"), QStringLiteral("1.00"));
        add_product(s("别处新建三"), QStringLiteral("X-3"), QStringLiteral("1.00"));
        const std::pair<const char*, const char*> typed[] = {{"水管", "X-1"}, {"接头", "X-2"}, {"阀门", "X-3"}, {"水龙头", ""}};
        for (const auto& [name, code] : typed)
            page->_append_item(ContractItem{.name = s(name), .model = s(code), .price = 2.0});
        page->customer_input->setText(s("甲"));
        prompt.answer(true);
        vnk_test::ExpectedWarnings expected;
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked()[1].title, s("已加入商品档案"));
        QVERIFY2(prompt.asked()[1].text.startsWith(s("已加入 2 个商品\n\n以下 2 个没能加入：\n· 水管（X-1）\n· 阀门（X-3）")),
                 qPrintable(prompt.asked()[1].text));
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM products WHERE name IN (?, ?)"), {s("接头"), s("水龙头")}), 2);
        QCOMPARE(page->product_model->rowCount(), 5);
        QCOMPARE(expected.count(s("加入商品档案失败")), 2);
    }

    // Everything refused: the box says which, and nothing is reloaded or signalled.
    void typed_lines_all_refused()
    {
        ScriptedPrompt prompt;
        add_product(s("螺丝"), QStringLiteral("LS-1"), QStringLiteral("1.00"));
        auto page = shown_page();
        QSignalSpy changed(page.get(), &BillTab::single_change_made);
        add_product(s("别处新建"), QStringLiteral("X-1"), QStringLiteral("1.00"));
        page->_append_item(ContractItem{.name = s("水管"), .model = QStringLiteral("X-1"), .price = 2.0});
        page->customer_input->setText(s("甲"));
        prompt.answer(true);
        vnk_test::ExpectedWarnings expected;
        page->save_bill(QStringLiteral("none"));
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked()[1].title, s("加入失败"));
        QCOMPARE(prompt.asked()[1].text, s("以下 1 个商品没能加入商品档案：\n· 水管（X-1）"));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(expected.count(s("加入商品档案失败")), 1);
    }

    // The database replaced underneath (a restore reuses ids): a row still shown is read by id
    // and checked before anything is done to it, and a refresh lists and finds the new bills.
    void history_after_the_database_changed_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("登记收款") << s("登记收款");
        QTest::newRow("删除选中") << s("删除选中");
        QTest::newRow("打开 PDF") << s("打开 PDF");
    }

    void history_after_the_database_changed()
    {
        QFETCH(QString, action);
        ScriptedPrompt prompt;
        auto page = shown_page();
        page->_append_item(ContractItem{.name = s("螺丝"), .price = 5.0});
        page->customer_input->setText(s("张三"));
        page->save_bill(QStringLiteral("none"));
        QTRY_VERIFY(page->_search_index_ready());
        const qint64 id = scalar(QStringLiteral("SELECT id FROM bills"));
        // Another database in place: the same id is now 李四's bill.
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("DELETE FROM bill_items"));
            c.execute(QStringLiteral("DELETE FROM bills"));
            c.execute(QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid, "
                                     "pay_method, status) VALUES (?, 'KD20261114-009', '2026-11-14', ?, 80, 0, 80, '微信', '未结清')"),
                      {id, s("李四")});
        });
        act_on_changed_row(*page, prompt, action);
        QCOMPARE(scalar(QStringLiteral("SELECT received FROM bills WHERE id = ?"), {id}), 0);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM bills")), 1);
        QCOMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261114-009")});   // listed again
        // What a restore runs: the search texts are read again too.
        page->refresh_data();
        QTRY_COMPARE(page->_index_reads_applied, 2);
        page->search_input->setText(s("张三"));
        page->reload_history();
        QCOMPARE(history_numbers(*page), QStringList());
        page->search_input->setText(s("李四"));
        page->reload_history();
        QCOMPARE(history_numbers(*page), QStringList{QStringLiteral("KD20261114-009")});
    }

    // Many quick refreshes read the search texts once more, not once each; a keyword typed
    // before the texts are there finds by the same rule once they arrive.
    void search_texts_read_one_at_a_time()
    {
        ScriptedPrompt prompt;
        prompt.answer(false);   // the typed line stays out of the catalogue
        add_bills(2000, QStringLiteral("2026-11-10"));
        BillTab page;   // never shown: nothing read yet
        page._append_item(ContractItem{.name = s("不锈钢合页"), .price = 4.0});
        page.customer_input->setText(s("城西木门"));
        page.save_bill(QStringLiteral("none"));
        page.range_combo->setCurrentText(s("全部"));
        page.search_input->setText(s("城西 合页"));
        page.reload_history();
        QCOMPARE(history_numbers(page), QStringList());   // waits for the texts
        for (int i = 0; i < 10; ++i)
            page.refresh_data();
        QCOMPARE(page._index_reads_started, 1);   // the others wait as one
        QTRY_COMPARE(history_numbers(page), QStringList{QStringLiteral("KD20261114-001")});
        QCOMPARE(page._index_reads_applied, 1);
        QCOMPARE(page._index_reads_started, 2);
        // Stopped when the page goes: the read is cancelled and waited for, its texts never applied.
        page.refresh_data();
        page.stop_search_index();
        QVERIFY(!page._index_building);
        QCoreApplication::processEvents();
        QCOMPARE(page._index_reads_applied, 1);
    }

    // A bill another program deletes is no row of the list: not a blank row ("散客 0.00 微信
    // 已结清" with no number) that comes back at every reload until 刷新, whether the list was
    // made again (a search, a range) or the row was painted first.
    void a_bill_deleted_elsewhere_leaves_no_row()
    {
        add_bills(5, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        QCOMPARE(page->history_model->rowCount(), 5);
        const qint64 gone = vnk_test::query_value(db_file(), QStringLiteral("SELECT MAX(id) FROM bills")).toLongLong();
        QVERIFY(vnk_test::run_sql_in_shell(db_file(),
                                           QStringLiteral("DELETE FROM bill_items WHERE bill_id = %1; DELETE FROM bills WHERE id = %1;").arg(gone)));
        const auto listed_ids = [&] {
            QList<qint64> ids;
            for (int r = 0; r < page->history_model->rowCount(); ++r)
                if (const Bill* b = page->history_model->item_at(r).as<Bill>())
                    ids << b->id.value_or(0);
            return ids;
        };
        // Every row shown is a stored bill with its number (a row is read as it is painted).
        const auto rows_shown = [&] {
            QStringList numbers;
            for (int r = 0; r < page->history_model->rowCount(); ++r)
                numbers << page->history_model->data(page->history_model->index(r, 1)).toString();
            return numbers;
        };
        for (int round = 0; round < 3; ++round) {
            page->search_input->setText(round == 1 ? s("客户") : QString());
            page->reload_history();
            QTRY_VERIFY2(page->history_model->rowCount() == 4 && !rows_shown().contains(QString()),
                         qPrintable(rows_shown().join(',')));
            QVERIFY(!listed_ids().contains(gone));
        }
    }

    // 刷新 or F5 with words in the search box: the words stay, and so do the bills they found
    // while the search texts are read anew (no "共 0 张" meanwhile); the new list finds them
    // again, and 刷新 tells its count once it is there.
    void refresh_keeps_the_search_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("刷新") << s("刷新");
        QTest::newRow("F5") << QStringLiteral("F5");
    }
    void refresh_keeps_the_search()
    {
        QFETCH(QString, how);
        add_bills(2000, QStringLiteral("2026-11-10"));
        store().with_conn([](Connection& c) {
            c.execute(QStringLiteral("INSERT INTO bills (number, bill_date, customer_name, total_amount, received, unpaid, "
                                     "pay_method, status) WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                                     "WHERE i < 4) SELECT 'KD2026111' || i, '2026-11-1' || i, '城东五金', 10, 0, 10, '微信', "
                                     "'未结清' FROM k"));
        });
        MainWindow w;
        w.resize(1440, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.goto_page(PageKey::BILL));
        BillTab* page = w.bill_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        vnk_test::type_text(page->search_input, s("城东五金"));
        QTRY_VERIFY(!page->_search_timer->isActive());
        QTRY_VERIFY(!page->_history_read.running());
        const QStringList found = history_numbers(*page);
        QCOMPARE(found, (QStringList{"KD20261114", "KD20261113", "KD20261112", "KD20261111"}));
        const int applied = page->_index_reads_applied;

        if (how == QStringLiteral("F5")) {
            w.activateWindow();   // the window's shortcuts answer while it is active
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keyClick(&w, Qt::Key_F5);
        } else {
            QTest::mouseClick(button(page, how), Qt::LeftButton);
        }
        QCOMPARE(page->search_input->text(), s("城东五金"));
        QCOMPARE(history_numbers(*page), found);
        QVERIFY2(!page->status_label->text().contains(s("共 0 张")), qPrintable(page->status_label->text()));

        QTRY_VERIFY(page->_index_reads_applied > applied);
        QTRY_VERIFY(!page->_history_read.running());
        QCOMPARE(history_numbers(*page), found);
        if (how == QStringLiteral("F5"))
            QCOMPARE(w.status_bar->currentMessage(), s("开单数据已刷新"));
        else
            QCOMPARE(page->status_label->text(), s("已刷新，共 4 张单据"));
    }

    // A store that cannot be read gives an empty history and no count of unseen bills.
    void history_read_fails()
    {
        add_bills(30, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        QCOMPARE(page->history_model->rowCount(), 30);
        page->_history_page = 10;
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("ALTER TABLE bills RENAME TO bills_away")); });
        vnk_test::ExpectedWarnings expected;
        page->search_input->setText(s("客户"));
        page->reload_history();
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("ALTER TABLE bills_away RENAME TO bills")); });
        QCOMPARE(page->history_model->rowCount(), 0);
        QVERIFY(page->history_notice->isHidden());
        QVERIFY(page->more_button->isHidden());
        QVERIFY(expected.count(s("历史单据读取失败")) >= 1);
    }

    // The history's index cannot be read (the table gone for a moment, another program keeping
    // the database): the list says so instead of "正在读取单据…" for good, and the read is tried
    // again by itself until it works.
    void failed_index_read_is_tried_again()
    {
        add_bills(12, QStringLiteral("2026-11-10"));
        auto page = shown_page();
        QTRY_VERIFY(page->_search_index_ready());
        page->range_combo->setCurrentText(s("全部"));
        vnk_test::ExpectedWarnings expected({s("历史搜索索引读取失败"), s("历史单据读取失败")});
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("ALTER TABLE bills RENAME TO bills_away")); });
        page->_search_index->clear();
        page->_rebuild_search_index();
        QTRY_VERIFY(page->_index_failures > 0);
        QVERIFY(!page->_search_index_ready());
        // The list read meets the same store: an empty list then says why, not that there is none
        // (the page's retry box is closed).
        ScriptedPrompt prompt;
        prompt.answer(1);
        page->reload_history();
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(page->history_model->rowCount(), 0);
        QCOMPARE(page->_empty_history_text(), s("单据没能读出来：数据库读写失败（详见日志）（点「刷新」再读一次）"));
        page->search_input->setText(s("客户"));
        QCOMPARE(page->_empty_history_text(), s("单据没能读出来（数据库可能正被其他程序占用），稍后会自动再读…"));
        store().with_conn([](Connection& c) { c.execute(QStringLiteral("ALTER TABLE bills_away RENAME TO bills")); });
        QTRY_VERIFY_WITH_TIMEOUT(page->_search_index_ready(), 20000);
        QCOMPARE(page->_index_failures, 0);
        page->reload_history();
        QCOMPARE(page->history_model->rowCount(), 12);
    }

// ---- how it looks ----

    // Each theme with an empty bill, a short one and a full one, over 5,000 bills of today.
    void render_each_theme_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("lines");
        for (const QString& t : theme_names())
            for (int n : {0, 5, 60})
                QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(t).arg(n))) << t << n;
    }

    void render_each_theme()
    {
        QFETCH(QString, theme);
        QFETCH(int, lines);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        clear_icon_cache();
        vnk_test::WarningCatcher warnings;
        for (int i = 0; i < 40; ++i)
            add_product(s("不锈钢六角螺栓 M%1×%2").arg(i % 12 + 4).arg(i * 5 + 20), QStringLiteral("LS-%1").arg(i, 4, 10, QLatin1Char('0')),
                        QStringLiteral("%1.50").arg(i));
        add_bills(5000, QStringLiteral("2026-11-14"));
        BillTab page;
        page.resize(1440, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_VERIFY(page.history_model->rowCount() > 0);
        QTRY_COMPARE(page.product_model->rowCount(), 40);   // the catalogue comes from a worker
        page.customer_input->setText(s("城东五金店"));
        page.phone_input->setText(QStringLiteral("13800001111"));
        for (int i = 0; i < lines; ++i)
            page._append_item(ContractItem{.name = s("不锈钢六角螺栓 M8×%1 加长款").arg(i * 5 + 20),
                                           .model = QStringLiteral("LS-%1").arg(i, 4, 10, QLatin1Char('0')),
                                           .unit = s("个"),
                                           .price = 1.5 + i,
                                           .quantity = i % 3 + 1});
        QCOMPARE(page.items_table->rowCount(), lines);
        QCoreApplication::processEvents();   // the layout follows the new total
        QVERIFY(vnk_test::save_gallery(&page, QStringLiteral("bill-%1-%2").arg(theme).arg(lines)));
        QCOMPARE(vnk_test::cut_off_texts(&page).join(QLatin1Char('|')), QString());
        themes.apply_theme(QStringLiteral("light"));
    }
};

VNK_WIDGET_TEST_MAIN(TestBillTab)
#include "tst_bill_tab.moc"
