// The data export workbooks over a real store, read back by the engine, by openpyxl and by
// LibreOffice.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <cerrno>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "documents/data_export.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/money_ties.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_stream_writer.h"

namespace {

// A customer name that starts with "=" and would be a live link if a writer stored it as a
// formula. The tests expect it back as a cell of type "s" with this same text.
const QString FORMULA_NAME = QStringLiteral("=HYPERLINK(\"http://x.invalid\",\"点我\")");

// Builds one row under the keys that list_receivables uses, so export_ledger can be fed without a
// store. The unpaid amount is worked out here as total less received, in plain double arithmetic
// and not rounded; bill 1 of the first test, for example, owes 100.1 − 0.05. The days are a
// QVariant, so a test can pass another kind of value than a whole number.
QVariantMap receivable(const QString& number, const QString& customer, double total, double received,
                       const QVariant& days = 12)
{
    return {{"id", 1},
            {"number", number},
            {"bill_date", "2026-11-02"},
            {"customer_name", customer},
            {"company_name", "鑫达五金"},
            {"province", "浙江省"},
            {"city", "杭州市"},
            {"total_amount", total},
            {"received", received},
            {"unpaid", total - received},
            {"days", days}};
}

// Looks a cell up by its reference in one sheet of the openpyxl dump. A reference the dump lacks
// gives an empty object, whose fields then read as "" or 0, so a check against "" or 0 proves
// something only where another check shows that the cell exists.
QJsonObject cell(const QJsonObject& sheet, const QString& ref) { return sheet["cells"].toObject()[ref].toObject(); }

}  // namespace

// Each test exports into a folder of its own and then reads the file back. Cell types, styles and
// stored values are checked through openpyxl, the structure mostly through the engine's own
// reader, and printed text through LibreOffice. Tests that need an outside program skip when it is
// not installed, while the rest run everywhere. The clock is fixed for the whole class, because
// the default file name and the ages in days depend on it.
class TestDataExport : public QObject {
    Q_OBJECT

    QString dir_;
    // Joins a name to the current test's folder without creating anything. A name may hold
    // folders, as "a/b/账本" does, and making those is left to the export.
    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();   // the program's resources (the sample seal)
        // The default name "应收台账_20261205_1642.xlsx" comes from this moment, and so does the age
        // of a bill of 2026-11-02: 28 days to the end of November and 5 in December make 33.
        set_clock_for_tests(QDateTime(QDate(2026, 12, 5), QTime(16, 42, 10)));
    }
    // The clock and the resource folder are set through free functions and not through members, so
    // they would outlast the test object if they were not reset here.
    void cleanupTestCase()
    {
        set_clock_for_tests({});
        set_resource_base_dir_for_tests(std::nullopt);
    }
    // Qt Test calls init before each test function and again before each data row, so names used
    // more than once, such as "all.xlsx" and "stored.xlsx", do not meet a file from an earlier
    // run.
    void init() { dir_ = vnk_test::make_temp_dir(QStringLiteral("export")); }

    // Twelve bills and the total line, as the accountant opens them: the house header, money
    // as numbers in "#,##0.00", ages as whole numbers, every text as text (a name that looks
    // like a formula included), the filter over the bills only; openpyxl and LibreOffice agree.
    void ledger_read_back_by_other_programs()
    {
        // Bill i lands in sheet row i + 1, below the header. The twelfth, added after the loop, is
        // therefore row 13 and the total row 14.
        QList<QVariantMap> rows;
        for (int i = 1; i <= 11; ++i)
            rows << receivable(QStringLiteral("KD20261102-%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("客户%1").arg(i),
                               100.1 * i, 0.05);
        // One row gathers the awkward values: a number with leading zeros, a name like a formula,
        // an amount that is a tie at half a cent, and an age that differs from the 12 days of the
        // other bills.
        rows << receivable(QStringLiteral("0012"), FORMULA_NAME, 2.675, 0, 95);
        const QString file = data_export::export_ledger(rows, path("ledger.xlsx"));
        QCOMPARE(file, path("ledger.xlsx"));

        // The export and its returned path are already checked by now, so a machine without
        // openpyxl still runs that much of the test before the skip.
        const QString python = vnk_test::openpyxl_python();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed");
        const QJsonObject book = vnk_test::openpyxl_dump(file);
        QVERIFY2(!book.contains("error"), qPrintable(book["error"].toString()));
        QCOMPARE(book["sheets"].toArray(), QJsonArray{"应收台账"});
        const QJsonObject sheet = book["应收台账"].toObject();
        QCOMPARE(sheet["freeze"].toString(), "A2");
        // Row 13 is the last bill. The total in row 14 has to stay outside the range, or filtering
        // and sorting would treat it as one more bill.
        QCOMPARE(sheet["autofilter"].toString(), "A1:J13");
        QCOMPARE(sheet["heights"].toObject()["1"].toDouble(), 22.0);
        QCOMPARE(sheet["widths"].toObject()["C"].toDouble(), 22.0);

        const QJsonObject head = cell(sheet, "I1");
        QCOMPARE(head["v"].toString(), "未收");
        // The dumped font is an array in which entry 1 is the size, 2 the bold flag and 3 the
        // colour. Colours come back with eight digits, the leading FF being the opaque alpha, so
        // the fill 4D73CC reads as FF4D73CC.
        const QJsonArray head_font = head["font"].toArray();
        QCOMPARE(head_font[1].toDouble(), 10.0);
        QCOMPARE(head_font[2].toBool(), true);
        QCOMPARE(head_font[3].toString(), "FFFFFFFF");
        QCOMPARE(head["fill"].toArray(), (QJsonArray{"solid", "FF4D73CC"}));
        QCOMPARE(head["border"].toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
        QCOMPARE(head["align"].toArray()[0].toString(), "center");

        // H2 is the 0.05 received on the first bill. The type "n" matters as much as the value: an
        // amount stored as text would look the same but drop out of a SUM.
        const QJsonObject amount = cell(sheet, "H2");
        QCOMPARE(amount["t"].toString(), "n");
        QCOMPARE(amount["v"].toDouble(), 0.05);
        QCOMPARE(amount["numfmt"].toString(), "#,##0.00");
        QCOMPARE(cell(sheet, "I13")["v"].toDouble(), 2.675);   // every amount as stored
        QCOMPARE(cell(sheet, "J13")["numfmt"].toString(), "0");
        QCOMPARE(cell(sheet, "J13")["v"].toInt(), 95);
        const QJsonObject name = cell(sheet, "C13");
        QCOMPARE(name["t"].toString(), "s");
        QCOMPARE(name["v"].toString(), FORMULA_NAME);
        QCOMPARE(cell(sheet, "A13")["v"].toString(), "0012");
        QCOMPARE(cell(sheet, "A13")["font"].toArray()[1].toInt(), 10);

        // The label counts the bills, not the sheet's rows: 12 bills in rows 2 to 13, with the
        // label in row 14.
        const QJsonObject total_label = cell(sheet, "A14");
        QCOMPARE(total_label["v"].toString(), "合计 12 笔");
        QCOMPARE(total_label["font"].toArray()[2].toBool(), true);
        // Worked through: 6606.6 − 0.55 + 2.675 = 6608.725, a half cent that goes up to 6608.73.
        // The bill in I13 keeps its 2.675, so only the total is rounded.
        const QJsonObject total = cell(sheet, "I14");
        QCOMPARE(total["v"].toDouble(), 6608.73);   // 66 × 100.1 − 11 × 0.05 + 2.675, rounded once
        QCOMPARE(total["numfmt"].toString(), "#,##0.00");
        QCOMPARE(total["border"].toArray()[0].toString(), QString());

        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        // The csv carries the figures as displayed, so it shows whether LibreOffice applies the
        // number format. In "6,608.73" the thousands comma is also the field separator, which is
        // why the check below looks for the figure in quotes.
        const QString csv_path = vnk_test::libreoffice_convert(file, path("lo"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                               QStringLiteral("csv"));
        QVERIFY(!csv_path.isEmpty());
        const QStringList lines = QString::fromUtf8(vnk_test::read_file(csv_path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One header, twelve bills and the total. The list counts from 0, so lines[12] is sheet
        // row 13 with the formula-like name, and lines[13] is the total.
        QCOMPARE(lines.size(), 14);
        QVERIFY2(lines[12].contains(QStringLiteral("HYPERLINK")) && lines[12].contains(QStringLiteral("点我")), qPrintable(lines[12]));
        QVERIFY2(lines[13].startsWith(QStringLiteral("合计 12 笔")) && lines[13].contains(QStringLiteral("\"6,608.73\"")),
                 qPrintable(lines[13]));
    }

    // Amounts go out as the store holds them, so the ledger agrees with the bills sheet of the
    // full export, and the total is their sum rounded once by the money rule, as the
    // spreadsheet's ROUND(SUM(...), 2) of the column: a half cent goes up, never to the even cent.
    void ledger_amounts_as_stored_data()
    {
        // Each data row gives the unpaid amounts, the value expected untouched in the first bill's
        // cell, and the value expected in the total.
        QTest::addColumn<QList<double>>("unpaid");
        QTest::addColumn<double>("first_cell");
        QTest::addColumn<double>("total");
        // These rows tell one rounding of the sum from a rounding of each bill. For 0.125 twice
        // the sum is 0.25, where rounding first would give 0.13 + 0.13 = 0.26.
        QTest::newRow("half cents") << QList<double>{0.125, 0.125} << 0.125 << 0.25;
        // The sum is 3.68 exactly; rounding each bill first would give 2.68 + 1.01 = 3.69.
        QTest::newRow("two amounts") << QList<double>{2.675, 1.005} << 2.675 << 3.68;
        // Here rounding first would lose the money altogether: both bills would become 0.00, while
        // their sum of 0.005 goes up to 0.01.
        QTest::newRow("below a cent, in two bills") << QList<double>{0.0002, 0.0048} << 0.0002 << 0.01;
        // Every tie of the shared table becomes a ledger of one bill: the cell must keep the
        // amount as it is, and the total must show the cents the table gives for it.
        for (const vnk_test::MoneyTie& t : vnk_test::money_ties())
            QTest::newRow(t.tag) << QList<double>{t.amount} << t.amount << t.cents;
    }
    void ledger_amounts_as_stored()
    {
        QFETCH(QList<double>, unpaid);
        QFETCH(double, first_cell);
        QFETCH(double, total);
        QList<QVariantMap> rows;
        for (double u : unpaid)
            rows << receivable(QStringLiteral("KD-%1").arg(rows.size() + 1), QStringLiteral("甲"), u, 0);
        const QString file = data_export::export_ledger(rows, path("stored.xlsx"));
        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("python3-openpyxl is not installed");
        const QJsonObject sheet = vnk_test::openpyxl_dump(file)["应收台账"].toObject();
        QCOMPARE(cell(sheet, "I2")["v"].toDouble(), first_cell);
        QCOMPARE(cell(sheet, "G2")["v"].toDouble(), first_cell);
        // The header takes row 1 and the bills rows 2 to n + 1, so the total is in row n + 2; two
        // bills put it in I4.
        const QString total_ref = QStringLiteral("I%1").arg(rows.size() + 2);
        QCOMPARE(cell(sheet, total_ref)["v"].toDouble(), total);
    }

    // No rows: the header, the total line with 0 in row 2, the filter on the header only. The
    // default file goes to "output/导出" under the title-independent name of the minute, and a
    // second export in the same minute replaces it. A long title is cut to 31 characters.
    void ledger_edges()
    {
        // The title has to be longer than the 31 characters that Excel allows for a sheet name, or
        // the cut checked below would not take place.
        const QString title = QStringLiteral("应收台账——二〇二六年十二月份全部客户未结清单据明细表（含已部分收款的单据）");
        // The empty path asks for the default file. The long title must show up in the sheet name
        // but not in the file name.
        const QString file = data_export::export_ledger({}, {}, title);
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("应收台账_20261205_1642.xlsx"));
        QCOMPARE(QFileInfo(file).absolutePath(), QDir(ensure_writable_layout()).filePath(QStringLiteral("output/导出")));
        XlsxWorkbook wb = XlsxWorkbook::load(file);
        QCOMPARE(wb.sheet_count(), 1);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(ws.name(), title.left(31));
        QCOMPARE(ws.value(2, 1).text_value(), QStringLiteral("合计 0 笔"));
        QCOMPARE(ws.value(2, 9).to_number(), 0.0);
        QCOMPARE(ws.auto_filter(), std::optional<XlsxRange>(XlsxRange{1, 1, 1, 10}));

        // Neither path nor title is given, and the fixed clock keeps the minute the same, so the
        // name must match the first one. The total line then moves to row 3 and counts 1 bill,
        // which shows that the earlier file was replaced and not added to.
        const QString again = data_export::export_ledger({receivable("KD-1", "甲", 10, 0)});
        QCOMPARE(again, file);
        QCOMPARE(XlsxWorkbook::load(file).sheet(0).value(3, 1).text_value(), QStringLiteral("合计 1 笔"));

        // An unpaid amount that is no number must stop the export with an exception instead of
        // counting as 0, and the target must not exist afterwards, not even half written.
        QVariantMap bad = receivable("KD-1", "甲", 10, 0);
        bad.insert("unpaid", "十块");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, data_export::export_ledger({bad}, path("bad.xlsx")));
        QVERIFY(!QFile::exists(path("bad.xlsx")));
    }

    // A target that cannot be replaced (held open elsewhere) fails with EACCES and leaves the
    // earlier file untouched; a given path keeps its name and gets its folders.
    void ledger_target_refused()
    {
        // The name has no suffix on purpose: the returned path must equal the given one, with no
        // ".xlsx" added. The folders a and b do not exist before the call.
        const QString file = data_export::export_ledger({receivable("KD-1", "甲", 10, 0)}, path("a/b/账本"));
        QCOMPARE(file, path("a/b/账本"));
        const QByteArray before = vnk_test::read_file(file);
        // The hook returns an error number for a rename and 0, meaning no fault, for the other
        // operations. The new content can thus be written, and the failure comes at the step that
        // would replace the target.
        set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Rename ? EACCES : 0; });
        // The warning is expected, and the line also asserts it: Qt Test fails the function if a
        // message announced with ignoreMessage does not arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^saving failed: rename failed"));
        // The hook is taken off on both ways out, and before the checks that may leave the
        // function early. Left in place, it would make the renames of later tests fail too.
        try {
            data_export::export_ledger({receivable("KD-2", "乙", 20, 0)}, file);
            set_file_fault_hook({});
            QFAIL("no error");
        } catch (const std::exception& e) {
            set_file_fault_hook({});
            // The FileError is searched for among the causes of the caught exception, so the test
            // still holds if the export wraps it in another error on the way up.
            const std::optional<FileError> cause = find_cause<FileError>(e);
            QVERIFY(cause);
            QCOMPARE(cause->error_number(), EACCES);
        }
        QCOMPARE(vnk_test::read_file(file), before);
        // With the old content unchanged, this also shows that the failed attempt left no
        // temporary file beside the target.
        QCOMPARE(QDir(path("a/b")).entryList(QDir::Files), QStringList{"账本"});
    }

    // A bill's lines may arrive as a list or as JSON text. Whatever is neither, down to broken
    // JSON and a bare number, must give an empty list and not an exception.
    void item_lists_data()
    {
        QTest::addColumn<QVariant>("raw");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("absent") << QVariant() << QStringList{};
        QTest::newRow("empty text") << QVariant("") << QStringList{};
        // The 5 and the "x" are dropped one by one, so the mappings on either side of them survive
        // in their order.
        QTest::newRow("list, entries that are no mapping skipped")
            << QVariant(QVariantList{QVariantMap{{"name", "螺丝"}}, 5, "x", QVariantMap{{"name", "垫片"}}})
            << QStringList{"螺丝", "垫片"};
        QTest::newRow("json text") << QVariant(R"([{"name":"螺母"},3,{"name":"扳手"}])") << QStringList{"螺母", "扳手"};
        QTest::newRow("json that is no list") << QVariant(R"({"name":"螺母"})") << QStringList{};
        QTest::newRow("not json") << QVariant("not json") << QStringList{};
        QTest::newRow("a number") << QVariant(42) << QStringList{};
    }
    void item_lists()
    {
        QFETCH(QVariant, raw);
        QFETCH(QStringList, names);
        QStringList got;
        // Only the names are compared, which is enough to show which entries were kept and in what
        // order.
        for (const QVariantMap& line : data_export::_parse_item_list(raw))
            got << line.value("name").toString();
        QCOMPARE(got, names);
    }

    // All nine sheets in order over an empty store: each its styled header only, frozen, with
    // the filter on the header.
    void all_data_of_an_empty_store()
    {
        const auto store = vnk_test::make_empty_store();
        const QString file = data_export::export_all(*store, path("empty.xlsx"));
        XlsxWorkbook wb = XlsxWorkbook::load(file);
        QStringList names;
        for (int i = 0; i < wb.sheet_count(); ++i) {
            const XlsxSheet& ws = wb.sheet(i);
            names << ws.name();
            // A row count of 1 also rules out a total line, which the ledger would write even
            // without bills.
            QCOMPARE(ws.max_row(), 1);
            // The frozen cell is the first one that still scrolls: row 2, column 1, so the header
            // row alone stays in place.
            QCOMPARE(ws.frozen_cell(), (XlsxCellRef{2, 1}));
            QCOMPARE(ws.auto_filter(), std::optional<XlsxRange>(XlsxRange{1, 1, 1, ws.max_col()}));
            QCOMPARE(ws.style(1, 1).fill, XlsxFill::solid("4D73CC"));
        }
        QCOMPARE(names, (QStringList{"客户", "商品", "供应商", "销售单", "销售明细", "采购单", "采购明细", "费用", "应收账款"}));
    }

    // Every kind of record on its sheet, read back by openpyxl: texts as text (codes, account
    // numbers, a formula-like name), prices as numbers, bill and purchase lines after their
    // document, the receivables of the store with their ages.
    void all_data_read_back()
    {
        // The texts are chosen to break if they were stored as numbers: "00123" would lose its
        // zeros, and the account number of 19 digits has more digits than a double can keep.
        const auto store = vnk_test::make_empty_store();
        SQLiteManager& db = *store;
        QList<Customer> customers{
            Customer{.name = FORMULA_NAME, .phone = "013800001111", .bank_account = "6222021234567890123", .province = "浙江省"},
            Customer{.name = "宁波永立五金", .tax_id = "0091330100MA00001"}};
        db.insert_customers(customers);
        // The product stays in a named variable because its id is read after the insert. The bill
        // line and the purchase line carry that id, which ties them to this product's stock.
        Product screw({.name = "不锈钢螺丝", .model = "00123", .unit = "盒", .price = "12.50", .cost_price = "8.00", .stock = 40});
        db.insert_product(screw);
        Supplier supplier{.name = "永康五金厂", .bank_account = "000123", .remark = "=1+1"};
        db.insert_supplier(supplier);
        // The lines come to 12.5 × 3 = 37.5 and 0.1 × 10 = 1, so the bill is 38.5. After the 10
        // paid below, 28.5 is still owed, the figure expected on the receivables sheet.
        const qint64 first = vnk_test::save_bill(db, "2026-11-02", "宁波永立五金",
                                                 {vnk_test::line("不锈钢螺丝", "00123", 12.5, 3, screw.id),
                                                  vnk_test::line("垫片", "", 0.1, 10)});
        vnk_test::save_bill(db, "2026-11-20", FORMULA_NAME, {vnk_test::line("扳手", "W-1", 35, 1)});
        db.settle_bill(first, 10);
        Purchase order = vnk_test::purchase("2026-11-01", {vnk_test::purchase_line("不锈钢螺丝", 100, screw.id)}, 800.0);
        db.create_purchase(order);
        db.add_expense("2026-11-03", "房租", 3000, "十一月");

        const QString python = vnk_test::openpyxl_python();
        if (python.isEmpty())
            QSKIP("python3-openpyxl is not installed");
        const QJsonObject book = vnk_test::openpyxl_dump(data_export::export_all(db, path("all.xlsx")));
        QVERIFY2(!book.contains("error"), qPrintable(book["error"].toString()));

        const QJsonObject c = book["客户"].toObject();
        QCOMPARE(cell(c, "A2")["t"].toString(), "s");
        QCOMPARE(cell(c, "A2")["v"].toString(), FORMULA_NAME);
        QCOMPARE(cell(c, "C2")["v"].toString(), "013800001111");
        QCOMPARE(cell(c, "H2")["v"].toString(), "6222021234567890123");
        QCOMPARE(cell(c, "I3")["v"].toString(), "0091330100MA00001");

        const QJsonObject p = book["商品"].toObject();
        QCOMPARE(cell(p, "B2")["v"].toString(), "00123");
        // The price was given to the store as the text "12.50", yet the sheet must hold it as a
        // number that can be summed.
        QCOMPARE(cell(p, "D2")["t"].toString(), "n");
        QCOMPARE(cell(p, "D2")["v"].toDouble(), 12.5);
        QCOMPARE(cell(p, "D2")["numfmt"].toString(), "#,##0.00");
        QCOMPARE(cell(p, "F2")["v"].toDouble(), 137.0);   // 40, less 3 sold, and 100 bought

        QCOMPARE(cell(book["供应商"].toObject(), "H2")["t"].toString(), "s");

        const QJsonObject bills = book["销售单"].toObject();
        QCOMPARE(cell(bills, "C2")["v"].toString(), FORMULA_NAME);   // newest first
        QCOMPARE(cell(bills, "E3")["v"].toDouble(), 10.0);
        // The lines follow the order of the bills sheet, newest bill first: the one line of
        // 2026-11-20 comes in row 2, then the two lines of 2026-11-02 in the order they were
        // entered.
        const QJsonObject lines = book["销售明细"].toObject();
        QCOMPARE(cell(lines, "D2")["v"].toString(), "扳手");
        QCOMPARE(cell(lines, "D3")["v"].toString(), "不锈钢螺丝");
        QCOMPARE(cell(lines, "D4")["v"].toString(), "垫片");
        QCOMPARE(cell(lines, "I3")["v"].toDouble(), 37.5);
        QCOMPARE(cell(book["采购明细"].toObject(), "G2")["v"].toDouble(), 100.0);
        QCOMPARE(cell(book["费用"].toObject(), "C2")["v"].toDouble(), 3000.0);

        // Receivables run the other way, oldest first, so row 2 is the bill of 2026-11-02. The
        // filter ends at row 3, the second open bill, as this sheet has no total line.
        const QJsonObject owed = book["应收账款"].toObject();
        QCOMPARE(cell(owed, "I2")["v"].toDouble(), 28.5);
        QCOMPARE(cell(owed, "J2")["v"].toInt(), 33);
        QCOMPARE(cell(owed, "J2")["numfmt"].toString(), "0");
        QCOMPARE(owed["autofilter"].toString(), "A1:J3");
    }

    // Amounts of a large shop as LibreOffice prints the sheets: every money column is as wide as
    // its widest figure, the ledger's bold total too, so none prints "###" (a bill of a billion
    // did in the 12 of its column, a bold total from a hundred million on).
    void large_amounts_print_whole()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        const auto store = vnk_test::make_empty_store();
        SQLiteManager& db = *store;
        // The amount is 9,999,999.99 × 99,999 = 999,989,999,000.01. Less the 12,345,678.90 paid,
        // 999,977,653,321.11 stays unpaid, and both figures are looked for in the printed text.
        const qint64 big = vnk_test::save_bill(db, "2026-11-02", "宁波永立五金",
                                               {vnk_test::line("数控机床", "CNC-1", 9999999.99, 99999)});
        vnk_test::save_bill(db, "2026-11-03", "杭州申达", {vnk_test::line("生产线", "L-2", 123456789.12, 1)});
        vnk_test::save_bill(db, "2026-11-04", "杭州申达", {vnk_test::line("垫片", "", 0.1, 10)});
        db.settle_bill(big, 12345678.9);
        db.add_expense("2026-11-03", "设备", 1234567890.12, "");
        const QString all = data_export::export_all(db, path("all.xlsx"));

        // The ledger gets the two large amounts of the store and one just below a hundred million.
        // Its unpaid total, 999,977,653,321.11 + 123,456,789.12 + 99,999,999.99 =
        // 1,000,201,110,110.22, is wider than the bills above it and is printed in bold.
        QList<QVariantMap> rows;
        rows << receivable("KD1", "宁波永立五金", 999989999000.01, 12345678.9) << receivable("KD2", "杭州申达", 123456789.12, 0)
             << receivable("KD3", "杭州申达", 99999999.99, 0);
        const QString ledger = data_export::export_ledger(rows, path("ledger.xlsx"));

        const QStringList pdfs = vnk_test::libreoffice_convert_all({all, ledger}, path("lo"), QStringLiteral("pdf"), QStringLiteral("pdf"));
        // Checked before pdfs[0] and pdfs[1] are used: the first is taken as the full export and
        // the second as the ledger, in the order they were passed in.
        QCOMPARE(pdfs.size(), 2);
        QString all_text, ledger_text;
        QVERIFY(vnk_test::run_program(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfs[0], QStringLiteral("-")}, 60000, &all_text));
        QVERIFY(vnk_test::run_program(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfs[1], QStringLiteral("-")}, 60000, &ledger_text));
        // A spreadsheet prints "###" for a number that does not fit its column. The loops below
        // look for the whole figures as well, since a page with no text would pass this check too.
        QVERIFY2(!all_text.contains(QStringLiteral("###")), qPrintable(all_text));
        QVERIFY2(!ledger_text.contains(QStringLiteral("###")), qPrintable(ledger_text));
        for (const char* figure : {"999,989,999,000.01", "12,345,678.90", "999,977,653,321.11", "123,456,789.12", "1,234,567,890.12"})
            QVERIFY2(all_text.contains(QString::fromLatin1(figure)), figure);
        for (const char* figure : {"999,989,999,000.01", "999,977,653,321.11", "123,456,789.12", "99,999,999.99",
                                   "1,000,201,110,110.22"})
            QVERIFY2(ledger_text.contains(QString::fromLatin1(figure)), figure);
    }

    // The receivables sheet holds the store's receivables list, row for row: oldest first, the
    // customer's current name (the bill's own once the customer is gone), the current company and
    // region, the age in days by the store's rule, settled bills left out.
    void all_data_receivables_are_the_store_list()
    {
        const auto store = vnk_test::make_empty_store();
        SQLiteManager& db = *store;
        const qint64 home = vnk_test::add_company(db, "本公司", 1);
        const qint64 branch = vnk_test::add_company(db, "分公司");
        const qint64 renamed = vnk_test::add_customer(db, "张三五金", "浙江省", "杭州市");
        const qint64 gone = vnk_test::add_customer(db, "王五", "江苏省");
        // The dates are written in four different forms, so both the sorting and the ages depend
        // on the store reading each of them as a date. Ten bills go through the five dates twice.
        const QStringList dates = {"2026-11-02", "2026/9/5", "2026-10-30 08:00", "20260920", "2026-09-01"};
        for (int i = 0; i < 10; ++i) {
            // The remainders mix the cases: odd bills belong to the customer renamed later, even
            // ones to the customer deleted later, and every third one, from the first on, to the
            // company that stays.
            Bill b = vnk_test::bill(dates[i % dates.size()], i % 2 ? "张三五金" : "王五",
                                    {vnk_test::line("货", "", 10.25 + i, 1 + i % 3)});
            const qint64 id = db.create_bill(b, i % 3 ? branch : home, i % 2 ? renamed : gone);
            // Bills 1, 5 and 9 are paid in part and stay listed; the smallest of them, bill 9,
            // comes to 19.25, well above the 5.5 paid.
            if (i % 4 == 1)
                db.settle_bill(id, 5.5);
            // Bill 6 comes to 16.25 × 1, so 1000 more than covers it. The other nine and the bill
            // without a customer name added after the loop make the ten expected below.
            if (i == 6)
                db.settle_bill(id, 1000);   // settled: not listed
        }
        vnk_test::save_bill(db, "2026-10-01", "", {vnk_test::line("散货", "", 3, 1)});
        // The records change after the bills were saved, so the name on a bill and the one in the
        // customers table now differ, and some bills point to a customer or company that is gone.
        db.with_conn([&](Connection& c) {
            c.execute("UPDATE customers SET name = '张三五金新店' WHERE id = ?", {renamed});
            c.execute("DELETE FROM customers WHERE id = ?", {gone});
            c.execute("DELETE FROM companies WHERE id = ?", {branch});
        });

        XlsxWorkbook book = XlsxWorkbook::load(data_export::export_all(db, path("all.xlsx")));
        const XlsxSheet* sheet = book.sheet_by_name("应收账款");
        QVERIFY(sheet);
        const QList<QVariantMap> listed = db.list_receivables();
        // The fixed count keeps the comparison from passing on an empty list, which would agree
        // with an empty sheet.
        QCOMPARE(listed.size(), 10);
        QCOMPARE(sheet->max_row(), int(listed.size()) + 1);
        // The order of the keys is the order of the columns A to J, so keys[col - 1] belongs to
        // sheet column col.
        const QStringList keys = {"number", "bill_date", "customer_name", "company_name", "province",
                                  "city", "total_amount", "received", "unpaid", "days"};
        for (int i = 0; i < listed.size(); ++i) {
            for (int col = 1; col <= keys.size(); ++col) {
                const QVariant want = listed[i].value(keys[col - 1]);
                const XlsxValue got = sheet->value(i + 2, col);
                const QString where = QStringLiteral("row %1, %2").arg(i + 2).arg(keys[col - 1]);
                // Texts and empty values are compared as text, so a null in the list must read as
                // "" on the sheet. All other values are compared as numbers with no tolerance,
                // since the export must not round them.
                if (want.typeId() == QMetaType::QString || !want.isValid() || want.isNull())
                    QVERIFY2(got.to_string() == want.toString(), qPrintable(where + ": " + got.to_string()));
                else
                    QVERIFY2(got.to_number() == want.toDouble(), qPrintable(where + ": " + got.to_string()));
            }
        }
    }

    // A read that fails ends the export: no workbook is written.
    void failed_read_writes_nothing()
    {
        const auto store = vnk_test::make_empty_store();
        // Expenses are the eighth of the nine sheets, so data for other sheets is there to be
        // read, and still no part of it may reach the target.
        store->with_conn([](Connection& c) { c.execute(QStringLiteral("DROP TABLE expenses")); });
        QVERIFY_THROWS_EXCEPTION(std::exception, data_export::export_all(*store, path("broken.xlsx")));
        QVERIFY(!QFile::exists(path("broken.xlsx")));
    }

    // A sheet never takes more rows than a sheet holds: refused before a row is asked for.
    void sheet_row_limit()
    {
        XlsxStreamWriter wb;
        int asked = 0;
        ExcelUtils::SheetLayout sheet_layout{.title = "销售明细",
                                   .headers = {"单号"},
                                   .row_count = XLSX_MAX_ROWS,
                                   .row = [&](qsizetype) {
                                       // Counts how often the writer asks for a row; the empty
                                       // list stands for a row without cells.
                                       ++asked;
                                       return QVariantList{};
                                   }};
        try {
            ExcelUtils::write_sheet(wb, sheet_layout);
            QFAIL("no error");
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("1048575")), qPrintable(e.message()));
        }
        QCOMPARE(asked, 0);
        // The same writer and layout are used again with a count that fits. The refused call must
        // not have spoiled the writer, and each of the two rows is asked for once.
        sheet_layout.row_count = 2;
        ExcelUtils::write_sheet(wb, sheet_layout);
        QCOMPARE(asked, 2);
    }
};

VNK_TEST_MAIN(TestDataExport)
#include "tst_data_export.moc"
