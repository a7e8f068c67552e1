// Formula results in saved workbooks: which formulas get a fresh result, which lose their
// cached one, which keep the file's bytes, and what the engine's arithmetic gives.
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

#include <QRegularExpression>

using xlsx_fixture::entry;

namespace {

// Two sheets as a spreadsheet would have saved them, with stale and odd cached results.
xlsx_fixture::Parts template_parts()
{
    // Most cached results here differ in value or spelling from what a recalculation gives, so a
    // test can tell a kept result from a fresh one. A2 holds 0 where 3*10%+2^3 gives 8.3, D3 holds
    // 77, and D1 and F1 carry a last digit that a fresh 6 or 1.1 would not have. Changing an input
    // or a formula here shifts the expected values in results_after_edits_data.
    xlsx_fixture::Parts p = xlsx_fixture::minimal(
        // inputs A1, B1; results of all kinds in the rest
        "<row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"><v>2.675</v></c>"
        "<c r=\"C1\"><f>ROUND(A1*B1,2)</f><v>8.03</v></c>"
        "<c r=\"D1\"><f>A1*2</f><v>6.0000000000000009</v></c>"
        "<c r=\"E1\"><f>VLOOKUP(A1,H1:I2,2,FALSE)</f><v>5</v></c>"
        "<c r=\"F1\"><f>H1*2</f><v>1.1000000000000001</v></c>"
        "<c r=\"G1\"><f>A1/H3</f><v>1</v></c>"
        "<c r=\"H1\"><v>0.55</v></c>"
        // a reader of D1, and a reader of a result further down that reads it in turn, alone
        // and as part of a range (worked out before the result it reads)
        "<c r=\"I1\"><f>D1+1</f><v>7</v></c><c r=\"J1\"><f>E4+1</f><v>15</v></c>"
        "<c r=\"K1\"><f>SUM(E4:F4)</f><v>14</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><f>SUM(A1:A1)*10%+2^3</f><v>0</v></c>"
        "<c r=\"B2\"><f>MAX(ROUND(C1*0.1,2),50)</f><v>50</v></c>"
        "<c r=\"D2\"><f>税率*A1</f><v>0.39</v></c>"
        "<c r=\"E2\"><f>'数据 2'!A1*2</f><v>2</v></c>"
        "<c r=\"F2\"><f>ROUND(-A1*B1,2)</f><v>-8.03</v></c>"
        "<c r=\"G2\"><f>ROUND(A1*411.5,-2)</f><v>1200</v></c></row>"
        // a shared formula whose dependents cached 0
        "<row r=\"3\"><c r=\"A3\"><f t=\"shared\" ref=\"A3:C3\" si=\"0\">A1+1</f><v>4</v></c>"
        "<c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>0</v></c><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>0</v></c>"
        "<c r=\"D3\"><f>SUM(A3:C3)</f><v>77</v></c></row>"
        "<row r=\"4\"><c r=\"D4\"><f t=\"array\" ref=\"D4\">SUM(A1:B1*2)</f><v>11.35</v></c>"
        "<c r=\"E4\"><f>I1*2</f><v>14</v></c></row>");
    // The second sheet needs four matching pieces: this entry, a relationship with the same rId2,
    // a content type for the part, and the part itself. The space in its name is why formulas must
    // quote it, as E2 does.
    p["xl/workbook.xml"].replace("</sheets>", "<sheet name=\"数据 2\" sheetId=\"2\" r:id=\"rId2\"/></sheets>");
    // D2 multiplies this 0.13 by A1, hence its cached 0.39.
    p["xl/workbook.xml"].replace("</workbook>", "<definedNames><definedName name=\"税率\">0.13</definedName></definedNames></workbook>");
    p["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>");
    p["[Content_Types].xml"].replace(
        "</Types>",
        "<Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
    p["xl/worksheets/sheet2.xml"] =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
    return p;
}

// The cached result of a cell in sheet XML: the text of its <v>, "-" when it has none.
QString cached_text(const QByteArray& sheet_xml, const QString& cell)
{
    // The quote after the cell name keeps A1 from matching A10. The attribute part must stay lazy:
    // a greedy one would swallow the slash of a self-closed cell and run on to the next cell's
    // closing tag, returning a neighbour's result. Group 2 is the cell's content, empty for a
    // self-closed cell.
    const QRegularExpression re(QStringLiteral("<c r=\"%1\"[^>]*?(/>|>(.*?)</c>)").arg(cell));
    const auto m = re.match(QString::fromUtf8(sheet_xml));
    // Kept distinct from "-", so a cell that vanished from the sheet cannot pass for one that
    // merely lost its result.
    if (!m.hasMatch())
        return QStringLiteral("(no cell)");
    const auto v = QRegularExpression(QStringLiteral("<v>(.*?)</v>")).match(m.captured(2));
    return v.hasMatch() ? v.captured(1) : QStringLiteral("-");
}

// Each value picks one branch of the switch in results_after_edits; a new value needs a branch
// there as well as rows in the data table.
enum class Edit { None, InputChanged, InputBecameText, RowsInserted, OtherSheetChanged, FormulaWritten, SheetRenamed };

}  // namespace

// Lets Edit travel through a QTest column and QFETCH. The macro has to stand at global scope,
// after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Edit)

class TestXlsxCalc : public QObject {
    Q_OBJECT

private slots:
    void results_after_edits_data();
    void results_after_edits();
    void arithmetic_data();
    void arithmetic();
    void chains_and_circles();
    void range_functions_data();
    void range_functions();
};

void TestXlsxCalc::results_after_edits_data()
{
    // Column names and types must match the QFETCH lines of results_after_edits. Each row loads
    // the template afresh, so rows do not affect one another.
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("cached");  // "-": written without a cached result
    // Nothing edited: every result stays byte for byte, except the dependents of a shared
    // formula, which become formulas of their own and get the engine's result.
    QTest::newRow("untouched stays as written") << Edit::None << "D1" << "6.0000000000000009";
    QTest::newRow("untouched stale stays") << Edit::None << "A2" << "0";
    QTest::newRow("untouched lookup stays") << Edit::None << "E1" << "5";
    QTest::newRow("shared master stays") << Edit::None << "A3" << "4";
    // The master A1+1 sits in A3; one column to the right it reads B1+1, so 2.675+1 = 3.675.
    QTest::newRow("shared dependent computed") << Edit::None << "B3" << "3.675";
    // Two columns to the right the formula reads C1+1, so 8.03+1 = 9.03.
    QTest::newRow("shared dependent over a result") << Edit::None << "C3" << "9.03";
    // A recalculation would give 4+3.675+9.03 = 16.705. Computing the dependents for the first
    // time does not count as a change to what D3 reads.
    QTest::newRow("reader of shared dependents stays") << Edit::None << "D3" << "77";
    // A1 set to 100.
    QTest::newRow("reads the input") << Edit::InputChanged << "D1" << "200";
    QTest::newRow("rounds like a spreadsheet") << Edit::InputChanged << "C1" << "267.5";
    // C1 becomes 267.5, a tenth of it rounds to 26.75, and the minimum of 50 wins.
    QTest::newRow("through another result") << Edit::InputChanged << "B2" << "50";
    // 100*10% is 10, plus 2^3 is 18.
    QTest::newRow("percent and power") << Edit::InputChanged << "A2" << "18";
    QTest::newRow("negative rounding") << Edit::InputChanged << "F2" << "-267.5";
    // 100*411.5 is 41150, exactly halfway between hundreds, and goes up to 41200.
    QTest::newRow("round to hundreds") << Edit::InputChanged << "G2" << "41200";
    QTest::newRow("shared dependent of the input") << Edit::InputChanged << "A3" << "101";
    // 101 from A3, 3.675 from B3 and 268.5 from C3, which follows the new C1.
    QTest::newRow("reader of shared dependents") << Edit::InputChanged << "D3" << "373.175";
    QTest::newRow("lookup loses its result") << Edit::InputChanged << "E1" << "-";
    // H3 is not in the sheet, so it counts as zero in the divisor.
    QTest::newRow("division by zero loses it") << Edit::InputChanged << "G1" << "-";
    QTest::newRow("defined name loses it") << Edit::InputChanged << "D2" << "-";
    QTest::newRow("array formula loses it") << Edit::InputChanged << "D4" << "-";
    // F1 reads only H1, so the edit does not reach it and even its odd last digit survives.
    QTest::newRow("unrelated stays as written") << Edit::InputChanged << "F1" << "1.1000000000000001";
    QTest::newRow("other sheet's reader stays") << Edit::InputChanged << "E2" << "2";
    // The change travels D1 = 200, I1 = 201, E4 = 402, J1 = 403. J1 stands above E4, so one pass
    // from top to bottom would read E4 too early.
    QTest::newRow("chain back up a row") << Edit::InputChanged << "J1" << "403";
    QTest::newRow("total over a range further down") << Edit::InputChanged << "K1" << "402";
    // A1 set to a text: arithmetic over it is left to the spreadsheet.
    QTest::newRow("text input") << Edit::InputBecameText << "D1" << "-";
    // SUM skips the text and gives 0, leaving 2^3, whereas A1*2 uses the text directly and gets no
    // result.
    QTest::newRow("text skipped by a total") << Edit::InputBecameText << "A2" << "8";
    // Rows inserted at 2: references follow the rows, and every result of the sheet is fresh.
    QTest::newRow("moved rows refresh all") << Edit::RowsInserted << "F1" << "1.1";
    // This is the former A2, one row down: 3*10%+8 = 8.3.
    QTest::newRow("moved formula") << Edit::RowsInserted << "A3" << "8.3";
    // '数据 2'!A1 set to 5.
    QTest::newRow("reads the other sheet") << Edit::OtherSheetChanged << "E2" << "10";
    QTest::newRow("other sheet edit leaves this") << Edit::OtherSheetChanged << "D1" << "6.0000000000000009";
    // D1 written as =A1*3 with a wrong result given.
    QTest::newRow("written formula") << Edit::FormulaWritten << "D1" << "9";
    QTest::newRow("written formula's neighbour") << Edit::FormulaWritten << "C1" << "8.03";
    QTest::newRow("reader of a written formula") << Edit::FormulaWritten << "I1" << "10";
    // D1 = 9 gives I1 = 10, E4 = 20 and J1 = 21.
    QTest::newRow("reader of its reader, a row up") << Edit::FormulaWritten << "J1" << "21";
    QTest::newRow("untouched reader of a formula") << Edit::None << "I1" << "7";
    QTest::newRow("total over its reader further down") << Edit::FormulaWritten << "K1" << "20";
    QTest::newRow("untouched total stays") << Edit::None << "K1" << "14";
    // '数据 2' renamed: a reference by the old name leads nowhere.
    QTest::newRow("old sheet name") << Edit::SheetRenamed << "E2" << "-";
    QTest::newRow("rename leaves the rest") << Edit::SheetRenamed << "D1" << "6.0000000000000009";
}

void TestXlsxCalc::results_after_edits()
{
    QFETCH(Edit, edit);
    QFETCH(QString, cell);
    QFETCH(QString, cached);
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(xlsx_fixture::zip(template_parts()));
    XlsxSheet& ws = wb.sheet(0);
    switch (edit) {
    case Edit::None: break;
    case Edit::InputChanged: ws.set_value(1, 1, XlsxValue::integer(100)); break;
    case Edit::InputBecameText: ws.set_value(1, 1, XlsxValue::text(QStringLiteral("三"))); break;
    case Edit::RowsInserted: ws.insert_rows(2, 1); break;
    case Edit::OtherSheetChanged: wb.sheet(1).set_value(1, 1, XlsxValue::integer(5)); break;
    // Row 1, column 4 is D1. The 999 handed over with the formula must not reach the file; the
    // table expects 9.
    case Edit::FormulaWritten: ws.set_value(1, 4, XlsxValue::formula("=A1*3", XlsxValue::integer(999))); break;
    case Edit::SheetRenamed: wb.sheet(1).set_name(QStringLiteral("明细")); break;
    }
    const QByteArray out = wb.save_bytes();
    const QByteArray sheet = entry(out, "xl/worksheets/sheet1.xml");
    // Compares the text itself. The numeric check further down cannot replace it, because QCOMPARE
    // on doubles is approximate and would take 6 for 6.0000000000000009.
    QCOMPARE(cached_text(sheet, cell), cached);
    // The model reports what was written, and so does the file read again.
    const auto ref = parse_cell_ref(cell);
    // Both books are examined after the save, so the edited model has to agree with the bytes it
    // has just produced.
    const XlsxWorkbook back = XlsxWorkbook::load_bytes(out);
    for (const XlsxWorkbook* book : {static_cast<const XlsxWorkbook*>(&wb), &back}) {
        const XlsxValue result = book->sheet(0).value(ref->row, ref->col).cached();
        if (cached == u"-")
            QVERIFY(result.is_empty());
        else
            QCOMPARE(result.to_number(), cached.toDouble());
    }
}

void TestXlsxCalc::arithmetic_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("cached");  // "-": not computed by the engine
    // ROUND works on the 15 significant digits a spreadsheet shows, half away from zero.
    QTest::newRow("round half up") << "ROUND(2.675,2)" << "2.68";
    QTest::newRow("round of a product") << "ROUND(3*2.675,2)" << "8.03";
    QTest::newRow("round negative") << "ROUND(-2.675,2)" << "-2.68";
    QTest::newRow("round 1.005") << "ROUND(1.005,2)" << "1.01";
    QTest::newRow("round 0.285") << "ROUND(0.285,2)" << "0.29";
    QTest::newRow("round carries") << "ROUND(99.995,2)" << "100";
    QTest::newRow("round to tens") << "ROUND(1234.5,-1)" << "1230";
    QTest::newRow("round half to integer") << "ROUND(2.5,0)" << "3";
    QTest::newRow("round negative half") << "ROUND(-2.5,0)" << "-3";
    QTest::newRow("round to nothing") << "ROUND(0.4,0)" << "0";
    QTest::newRow("round places truncated") << "ROUND(2.675,2.9)" << "2.68";
    // Seven places keep 0.0000123, which is written in exponent form.
    QTest::newRow("round tiny") << "ROUND(0.0000123456,7)" << "1.23e-05";
    QTest::newRow("round huge") << "ROUND(1E+20,2)" << "1e+20";
    QTest::newRow("round up") << "ROUNDUP(2.301,2)" << "2.31";
    QTest::newRow("round up negative") << "ROUNDUP(-2.301,2)" << "-2.31";
    // In doubles 0.1+0.2 is a little over 0.3, and rounding that up unadjusted would give 0.31.
    QTest::newRow("round up a sum of cents") << "ROUNDUP(0.1+0.2,2)" << "0.3";
    QTest::newRow("round up to hundreds") << "ROUNDUP(1234.5,-2)" << "1300";
    QTest::newRow("round up the very small") << "ROUNDUP(0.0001,2)" << "0.01";
    QTest::newRow("round down") << "ROUNDDOWN(2.309,2)" << "2.3";
    // The result is a plain 0, with no minus sign left over from the argument.
    QTest::newRow("round down to nothing") << "ROUNDDOWN(-0.009,2)" << "0";
    // Read as (-2)^2, not -(2^2).
    QTest::newRow("sign binds before power") << "-2^2" << "4";
    // Read as (2^3)^2 = 64; grouping from the right would give 512.
    QTest::newRow("power left to right") << "2^3^2" << "64";
    QTest::newRow("percent") << "50%*3" << "1.5";
    QTest::newRow("precedence") << "1+2*3-4/2" << "5";
    QTest::newRow("parentheses and spaces") << " ( 1 + 2 ) * 3 " << "9";
    QTest::newRow("fee with minimum") << "MAX(ROUND(16.5*0.1, 2), 50)" << "50";
    QTest::newRow("sum of arguments") << "SUM(1,2.5,-3)" << "0.5";
    QTest::newRow("min") << "MIN(5,3,4)" << "3";
    QTest::newRow("max of nothing") << "MAX()" << "0";
    QTest::newRow("function names any case") << "round(sum(1,1),0)" << "2";
    QTest::newRow("division by zero") << "1/0" << "-";
    QTest::newRow("zero to the zero") << "0^0" << "-";
    QTest::newRow("text") << "\"a\"&\"b\"" << "-";
    QTest::newRow("comparison") << "1=1" << "-";
    QTest::newRow("other function") << "IF(1,2,3)" << "-";
    QTest::newRow("round without places") << "ROUND(2.5)" << "-";
    QTest::newRow("not a formula") << "1+" << "-";
    // 200 nested parentheses around a 1: the value is trivial, but the engine is expected to give
    // up on the depth and leave the cell without a result.
    QTest::newRow("too deep") << QString(200, u'(') + u'1' + QString(200, u')') << "-";
}

void TestXlsxCalc::arithmetic()
{
    QFETCH(QString, formula);
    QFETCH(QString, cached);
    XlsxWorkbook wb;
    // No row expects 12345, so a result passed through instead of computed or dropped fails the
    // comparison.
    wb.sheet(0).set_value(1, 1, XlsxValue::formula(formula, XlsxValue::integer(12345)));
    QCOMPARE(cached_text(entry(wb.save_bytes(), "xl/worksheets/sheet1.xml"), QStringLiteral("A1")), cached);
}

void TestXlsxCalc::chains_and_circles()
{
    // A running balance written top down over many rows, a circle, ranges over whole columns
    // and over cells holding texts and flags.
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    const int rows = 3000;
    ws.set_value(1, 1, XlsxValue::integer(1));
    // B1 is never set and counts as zero, so B2 = 1, B3 = 2 and B3000 = 2999. Each balance needs
    // the one above it, which makes a dependency chain of almost 3000 formulas.
    for (int r = 2; r <= rows; ++r) {
        ws.set_value(r, 1, XlsxValue::integer(1));
        ws.set_value(r, 2, XlsxValue::formula(QStringLiteral("=B%1+A%2").arg(r - 1).arg(r)));
    }
    // C1 and D1 read each other, so neither can be settled; the save must still finish and write
    // both without a result.
    ws.set_value(1, 3, XlsxValue::formula("=D1+1"));
    ws.set_value(1, 4, XlsxValue::formula("=C1+1"));
    // The formula stands in column C, outside the column it totals, so it is not part of a circle.
    // The 3000 ones add up to 3000.
    ws.set_value(2, 3, XlsxValue::formula("=SUM(A:A)"));
    ws.set_value(3, 3, XlsxValue::text("合计"));
    ws.set_value(4, 3, XlsxValue::boolean(true));
    ws.set_value(5, 3, XlsxValue::integer(7));
    // The text and the flag are skipped, leaving 7+7 = 14. Counting the flag as 1 would make it
    // 15.
    ws.set_value(6, 4, XlsxValue::formula("=SUM(C3:C5)+MAX(C3:C5)"));
    const QByteArray sheet = entry(wb.save_bytes(), "xl/worksheets/sheet1.xml");
    QCOMPARE(cached_text(sheet, QStringLiteral("B%1").arg(rows)), QString::number(rows - 1));
    QCOMPARE(cached_text(sheet, QStringLiteral("C1")), QStringLiteral("-"));
    QCOMPARE(cached_text(sheet, QStringLiteral("D1")), QStringLiteral("-"));
    QCOMPARE(cached_text(sheet, QStringLiteral("C2")), QString::number(rows));
    QCOMPARE(cached_text(sheet, QStringLiteral("D6")), QStringLiteral("14"));
}

void TestXlsxCalc::range_functions_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("cached");   // "-": not computed by the engine
    // Quantities in B2:B4 (one of them text, one empty), prices in C2:C4, a result in D2:D4,
    // an error in E2, another sheet's figures in '数据 2'!A1:A3.
    QTest::newRow("quantity times price") << "SUMPRODUCT(B2:B4,C2:C4)" << "22.5";
    // D2:D4 work out to 5, 8 and 6, so 3*5 + 0 + 5*6 = 45. These formulas must be computed before
    // the total that reads them.
    QTest::newRow("over results of formulas") << "SUMPRODUCT(B2:B4,D2:D4)" << "45";
    QTest::newRow("one range") << "SUMPRODUCT(C2:C4)" << "9.5";
    QTest::newRow("rows against columns") << "SUMPRODUCT(B2:B4,C2:E2)" << "-";
    QTest::newRow("an error inside") << "SUMPRODUCT(B2:B4,E2:E4)" << "-";
    // 3*1 + 0 + 5*3 = 18.
    QTest::newRow("another sheet") << "SUMPRODUCT(B2:B4,'数据 2'!A1:A3)" << "18";
    QTest::newRow("an array built inside") << "SUMPRODUCT((B2:B4>0)*C2:C4)" << "-";
    // 22.5*1.13 is 25.425, which rounds up to 25.43.
    QTest::newRow("within a total") << "ROUND(SUMPRODUCT(B2:B4,C2:C4)*1.13,2)" << "25.43";
    // A total of a filtered table: C6 subtotals C2:C4, row 7 (C7 100) is hidden.
    QTest::newRow("subtotal of a column") << "SUBTOTAL(9,C2:C4)" << "9.5";
    // C6 is itself a subtotal of 9.5; counting it would double the total to 19.
    QTest::newRow("subtotal leaves subtotals out") << "SUBTOTAL(9,C2:C6)" << "9.5";
    // Code 109 leaves out hidden rows, so the 100 in C7 is dropped along with the nested subtotal
    // in C6.
    QTest::newRow("subtotal of shown rows") << "SUBTOTAL(109,C2:C7)" << "9.5";
    // Code 9 counts a row hidden by hand but not one hidden by a filter. A hidden row alone does
    // not settle which applies, so neither 109.5 nor 9.5 is written.
    QTest::newRow("subtotal over a row hidden by hand or by a filter") << "SUBTOTAL(9,C2:C7)" << "-";
    QTest::newRow("subtotal as an average") << "SUBTOTAL(1,C2:C4)" << "-";
}

void TestXlsxCalc::range_functions()
{
    QFETCH(QString, formula);
    QFETCH(QString, cached);
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_value(2, 2, XlsxValue::integer(3));
    ws.set_value(3, 2, XlsxValue::text(QStringLiteral("两")));
    ws.set_value(2, 3, XlsxValue::number(2.5));
    ws.set_value(3, 3, XlsxValue::number(4));
    ws.set_value(4, 3, XlsxValue::number(3));
    for (int r = 2; r <= 4; ++r)
        ws.set_value(r, 4, XlsxValue::formula(QStringLiteral("=C%1*2").arg(r)));
    ws.set_value(4, 2, XlsxValue::integer(5));
    ws.set_value(2, 5, XlsxValue::error(QStringLiteral("#N/A")));
    XlsxSheet& other = wb.add_sheet(QStringLiteral("数据 2"));
    for (int r = 1; r <= 3; ++r)
        other.set_value(r, 1, XlsxValue::integer(r));
    ws.set_value(6, 3, XlsxValue::formula(QStringLiteral("=SUBTOTAL(9,C2:C4)")));
    ws.set_value(7, 3, XlsxValue::integer(100));
    ws.set_row_hidden(7, true);
    // A1 lies outside every range the table's formulas read on this sheet, so the tested formula
    // never includes itself. It is given no result of its own, so a number in the file can only
    // come from the engine.
    ws.set_value(1, 1, XlsxValue::formula(formula));
    QCOMPARE(cached_text(entry(wb.save_bytes(), "xl/worksheets/sheet1.xml"), QStringLiteral("A1")), cached);
}

VNK_TEST_MAIN(TestXlsxCalc)
#include "tst_xlsx_calc.moc"
