// The receivables page over the program's own database in a temporary data folder, driven by
// QTest events: loading and re-entry, the four views, each filter, the search, drill-down from
// every kind of group, payments in full and in part, statements for a month and for all, the
// ledger workbook, the empty states, the cell rules and how the page looks in each theme.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <cerrno>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/sample_rows.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/money_ties.h"
#include "support/pdf_readback.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/store_follow.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/toast.h"

using namespace receivables;
using receivable_stats::GroupRow;
using receivable_stats::ReceivableRow;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

SQLiteManager& store() { return get_shared_manager(); }
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }
QVariant query(const QString& sql) { return vnk_test::query_value(store().db_file, sql); }
// The first column of every row, as text.
QStringList query_texts(const QString& sql)
{
    QStringList out;
    for (const QVariantMap& row : vnk_test::query_rows(store().db_file, sql))
        out << row.first().toString();
    return out;
}

// The shop of every test, on 2026-12-05:
//   bill  customer                 company        date        days  total  received
//   B1    宁波永立五金 (1, 浙江宁波)  鑫达五金 (1)   2026-12-01     4   1000   200   remark 月底结
//   B2    宁波永立五金 (1)            鑫达五金 (1)   2026-10-01    65    500     0
//   B3    宁波永立五金 (2, 江苏苏州)  永安建材 (3)   2026-11-05    30    300     0
//   B4    杭州华丰 (3; on the bill: 杭州华丰机电)  —  2026-08-01   126   1200     0   remark ABC 订单
//   B5    (no name, no id)         company 0      2026-11-20    15     50     0
//   B6    路过客户 (no id)           "" (2)         2026-09-06    90    0.1     0
//   B7    路过客户 (no id)           "" (2)         2026-09-05    91    0.2     0
//   B8    上海顺达 (4, 上海)          鑫达五金 (1)   2026-11-04    31    200   100
//   B9    无省份客户 (5)              永安建材 (3)   2026-12-05     0     80     0
//   B10   宁波永立五金 (1), paid in full            2026-11-01          100   100
void reset_shop()
{
    run_sql(QStringLiteral(
        "DELETE FROM bill_items; DELETE FROM bills; DELETE FROM customers; DELETE FROM companies; DELETE FROM documents;"
        "INSERT INTO companies (id, name, is_default) VALUES (1, '鑫达五金', 1), (2, '', 0), (3, '永安建材', 0);"
        "INSERT INTO customers (id, name, province, city) VALUES (1, '宁波永立五金', '浙江省', '宁波市'),"
        " (2, '宁波永立五金', '江苏省', '苏州市'), (3, '杭州华丰', '浙江省', '杭州市'), (4, '上海顺达', '上海市', '上海市'),"
        " (5, '无省份客户', '', '');"
        "INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid, status, pay_method,"
        " remark, company_id, customer_id) VALUES"
        " (1, 'KD20261201-001', '2026-12-01', '宁波永立五金', 1000, 200, 800, '未结清', '微信', '月底结', 1, 1),"
        " (2, 'KD20261001-001', '2026-10-01', '宁波永立五金', 500, 0, 500, '未结清', '赊账', '', 1, 1),"
        " (3, 'KD20261105-001', '2026-11-05', '宁波永立五金', 300, 0, 300, '未结清', '赊账', '', 3, 2),"
        " (4, 'KD20260801-001', '2026-08-01', '杭州华丰机电', 1200, 0, 1200, '未结清', '赊账', 'ABC 订单', NULL, 3),"
        " (5, 'KD20261120-001', '2026-11-20', '', 50, 0, 50, '未结清', '现金', '', 0, NULL),"
        " (6, 'KD20260906-001', '2026-09-06', '路过客户', 0.1, 0, 0.1, '未结清', '现金', '', 2, NULL),"
        " (7, 'KD20260905-001', '2026-09-05', '路过客户', 0.2, 0, 0.2, '未结清', '现金', '', 2, NULL),"
        " (8, 'KD20261104-001', '2026-11-04', '上海顺达', 200, 100, 100, '未结清', '转账', '', 1, 4),"
        " (9, 'KD20261205-001', '2026-12-05', '无省份客户', 80, 0, 80, '未结清', '赊账', '', 3, 5),"
        " (10, 'KD20261101-001', '2026-11-01', '宁波永立五金', 100, 100, 0, '已结清', '微信', '', 1, 1);"));
}

// Waits for the page's refresh to end.
bool load(ReceivableTab& page, bool force = false)
{
    QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
    page.refresh(force);
    return loaded.wait(15000);
}

// Shows the page at the size of a shop's screen, then loads it as an entry of the page does.
bool show_loaded(ReceivableTab& page)
{
    page.resize(1280, 760);
    page.show();
    return QTest::qWaitForWindowExposed(&page) && load(page);
}

QStringList combo_texts(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Bill ids shown in the bill view, in table order.
QList<qint64> shown_ids(const ReceivableTab& page)
{
    QList<qint64> out;
    for (const RowObject& r : vnk_test::probe(page).model->items())
        if (const ReceivableRow* b = r.as<ReceivableRow>())
            out << b->id;
    return out;
}
QStringList group_names(const ReceivableTab& page)
{
    QStringList out;
    for (const RowObject& r : vnk_test::probe(page).model->items())
        if (const GroupRow* g = r.as<GroupRow>())
            out << g->name;
    return out;
}
int row_of_group(const ReceivableTab& page, const std::function<bool(const GroupRow&)>& wanted)
{
    for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
        if (const GroupRow* g = vnk_test::probe(page).model->item_at(i).as<GroupRow>(); g && wanted(*g))
            return i;
    return -1;
}
int row_of_bill(const ReceivableTab& page, qint64 id)
{
    for (int i = 0; i < vnk_test::probe(page).model->rowCount(); ++i)
        if (const ReceivableRow* b = vnk_test::probe(page).model->item_at(i).as<ReceivableRow>(); b && b->id == id)
            return i;
    return -1;
}

void double_click_row(ReceivableTab& page, int row)
{
    const QPoint cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(row, 1)).center();
    QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
}

void choose(QComboBox* combo, const QString& text)
{
    const int i = combo->findText(text);
    QVERIFY2(i >= 0, qPrintable(text));
    combo->setCurrentIndex(i);
}

QString card(const MetricCard* c) { return c->value_label->text(); }

}  // namespace

// While alive, rejects and counts every payment dialog that opens: a step that must open none
// ends all the same when it does.
class RefusePayments {
public:
    RefusePayments()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* d = qobject_cast<BillSettleDialog*>(QApplication::activeModalWidget())) {
                ++opened;
                d->reject();
            }
        });
        timer_.start(10);
    }
    int opened = 0;

private:
    QTimer timer_;
};

// Receives the files the page asks the desktop to open.
class OpenedFiles : public QObject {
    Q_OBJECT
public:
    QStringList paths;
public slots:
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

class TestReceivableTab : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;
    OpenedFiles opened;
    // The bills the payment dialog was shown for.
    QStringList settle_asked;

    // Answers the next payment dialog with this payment's amount and method (confirmed), or
    // cancels it when the amount is none.
    void answer_payment(std::optional<double> amount, const QString& method = QStringLiteral("现金"))
    {
        vnk_test::on_dialog<BillSettleDialog>([this, amount, method](BillSettleDialog* d) {
            settle_asked << d->bill.number;
            if (!amount) {
                d->reject();
                return;
            }
            d->amount_spin->setValue(*amount);
            d->method_combo->setCurrentIndex(d->method_combo->findText(method));
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            // A payment the store did not take leaves the dialog open with what was typed.
            kept_open.reset();
            if (d->isVisible()) {
                kept_open = Typed{d->amount_spin->value(), d->method_combo->currentText()};
                d->reject();
            }
        });
    }
    struct Typed {
        double amount = 0;
        QString method;
        bool operator==(const Typed&) const = default;
    };
    std::optional<Typed> kept_open;   // the last payment dialog, when the store did not take it

    static QString status(const ReceivableTab& page) { return page.status_label->text(); }
    // Types into the search box and waits out the pause.
    static void search(ReceivableTab& page, const QString& text)
    {
        page.search_input->selectAll();
        QTest::keyClick(page.search_input, Qt::Key_Backspace);
        vnk_test::type_text(page.search_input, text);
        QTRY_VERIFY_WITH_TIMEOUT(!page._search_timer || !page._search_timer->isActive(), 5000);
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        qApp->setStyleSheet(get_global_qss("light", 10));
        set_clock_for_tests(QDateTime(QDate(2026, 12, 5), QTime(10, 0)));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        set_clock_for_tests({});
    }
    void init()
    {
        reset_shop();
        prompt = new ScriptedPrompt;
        opened.paths.clear();
        settle_asked.clear();
    }
    void cleanup() { vnk_test::end_page_test(prompt); }

    // ---- the page as built, loaded, and its figures ----

    void before_the_first_load()
    {
        ReceivableTab page;
        QCOMPARE(card(page.card_total), s("¥0.00"));
        QCOMPARE(card(page.card_customers), s("0 家"));
        QCOMPARE(card(page.card_overdue), s("0 笔"));
        QCOMPARE(card(page.card_oldest), s("0 天"));
        QCOMPARE(page.card_overdue->label_text, s("逾期 30 天以上"));
        QCOMPARE(page.bucket_labels.size(), 4);
        QCOMPARE(page.model->columnCount(), 0);
        QVERIFY(page._empty_hint->isHidden());
        QVERIFY(!page._fill_key);   // filling the lists called no handler
        QCOMPARE(page.age_combo->itemData(2).toInt(), 60);
        QCOMPARE(combo_texts(page.view_combo), (QStringList{"按客户", "按单据", "按公司", "按省市"}));
        QCOMPARE(page.view, QStringLiteral("customer"));
        QCOMPARE(page.company_combo->count(), 0);
    }

    // The first entry reads the unpaid bills off the GUI thread; every figure describes them.
    void first_load_and_figures()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        QCOMPARE(page.rows.size(), 9);
        QCOMPARE(card(page.card_total), s("¥3,030.30"));
        QCOMPARE(card(page.card_customers), s("7 家"));
        // Bills 30 days old or more, the rule of the age filter of the same title.
        QCOMPARE(card(page.card_overdue), s("6 笔"));
        QCOMPARE(card(page.card_oldest), s("126 天"));
        QStringList buckets;
        for (const auto& [label, widget] : page.bucket_labels)
            buckets << widget->text() + QLatin1Char('/') + widget->property("type").toString();
        QCOMPARE(buckets, (QStringList{s("30 天内：¥1,230.00（4 笔）/muted"), s("31-60 天：¥100.00（1 笔）/muted"),
                                       s("61-90 天：¥500.10（2 笔）/muted"), s("90 天以上：¥1,200.20（2 笔）/danger")}));
        QCOMPARE(combo_texts(page.company_combo), (QStringList{"全部公司", "鑫达五金", "公司 2", "永安建材"}));
        QCOMPARE(combo_texts(page.province_combo), (QStringList{"全部省份", "上海市", "江苏省", "浙江省", "未分类"}));
        QCOMPARE(group_names(page), (QStringList{"宁波永立五金", "杭州华丰", "宁波永立五金", "上海顺达", "无省份客户", "散客", "路过客户"}));
        QVERIFY(page._empty_hint->isHidden());
    }

    // Until the first read brings the bills the page says it is reading and shows no figure: a
    // "¥0.00" then would tell the owner nobody owes him. Later reads keep the figures shown.
    void loading_state_until_the_first_read()
    {
        ReceivableTab page;
        page.resize(1280, 760);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
        page.refresh();
        QVERIFY(page.is_loading());
        for (const MetricCard* c : {page.card_total, page.card_customers, page.card_overdue, page.card_oldest})
            QCOMPARE(card(c), LOADING_TEXT);
        for (const auto& [label, widget] : page.bucket_labels)
            QCOMPARE(widget->text(), label);
        QCOMPARE(page.model->rowCount(), 0);
        QCOMPARE(page._empty_hint->text(), LOADING_TEXT);
        QVERIFY(page._empty_hint->isVisible());
        QVERIFY(loaded.wait(15000));
        QCOMPARE(card(page.card_total), s("¥3,030.30"));
        QVERIFY(page._empty_hint->isHidden());

        page.refresh(true);
        QVERIFY(page.is_loading());
        QCOMPARE(card(page.card_total), s("¥3,030.30"));
        QCOMPARE(card(page.card_customers), s("7 家"));
        QVERIFY(loaded.wait(15000));
    }

    // "生成对账单" and "导出台账" pressed during the first read act on the bills once they are in,
    // instead of reporting that there are none.
    void actions_wait_for_the_first_read_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("statement") << "生成对账单";
        QTest::newRow("ledger") << "导出台账";
    }
    void actions_wait_for_the_first_read()
    {
        QFETCH(QString, button);
        ReceivableTab page;
        QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
        int customers_offered = -1;
        if (button == s("生成对账单"))
            vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
                customers_offered = vnk_test::probe(d).customer_combo->count();
                d->reject();
            });
        page.refresh();
        QVERIFY(page.is_loading());
        QTest::mouseClick(button == s("生成对账单") ? page.statement_button : page.export_button, Qt::LeftButton);
        QVERIFY(prompt->asked().isEmpty());
        QVERIFY(status(page) != s("当前没有未结清单据，无法生成对账单"));
        QVERIFY(loaded.wait(15000));
        if (button == s("生成对账单")) {
            QTRY_COMPARE_WITH_TIMEOUT(customers_offered, 7, 10000);
            QVERIFY(prompt->asked().isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(prompt->asked().size(), 1, 10000);
            QCOMPARE(prompt->asked().first().title, s("导出完成"));
            QVERIFY(prompt->asked().first().text.startsWith(s("共 9 笔")));
        }
    }

    // Re-entry with unchanged data reads nothing but the fingerprint; a change of the sums (a
    // payment elsewhere) reads again; a rename shows only after "刷新"; a forced refresh always
    // reads.
    void reading_again_only_when_the_data_changed()
    {
        vnk_test::StatementLog log;
        ReceivableTab page;
        QVERIFY(load(page));
        const auto reads = [&] { return log.matching({QStringLiteral("FROM bills b"), QStringLiteral("b.unpaid > 0")}).size(); };
        QCOMPARE(reads(), 1);
        QVERIFY(load(page));
        QCOMPARE(reads(), 1);

        run_sql(QStringLiteral("UPDATE customers SET name = '宁波永立五金（新）' WHERE id = 1"));
        QVERIFY(load(page));
        QCOMPARE(reads(), 1);
        QVERIFY(!group_names(page).contains(s("宁波永立五金（新）")));
        QTest::mouseClick(page.refresh_button, Qt::LeftButton);
        QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
        QVERIFY(loaded.wait(15000));
        QCOMPARE(reads(), 2);
        QVERIFY(group_names(page).contains(s("宁波永立五金（新）")));

        store().settle_bill(8, 200);   // paid on the bill page
        QVERIFY(load(page));
        QCOMPARE(reads(), 3);
        QCOMPARE(page.rows.size(), 8);
    }

    // While the store is followed, an entry with nothing committed since the last read sums no
    // bill; a commit just before the entry, of another program (not heard by the store's watch
    // yet) or of the program's own, is summed at the entry, and read when it moved the sums.
    void entry_sums_only_after_a_commit_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("sums");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QString>("total");
        QTest::newRow("nothing committed") << QString() << 0 << 0 << s("¥3,030.30");
        QTest::newRow("a payment by another program") << s("outside payment") << 1 << 1 << s("¥2,930.30");
        QTest::newRow("a rename by another program") << s("outside rename") << 1 << 0 << s("¥3,030.30");
        QTest::newRow("a payment on the bill page") << s("own payment") << 1 << 1 << s("¥2,930.30");
    }
    void entry_sums_only_after_a_commit()
    {
        QFETCH(QString, change);
        QFETCH(int, sums);
        QFETCH(int, reads);
        QFETCH(QString, total);
        StoreFollow::shared().start(store());
        const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });
        ReceivableTab page;
        QVERIFY(load(page));
        vnk_test::StatementLog log;
        QVERIFY(load(page));
        const auto count = [&](const char* part) { return log.matching({QString::fromLatin1(part)}).size(); };
        QCOMPARE(count("SUM(unpaid)"), 0);

        if (change == s("outside payment"))
            run_sql(QStringLiteral("UPDATE bills SET received = 200, unpaid = 0, status = '已结清' WHERE id = 8"));
        else if (change == s("outside rename"))
            run_sql(QStringLiteral("UPDATE customers SET name = '上海顺达（新）' WHERE id = 4"));
        else if (change == s("own payment"))
            QVERIFY(store().settle_bill(8, 200));
        QVERIFY(load(page));
        QCOMPARE(count("SUM(unpaid)"), sums);
        QCOMPARE(count("b.unpaid > 0"), reads);
        QCOMPARE(card(page.card_total), total);
        QCOMPARE(page.rows.size(), reads ? 8 : 9);
        // The sums of the last look hold until the next commit.
        QVERIFY(load(page));
        QCOMPARE(count("SUM(unpaid)"), sums);
    }

    // A failed read empties the page and says why, in the status line and over the table, with no
    // figure (the shop's debts are not known, not nil); the actions that need the bills say the
    // same instead of "no unpaid bill"; the next entry reads again and shows the figures.
    void failed_read()
    {
        ReceivableTab page;
        run_sql(QStringLiteral("ALTER TABLE companies RENAME TO companies_gone"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^receivables not read"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^seller companies not read"));
        QVERIFY(load(page));
        run_sql(QStringLiteral("ALTER TABLE companies_gone RENAME TO companies"));
        const QString failure = status(page);
        QVERIFY2(failure.startsWith(s("读取欠款数据失败：")), qPrintable(failure));
        for (const MetricCard* c : {page.card_total, page.card_customers, page.card_overdue, page.card_oldest})
            QCOMPARE(card(c), UNREAD_FIGURE);
        for (const auto& [label, widget] : page.bucket_labels)
            QCOMPARE(widget->text(), label + s("：") + UNREAD_FIGURE);
        QCOMPARE(combo_texts(page.province_combo), QStringList{"全部省份"});
        QVERIFY2(page._empty_hint->text().startsWith(s("欠款数据没有读出来：")), qPrintable(page._empty_hint->text()));
        QVERIFY(page._empty_hint->isVisibleTo(&page));
        for (QPushButton* action : {page.statement_button, page.export_button}) {
            QTest::mouseClick(action, Qt::LeftButton);
            QCOMPARE(status(page), failure);
        }
        QVERIFY(prompt->asked().isEmpty());   // neither a statement dialog nor "nothing to export"

        QVERIFY(load(page));
        QCOMPARE(page.rows.size(), 9);
        QCOMPARE(card(page.card_total), s("¥3,030.30"));
        QVERIFY(!page._empty_hint->isVisibleTo(&page));
    }

    // ---- views and filters ----

    void views_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QStringList>("first_row");   // the cell texts of the first row
        QTest::newRow("by bill") << "按单据" << 10
                                 << QStringList{"2026-08-01", "KD20260801-001", "杭州华丰", "浙江省", "杭州市",
                                                "¥1,200.00", "¥0.00", "¥1,200.00", "126 天", ""};
        QTest::newRow("by customer") << "按客户" << 7
                                     << QStringList{"宁波永立五金", "浙江省", "宁波市", "2 笔", "¥200.00", "¥1,300.00", "65 天"};
        QTest::newRow("by company") << "按公司" << 6
                                    << QStringList{"鑫达五金", "3 笔", "2 家", "¥300.00", "¥1,400.00", "65 天"};
        QTest::newRow("by province and city")
            << "按省市" << 7 << QStringList{"浙江省", "宁波市", "2 笔", "1 家", "¥200.00", "¥1,300.00", "65 天"};
    }
    void views()
    {
        QFETCH(QString, label);
        QFETCH(int, columns);
        QFETCH(QStringList, first_row);
        ReceivableTab page;
        page.resize(1280, 760);
        QVERIFY(load(page));
        choose(page.view_combo, label);
        QCOMPARE(page.model->columnCount(), columns);
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells << page.model->index(0, c).data().toString();
        QCOMPARE(cells, first_row);
        // The figures do not depend on the view.
        QCOMPARE(card(page.card_total), s("¥3,030.30"));
    }

    void filters_data()
    {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("province");
        QTest::addColumn<QString>("age");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QList<qint64>>("bills");
        QTest::addColumn<QString>("total");
        const QString all_c = s("全部公司"), all_p = s("全部省份"), all_a = s("全部账龄");
        QTest::newRow("company") << s("鑫达五金") << all_p << all_a << QString() << QList<qint64>{2, 8, 1} << s("¥1,400.00");
        QTest::newRow("company without name") << s("公司 2") << all_p << all_a << QString() << QList<qint64>{7, 6} << s("¥0.30");
        QTest::newRow("province") << all_c << s("江苏省") << all_a << QString() << QList<qint64>{3} << s("¥300.00");
        QTest::newRow("unclassified") << all_c << s("未分类") << all_a << QString() << QList<qint64>{7, 6, 5, 9}
                                      << s("¥130.30");
        QTest::newRow("30 days keeps 30") << all_c << all_p << s("逾期 30 天以上") << QString()
                                          << QList<qint64>{4, 7, 6, 2, 8, 3} << s("¥2,100.30");
        QTest::newRow("90 days") << all_c << all_p << s("逾期 90 天以上") << QString() << QList<qint64>{4, 7, 6}
                                 << s("¥1,200.30");
        QTest::newRow("search in the remark, any case") << all_c << all_p << all_a << s("abc") << QList<qint64>{4}
                                                        << s("¥1,200.00");
        QTest::newRow("search the name on the bill") << all_c << all_p << all_a << s("华丰机电") << QList<qint64>{4}
                                                     << s("¥1,200.00");
        QTest::newRow("a number typed full width") << all_c << all_p << all_a << s("ＫＤ２０２６１２０１－００１")
                                                   << QList<qint64>{1} << s("¥800.00");
        QTest::newRow("a number without its leading zeros") << all_c << all_p << all_a << s("kd20261201-1")
                                                            << QList<qint64>{1} << s("¥800.00");
        QTest::newRow("two words, full-width space") << all_c << all_p << all_a << s("宁波　苏州") << QList<qint64>{3}
                                                     << s("¥300.00");
        QTest::newRow("spaces only") << all_c << all_p << all_a << s(" 　 ") << QList<qint64>{4, 7, 6, 2, 8, 3, 5, 1, 9}
                                     << s("¥3,030.30");
        QTest::newRow("all together") << s("鑫达五金") << s("浙江省") << s("逾期 60 天以上") << s("宁波")
                                      << QList<qint64>{2} << s("¥500.00");
    }
    // What is owed, at amounts where the money rule and ties to even part: the card, the age
    // bucket, the bill's row and the customer's group show the cents the statement prints.
    void figures_to_the_cent_data() { vnk_test::money_tie_rows(true); }
    void figures_to_the_cent()
    {
        QFETCH(double, amount);
        QFETCH(double, cents);
        run_sql(QStringLiteral("DELETE FROM bills WHERE id <> 9; UPDATE bills SET total_amount = %1, unpaid = %1 WHERE id = 9")
                    .arg(amount, 0, 'g', 17));
        const QString text = QStringLiteral("¥%1").arg(cents, 0, 'f', 2);
        ReceivableTab page;
        QVERIFY(load(page));
        QCOMPARE(card(page.card_total), text);
        QCOMPARE(page.bucket_labels.first().second->text(), s("30 天内：%1（1 笔）").arg(text));
        QCOMPARE(page.model->rowCount(), 1);
        QCOMPARE(page.model->index(0, 5).data().toString(), text);   // the customer's 未收
        choose(page.view_combo, s("按单据"));
        QCOMPARE(page.model->index(0, 7).data().toString(), text);
    }

    // Each filter over the bills, the cards following what is shown.
    void filters()
    {
        QFETCH(QString, company);
        QFETCH(QString, province);
        QFETCH(QString, age);
        QFETCH(QString, search);
        QFETCH(QList<qint64>, bills);
        QFETCH(QString, total);
        ReceivableTab page;
        QVERIFY(load(page));
        choose(page.view_combo, s("按单据"));
        choose(page.company_combo, company);
        choose(page.province_combo, province);
        choose(page.age_combo, age);
        if (!search.isEmpty())
            TestReceivableTab::search(page, search);
        QCOMPARE(shown_ids(page), bills);
        QCOMPARE(card(page.card_total), total);
        // The province list still offers the others.
        QCOMPARE(page.province_combo->count(), 5);
    }

    // Five quick keystrokes give one refill, 300 ms after the last; a keystroke itself refills
    // nothing.
    void search_waits_for_a_pause()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        QSignalSpy resets(page.model, &QAbstractItemModel::modelReset);
        vnk_test::type_text(page.search_input, s("宁波永立五"));
        QCOMPARE(resets.count(), 0);
        QVERIFY(page._search_timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(resets.count(), 1, 2000);
        // No pause is pending any more, so no second refill can follow.
        QVERIFY(!page._search_timer->isActive());
        QCoreApplication::processEvents();
        QCOMPARE(resets.count(), 1);
    }

    // A search in force when a read begins is applied to the rows read, search texts and all.
    void search_kept_across_a_read()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        search(page, s("宁波永立五"));
        const int shown = page.model->rowCount();
        QVERIFY(shown > 0);
        QVERIFY(shown < page.rows.size());
        QVERIFY(load(page, true));
        QCOMPARE(page.model->rowCount(), shown);
        QCOMPARE(page.filtered.size(), page._filter_rows().size());
    }

    // A filter kept across a re-read while its choice is still offered; else the first entry.
    void filter_choice_across_reads()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        choose(page.province_combo, s("江苏省"));
        choose(page.company_combo, s("永安建材"));
        QVERIFY(load(page, true));
        QCOMPARE(page.province_combo->currentText(), s("江苏省"));
        QCOMPARE(page.company_combo->currentText(), s("永安建材"));
        run_sql(QStringLiteral("UPDATE customers SET province = '浙江省' WHERE id = 2; DELETE FROM companies WHERE id = 3"));
        QVERIFY(load(page, true));
        QCOMPARE(page.province_combo->currentText(), s("全部省份"));
        QCOMPARE(page.company_combo->currentText(), s("全部公司"));
    }

    // ---- drill-down ----

    void drill_down_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("group");   // name of the group row, "|"-joined with its province for cities
        QTest::addColumn<QList<qint64>>("bills");
        QTest::addColumn<QString>("condition");   // the drill-down as the filter bar shows it
        // Two customers named alike: only the one drilled into.
        QTest::newRow("customer of a shared name") << "按客户" << "宁波永立五金|浙江省" << QList<qint64>{2, 1}
                                                   << "客户：宁波永立五金 ×";
        QTest::newRow("walk-in customers") << "按客户" << "散客|未分类" << QList<qint64>{5} << "客户：散客 ×";
        QTest::newRow("company") << "按公司" << "永安建材|" << QList<qint64>{3, 9} << "公司：永安建材 ×";
        QTest::newRow("bills without company") << "按公司" << "未指定公司|" << QList<qint64>{4, 5} << "公司：未指定公司 ×";
        QTest::newRow("city") << "按省市" << "杭州市|浙江省" << QList<qint64>{4} << "省市：浙江省 杭州市 ×";
        QTest::newRow("no province, no city") << "按省市" << "未分类|未分类" << QList<qint64>{7, 6, 5, 9}
                                              << "省市：未分类 未分类 ×";
    }
    // A double-click on a group lands on exactly its bills, with the condition shown in the
    // filter bar beside the filters, which keep their values, and the view switched without the
    // view's own refill.
    void drill_down()
    {
        QFETCH(QString, view);
        QFETCH(QString, group);
        QFETCH(QList<qint64>, bills);
        QFETCH(QString, condition);
        const RefusePayments refuse;   // a double-click on a group never asks for a payment
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, view);
        const QString name = group.section(QLatin1Char('|'), 0, 0);
        const QString in_province = group.section(QLatin1Char('|'), 1, 1);
        const int row = row_of_group(page, [&](const GroupRow& g) {
            return g.name == name && (in_province.isEmpty() || g.province == in_province);
        });
        QVERIFY(row >= 0);
        QSignalSpy view_changes(page.view_combo, &QComboBox::currentIndexChanged);
        double_click_row(page, row);
        QCOMPARE(view_changes.count(), 0);
        QCOMPARE(page.view_combo->currentText(), s("按单据"));
        QCOMPARE(page.model->columnCount(), 10);
        QCOMPARE(shown_ids(page), bills);
        QVERIFY(page.drill_chip->isVisible());
        QCOMPARE(page.drill_chip->text(), condition);
        QCOMPARE(page.search_input->text(), QString());
        QCOMPARE(page.company_combo->currentText(), s("全部公司"));
        QCOMPARE(page.province_combo->currentText(), s("全部省份"));
        // A search pause that follows finds nothing changed.
        QTRY_VERIFY_WITH_TIMEOUT(!page._search_timer || !page._search_timer->isActive(), 2000);
        QCOMPARE(shown_ids(page), bills);
        QCOMPARE(refuse.opened, 0);
    }

    // The drill-down stays while other filters change, each narrowing its bills further; its own
    // button or a change of view removes it.
    void drill_down_kept_while_filters_change()
    {
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.age_combo, s("逾期 30 天以上"));
        const int walk_in = row_of_group(page, [](const GroupRow& g) { return g.name == s("路过客户"); });
        double_click_row(page, walk_in);
        QCOMPARE(shown_ids(page), (QList<qint64>{7, 6}));
        QCOMPARE(page.drill_chip->text(), s("客户：路过客户 ×"));
        search(page, s("路过"));
        QCOMPARE(shown_ids(page), (QList<qint64>{7, 6}));
        search(page, s("散客"));
        QCOMPARE(shown_ids(page), QList<qint64>{});
        QCOMPARE(page._empty_hint->text(), NO_MATCH_HINT);
        QVERIFY(page._empty_hint->isVisible());
        QCOMPARE(page._empty_hint->geometry(), page.table->viewport()->rect());
        search(page, QString());
        QCOMPARE(shown_ids(page), (QList<qint64>{7, 6}));
        QVERIFY(page.drill_chip->isVisible());

        // A view change by hand ends it.
        choose(page.view_combo, s("按客户"));
        QVERIFY(page.drill_chip->isHidden());
        choose(page.age_combo, s("全部账龄"));
        const int shared = row_of_group(page, [](const GroupRow& g) { return g.province == s("江苏省"); });
        double_click_row(page, shared);
        QCOMPARE(shown_ids(page), (QList<qint64>{3}));
        // Another customer of the same name never comes in with a filter change.
        choose(page.age_combo, s("逾期 30 天以上"));
        QCOMPARE(shown_ids(page), (QList<qint64>{3}));
        choose(page.company_combo, s("鑫达五金"));
        QCOMPARE(shown_ids(page), QList<qint64>{});
        choose(page.company_combo, s("全部公司"));
        choose(page.age_combo, s("全部账龄"));
        QCOMPARE(shown_ids(page), (QList<qint64>{3}));
        QCOMPARE(page.drill_chip->text(), s("客户：宁波永立五金 ×"));

        // Its button removes it: every bill the filters let through.
        QTest::mouseClick(page.drill_chip, Qt::LeftButton);
        QVERIFY(page.drill_chip->isHidden());
        QCOMPARE(shown_ids(page).size(), 9);
        QCOMPARE(page.view_combo->currentText(), s("按单据"));
    }

    // On a large shop a filter, search or view change is worked out on a worker: the page shows
    // what the same change shows worked out at once, in the same order, with the same cards; an
    // action right after a change acts on what the change shows.
    void changes_worked_out_on_a_worker()
    {
        ReceivableTab page, here;
        page._worker_fill_from = 1;   // every change on the worker
        QVERIFY(show_loaded(page));
        QVERIFY(show_loaded(here));
        const auto same = [&] {
            QTRY_VERIFY(!page._fill_watcher);
            QCOMPARE(group_names(page), group_names(here));
            QCOMPARE(shown_ids(page), shown_ids(here));
            QCOMPARE(page.model->rowCount(), here.model->rowCount());
            for (const MetricCard* c : {page.card_total, page.card_customers, page.card_overdue, page.card_oldest})
                QVERIFY(!card(c).isEmpty());
            QCOMPARE(card(page.card_total), card(here.card_total));
            QCOMPARE(card(page.card_customers), card(here.card_customers));
            QCOMPARE(card(page.card_overdue), card(here.card_overdue));
        };
        for (ReceivableTab* p : {&page, &here})
            choose(p->view_combo, s("按客户"));
        same();
        for (ReceivableTab* p : {&page, &here})
            choose(p->age_combo, s("逾期 30 天以上"));
        same();
        for (ReceivableTab* p : {&page, &here})
            search(*p, s("五金"));
        same();
        for (ReceivableTab* p : {&page, &here})
            choose(p->view_combo, s("按单据"));
        same();
        for (ReceivableTab* p : {&page, &here}) {
            choose(p->age_combo, s("全部账龄"));
            search(*p, QString());
        }
        same();
        // Chosen and acted on at once: the action waits for the change it follows.
        choose(page.company_combo, s("鑫达五金"));
        choose(here.company_combo, s("鑫达五金"));
        page._settle_fill();
        QVERIFY(!page._fill_watcher);
        QCOMPARE(shown_ids(page), shown_ids(here));
    }

    // A search taken back (the box emptied, a word shown before typed again) shows its list at
    // the end of the pause, without working it out again; a payment changes the rows, and the
    // list shown before is then never shown again.
    void a_search_taken_back_shows_its_list_at_once()
    {
        ReceivableTab page;
        page._worker_fill_from = 1;   // every change on the worker, unless shown before
        QVERIFY(show_loaded(page));
        choose(page.view_combo, s("按单据"));
        QTRY_VERIFY(!page._fill_watcher);
        const QList<qint64> every = shown_ids(page);
        search(page, s("宁波永立五金"));
        QTRY_VERIFY(!page._fill_watcher);
        const QList<qint64> found = shown_ids(page);
        QVERIFY(found.contains(1));
        QVERIFY(found.size() < every.size());
        search(page, QString());
        QVERIFY(!page._fill_watcher);   // shown at the pause's end, nothing worked out
        QCOMPARE(shown_ids(page), every);
        search(page, s("宁波永立五金"));
        QVERIFY(!page._fill_watcher);
        QCOMPARE(shown_ids(page), found);
        // Paid in full: the bill leaves the rows, and no list shown before brings it back.
        answer_payment(800);
        page.table->selectRow(row_of_bill(page, 1));
        QTest::mouseClick(page.settle_button, Qt::LeftButton);
        QTRY_VERIFY(!page._fill_watcher);
        QVERIFY(!shown_ids(page).contains(1));
        search(page, QString());
        QTRY_VERIFY(!page._fill_watcher);
        QVERIFY(!shown_ids(page).contains(1));
        QCOMPARE(shown_ids(page).size(), every.size() - 1);
    }

    // The search is worked out as soon as the key shows (on a worker for a long list) and the
    // table changes at the pause to what it finds then; a payment in between changes the rows,
    // and the pause works them out anew.
    void a_search_worked_out_while_typing_is_the_pause_answer_data()
    {
        QTest::addColumn<bool>("worker");
        QTest::newRow("on the window's thread") << false;
        QTest::newRow("on a worker") << true;
    }
    void a_search_worked_out_while_typing_is_the_pause_answer()
    {
        QFETCH(bool, worker);
        ReceivableTab page;
        if (worker)
            page._worker_fill_from = 1;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, s("按单据"));
        QTRY_VERIFY(!page._fill_watcher);
        const QList<qint64> every = shown_ids(page);
        // Keys typed, worked out once they show; the pause comes when the test says.
        const auto type = [&](const QString& text) {
            vnk_test::type_text(page.search_input, text);
            page._search_timer->stop();
            QTRY_VERIFY(page._early_fill || page._early_watcher);
        };
        const auto found_now = [&] {
            QList<qint64> out;
            for (const auto& r : page._filter_rows())
                out << r->id;
            return out;
        };
        type(s("宁波永立五金"));
        QCOMPARE(shown_ids(page), every);   // nothing shown before the pause
        page._apply_and_fill();
        QTRY_VERIFY(!page._fill_watcher);
        const QList<qint64> found = shown_ids(page);
        QVERIFY(found.contains(1));
        QVERIFY(found.size() < every.size());
        QCOMPARE(found, found_now());

        // Paid in full after the search was worked out: the pause shows the rows as they are.
        page.search_input->clear();
        page._search_timer->stop();
        page._apply_and_fill();
        QTRY_VERIFY(!page._fill_watcher);
        type(s("宁波永立"));
        QTRY_VERIFY(page._early_fill);
        QVERIFY(found_now().contains(1));
        answer_payment(800);
        page.table->selectRow(row_of_bill(page, 1));
        QTest::mouseClick(page.settle_button, Qt::LeftButton);
        if (!worker)   // refilled at once from the rows as they are now
            QVERIFY(!shown_ids(page).contains(1));
        QTRY_VERIFY(!page._fill_watcher);
        page._apply_and_fill();
        QTRY_VERIFY(!page._fill_watcher);
        QVERIFY(!shown_ids(page).contains(1));
        QCOMPARE(shown_ids(page), found_now());

        // Typed through to the pause by the clock.
        page.search_input->clear();
        vnk_test::type_text(page.search_input, s("五金"));
        QTRY_VERIFY(!page._search_timer->isActive());
        QTRY_VERIFY(!page._fill_watcher);
        QCOMPARE(shown_ids(page), found_now());
    }

    // ---- payments ----

    // In part, then in full: the row changes in place, the figures follow, nothing is read
    // again, and the next entry reads nothing either.
    void payments_in_part_and_in_full()
    {
        vnk_test::StatementLog log;
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, s("按单据"));
        const auto reads = [&] { return log.matching({QStringLiteral("FROM bills b"), QStringLiteral("b.unpaid > 0")}).size(); };

        const std::shared_ptr<ReceivableRow> b1 = page.model->item_at(row_of_bill(page, 1)).shared<ReceivableRow>();
        answer_payment(500);
        double_click_row(page, row_of_bill(page, 1));
        QCOMPARE(settle_asked, QStringList{"KD20261201-001"});
        QCOMPARE(status(page), s("KD20261201-001 本次收款 ¥500.00，还欠 ¥300.00"));
        QCOMPARE(b1->received, 700.0);
        QCOMPARE(b1->unpaid, 300.0);
        QCOMPARE(b1->status, s("未结清"));
        QCOMPARE(b1->pay_method, s("现金"));
        QVERIFY(page.rows.contains(b1));
        QCOMPARE(page.model->index(row_of_bill(page, 1), 7).data().toString(), s("¥300.00"));
        QCOMPARE(card(page.card_total), s("¥2,530.30"));
        QCOMPARE(query("SELECT received FROM bills WHERE id = 1").toDouble(), 700.0);

        answer_payment(300);   // the rest
        page.table->selectRow(row_of_bill(page, 1));
        QTest::mouseClick(page.settle_button, Qt::LeftButton);
        QCOMPARE(status(page), s("KD20261201-001 已结清 ¥1,000.00"));
        QVERIFY(!page.rows.contains(b1));
        QCOMPARE(row_of_bill(page, 1), -1);
        QCOMPARE(card(page.card_total), s("¥2,230.30"));
        QCOMPARE(query("SELECT status FROM bills WHERE id = 1").toString(), s("已结清"));
        QCOMPARE(reads(), 1);
        QVERIFY(load(page));
        QCOMPARE(reads(), 1);

        // Cancelled: nothing changes.
        answer_payment(std::nullopt);
        double_click_row(page, 0);
        QCOMPARE(settle_asked.size(), 3);
        QCOMPARE(card(page.card_total), s("¥2,230.30"));
    }

    void payment_refusals()
    {
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        {
            const RefusePayments refuse;
            QTest::mouseClick(page.settle_button, Qt::LeftButton);
            QCOMPARE(status(page), s("先在「按单据」视图里选中一张单（或双击汇总行下钻）"));
            choose(page.view_combo, s("按单据"));
            page.table->clearSelection();
            page.table->setCurrentIndex({});
            QTest::mouseClick(page.settle_button, Qt::LeftButton);
            QCOMPARE(status(page), s("先选中一张单据"));
            QCOMPARE(refuse.opened, 0);
        }

        // The bill was deleted meanwhile: told over the dialog, which keeps what was typed; the
        // page stays as it was.
        run_sql(QStringLiteral("DELETE FROM bills WHERE id = 2"));
        answer_payment(500);
        double_click_row(page, row_of_bill(page, 2));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("登记失败"));
        QCOMPARE(prompt->asked().first().text, s("这张单可能已被删除，刷新后再试。"));
        QCOMPARE(kept_open, std::optional<Typed>(Typed{500, s("现金")}));
        QVERIFY(row_of_bill(page, 2) >= 0);
        QCOMPARE(card(page.card_total), s("¥3,030.30"));

        // The store cannot write: the user is told in Chinese, nothing is registered, the dialog
        // keeps what was typed, and the page reads what is stored.
        run_sql(QStringLiteral("CREATE TRIGGER no_payments BEFORE UPDATE ON bills BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
        const auto writable_again = qScopeGuard([] { run_sql(QStringLiteral("DROP TRIGGER no_payments")); });
        const vnk_test::ExpectedWarnings expected({QStringLiteral("not written")});
        QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
        answer_payment(100, s("银行转账"));
        double_click_row(page, row_of_bill(page, 3));
        QCOMPARE(prompt->asked().size(), 2);
        QCOMPARE(prompt->asked().last().title, s("登记失败"));
        QCOMPARE(prompt->asked().last().text, s("数据库读写失败（详见日志）"));
        QCOMPARE(kept_open, std::optional<Typed>(Typed{100, s("银行转账")}));
        QCOMPARE(query("SELECT received FROM bills WHERE id = 3").toDouble(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 15000);   // the read may land while the dialog is open
        QCOMPARE(card(page.card_total), s("¥2,530.30"));
    }

    // A payment is written against the bill as it is stored when written. A read finishing
    // while the dialog is open replaces the page's rows: the payment still reaches the bill and
    // the row now shown; a payment made elsewhere meanwhile makes the store refuse, in Chinese,
    // and the page reads again. After every step the page agrees with the database.
    void payments_across_a_read()
    {
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, s("按单据"));
        const auto agrees = [&] {
            const double unpaid = query("SELECT ROUND(SUM(unpaid), 2) FROM bills WHERE unpaid > 0").toDouble();
            return card(page.card_total) == _money(unpaid) && page.rows.size() == query("SELECT COUNT(*) FROM bills WHERE unpaid > 0").toInt();
        };

        // Bill 1: 1000 due, 200 received; paid in full after a re-read replaced its row.
        bool reread = false;
        vnk_test::on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            reread = load(page, true);
            d->amount_spin->setValue(800);
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
        });
        double_click_row(page, row_of_bill(page, 1));
        QVERIFY(reread);
        QCOMPARE(query("SELECT received FROM bills WHERE id = 1").toDouble(), 1000.0);
        QCOMPARE(row_of_bill(page, 1), -1);
        QCOMPARE(status(page), s("KD20261201-001 已结清 ¥1,000.00"));
        QVERIFY(agrees());

        // Bill 2: 500 due; 200 paid on the bill page while the dialog is open, then 100 here:
        // refused, and the dialog keeps the 100 until it is closed.
        bool stayed = false;
        vnk_test::on_dialog<BillSettleDialog>([&](BillSettleDialog* d) {
            store().settle_bill(2, 200);
            d->amount_spin->setValue(100);
            QTest::mouseClick(d->confirm_button, Qt::LeftButton);
            stayed = d->isVisible() && d->amount_spin->value() == 100.0;
            d->reject();
        });
        QSignalSpy loaded(&page, &ReceivableTab::data_loaded);
        double_click_row(page, row_of_bill(page, 2));
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("登记失败"));
        QVERIFY2(prompt->asked().first().text.contains(s("已有变动")), qPrintable(prompt->asked().first().text));
        QVERIFY(stayed);
        QCOMPARE(query("SELECT received FROM bills WHERE id = 2").toDouble(), 200.0);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 15000);   // read again at once, the dialog still open
        const auto b2 = page.model->item_at(row_of_bill(page, 2)).shared<ReceivableRow>();
        QCOMPARE(b2->received, 200.0);
        QCOMPARE(b2->unpaid, 300.0);
        QVERIFY(agrees());

        // The row read again takes the next payment whole.
        answer_payment(300);
        double_click_row(page, row_of_bill(page, 2));
        QCOMPARE(query("SELECT received FROM bills WHERE id = 2").toDouble(), 500.0);
        QCOMPARE(row_of_bill(page, 2), -1);
        QVERIFY(agrees());
    }

    // A shop past the size from which the page works its figures out on a worker, and one just
    // below it: after a payment in full, a second payment on the bill selected after it, and the
    // first bill paid back to open ("改回未结清" on the page's own row of it), the bills listed,
    // every card and the ledger exported equal plain SQL.
    void payments_in_a_large_shop_data()
    {
        QTest::addColumn<int>("bills");
        QTest::newRow("4,999 unpaid bills: worked out here") << 4999;
        QTest::newRow("6,000 unpaid bills: worked out on a worker") << 6000;
    }
    void payments_in_a_large_shop()
    {
        QFETCH(int, bills);
        // Whole amounts: the page's sums and SQL's agree to the cent with no rounding between.
        run_sql(QStringLiteral(
                    "DELETE FROM bills; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                    "INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid, status, "
                    "pay_method, company_id) SELECT i, printf('KD2026%06d', i), date('2026-12-05', '-' || (i % 200) || "
                    "' days'), '客户' || (i % 97), 100 + i % 7, (i % 4) * 10, 100 + i % 7 - (i % 4) * 10, '未结清', "
                    "'赊账', 1 + i % 3 FROM k")
                    .arg(bills));
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, s("按单据"));
        QTRY_VERIFY(!page._fill_watcher);
        QCOMPARE(page.rows.size() >= page._worker_fill_from, bills >= 5000);

        const QString open = QStringLiteral(" FROM bills WHERE unpaid > 0");
        const auto agrees = [&](bool ledger) {
            QTRY_VERIFY(!page._fill_watcher);
            QList<qint64> ids;
            for (const QString& id : query_texts("SELECT id" + open + " ORDER BY bill_date, id"))
                ids << id.toLongLong();
            QCOMPARE(shown_ids(page), ids);
            QCOMPARE(card(page.card_total), _money(query("SELECT SUM(unpaid)" + open)));
            QCOMPARE(card(page.card_customers), query("SELECT COUNT(DISTINCT customer_name)" + open).toString() + s(" 家"));
            QCOMPARE(card(page.card_overdue),
                     query("SELECT COUNT(*)" + open + " AND julianday('2026-12-05') - julianday(bill_date) >= 30").toString() +
                         s(" 笔"));
            QCOMPARE(card(page.card_oldest), query("SELECT MAX(julianday('2026-12-05') - julianday(bill_date))" + open)
                                                     .toString() + s(" 天"));
            if (!ledger)
                return;
            // The ledger of what the page shows.
            QTest::mouseClick(page.export_button, Qt::LeftButton);
            QCOMPARE(prompt->asked().last().title, s("导出完成"));
            QVERIFY(prompt->asked().last().text.startsWith(s("共 %1 笔").arg(ids.size())));
            if (vnk_test::openpyxl_python().isEmpty())
                return;
            QString out;
            QVERIFY(vnk_test::run_program(
                vnk_test::openpyxl_python(),
                {QStringLiteral("-c"),
                 QStringLiteral("import openpyxl, sys\n"
                                "ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active\n"
                                "rows = list(ws.iter_rows(min_row=2, values_only=True))\n"
                                "print(','.join(str(r[0]) for r in rows[:-1]))\n"
                                "print(rows[-1][0]); print('%.2f' % rows[-1][8])\n"),
                 opened.paths.last()},
                60000, &out));
            const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines[0].split(QLatin1Char(',')), query_texts("SELECT number" + open + " ORDER BY bill_date, id"));
            QCOMPARE(lines[1], s("合计 %1 笔").arg(ids.size()));
            QCOMPARE(lines[2], query("SELECT printf('%.2f', SUM(unpaid))" + open).toString());
        };
        agrees(false);
        if (QTest::currentTestFailed())
            return;

        // KD2026000001 in full: it leaves, and the bill now in its place stays selected.
        const std::shared_ptr<ReceivableRow> first = page.model->item_at(row_of_bill(page, 1)).shared<ReceivableRow>();
        const int at = row_of_bill(page, 1);
        page.table->selectRow(at);
        answer_payment(first->unpaid);
        QTest::mouseClick(page.settle_button, Qt::LeftButton);
        QCOMPARE(status(page), s("KD2026000001 已结清 ¥%1.00").arg(first->total_amount));
        QCOMPARE(query("SELECT status FROM bills WHERE id = 1").toString(), s("已结清"));
        agrees(true);
        if (QTest::currentTestFailed())
            return;
        const auto next = page.model->item_at(page.table->currentIndex().row()).shared<ReceivableRow>();
        QVERIFY(next);
        QCOMPARE(page.table->currentIndex().row(), at);
        QVERIFY(page.table->selectionModel()->isRowSelected(at));

        // A second payment needs no new choice; in part, the bill stays selected.
        answer_payment(5);
        QTest::mouseClick(page.settle_button, Qt::LeftButton);
        QCOMPARE(settle_asked.last(), next->number);
        QVERIFY2(status(page).startsWith(next->number + s(" 本次收款 ¥5.00")), qPrintable(status(page)));
        agrees(false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(page.model->item_at(page.table->currentIndex().row()).shared<ReceivableRow>()->id, next->id);

        // The search finds the bills the store holds open, the one paid in full gone: the words
        // the rows are searched by move with them.
        const auto finds = [&](const QString& word) {
            search(page, word);
            QTRY_VERIFY(!page._fill_watcher);
            QList<qint64> ids;
            for (const QString& id : query_texts("SELECT id" + open + " AND (customer_name LIKE '%" + word +
                                                 "%' OR number LIKE '%" + word + "%') ORDER BY bill_date, id"))
                ids << id.toLongLong();
            QCOMPARE(shown_ids(page), ids);
        };
        for (const QString& word : {s("KD2026000001"), s("KD202600000"), s("客户2"), next->customer_name}) {
            finds(word);
            if (QTest::currentTestFailed())
                return;
        }
        search(page, QString());

        // The first bill paid back to open from the page's own row of it: listed again.
        vnk_test::on_dialog<BillSettleDialog>([](BillSettleDialog* d) {
            QVERIFY(d->reopen_button->isVisible());
            QTest::mouseClick(d->reopen_button, Qt::LeftButton);
        });
        page._settle(first);
        QCOMPARE(query("SELECT received FROM bills WHERE id = 1").toDouble(), 0.0);
        agrees(true);
        if (QTest::currentTestFailed())
            return;
        for (const QString& word : {s("KD2026000001"), s("KD202600000"), s("客户1")}) {
            finds(word);
            if (QTest::currentTestFailed())
                return;
        }
        search(page, QString());
        QVERIFY(load(page));   // the next entry reads nothing new
        agrees(false);
        if (QTest::currentTestFailed())
            return;
    }

    // ---- statements ----

    // The statement dialog opened on one customer's bills chooses that customer: drilled down to
    // by customer, or the only customer of the bills a drill-down shows; several customers in
    // view leave the list's first.
    void statement_of_the_customer_in_view_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("group");   // as in drill_down; empty: no drill-down
        QTest::addColumn<QVariant>("customer");   // the dialog's key of the chosen customer
        QTest::addColumn<QString>("preview");
        QTest::newRow("customer of a shared name") << "按客户" << "宁波永立五金|江苏省" << QVariant(qint64(2))
                                                   << "共 1 笔未结清，合计 ¥300.00，最久已欠 30 天。";
        QTest::newRow("its namesake") << "按客户" << "宁波永立五金|浙江省" << QVariant(qint64(1))
                                      << "共 2 笔未结清，合计 ¥1,300.00，最久已欠 65 天。";
        QTest::newRow("customer known by name only") << "按客户" << "路过客户|未分类" << QVariant(s("name:路过客户"))
                                                     << "共 2 笔未结清，合计 ¥0.30，最久已欠 91 天。";
        QTest::newRow("walk-in customers") << "按客户" << "散客|未分类" << QVariant(s("name:散客"))
                                           << "共 1 笔未结清，合计 ¥50.00，最久已欠 15 天。";
        QTest::newRow("a city of one customer") << "按省市" << "苏州市|江苏省" << QVariant(qint64(2))
                                                << "共 1 笔未结清，合计 ¥300.00，最久已欠 30 天。";
        QTest::newRow("a company of two customers: the list's first") << "按公司" << "永安建材|" << QVariant(qint64(4))
                                                                      << "共 1 笔未结清，合计 ¥100.00，最久已欠 31 天。";
        QTest::newRow("no drill-down: the list's first") << "按客户" << "" << QVariant(qint64(4))
                                                         << "共 1 笔未结清，合计 ¥100.00，最久已欠 31 天。";
    }
    void statement_of_the_customer_in_view()
    {
        QFETCH(QString, view);
        QFETCH(QString, group);
        QFETCH(QVariant, customer);
        QFETCH(QString, preview);
        const RefusePayments refuse;
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, view);
        if (!group.isEmpty()) {
            const QString name = group.section(QLatin1Char('|'), 0, 0);
            const QString in_province = group.section(QLatin1Char('|'), 1, 1);
            const int row = row_of_group(page, [&](const GroupRow& g) {
                return g.name == name && (in_province.isEmpty() || g.province == in_province);
            });
            QVERIFY(row >= 0);
            double_click_row(page, row);
        }
        QVariant chosen;
        QString shown;
        vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
            chosen = vnk_test::probe(d).customer_combo->currentData();
            shown = vnk_test::probe(d).preview_label->text();
            d->reject();
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(chosen, customer);
        QCOMPARE(shown, preview);
        QCOMPARE(refuse.opened, 0);
    }

    // A row selected on the page names the statement's customer: a customer row of 按客户 (not
    // the list's first), a bill of 按单据; a selected company row tells no customer.
    void statement_of_the_selected_row_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<qint64>("customer");    // whose row is clicked (its group, or one of its bills)
        QTest::addColumn<QVariant>("chosen");
        QTest::newRow("a customer row") << "按客户" << qint64(2) << QVariant(qint64(2));
        QTest::newRow("another customer row") << "按客户" << qint64(1) << QVariant(qint64(1));
        QTest::newRow("a bill") << "按单据" << qint64(1) << QVariant(qint64(1));
        QTest::newRow("a bill of another") << "按单据" << qint64(2) << QVariant(qint64(2));
    }
    void statement_of_the_selected_row()
    {
        QFETCH(QString, view);
        QFETCH(qint64, customer);
        QFETCH(QVariant, chosen);
        const RefusePayments refuse;
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, view);
        int row = -1;
        for (int i = 0; i < page.model->rowCount() && row < 0; ++i) {
            const RowObject payload = page.model->item_at(i);
            if (const ReceivableRow* b = payload.as<ReceivableRow>(); b && b->customer_id == customer)
                row = i;
            if (const GroupRow* g = payload.as<GroupRow>(); g) {
                for (const receivable_stats::RowPtr& r : page.rows)
                    if (r->customer_id == customer && receivable_stats::group_identity(*r, "customer").key == g->key)
                        row = i;
            }
        }
        QVERIFY(row >= 0);
        QVERIFY(chosen != QVariant(qint64(4)));   // the dialog's first customer, which a missed selection gives
        const QRect cell = page.table->visualRect(page.model->index(row, 1));
        QTest::mouseClick(page.table->viewport(), Qt::LeftButton, {}, cell.center());
        QVariant got;
        vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
            got = vnk_test::probe(d).customer_combo->currentData();
            d->reject();
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(got, chosen);
        QCOMPARE(refuse.opened, 0);
    }

    // One month of one customer, then all of another's: the file in its folder under the data
    // folder, the document index, the PDF's text, opened or copied.
    void statements()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findData(QVariant(qint64(1))));
            vnk_test::probe(d).period_combo->setCurrentIndex(vnk_test::probe(d).period_combo->findData(QStringLiteral("2026-12")));
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        const QString folder = QDir(ensure_writable_layout()).filePath(s("output/对账单/宁波永立五金"));
        const QString month_file = folder + s("/对账单_宁波永立五金_1_202612_20261205.pdf");
        QCOMPARE(opened.paths, QStringList{month_file});
        QCOMPARE(status(page), s("对账单已生成：对账单_宁波永立五金_1_202612_20261205.pdf"));
        const QString text = vnk_test::without_space(vnk_test::pdf_text(month_file));
        QVERIFY2(text.contains(s("客户：宁波永立五金")) && text.contains(s("范围：2026年12月未付款项")), qPrintable(text));
        QVERIFY(text.contains(s("KD20261201-001")) && !text.contains(s("KD20261001-001")));
        QVERIFY(text.contains(s("未付合计（1笔）￥800.00")));
        QVERIFY(text.contains(s("鑫达五金")));   // the default company

        // All of the customer's bills, copied: two months give "全部"; one file URL on the clipboard.
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findData(QVariant(qint64(1))));
            QTest::mouseClick(vnk_test::probe(d).copy_button, Qt::LeftButton);
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        const QString all_file = folder + s("/对账单_宁波永立五金_1_全部_20261205.pdf");
        QCOMPARE(status(page), s("宁波永立五金 对账单 PDF 已复制，到微信窗口右键粘贴发送"));
        QCOMPARE(opened.paths.size(), 1);
        const QList<QUrl> urls = QGuiApplication::clipboard()->mimeData()->urls();
        QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile(all_file)});
        QVERIFY(vnk_test::without_space(vnk_test::pdf_text(all_file)).contains(s("未付合计（2笔）￥1,300.00")));

        // The same statement again replaces the file and refreshes its index row.
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findData(QVariant(qint64(1))));
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(query("SELECT COUNT(*) FROM documents WHERE kind = 'statement'").toInt(), 2);
        QCOMPARE(query("SELECT customer_name FROM documents WHERE kind = 'statement' LIMIT 1").toString(), s("宁波永立五金"));

        // Cancelled: nothing written.
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) { d->reject(); });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(opened.paths.size(), 2);
    }

    // Bills paid by another program while the statement dialog is open: the page's read reaches
    // the dialog, whose preview and statement leave the paid bill out (it went out as owed); a
    // customer who no longer owes is chosen no more, and nothing is made for them.
    void statement_follows_payments_while_open()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        QStringList previews;
        bool nobody_chosen = false;
        vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
            QComboBox* customers = vnk_test::probe(d).customer_combo;
            customers->setCurrentIndex(customers->findData(QVariant(qint64(1))));
            previews << vnk_test::probe(d).preview_label->text();
            run_sql(QStringLiteral("UPDATE bills SET received = 1000, unpaid = 0, status = '已结清' WHERE id = 1"));
            QVERIFY(load(page, true));
            previews << vnk_test::probe(d).preview_label->text() << customers->currentText();
            // Another customer, who then pays everything.
            customers->setCurrentIndex(customers->findData(QVariant(qint64(4))));
            run_sql(QStringLiteral("UPDATE bills SET received = 200, unpaid = 0, status = '已结清' WHERE id = 8"));
            QVERIFY(load(page, true));
            nobody_chosen = customers->currentIndex() == -1 && !vnk_test::probe(d).pdf_button->isEnabled()
                            && customers->findData(QVariant(qint64(4))) < 0;
            customers->setCurrentIndex(customers->findData(QVariant(qint64(1))));
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(previews.size(), 3);
        QVERIFY2(previews[0].startsWith(s("共 2 笔未结清")), qPrintable(previews[0]));
        QVERIFY2(previews[1].startsWith(s("共 1 笔未结清")), qPrintable(previews[1]));
        QCOMPARE(previews[2], s("宁波永立五金"));
        QVERIFY(nobody_chosen);
        QCOMPARE(opened.paths.size(), 1);
        const QString text = vnk_test::without_space(vnk_test::pdf_text(opened.paths.first()));
        QVERIFY2(text.contains(s("未付合计（1笔）￥500.00")) && !text.contains(s("KD20261201-001")), qPrintable(text));
    }

    // A statement signed by the untouched sample company a new database brings is asked about
    // before any file is written, for the PDF and for the copy: "先不生成" writes nothing.
    void statement_under_the_sample_company_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<bool>("go_on");
        QTest::newRow("PDF, not made") << false << false;
        QTest::newRow("copy, not made") << true << false;
        QTest::newRow("PDF, made all the same") << false << true;
    }
    void statement_under_the_sample_company()
    {
        QFETCH(bool, copy);
        QFETCH(bool, go_on);
        const Company sample = sample_rows::company();
        run_sql(QStringLiteral("DELETE FROM companies; INSERT INTO companies (id, name, is_default, seal_image) VALUES (1, '%1', 1, '%2')")
                    .arg(sample.name, sample.seal_image));
        QDir(QDir(ensure_writable_layout()).filePath(s("output/对账单/宁波永立五金"))).removeRecursively();
        ReceivableTab page;
        QVERIFY(load(page));
        vnk_test::on_dialog<StatementDialog>([copy](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findData(QVariant(qint64(1))));
            QTest::mouseClick(copy ? vnk_test::probe(d).copy_button : vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        prompt->answer(go_on);
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("抬头还是示例公司"));
        QVERIFY(prompt->asked().first().text.contains(s("这份对账单的抬头还是程序自带的示例公司「示例公司名称」")));
        const QDir folder(QDir(ensure_writable_layout()).filePath(s("output/对账单/宁波永立五金")));
        const QStringList files = folder.entryList({QStringLiteral("*.pdf")}, QDir::Files);
        QCOMPARE(files.size(), go_on ? 1 : 0);
        QCOMPARE(opened.paths.size(), go_on ? 1 : 0);
        QCOMPARE(query("SELECT COUNT(*) FROM documents WHERE kind = 'statement'").toInt(), go_on ? 1 : 0);
        if (go_on)
            QVERIFY(vnk_test::without_space(vnk_test::pdf_text(folder.filePath(files.first()))).contains(s("示例公司名称")));
    }

    // Customers whose names look alike each get a statement file of their own: two customers of
    // one name (told apart by their ids), and customers known by name alone whose names the
    // cleaning makes alike; the index keeps every file.
    void statements_of_customers_alike()
    {
        run_sql(QStringLiteral(
            "INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid, status, pay_method,"
            " company_id, customer_id) VALUES"
            " (21, 'KD20261121-001', '2026-11-21', 'A/B', 10, 0, 10, '未结清', '现金', 1, NULL),"
            " (22, 'KD20261122-001', '2026-11-22', 'A:B', 20, 0, 20, '未结清', '现金', 1, NULL),"
            " (23, 'KD20261123-001', '2026-11-23', 'A_B', 30, 0, 30, '未结清', '现金', 1, NULL),"
            " (24, 'KD20261124-001', '2026-11-24', '宁波永立五金_2', 40, 0, 40, '未结清', '现金', 1, NULL),"
            " (25, 'KD20261125-001', '2026-11-25', '宁波永立五金', 50, 0, 50, '未结清', '现金', 1, 1);"));
        ReceivableTab page;
        QVERIFY(load(page));
        const QList<QVariant> keys{QVariant(qint64(1)), QVariant(qint64(2)), QVariant(QStringLiteral("name:A/B")),
                                   QVariant(QStringLiteral("name:A:B")), QVariant(QStringLiteral("name:A_B")),
                                   QVariant(s("name:宁波永立五金_2"))};
        QStringList files;
        QList<QByteArray> contents;
        for (const QVariant& key : keys) {
            vnk_test::on_dialog<StatementDialog>([&](StatementDialog* d) {
                const int i = vnk_test::probe(d).customer_combo->findData(key);
                if (i < 0) {
                    d->reject();
                    return;
                }
                vnk_test::probe(d).customer_combo->setCurrentIndex(i);
                // November for every one: the customers of one name would share a file of that month.
                vnk_test::probe(d).period_combo->setCurrentIndex(vnk_test::probe(d).period_combo->findData(QStringLiteral("2026-11")));
                QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
            });
            const qsizetype before = opened.paths.size();
            QTest::mouseClick(page.statement_button, Qt::LeftButton);
            QVERIFY2(opened.paths.size() == before + 1, qPrintable(key.toString()));
            files << opened.paths.last();
            contents << vnk_test::read_file(files.last());
        }
        QCOMPARE(QSet<QString>(files.begin(), files.end()).size(), keys.size());
        QCOMPARE(QFileInfo(files[0]).fileName(), s("对账单_宁波永立五金_1_202611_20261205.pdf"));
        QCOMPARE(QFileInfo(files[1]).fileName(), s("对账单_宁波永立五金_2_202611_20261205.pdf"));
        QCOMPARE(QFileInfo(files[4]).fileName(), s("对账单_A_B_202611_20261205.pdf"));
        QVERIFY(QFileInfo(files[2]).fileName().startsWith(s("对账单_A_B~")));
        QVERIFY(QFileInfo(files[5]).fileName().startsWith(s("对账单_宁波永立五金_2~")));
        // Each file still holds its own customer's statement, and the index lists each.
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(vnk_test::read_file(files[i]), contents[i]);
        QVERIFY(vnk_test::pdf_text(files[1]).contains(QStringLiteral("KD20261105-001")));
        QVERIFY(!vnk_test::pdf_text(files[0]).contains(QStringLiteral("KD20261105-001")));
        QVERIFY(vnk_test::pdf_text(files[0]).contains(QStringLiteral("KD20261125-001")));
        QVERIFY(vnk_test::pdf_text(files[3]).contains(QStringLiteral("KD20261122-001")));
        QCOMPARE(query("SELECT COUNT(*) FROM documents WHERE kind = 'statement'").toInt(), keys.size());
        QCOMPARE(query("SELECT customer_id FROM documents WHERE path LIKE '%宁波永立五金_2_202611%'").toInt(), 2);
    }

    void statement_refusals()
    {
        ReceivableTab page;
        run_sql(QStringLiteral("UPDATE bills SET unpaid = 0"));
        QVERIFY(load(page));
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(status(page), s("当前没有未结清单据，无法生成对账单"));
        QCOMPARE(page._empty_hint->text(), EMPTY_HINT);

        // A file where the statements folder must go: the box says so, nothing is opened.
        reset_shop();
        QVERIFY(load(page, true));
        const QString folder = QDir(ensure_writable_layout()).filePath(s("output/对账单/上海顺达"));
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findText(s("上海顺达")));
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^statement failed"));
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QFile::remove(folder);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("生成失败"));
        QVERIFY(prompt->asked().first().text.startsWith(s("对账单没能生成：\n文件读写失败：")));   // in Chinese
        QVERIFY(opened.paths.isEmpty());

        // The seller companies cannot be read: no statement without its letterhead is written.
        run_sql(QStringLiteral("ALTER TABLE companies RENAME TO companies_gone"));
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findText(s("上海顺达")));
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^statement failed"));
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        run_sql(QStringLiteral("ALTER TABLE companies_gone RENAME TO companies"));
        QCOMPARE(prompt->asked().size(), 2);
        QCOMPARE(prompt->asked().last().title, s("生成失败"));
        QVERIFY(prompt->asked().last().text.startsWith(s("对账单没能生成：\n")));
        QVERIFY(opened.paths.isEmpty());
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void safe_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("path characters") << s("上海/某 公司") << s("上海_某公司");
        QTest::newRow("all nine") << s("a<b>c:d\"e/f\\g|h?i*j") << s("a_b_c_d_e_f_g_h_i_j");
        QTest::newRow("ends stripped") << s("..-_甲乙_-. ") << s("甲乙");
        QTest::newRow("ideographic space removed") << s("宁波　永立") << s("宁波永立");
        QTest::newRow("parent folder") << s("..") << s("客户");
        QTest::newRow("NUL and control characters") << QStringLiteral("甲") + QChar(0) + s("乙\x01\x1f丙") << s("甲乙丙");
        QTest::newRow("direction and zero-width marks") << s("\u202E甲乙\u200B\u200F丙\uFEFF") << s("甲乙丙");
        QTest::newRow("only invisible characters") << s("\u202E\u2066") << s("客户");
        QTest::newRow("empty") << QString() << s("客户");
        QTest::newRow("cut at 40 after stripping") << QString(s("_")) + QString(45, QChar(0x7532)) << QString(40, QChar(0x7532));
        // A folder named with a trailing dot is another folder on Windows: the cut never ends so.
        QTest::newRow("cut at a dot") << QString(39, QChar(0x7532)) + s(".乙乙") << QString(39, QChar(0x7532));
        QTest::newRow("cut at a dash") << QString(38, QChar(0x7532)) + s("-_乙") << QString(38, QChar(0x7532));
        QTest::newRow("characters beyond the BMP count once") << QString(41, QChar(0x4E00)).replace(0, 1, s("𠀀"))
                                                               << s("𠀀") + QString(39, QChar(0x4E00));
        // Names Windows takes for devices, as the program's file names take them everywhere.
        QTest::newRow("a device name") << s("CON") << s("_CON");
        QTest::newRow("a device name in small letters") << s("aux") << s("_aux");
        QTest::newRow("a device name with an extension") << s("nul.公司") << s("_nul.公司");
        QTest::newRow("a numbered device") << s("COM1") << s("_COM1");
        QTest::newRow("a device word inside a name") << s("CONSOLE") << s("CONSOLE");
    }
    void safe_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(_safe_name(name), safe);
    }

    // A customer named after a device: its statements' folder and file are usable on Windows.
    void statement_of_a_customer_named_after_a_device()
    {
        run_sql(QStringLiteral("INSERT INTO customers (id, name) VALUES (6, 'CON');"
                               "INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid,"
                               " status, company_id, customer_id) VALUES (31, 'KD20261130-002', '2026-11-30', 'CON', 10,"
                               " 0, 10, '未结清', 1, 6);"));
        ReceivableTab page;
        QVERIFY(load(page));
        vnk_test::on_dialog<StatementDialog>([](StatementDialog* d) {
            vnk_test::probe(d).customer_combo->setCurrentIndex(vnk_test::probe(d).customer_combo->findData(QVariant(qint64(6))));
            QTest::mouseClick(vnk_test::probe(d).pdf_button, Qt::LeftButton);
        });
        QTest::mouseClick(page.statement_button, Qt::LeftButton);
        QCOMPARE(opened.paths, QStringList{QDir(ensure_writable_layout())
                                               .filePath(s("output/对账单/_CON/对账单__CON_6_202611_20261205.pdf"))});
    }

    // The file name's period: one month as six digits, else 全部; a date in another shape never
    // brings a path character into the name (a stored "2025/03/05" made a folder of its own).
    void statement_periods_data()
    {
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<QString>("period");
        QTest::newRow("one month") << QStringList{"2025-03-05", "2025-03-28"} << "202503";
        QTest::newRow("two months") << QStringList{"2025-03-05", "2025-04-01"} << s("全部");
        QTest::newRow("no dates") << QStringList{"", ""} << s("全部");
        QTest::newRow("one month, one without a date") << QStringList{"2025-03-05", ""} << "202503";
        QTest::newRow("slashes") << QStringList{"2025/03/05"} << s("全部");
        QTest::newRow("slashes beside a month") << QStringList{"2025/03/05", "2025-03-09"} << "202503";
        QTest::newRow("a short date") << QStringList{"25-3-5"} << s("全部");
        QTest::newRow("full-width digits") << QStringList{s("２０２５-０３-０５")} << s("全部");
    }
    void statement_periods()
    {
        QFETCH(QStringList, dates);
        QFETCH(QString, period);
        receivable_stats::Rows rows;
        for (const QString& d : std::as_const(dates)) {
            auto r = std::make_shared<receivable_stats::ReceivableRow>();
            r->bill_date = d;
            rows << r;
        }
        QCOMPARE(_statement_period(rows), period);
    }

    // ---- the ledger ----

    void ledger_export()
    {
        ReceivableTab page;
        QVERIFY(load(page));
        choose(page.company_combo, s("鑫达五金"));   // in the customer view: still one row per bill
        QTest::mouseClick(page.export_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().title, s("导出完成"));
        QCOMPARE(opened.paths.size(), 1);
        const QString file = opened.paths.first();
        QCOMPARE(prompt->asked().first().text, s("共 3 笔，已导出到：\n") + QDir::toNativeSeparators(file));
        QCOMPARE(QFileInfo(file).fileName(), s("应收台账_20261205_1000.xlsx"));
        if (!vnk_test::openpyxl_python().isEmpty()) {
            const QJsonObject sheet = vnk_test::openpyxl_dump(file)[s("应收台账")].toObject();
            const QJsonObject cells = sheet["cells"].toObject();
            QCOMPARE(cells["A2"].toObject()["v"].toString(), s("KD20261001-001"));
            QCOMPARE(cells["A5"].toObject()["v"].toString(), s("合计 3 笔"));
            QCOMPARE(cells["I5"].toObject()["v"].toDouble(), 1400.0);
        }

        // Refused (held open by Excel): the box says so and nothing is opened.
        set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Rename ? EACCES : 0; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^saving failed: rename failed"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ledger not written"));
        QTest::mouseClick(page.export_button, Qt::LeftButton);
        set_file_fault_hook({});
        QCOMPARE(prompt->asked().last().title, s("导出失败"));
        QCOMPARE(prompt->asked().last().text, s("目标文件正被 Excel 打开，关掉后再导一次。"));
        // Any other failure shows its cause.
        set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Write ? ENOSPC : 0; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^saving failed: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^ledger not written"));
        QTest::mouseClick(page.export_button, Qt::LeftButton);
        set_file_fault_hook({});
        QVERIFY(prompt->asked().last().text.startsWith(s("台账没能导出。")));
        QVERIFY(prompt->asked().last().text.contains(s("磁盘空间不足")));
        QCOMPARE(opened.paths.size(), 1);

        search(page, s("没有这个客户"));
        QTest::mouseClick(page.export_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("没有可导出的数据"));
        QCOMPARE(prompt->asked().last().text, s("当前筛选条件下没有未结清的单据。"));
    }

    // ---- cells, columns and the table ----

    // On the commonest laptop screen (1366 × 768, the page's share of it beside the window's
    // frame, tabs and status bar) every figure shows whole, even a large one, every button shows
    // its caption and the table keeps room for at least six bills.
    void fits_a_small_laptop_screen()
    {
        run_sql(QStringLiteral("INSERT INTO bills (id, number, bill_date, customer_name, total_amount, received, unpaid,"
                               " status, company_id, customer_id) VALUES (11, 'KD20261130-001', '2026-11-30',"
                               " '宁波永立五金', 123456789.5, 0, 123456789.5, '未结清', 1, 1)"));
        ReceivableTab page;
        page.resize(1340, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(load(page));
        QCoreApplication::processEvents();
        const auto shows_whole = [](const QLabel* label) {
            return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
        };
        for (const MetricCard* c : {page.card_total, page.card_customers, page.card_overdue, page.card_oldest})
            QVERIFY2(shows_whole(c->value_label), qPrintable(c->value_label->text()));
        QCOMPARE(card(page.card_total), s("¥123,459,819.80"));
        for (const auto& [label, widget] : page.bucket_labels)
            QVERIFY2(shows_whole(widget), qPrintable(widget->text()));
        for (const QPushButton* b : {page.refresh_button, page.statement_button, page.export_button, page.settle_button})
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        QVERIFY2(page.search_input->width() >= 160, qPrintable(QString::number(page.search_input->width())));
        choose(page.view_combo, s("按单据"));
        QVERIFY2(page.table->viewport()->height() >= 6 * ROW_HEIGHT, qPrintable(QString::number(page.table->viewport()->height())));
        QVERIFY(page.minimumSizeHint().width() <= 1340);
        // A drill-down condition in the filter bar still leaves everything in reach.
        choose(page.view_combo, s("按客户"));
        double_click_row(page, 0);
        QVERIFY(page.drill_chip->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(page.drill_chip->width() >= page.drill_chip->sizeHint().width());
        QVERIFY(page.refresh_button->width() >= page.refresh_button->sizeHint().width());
        QVERIFY(page.refresh_button->geometry().right() <= page.width());
    }

    void money_text_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("thousands") << QVariant(1234.5) << s("¥1,234.50");
        QTest::newRow("millions") << QVariant(1234567.891) << s("¥1,234,567.89");
        QTest::newRow("none") << QVariant() << s("¥0.00");
        QTest::newRow("empty text") << QVariant(QString()) << s("¥0.00");
        QTest::newRow("negative") << QVariant(-50) << s("¥-50.00");
        QTest::newRow("text") << QVariant(s("12.5")) << s("¥12.50");
        // Cents by the money rule, as the statements print them.
        for (const vnk_test::MoneyTie& t : vnk_test::money_ties())
            QTest::newRow(t.tag) << QVariant(t.amount) << QStringLiteral("¥%1").arg(t.cents, 0, 'f', 2);
    }
    void money_text()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(_money(value), text);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, _money(s("十二")));
    }

    void column_sets()
    {
        QCOMPARE(_columns_for("bill").size(), 10);
        QCOMPARE(_columns_for("customer").size(), 7);
        QCOMPARE(_columns_for("company").size(), 6);
        for (const QString& other : {QStringLiteral("city"), QStringLiteral("province"), QString(), QStringLiteral("Bill")})
            QCOMPARE(_columns_for(other).size(), 7);

        const auto bill = [](int days, const QString& name, const QString& on_bill) {
            auto r = std::make_shared<ReceivableRow>();
            r->days = days;
            r->customer_name = name;
            r->bill_customer_name = on_bill;
            return RowObject(r);
        };
        const QList<Column> bills = _columns_for("bill");
        QCOMPARE(bills[8].getter(bill(90, {}, {})).toString(), s("90 天"));
        QCOMPARE(bills[8].foreground(bill(90, {}, {})).value<QColor>(), QColor(theme_color("danger")));
        QVERIFY(!bills[8].foreground(bill(89, {}, {})).isValid());
        QCOMPARE(bills[2].getter(bill(0, {}, {})).toString(), s("散客"));
        QCOMPARE(bills[2].tooltip(bill(0, s("乙"), s("甲"))).toString(), s("开单时客户名：甲\n现名：乙"));
        QVERIFY(!bills[2].tooltip(bill(0, s("甲"), s("甲"))).isValid());
        QVERIFY(!bills[2].tooltip(bill(0, s("甲"), {})).isValid());
        QCOMPARE(bills[6].header_tooltip, s("这张单已经收到多少"));

        auto group = std::make_shared<GroupRow>();
        group->oldest_days = 95;
        group->count = 12;
        group->customer_count = 3;
        const QList<Column> companies = _columns_for("company");
        QVERIFY(companies[5].foreground(RowObject(group)).isValid());
        QCOMPARE(companies[1].getter(RowObject(group)).toString(), s("12 笔"));
        QCOMPARE(companies[2].getter(RowObject(group)).toString(), s("3 家"));
        QCOMPARE(companies[3].getter(RowObject(group)).toString(), s("¥0.00"));
    }

    // Money sorts by value; a sort and a dragged width survive a refill; another view drops the
    // sort and coming back restores the defined widths.
    void sorting_and_widths()
    {
        ReceivableTab page;
        QVERIFY(show_loaded(page));
        choose(page.view_combo, s("按单据"));
        const int date_width = page.table->columnWidth(0);
        QVERIFY(date_width >= 100);   // the preset, or the date's own width in the font in use
        page.table->horizontalHeader()->setSortIndicator(5, Qt::AscendingOrder);
        QCOMPARE(shown_ids(page), (QList<qint64>{6, 7, 5, 9, 8, 3, 2, 1, 4}));
        page.table->setColumnWidth(0, 160);
        choose(page.company_combo, s("鑫达五金"));
        QCOMPARE(shown_ids(page), (QList<qint64>{8, 2, 1}));
        QCOMPARE(page.table->columnWidth(0), 160);
        ThemeManager(qApp).apply_theme("dark");
        clear_icon_cache();
        page.refresh_icons();
        QCOMPARE(page.table->columnWidth(0), 160);
        // The age colour follows the theme.
        choose(page.company_combo, s("全部公司"));
        QCOMPARE(page.model->index(row_of_bill(page, 4), 8).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(get_theme_colors("dark")["danger"]));
        ThemeManager(qApp).apply_theme("light");
        QCOMPARE(page.model->index(row_of_bill(page, 4), 8).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(get_theme_colors("light")["danger"]));
        choose(page.company_combo, s("鑫达五金"));
        choose(page.view_combo, s("按客户"));
        choose(page.view_combo, s("按单据"));
        // The dragged width is gone (the theme's font may have widened the date since).
        QVERIFY(page.table->columnWidth(0) >= date_width && page.table->columnWidth(0) < 160);
        QCOMPARE(shown_ids(page), (QList<qint64>{2, 8, 1}));
    }

    // ---- status line, theme, pictures ----

    void status_messages()
    {
        ReceivableTab page;
        page._flash(s("第一条"), 150);
        page._flash(s("第二条"), 300);
        // Timers fire in the order of their ends: this one reads the line after the first flash
        // ended and before the second does, however late the loop gets to them.
        std::optional<QString> between;
        QTimer::singleShot(225, &page, [&] { between = status(page); });
        QTRY_VERIFY_WITH_TIMEOUT(between.has_value(), 5000);
        QCOMPARE(*between, s("第二条"));
        QTRY_COMPARE_WITH_TIMEOUT(status(page), QString(), 1000);
    }

    // What the buttons did stands beside them, in their row, whole, and never widens the page.
    void messages_beside_the_buttons_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a refusal") << s("先在「按单据」视图里选中一张单（或双击汇总行下钻）");
        QTest::newRow("a long customer name") << s("宁波市鄞州区永立五金机电设备有限公司第二分公司东区门市部 对账单 PDF 已复制，到微信窗口右键粘贴发送");
    }
    void messages_beside_the_buttons()
    {
        QFETCH(QString, text);
        ReceivableTab page;
        page.resize(1326, 577);
        QVERIFY(show_loaded(page));
        const int width = page.minimumSizeHint().width();
        page._flash(text, 60000);
        QCoreApplication::processEvents();
        QVERIFY(page.status_label->isVisible());
        const auto band = [&](const QWidget* w) {
            return QRect(w->mapTo(&page, QPoint(0, 0)), w->size());
        };
        const QRect message = band(page.status_label);
        const QRect button = band(page.statement_button);
        QVERIFY(message.top() < button.bottom() && button.top() < message.bottom());
        QVERIFY(message.right() < button.left());
        QVERIFY(message.bottom() < band(page.table).top());
        QVERIFY2(page.status_label->heightForWidth(message.width()) <= message.height(),
                 qPrintable(QStringLiteral("%1 in %2 x %3").arg(page.status_label->heightForWidth(message.width()))
                                .arg(message.width()).arg(message.height())));
        QCOMPARE(page.minimumSizeHint().width(), width);
    }

    void card_accents()
    {
        ReceivableTab page;
        ThemeManager(qApp).apply_theme("indigo");
        page.refresh_icons();
        const ThemeColors& indigo = get_theme_colors("indigo");
        QCOMPARE(page.card_total->accent_color, indigo["metric_orange"]);
        QCOMPARE(page.card_customers->accent_color, indigo["metric_blue"]);
        QCOMPARE(page.card_overdue->accent_color, indigo["danger"]);
        QCOMPARE(page.card_oldest->accent_color, indigo["metric_violet"]);
        ThemeManager(qApp).apply_theme("light");
    }

    // The page in each view and theme, for people to look at (build/ui-gallery).
    void pictures_data() { vnk_test::theme_rows(); }
    void pictures()
    {
        QFETCH(QString, theme);
        ThemeManager(qApp).apply_theme(theme);
        clear_icon_cache();
        ReceivableTab page;
        page.resize(1280, 760);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.refresh_icons();
        QVERIFY(load(page));
        for (const ViewEntry& v : VIEWS) {
            choose(page.view_combo, v.label);
            QCoreApplication::processEvents();   // the layouts take the new texts, as before a paint
            QVERIFY(vnk_test::save_gallery(&page, QStringLiteral("receivable-%1-%2").arg(theme, v.key)));
        }
        const QStringList cut = vnk_test::cut_off_texts(&page);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('|'))));
        ThemeManager(qApp).apply_theme("light");
    }
};

VNK_WIDGET_TEST_MAIN(TestReceivableTab)
#include "tst_receivable_tab.moc"
