// The built-in contract and quotation workbooks read back through the workbook engine: cells,
// merges, widths, heights, page set-up, formulas and the results saved with them.
#include "excel_handler_fixture.h"
#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "documents/excel_handler.h"
#include "pdf/drawing/contract_pdf.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"

#include <QFileInfo>
#include <QtTest>

using handler_fixture::contract;
using handler_fixture::chain;
using handler_fixture::Chain;
using handler_fixture::item;

namespace {

// A formula cell comes back as its formula text and a number as its own text, so 30.0 reads "30.0"
// and a whole 0 reads "0". summary_rows relies on this to compare formulas and plain amounts
// through one list of strings.
QString text(const XlsxSheet& ws, int r, int c) { return ws.value(r, c).to_string(); }
QString formula(const XlsxSheet& ws, int r, int c) { return ws.value(r, c).formula_text(); }
// Reads the result saved beside a formula without evaluating anything. A test needs both this and
// formula(), because a right formula can be saved with a wrong result and the other way round.
double cached(const XlsxSheet& ws, int r, int c) { return ws.value(r, c).cached().to_number(); }

// Matches the whole range text exactly: a merge of A3:H3 is not found by asking for A3:G3 or for a
// cell inside it.
bool merged(const XlsxSheet& ws, const QString& a1)
{
    for (const XlsxRange& r : ws.merged_ranges())
        if (r.a1() == a1)
            return true;
    return false;
}

}  // namespace

// One engine serves all the tests, and the workbooks it writes stay in its output folders from one
// test to the next. A file name that is already taken gets a counter such as (1), so most tests
// open the path the engine returned, and those that check an exact name depend on no earlier file
// holding it. Every check reads the saved file back from disk. Rows are counted from the first
// goods line in row 15, followed by the summary and then the foot.
class TestExcelHandlerBuiltin : public QObject {
    Q_OBJECT

    std::unique_ptr<ExcelHandler> engine_;
    XlsxWorkbook open(const QString& path) { return XlsxWorkbook::load(path); }

private slots:
    void initTestCase()
    {
        // Entered before the engine is built, so that the engine is created inside the test world
        // and not outside it.
        handler_fixture::enter_test_world();
        engine_ = handler_fixture::engine();
    }
    void cleanupTestCase() { handler_fixture::leave_test_world(); }

    // With one goods line the sheet runs: column heads in row 14, the line in 15, summary in 16 to
    // 19, note in 20, clauses in 22 to 27, empty rows 28 to 38, signatures in 39 to 45. The row
    // numbers below all follow from that count and move when the line count or the summary
    // changes.
    void contract_one_line()
    {
        Contract c = contract(1);
        const excel_handler::Workbook book = engine_->_generate_contract_file(c);
        const QString path = book.path;
        // The name carries no counter because this is the first test to run and no contract for
        // this customer has been written yet. The company ending is dropped from both names here,
        // while the folder below keeps the customer's full name.
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("杭州西湖贸易_东方五金制品_20260101_合同.xlsx"));
        QCOMPARE(QFileInfo(path).dir().dirName(), QStringLiteral("杭州西湖贸易有限公司"));
        // The checks that follow describe the built-in layout, so a book filled from a template
        // would make them meaningless.
        QVERIFY(!book.from_template);

        XlsxWorkbook wb = open(path);
        QCOMPARE(wb.sheet_count(), 1);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(ws.name(), QStringLiteral("购销合同"));
        QCOMPARE(ws.page_setup().paper_size, 9);
        QCOMPARE(ws.page_setup().orientation, QStringLiteral("portrait"));
        QVERIFY(ws.page_setup().fit_to_page);
        QCOMPARE(ws.page_setup().fit_width, -1);
        // Indexed from 0 while columns count from 1. A column with no width of its own reads as
        // -1, which differs from every entry and so fails the comparison.
        const double widths[] = {15, 24, 25, 15, 10, 15, 15, 10};
        for (int col = 1; col <= 8; ++col)
            QCOMPARE(ws.column_width(col).value_or(-1), widths[col - 1]);

        // Head.
        QCOMPARE(text(ws, 3, 1), QStringLiteral("购销合同"));
        QCOMPARE(ws.style(3, 1).font.name, QStringLiteral("黑体"));
        QCOMPARE(ws.style(3, 1).font.size, 22.0);
        QVERIFY(ws.style(3, 1).font.bold);
        QCOMPARE(ws.style(3, 1).alignment.horizontal, QStringLiteral("center"));
        QCOMPARE(text(ws, 6, 6), QStringLiteral("合同编号：SC-20260101-001123"));
        QCOMPARE(ws.style(6, 6).alignment.horizontal, QStringLiteral("right"));
        QCOMPARE(text(ws, 8, 1), QStringLiteral("甲方（购货方）："));
        QCOMPARE(text(ws, 8, 2), QStringLiteral("杭州西湖贸易有限公司"));
        QCOMPARE(text(ws, 9, 2), QStringLiteral("东方五金制品有限公司"));
        QCOMPARE(text(ws, 11, 1), QStringLiteral("根据《中华人民共和国民法典》及有关法律规定，经双方友好协商，就产品购销事宜达成以下协议："));
        QCOMPARE(text(ws, 13, 1), QStringLiteral("一、商品清单："));
        QVERIFY(ws.style(13, 1).font.bold);
        const QStringList heads = {"序号", "商品名称", "商品编码", "单位", "数量", "单价(元)", "金额(元)", "备注"};
        for (int col = 1; col <= 8; ++col) {
            QCOMPARE(text(ws, 14, col), heads[col - 1]);
            QCOMPARE(ws.style(14, col).border, XlsxBorder::thin_box());
        }
        // The range text is also passed as the failure message, so a failing run names the merge
        // that is absent.
        for (const char* m : {"A3:H3", "F6:H6", "B8:H8", "B9:H9", "A11:H11", "A13:B13"})
            QVERIFY2(merged(ws, QString::fromLatin1(m)), m);

        // The line and the summary: formulas with their results.
        QCOMPARE(ws.value(15, 1), XlsxValue::integer(1));
        QCOMPARE(text(ws, 15, 2), QStringLiteral("六角螺栓1号"));
        // Quantity and price must be numbers, not text that looks like one, since the amount
        // formula in G15 multiplies these two cells.
        QVERIFY(ws.value(15, 5).is_number());
        QVERIFY(ws.value(15, 6).is_number());
        QCOMPARE(formula(ws, 15, 7), QStringLiteral("=ROUND(E15*F15, 2)"));
        // The fixture works out the expected subtotal, fee and total from the same contract, which
        // gives the saved results something to be compared with apart from the workbook.
        const Chain fig = chain(c);
        // With a single line its amount is also the subtotal, so the same figure serves for both.
        QCOMPARE(cached(ws, 15, 7), fig.subtotal);
        QCOMPARE(text(ws, 16, 1), QStringLiteral("设备小计"));
        QCOMPARE(formula(ws, 16, 7), QStringLiteral("=ROUND(SUM(G15:G15), 2)"));
        QCOMPARE(text(ws, 17, 1), QStringLiteral("技术服务费"));
        // The fee is a tenth of the subtotal but at least the minimum: a subtotal of 300 gives 30
        // and is raised to 50, while 800 gives 80 and stays.
        QCOMPARE(formula(ws, 17, 7), QStringLiteral("=MAX(ROUND(G16*0.1, 2), 50)"));
        QCOMPARE(cached(ws, 17, 7), fig.fee);
        QCOMPARE(text(ws, 18, 1), QStringLiteral("运费"));
        // Freight is a plain number and not a formula; the total in row 19 picks it up from G18.
        QCOMPARE(ws.value(18, 7).to_number(), 30.0);
        QCOMPARE(text(ws, 19, 1), QStringLiteral("合计金额"));
        QVERIFY(ws.style(19, 1).font.bold);
        QVERIFY(ws.style(19, 7).font.bold);
        QCOMPARE(formula(ws, 19, 7), QStringLiteral("=ROUND(G16+G17+G18, 2)"));
        QCOMPARE(cached(ws, 19, 7), fig.total);
        // In each summary row the label spans A to F and the amount stands in G. H lies outside
        // the merge and holds no amount, yet it needs its own border to close the grid on the
        // right.
        for (int r = 16; r <= 19; ++r) {
            QVERIFY(merged(ws, QStringLiteral("A%1:F%1").arg(r)));
            QCOMPARE(ws.style(r, 1).alignment.horizontal, QStringLiteral("right"));
            QCOMPARE(ws.style(r, 8).border, XlsxBorder::thin_box());
        }

        // Foot: note, clauses, eleven empty rows, signature block.
        QCOMPARE(text(ws, 20, 1), QStringLiteral("注：报价为含税价。"));
        QCOMPARE(ws.style(20, 1).font.size, 11.0);
        // row_height returns an optional, so a row without a height of its own fails this
        // comparison instead of passing as some default.
        QCOMPARE(ws.row_height(20), std::optional<double>(20));
        const QStringList clauses = {"二、付款方式：款到发货", "三、交货时间：款到 14 天内。",
                                     "四、运输方式：物流（陆运），运费30.00元由购货方承担。", "五、质保条款：1年保修，维修邮寄费用各自承担。",
                                     "六、争议解决：甲乙双方协商，协商不成由乙方所在地仲裁机构或法院解决。",
                                     "七、合同生效：甲乙双方签字盖章后合同生效，合同一式两份，传真/扫描件有效。"};
        // The six clauses fill rows 22 to 27, one row each.
        for (int k = 0; k < 6; ++k) {
            QCOMPARE(text(ws, 22 + k, 1), clauses[k]);
            QCOMPARE(ws.row_height(22 + k), std::optional<double>(24));
        }
        // Empty means that the row holds no cells at all, not just cells with blank text.
        for (int r = 28; r <= 38; ++r)
            QVERIFY(ws.columns_in_row(r).empty());
        QCOMPARE(text(ws, 39, 1), QStringLiteral("甲方（盖章）：杭州西湖贸易有限公司"));
        QCOMPARE(text(ws, 39, 5), QStringLiteral("乙方（盖章）：东方五金制品有限公司"));
        QCOMPARE(ws.style(39, 1).font.size, 12.0);
        QCOMPARE(text(ws, 40, 1), QStringLiteral("税号：91330100MA27XXXX1A"));
        QCOMPARE(ws.style(40, 1).font.size, 11.0);
        QCOMPARE(text(ws, 43, 5), QStringLiteral("地址：上海市浦东新区五金路8号"));
        QCOMPARE(text(ws, 45, 1), QStringLiteral("日期：2026年01月01日"));
        // The signature block is two halves, A to D for the buyer and E to H for the seller, and
        // the merges keep that split down to its last row.
        QVERIFY(merged(ws, "A45:D45") && merged(ws, "E45:H45"));
        QVERIFY(ws.columns_in_row(46).empty());
        // Borders only on the table; heights of the preset rows.
        QCOMPARE(ws.style(39, 1).border, XlsxBorder());
        QCOMPARE(ws.row_height(1), std::optional<double>(25));
        QCOMPARE(ws.row_height(3), std::optional<double>(45));
        QCOMPARE(ws.row_height(14), std::optional<double>(24));
        QCOMPARE(ws.row_height(15), std::optional<double>(25));
        QCOMPARE(ws.row_height(45), std::optional<double>(25));
        // Preset heights stop before row 100. past_row_99 checks the same boundary with goods
        // lines on both sides of it.
        QCOMPARE(ws.row_height(100), std::nullopt);

        // Registered in the document index as a contract.
        const QVariant kind = vnk_test::query_value(vnk_test::db_path_of(engine_->base_dir),
                                                    "SELECT kind FROM documents WHERE path LIKE ?", {"%" + QFileInfo(path).fileName()});
        QCOMPARE(kind.toString(), QStringLiteral("contract"));
    }

    // The gap above the signatures shrinks as lines are added but keeps two rows. The cases here
    // fit the larger of 2 and 12 minus the line count: 10 rows for two lines, 2 for ten, 2 for
    // thirty.
    void contract_rows_follow_lines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("signature_row");
        // The total is in row 20 and the last clause in row 28; ten empty rows then put the
        // signatures in row 39, the same row as with one line.
        QTest::newRow("two lines: ten empty rows") << 2 << 16 + 2 + 3 + 8 + 10;
        // The total is in row 28 and the last clause in row 36, so two empty rows again lead to
        // row 39. This is the last count at which the signature row stays put.
        QTest::newRow("ten lines: two empty rows") << 10 << 15 + 10 + 3 + 9 + 2;
        // Past ten lines the gap no longer gives way and the signatures move down: total in row
        // 48, last clause in 56, signatures in 59.
        QTest::newRow("thirty lines: two empty rows") << 30 << 15 + 30 + 3 + 9 + 2;
    }
    void contract_rows_follow_lines()
    {
        QFETCH(int, lines);
        QFETCH(int, signature_row);
        const Contract c = contract(lines);
        XlsxWorkbook wb = open(engine_->_generate_contract_file(c).path);
        const XlsxSheet& ws = wb.sheet(0);
        // The subtotal row. Goods lines occupy rows 15 to s - 1, and the total stands three rows
        // further down, after fee and freight.
        const int s = 15 + lines;
        QCOMPARE(formula(ws, s, 7), QStringLiteral("=ROUND(SUM(G15:G%1), 2)").arg(s - 1));
        QCOMPARE(cached(ws, s + 3, 7), chain(c).total);
        QVERIFY(text(ws, signature_row, 1).startsWith(QStringLiteral("甲方（盖章）：")));
        QVERIFY(ws.columns_in_row(signature_row - 1).empty());
        // With ten or more lines the gap is two rows, so three rows above the signatures is the
        // last clause. With two lines that row is still inside the ten-row gap, which is why the
        // check is waived.
        QVERIFY(!ws.columns_in_row(signature_row - 3).empty() || lines < 10);   // the last clause
        // The grid runs from the header row to the total row.
        QCOMPARE(ws.style(s + 3, 8).border, XlsxBorder::thin_box());
        QCOMPARE(ws.style(s + 4, 1).border, XlsxBorder());
    }

    // Each case gives one height for the contract and one for the quotation, because the name and
    // code columns differ in width between them and the same text wraps at different lengths.
    void line_heights_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("contract_height");
        QTest::addColumn<double>("quote_height");
        QTest::newRow("short") << "螺栓" << "M8" << 25.0 << 22.0;
        // Both texts are at the longest length that still keeps the normal height in the contract;
        // one more character in either one raises the row, as the cases for 11 and 16 show.
        QTest::newRow("name of 10") << QString(10, QChar(0x87BA)) << QString(15, 'x') << 25.0 << 22.0;
        QTest::newRow("name of 11") << QString(11, QChar(0x87BA)) << "M8" << 28.0 << 22.0;
        // A name or code that wraps in its column takes two lines, which 28 holds; three lines or
        // more take 15 a line (and 3 to spare), so nothing is cut at the row's edges.
        QTest::newRow("model of 16") << "螺栓" << QString(16, 'x') << 28.0 << 28.0;
        QTest::newRow("name of 13") << QString(13, QChar(0x87BA)) << "M8" << 28.0 << 22.0;
        // The quotation's wider name column takes 13 of these characters on a line, so 14 is the
        // first length that needs two lines there.
        QTest::newRow("name of 14") << QString(14, QChar(0x87BA)) << "M8" << 28.0 << 28.0;
        QTest::newRow("name of 20") << QString(20, QChar(0x87BA)) << "M8" << 28.0 << 28.0;
        // The contract fits 10 characters a line, so 21 need three lines: 3 times 15 plus 3 is 48.
        // The quotation still needs only two.
        QTest::newRow("name of 21") << QString(21, QChar(0x87BA)) << "M8" << 48.0 << 28.0;
        // Four lines in both: 40 at 10 a line for the contract, and 40 at 13 a line for the
        // quotation, where three lines would hold just 39. Both give 4 times 15 plus 3, or 63.
        QTest::newRow("name of 40") << QString(40, QChar(0x87BA)) << "M8" << 63.0 << 63.0;
        // The contract's code column is 25 wide and holds this in two lines; the quotation's is 18
        // wide and needs three, hence 48.
        QTest::newRow("code of 40") << "螺栓" << QString(40, 'x') << 28.0 << 48.0;
        // A character outside the basic plane counts once.
        QTest::newRow("astral 11") << QString::fromUcs4(U"𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀") << "M8" << 25.0 << 22.0;
    }
    void line_heights()
    {
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(double, contract_height);
        QFETCH(double, quote_height);
        Contract c = contract(1);
        // Only the first line's texts change, and that line is in row 15 of both workbooks.
        c.items[0].name = name;
        c.items[0].model = model;
        QCOMPARE(open(engine_->_generate_contract_file(c).path).sheet(0).row_height(15), std::optional<double>(contract_height));
        QCOMPARE(open(engine_->_generate_quote_file(c).path).sheet(0).row_height(15), std::optional<double>(quote_height));
    }

    // Each case lists the labels in column A and the contents of column G from row 16 down. The
    // number of labels also tells the test where the summary ends.
    void summary_rows_data()
    {
        QTest::addColumn<bool>("fee_on");
        QTest::addColumn<QString>("fee_type");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<bool>("free");
        QTest::addColumn<double>("received");
        QTest::addColumn<QStringList>("labels");   // rows 16 on
        QTest::addColumn<QStringList>("values");   // formula text, or the number's text
        QTest::newRow("defaults")
            << true << "技术服务费" << 50.0 << false << 0.0 << QStringList{"设备小计", "技术服务费", "运费", "合计金额"}
            << QStringList{"=ROUND(SUM(G15:G15), 2)", "=MAX(ROUND(G16*0.1, 2), 50)", "30.0", "=ROUND(G16+G17+G18, 2)"};
        // A deposit adds two rows below the total: the amount received in row 20 and the balance
        // in row 21, which subtracts G20 from G19. The total itself stays in row 19 and its
        // formula does not change.
        QTest::newRow("deposit")
            << true << "加工费" << 80.5 << false << 100.0
            << QStringList{"设备小计", "加工费", "运费", "合计金额", "已收定金", "未收余额"}
            << QStringList{"=ROUND(SUM(G15:G15), 2)", "=MAX(ROUND(G16*0.1, 2), 80.5)", "30.0", "=ROUND(G16+G17+G18, 2)",
                           "100.0", "=ROUND(G19-G20, 2)"};
        // Switching the fee off leaves its row in place with a plain 0, so the total can go on
        // adding G16, G17 and G18. An empty fee type falls back to the usual label.
        QTest::newRow("fee off, empty type")
            << false << "" << 50.0 << false << 0.0 << QStringList{"设备小计", "技术服务费", "运费", "合计金额"}
            << QStringList{"=ROUND(SUM(G15:G15), 2)", "0", "30.0", "=ROUND(G16+G17+G18, 2)"};
        // Free shipping changes the label of row 18 and sets its amount to 0, whatever freight the
        // contract holds. A minimum of 0 is still written into the formula.
        QTest::newRow("minimum 0, free shipping")
            << true << "技术服务费" << 0.0 << true << 0.0 << QStringList{"设备小计", "技术服务费", "卖家承担运费", "合计金额"}
            << QStringList{"=ROUND(SUM(G15:G15), 2)", "=MAX(ROUND(G16*0.1, 2), 0)", "0", "=ROUND(G16+G17+G18, 2)"};
        // 0.004 rounds to 0.00, and a deposit of nothing gets no rows. The decision rests on the
        // rounded amount, not on the raw one.
        QTest::newRow("deposit rounds to nothing")
            << true << "技术服务费" << 50.0 << false << 0.004 << QStringList{"设备小计", "技术服务费", "运费", "合计金额"}
            << QStringList{"=ROUND(SUM(G15:G15), 2)", "=MAX(ROUND(G16*0.1, 2), 50)", "30.0", "=ROUND(G16+G17+G18, 2)"};
        // A negative deposit is treated like none, so it cannot raise the balance above the total.
        QTest::newRow("negative deposit")
            << true << "技术服务费" << 50.0 << false << -5.0 << QStringList{"设备小计", "技术服务费", "运费", "合计金额"}
            << QStringList{"=ROUND(SUM(G15:G15), 2)", "=MAX(ROUND(G16*0.1, 2), 50)", "30.0", "=ROUND(G16+G17+G18, 2)"};
    }
    void summary_rows()
    {
        QFETCH(bool, fee_on);
        QFETCH(QString, fee_type);
        QFETCH(double, minimum);
        QFETCH(bool, free);
        QFETCH(double, received);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, values);
        Contract c = contract(1);
        c.service_fee_enabled = fee_on;
        c.service_fee_type = fee_type;
        c.min_service_fee = minimum;
        c.free_shipping = free;
        c.received = received;
        // Contract and quotation must show the same summary, so one set of expectations is checked
        // against both.
        for (const bool quote : {false, true}) {
            XlsxWorkbook wb = open(quote ? engine_->_generate_quote_file(c).path : engine_->_generate_contract_file(c).path);
            const XlsxSheet& ws = wb.sheet(0);
            for (int k = 0; k < labels.size(); ++k) {
                QCOMPARE(text(ws, 16 + k, 1), labels[k]);
                QCOMPARE(text(ws, 16 + k, 7), values[k]);
            }
            // The row after the summary is the note (contract) or the notes heading (quotation).
            QCOMPARE(text(ws, 16 + labels.size(), 1), quote ? QStringLiteral("报价说明") : QStringLiteral("注：报价为含税价。"));
            const Chain fig = chain(c);
            // Row 19 holds the total in every case, since deposit rows are added after it and
            // never before.
            QCOMPARE(cached(ws, 19, 7), fig.total);
            // Six labels mean that the deposit rows are present. The deposit is rounded before it
            // is subtracted, as the cell G20 shows it, and the difference is rounded again.
            if (labels.size() == 6)
                QCOMPARE(cached(ws, 21, 7), round2(fig.total - round2(received)));
        }
    }

    void contract_texts_data()
    {
        QTest::addColumn<bool>("free");
        QTest::addColumn<double>("freight");
        QTest::addColumn<bool>("company");
        QTest::addColumn<QString>("payment");
        QTest::addColumn<QString>("delivery");
        QTest::addColumn<QString>("sign");
        QTest::addColumn<QStringList>("expected");   // clause 1, 2, 3; B9; E39; last signature row A and E
        // A freight of 30 is set as well, to show that the free shipping flag wins over the amount
        // in the transport clause.
        QTest::newRow("free shipping")
            << true << 30.0 << true << "月结" << "3天" << "2026年01月01日"
            << QStringList{"二、付款方式：月结", "三、交货时间：3天。", "四、运输方式：包邮。", "东方五金制品有限公司",
                           "乙方（盖章）：东方五金制品有限公司", "日期：2026年01月01日", "日期：2026年01月01日"};
        // The transport clause names the payer the summary rows charge.
        QTest::newRow("freight charged to the buyer")
            << false << 120.5 << true << "月结" << "3天" << "2026年01月01日"
            << QStringList{"二、付款方式：月结", "三、交货时间：3天。", "四、运输方式：物流（陆运），运费120.50元由购货方承担。",
                           "东方五金制品有限公司", "乙方（盖章）：东方五金制品有限公司", "日期：2026年01月01日",
                           "日期：2026年01月01日"};
        // Empty texts leave the fixed wording of each clause and label standing, and the rows do
        // not move. Without a freight amount and without free shipping, the transport clause puts
        // the cost on the seller.
        QTest::newRow("no freight charged, empty texts, no company")
            << false << 0.0 << false << "" << "" << ""
            << QStringList{"二、付款方式：", "三、交货时间：。", "四、运输方式：物流（陆运），销货方负责邮费。", "",
                           "乙方（盖章）：", "日期：", "日期："};
    }
    void contract_texts()
    {
        QFETCH(bool, free);
        QFETCH(double, freight);
        QFETCH(bool, company);
        QFETCH(QString, payment);
        QFETCH(QString, delivery);
        QFETCH(QString, sign);
        QFETCH(QStringList, expected);
        Contract c = contract(1);
        c.free_shipping = free;
        c.freight_fee = freight;
        c.payment_method = payment;
        c.delivery_date = delivery;
        c.sign_date = sign;
        // A null QVariant stands for a contract with no company. The seller's name then reads as
        // empty in the head and in the signature block.
        if (!company)
            c.company = QVariant();
        XlsxWorkbook wb = open(engine_->_generate_contract_file(c).path);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(text(ws, 22, 1), expected[0]);
        QCOMPARE(text(ws, 23, 1), expected[1]);
        QCOMPARE(text(ws, 24, 1), expected[2]);
        QCOMPARE(text(ws, 9, 2), expected[3]);
        QCOMPARE(text(ws, 39, 5), expected[4]);
        QCOMPARE(text(ws, 45, 1), expected[5]);
        QCOMPARE(text(ws, 45, 5), expected[6]);
        // The label depends on the flag alone: a freight of 0 that is not marked as free still
        // reads as ordinary freight.
        QCOMPARE(text(ws, 18, 1), free ? QStringLiteral("卖家承担运费") : QStringLiteral("运费"));
    }

    void quote_one_line()
    {
        Contract c = contract(1);
        c.company = QVariant::fromValue(Company{.name = QStringLiteral("东方五金制品有限公司"), .phone = QStringLiteral("021-55556666"),
                                                .address = QStringLiteral("上海市浦东新区五金路8号")});
        // Without the earlier quotations of this customer (their files and their index rows).
        QVERIFY(QDir(engine_->_customer_output_dir(c)).removeRecursively());
        // The pattern matches any path with the word for quotation in it, so the index rows of
        // other customers' quotations go too.
        vnk_test::run_sql(vnk_test::db_path_of(engine_->base_dir), "DELETE FROM documents WHERE path LIKE '%报价单%'");
        const QString path = engine_->_generate_quote_file(c).path;
        // An exact name without a counter can be expected only because the earlier quotations were
        // removed above.
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("杭州西湖贸易_东方五金制品_20260101_报价单.xlsx"));
        XlsxWorkbook wb = open(path);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(ws.name(), QStringLiteral("产品报价单"));
        QCOMPARE(ws.page_setup().paper_size, 9);
        QVERIFY(ws.page_setup().fit_to_page);
        const double widths[] = {16, 30, 18, 8, 15, 12, 15, 10};
        for (int col = 1; col <= 8; ++col)
            QCOMPARE(ws.column_width(col).value_or(-1), widths[col - 1]);
        QCOMPARE(text(ws, 2, 1), QStringLiteral("产品报价单"));
        QCOMPARE(ws.style(2, 1).font.size, 20.0);
        QCOMPARE(ws.style(2, 1).font.name, QStringLiteral("黑体"));
        // Each entry is row, column and expected text. The quotation number differs from the
        // contract's in its first two characters, which become BJ.
        const QList<std::tuple<int, int, QString>> cells = {
            {4, 1, "报价单位:"}, {4, 2, "东方五金制品有限公司"}, {4, 5, "报价单编号:"}, {4, 6, "BJ-20260101-001123"},
            {5, 1, "地址:"}, {5, 2, "上海市浦东新区五金路8号"}, {5, 5, "报价日期:"}, {5, 6, "2026年01月01日"},
            {6, 1, "联系电话:"}, {6, 2, "021-55556666"}, {8, 1, "客户名称:"}, {8, 2, "杭州西湖贸易有限公司"},
            {9, 1, "联系电话:"}, {9, 2, "13912345678"}, {13, 1, "产品报价明细"}, {14, 7, "金额(元)"},
            {20, 1, "报价说明"}, {21, 1, "1. 本报价单有效期为30天;"}, {22, 1, "2. 付款方式: 款到发货;"},
            {23, 1, "3. 交货时间: 款到 14 天内;"}, {24, 1, "4. 报价为含税价;"}, {25, 1, "5. 运费30.00元由购货方承担;"},
            {26, 1, "6. 如有其他特殊要求, 请与我们联系。"}, {28, 1, "© 2026 东方五金制品有限公司 - 专业服务，值得信赖"}};
        for (const auto& [r, col, expected] : cells)
            QCOMPARE(text(ws, r, col), expected);
        // Only the opening of the long greeting is compared, so the rest of its wording can change
        // without touching this test.
        QVERIFY(text(ws, 11, 1).startsWith(QStringLiteral("尊敬的客户，感谢您对我们的信任。")));
        QVERIFY(ws.style(11, 1).alignment.wrap);
        // Name and code wrap, which is what the taller rows in line_heights make room for. The
        // unit column next to them does not.
        QVERIFY(ws.style(15, 2).alignment.wrap && ws.style(15, 3).alignment.wrap);
        QVERIFY(!ws.style(15, 4).alignment.wrap);
        // H13 is the last cell of a merged range. A border set on the first cell alone would leave
        // the right edge of the heading open.
        QCOMPARE(ws.style(13, 8).border, XlsxBorder::thin_box());
        QCOMPARE(ws.style(4, 1).alignment.horizontal, QStringLiteral("right"));
        QCOMPARE(ws.style(19, 1).font.bold, true);
        QCOMPARE(ws.style(28, 1).font.size, 10.0);
        QVERIFY(ws.columns_in_row(27).empty());
        for (const char* m : {"A1:H1", "A2:H2", "B4:D4", "F4:H4", "F6:H6", "A7:H7", "B9:H9", "A11:H11", "A13:H13", "A20:H20", "A28:H28"})
            QVERIFY2(merged(ws, QString::fromLatin1(m)), m);
        QCOMPARE(ws.row_height(2), std::optional<double>(40));
        QCOMPARE(ws.row_height(11), std::optional<double>(35));
        QCOMPARE(ws.row_height(13), std::optional<double>(25));
        QCOMPARE(ws.row_height(20), std::optional<double>(25));
        QCOMPARE(ws.row_height(21), std::optional<double>(22));
        // The goods table starts in row 15 and ends with the total in row 19, just as in the
        // contract, so the same formulas and the same figures apply.
        QCOMPARE(formula(ws, 15, 7), QStringLiteral("=ROUND(E15*F15, 2)"));
        QCOMPARE(cached(ws, 19, 7), chain(c).total);
        const QVariant kind = vnk_test::query_value(vnk_test::db_path_of(engine_->base_dir),
                                                    "SELECT kind FROM documents WHERE path LIKE ?", {"%" + QFileInfo(path).fileName()});
        QCOMPARE(kind.toString(), QStringLiteral("quote"));
    }

    // Qt Test pairs a data slot with its test by name, so quote_texts can stand further down with
    // another test between them.
    void quote_texts_data()
    {
        QTest::addColumn<bool>("free");
        QTest::addColumn<double>("freight");
        QTest::addColumn<int>("valid_days");
        QTest::addColumn<bool>("company");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QStringList>("expected");   // note 1, note 5, footer, F4
        // The freight of 160 must not appear: note five says that shipping is included, and the
        // test also expects 0 in the freight row.
        QTest::newRow("free shipping, 15 days")
            << true << 160.0 << 15 << true << "SC-20260101-001"
            << QStringList{"1. 本报价单有效期为15天;", "5. 本单包邮;", "© 2026 东方五金制品有限公司 - 专业服务，值得信赖",
                           "BJ-20260101-001123"};
        // Note five names the payer the freight row charges, as the contract's clause four does.
        QTest::newRow("freight charged to the buyer")
            << false << 160.0 << 30 << true << "SC-20260101-001"
            << QStringList{"1. 本报价单有效期为30天;", "5. 运费160.00元由购货方承担;",
                           "© 2026 东方五金制品有限公司 - 专业服务，值得信赖", "BJ-20260101-001123"};
        // Too short for a "BJ" form: printed as it is, as the PDF prints it.
        QTest::newRow("no freight, no company, one-letter number")
            << false << 0.0 << 30 << false << "S"
            << QStringList{"1. 本报价单有效期为30天;", "5. 运输方式及费用由乙方承担;", "© 2026  - 专业服务，值得信赖", "S"};
    }
    void numbers_on_workbook_and_pdf_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("contract");
        QTest::addColumn<QString>("quote");
        // The contract adds 123 to the number at any length. The quotation replaces the first two
        // characters by BJ and adds 123 only if a third character exists: SC7 becomes BJ7123,
        // while S and A1 are printed bare.
        QTest::newRow("one character") << "S" << "S123" << "S";
        QTest::newRow("two characters") << "A1" << "A1123" << "A1";
        QTest::newRow("three characters") << "SC7" << "SC7123" << "BJ7123";
        QTest::newRow("usual") << "SC-20260101-001" << "SC-20260101-001123" << "BJ-20260101-001123";
    }
    void numbers_on_workbook_and_pdf()
    {
        // The workbook and the built-in PDF of one document print one number.
        QFETCH(QString, number);
        // QFETCH names the variable after its column, so this one hides the contract() helper.
        // That is why the helper is called with its namespace below.
        QFETCH(QString, contract);
        QFETCH(QString, quote);
        Contract c = handler_fixture::contract(1);
        c.number = number;
        const QString contract_book = engine_->_generate_contract_file(c).path;
        const QString quote_book = engine_->_generate_quote_file(c).path;
        QCOMPARE(text(open(contract_book).sheet(0), 6, 6), QStringLiteral("合同编号：") + contract);
        QCOMPARE(text(open(quote_book).sheet(0), 4, 6), quote);
        const QString dir = vnk_test::make_temp_dir();
        // White space is removed from the extracted text, since the way a PDF places its text can
        // put gaps inside a label or a number.
        const QString contract_pdf_text = vnk_test::without_space(
            vnk_test::pdf_text(contract_pdf::render(c, excel_handler::DOC_CONTRACT, dir + "/c.pdf").path));
        const QString quote_pdf_text =
            vnk_test::without_space(vnk_test::pdf_text(contract_pdf::render(c, excel_handler::DOC_QUOTE, dir + "/q.pdf").path));
        QVERIFY2(contract_pdf_text.contains(QStringLiteral("合同编号：") + contract), qPrintable(contract_pdf_text));
        // The label that follows the number is part of the search and so fixes where the number
        // ends. Without it, S123 would pass for an expected S.
        QVERIFY2(quote_pdf_text.contains(QStringLiteral("报价单编号:") + quote + QStringLiteral("地址:")), qPrintable(quote_pdf_text));
        QFile::remove(contract_book);
        QFile::remove(quote_book);
    }

    void quote_texts()
    {
        QFETCH(bool, free);
        QFETCH(double, freight);
        QFETCH(int, valid_days);
        QFETCH(bool, company);
        QFETCH(QString, number);
        QFETCH(QStringList, expected);
        Contract c = contract(1);
        c.free_shipping = free;
        c.freight_fee = freight;
        c.quote_valid_days = valid_days;
        c.number = number;
        if (!company)
            c.company = QVariant();
        XlsxWorkbook wb = open(engine_->_generate_quote_file(c).path);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(text(ws, 21, 1), expected[0]);
        QCOMPARE(text(ws, 25, 1), expected[1]);
        QCOMPARE(text(ws, 28, 1), expected[2]);
        QCOMPARE(text(ws, 4, 6), expected[3]);
        // The freight row the note speaks of.
        QCOMPARE(ws.value(18, 7).to_number(), free ? 0.0 : freight);
        // Without a company the label in A4 stays, and the cell beside it reads as empty text.
        if (!company)
            QVERIFY(ws.value(4, 2).to_string().isEmpty());
    }

    // The two deposit rows push everything below the total down by two: the notes heading from row
    // 20 to 22, the last note from 26 to 28, the footer from 28 to 30. The empty row before the
    // footer moves with them.
    void quote_with_deposit()
    {
        Contract c = contract(1);
        c.received = 50;
        XlsxWorkbook wb = open(engine_->_generate_quote_file(c).path);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(text(ws, 21, 1), QStringLiteral("未收余额"));
        QCOMPARE(text(ws, 22, 1), QStringLiteral("报价说明"));
        QCOMPARE(text(ws, 23, 1), QStringLiteral("1. 本报价单有效期为30天;"));
        QCOMPARE(text(ws, 28, 1), QStringLiteral("6. 如有其他特殊要求, 请与我们联系。"));
        QVERIFY(ws.columns_in_row(29).empty());
        QVERIFY(text(ws, 30, 1).startsWith(QStringLiteral("© 2026 ")));
    }

    void past_row_99()
    {
        // 86 lines reach row 100, which keeps the default height; the page still fits one page.
        const Contract c = contract(86);
        for (const bool quote : {false, true}) {
            XlsxWorkbook wb = open(quote ? engine_->_generate_quote_file(c).path : engine_->_generate_contract_file(c).path);
            const XlsxSheet& ws = wb.sheet(0);
            QCOMPARE(ws.row_height(99), std::optional<double>(quote ? 22 : 25));
            QCOMPARE(ws.row_height(100), std::nullopt);
            QCOMPARE(ws.value(100, 1), XlsxValue::integer(86));
            QVERIFY(ws.page_setup().fit_to_page);
            // The subtotal follows in row 101, and the total three rows after it in row 104.
            QCOMPARE(cached(ws, 104, 7), chain(c).total);
        }
    }

    void values_as_stored()
    {
        // A quantity kept whole stays a whole number; a price given as text that reads as a
        // number is written as that number, so the line formula multiplies numbers. Every money
        // cell shows two decimals, whatever the value it holds.
        Contract c = contract(1);
        // Price comes before quantity here. The first price is text with spaces around it, the
        // second gives 0.125 times 2.5, and the third comes to 10.055 times 2.
        c.items = {item("螺栓", "M8", QStringLiteral(" 12.5 "), 3), item("螺母", "M8", 0.125, 2.5),
                   item("垫片", "M8", 10.05 + 0.005, 2)};
        for (const bool quote : {false, true}) {
            XlsxWorkbook wb = open(quote ? engine_->_generate_quote_file(c).path : engine_->_generate_contract_file(c).path);
            const XlsxSheet& ws = wb.sheet(0);
            QCOMPARE(ws.value(15, 5), XlsxValue::integer(3));
            // The surrounding spaces are gone and the cell holds a number, so the formula gives
            // 12.5 times 3, or 37.5.
            QCOMPARE(ws.value(15, 6), XlsxValue::number(12.5));
            QCOMPARE(cached(ws, 15, 7), 37.5);
            QCOMPARE(cached(ws, 16, 7), 0.31);   // 0.3125 rounds half away from zero
            QCOMPARE(cached(ws, 17, 7), 20.11);
            // The subtotal adds the amounts after each was rounded: 37.50, 0.31 and 20.11 make
            // 57.92.
            QCOMPARE(cached(ws, 18, 7), round2(37.5 + 0.31 + 20.11));
            // Rows 15 to 17 are goods lines with money in both F and G. Rows 18 to 21 are the
            // summary, where F belongs to the merged label and only G holds an amount.
            for (int row = 15; row <= 21; ++row)
                for (int col = row <= 17 ? 6 : 7; col <= 7; ++col)
                    QCOMPARE(ws.style(row, col).number_format, QStringLiteral("0.00"));
            // The quantity is not money and keeps the general format, so 3 is shown as 3 and not
            // as 3.00.
            QCOMPARE(ws.style(15, 5).number_format, QStringLiteral("General"));
        }
    }

    void drafts_and_numbered_names()
    {
        Contract c = contract(1);
        // A customer name of its own gives this test a folder without earlier files, which makes
        // the counters in the expected names predictable.
        c.customer->name = QStringLiteral("名字重复测试客户");
        const QString first = engine_->_generate_contract_file(c).path;
        const QString second = engine_->_generate_contract_file(c).path;
        // The counter goes at the end of the name, before the extension, and starts at 1 for the
        // second file.
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("名字重复测试_东方五金制品_20260101_合同(1).xlsx"));
        QVERIFY(QFileInfo::exists(first));
        c.is_draft = true;
        const QString draft = engine_->_generate_quote_file(c).path;
        // The draft mark follows the kind of document, and a counter, where one is needed, comes
        // after the mark.
        QCOMPARE(QFileInfo(draft).fileName(), QStringLiteral("名字重复测试_东方五金制品_20260101_报价单_草稿.xlsx"));
        // A second draft is a document of its own: it never replaces the first.
        const QString second_draft = engine_->_generate_quote_file(c).path;
        QCOMPARE(QFileInfo(second_draft).fileName(), QStringLiteral("名字重复测试_东方五金制品_20260101_报价单_草稿(1).xlsx"));
        QVERIFY(QFileInfo::exists(draft));
        // Quotation and contract, draft or not, share the customer's one folder.
        QCOMPARE(QFileInfo(draft).dir(), QFileInfo(first).dir());
    }

    void refused_without_lines_or_customer()
    {
        Contract c = contract(0);
        // A contract with no goods lines is refused for both kinds of document.
        QVERIFY_THROWS_EXCEPTION(UserError, engine_->_generate_contract_file(c).path);
        QVERIFY_THROWS_EXCEPTION(UserError, engine_->_generate_quote_file(c).path);
        // Starts again from a contract that has a line, so that the absent customer is the only
        // reason left for a refusal.
        c = contract(1);
        c.customer.reset();
        // Written out as a try block because the message matters too: it has to name the customer,
        // so that the user knows what to fill in.
        try {
            engine_->_generate_contract_file(c).path;
            QFAIL("a contract without a customer was written");
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("客户")), qPrintable(e.message()));
        }
    }
};

// The test class is declared in this source file and uses Q_OBJECT, so its meta-object code has to
// be included here, after the class.
VNK_TEST_MAIN(TestExcelHandlerBuiltin)
#include "tst_excel_handler_builtin.moc"
