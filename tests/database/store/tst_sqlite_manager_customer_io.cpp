// Customer workbooks: import of real workbooks (written by the engine, openpyxl and LibreOffice)
// and export read back by the engine and by openpyxl.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <memory>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/hostile_texts.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

// Tests how customers travel between Excel files and SQLiteManager. A test lays out cells as a
// grid or as raw bytes, saves them as a file in its own temporary folder and passes the file to
// the static import functions; the export tests run the other way and read the written book back.
// Results are compared as field maps through dicts and refusals as message texts through error_of,
// so a change of wording in the manager shows up here. Data functions pass cell values as test
// columns, which is why XlsxValue has to be a Qt metatype. Messages give the sheet's own row
// numbers, with the header counted.
Q_DECLARE_METATYPE(XlsxValue)

namespace {

using Sheet = QList<QList<XlsxValue>>;

// Makes a text cell whatever the characters are: t("1") is the text 1, while XlsxValue::integer(1)
// is a number. The import treats the two differently, so the choice matters in each grid.
XlsxValue t(const char* s) { return XlsxValue::text(QString::fromUtf8(s)); }

// Copies a grid into a sheet, from zero-based list positions to one-based cells: rows[2][1] lands
// in row 3, column 2. Empty values are not written but keep their position, so an empty row in the
// grid leaves a real gap and later rows keep their numbers.
void fill(XlsxSheet& ws, const Sheet& rows)
{
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].is_empty())
                ws.set_value(r + 1, c + 1, rows[r][c]);
}

// Saves one grid as the first sheet of a new workbook. An empty grid still gives a valid workbook,
// only without cells, which is how the test of an empty sheet gets its file.
void write_book(const QString& path, const Sheet& rows)
{
    XlsxWorkbook wb;
    fill(wb.sheet(0), rows);
    wb.save(path);
}

// Turns customers into field maps in list order, so a comparison covers the fields of each
// customer and their sequence.
QList<QVariantMap> dicts(const QList<Customer>& customers)
{
    QList<QVariantMap> out;
    for (const Customer& c : customers)
        out.append(c.to_dict());
    return out;
}

// Runs a call that should be refused and returns the text of its UserError. When nothing is thrown
// it returns a marker that matches no expected message, so a missing error fails the comparison.
// An exception of another type is not caught here and passes on to the caller.
QString error_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const UserError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The whole refusal text, compared for equality. It is expected for an unrecognised title, for a
// sheet with other columns only and for a sheet with no cells.
const QString NO_NAME_COLUMN = QStringLiteral(
    "导入客户数据失败：没有找到公司名称列：表格最上面几行里要有一列叫「公司名称」（或「客户名称」），请改好表头后再导入");

// The customers that customer_book.py writes on its active sheet, as the import must read them:
// its formula name is the result a spreadsheet program stored, and named when none was stored.
QList<Customer> customers_of_the_python_book(bool results_stored)
{
    QList<Customer> out = {
        // 杭州甲公司: typed as a number its account kept only 15 significant digits; the row is
        // named, not imported with a wrong account.
        Customer{.name = "乙公司", .phone = "0571-88886666", .bank_account = "6222021234567890123"},
        // The row whose name is three blanks is no customer: a name is stored without end blanks.
    };
    // Added last because the import keeps the order of the sheet, where the formula row comes
    // after the others.
    if (results_stored)
        out.append(Customer{.name = "丙公司"});
    return out;
}

}  // namespace

// The import and export functions are static, so these tests need no database; only the round trip
// at the end opens one. A slot ending in _data feeds the slot of the same name, which then runs
// once for each row.
class TestSqliteManagerCustomerIo : public QObject {
    Q_OBJECT

    QString dir_;
    // Usable only after init() has set the folder.
    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

private slots:
    // Qt Test calls this before each test function and again before each data row, so tests can
    // reuse fixed names such as h.xlsx without finding an older file.
    void init() { dir_ = vnk_test::make_temp_dir(); }

    void headers_with_required_marks_data()
    {
        // The column names and types must match the QFETCH lines of the test itself.
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("recognised");
        QTest::newRow("plain") << "公司名称" << true;
        QTest::newRow("leading asterisk") << "*公司名称" << true;
        QTest::newRow("trailing asterisk") << "公司名称*" << true;
        QTest::newRow("full-width required mark") << "公司名称（必填）" << true;
        QTest::newRow("ASCII required mark") << "公司名称(必填)" << true;
        QTest::newRow("asterisk and mark") << "*公司名称（必填）" << true;
        QTest::newRow("spaces around") << "  公司名称 " << true;
        QTest::newRow("full-width and no-break spaces around") << "\u3000公司名称\u00a0" << true;
        // What shops' own sheets call the column.
        QTest::newRow("customer name") << "客户名称" << true;
        QTest::newRow("unit name") << "单位名称(必填)" << true;
        // Marks and blanks are dropped only at the ends of a title. A blank within it, or the word
        // for "required" without parentheses, makes it a different title.
        QTest::newRow("space inside") << "公司 名称" << false;
        QTest::newRow("mark without parentheses") << "公司名称必填" << false;
    }

    // Without a company-name column nothing can be imported: said so, never a success of nothing.
    void headers_with_required_marks()
    {
        QFETCH(QString, header);
        QFETCH(bool, recognised);
        const QString file = path("h.xlsx");
        // The sheet holds a complete data row in each case, so a refusal can only come from the
        // header and not from an empty table.
        write_book(file, {{XlsxValue::text(header), t("电话")}, {t("甲公司"), t("1")}});
        if (!recognised) {
            QCOMPARE(error_of([&] { SQLiteManager::import_customers(file); }), NO_NAME_COLUMN);
            return;
        }
        // Reads the same rows as import_customers but returns the customers alone, without the row
        // messages.
        const QList<Customer> got = SQLiteManager::_read_customers_from_excel(file);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].name, QStringLiteral("甲公司"));
    }

    // The header is found as the product import finds it: under a title row or two, by any of
    // the titles a column goes by; a formula gives the result the file stored, and one without a
    // stored result is named, never imported as its text.
    void header_rows_and_formula_cells()
    {
        // As a spreadsheet program leaves it: a merged title, a blank row, then the header; a
        // formula with its stored result, and one without (a program that never calculates).
        const QString file = path("titled.xlsx");
        // Builds a cell with its text inline, so the sheet needs no shared string table. The value
        // goes into the XML unescaped and must not contain characters such as & or <.
        const auto text = [](const char* ref, const char* value) {
            return QByteArray("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
        };
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Raw XML is used because the test needs exact control over what is stored: row 2 is
        // absent, B6 has a formula with a result, and B7 has a formula alone. Row 5 has a phone
        // but no name. Of the four data rows, 4 and 6 become customers and 5 and 7 become
        // messages.
        out.write(xlsx_fixture::zip(xlsx_fixture::minimal(
            "<row r=\"1\">" + text("A1", "2026 年客户名单") + "</row>"
            "<row r=\"3\">" + text("A3", "序号") + text("B3", "客户名称") + text("C3", "联系电话") + text("D3", "详细地址") + "</row>"
            "<row r=\"4\"><c r=\"A4\"><v>1</v></c>" + text("B4", "甲公司") + text("C4", "13800000000")
                + text("D4", "浙江省杭州市西湖区文三路1号") + "</row>"
            "<row r=\"5\"><c r=\"A5\"><v>2</v></c>" + text("C5", "13900000000") + "</row>"
            "<row r=\"6\"><c r=\"A6\"><v>3</v></c><c r=\"B6\" t=\"str\"><f>\"乙\"&amp;\"公司\"</f><v>乙公司</v></c></row>"
            "<row r=\"7\"><c r=\"A7\"><v>4</v></c><c r=\"B7\"><f>A3</f></c>" + text("C7", "13700000000") + "</row>",
            "<mergeCells count=\"1\"><mergeCell ref=\"A1:D1\"/></mergeCells>")));
        out.close();
        const auto [customers, messages] = SQLiteManager::import_customers(file);
        // The sheet has no province or city column: both values are taken from the address,
        // 浙江省杭州市西湖区文三路1号. The second customer has no address and so no region.
        QCOMPARE(dicts(customers), dicts({Customer{.name = "甲公司", .phone = "13800000000", .address = "浙江省杭州市西湖区文三路1号",
                                                   .province = "浙江省", .city = "杭州市"},
                                          Customer{.name = "乙公司"}}));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0], QStringLiteral("第 5 行：公司名称不能为空"));
        // Only the start and end are checked here; the full wording of this message is compared in
        // import_books_of_other_programs.
        QVERIFY2(messages[1].startsWith(QStringLiteral("第 7 行：公司名称是公式「=A3」")), qPrintable(messages[1]));
        QVERIFY2(messages[1].endsWith(QStringLiteral("这一行没有导入")), qPrintable(messages[1]));
    }

    void rows_become_customers()
    {
        const QString file = path("rows.xlsx");
        const XlsxValue none;
        // The rows are counted as they stand in the sheet, including the header and the blank
        // fourth row. That puts the account kept as a number in row 6 and the phone 1.5 in row 8.
        write_book(file, {
            // Any column order; an unknown column; "电话" twice (the rightmost wins).
            {t("电话"), t("备注"), t("税号"), t("公司名称"), t("地址"), t("电话"), t("银行账号")},
            {t("旧号码"), t("x"), t("91330100"), t("甲公司"), t("浙江省杭州市西湖区文三路1号"), t("0571-1"), none},
            {none, none, none, none, t("没有名称的地址"), none, none},     // no name: skipped
            {},                                                         // blank row: skipped
            {none, none, none, XlsxValue::integer(0), none, none, none},   // numeric zero: no name
            {none, none, none, t("甲公司"), none, XlsxValue::integer(13800138000), XlsxValue::number(6222021234567890123.0)},
            {none, none, none, t("  空格\u202E  "), none, t(" 0138 "), t("6222021234567890123")},
            {none, none, none, XlsxValue::integer(123), none, XlsxValue::number(1.5), none},
        });
        const QList<Customer> got = SQLiteManager::_read_customers_from_excel(file);
        const QList<Customer> want = {
            Customer{.name = "甲公司", .phone = "0571-1", .address = "浙江省杭州市西湖区文三路1号",
                     .tax_id = "91330100", .province = "浙江省", .city = "杭州市"},
            // A long number lost its last digits and a phone with a fraction is no phone: those
            // rows are named, not imported.
            // The name as every road stores it; the other fields exactly as typed.
            Customer{.name = "空格", .phone = " 0138 ", .bank_account = "6222021234567890123"},
        };
        QCOMPARE(dicts(got), dicts(want));
        const QStringList messages = SQLiteManager::import_customers(file).second;
        // The messages belong to rows 3, 6 and 8. Row 3 has an address but no name. Row 5 holds
        // nothing but a zero as its name and adds no message, unlike a zero next to a phone
        // number, which is reported.
        QCOMPARE(messages.size(), 3);
        QVERIFY2(messages[1].startsWith(QStringLiteral("第 6 行：账号在表格里存成了数字，后几位已丢失")), qPrintable(messages[1]));
        QCOMPARE(messages[2], QStringLiteral("第 8 行：电话在表格里存成了带小数的数字（1.5），不是完整的号码；这一行没有导入"));
        // An imported customer is not yet a database row, so it must not carry an id.
        for (const Customer& c : got)
            QCOMPARE(c.id, std::nullopt);
    }

    // Imported names take the form every road stores them in; a name of invisible characters
    // alone is no name, and said so when the row holds other data.
    void hostile_names_data() { vnk_test::hostile_text_rows(QStringLiteral("杭州甲公司")); }
    // The test data gives a name as typed and the form in which it must be stored. The third sheet
    // row has a name made only of a blank, a direction mark, a zero-width space and a tab; its
    // phone number is what makes the import report the row instead of passing over it.
    void hostile_names()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const QString file = path("hostile.xlsx");
        write_book(file, {{t("公司名称"), t("电话")},
                          {XlsxValue::text(typed), t("138")},
                          {XlsxValue::text(QStringLiteral(" \u202E\u200B\t")), t("139")}});
        const auto [customers, messages] = SQLiteManager::import_customers(file);
        QCOMPARE(customers.size(), 1);
        QCOMPARE(customers[0].name, stored);
        QCOMPARE(customers[0].phone, QStringLiteral("138"));
        QCOMPARE(messages, QStringList{QStringLiteral("第 3 行：公司名称不能为空")});
    }

    void only_some_columns_and_no_name_column()
    {
        // A column that the sheet lacks is no error as long as the name column is there; its field
        // simply stays empty.
        const QString some = path("some.xlsx");
        write_book(some, {{t("公司名称"), t("电话")}, {t("甲"), t("138")}});
        QCOMPARE(dicts(SQLiteManager::_read_customers_from_excel(some)),
                 dicts({Customer{.name = "甲", .phone = "138"}}));

        const QString none = path("none.xlsx");
        write_book(none, {{t("联系人"), t("电话")}, {t("甲"), t("138")}, {t("乙"), t("139")}});
        QCOMPARE(error_of([&] { SQLiteManager::import_customers(none); }), NO_NAME_COLUMN);

        // A sheet without any cells has no header to find, so it gives the same message as a sheet
        // with the wrong columns.
        const QString empty = path("empty.xlsx");
        write_book(empty, {});
        QCOMPARE(error_of([&] { SQLiteManager::import_customers(empty); }), NO_NAME_COLUMN);

        // A header and no rows: nothing to import, and nothing wrong.
        const QString header_only = path("header_only.xlsx");
        write_book(header_only, {{t("公司名称"), t("电话")}});
        QCOMPARE(SQLiteManager::import_customers(header_only), (std::pair<QList<Customer>, QStringList>{}));
    }

    void active_sheet_is_read()
    {
        const QString file = path("active.xlsx");
        XlsxWorkbook wb;
        // Both sheets have a valid header and one customer, so reading the wrong sheet would also
        // succeed. Only the name tells them apart.
        fill(wb.sheet(0), {{t("公司名称")}, {t("第一页公司")}});
        fill(wb.add_sheet("客户"), {{t("公司名称")}, {t("第二页公司")}});
        // The index counts from zero, so 1 is the second sheet.
        wb.set_active_sheet(1);
        wb.save(file);
        const QList<Customer> got = SQLiteManager::_read_customers_from_excel(file);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].name, QStringLiteral("第二页公司"));
    }

    void import_reports_nameless_rows_and_progress_once()
    {
        const QString file = path("msg.xlsx");
        const XlsxValue none;
        // A row is reported when it has data in a column the import knows but no usable name. 备注
        // is not such a column, so row 4 stays silent, and blanks in the phone cell of row 5 do
        // not count as data.
        write_book(file, {
            {t("公司名称"), t("电话"), t("备注")},
            {t("甲"), none, none},
            {none, t("13900000000"), none},   // data without a name: reported
            {none, none, t("只有备注")},       // nothing the import takes: silent
            {none, t("   "), none},            // blanks only: silent
            {t("乙"), none, none},
            {XlsxValue::number(0), t("13800000000"), none},   // a zero is no name: said so
        });
        QList<int> progress;
        const auto [customers, messages] = SQLiteManager::import_customers(file, [&](int v) { progress.append(v); });
        QCOMPARE(customers.size(), 2);
        QCOMPARE(messages, (QStringList{QStringLiteral("第 3 行：公司名称不能为空"),
                                        QStringLiteral("第 7 行：公司名称是“0”，不是有效的公司名称，请填写客户的公司全称")}));
        // A list and not just the last value, so that a second call or a step in between would
        // fail the test.
        QCOMPARE(progress, QList<int>{100});
    }

    // A file that cannot be imported says why; a file of another kind is named as that kind,
    // never called damaged.
    void import_errors_data()
    {
        // Bytes are written to a file that is always named bad.xlsx, so the reason can only come
        // from the content and not from the extension.
        QTest::addColumn<QByteArray>("content");   // "missing": no file at all
        QTest::addColumn<QString>("reason");       // what follows "导入客户数据失败："; "" for any
        const QString save_as = QStringLiteral("，请在表格软件里另存为 .xlsx 后再导入");
        QTest::newRow("missing file") << QByteArray("missing") << QString();
        QTest::newRow("CSV text") << QByteArray("公司名称,电话\n甲,138\n")
                                  << QStringLiteral("这是 CSV 文件，请在表格软件里另存为 .xlsx 后再导入");
        QTest::newRow("CSV with a byte-order mark and semicolons")
            << QByteArray("\xEF\xBB\xBF公司名称;电话\r\n甲;138\r\n") << QStringLiteral("这是 CSV 文件") + save_as;
        // The length is given because the data ends in a zero byte: without it the constructor
        // would stop there and take 7 bytes instead of 8.
        QTest::newRow("Unicode text") << QByteArray("\xFF\xFE\x6C\x51\xF8\x53\t\x00", 8)
                                      << QStringLiteral("这是文本格式的表格（CSV 或 Unicode 文本）") + save_as;
        QTest::newRow("a web page saved as xls")
            << QByteArray("<html><body><table><tr><td>公司名称</td></tr></table></body></html>")
            << QStringLiteral("这是网页格式的表格（有的系统导出的 .xls 就是这种）") + save_as;
        QTest::newRow("plain text") << QByteArray("客户名单\n甲公司\n") << QStringLiteral("这是文本文件，不是 Excel 表格") + save_as;
        QTest::newRow("PDF") << QByteArray("%PDF-1.7\n%\xE2\xE3\n1 0 obj") << QStringLiteral("这是 PDF 文件，不是 Excel 表格") + save_as;
        QTest::newRow("picture") << xlsx_fixture::png(4, 4, 0xff0000) << QStringLiteral("这是图片文件，不是 Excel 表格，不能导入");
        // A Word document is a zip package just as a workbook is. What tells them apart here is
        // the relationship in _rels/.rels, whose target is word/document.xml.
        QTest::newRow("Word document")
            << xlsx_fixture::zip({{"[Content_Types].xml",
                                   "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                   "content-types\"/>"},
                                  {"_rels/.rels",
                                   "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                                   "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                                   "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                                   "</Relationships>"},
                                  {"word/document.xml", "<w:document/>"}})
            << QStringLiteral("这是 Word 文档，不是 Excel 表格，不能导入");
        // The 8 signature bytes and 504 zeros make 512 bytes, so the file is recognised by its
        // signature without any workbook content behind it.
        QTest::newRow("Excel 97-2003 workbook") << QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0')
                                                << QStringLiteral("这是旧版 Excel 97-2003 工作簿（.xls），无法读取。请在 Excel 中另存为 .xlsx 后再试");
        // The zip itself is intact, but the sheet XML breaks off inside a cell tag. This is a real
        // workbook that cannot be read, and so the one row whose message must speak of damage.
        QTest::newRow("damaged workbook") << xlsx_fixture::zip(xlsx_fixture::minimal("<row r=\"1\"><c r=\"A1\""))
                                          << QString();
        // Unlike the "missing" row, this one does create a file, with no bytes in it.
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("这个文件是空的（0 字节），里面没有表格");
    }

    void import_errors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString file = path("bad.xlsx");
        if (content != "missing")
            vnk_test::write_file(file, content);
        int progress = 0;
        // The unreadable workbook also leaves a line in the log, which is announced here as
        // expected.
        vnk_test::ExpectedWarnings engine_log({QStringLiteral("damaged workbook")});
        const QString message = error_of([&] { SQLiteManager::import_customers(file, [&](int) { ++progress; }); });
        QVERIFY2(message.startsWith(QStringLiteral("导入客户数据失败：")), qPrintable(message));
        // The prefix is 9 characters long with its colon, so a longer message has a reason after
        // it. This matters for the missing file, whose reason is not compared.
        QVERIFY2(message.size() > 9, qPrintable(message));   // the reason follows
        if (!reason.isEmpty())
            QCOMPARE(message, QStringLiteral("导入客户数据失败：") + reason);
        else if (content != "missing")
            QVERIFY2(message.contains(QStringLiteral("已损坏")), qPrintable(message));
        // A refused import must not report progress, not even the final 100 that a finished one
        // gives.
        QCOMPARE(progress, 0);
    }

    // An ODS sheet (as WPS and LibreOffice save them) is named as one.
    void ods_sheet_is_named()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        const QString xlsx = path("客户.xlsx");
        write_book(xlsx, {{t("公司名称")}, {t("甲公司")}});
        // An ODS file is also a zip package, so the import has to look inside to name its kind. A
        // real file from LibreOffice is used instead of a handmade one.
        const QString ods = vnk_test::libreoffice_convert(xlsx, path("ods"), QStringLiteral("ods"), QStringLiteral("ods"));
        QVERIFY(!ods.isEmpty());
        QCOMPARE(error_of([&] { SQLiteManager::import_customers(ods); }),
                 QStringLiteral("导入客户数据失败：这是 ODS 表格文件，请在表格软件里另存为 .xlsx 后再导入"));
    }

    // Phone, account and tax id cells a spreadsheet keeps as numbers: whole numbers whose every
    // digit survived come as those digits, with a row message; any other number names its row,
    // which is not imported (never an account in exponent form, never one with wrong digits).
    void digit_cells_kept_as_numbers_data()
    {
        // Each cell is placed in row 2, directly below the header, which is why the messages begin
        // with that row. An empty stored text means the row is refused; an empty message means the
        // import has nothing to say.
        QTest::addColumn<QString>("column");
        QTest::addColumn<XlsxValue>("cell");
        QTest::addColumn<QString>("stored");    // the field's text; "" when the row is left out
        QTest::addColumn<QString>("message");
        QTest::newRow("phone 3.0") << "电话" << XlsxValue::number(3.0) << "3"
                                   << "第 2 行：电话在表格里存成了数字，已按 3 导入；开头的 0 存成数字时会丢掉，请核对";
        QTest::newRow("mobile phone") << "电话" << XlsxValue::integer(13800138000) << "13800138000"
                                      << "第 2 行：电话在表格里存成了数字，已按 13800138000 导入；开头的 0 存成数字时会丢掉，请核对";
        QTest::newRow("account of 12 digits") << "银行账号" << XlsxValue::number(622202123456.0) << "622202123456"
                                              << "第 2 行：银行账号在表格里存成了数字，已按 622202123456 导入；开头的 0 存成数字时会丢掉，请核对";
        // The longest number that is accepted. Spreadsheets keep 15 significant digits, so
        // 622202123456789 is still complete, and only a lost leading zero remains possible, which
        // the message mentions.
        QTest::newRow("account of 15 digits") << "银行账号" << XlsxValue::integer(622202123456789) << "622202123456789"
                                              << "第 2 行：银行账号在表格里存成了数字，已按 622202123456789 导入；开头的 0 存成数字时会丢掉，请核对";
        QTest::newRow("account of 19 digits, exponent form")
            << "银行账号" << XlsxValue::number(6.222021001001234e18) << ""
            << "第 2 行：账号在表格里存成了数字，后几位已丢失；这一行没有导入，请把这一列设成文本、填回完整的号码后再导入";
        // One digit past the limit. A double could hold 6222021001001230 exactly, but a
        // spreadsheet would already have replaced the sixteenth digit by 0, so the final 0 may not
        // be the real one and the row is refused.
        QTest::newRow("account of 16 digits written whole")
            << "银行账号" << XlsxValue::integer(6222021001001230) << ""
            << "第 2 行：账号在表格里存成了数字，后几位已丢失；这一行没有导入，请把这一列设成文本、填回完整的号码后再导入";
        QTest::newRow("tax id of 18 digits")
            << "税号" << XlsxValue::number(913301001234567890.0) << ""
            << "第 2 行：税号在表格里存成了数字，后几位已丢失；这一行没有导入，请把这一列设成文本、填回完整的号码后再导入";
        QTest::newRow("tax id of 15 digits") << "税号" << XlsxValue::integer(330100123456789) << "330100123456789"
                                             << "第 2 行：税号在表格里存成了数字，已按 330100123456789 导入；开头的 0 存成数字时会丢掉，请核对";
        QTest::newRow("phone with a fraction") << "电话" << XlsxValue::number(138.5) << ""
                                               << "第 2 行：电话在表格里存成了带小数的数字（138.5），不是完整的号码；这一行没有导入";
        // The same kind of long number is taken whole and without a message when the cell is text,
        // because no digits were lost.
        QTest::newRow("account typed as text") << "银行账号" << XlsxValue::text("6222021001001234567")
                                               << "6222021001001234567" << "";
        // A value that cannot be what its column holds names its row, which is left out.
        QTest::newRow("TRUE as tax id") << "税号" << XlsxValue::boolean(true) << ""
                                        << "第 2 行：税号是“TRUE”，不是税号；这一行没有导入";
        QTest::newRow("FALSE as contact") << "联系人" << XlsxValue::boolean(false) << ""
                                          << "第 2 行：联系人是“FALSE”，不是联系人；这一行没有导入";
        QTest::newRow("negative phone") << "电话" << XlsxValue::integer(-5) << ""
                                        << "第 2 行：电话是负数（-5），不是电话；这一行没有导入";
        QTest::newRow("date as phone") << "电话" << XlsxValue::date(QDateTime(QDate(2024, 3, 5), QTime(0, 0)))
                                       << "" << "第 2 行：电话是日期「2024-03-05」，不是电话；这一行没有导入";
        QTest::newRow("error value") << "地址" << XlsxValue::error(QStringLiteral("#REF!")) << ""
                                     << "第 2 行：地址是错误值「#REF!」；这一行没有导入";
        // A long number the spreadsheet showed in exponent form and the user copied as text.
        QTest::newRow("tax id as exponent text")
            << "税号" << XlsxValue::text("9.13E+17") << ""
            << "第 2 行：税号「9.13E+17」是科学计数法写的数字，后几位已丢失；这一行没有导入，请把这一列设成文本、填回完整的号码后再导入";
        // The blanks around the text do not hide the exponent form, and the message quotes it
        // without them.
        QTest::newRow("account as exponent text, lower case")
            << "银行账号" << XlsxValue::text(" 6.22848e+18 ") << ""
            << "第 2 行：银行账号「6.22848e+18」是科学计数法写的数字，后几位已丢失；这一行没有导入，请把这一列设成文本、填回完整的号码后再导入";
        // The text contains 2E0000, which on its own would look like an exponent. The whole text
        // has to be such a number before the row is refused, otherwise valid tax ids would be
        // lost.
        QTest::newRow("tax id with an E inside is text")
            << "税号" << XlsxValue::text("91330100MA2E0000X") << "91330100MA2E0000X" << "";
    }
    void digit_cells_kept_as_numbers()
    {
        QFETCH(QString, column);
        QFETCH(XlsxValue, cell);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        const QString file = path("digits.xlsx");
        // The second company shows that a refused row does not stop the import: it must arrive in
        // either case, and it is last in the list.
        write_book(file, {{t("公司名称"), XlsxValue::text(column)}, {t("甲公司"), cell}, {t("乙公司"), t("1")}});
        const auto [customers, messages] = SQLiteManager::import_customers(file);
        QCOMPARE(messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(customers.last().name, QStringLiteral("乙公司"));
        if (stored.isEmpty()) {
            QCOMPARE(customers.size(), 1);
            return;
        }
        QCOMPARE(customers.size(), 2);
        const QVariantMap fields = customers.first().to_dict();
        // The two header lists run in parallel: the position of a column title in one gives the
        // field key in the other. Changing the order of one list alone would make this look up the
        // wrong field.
        const QString field = SQLiteManager::CUSTOMER_HEADERS.value(int(SQLiteManager::CUSTOMER_HEADER_NAMES.indexOf(column)));
        QCOMPARE(fields.value(field).toString(), stored);
    }

    // The program's own export, imported again, gives the same records; a row it cannot carry
    // is named by the export.
    void export_says_which_rows_do_not_come_back()
    {
        const QString file = path("往返.xlsx");
        // The customer at index i is written to sheet row i + 2, below the header: the nameless
        // one at index 1 is row 3, the second 甲公司 at index 3 is row 5 and 丙公司 at index 4 is row 6.
        const QList<Customer> customers = {
            Customer{.name = "甲公司", .phone = "13800138000", .bank_account = "6222021001001234567", .tax_id = "0123"},
            Customer{.name = "", .contact = "无名客户的联系人", .phone = "139"},
            Customer{.name = "乙公司", .address = "浙江省杭州市西湖区文三路1号", .province = "浙江省", .city = "杭州市"},
            Customer{.name = "甲公司", .contact = "同名的另一家"},
            Customer{.name = " 丙公司", .phone = "0571-1"},
            Customer{.name = "=\"丁\"", .phone = "+86 138"},
        };
        const QStringList gaps = SQLiteManager::export_customers(customers, file);
        QCOMPARE(gaps, (QStringList{QStringLiteral("第 3 行：没有公司名称，再导入时这一行会被跳过"),
                                    QStringLiteral("第 5 行：公司名称「甲公司」和第 2 行相同，再导入时只导入第 2 行"),
                                    QStringLiteral("第 6 行：公司名称「丙公司」前后有空白或看不见的字符，再导入时会去掉")}));
        const auto [back, messages] = SQLiteManager::import_customers(file);
        QCOMPARE(messages, QStringList{QStringLiteral("第 3 行：公司名称不能为空")});
        // Every row the export did not name comes back exactly.
        QList<Customer> carried = {customers[0], customers[2], customers[5]};
        // Leaves out the rows the export named: the second 甲公司 is known by its contact, 丙公司 by its
        // name. What remains must equal the three customers that had no gap, including the one
        // whose name looks like a formula.
        QList<Customer> got;
        for (const Customer& c : back)
            if (c.contact.isEmpty() && c.name != QStringLiteral("丙公司"))
                got.append(c);
        QCOMPARE(dicts(got), dicts(carried));
        // Customers that can be carried in full give no gaps at all.
        QVERIFY(SQLiteManager::export_customers({customers[0], customers[2]}, path("whole.xlsx")).isEmpty());
    }


    void export_writes_text_rows()
    {
        const QString file = path("客户导出.xlsx");
        const QList<Customer> customers = {
            Customer{.name = "甲公司", .contact = "王", .phone = "013800138000", .address = "浙江省杭州市",
                     .bank_name = "工行", .bank_account = "6222021234567890123", .tax_id = "91330100MA2AAAAA1X",
                     .province = "浙江省", .city = "杭州市"},
            Customer{.name = "=1+1", .phone = "13800138000"},
            Customer{.name = "丙"},
        };
        QList<std::pair<int, int>> calls;
        SQLiteManager::export_customers(customers, file, [&](int done, int total) { calls.append({done, total}); });
        // The progress call comes once for each customer, with the number done and the total; the
        // header row is not counted.
        QCOMPARE(calls, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        const XlsxSheet& ws = wb.sheet(0);
        QStringList header;
        for (int c = 1; c <= ws.max_col(); ++c)
            header.append(ws.value(1, c).text_value());
        // The order of the columns is fixed, and the checks below rely on it: the phone is column
        // 3 and the account column 8.
        QCOMPARE(header, QStringList({"公司名称", "联系人", "电话", "地址", "省份", "城市", "开户银行", "银行账号", "税号"}));
        // The header and three customers.
        QCOMPARE(ws.max_row(), 4);
        // The leading zero survives only because the cell is text.
        QCOMPARE(ws.value(2, 3), t("013800138000"));
        QCOMPARE(ws.value(2, 8), t("6222021234567890123"));
        QCOMPARE(ws.value(3, 1), t("=1+1"));            // text, never a formula
        QCOMPARE(ws.value(3, 3), t("13800138000"));      // text, not 1.38e+10
        // The third customer has no phone: the cell has no value but is still drawn with its
        // border, so the table has no holes.
        QVERIFY(ws.value(4, 3).is_empty());
        QCOMPARE(ws.style(4, 3).border, XlsxBorder::thin_box());
        // A column is as wide as its longest text plus 4, with the header included. The account
        // has 19 characters, so 23; in column 2 the header with 3 characters is longer than 王, so
        // 7.
        QCOMPARE(ws.column_width(8), std::optional<double>(23));   // 19 digits + 4
        QCOMPARE(ws.column_width(2), std::optional<double>(7));    // "联系人" + 4
        // Freezing at row 2, column 1 keeps the header in view while the rows scroll.
        QCOMPARE(ws.frozen_cell(), (XlsxCellRef{2, 1}));
    }

    void export_of_no_customers_is_header_only()
    {
        const QString file = path("none.xlsx");
        int calls = 0;
        SQLiteManager::export_customers({}, file, [&](int, int) { ++calls; });
        // Progress is reported for each customer, so an empty list gives no call.
        QCOMPARE(calls, 0);
        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        QCOMPARE(wb.sheet(0).max_row(), 1);
        QCOMPARE(wb.sheet(0).max_col(), 9);
        // The exported header is one the import recognises, so the file reads back as an empty
        // list and not as an error.
        QCOMPARE(SQLiteManager::import_customers(file).first, QList<Customer>());
    }

    void export_failure_keeps_the_old_file()
    {
        const QString file = path("held.xlsx");
        vnk_test::write_file(file, "old");
        vnk_test::ExpectedWarnings engine_log({QStringLiteral("saving failed")});
        {
            // Makes renaming fail with EBUSY, as when another program holds the target, and lets
            // the other file operations through. The block ends the fault before the file is read
            // back and before the second failure below.
            vnk_test::FaultGuard faults([](FileOp op, const QString&) { return op == FileOp::Rename ? EBUSY : 0; });
            const QString message = error_of([&] { SQLiteManager::export_customers({Customer{.name = "甲"}}, file); });
            QVERIFY2(message.startsWith(QStringLiteral("导出数据失败：")), qPrintable(message));
        }
        // The old content must still be there, so an export may not touch the target before the
        // new file is complete.
        QCOMPARE(vnk_test::read_file(file), QByteArray("old"));
        // A failure without any injected fault: the target folder does not exist.
        const QString message =
            error_of([&] { SQLiteManager::export_customers({Customer{.name = "甲"}}, path("no-such-folder/x.xlsx")); });
        QVERIFY2(message.startsWith(QStringLiteral("导出数据失败：")), qPrintable(message));
        // Both failures must leave their line in the log, besides the message for the user.
        QCOMPARE(engine_log.count(QStringLiteral("saving failed")), 2);
    }

    // The customers stored in a real database go out and come back with the same nine fields.
    void round_trip_through_the_database()
    {
        SQLiteManager db(vnk_test::make_data_folder());
        // The customers are chosen for what a sheet could change: leading zeros, a name that looks
        // like a formula, the text 0 as a name, tabs and line breaks, and a character outside the
        // basic plane. The second one has a province that contradicts its address, so an import
        // that derived the region again would be noticed.
        QList<Customer> stored = {
            Customer{.name = "  前后有空格  ", .contact = "李", .phone = "013800138000",
                     .address = "广东省深圳市南山区科技园", .bank_name = "招商银行",
                     .bank_account = "6222021234567890123", .tax_id = "91440300MA5XXXXX0Q"}.ensure_region(),
            Customer{.name = "省市手填", .address = "北京市朝阳区", .province = "浙江省", .city = "宁波市"},
            Customer{.name = "0", .phone = "+86 138 0013 8000"},
            Customer{.name = "=SUM(A1:A2)", .tax_id = "00123"},
            Customer{.name = "𠀀字公司", .address = "\t换行\n地址"},
        };
        db.save_customers(stored);
        // The comparison uses the customers as loaded and not as written above, because storing
        // already changes some of them: a name loses its blanks at both ends.
        const QList<Customer> loaded = db.load_customers();
        QVERIFY(loaded.size() >= stored.size());
        QList<Customer> named;
        // A customer without a name is left out, since the import would skip that row and report
        // it.
        for (const Customer& c : loaded)
            if (!c.name.isEmpty())
                named.append(c);

        const QString file = path("round.xlsx");
        SQLiteManager::export_customers(named, file);
        const auto [back, messages] = SQLiteManager::import_customers(file);
        QVERIFY(messages.isEmpty());
        QCOMPARE(dicts(back), dicts(named));
    }

    // Reads the export with a library independent of the engine, so an error that the engine makes
    // alike in writing and reading cannot hide.
    void export_read_by_openpyxl()
    {
        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("python3-openpyxl is not installed");
        const QString file = path("客户.xlsx");
        SQLiteManager::export_customers(
            {Customer{.name = "杭州甲公司", .phone = "13800138000", .bank_account = "6222021234567890123"},
             Customer{.name = "乙"}},
            file);
        const QJsonObject book = vnk_test::openpyxl_dump(file);
        QVERIFY2(!book.contains("error"), qPrintable(book.value("error").toString()));
        QCOMPARE(book.value("sheets").toArray().size(), 1);
        QVERIFY(book.value("named_styles").toArray().contains("header_style"));
        // The dump lists the sheet names under "sheets" and keeps each sheet's data under its
        // name, so the first name is the key to the data.
        const QJsonObject sheet = book.value(book.value("sheets").toArray().at(0).toString()).toObject();
        QCOMPARE(sheet.value("freeze").toString(), QStringLiteral("A2"));
        const QJsonObject widths = sheet.value("widths").toObject();
        QCOMPARE(widths.value("A").toDouble(), 9.0);    // "杭州甲公司" + 4
        QCOMPARE(widths.value("C").toDouble(), 15.0);   // 11 digits + 4
        QCOMPARE(widths.value("H").toDouble(), 23.0);
        QCOMPARE(widths.value("I").toDouble(), 6.0);    // "税号" + 4

        const QJsonObject cells = sheet.value("cells").toObject();
        // An address missing from the dump gives an empty object, so the comparisons with expected
        // text fail for it.
        auto cell = [&](const char* a1) { return cells.value(QLatin1String(a1)).toObject(); };
        // The first, a middle and the last of the nine header cells stand for the whole row.
        for (const char* head : {"A1", "E1", "I1"}) {
            QCOMPARE(cell(head).value("style").toString(), QStringLiteral("header_style"));
            QCOMPARE(cell(head).value("fill").toArray(), (QJsonArray{"solid", "FF4472C4"}));
            QCOMPARE(cell(head).value("font").toArray().at(2).toBool(), true);
            QCOMPARE(cell(head).value("font").toArray().at(3).toString(), QStringLiteral("FFFFFFFF"));
            QCOMPARE(cell(head).value("align").toArray(), (QJsonArray{"center", "center", false}));
            QCOMPARE(cell(head).value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
        }
        QCOMPARE(cell("A1").value("v").toString(), QStringLiteral("公司名称"));
        QCOMPARE(cell("C2").value("v").toString(), QStringLiteral("13800138000"));
        QCOMPARE(cell("C2").value("t").toString(), QStringLiteral("s"));
        QCOMPARE(cell("H2").value("v").toString(), QStringLiteral("6222021234567890123"));
        QCOMPARE(cell("H2").value("t").toString(), QStringLiteral("s"));
        QCOMPARE(cell("H2").value("align").toArray(), (QJsonArray{"left", "center", false}));
        QCOMPARE(cell("H2").value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
        // An empty field is an empty cell that still has its border.
        QVERIFY(cell("C3").value("v").isNull());
        QCOMPARE(cell("C3").value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
    }

    void import_books_of_other_programs_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("openpyxl") << "openpyxl";
        QTest::newRow("LibreOffice") << "LibreOffice";
    }

    void import_books_of_other_programs()
    {
        QFETCH(QString, writer);
        const QString python = vnk_test::openpyxl_python();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed");
        if (writer == "LibreOffice" && !vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        QString file = path("客户资料.xlsx");
        QString err;
        // The script writes the book to the path it is given. Its error output is kept so that a
        // failure shows the reason.
        QVERIFY2(vnk_test::run_program(python, {QStringLiteral(VNK_TEST_SOURCE_DIR "/database/store/customer_book.py"), file},
                                       120000, &err),
                 qPrintable(err));
        if (writer == "LibreOffice") {
            // LibreOffice opens the book and saves it again in its own way.
            file = vnk_test::libreoffice_convert(file, path("lo"), QStringLiteral("xlsx"), QStringLiteral("xlsx"));
            QVERIFY(!file.isEmpty());
        }
        const auto [customers, messages] = SQLiteManager::import_customers(file);
        // openpyxl stores no result of a formula; LibreOffice calculates and stores it.
        const bool results_stored = writer == "LibreOffice";
        // The same book gives a different result for each writer: the customer whose name is a
        // formula is imported only from the copy that LibreOffice has calculated.
        QCOMPARE(dicts(customers), dicts(customers_of_the_python_book(results_stored)));
        // The messages follow the order of the sheet, so the formula row, number 6, comes last
        // when it is refused.
        QStringList want = {QStringLiteral("第 2 行：账号在表格里存成了数字，后几位已丢失；这一行没有导入，"
                                           "请把这一列设成文本、填回完整的号码后再导入"),
                            QStringLiteral("第 4 行：公司名称不能为空")};
        if (!results_stored)
            want << QStringLiteral("第 6 行：公司名称是公式「=\"丙\"&\"公司\"」，表格里没有存它算出的值（请在 Excel 里打开、"
                                   "保存一次，或把公式换成文字后再导入）；这一行没有导入");
        QCOMPARE(messages, want);
    }
};

// The .moc file has to be included after the class, because a class with Q_OBJECT that is defined
// in a .cpp file gets its meta-object code only this way.
VNK_TEST_MAIN(TestSqliteManagerCustomerIo)
#include "tst_sqlite_manager_customer_io.moc"
