// The customer list page over the program's own database in a temporary data folder: a shop of
// 30,000 customers driven end to end (pinyin search, an add from pasted text, an edit, an import
// of a workbook written by openpyxl, an export read back by openpyxl, a deletion), then each rule
// on a few customers: hints and columns, the statistics button, deletion, edits, adds, import and
// export messages, failures of the store (the page never shows what the store did not take), and
// how the page and its form look in each theme.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QClipboard>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/external_readers.h"
#include "support/scripted_prompt.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/dialogs/parties/customer_sales_dialog.h"
#include "ui/pages/customers/customer_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/look/toast.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"

namespace {

// Decodes at once to a QString, so that a literal can stand on the left of `+` or on one side of a
// comparison with a QString; two bare char pointers could not be joined that way.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// PREFIXES and PLACES are paired by index: entry k of one is the city of entry k of the other, so
// a made-up name and its address agree. shop_customers takes its indexes modulo 8, so each of the
// three lists must keep at least eight entries. None may bring in 温州, or the "wenzhou" search of
// the big test finds more than its one customer.
const QStringList PREFIXES = {s("宁波永立"), s("杭州华丰"), s("苏州金达"), s("嘉兴恒通"),
                              s("湖州申达"), s("无锡宏达"), s("常州新城"), s("南通海力")};
const QStringList PLACES = {s("浙江省宁波市海曙区"), s("浙江省杭州市西湖区"), s("江苏省苏州市姑苏区"),
                            s("浙江省嘉兴市南湖区"), s("浙江省湖州市吴兴区"), s("江苏省无锡市梁溪区"),
                            s("江苏省常州市天宁区"), s("江苏省南通市崇川区")};
const QStringList CONTACTS = {s("王经理"), s("李会计"), s("张老板"), s("赵工"),
                              s("陈师傅"), s("刘主任"), s("周小姐"), s("吴先生")};

// `n` made-up customers ("宁波永立00000号公司", ...), then two that the tests name: one found by
// its pinyin initials alone, one whose name differs from an imported one only in letter case.
QList<Customer> shop_customers(int n)
{
    QList<Customer> out;
    out.reserve(n + 2);
    for (int i = 0; i < n; ++i) {
        // For i = 10, k is 2 and the contact index is 10 / 8 = 1: 苏州金达00010号公司, 李会计, phone
        // 13800000010, address 江苏省苏州市姑苏区某路11号. The zero-padded number makes each generated name
        // unique, which the deletion check by name relies on.
        const int k = i % 8;
        out.append(Customer{.name = PREFIXES[k] + QStringLiteral("%1号公司").arg(i, 5, 10, QLatin1Char('0')),
                            .contact = CONTACTS[(i / 8) % 8],
                            .phone = QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')),
                            .address = PLACES[k] + QStringLiteral("某路%1号").arg(i % 300 + 1),
                            .bank_name = s("工商银行"),
                            .bank_account = QStringLiteral("62220212%1").arg(i, 11, 10, QLatin1Char('0')),
                            .tax_id = QStringLiteral("91330100MA%1").arg(i, 8, 10, QLatin1Char('0'))});
    }
    // Nothing made from PREFIXES or PLACES shares this name's characters 瓯海精工, so a search for
    // them, or for their initials, singles it out among thousands of rows.
    out.append(Customer{.name = s("温州瓯海精工阀门厂"), .contact = s("林某"), .address = s("浙江省温州市瓯海区某路5号")});
    out.append(Customer{.name = s("ABC五金"), .contact = s("张三")});
    return out;
}

// The tests look at and change the data through this manager, and compare what it loads with what
// the page holds.
SQLiteManager& store() { return get_shared_manager(); }

// The store holds exactly `customers` (new ids).
void reset_customers(const QList<Customer>& customers)
{
    // Deletes behind the back of any page already built: such a page shows its former customers
    // until load_customers() or a background read. Only the customers table is emptied; a test
    // that inserts bills has to remove them itself.
    store().with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM customers")); });
    QList<Customer> copy = customers;
    store().insert_customers(copy);
}

// Goes by the path of the database file instead of the manager's with_conn. The tests use it for
// what the page is not told about: triggers that make a write fail, and rows changed as if by
// another page.
void run_sql(const QString& sql) { vnk_test::run_sql(store().db_file, sql); }

// Turns customers into one text line each, so that QCOMPARE can point at the first one that
// differs. An id of 7 with name 甲公司 and phone 111 gives "7|甲公司||111||||||". The list is taken by
// value because it is sorted here; sorting by id makes the order of the page and of the store
// irrelevant. A customer without an id is written as -1, so an unsaved record shows up as a
// difference.
QStringList lines_of(QList<Customer> list)
{
    std::sort(list.begin(), list.end(), [](const Customer& a, const Customer& b) { return a.id < b.id; });
    QStringList out;
    for (const Customer& c : list)
        out << QStringList{QString::number(c.id.value_or(-1)), c.name, c.contact, c.phone, c.address, c.bank_name,
                           c.bank_account, c.tax_id, c.province, c.city}
                   .join(QLatin1Char('|'));
    return out;
}

// Copies every customer the page holds, whatever the search or filter hides. It is not a passive
// look: get_customers() brings about the first read if the page has not read yet, and waits for
// one in flight, so check the unread state before calling this or STORE_MATCHES.
QList<Customer> page_customers(CustomerTab& page)
{
    QList<Customer> out;
    for (const auto& c : page.get_customers())
        out.append(*c);
    return out;
}

// Reads the model, not the page's full list: only the rows that passed the search and the region
// filter, in the order shown.
QStringList shown_names(const CustomerTab& page)
{
    QStringList out;
    for (const RowObject& r : vnk_test::probe(page).model->items())
        out << r.as<Customer>()->name;
    return out;
}

// Every customer of the page is stored as shown, and every stored customer is on the page.
#define STORE_MATCHES(page) QCOMPARE(lines_of(page_customers(page)), lines_of(store().load_customers()))

// Collects the non-empty label texts of the toasts still alive. A toast with several labelled
// texts gives several entries. Callers that use last() need at least one toast to be up, since
// last() on an empty list is not allowed.
QStringList toasts()
{
    QStringList out;
    for (Toast* t : Toast::live())
        for (QLabel* l : t->findChildren<QLabel*>())
            if (!l->text().isEmpty())
                out << l->text();
    return out;
}

// Finds a button by its exact text, the first match winning. A missing button ends the whole test
// program through qFatal, which names the text, rather than handing a null pointer to a mouse
// click; the return after it is there for the compiler.
QPushButton* button(const CustomerTab& page, const QString& text)
{
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

// Types a search and waits until its result is shown.
void search(CustomerTab& page, const QString& text)
{
    // With the old text selected, the first key typed replaces it, and a single Backspace empties
    // the box when the new text is empty.
    vnk_test::probe(page).search_input->selectAll();
    if (text.isEmpty())
        QTest::keyClick(vnk_test::probe(page).search_input, Qt::Key_Backspace);
    else
        vnk_test::type_text(vnk_test::probe(page).search_input, text);
    // A search has two stages, the timer that waits for typing to pause and then a thread, so both
    // must be over before the rows can be compared. The timer may not exist before the first
    // search, hence the null check. On a timeout the macro returns from this helper only; the test
    // itself goes on with its next line.
    QTRY_VERIFY_WITH_TIMEOUT((!vnk_test::probe(page).search_timer || !vnk_test::probe(page).search_timer->isActive()) && !vnk_test::probe(page)._search_thread, 15000);
}

// Ticks a row with a click into its check box.
void tick(CustomerTab& page, int row)
{
    // The row must be laid out and within the visible part of the table, because the rectangle is
    // in viewport coordinates and the click is sent to that point. The delegate is asked for the
    // box itself, since a click elsewhere in the row only highlights it. The cast relies on column
    // 0 carrying a CheckDelegate.
    const QRect cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(row, 0));
    auto* delegate = static_cast<CheckDelegate*>(vnk_test::probe(page).table->itemDelegateForColumn(0));
    QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, delegate->_check_rect(cell).center());
}

// The page's signals in the order they came.
struct SignalLog {
    // Tells the kinds of change apart: an add, an edit or a deletion is expected to give
    // customer_updated and then single_change_made, an import only customer_updated, and a refused
    // or failed action nothing. The connections last as long as the page but hold this object's
    // address, so the log must not be copied or moved, and must still exist whenever the page may
    // emit.
    QStringList seen;
    explicit SignalLog(CustomerTab& page)
    {
        QObject::connect(&page, &CustomerTab::customer_updated, &page, [this] { seen << "customer_updated"; });
        QObject::connect(&page, &BaseCrudTab::single_change_made, &page, [this] { seen << "single_change_made"; });
    }
};

// A customer workbook written by the program's own table writer: the header names, then rows.
QString write_book(const QString& name, const QStringList& header, const QList<QStringList>& rows)
{
    // The header takes sheet row 1, so rows[i] lands on sheet row i + 2, which is the number the
    // import names in its messages. Each row needs one value for each header name. An empty string
    // is passed on as a null QVariant instead of an empty text.
    const QString path = QDir(vnk_test::make_temp_dir()).filePath(name);
    ExcelUtils::export_rows(path, header, header, rows.size(), [&](qsizetype i) {
        QVariantList values;
        for (const QString& v : rows[i])
            values << (v.isEmpty() ? QVariant() : QVariant(v));
        return values;
    });
    return path;
}

// Returns an empty string on success and the script's output on failure. Callers compare the
// result with QString(), so a failing script has its own message printed in the test report.
QString python_books(const QStringList& args)
{
    QString output;
    if (!vnk_test::run_program(vnk_test::openpyxl_python(), QStringList{VNK_TEST_SOURCE_DIR "/ui/pages/customers/customer_books.py"} + args,
                               120000, &output))
        return output;
    return QString();
}

// The paste has what a form parser can trip over: CRLF line ends, a heading line without a field,
// an emoji that takes two UTF-16 units, labels that differ from the page's column names, and one
// line holding both address and phone. The big test expects that line to be split into
// 浙江省杭州市西湖区某某路88号 and 0571-88886666.
const char* WECHAT_PASTE = "【开票信息】请查收👇\r\n"
                           "单位名称：杭州某某五金机电有限公司\r\n"
                           "纳税人识别号：91330100MA2H00000X\r\n"
                           "地址、电话：浙江省杭州市西湖区某某路88号 0571-88886666\r\n"
                           "开户行：中国工商银行杭州某某支行\r\n"
                           "账号：1202020209000012345\r\n"
                           "联系人：王经理\r\n";

}  // namespace

// Runs each private slot as a test, in the order declared, with init() before and cleanup() after
// each one and each of its data rows; a slot ending in _data supplies the rows for the slot of
// that name. All tests share one database, so each begins by setting the customers it needs.
// Dialogs are modal: the handler for a form, or the scripted answer for a question, has to be in
// place before the click or call that opens it.
class TestCustomerTab : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;
    // Adds up over the whole run, so a test that checks it sets it to zero first.
    int snapshots = 0;

private slots:
    // The order counts: the data folder has to exist before any test touches store() or builds a
    // page, so that the shared database is made in the temporary folder.
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();   // the shared database of the page lives here
        qApp->setStyleSheet(get_global_qss("light", 10));
        // Counts the snapshots the batch writes ask for (an import takes one, single edits none).
        set_snapshot_service([this](const std::optional<QString>&, int, bool) -> std::optional<QString> {
            // Returning nullopt reports that no snapshot was made, and the batch write goes on all
            // the same; only the number of requests is of interest.
            ++snapshots;
            return std::nullopt;
        });
    }
    // The service captured this object's address, so it is taken out before the test object goes.
    void cleanupTestCase() { set_snapshot_service({}); }
    // A new prompt for each test and data row: answers left unused do not reach the next one, and
    // asked() starts empty, which lets tests compare its size with small fixed numbers.
    void init() { prompt = new ScriptedPrompt; }
    // Runs after a failed test too, so a trigger left behind when a check returned early cannot
    // make the next test's inserts or deletions fail. Triggers are dropped by name: a test that
    // creates one under another name has to drop it itself, as the form test does with `fault`.
    void cleanup()
    {
        vnk_test::end_page_test(prompt);
        for (const char* t : {"no_insert", "no_update", "no_delete"})
            run_sql(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(t)));
    }

    // ---- a real shop, end to end ----

    void shop_of_thirty_thousand_customers()
    {
        // Checked before the 30,000 customers are stored, so a machine without openpyxl skips the
        // test without that work.
        const QString python = vnk_test::openpyxl_python();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed");
        reset_customers(shop_customers(30000));
        // Set to zero after the fill, so that any snapshot asked for by storing the start data
        // does not count towards the single one expected from the import.
        snapshots = 0;
        CustomerTab page;
        page.resize(1200, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The page has no parent window here, so its customers are in place once it is exposed.
        // Inside a window they would arrive later from a worker and a plain QCOMPARE would come
        // too early. The count is the 30,000 generated customers plus the two named ones.
        QCOMPARE(vnk_test::probe(page).items.size(), 30002);
        QCOMPARE(vnk_test::probe(page).total_label->text(), s("总客户数：30002"));
        STORE_MATCHES(page);

        // Pinyin initials and full pinyin, right after the page opened (texts still cold).
        search(page, "ohjg");
        // The letters are the initials of 瓯(ou) 海(hai) 精(jing) 工(gong), from the middle of the
        // name, so a match need not begin at the first character.
        QCOMPARE(shown_names(page), QStringList{s("温州瓯海精工阀门厂")});
        search(page, "wenzhou");
        QCOMPARE(shown_names(page), QStringList{s("温州瓯海精工阀门厂")});
        search(page, QString());
        QCOMPARE(vnk_test::probe(page).model->rowCount(), 30002);

        // An add from a pasted WeChat message.
        SignalLog log(page);
        // Set up before the click on the add button, which does not return until the form is
        // closed. Inside, parsing must come before saving, because the form is still empty until
        // the pasted text has been parsed.
        vnk_test::on_dialog<CustomerDialog>([](CustomerDialog* d) {
            d->parse_text->setPlainText(s(WECHAT_PASTE));
            QTest::mouseClick(d->parse_button, Qt::LeftButton);
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        QTest::mouseClick(button(page, s("添加客户")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("客户添加成功"));
        QCOMPARE(log.seen, (QStringList{"customer_updated", "single_change_made"}));
        // A new customer goes to the end of the page's list, whatever the order of the table.
        const Customer* added = vnk_test::probe(page).items.last().as<Customer>();
        QCOMPARE(added->name, s("杭州某某五金机电有限公司"));
        QCOMPARE(added->phone, s("0571-88886666"));
        QCOMPARE(added->address, s("浙江省杭州市西湖区某某路88号"));
        QCOMPARE(added->bank_account, s("1202020209000012345"));
        QCOMPARE(added->tax_id, s("91330100MA2H00000X"));
        // The message has no line for province or city; both come out of the beginning of the
        // address.
        QCOMPARE(added->province, s("浙江省"));
        QCOMPARE(added->city, s("杭州市"));
        QVERIFY(added->id);
        STORE_MATCHES(page);

        // An edit from a double-click on the row.
        search(page, s("某某五金机电"));
        // Narrowing the table to one row makes row 0 the customer just added, so the cell clicked
        // below needs no scrolling.
        QCOMPARE(vnk_test::probe(page).model->rowCount(), 1);
        vnk_test::on_dialog<CustomerDialog>([](CustomerDialog* d) {
            d->phone_input->setText(s("13900000000"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
        });
        // Column 2 is the contact, away from the check box in column 0. The plain click comes
        // first, as it does under a real mouse: an item view reports a double-click only for the
        // cell that was pressed before it.
        const QPoint cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(0, 2)).center();
        QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(toasts().last(), s("客户信息更新成功"));
        QCOMPARE(vnk_test::probe(page).model->item_at(0).as<Customer>()->phone, s("13900000000"));
        QCOMPARE(vnk_test::probe(page).model->item_at(0).as<Customer>()->id, added->id);
        STORE_MATCHES(page);

        // An import of a workbook as openpyxl writes it: four new customers; names stored already
        // or repeated in the file skipped; eleven rows without a company name reported.
        search(page, QString());
        const QString book = QDir(vnk_test::make_temp_dir()).filePath("客户名单.xlsx");
        QCOMPARE(python_books({"make", book}), QString());
        // Taken from the store after the add, so it is 30,003 here; the counts after the import
        // and the deletion are both worked out from it.
        const qsizetype before = store().load_customers().size();
        log.seen.clear();
        // Answers are used up in the order the page asks: first the file, then the number of the
        // button pressed in the box of problems, where 0 is 复制全部问题 and 1 is 确定. The closing
        // success message needs no answer.
        prompt->answer(book);
        prompt->answer(1);   // the problems read, the box closed without copying them
        const qsizetype asked_before = prompt->asked().size();
        QTest::mouseClick(button(page, s("导入")), Qt::LeftButton);
        QStringList problems;
        // The box lists ten problems at most. With eleven nameless rows it names sheet rows 10 to
        // 19 and reports the remaining one as 其他 1 个错误.
        for (int row = 10; row < 20; ++row)
            problems << QStringLiteral("第 %1 行：公司名称不能为空").arg(row);
        // The sheet is read and stored behind progress boxes (on workers); the questions and
        // messages are the rest.
        QList<ScriptedPrompt::Asked> asked;
        QStringList boxes;
        // Sorts what was asked since the click into progress boxes and real questions. Both arms
        // of the conditional must have one type, so the second appends to `asked` and then yields
        // `boxes` through the comma operator.
        for (const auto& a : prompt->asked().mid(asked_before))
            (a.kind == QLatin1String("progress") ? boxes << a.text : (asked << a, boxes));
        QCOMPARE(boxes, (QStringList{s("正在读取表格…"), s("正在导入客户…")}));
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked[0].kind, s("open_file"));
        QCOMPARE(asked[0].title, s("选择导入文件"));
        QCOMPARE(asked[1].title, s("导入警告"));
        QCOMPARE(asked[1].text, s("导入过程中发现以下问题：\n") + problems.join('\n') + s("\n... 以及其他 1 个错误"));
        QCOMPARE(asked[1].buttons, (QStringList{s("复制全部问题"), s("确定")}));
        QCOMPARE(asked[2].title, s("成功"));
        QCOMPARE(asked[2].text, s("成功导入 4 条客户数据\n跳过 4 条同公司名称客户（已存在，未覆盖）"));
        QCOMPARE(log.seen, QStringList{"customer_updated"});
        // Proves that the import asks for one snapshot as a whole, not one for each customer
        // stored.
        QCOMPARE(snapshots, 1);   // the import's batch; the add and the edit took none
        QCOMPARE(store().load_customers().size(), before + 4);
        const auto imported = page.get_customers();
        // The four imported customers stand at the end in the order of the file, so size() - 3 is
        // the second of them and size() - 2 the third. Leading zeros in phone and account survive
        // only if the cells are handled as text; as numbers they would be lost.
        QCOMPARE(imported[imported.size() - 3]->phone, s("0013800138000"));
        QCOMPARE(imported[imported.size() - 3]->bank_account, s("0012345678901234567"));
        // Imported although ABC五金 is stored already: names that differ in letter case are
        // different customers.
        QCOMPARE(imported[imported.size() - 2]->name, s("abc五金"));
        STORE_MATCHES(page);

        // An export of what the search shows, read back by openpyxl: text stays text.
        search(page, s("精工阀门"));
        // The second name is in none of the start data; it came with the workbook, and so stands
        // after the older customer.
        QCOMPARE(shown_names(page), (QStringList{s("温州瓯海精工阀门厂"), s("台州路桥精工阀门厂")}));
        const QString out_dir = vnk_test::make_temp_dir();
        // Typed without a suffix on purpose: the file read back below is 导出客户.xlsx, so the export
        // has to add the ending itself.
        prompt->answer(QDir(out_dir).filePath(s("导出客户")));
        QTest::mouseClick(button(page, s("导出")), Qt::LeftButton);
        QCOMPARE(toasts().last(), s("客户数据导出成功"));
        // Written on a worker behind a box.
        QCOMPARE(prompt->asked().last().kind, s("progress"));
        QCOMPARE(prompt->asked().last().text, s("正在导出客户…"));
        const QString json = QDir(out_dir).filePath("rows.json");
        QCOMPARE(python_books({"rows", QDir(out_dir).filePath(s("导出客户.xlsx")), json}), QString());
        QFile f(json);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray rows = QJsonDocument::fromJson(f.readAll()).array();
        // One header row and the two customers shown, not the 30,007 stored. In the JSON each cell
        // is a pair, its value and then the name of its Python type, so rows[2][7][0] is the
        // account of the second customer and rows[2][7][1] its type.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].toArray()[0].toArray()[0].toString(), s("公司名称"));
        QCOMPARE(rows[1].toArray()[0].toArray()[0].toString(), s("温州瓯海精工阀门厂"));
        QCOMPARE(rows[2].toArray()[0].toArray()[0].toString(), s("台州路桥精工阀门厂"));
        QCOMPARE(rows[2].toArray()[7].toArray()[0].toString(), s("6228480012345678901"));
        // Had the account been a number, a double could not hold its 19 digits exactly, since
        // whole numbers are exact only up to about 9 × 10^15.
        QCOMPARE(rows[2].toArray()[7].toArray()[1].toString(), s("str"));
        QCOMPARE(rows[2].toArray()[4].toArray()[0].toString(), s("浙江省"));

        // Three ticked and deleted.
        search(page, s("永立"));
        // Noted before the deletion, because the rows below move up afterwards and row 0 would
        // then be another customer.
        const QStringList doomed = shown_names(page).mid(0, 3);
        log.seen.clear();
        for (int row = 0; row < 3; ++row)
            tick(page, row);
        QCOMPARE(vnk_test::probe(page).get_selected_objects().size(), 3);
        prompt->answer(true);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("删除客户"));
        QCOMPARE(prompt->asked().last().text, s("确定要删除选中的 3 个客户吗？"));
        QCOMPARE(toasts().last(), s("成功删除 3 个客户"));
        QCOMPARE(log.seen, (QStringList{"customer_updated", "single_change_made"}));
        for (const QString& name : doomed)
            QVERIFY(!shown_names(page).contains(name));
        // 30,003 before the import, four imported and three deleted, which leaves 30,004.
        QCOMPARE(store().load_customers().size(), before + 4 - 3);
        STORE_MATCHES(page);
    }

    // ---- the page's face ----

    void hints_and_columns()
    {
        reset_customers({});
        CustomerTab page;
        page.resize(1100, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(vnk_test::probe(page).total_label->text(), s("总客户数：0"));
        QVERIFY(vnk_test::probe(page)._empty_hint->isVisible());
        QCOMPARE(vnk_test::probe(page)._empty_hint->text(), s("暂无客户数据。点右上角「添加客户」新建，或「导入」从 Excel 批量导入"));
        QCOMPARE(vnk_test::probe(page).search_input->placeholderText(), s("输入关键字搜索（公司名称、联系人、电话等）"));

        QStringList headers;
        for (int c = 0; c < vnk_test::probe(page).model->columnCount(); ++c)
            headers << vnk_test::probe(page).model->headerData(c, Qt::Horizontal).toString();
        // Other tests address cells by these positions: 1 is the name, 2 the contact, 3 the phone,
        // 4 the address. Moving a column means changing the numbers there as well.
        QCOMPARE(headers, (QStringList{"选择", "公司名称", "联系人", "电话", "地址", "开户银行", "银行账号", "税号"}));
        const QHeaderView* h = vnk_test::probe(page).table->horizontalHeader();
        QCOMPARE(h->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(h->sectionSize(0), 56);
        QCOMPARE(h->sectionResizeMode(1), QHeaderView::Stretch);
        QCOMPARE(h->sectionResizeMode(4), QHeaderView::Stretch);
        QCOMPARE(h->sectionResizeMode(6), QHeaderView::Interactive);
        QCOMPARE(h->sectionSize(6), 170);
        QCOMPARE(h->sectionSize(7), 160);
        QCOMPARE(vnk_test::probe(page).table->verticalHeader()->defaultSectionSize(), 38);

        // The statistics button sits at the far right of the batch bar.
        QCOMPARE(page.sales_button->text(), s("销售统计"));
        QCOMPARE(page.sales_button->property("type").toString(), s("info"));
        QCOMPARE(page.sales_button->toolTip(), s("看这个客户累计卖了多少、每月每年各多少"));
        // The extra 100 pixels tell a button pushed to the far end from one that merely follows
        // the delete button.
        QVERIFY(page.sales_button->x() > vnk_test::probe(page).delete_button->x() + vnk_test::probe(page).delete_button->width() + 100);

        reset_customers({Customer{.name = s("甲公司"), .address = s("浙江省杭州市某路1号")},
                         Customer{.name = s("乙公司")}});
        page.load_customers();
        QCOMPARE(vnk_test::probe(page).total_label->text(), s("总客户数：2"));
        // The tax id column grows to hold a whole tax id; the account column already does.
        reset_customers({Customer{.name = s("甲公司"), .bank_account = s("6222021234567890123"),
                                  .tax_id = s("91330100MA2AAAAA1X")}});
        page.load_customers();
        const QFontMetrics fm(vnk_test::probe(page).table->font());
        // Measured with the table's own font, so the check holds whatever font the machine has;
        // the 24 pixels are room beyond the text itself. The starting width of 160 may therefore
        // have grown, while the account column must stay at 170 even with a 19-digit account.
        QVERIFY(h->sectionSize(7) >= fm.horizontalAdvance(s("91330100MA2AAAAA1X")) + 24);
        QCOMPARE(h->sectionSize(6), 170);
        // The customer stored for the width check has no address, so the list with one address
        // filled and one empty is put back for the tooltip checks.
        reset_customers({Customer{.name = s("甲公司"), .address = s("浙江省杭州市某路1号")},
                         Customer{.name = s("乙公司")}});
        page.load_customers();
        // The long columns say their text as tooltip; an empty cell has none.
        const auto tip = [&](int row, int column) {
            return vnk_test::probe(page).model->data(vnk_test::probe(page).model->index(row, column), Qt::ToolTipRole).toString();
        };
        QCOMPARE(tip(0, 4), s("浙江省杭州市某路1号"));
        QCOMPARE(tip(1, 4), QString());
        // The name cell has text but no tooltip: column 1 is not among the columns that repeat
        // their text there.
        QCOMPARE(tip(0, 1), QString());
        search(page, s("不存在的客户"));
        QVERIFY(vnk_test::probe(page)._empty_hint->isVisible());
        // An empty store and a search without a match leave the same bare table, so the hint has
        // to tell them apart: one says how to add customers, the other to change the search.
        QCOMPARE(vnk_test::probe(page)._empty_hint->text(), s("没有匹配的客户，换个关键词或清空搜索条件试试"));
    }

    void load_applies_the_search_text()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.load_customers();
        search(page, s("甲"));
        QCOMPARE(shown_names(page), QStringList{s("甲公司")});
        // Stored without the page knowing: one name fits the search text 甲 and one does not. After
        // the reload the fitting one must appear under the text still in the box, and the other
        // must be held in items but not shown.
        QList<Customer> more{Customer{.name = s("甲二公司")}, Customer{.name = s("丙公司")}};
        store().insert_customers(more);
        page.load_customers();
        QTRY_VERIFY(!vnk_test::probe(page)._search_thread);
        QCOMPARE(shown_names(page), (QStringList{s("甲公司"), s("甲二公司")}));
        // All four are held although two are shown, so clearing the search needs no further read.
        QCOMPARE(vnk_test::probe(page).items.size(), 4);
        // What the export writes is what the box says.
        const QString path = QDir(vnk_test::make_temp_dir()).filePath("shown.xlsx");
        prompt->answer(path);
        page.export_customers();
        // Reading the workbook back gives the two rows shown, not the four customers held.
        // import_customers is called on the class here and only reads the file; nothing is stored.
        QCOMPARE(SQLiteManager::import_customers(path).first.size(), 2);
    }

    void statistics_of_the_topmost_ticked_customer()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}, Customer{.name = s("丙公司")},
                         Customer{.name = s("丁公司")}});
        CustomerTab page;
        page.resize(1000, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Neither a tick nor a highlighted row exists yet, so the page can only ask for a
        // customer; no window may open.
        QTest::mouseClick(page.sales_button, Qt::LeftButton);
        QCOMPARE(toasts(), QStringList{s("先勾选一个客户")});
        QVERIFY(!QApplication::activeModalWidget());

        // Nothing ticked, a row clicked: that row's customer.
        QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {},
                          vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(2, 2)).center());
        // Clicking a cell outside column 0 highlights the row without ticking it, so the highlight
        // alone must be enough to choose the customer.
        QCOMPARE(vnk_test::probe(page).model->checked_count(), 0);
        QString highlighted;
        vnk_test::on_dialog<CustomerSalesDialog>([&highlighted](CustomerSalesDialog* d) {
            highlighted = d->customer().name;
            d->accept();
        });
        QTest::mouseClick(page.sales_button, Qt::LeftButton);
        QCOMPARE(highlighted, vnk_test::probe(page).model->item_at(2).as<Customer>()->name);

        // Sorted downwards by name, so that the position in the table and the order in the store
        // are not the same thing.
        vnk_test::probe(page).table->sortByColumn(1, Qt::DescendingOrder);
        // Ticked in the order 3, 1, 2: the topmost ticked row is neither the first nor the last
        // one ticked, so a page that went by the order of ticking would open the wrong customer.
        tick(page, 3);
        tick(page, 1);
        tick(page, 2);
        const QString topmost = vnk_test::probe(page).model->item_at(1).as<Customer>()->name;
        QString opened;
        vnk_test::on_dialog<CustomerSalesDialog>([&opened](CustomerSalesDialog* d) {
            opened = d->customer().name;
            d->accept();
        });
        QTest::mouseClick(page.sales_button, Qt::LeftButton);
        QCOMPARE(opened, topmost);
    }

    void double_click_edits_that_row_whatever_is_ticked()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.resize(1000, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Row 1 is ticked but row 0 is double-clicked, so the name seen in the form shows which of
        // the two decides. The tick must still be there after the form is cancelled.
        tick(page, 1);
        QString opened;
        vnk_test::on_dialog<CustomerDialog>([&opened](CustomerDialog* d) {
            opened = d->customer()->name;
            d->reject();
        });
        const QPoint cell = vnk_test::probe(page).table->visualRect(vnk_test::probe(page).model->index(0, 3)).center();
        QTest::mouseClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(vnk_test::probe(page).table->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(opened, s("甲公司"));
        QCOMPARE(vnk_test::probe(page).get_selected_objects().size(), 1);
    }

    // Built without reading the store: the customers come when the page is first shown, or when
    // another page asks for them first.
    void customers_read_when_first_needed_data()
    {
        // Two ways to bring about the first read; in the second the page is never shown.
        QTest::addColumn<bool>("shown");
        QTest::newRow("the page is shown") << true;
        QTest::newRow("another page asks") << false;
    }

    // Inside the window the first showing reads on a worker: the page is up at once and says
    // so, then shows the customers; another page asking meanwhile waits for that read.
    void customers_read_on_a_worker_inside_the_window_data()
    {
        QTest::addColumn<bool>("asked_meanwhile");
        QTest::newRow("left to land") << false;
        QTest::newRow("asked while reading") << true;
    }
    void customers_read_on_a_worker_inside_the_window()
    {
        QFETCH(bool, asked_meanwhile);
        reset_customers(shop_customers(5));
        const qsizetype stored = store().load_customers().size();
        // The parent window is what makes the first showing read on a worker. The page belongs to
        // it and is deleted with it, which is why it is made with new and not deleted here.
        QWidget window;
        auto* page = new CustomerTab(&window);
        window.resize(1200, 700);
        page->resize(1200, 700);
        window.show();
        // Checked straight after show(), with no wait in between that would let the read land.
        QVERIFY(page->reading());
        QCOMPARE(vnk_test::probe(page)._empty_hint->text(), s("正在读取客户…"));
        // get_customers() has to wait for the read in flight and return the full list, not the
        // empty one of that moment.
        if (asked_meanwhile)
            QCOMPARE(page->get_customers().size(), stored);
        QTRY_COMPARE(vnk_test::probe(page).model->rowCount(), stored);
        QVERIFY(!vnk_test::probe(page)._empty_hint->isVisible());
        STORE_MATCHES(*page);
    }
    void customers_read_when_first_needed()
    {
        QFETCH(bool, shown);
        reset_customers(shop_customers(5));
        const qsizetype stored = store().load_customers().size();
        CustomerTab page;
        // Seven customers are stored by now, five generated and two named, so zero here means that
        // building the page did not read them.
        QCOMPARE(vnk_test::probe(page).items.size(), 0);
        QCOMPARE(vnk_test::probe(page).model->rowCount(), 0);
        if (shown) {
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            // A plain QCOMPARE without retry: a page shown on its own has read its customers by
            // the time it is exposed.
            QCOMPARE(vnk_test::probe(page).model->rowCount(), stored);
        }
        QCOMPARE(page.get_customers().size(), stored);
        STORE_MATCHES(page);
    }

    void unsaved_customer_has_no_statistics_window()
    {
        reset_customers({});
        CustomerTab page;
        // Put straight into the page's list, since nothing that goes through the store would leave
        // a customer without an id. _do_search() then builds the rows from that list at once, so
        // that row 0 exists to be ticked.
        vnk_test::probe(page).items.append(RowObject(std::make_shared<Customer>(Customer{.name = s("未保存的客户")})));
        vnk_test::probe(page)._do_search();
        vnk_test::probe(page).model->set_checked(0, true);
        QTest::mouseClick(page.sales_button, Qt::LeftButton);
        QCOMPARE(toasts(), QStringList{s("这个客户还没有存进数据库，暂无销售统计")});
        QVERIFY(!QApplication::activeModalWidget());
    }

    void icons_follow_the_theme()
    {
        reset_customers({});
        CustomerTab page;
        const QImage light = page.sales_button->icon().pixmap(18).toImage();
        ThemeManager themes(qApp, 10);
        themes.apply_theme("dark");
        // Emptied before refresh_icons(), which could otherwise be given icons drawn for the light
        // theme.
        clear_icon_cache();
        page.refresh_icons();
        const QImage dark = page.sales_button->icon().pixmap(18).toImage();
        QVERIFY(dark != light);
        QCOMPARE(dark, make_icon("chart-bar", 18).pixmap(18).toImage());
        // The theme belongs to the whole application, so it is put back for the tests that follow.
        themes.apply_theme("light");
        clear_icon_cache();
    }

    // ---- deleting ----

    void delete_asks_and_can_be_cancelled()
    {
        // The first customer has an empty name, which the question must still cope with: it shows
        // the empty quotes 「」. Cancelling keeps both the rows and the tick, so the choice need not
        // be made again.
        reset_customers({Customer{.name = QString()}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.load_customers();
        vnk_test::probe(page).model->set_checked(0, true);
        prompt->answer(false);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().text, s("确定要删除客户「」吗？"));
        QCOMPARE(vnk_test::probe(page).items.size(), 2);
        QCOMPARE(vnk_test::probe(page).model->checked_count(), 1);
        STORE_MATCHES(page);
    }

    // The delete question says when the customers still owe, and how much; the bills stay.
    void delete_question_names_unpaid_bills_data()
    {
        // The first question sums what both customers owe: 200,000 + 35,024 + 0.39 = 235,024.39
        // over three bills. The second has the 0.39 alone, and a customer who owes nothing gets
        // the plain question without the added paragraph.
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QString>("question");
        QTest::newRow("two who owe") << QList<int>{0, 1}
                                     << s("确定要删除选中的 2 个客户吗？\n\n这些客户还有 3 张未结清的单据，共欠 ¥235,024.39。"
                                          "删除客户不会删掉这些单据，应收账款里照样能看到、能登记收款。");
        QTest::newRow("one who owes") << QList<int>{1}
                                      << s("确定要删除客户「乙公司」吗？\n\n这个客户还有 1 张未结清的单据，共欠 ¥0.39。"
                                           "删除客户不会删掉这些单据，应收账款里照样能看到、能登记收款。");
        QTest::newRow("one who owes nothing") << QList<int>{2} << s("确定要删除客户「丙公司」吗？");
    }
    void delete_question_names_unpaid_bills()
    {
        QFETCH(QList<int>, ticked);
        QFETCH(QString, question);
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}, Customer{.name = s("丙公司")}});
        // reset_customers leaves bills alone, and any left from before would change the sums in
        // the question.
        run_sql(QStringLiteral("DELETE FROM bills"));
        const QList<Customer> stored = store().load_customers();
        // The unpaid sum is rounded because 1.39 - 1 in doubles comes out slightly below 0.39.
        // Each bill carries the same status text, so whether one counts as owed cannot be read
        // from the status.
        const auto bill = [&](int n, const QVariant& id, const QString& name, double total, double received) {
            store().with_conn([&](Connection& c) {
                c.execute(QStringLiteral("INSERT INTO bills (number, bill_date, customer_id, customer_name, total_amount, "
                                         "received, unpaid, status) VALUES (?, '2026-11-01', ?, ?, ?, ?, ?, '未结清')"),
                          {QStringLiteral("KD20261101-%1").arg(n, 3, 10, QLatin1Char('0')), id, name, total, received,
                           round2(total - received)});
            });
        };
        bill(1, *stored[0].id, s("甲公司"), 200000, 0);
        // Counts for 甲公司 through the customer name alone, which is why the first question speaks
        // of three bills and not two.
        bill(2, QVariant(), s("甲公司"), 35024, 0);          // an older bill without the id
        bill(3, *stored[1].id, s("乙公司"), 1.39, 1);
        // Has an unpaid sum of 0, so it must not be mentioned although its status is still 未结清.
        bill(4, *stored[2].id, s("丙公司"), 50, 50);          // settled
        CustomerTab page;
        page.load_customers();
        for (int row : ticked)
            vnk_test::probe(page).model->set_checked(row, true);
        prompt->answer(false);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().text, question);
        QCOMPARE(vnk_test::probe(page).items.size(), 3);
        run_sql(QStringLiteral("DELETE FROM bills"));
    }

    void refused_delete_keeps_every_row()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.load_customers();
        // RAISE(ABORT) makes SQLite refuse the DELETE and undo what that statement did, so both
        // customers stay stored and the page has to go on showing both.
        run_sql("CREATE TRIGGER no_delete BEFORE DELETE ON customers BEGIN SELECT RAISE(ABORT, '客户表只读'); END");
        vnk_test::probe(page).model->set_checked(0, true);
        vnk_test::probe(page).model->set_checked(1, true);
        prompt->answer(true);
        SignalLog log(page);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        QCOMPARE(prompt->asked().last().title, s("错误"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Critical);
        QVERIFY(prompt->asked().last().text.startsWith(s("删除客户时发生错误：")));
        // The store's own text goes to the log; the box says what failed in Chinese.
        QCOMPARE(prompt->asked().last().text, s("删除客户时发生错误：数据库读写失败（详见日志）"));
        QCOMPARE(vnk_test::probe(page).model->rowCount(), 2);
        QVERIFY(log.seen.isEmpty());
        STORE_MATCHES(page);
    }

    void deleted_customers_stay_gone_under_the_region_filter()
    {
        reset_customers({Customer{.name = s("甲公司"), .address = s("浙江省杭州市某路1号")},
                         Customer{.name = s("乙公司"), .address = s("江苏省苏州市某路2号")}});
        CustomerTab page;
        page.load_customers();
        // No province is given with the customers; storing them derived it from the address, and
        // the filter offers it.
        vnk_test::probe(page).province_combo->setCurrentIndex(vnk_test::probe(page).province_combo->findData(s("浙江省")));
        QCOMPARE(shown_names(page), QStringList{s("甲公司")});
        vnk_test::probe(page).model->set_checked(0, true);
        prompt->answer(true);
        QTest::mouseClick(vnk_test::probe(page).delete_button, Qt::LeftButton);
        // Back to all provinces: had the deletion only taken the row out of the filtered view, 甲公司
        // would turn up again here.
        vnk_test::probe(page).province_combo->setCurrentIndex(0);
        QCOMPARE(shown_names(page), QStringList{s("乙公司")});
        STORE_MATCHES(page);
    }

    // A read after a change elsewhere brings its own region choices, made on the worker with the
    // records: the filter lists every region the store holds now (no more, no fewer), keeps the
    // province chosen while it still has customers, and the list under it shows them.
    void region_filter_follows_changes_made_elsewhere_data()
    {
        // `province` is what the user had chosen; `cities` and `shown` are what must stand under
        // the choice in force after the read, which is not always the same province.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("province");   // chosen before the change
        QTest::addColumn<QStringList>("provinces");
        QTest::addColumn<QStringList>("cities");   // under the province chosen after the read
        QTest::addColumn<QStringList>("shown");
        const QString all = s("全部省份");
        const QString every_city = s("全部城市");
        QTest::newRow("added")
            << s("INSERT INTO customers (name, province, city) VALUES ('丙公司', '广东省', '深圳市')") << s("浙江省")
            << QStringList{all, s("广东省"), s("江苏省"), s("浙江省")} << QStringList{every_city, s("杭州市")}
            << QStringList{s("甲公司")};
        QTest::newRow("moved to another city")
            << s("UPDATE customers SET city = '宁波市' WHERE name = '甲公司'") << s("浙江省")
            << QStringList{all, s("江苏省"), s("浙江省")} << QStringList{every_city, s("宁波市")} << QStringList{s("甲公司")};
        // The address is changed too, so that no region can be derived from it again. No province
        // is chosen here, so both customers stay visible and the city list has only 杭州市 left.
        QTest::newRow("region taken away")
            << s("UPDATE customers SET province = '', city = '', address = '某路2号' WHERE name = '乙公司'") << QString()
            << QStringList{all, s("浙江省"), UNCLASSIFIED} << QStringList{every_city, s("杭州市")}
            << QStringList{s("甲公司"), s("乙公司")};
        // The chosen province no longer has a customer, so the filter falls back to all provinces:
        // the cities become those of 乙公司, and the list shows it instead of staying empty.
        QTest::newRow("deleted, its province gone") << s("DELETE FROM customers WHERE name = '甲公司'") << s("浙江省")
                                                    << QStringList{all, s("江苏省")} << QStringList{every_city, s("苏州市")}
                                                    << QStringList{s("乙公司")};
    }
    void region_filter_follows_changes_made_elsewhere()
    {
        QFETCH(QString, sql);
        QFETCH(QString, province);
        QFETCH(QStringList, provinces);
        QFETCH(QStringList, cities);
        QFETCH(QStringList, shown);
        reset_customers({Customer{.name = s("甲公司"), .address = s("浙江省杭州市某路1号")},
                         Customer{.name = s("乙公司"), .address = s("江苏省苏州市某路2号")}});
        QWidget window;
        auto* page = new CustomerTab(&window);
        window.resize(1200, 700);
        page->resize(1200, 700);
        window.show();
        QTRY_COMPARE(vnk_test::probe(page).model->rowCount(), 2);
        QComboBox* provinces_box = vnk_test::probe(page).province_combo;
        // findData gives -1 for a value it does not hold, which would leave the box with no choice
        // at all; the max turns that into entry 0, all provinces.
        provinces_box->setCurrentIndex(std::max(0, provinces_box->findData(province)));
        run_sql(sql);
        page->reread_in_background();
        // The customers, the region lists and the rows are compared only after reading() has
        // turned false, as the old ones stand until the worker's result is taken over.
        QVERIFY(page->reading());
        QTRY_VERIFY(!page->reading());
        const auto texts = [](const QComboBox* box) {
            QStringList out;
            for (int i = 0; i < box->count(); ++i)
                out << box->itemText(i);
            return out;
        };
        QCOMPARE(texts(provinces_box), provinces);
        QCOMPARE(texts(vnk_test::probe(page).city_combo), cities);
        QCOMPARE(shown_names(*page), shown);
        STORE_MATCHES(*page);
    }

    // ---- editing ----

    // A form opened on a row while the read of a change made elsewhere is in flight starts from
    // the customer as stored: its save asks nothing and keeps that change; a customer deleted
    // meanwhile opens no form.
    void form_opened_while_a_change_is_read_starts_from_it_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("phone");   // what the form shows; "" when none opens
        QTest::newRow("phone changed") << s("UPDATE customers SET phone = '222' WHERE name = '甲公司'") << s("222");
        QTest::newRow("deleted") << s("DELETE FROM customers WHERE name = '甲公司'") << QString();
    }
    void form_opened_while_a_change_is_read_starts_from_it()
    {
        QFETCH(QString, sql);
        QFETCH(QString, phone);
        reset_customers({Customer{.name = s("甲公司"), .phone = s("111")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.resize(1000, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_COMPARE(vnk_test::probe(page).model->rowCount(), 2);
        // The record as it was before the change, just what a row clicked at that moment would
        // hand over. It still has phone 111, so a form filled from it would show the wrong number.
        const std::shared_ptr<Customer> clicked = page.get_customers().first();
        run_sql(sql);
        page.reread_in_background();
        QVERIFY(page.reading());
        QString shown;
        bool opened = false;
        bool closed = false;
        vnk_test::on_dialog<CustomerDialog>([&](CustomerDialog* d) {
            opened = true;
            shown = d->phone_input->text();
            d->name_input->setText(s("甲公司总部"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
            // A form that is still open after saving is rejected, so that the modal call returns
            // and the test fails on `closed` instead of hanging.
            closed = !d->isVisible();
            if (!closed)
                d->reject();
        });
        // Called while the read is in flight. It has to let that read finish and look the customer
        // up again before it opens a form, or opens none if the customer is gone.
        page._edit_customer_object(clicked);
        if (phone.isEmpty()) {
            QVERIFY(!opened);
            QCOMPARE(prompt->asked().size(), 1);
            QCOMPARE(prompt->asked().first().text, s("这个客户已不在列表里，请刷新后再修改"));
            QCOMPARE(shown_names(page), QStringList{s("乙公司")});
        } else {
            QVERIFY(opened);
            QCOMPARE(shown, phone);
            QVERIFY(closed);
            QCOMPARE(prompt->asked().size(), 0);
            const QList<Customer> stored = store().load_customers();
            // Found under its new name with phone 222: the save wrote the typed name without
            // putting back the old 111 over the change made elsewhere.
            const auto it = std::find_if(stored.cbegin(), stored.cend(), [](const Customer& c) { return c.name == s("甲公司总部"); });
            QVERIFY(it != stored.cend());
            QCOMPARE(it->phone, phone);
        }
        STORE_MATCHES(page);
    }

    void edit_refuses_a_name_taken_by_another()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.load_customers();
        const auto first = page.get_customers().first();
        // An ideographic space in front and a blank behind: the name is cleaned before it is
        // compared, so it still collides with 乙公司, and the message quotes the cleaned name.
        page._on_customer_edited(first, Customer{.name = s("\u3000乙公司 "), .phone = s("1")});
        QCOMPARE(prompt->asked().last().title, s("无法保存"));
        QCOMPARE(prompt->asked().last().text, s("已存在同名客户「乙公司」，请修改后再保存。"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        // Compares the pointers, not the contents: a refused edit must leave the very same record
        // in the list.
        QCOMPARE(page.get_customers().first(), first);
        STORE_MATCHES(page);

        // Its own name is no conflict; letter case and inner blanks count.
        page._on_customer_edited(first, Customer{.name = s(" 甲公司"), .phone = s("2")});
        QCOMPARE(toasts().last(), s("客户信息更新成功"));
        QCOMPARE(page.get_customers().first()->phone, s("2"));
        // The edit keeps the id, so whatever refers to the customer by id still finds it.
        QCOMPARE(page.get_customers().first()->id, first->id);
        STORE_MATCHES(page);
    }

    void edit_of_a_customer_gone_from_the_store_stores_it_again()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.load_customers();
        const auto first = page.get_customers().first();
        // Removed from the store only; the page still lists the customer, under an id that no
        // longer exists.
        run_sql(QStringLiteral("DELETE FROM customers WHERE id = %1").arg(*first->id));
        page._on_customer_edited(first, Customer{.name = s("甲公司"), .phone = s("3")});
        const auto again = page.get_customers().first();
        QVERIFY(again->id);
        // The edit must not be lost in an update that hits no row. The customer is stored anew
        // under a higher id, and that id has to reach the list as well.
        QVERIFY(*again->id > *first->id);
        STORE_MATCHES(page);
    }

    // An edit of a record the list no longer holds (the form outlived a reload) stores nothing.
    void edit_of_a_customer_no_longer_listed()
    {
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        page.load_customers();
        SignalLog log(page);
        // The record passed in was never in the page's list, so there is nothing for the new
        // values to replace.
        page._on_customer_edited(std::make_shared<Customer>(Customer{.name = s("别处的客户")}),
                                 Customer{.name = s("新名字")});
        QCOMPARE(prompt->asked().last().title, s("错误"));
        QCOMPARE(prompt->asked().last().text, s("更新客户信息时发生错误：这个客户已不在列表里，请刷新后再修改"));
        QVERIFY(log.seen.isEmpty());
        QCOMPARE(shown_names(page), QStringList{s("甲公司")});
        STORE_MATCHES(page);
    }

    void failed_edit_shows_the_store_again()
    {
        reset_customers({Customer{.name = s("甲公司"), .phone = s("111")}});
        CustomerTab page;
        page.load_customers();
        run_sql("CREATE TRIGGER no_update BEFORE UPDATE ON customers BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
        SignalLog log(page);
        page._on_customer_edited(page.get_customers().first(), Customer{.name = s("甲公司"), .phone = s("222")});
        QVERIFY(prompt->asked().last().text.startsWith(s("更新客户信息时发生错误：")));
        QCOMPARE(prompt->asked().last().text, s("更新客户信息时发生错误：数据库读写失败（详见日志）"));
        // The typed 222 must not stay on screen: after the failed write the list has the stored
        // 111 again.
        QCOMPARE(page.get_customers().first()->phone, s("111"));
        QCOMPARE(shown_names(page), QStringList{s("甲公司")});
        QVERIFY(log.seen.isEmpty());
        STORE_MATCHES(page);
    }

    // ---- adding ----

    void add_from_another_page()
    {
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        page.load_customers();
        search(page, s("甲"));
        SignalLog log(page);
        // Returns the customer that was added, or null when the store refused it, as
        // failed_add_leaves_the_list shows; a caller has to test it before use.
        const auto added = page.add_customer_object(Customer{.name = s("乙公司"), .address = s("江苏省苏州市某路1号")});
        QVERIFY(added && added->id);
        QCOMPARE(added->province, s("江苏省"));
        // The same object, not an equal copy: the caller and the page's list share one record.
        QCOMPARE(vnk_test::probe(page).items.last().as<Customer>(), added.get());
        QCOMPARE(toasts().last(), s("客户添加成功"));
        QCOMPARE(log.seen, (QStringList{"customer_updated", "single_change_made"}));
        QCOMPARE(shown_names(page), QStringList{s("甲公司")});   // the search stays in force
        search(page, s("乙"));
        QCOMPARE(shown_names(page), QStringList{s("乙公司")});
        // No duplicate check on adding: a second customer of one name.
        QVERIFY(page.add_customer_object(Customer{.name = s("乙公司")}));
        // The first customer and two of the same name. Only an edit refuses a taken name.
        QCOMPARE(vnk_test::probe(page).items.size(), 3);
        STORE_MATCHES(page);
    }

    // The page's own form, added or edited, stays open with what was typed after a refusal or a
    // failed store, and says why; once the cause is gone the same form saves what it holds.
    void refused_or_failed_form_keeps_what_was_typed_data()
    {
        // In each row `told` is the beginning of the one message expected, and `fixed` is what the
        // second save stores. With an empty `fault` the refusal comes from the name itself, so a
        // different name is what removes the cause.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("fault");     // SQL that makes the store fail; "" for none
        QTest::addColumn<QString>("typed");     // the name typed
        QTest::addColumn<QString>("told");      // how the refusal or failure begins
        QTest::addColumn<QString>("fixed");     // the name typed after it (the fault removed)
        QTest::newRow("edit to a taken name") << true << QString() << s("乙公司") << s("已存在同名客户「乙公司」")
                                              << s("丙公司");
        QTest::newRow("edit, disk full")
            << true << QStringLiteral("CREATE TRIGGER fault BEFORE UPDATE ON customers BEGIN SELECT RAISE(ABORT, '磁盘已满'); END")
            << s("甲公司新名") << s("保存客户信息时发生错误：") << s("甲公司新名");
        QTest::newRow("add, disk full")
            << false << QStringLiteral("CREATE TRIGGER fault BEFORE INSERT ON customers BEGIN SELECT RAISE(ABORT, '磁盘已满'); END")
            << s("丁公司") << s("保存客户信息时发生错误：") << s("丁公司");
    }
    void refused_or_failed_form_keeps_what_was_typed()
    {
        QFETCH(bool, editing);
        QFETCH(QString, fault);
        QFETCH(QString, typed);
        QFETCH(QString, told);
        QFETCH(QString, fixed);
        reset_customers({Customer{.name = s("甲公司"), .phone = s("111")}, Customer{.name = s("乙公司")}});
        CustomerTab page;
        page.load_customers();
        if (!fault.isEmpty())
            run_sql(fault);
        SignalLog log(page);
        bool kept = false;
        bool closed_after_fix = false;
        // Saves twice in one and the same form. The first save has to fail and leave the form open
        // with the typed name and phone, then the cause is removed and the second must close it.
        // If it does not, the form is rejected so that the modal call returns and the checks below
        // can fail.
        vnk_test::on_dialog<CustomerDialog>([&](CustomerDialog* d) {
            d->name_input->setText(typed);
            d->phone_input->setText(QStringLiteral("13912345678"));
            QTest::mouseClick(d->save_button, Qt::LeftButton);
            kept = d->isVisible() && d->name_input->text() == typed && d->phone_input->text() == "13912345678";
            if (!fault.isEmpty())
                run_sql(QStringLiteral("DROP TRIGGER fault"));
            d->name_input->setText(fixed);
            QTest::mouseClick(d->save_button, Qt::LeftButton);
            closed_after_fix = !d->isVisible();
            if (d->isVisible())
                d->reject();
        });
        if (editing)
            page._edit_customer_object(page.get_customers().first());
        else
            QTest::mouseClick(button(page, s("添加客户")), Qt::LeftButton);
        QVERIFY(kept);
        QVERIFY2(prompt->asked().first().text.startsWith(told), qPrintable(prompt->asked().first().text));
        // One message for the first save and none for the second. The signals below come once
        // only, so the failed save must have sent none.
        QCOMPARE(prompt->asked().size(), 1);
        QVERIFY(closed_after_fix);
        QCOMPARE(log.seen, (QStringList{"customer_updated", "single_change_made"}));
        QVERIFY(shown_names(page).contains(fixed));
        // The edit leaves two customers, the add makes a third; a failed first try must not have
        // stored one of its own.
        QCOMPARE(store().load_customers().size(), editing ? 2 : 3);
        STORE_MATCHES(page);
    }

    void failed_add_leaves_the_list()
    {
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        page.load_customers();
        run_sql("CREATE TRIGGER no_insert BEFORE INSERT ON customers BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
        SignalLog log(page);
        QVERIFY(!page.add_customer_object(Customer{.name = s("乙公司")}));
        QVERIFY(prompt->asked().last().text.startsWith(s("保存客户时发生错误：")));
        // The new customer must not remain in the list after the failed insert, or the page would
        // show a record that the store does not have.
        QCOMPARE(vnk_test::probe(page).items.size(), 1);
        QVERIFY(log.seen.isEmpty());
        QVERIFY(toasts().isEmpty());
        STORE_MATCHES(page);
    }

    // ---- importing ----

    void import_messages_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QStringList>("messages");   // title, text, title, text, ...
        QTest::addColumn<int>("added");

        QList<QStringList> ten, eleven;
        QStringList ten_lines;
        // The first ten nameless rows go into `ten`, the eleventh into `eleven`. Row i of the list
        // is sheet row i + 2, below the header.
        for (int i = 0; i < 11; ++i) {
            (i < 10 ? ten : eleven) << QStringList{QString(), QStringLiteral("无名%1").arg(i)};
            if (i < 10)
                ten_lines << QStringLiteral("第 %1 行：公司名称不能为空").arg(i + 2);
        }
        // Joined before the good row is added, so `eleven` gets eleven nameless rows in a run and
        // its good row only at the end.
        eleven = ten + eleven;
        ten << QStringList{s("新公司"), QString()};
        eleven << QStringList{s("新公司"), QString()};

        // The second name has a blank in front and an ideographic space behind, and still counts
        // as the stored 甲公司.
        QTest::newRow("every name stored")
            << QList<QStringList>{{s("甲公司"), s("x")}, {s(" 甲公司\u3000"), s("y")}}
            << QStringList{s("成功"), s("成功导入 0 条客户数据\n跳过 2 条同公司名称客户（已存在，未覆盖）")} << 0;
        QTest::newRow("no data rows") << QList<QStringList>{} << QStringList{s("成功"), s("成功导入 0 条客户数据")}
                                      << 0;
        // The first of two equal names is imported and the second skipped, although neither was
        // stored before the import.
        QTest::newRow("one name twice in the file")
            << QList<QStringList>{{s("新公司"), s("a")}, {s("新公司"), s("b")}}
            << QStringList{s("成功"), s("成功导入 1 条客户数据\n跳过 1 条同公司名称客户（已存在，未覆盖）")} << 1;
        // A name is compared as it is stored: what cannot be seen makes no second customer.
        QTest::newRow("stored name with hidden characters")
            << QList<QStringList>{{s("\u202E甲公司"), s("x")}, {s("甲\u200B公司\t"), s("y")}, {s("新\u2066公司 "), s("z")}}
            << QStringList{s("成功"), s("成功导入 1 条客户数据\n跳过 2 条同公司名称客户（已存在，未覆盖）")} << 1;
        QTest::newRow("letter case differs") << QList<QStringList>{{s("ABC五金"), QString()}}
                                             << QStringList{s("成功"), s("成功导入 1 条客户数据")} << 1;
        QTest::newRow("ten problems")
            << ten
            << QStringList{s("导入警告"), s("导入过程中发现以下问题：\n") + ten_lines.join('\n'), s("成功"),
                           s("成功导入 1 条客户数据")}
            << 1;
        QTest::newRow("eleven problems")
            << eleven
            << QStringList{s("导入警告"),
                           s("导入过程中发现以下问题：\n") + ten_lines.join('\n') + s("\n... 以及其他 1 个错误"), s("成功"),
                           s("成功导入 1 条客户数据")}
            << 1;
        // More rows left out than a box lists: every one of them can be copied.
        QStringList hundred_lines;
        // Only the first ten are listed in the box, with 90 more counted; the clipboard must hold
        // all one hundred lines, each ended by a line break. The "clipboard" entry among the
        // messages also tells the test to press the copy button.
        QList<QStringList> hundred;
        for (int i = 0; i < 100; ++i) {
            hundred << QStringList{QString(), QStringLiteral("无名%1").arg(i)};
            hundred_lines << QStringLiteral("第 %1 行：公司名称不能为空").arg(i + 2);
        }
        hundred << QStringList{s("新公司"), QString()};
        QTest::newRow("a hundred problems, copied")
            << hundred
            << QStringList{s("导入警告"),
                           s("导入过程中发现以下问题：\n") + hundred_lines.mid(0, 10).join('\n') + s("\n... 以及其他 90 个错误"),
                           s("成功"), s("成功导入 1 条客户数据"), s("clipboard"), hundred_lines.join('\n') + '\n'}
            << 1;
    }
    void import_messages()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(QStringList, messages);
        QFETCH(int, added);
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("abc五金")}});
        CustomerTab page;
        page.load_customers();
        SignalLog log(page);
        prompt->answer(write_book("book.xlsx", {s("公司名称"), s("联系人")}, rows));
        const bool copied = messages.contains(s("clipboard"));
        // Up to ten problems fit in the box, which then needs no scripted answer. The ten-problem
        // book has 11 rows with its good one, the eleven-problem book 12, so more than 11 rows
        // means that the box offers buttons: 0 copies, 1 closes.
        if (rows.size() > 11)
            prompt->answer(copied ? 0 : 1);
        // Emptied so that text left from earlier cannot pass for a copy made by this import.
        QGuiApplication::clipboard()->clear();
        page.import_customers();
        QStringList asked;
        // The first entry is the file choice, which is the same for each row and so is left out.
        for (const auto& a : prompt->asked().mid(1))
            if (a.kind != QLatin1String("progress"))   // the boxes of the work on workers
                asked << a.title << a.text;
        if (copied)
            asked << s("clipboard") << QGuiApplication::clipboard()->text();
        QCOMPARE(asked, messages);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(vnk_test::probe(page).items.size(), 2 + added);
        // An import that added nothing changed nothing, so it sends no signal.
        QCOMPARE(log.seen, added ? QStringList{"customer_updated"} : QStringList{});
        STORE_MATCHES(page);
        // Names are stored in their cleaned form: cleaning them once more must change nothing.
        for (const Customer& c : store().load_customers())
            QCOMPARE(c.name, clean_record_text(c.name));
    }

    void import_failures_change_nothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cause");
        QTest::newRow("old Excel file") << "客户.xls" << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1junk", 12)
                                        << s("Excel 97-2003");
        QTest::newRow("CSV file") << "客户.csv" << QByteArray("公司名称,联系人\n甲公司,王某\n")
                                  << s("这是 CSV 文件，请在表格软件里另存为 .xlsx 后再导入");
        QTest::newRow("missing file") << "" << QByteArray() << s("找不到工作簿文件");
    }
    void import_failures_change_nothing()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cause);
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        page.load_customers();
        // An empty `file` stands for a path where no workbook is ever written.
        QString path = QDir(vnk_test::make_temp_dir()).filePath(file.isEmpty() ? QStringLiteral("gone.xlsx") : file);
        if (!file.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        prompt->answer(path);
        // Set before the import, so that engine warnings with this text are expected while it
        // runs. How many come is not checked.
        vnk_test::ExpectedWarnings engine_log({QStringLiteral("damaged workbook")});
        page.import_customers();
        // The file choice, the box of the read on a worker, the failure.
        QCOMPARE(prompt->asked().size(), 3);
        QCOMPARE(prompt->asked()[1].kind, s("progress"));
        QCOMPARE(prompt->asked()[2].title, s("错误"));
        // Two layers speak here: the page's own words, then those of the import, and after them
        // the cause that differs from row to row.
        QVERIFY2(prompt->asked()[2].text.startsWith(s("导入客户数据时发生错误：导入客户数据失败：")),
                 qPrintable(prompt->asked()[2].text));
        QVERIFY2(prompt->asked()[2].text.contains(cause), qPrintable(prompt->asked()[2].text));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(vnk_test::probe(page).items.size(), 1);
        STORE_MATCHES(page);
    }

    void cancelled_file_choice_does_nothing()
    {
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        // An invalid QVariant stands for a file dialog that was cancelled.
        prompt->answer(QVariant());
        page.import_customers();
        prompt->answer(QVariant());
        page.export_customers();
        // Two file choices and nothing else: no progress box, no message.
        QCOMPARE(prompt->asked().size(), 2);
        QVERIFY(toasts().isEmpty());
    }

    void failed_import_write_keeps_list_and_store()
    {
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        page.load_customers();
        // Fails on the second of three customers only, after 新一 has already been inserted. The
        // import must therefore be undone as a whole, leaving just the one customer from before.
        run_sql("CREATE TRIGGER no_insert BEFORE INSERT ON customers WHEN NEW.name = '新二' "
                "BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
        SignalLog log(page);
        prompt->answer(write_book("book.xlsx", {s("公司名称")}, {{s("新一")}, {s("新二")}, {s("新三")}}));
        page.import_customers();
        QVERIFY(prompt->asked().last().text.startsWith(s("导入客户数据时发生错误：")));
        QCOMPARE(vnk_test::probe(page).items.size(), 1);
        QVERIFY(log.seen.isEmpty());
        QCOMPARE(store().load_customers().size(), 1);
        STORE_MATCHES(page);
    }

    void import_after_a_failed_load_deletes_nothing()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}, Customer{.name = s("丙公司")}});
        // With the table renamed, the page's read fails and its list stays empty while three
        // customers are still stored. The name is put back before the import.
        run_sql("ALTER TABLE customers RENAME TO customers_away");
        CustomerTab page;
        page.load_customers();   // it fails: the list is empty
        run_sql("ALTER TABLE customers_away RENAME TO customers");
        QCOMPARE(prompt->asked().size(), 1);
        QVERIFY(prompt->asked().first().text.startsWith(s("加载客户数据时发生错误：")));
        QVERIFY(vnk_test::probe(page).items.isEmpty());

        // One name is stored already and two are new. The import has to compare with the store and
        // not with the page's empty list: 乙公司 is skipped, and 3 + 2 = 5 customers are in the store
        // and on the page afterwards. Treating the empty list as the full one would duplicate 乙公司
        // or lose the other stored customers.
        prompt->answer(write_book("book.xlsx", {s("公司名称")}, {{s("乙公司")}, {s("丁公司")}, {s("戊公司")}}));
        page.import_customers();
        QCOMPARE(prompt->asked().last().text, s("成功导入 2 条客户数据\n跳过 1 条同公司名称客户（已存在，未覆盖）"));
        QCOMPARE(store().load_customers().size(), 5);
        QCOMPARE(vnk_test::probe(page).items.size(), 5);
        STORE_MATCHES(page);
    }

    // ---- exporting ----

    void export_file_names_data()
    {
        // The ending is compared without regard to case and kept as typed; any other one, even
        // .xls, has .xlsx added behind it.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "客户" << "客户.xlsx";
        QTest::newRow("suffix") << "客户.xlsx" << "客户.xlsx";
        QTest::newRow("suffix in capitals") << "客户.XLSX" << "客户.XLSX";
        QTest::newRow("another suffix") << "客户.xls" << "客户.xls.xlsx";
    }
    void export_file_names()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("=1+1")}});
        CustomerTab page;
        page.load_customers();
        vnk_test::probe(page).model->set_checked(1, true);   // ticks play no part
        const QDir dir(vnk_test::make_temp_dir());
        prompt->answer(dir.filePath(typed));
        page.export_customers();
        // The folder holds exactly one file, so the export has left no temporary file beside it.
        QCOMPARE(dir.entryList(QDir::Files), QStringList{written});
        QCOMPARE(SQLiteManager::import_customers(dir.filePath(written)).first.size(), 2);
        QCOMPARE(toasts().last(), s("客户数据导出成功"));
        // A name that looks like a formula is written as text.
        const XlsxWorkbook book = XlsxWorkbook::load(dir.filePath(written));
        // Sheet positions count from 1: row 3 is the second customer, under the header and 甲公司,
        // and column 1 is the name.
        const XlsxValue cell = book.sheet(book.active_sheet()).value(3, 1);
        QCOMPARE(cell.type(), XlsxValue::Type::Text);
        QCOMPARE(cell.to_string(), s("=1+1"));
    }

    // A stored customer the import would not bring back (no name, a name twice) is exported
    // all the same, and the page says which rows of the sheet those are.
    void export_names_the_rows_that_do_not_come_back()
    {
        reset_customers({Customer{.name = s("甲公司")}, Customer{.name = s("乙公司")}, Customer{.name = s("丙公司")}});
        // Made with plain SQL, since an edit on the page refuses a name that is taken. On the
        // sheet the three customers become row 2 (甲公司), row 3 (no name) and row 4 (甲公司 again), the
        // numbers that the message uses.
        run_sql(QStringLiteral("UPDATE customers SET name = '' WHERE name = '乙公司'"));
        run_sql(QStringLiteral("UPDATE customers SET name = '甲公司' WHERE name = '丙公司'"));
        CustomerTab page;
        page.load_customers();
        const QDir dir(vnk_test::make_temp_dir());
        prompt->answer(dir.filePath("客户"));
        page.export_customers();
        QCOMPARE(prompt->asked().last().title, s("导出客户"));
        QCOMPARE(prompt->asked().last().text,
                 s("客户数据导出成功。这张表再导入时，有 2 行不能照原样回来：\n第 3 行：没有公司名称，再导入时这一行会被跳过\n"
                   "第 4 行：公司名称「甲公司」和第 2 行相同，再导入时只导入第 2 行"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        const XlsxWorkbook book = XlsxWorkbook::load(dir.filePath("客户.xlsx"));
        QCOMPARE(book.sheet(book.active_sheet()).max_row(), 4);   // every stored customer is in it
    }

    void export_of_an_empty_search_and_a_failed_export()
    {
        reset_customers({Customer{.name = s("甲公司")}});
        CustomerTab page;
        page.load_customers();
        search(page, s("没有这个"));
        const QDir dir(vnk_test::make_temp_dir());
        prompt->answer(dir.filePath("空"));
        page.export_customers();
        // A search without a match still writes a readable workbook, with no customers in it, and
        // counts as a success.
        QVERIFY(SQLiteManager::import_customers(dir.filePath("空.xlsx")).first.isEmpty());
        QCOMPARE(toasts().last(), s("客户数据导出成功"));

        // The folder in this path does not exist and the export does not create it; it reports the
        // failure and logs it exactly once.
        prompt->answer(dir.filePath("没有的文件夹/客户.xlsx"));
        vnk_test::ExpectedWarnings engine_log({QStringLiteral("saving failed")});
        page.export_customers();
        QCOMPARE(engine_log.count(QStringLiteral("saving failed")), 1);
        // The file layer's failure, in Chinese.
        QVERIFY2(prompt->asked().last().text.startsWith(s("导出客户数据时发生错误：文件夹不存在：")),
                 qPrintable(prompt->asked().last().text));
    }

    // ---- how it looks ----

    void render_each_theme_data() { vnk_test::theme_rows(); }
    void render_each_theme()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        clear_icon_cache();
        // Set up before the page is built, so that warnings from building, styling and painting
        // are caught too.
        vnk_test::WarningCatcher warnings;
        reset_customers(shop_customers(300));
        CustomerTab page;
        page.load_customers();
        page.refresh_icons();
        // Two ticked rows, so that the picture shows the ticked look beside the plain one.
        vnk_test::probe(page).model->set_checked(1, true);
        vnk_test::probe(page).model->set_checked(3, true);
        page.resize(1280, 720);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(vnk_test::save_gallery(&page, "customers-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&page), QStringList());

        // A copy that the form is given by address, so it has to outlive the form. Being declared
        // first, it is destroyed last. The form also goes before the page that is its parent, so
        // the page does not try to delete it.
        const Customer c = *page.get_customers()[2];
        CustomerDialog form(&c, &page);
        form.parse_text->setPlainText(s("联系人：王经理\n电话：0574-88886666"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(vnk_test::save_gallery(&form, "customer-form-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&form), QStringList());
        QStringList problems = warnings.messages();
        // Left out because it comes from the offscreen platform and not from the page; any other
        // warning fails the test.
        problems.removeIf([](const QString& m) { return m.contains("propagateSizeHints"); });   // offscreen platform
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        themes.apply_theme("light");
        clear_icon_cache();
    }
};

// Supplies main() for this test. The moc file is included after it because the Q_OBJECT class is
// defined in a .cpp file: its meta-object code needs the full class, and without it the program
// does not link.
VNK_WIDGET_TEST_MAIN(TestCustomerTab)
#include "tst_customer_tab.moc"
