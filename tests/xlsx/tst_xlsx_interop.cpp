// Workbooks of the engine read by independent readers (LibreOffice and openpyxl), and
// templates written by those programs edited by the engine and read back by them.
#include "support/external_readers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace {

// Given as an absolute path, so a Python found elsewhere through PATH is not used. initTestCase
// checks that the file exists before it starts it.
const QString PYTHON = QStringLiteral("/usr/bin/python3");

// The macro must expand to a string literal, because it is joined to "/xlsx/" at compile time. The
// name is read as Latin-1, so script names have to stay in ASCII.
QString script(const char* name) { return QStringLiteral(VNK_TEST_SOURCE_DIR "/xlsx/") + QLatin1String(name); }

using vnk_test::run_program;


// The built-in contract layout in small: what the later writers need of the engine.
void build_contract(XlsxWorkbook& wb)
{
    // The positions and values set from here on are repeated as literals in
    // built_workbook_in_openpyxl and built_workbook_in_libreoffice. Moving a cell or changing a
    // value here means changing both tests.
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("购销合同"));
    XlsxStyle title;
    title.font.name = QStringLiteral("黑体");
    title.font.size = 22;
    title.font.bold = true;
    title.alignment.horizontal = QStringLiteral("center");
    title.alignment.vertical = QStringLiteral("center");
    XlsxStyle text;
    text.font.name = QStringLiteral("宋体");
    text.font.size = 12;
    text.border = XlsxBorder::thin_box();
    text.alignment = title.alignment;
    XlsxStyle header;
    header.font.bold = true;
    header.font.color = XlsxColor::from_rgb(QStringLiteral("FFFFFF"));
    header.fill = XlsxFill::solid(QStringLiteral("4472C4"));
    header.border = XlsxBorder::thin_box();
    header.alignment = title.alignment;
    // The look is registered under a name, and the cells get a copy that also refers to that name.
    // Cell B14 is later expected to report both the name header_style and the fill and font colour
    // themselves.
    wb.add_named_style(QStringLiteral("header_style"), header);
    XlsxStyle named = header;
    named.named_style = QStringLiteral("header_style");
    const XlsxStyleId t = wb.add_style(title), x = wb.add_style(text), h = wb.add_style(named);
    // Index 0 is column 1, hence the c - 1 below. The array needs one entry for each of the eight
    // columns: column 2 gets 24 and column 8 gets 10, the two widths that are checked later.
    const double widths[] = {15, 24, 25, 15, 10, 15, 15, 10};
    for (int c = 1; c <= 8; ++c)
        ws.set_column_width(c, widths[c - 1]);
    for (int r = 1; r <= 99; ++r)
        ws.set_row_height(r, 25);
    // Has to follow the loop, which sets row 3 to 25 along with the rest. The test expects 45 for
    // row 3 and 25 for row 99.
    ws.set_row_height(3, 45);
    ws.set_value(3, 1, XlsxValue::text("购销合同"), t);
    // The cells the merge will cover get the title style without a value, so the whole of A3:H3
    // carries one format and not just its first cell.
    for (int c = 2; c <= 8; ++c)
        ws.set_style_id(3, c, t);
    ws.merge({3, 1, 3, 8});
    const char* heads[] = {"序号", "商品名称", "商品编码", "单位", "数量", "单价(元)", "金额(元)", "备注"};
    for (int c = 1; c <= 8; ++c)
        ws.set_value(14, c, XlsxValue::text(QString::fromUtf8(heads[c - 1])), h);
    ws.set_value(15, 1, XlsxValue::integer(1), x);
    ws.set_value(15, 2, XlsxValue::text("不锈钢螺栓 M8×80"), x);
    // Stored as text, since a number would lose the leading zeros. Both readers must give back
    // 0012345.
    ws.set_value(15, 3, XlsxValue::text("0012345"), x);
    ws.set_value(15, 4, XlsxValue::text("套"), x);
    ws.set_value(15, 5, XlsxValue::integer(3), x);
    ws.set_value(15, 6, XlsxValue::number(2.675), x);
    // The result is handed over with the formula: 3 * 2.675 = 8.025, which rounds to 8.03. The
    // subtotal in G16 covers this one row and so has the same result.
    ws.set_value(15, 7, XlsxValue::formula("=ROUND(E15*F15, 2)", XlsxValue::number(8.03)), x);
    ws.set_value(15, 8, XlsxValue::text(""), x);
    ws.set_value(16, 1, XlsxValue::text("设备小计"), x);
    ws.merge({16, 1, 16, 6});
    ws.set_value(16, 7, XlsxValue::formula("=ROUND(SUM(G15:G15), 2)", XlsxValue::number(8.03)), x);
    // A fee with a lower limit: ten percent of 8.03 is 0.80, below the limit, so the result is 50.
    ws.set_value(17, 7, XlsxValue::formula("=MAX(ROUND(G16*0.1, 2), 50)", XlsxValue::integer(50)), x);
    // A text that looks like a formula. It must be stored as a string, so that readers show =1+1
    // and not 2.
    ws.set_value(18, 1, XlsxValue::text("=1+1"));
    ws.set_value(19, 1, XlsxValue::date(QDateTime(QDate(2026, 1, 1), QTime(0, 0))));
    ws.set_value(20, 1, XlsxValue::text("官网"));
    ws.set_hyperlink(20, 1, {QStringLiteral("https://example.com/合同?id=1&x=2"), {}, {}, {}});
    // Larger than a 32-bit integer can hold (the unsigned limit is 4294967295), so the value has
    // to stay 64 bits wide on its way through the engine.
    ws.set_value(21, 1, XlsxValue::integer(13800138000));
    // Row 2, column 1 is the first cell that still scrolls, which the readers call A2. Row 1 stays
    // in place and no column is frozen.
    ws.freeze_panes({2, 1});
    XlsxPageSetup ps;
    ps.paper_size = 9;
    ps.orientation = QStringLiteral("portrait");
    ps.fit_to_page = true;
    ws.set_page_setup(ps);
    // The image has 16 by 16 pixels but is shown at 56 by 56. The test expects the shown size,
    // together with the anchor at row 22, column 2.
    ws.add_picture(22, 2, xlsx_fixture::png(16, 16, 0xff0000), 56, 56);
    XlsxSheet& second = wb.add_sheet(QStringLiteral("客户"));
    second.set_value(1, 1, XlsxValue::text("公司名称"));
}

// The order of xlsx_lines.py: name, quantity (E), price (F); amounts G3:G6, total G7, fee
// G8 = ROUND(G7*0.13,2), grand total G9.
struct Line {
    const char* name;
    int qty;
    double price;
};
// Element i goes to row 3 + i. The amounts are 8.025, 139.93, 1 and 3.3, which add up to 152.255.
// The expected figures in figures_after_an_edit_data are worked out from these numbers and have to
// change with them.
const Line LINES[] = {{"螺栓", 3, 2.675}, {"垫片", 7, 19.99}, {"螺母", 10, 0.1}, {"扳手", 1, 3.3}};

// The same order written by the engine (LibreOffice turns it into a workbook of its own).
void build_lines(XlsxWorkbook& wb)
{
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("明细"));
    ws.set_value(1, 1, XlsxValue::text("订货单"));
    const char* heads[] = {"品名", "数量", "单价", "金额"};
    // Columns 2 to 4 stay empty, so that quantity, price and amount land in E, F and G. The edit
    // of cell (3, 5) in make_files and the reading of column 7 in the tests depend on that.
    const int cols[] = {1, 5, 6, 7};
    for (int i = 0; i < 4; ++i)
        ws.set_value(2, cols[i], XlsxValue::text(QString::fromUtf8(heads[i])));
    for (int i = 0; i < 4; ++i) {
        const int r = 3 + i;
        ws.set_value(r, 1, XlsxValue::text(QString::fromUtf8(LINES[i].name)));
        ws.set_value(r, 5, XlsxValue::integer(LINES[i].qty));
        ws.set_value(r, 6, XlsxValue::number(LINES[i].price));
        // Both %1 markers take the same argument, so row 3 gives =E3*F3. Unlike in build_contract,
        // no result is passed with the formula.
        ws.set_value(r, 7, XlsxValue::formula(QStringLiteral("=E%1*F%1").arg(r)));
    }
    ws.set_value(7, 1, XlsxValue::text("合计"));
    ws.set_value(7, 7, XlsxValue::formula("=SUM(G3:G6)"));
    ws.set_value(8, 1, XlsxValue::text("税费"));
    ws.set_value(8, 7, XlsxValue::formula("=ROUND(G7*0.13,2)"));
    ws.set_value(9, 1, XlsxValue::text("总计"));
    ws.set_value(9, 7, XlsxValue::formula("=G7+G8"));
}

// Formulas the engine computes itself, and some it leaves to the reader.
const char* const ARITHMETIC[] = {
    "=ROUND(A1*A2,2)", "=ROUND(A3*A1,2)", "=ROUND(A4,2)", "=ROUND(A5,-1)", "=ROUND(A6,2)", "=ROUND(A1/7,4)",
    "=-A1^2", "=A1*10%", "=SUM(A1:A6)", "=MAX(A1:A6)-MIN(A1:A6)", "=ROUND(SUM(A1:A6)*0.13,2)",
    "=MAX(ROUND(A2*0.1,2),50)", "=ROUND(1.005,2)", "=ROUND(2.5,0)", "=ROUND(-2.5,0)", "=A2^0.5",
    "=ROUND(8.024999999999999,2)", "=A1*A2", "=SUM(A1,A2,-A3)/3", "=2^3^2", "=(A5+A6)*(A1-A2)",
    "=IF(A1>2,A2,A3)", "=A7&\"元\"", "=SUMPRODUCT(A1:A3,A4:A6)", "=ROUNDUP(A2*A1,2)", "=ROUNDUP(A3,1)",
    "=ROUNDUP(A1+A2+A4,1)", "=ROUNDDOWN(A6,1)", "=ROUNDDOWN(A1/7,3)", "=SUBTOTAL(9,A1:A6)", "=SUBTOTAL(109,A1:A6)"};
// These go to A1:A6, and A7 gets 5 for the text join. The inputs hit cases where implementations
// differ: 2.675 has no exact binary form, and its negative shows which way halves are rounded. Two
// formulas test precedence: =-A1^2 is 9 in a spreadsheet, as the minus sign binds before the
// power, and =2^3^2 is 64, as powers group from the left.
const double ARITHMETIC_INPUTS[] = {3, 2.675, -2.675, 0.285, 1234.5, 99.995};

// What LibreOffice's flat ODS says of the cells of a workbook.
struct OdsCell {
    QString text;         // the paragraphs, without comments
    QStringList runs;     // formatted runs: "<style>:<text>"
    // Taken from the paragraphs inside the annotation, so its author and date, which stand outside
    // a paragraph, are left out.
    QString comment;
    bool picture = false;
    QString validation;   // name of its content validation
};
struct OdsBook {
    // Kept whole because conditional formats, print ranges and tables are described per range, not
    // per cell. The tests search for them here as plain text.
    QString xml;
    QMap<QString, QMap<QString, OdsCell>> sheets;  // sheet -> "A1" -> cell (only cells with something)
    QMap<QString, QString> text_styles;            // style name -> "bold", "italic", ...
};

// Walks the XML once and keeps its place in local variables: the current sheet, row and column,
// whether it is inside a cell or a note, and the style of the open span. A cell is filled between
// its start and end tags and stored at the end tag. A file that cannot be opened gives an empty
// book, which the fidelity test rejects because it finds no cells.
OdsBook read_fods(const QString& path)
{
    OdsBook book;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return book;
    book.xml = QString::fromUtf8(f.readAll());
    QXmlStreamReader x(book.xml);
    QString sheet, style;
    int row = 0, col = 0, repeat_rows = 1, depth_in_note = 0, note_paragraph = 0;
    OdsCell cell;
    bool in_cell = false;
    QString span_style;
    while (!x.atEnd()) {
        x.readNext();
        const auto name = x.qualifiedName();
        if (x.isStartElement()) {
            const auto at = x.attributes();
            // Only styles of the text family are remembered, since spans refer to those. For other
            // families the name stays empty, so the branch below ignores their text properties.
            // The end tag of the style clears the name again.
            if (name == u"style:style" && at.value(QLatin1String("style:family")) == u"text") {
                style = at.value(QLatin1String("style:name")).toString();
            } else if (name == u"style:text-properties" && !style.isEmpty()) {
                QStringList kinds;
                if (at.value(QLatin1String("fo:font-weight")) == u"bold")
                    kinds << QStringLiteral("bold");
                if (at.value(QLatin1String("fo:font-style")) == u"italic")
                    kinds << QStringLiteral("italic");
                // Stored even when neither kind applies. The value is then an empty string, and
                // with both it is "bold,italic".
                book.text_styles[style] = kinds.join(u',');
            } else if (name == u"table:table") {
                sheet = at.value(QLatin1String("table:name")).toString();
                row = 0;
            } else if (name == u"table:table-row") {
                ++row;
                col = 0;
                // A missing attribute converts to 0, which qMax turns into a single row. The extra
                // rows are added at the end tag: if a row repeated three times starts as row 3,
                // its end tag moves the count to 5 and the next row is 6.
                repeat_rows = qMax(1, at.value(QLatin1String("table:number-rows-repeated")).toInt());
            } else if (name == u"table:table-cell" || name == u"table:covered-table-cell") {
                ++col;
                in_cell = true;
                cell = OdsCell();
                cell.validation = at.value(QLatin1String("table:content-validation-name")).toString();
                const int repeat = qMax(1, at.value(QLatin1String("table:number-columns-repeated")).toInt());
                // One element can stand for several equal cells, and the column moves to the last
                // of them. If the first cell of a row repeats three times, col becomes 3.
                col += repeat - 1;
                // A validation often spans empty cells that are written as one repeated element.
                // The columns before the last one get its name here, for instance A and B of a run
                // over A to C, and the last one gets it at the end tag.
                if (repeat > 1 && !cell.validation.isEmpty())
                    for (int c = col - repeat + 1; c < col; ++c)
                        book.sheets[sheet][column_letter(c) + QString::number(row)].validation = cell.validation;
            } else if (name == u"office:annotation") {
                // The annotation sits inside its cell element, so its text arrives while in_cell
                // is true. This counter keeps it out of the text of the cell.
                ++depth_in_note;
            } else if (name == u"text:p" && depth_in_note) {
                ++note_paragraph;
            } else if (name == u"draw:frame" && in_cell) {
                // Frames outside a cell are passed over, so the flag is also proof of the cell a
                // picture is anchored to.
                cell.picture = true;
            } else if (name == u"text:span") {
                span_style = at.value(QLatin1String("text:style-name")).toString();
            }
        } else if (x.isCharacters() && in_cell) {
            const QString t = x.text().toString();
            if (depth_in_note) {
                if (note_paragraph)
                    cell.comment += t;
            } else if (!x.isWhitespace()) {
                // Pieces that are pure white space outside a note are skipped as layout of the XML
                // file. A piece inside a span is also kept as a run with its style name in front,
                // such as "T1:" followed by the text.
                cell.text += t;
                if (!span_style.isEmpty())
                    cell.runs << span_style + u':' + t;
            }
        } else if (x.isEndElement()) {
            if (name == u"office:annotation") {
                --depth_in_note;
            } else if (name == u"text:p" && depth_in_note) {
                --note_paragraph;
            } else if (name == u"text:span") {
                span_style.clear();
            } else if (name == u"style:style") {
                style.clear();
            } else if (name == u"table:table-cell" || name == u"table:covered-table-cell") {
                in_cell = false;
                // Cells without content are dropped, so an empty map for a sheet means that
                // nothing was read. The tests rely on this to detect a failed conversion.
                if (!cell.text.isEmpty() || !cell.comment.isEmpty() || cell.picture || !cell.validation.isEmpty())
                    book.sheets[sheet][column_letter(col) + QString::number(row)] = cell;
            } else if (name == u"table:table-row") {
                row += repeat_rows - 1;
            }
        }
    }
    return book;
}

// Counts rows from 1, as the sheet does, while the fields of the result count from 0. A row past
// the end gives one empty field and no error. Fields are cut at every comma regardless of quotes,
// so it suits rows whose texts hold no comma.
QStringList csv_row(const QString& csv, int row)
{
    return csv.split(u'\n').value(row - 1).split(u',');
}

}  // namespace

// Starts the slow external programs as rarely as possible. initTestCase has make_files write and
// edit all workbooks, then read_files passes them to openpyxl and LibreOffice in batches and
// stores what they report in maps keyed by workbook path. Most tests then just compare stored
// results. A path member stays empty when the program needed to make its file is missing, and
// tests use that to skip. make_files must run first, since read_files works from those paths.
class TestXlsxInterop : public QObject {
    Q_OBJECT

private:
    QString dir_;
    bool python_ = false, office_ = false;
    QJsonObject dump_;
    QMap<QString, QString> csv_;     // LibreOffice with a fresh profile: the results files cached
    QMap<QString, QString> recalc_;  // LibreOffice recalculating every formula on load
    QMap<QString, QString> pdf_;     // text of the PDF LibreOffice made, recalculating
    QMap<QString, OdsBook> ods_;     // LibreOffice's flat ODS of a file
    QString built_, lo_template_, lo_edited_, py_template_, py_edited_, lo_comments_;
    QString lines_src_, lo_lines_, py_lines_, py_resaved_, arithmetic_, dates_;
    QString py_refs_, lo_refs_;  // formulas across two sheets, after rows and columns were inserted
    QString awkward_;            // texts holding characters XML does not allow

    // An unknown path gives an empty object. That has no "error" entry either, so a test notices a
    // file without a dump at its first comparison of values.
    QJsonObject book(const QString& path) const { return dump_.value(path).toObject(); }
    void make_files();
    void read_files();
    // What LibreOffice shows in a cell of the first sheet when it recalculates (CSV).
    QString recalculated(const QString& file, int row, int col) const;

private slots:
    void initTestCase();
    void built_workbook_in_openpyxl();
    void built_workbook_in_libreoffice();
    void libreoffice_template_edited();
    void openpyxl_template_parts_follow_rows();
    void figures_after_an_edit_data();
    void figures_after_an_edit();
    void awkward_characters_read_back();
    void references_follow_inserts_data();
    void references_follow_inserts();
    void arithmetic_agrees_with_libreoffice();
    void fidelity_in_libreoffice_data();
    void fidelity_in_libreoffice();
    void dates_in_other_readers();
    void dates_from_other_writers();
    void many_rows_in_openpyxl();
};

void TestXlsxInterop::initTestCase()
{
    dir_ = vnk_test::make_temp_dir();
    // The file check comes first, so that no process is started for a missing interpreter.
    // Importing the module then proves that openpyxl itself is there, not just Python.
    python_ = QFile::exists(PYTHON) && run_program(PYTHON, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    office_ = vnk_test::has_libreoffice();
    // Skipping inside initTestCase makes Qt Test skip the whole class. With one reader present the
    // run goes on, and the tests that need the other one skip themselves.
    if (!python_ && !office_)
        QSKIP("neither LibreOffice nor python3-openpyxl is installed");
    make_files();
    read_files();
}

void TestXlsxInterop::make_files()
{
    QString err;
    built_ = dir_ + QStringLiteral("/built.xlsx");
    {
        XlsxWorkbook wb;
        build_contract(wb);
        wb.save(built_);
    }
    arithmetic_ = dir_ + QStringLiteral("/arithmetic.xlsx");
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        for (int i = 0; i < 6; ++i)
            ws.set_value(i + 1, 1, XlsxValue::number(ARITHMETIC_INPUTS[i]));
        ws.set_value(7, 1, XlsxValue::integer(5));
        int r = 0;
        // Formula number i lands in row i + 1 of column C. arithmetic_agrees_with_libreoffice uses
        // the row to find the formula text again, so the list must be written without gaps and in
        // order.
        for (const char* f : ARITHMETIC)
            ws.set_value(++r, 3, XlsxValue::formula(QString::fromUtf8(f)));
        wb.save(arithmetic_);
    }
    dates_ = dir_ + QStringLiteral("/dates.xlsx");
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        // The days lie on both sides of 1 March 1900. The 1900 date system counts a 29 February
        // that never existed, so day counts shift by one at that point. Two entries also carry a
        // time of day, one on each side. dates_in_other_readers lists its expected texts in the
        // same order.
        const QDateTime dates[] = {QDateTime(QDate(1900, 1, 1), QTime(0, 0)), QDateTime(QDate(1900, 2, 28), QTime(0, 0)),
                                   QDateTime(QDate(1900, 3, 1), QTime(0, 0)), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)),
                                   QDateTime(QDate(1900, 2, 28), QTime(13, 45, 30))};
        for (int i = 0; i < 5; ++i)
            ws.set_value(i + 1, 1, XlsxValue::date(dates[i]));
        wb.save(dates_);
    }
    // One text per kind of character XML does not allow, in a cell, a formula and a link.
    awkward_ = dir_ + QStringLiteral("/awkward.xlsx");
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        // Two noncharacters, two control characters and the two halves of a surrogate pair, each
        // standing alone. Each gets a row of its own, and awkward_characters_read_back loops over
        // exactly these six rows.
        const QChar kinds[] = {QChar(0xFFFE), QChar(0xFFFF), QChar(0x01), QChar(0x1F), QChar(0xD800), QChar(0xDC00)};
        int r = 1;
        for (QChar k : kinds) {
            // The ordinary characters on both sides show whether a reader lost more than the
            // awkward one, for example by cutting the text off there.
            const QString text = QStringLiteral("前") + k + QStringLiteral("后");
            ws.set_value(r, 1, XlsxValue::text(text));
            ws.set_value(r, 2, XlsxValue::formula(QStringLiteral("=\"") + text + QStringLiteral("\"")));
            ws.set_value(r, 3, XlsxValue::text(QStringLiteral("链接")));
            ws.set_hyperlink(r, 3, {QStringLiteral("https://example.com/"), {}, text, text});
            ++r;
        }
        wb.save(awkward_);
    }
    // Sources LibreOffice turns into workbooks of its own: a contract template, the order, and
    // (below) the openpyxl template with its comment.
    const QString template_src = dir_ + QStringLiteral("/template_src.xlsx");
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        ws.set_name(QStringLiteral("合同"));
        ws.set_value(1, 1, XlsxValue::text("合同编号：{{合同编号}}"));
        for (int c = 1; c <= 4; ++c)
            ws.set_value(3, c, XlsxValue::text(QStringLiteral("列%1").arg(c)));
        ws.set_value(4, 1, XlsxValue::text("{{序号}}"));
        ws.set_value(4, 2, XlsxValue::text("{{商品名称}}"));
        ws.set_value(4, 3, XlsxValue::integer(2));
        ws.set_value(4, 4, XlsxValue::formula("=C4*10", XlsxValue::integer(20)));
        ws.set_value(5, 1, XlsxValue::text("合计"));
        // The total row starts as row 5 with its label merged over A5:C5. The picture anchored at
        // row 7 and the date in A8 lie below it, so the later insertion at row 5 has something to
        // move.
        ws.merge({5, 1, 5, 3});
        ws.set_value(5, 4, XlsxValue::formula("=SUM(D4:D4)", XlsxValue::integer(20)));
        ws.set_value(7, 1, XlsxValue::text("甲方签字"));
        // dates_from_other_writers reads this cell after LibreOffice has written the workbook
        // again. The seconds make the day fraction endless in decimal.
        ws.set_value(8, 1, XlsxValue::date(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30))));
        ws.set_row_height(5, 30);
        ws.add_picture(7, 3, xlsx_fixture::png(10, 10, 0x0000ff), 40, 40);
        wb.save(template_src);
    }
    lines_src_ = dir_ + QStringLiteral("/lines_src.xlsx");
    {
        XlsxWorkbook wb;
        build_lines(wb);
        wb.save(lines_src_);
    }
    // Templates written by openpyxl: tables, formats, validations, print settings, a comment,
    // formatted texts; and the order with a shared formula.
    if (python_) {
        const QString png = dir_ + QStringLiteral("/pic.png");
        QImage(20, 20, QImage::Format_RGB32).save(png);
        py_template_ = dir_ + QStringLiteral("/py_template.xlsx");
        QVERIFY2(run_program(PYTHON, {script("xlsx_template.py"), py_template_, png}, 120000, &err), qPrintable(err));
        XlsxWorkbook t = XlsxWorkbook::load(py_template_);
        // What stood at row 3 or below moves down by two, and ranges that span row 3 grow by two.
        // The expected addresses in the openpyxl and fidelity tests follow from this one call.
        t.sheet(0).insert_rows(3, 2);
        t.sheet(0).set_value(3, 1, XlsxValue::text("新行"));
        py_edited_ = dir_ + QStringLiteral("/py_edited.xlsx");
        t.save(py_edited_);
        const QString py_lines_src = dir_ + QStringLiteral("/py_lines_src.xlsx");
        QVERIFY2(run_program(PYTHON, {script("xlsx_lines.py"), py_lines_src}, 120000, &err), qPrintable(err));
        // Read and saved as it is: the dependents of the shared formula cached 0.
        py_resaved_ = dir_ + QStringLiteral("/py_resaved.xlsx");
        XlsxWorkbook::load(py_lines_src).save(py_resaved_);
        XlsxWorkbook edit = XlsxWorkbook::load(py_lines_src);
        // Raises the first quantity from 3 to 100. The amount, total, fee and grand total all
        // depend on it, so a stale result in any of them shows up.
        edit.sheet(0).set_value(3, 5, XlsxValue::integer(100));
        py_lines_ = dir_ + QStringLiteral("/py_lines.xlsx");
        edit.save(py_lines_);
    }
    // Rows and columns inserted into a workbook of another writer: on the sheet of the formulas
    // (two rows at 2, one column at B) and on the sheet they read (one row at 1).
    const auto insert_and_save = [](const QString& from, const QString& to) {
        // Needs a workbook with at least two sheets: the formulas are on the first, and part of
        // what they read is on the second. Row and column insertions are combined so that one
        // formula has to be adjusted several times in a row.
        XlsxWorkbook wb = XlsxWorkbook::load(from);
        wb.sheet(0).insert_rows(2, 2);
        wb.sheet(1).insert_rows(1, 1);
        wb.sheet(0).insert_columns(2, 1);
        wb.save(to);
    };
    QString py_refs_src;
    if (python_) {
        py_refs_src = dir_ + QStringLiteral("/py_refs_src.xlsx");
        QVERIFY2(run_program(PYTHON, {script("xlsx_refs.py"), py_refs_src}, 120000, &err), qPrintable(err));
        py_refs_ = dir_ + QStringLiteral("/py_refs.xlsx");
        insert_and_save(py_refs_src, py_refs_);
    }
    if (!office_)
        return;
    // The order fixes the indexes used on the result: 0 is the contract template, 1 the order, 2
    // the openpyxl template and 3 the workbook with references. The last two exist only with
    // Python, which is why made[2] and made[3] are used under python_ alone.
    QStringList sources{template_src, lines_src_};
    if (python_)
        sources << py_template_ << py_refs_src;
    const QStringList made = vnk_test::libreoffice_convert_all(sources, dir_ + QStringLiteral("/lo"), QStringLiteral("xlsx"),
                                                               QStringLiteral("xlsx"), false);
    // An empty path in the list counts as a failed conversion. Stopping here keeps the lines below
    // from loading a file that is not there.
    QVERIFY(!made.contains(QString()));
    lo_template_ = made[0];
    XlsxWorkbook t = XlsxWorkbook::load(lo_template_);
    XlsxSheet& s = t.sheet(0);
    // Confirms that LibreOffice kept the formula in the template row before the edit builds on it.
    QCOMPARE(s.value(4, 4).formula_text(), QStringLiteral("=C4*10"));
    // Grow the items table by two rows below the template row and fill the lines.
    s.insert_rows(5, 2);
    for (int i = 0; i < 3; ++i) {
        s.set_value(4 + i, 1, XlsxValue::integer(i + 1));
        s.set_value(4 + i, 2, XlsxValue::text(QStringLiteral("商品%1").arg(i + 1)));
        s.set_value(4 + i, 3, XlsxValue::integer(i + 2));
        s.set_value(4 + i, 4, XlsxValue::formula(QStringLiteral("=C%1*10").arg(4 + i)));
    }
    // The label of the total now stands in row 7, so its merge has to be there as well. The test
    // expects A7:C7 to be the only merge on the sheet.
    s.unmerge({5, 1, 5, 3});
    s.merge({7, 1, 7, 3});
    // Written anew because D4:D4 ends above the inserted rows and so would not take them in. The
    // sum over D4:D6 is 90.
    s.set_value(7, 4, XlsxValue::formula("=SUM(D4:D6)"));
    s.set_value(1, 1, XlsxValue::text("合同编号：SC-20260101-001123"));
    lo_edited_ = dir_ + QStringLiteral("/lo_edited.xlsx");
    t.save(lo_edited_);
    // The order as LibreOffice wrote it, one quantity changed.
    XlsxWorkbook lines = XlsxWorkbook::load(made[1]);
    lines.sheet(0).set_value(3, 5, XlsxValue::integer(100));
    lo_lines_ = dir_ + QStringLiteral("/lo_lines.xlsx");
    lines.save(lo_lines_);
    // The openpyxl template as LibreOffice wrote it: its comment box in LibreOffice's drawing.
    if (python_) {
        XlsxWorkbook c = XlsxWorkbook::load(made[2]);
        c.sheet(0).insert_rows(3, 2);
        lo_comments_ = dir_ + QStringLiteral("/lo_comments.xlsx");
        c.save(lo_comments_);
        lo_refs_ = dir_ + QStringLiteral("/lo_refs.xlsx");
        insert_and_save(made[3], lo_refs_);
    }
}

void TestXlsxInterop::read_files()
{
    QString err;
    QStringList files{built_, arithmetic_, dates_, awkward_};
    // Files that were not made have an empty path and are left out, so the readers get only
    // workbooks that exist.
    for (const QString& f : {lo_edited_, py_edited_, lo_lines_, py_lines_, py_resaved_, lo_comments_, py_refs_, lo_refs_})
        if (!f.isEmpty())
            files << f;
    // One run of each reader over every file (LibreOffice: one run per kind of output).
    if (python_) {
        const QString json = dir_ + QStringLiteral("/dump.json");
        QVERIFY2(run_program(PYTHON, QStringList{script("xlsx_dump.py"), json} + files, 120000, &err), qPrintable(err));
        QFile f(json);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Text that is no valid JSON gives an empty object here without an error. The tests then
        // fail on their first comparison.
        dump_ = QJsonDocument::fromJson(f.readAll()).object();
    }
    if (!office_)
        return;
    // The numbers set a comma as separator, a double quote as text delimiter and UTF-8 as
    // character set. csv_row and the fromUtf8 call below depend on the first and the last.
    const QString csv_filter = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76");
    // Stores each output under the path of its source workbook, so paths and keys must run in the
    // same order. An output that cannot be opened is reported with the name of the workbook it
    // came from.
    auto read_all = [](const QStringList& paths, QMap<QString, QString>& into, const QStringList& keys) {
        for (int i = 0; i < paths.size(); ++i) {
            QFile f(paths[i]);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(keys[i]));
            into[keys[i]] = QString::fromUtf8(f.readAll());
        }
    };
    // The last argument turns recalculation off, so the CSV shows the results stored in the
    // workbook. The later calls leave it out and make LibreOffice compute everything. Comparing
    // the two outputs reveals wrong stored results.
    read_all(vnk_test::libreoffice_convert_all(files, dir_ + QStringLiteral("/csv"), csv_filter, QStringLiteral("csv"), false),
             csv_, files);
    // Recalculating, as the program's own conversions do: the orders as PDF, the orders and
    // the arithmetic as CSV.
    QStringList orders{lo_lines_};
    if (python_)
        orders << py_lines_ << py_resaved_;
    const QStringList pdfs = vnk_test::libreoffice_convert_all(orders, dir_ + QStringLiteral("/pdf"), QStringLiteral("pdf"),
                                                               QStringLiteral("pdf"));
    for (int i = 0; i < pdfs.size(); ++i) {
        QString text;
        // The final dash sends the text to standard output, where run_program collects it. The
        // layout option keeps the figures of a row together on their line.
        QVERIFY(run_program(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfs[i], QStringLiteral("-")}, 30000, &text));
        pdf_[orders[i]] = text;
    }
    // Only these workbooks get a recalculated CSV. For any other one recalculated() returns an
    // empty string, so a new test that needs it has to add its file here.
    QStringList figures = orders + QStringList{arithmetic_};
    for (const QString& f : {py_refs_, lo_refs_})
        if (!f.isEmpty())
            figures << f;
    read_all(vnk_test::libreoffice_convert_all(figures, dir_ + QStringLiteral("/recalc"), csv_filter, QStringLiteral("csv")),
             recalc_, figures);
    // The templates whose parts followed inserted rows, as flat ODS (every cell with its
    // comment, picture, validation and formatted runs).
    QStringList faithful;
    for (const QString& f : {py_edited_, lo_comments_})
        if (!f.isEmpty())
            faithful << f;
    const QStringList ods = vnk_test::libreoffice_convert_all(faithful, dir_ + QStringLiteral("/ods"), QStringLiteral("fods"),
                                                              QStringLiteral("fods"));
    for (int i = 0; i < ods.size(); ++i)
        ods_[faithful[i]] = read_fods(ods[i]);
}

// Row and column both count from 1, so column 7 is G. A missing file, row or column gives an empty
// string.
QString TestXlsxInterop::recalculated(const QString& file, int row, int col) const
{
    return csv_row(recalc_.value(file), row).value(col - 1);
}

void TestXlsxInterop::built_workbook_in_openpyxl()
{
    if (!python_)
        QSKIP("python3-openpyxl is not installed");
    const QJsonObject b = book(built_);
    QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
    QCOMPARE(b.value("sheets").toArray(), (QJsonArray{"购销合同", "客户"}));
    QVERIFY(b.value("named_styles").toArray().contains("header_style"));
    const QJsonObject s = b.value("购销合同").toObject();
    // The comparison depends on the order, which here is that of the address texts: A16 comes
    // before A3, although the title was merged first.
    QCOMPARE(s.value("merged").toArray(), (QJsonArray{"A16:F16", "A3:H3"}));
    QCOMPARE(s.value("widths").toObject().value("B").toDouble(), 24.0);
    QCOMPARE(s.value("widths").toObject().value("H").toDouble(), 10.0);
    QCOMPARE(s.value("heights").toObject().value("3").toDouble(), 45.0);
    QCOMPARE(s.value("heights").toObject().value("99").toDouble(), 25.0);
    QCOMPARE(s.value("freeze").toString(), QStringLiteral("A2"));
    // Goes through QVariant because the value may arrive as a number or as a string, and toString
    // on a JSON number would be empty.
    QCOMPARE(s.value("paper").toVariant().toString(), QStringLiteral("9"));
    QCOMPARE(s.value("orientation").toString(), QStringLiteral("portrait"));
    QVERIFY(s.value("fit").toBool());
    QCOMPARE(s.value("images").toArray(), (QJsonArray{QJsonArray{22, 2, 56, 56}}));
    const QJsonObject cells = s.value("cells").toObject();
    // A cell that is not in the dump gives an empty object, so a missing cell fails the comparison
    // and needs no check of its own.
    auto cell = [&](const char* a1) { return cells.value(QLatin1String(a1)).toObject(); };
    // The null at the end is the colour: the title style sets none, and none may appear in the
    // file.
    QCOMPARE(cell("A3").value("font").toArray(), (QJsonArray{"黑体", 22, true, QJsonValue()}));
    QCOMPARE(cell("A3").value("align").toArray(), (QJsonArray{"center", "center", false}));
    QCOMPARE(cell("B14").value("style").toString(), QStringLiteral("header_style"));
    QCOMPARE(cell("B14").value("fill").toArray(), (QJsonArray{"solid", "FF4472C4"}));
    // The colour was given with six digits and comes back with eight, as the format puts an alpha
    // value in front. The fill above changes in the same way.
    QCOMPARE(cell("B14").value("font").toArray().at(3).toString(), QStringLiteral("FFFFFFFF"));
    QCOMPARE(cell("E15").value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
    QCOMPARE(cell("G15").value("v").toString(), QStringLiteral("=ROUND(E15*F15, 2)"));
    QCOMPARE(cell("A18").value("v").toString(), QStringLiteral("=1+1"));
    QCOMPARE(cell("A18").value("t").toString(), QStringLiteral("s"));  // a text cell, not a formula
    QCOMPARE(cell("A19").value("v").toString(), QStringLiteral("2026-01-01T00:00:00"));
    QCOMPARE(cell("A20").value("link").toString(), QStringLiteral("https://example.com/合同?id=1&x=2"));
    QCOMPARE(cell("A21").value("v").toInteger(), 13800138000LL);
    QCOMPARE(cell("C15").value("v").toString(), QStringLiteral("0012345"));
}

void TestXlsxInterop::built_workbook_in_libreoffice()
{
    if (!office_)
        QSKIP("LibreOffice is not installed");
    const QStringList lines = csv_.value(built_).split(u'\n');
    QVERIFY(lines.size() >= 21);
    QCOMPARE(lines[2].section(u',', 0, 0), QStringLiteral("购销合同"));
    // The list counts from 0, so this is row 15. The whole row is compared: the code keeps its
    // zeros, the price keeps three decimals, and the comma at the end belongs to the empty text in
    // column H.
    QCOMPARE(lines[14], QStringLiteral("1,不锈钢螺栓 M8×80,0012345,套,3,2.675,8.03,"));
    QCOMPARE(lines[15].section(u',', 6, 6), QStringLiteral("8.03"));
    QCOMPARE(lines[16].section(u',', 6, 6), QStringLiteral("50"));
    QCOMPARE(lines[17].section(u',', 0, 0), QStringLiteral("=1+1"));
    // A date at midnight is shown without a time, which tells that its format was picked for a
    // plain date.
    QCOMPARE(lines[18].section(u',', 0, 0), QStringLiteral("2026-01-01"));
    QCOMPARE(lines[20].section(u',', 0, 0), QStringLiteral("13800138000"));
}

void TestXlsxInterop::libreoffice_template_edited()
{
    if (!office_)
        QSKIP("LibreOffice is not installed");
    const QStringList lines = csv_.value(lo_edited_).split(u'\n');
    QVERIFY(lines.size() >= 9);
    QCOMPARE(lines[0].section(u',', 0, 0), QStringLiteral("合同编号：SC-20260101-001123"));
    QCOMPARE(lines[3], QStringLiteral("1,商品1,2,20"));
    QCOMPARE(lines[5], QStringLiteral("3,商品3,4,40"));
    // 20 + 30 + 40 = 90. The two empty fields after the label are the cells covered by the merge
    // A7:C7.
    QCOMPARE(lines[6], QStringLiteral("合计,,,90"));
    QCOMPARE(lines[8].section(u',', 0, 0), QStringLiteral("甲方签字"));
    if (!python_)
        return;
    const QJsonObject b = book(lo_edited_);
    QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
    const QJsonObject s = b.value("合同").toObject();
    QCOMPARE(s.value("merged").toArray(), (QJsonArray{"A7:C7"}));
    QCOMPARE(s.value("heights").toObject().value("5").toDouble(), 30.0);  // stays with its row number
    QCOMPARE(s.value("images").toArray().at(0).toArray().at(0).toInt(), 9);  // anchor followed its row
}

void TestXlsxInterop::openpyxl_template_parts_follow_rows()
{
    if (!python_)
        QSKIP("python3-openpyxl is not installed");
    const QJsonObject b = book(py_edited_);
    QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
    const QJsonObject s = b.value("报价").toObject();
    // The range starts above the inserted rows and ends below them, so its top stays and its
    // bottom moves from row 4 to row 6. The other ranges follow the same rule, and the print title
    // stays at row 1, above the insertion.
    QCOMPARE(s.value("tables").toObject().value("明细").toString(), QStringLiteral("A1:C6"));
    QCOMPARE(s.value("cf").toArray(), (QJsonArray{"C2:C6"}));
    QCOMPARE(s.value("dv").toArray(), (QJsonArray{"D2:D12"}));
    QCOMPARE(s.value("print_area").toVariant().toStringList(), QStringList{"$A$1:$E$22"});
    QCOMPARE(s.value("print_titles").toString(), QStringLiteral("1:1"));
    QCOMPARE(s.value("comments").toObject().keys(), QStringList{"A5"});
    QCOMPARE(s.value("images").toArray().at(0).toArray().at(0).toInt(), 8);
    const QJsonObject cells = s.value("cells").toObject();
    QCOMPARE(cells.value("A2").toObject().value("link").toString(), QStringLiteral("https://example.com/a2"));
    QCOMPARE(cells.value("A3").toObject().value("v").toString(), QStringLiteral("新行"));
    QCOMPARE(cells.value("A5").toObject().value("v").toString(), QStringLiteral("品2"));
    QCOMPARE(cells.value("C10").toObject().value("v").toString(), QStringLiteral("=SUM(C2:C6)"));  // grew with the rows inserted inside it
    QCOMPARE(cells.value("H11").toObject().value("v").toString(), QStringLiteral("粗体"));
    QCOMPARE(cells.value("H12").toObject().value("v").toString(), QStringLiteral("斜体"));
    if (office_) {
        const QStringList lines = csv_.value(py_edited_).split(u'\n');
        QVERIFY(lines.size() >= 10);
        QCOMPARE(lines[4].section(u',', 0, 2), QStringLiteral("品2,2,20"));
        QCOMPARE(lines[9].section(u',', 0, 0), QStringLiteral("合计"));
    }
}

void TestXlsxInterop::figures_after_an_edit_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<double>>("figures");  // G3..G9: amounts, total, fee, grand total
    // Worked out for quantity 100: 100 * 2.675 = 267.5, and with 139.93, 1 and 3.3 the total is
    // 411.73. The fee is 53.5249 rounded to 53.52, and the sum of both is 465.25.
    const QList<double> edited{267.5, 139.93, 1, 3.3, 411.73, 53.52, 465.25};
    QTest::newRow("LibreOffice order, quantity changed") << lo_lines_ << edited;
    QTest::newRow("openpyxl order, quantity changed") << py_lines_ << edited;
    // With nothing changed the first amount is 3 * 2.675 = 8.025, left unrounded as its formula
    // has no ROUND. The total is 152.255, the fee 19.79315 rounded to 19.79, and the grand total
    // 172.045. Results left at 0 by the other writer would fail here.
    QTest::newRow("openpyxl order read and saved") << py_resaved_ << QList<double>{8.025, 139.93, 1, 3.3, 152.255, 19.79, 172.045};
}

void TestXlsxInterop::figures_after_an_edit()
{
    QFETCH(QString, file);
    QFETCH(QList<double>, figures);
    if (!office_ || file.isEmpty())
        QSKIP("needs LibreOffice (and python3-openpyxl for the openpyxl orders)");
    // LibreOffice as a user has it (showing the cached results) and recalculating everything
    // show the figures the formulas give; so does the PDF it makes.
    for (bool recalculating : {false, true}) {
        for (int i = 0; i < figures.size(); ++i) {
            const QString shown = recalculating ? recalculated(file, 3 + i, 7) : csv_row(csv_.value(file), 3 + i).value(6);
            // The small tolerance covers the conversion from text. An empty or unreadable cell
            // converts to 0, which none of the expected figures is, so it fails as well.
            QVERIFY2(qAbs(shown.toDouble() - figures[i]) < 1e-9,
                     qPrintable(QStringLiteral("G%1 shows \"%2\", not %3").arg(3 + i).arg(shown).arg(figures[i])));
        }
    }
    const QString pdf = pdf_.value(file);
    for (int row : {7, 8, 9}) {
        const QString shown = recalculated(file, row, 7);
        // The PDF is searched for the very text of the recalculated CSV, not for a number
        // formatted here. The two texts of the message are filled in by one call, so a percent
        // sign in the PDF text is not mistaken for a marker.
        QVERIFY2(pdf.contains(shown), qPrintable(QStringLiteral("G%1 \"%2\" not in the PDF:\n%3").arg(row).arg(shown, pdf)));
    }
}

void TestXlsxInterop::awkward_characters_read_back()
{
    // Both readers take the file whole: every text keeps what is around the awkward character,
    // and no character XML forbids reaches them.
    const auto clean = [](QString v) {
        // The length check keeps a lone quote character, which both starts and ends with a quote,
        // from being cut as if it were a pair.
        if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"'))
            v = v.mid(1, v.size() - 2);   // CSV quotes a text with a control character
        return v.startsWith(QStringLiteral("前")) && v.endsWith(QStringLiteral("后")) && !v.contains(QChar(0xFFFE))
               && !v.contains(QChar(0xFFFF));
    };
    if (python_) {
        const QJsonObject b = book(awkward_);
        QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
        const QJsonObject cells = b.value("Sheet1").toObject().value("cells").toObject();
        for (int r = 1; r <= 6; ++r) {
            const QString v = cells.value(QStringLiteral("A%1").arg(r)).toObject().value("v").toString();
            QVERIFY2(clean(v), qPrintable(QStringLiteral("A%1: %2").arg(r).arg(v)));
            const QString f = cells.value(QStringLiteral("B%1").arg(r)).toObject().value("v").toString();
            // Only the start is compared, so the test leaves open what stands in the place of the
            // awkward character inside the formula.
            QVERIFY2(f.startsWith(QStringLiteral("=\"前")), qPrintable(QStringLiteral("B%1: %2").arg(r).arg(f)));
        }
    }
    if (office_) {
        const QString csv = csv_.value(awkward_);
        for (int r = 1; r <= 6; ++r) {
            const QString v = csv_row(csv, r).value(0);
            QVERIFY2(clean(v), qPrintable(QStringLiteral("row %1: %2").arg(r).arg(v)));
        }
    }
}

void TestXlsxInterop::references_follow_inserts_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("workbook made by openpyxl") << py_refs_;
    QTest::newRow("workbook made by LibreOffice") << lo_refs_;
}

void TestXlsxInterop::references_follow_inserts()
{
    QFETCH(QString, file);
    if (!office_ || file.isEmpty())
        QSKIP("needs LibreOffice and python3-openpyxl");
    // Row 4 moved to row 6 and columns B.. one to the right: the sum of A1:A5, twice the old A2,
    // the two cells of the other sheet that moved down one row, their range, and the cell right
    // of the sum plus one. LibreOffice recalculating and LibreOffice showing what the engine
    // saved agree.
    const QStringList expected{"60", "", "40", "6", "7", "41"};
    // Cut to the columns A to F, so extra empty fields at the end of the line do not matter. The
    // 41 in F is the 40 in C plus one: that reference had to follow the inserted column. The empty
    // text is the inserted column B.
    QCOMPARE(csv_row(recalc_.value(file), 6).mid(0, 6), expected);
    QCOMPARE(csv_row(csv_.value(file), 6).mid(0, 6), expected);
    // Nothing is left where the formulas were.
    QCOMPARE(csv_row(recalc_.value(file), 4).value(0), QStringLiteral("20"));
}

void TestXlsxInterop::arithmetic_agrees_with_libreoffice()
{
    if (!office_)
        QSKIP("LibreOffice is not installed");
    // The engine's results, shown by LibreOffice as cached, equal LibreOffice's own; formulas
    // the engine does not compute carry no result, so LibreOffice computes them even so.
    XlsxWorkbook wb = XlsxWorkbook::load(arithmetic_);
    int computed = 0;
    for (int r = 1; r <= int(std::size(ARITHMETIC)); ++r) {
        const QString cached = csv_row(csv_.value(arithmetic_), r).value(2);
        const QString own = recalculated(arithmetic_, r, 3);
        QVERIFY2(!own.isEmpty(), ARITHMETIC[r - 1]);
        // Equal texts pass at once, which covers the text join. Numbers may differ by a relative
        // amount, because the results range from below one to over a thousand and a fixed limit
        // would not suit them all.
        QVERIFY2(cached == own || qAbs(cached.toDouble() - own.toDouble()) <= 1e-12 * qAbs(own.toDouble()),
                 qPrintable(QStringLiteral("%1: cached %2, LibreOffice %3").arg(QString::fromUtf8(ARITHMETIC[r - 1]), cached, own)));
        // A formula that the engine left alone is loaded with an empty result and is not counted.
        computed += wb.sheet(0).value(r, 3).cached().is_empty() ? 0 : 1;
    }
    // Guards against a silent loss: if the engine stopped computing some function, the comparison
    // above would still pass, since LibreOffice would fill the gap. A formula added to ARITHMETIC
    // that the engine does not compute changes the 2.
    QCOMPARE(computed, int(std::size(ARITHMETIC)) - 2);   // IF and the text join
}

void TestXlsxInterop::fidelity_in_libreoffice_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("what");
    for (const char* what : {"rich text", "comment", "picture", "validation", "conditional format", "print area", "table"})
        QTest::newRow(qPrintable(QStringLiteral("openpyxl: %1").arg(QLatin1String(what)))) << py_edited_ << QString::fromLatin1(what);
    QTest::newRow("LibreOffice: comment") << lo_comments_ << "comment";
}

void TestXlsxInterop::fidelity_in_libreoffice()
{
    // Two rows were inserted at row 3 of the openpyxl template (as written by openpyxl, and as
    // LibreOffice wrote it again): what stood below moved down by two.
    QFETCH(QString, file);
    QFETCH(QString, what);
    if (!office_ || !python_)
        QSKIP("needs LibreOffice and python3-openpyxl");
    // A file that was not converted gives an empty book here, and the check of its cells below
    // then fails with the path.
    const OdsBook& ods = ods_[file];
    const auto cells = ods.sheets.value(QStringLiteral("报价"));
    QVERIFY2(!cells.isEmpty(), qPrintable(file));
    if (what == u"rich text") {
        // H9 (a shared string) and H10 (an inline string) kept their runs.
        QCOMPARE(cells.value("H11").text, QStringLiteral("粗体"));
        // A single run means that just the first character carries a format of its own and the
        // rest of the text has none.
        QCOMPARE(cells.value("H11").runs.size(), 1);
        // LibreOffice picks the style names itself, so the name in front of the colon is looked up
        // in text_styles and not compared directly.
        QCOMPARE(ods.text_styles.value(cells.value("H11").runs[0].section(u':', 0, 0)), QStringLiteral("bold"));
        QCOMPARE(cells.value("H11").runs[0].section(u':', 1), QStringLiteral("粗"));
        QCOMPARE(cells.value("H12").text, QStringLiteral("斜体"));
        QCOMPARE(ods.text_styles.value(cells.value("H12").runs.value(0).section(u':', 0, 0)), QStringLiteral("italic"));
    } else if (what == u"comment") {
        QCOMPARE(cells.value("A5").comment, QStringLiteral("第二行的备注"));
        QCOMPARE(cells.value("A5").text, QStringLiteral("品2"));
        const QJsonObject s = book(file).value("报价").toObject();
        QCOMPARE(s.value("comments").toObject().keys(), QStringList{"A5"});
        // The box of the note moved with it in the legacy drawing (row numbers from 0).
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The package is opened directly for this check, as the position of the note box is kept
        // in a VML part apart from the comment text. The pattern accepts Row with or without a
        // namespace prefix.
        const QByteArray xlsx = f.readAll();
        QString vml;
        for (const QString& name : xlsx_fixture::entry_names(xlsx))
            if (name.endsWith(QLatin1String(".vml")))
                vml += QString::fromUtf8(xlsx_fixture::entry(xlsx, name.toStdString()));
        const auto rows = QRegularExpression(QStringLiteral("<(\\w+:)?Row>\\s*(\\d+)\\s*</")).globalMatch(vml);
        QStringList found;
        for (auto it = rows; it.hasNext();)
            found << it.next().captured(2);
        // Row 5 is written as 4 in the drawing. Comparing the whole list also fails if a second
        // box was left at the old place.
        QCOMPARE(found, QStringList{"4"});
    } else if (what == u"picture") {
        QVERIFY(cells.value("A8").picture);
    } else if (what == u"validation") {
        // D4 is one of the inserted rows, D12 the last row of the range and D13 the first one
        // after it. Together they show that the range grew by two rows and no further.
        QVERIFY(!cells.value("D4").validation.isEmpty());
        QVERIFY(!cells.value("D12").validation.isEmpty());
        QVERIFY(cells.value("D13").validation.isEmpty());
    } else if (what == u"conditional format") {
        QVERIFY(ods.xml.contains(QStringLiteral("calcext:target-range-address=\"报价.C2:报价.C6\"")));
    } else if (what == u"print area") {
        QVERIFY(ods.xml.contains(QStringLiteral("table:print-ranges=\"报价.A1:报价.E22\"")));
    } else if (what == u"table") {
        QVERIFY(ods.xml.contains(QStringLiteral("table:target-range-address=\"报价.A1:报价.C6\"")));
    }
}

void TestXlsxInterop::dates_in_other_readers()
{
    // The engine's dates as both readers take them, the days before 1 March 1900 included.
    const QStringList expected{"1900-01-01T00:00:00", "1900-02-28T00:00:00", "1900-03-01T00:00:00", "2024-02-29T13:45:30",
                               "1900-02-28T13:45:30"};
    if (python_) {
        const QJsonObject cells = book(dates_).value("Sheet1").toObject().value("cells").toObject();
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(cells.value(QStringLiteral("A%1").arg(i + 1)).toObject().value("v").toString(), expected[i]);
    }
    if (office_) {
        // Days without a time appear as a date alone and the others with seconds, so these texts
        // check the cell format as well as the value.
        const QStringList shown{"1900-01-01", "1900-02-28", "1900-03-01", "2024-02-29 13:45:30", "1900-02-28 13:45:30"};
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(csv_row(csv_.value(dates_), i + 1).value(0), shown[i]);
    }
}

void TestXlsxInterop::dates_from_other_writers()
{
    // Dates written by openpyxl, and a date with seconds written by LibreOffice (as fifteen
    // significant digits of its serial number).
    if (python_) {
        // The name repeats the one in make_files, where this source is a local variable. The
        // workbook is loaded as openpyxl wrote it, not in an edited copy.
        XlsxWorkbook wb = XlsxWorkbook::load(dir_ + QStringLiteral("/py_lines_src.xlsx"));
        const XlsxSheet* ws = wb.sheet_by_name(QStringLiteral("日期"));
        QVERIFY(ws);
        const QDateTime expected[] = {QDateTime(QDate(1900, 1, 1), QTime(0, 0)), QDateTime(QDate(1900, 2, 28), QTime(0, 0)),
                                      QDateTime(QDate(1900, 3, 1), QTime(0, 0)), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30))};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(ws->value(i + 1, 1).to_datetime(), expected[i]);
    }
    if (office_) {
        // A8 as LibreOffice saved it, before any edit by the engine. Five of the fifteen digits go
        // to the day number 45351, which leaves ten decimals, or steps of about nine microseconds.
        // The exact comparison below passes only if the reader rounds the time to what was meant.
        const XlsxValue v = XlsxWorkbook::load(lo_template_).sheet(0).value(8, 1);
        QCOMPARE(v.type(), XlsxValue::Type::Date);
        QCOMPARE(v.to_datetime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)));
    }
}

// A sheet and a shared string table far larger than one compressed piece each (the parts are
// deflated in pieces on several cores and joined): every entry's CRC checks out and openpyxl
// reads every row with its values in place.
void TestXlsxInterop::many_rows_in_openpyxl()
{
    if (!python_)
        QSKIP("python3-openpyxl is not installed");
    constexpr int ROWS = 60000;
    const QString file = dir_ + QStringLiteral("/many_rows.xlsx");
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        ws.set_name(QStringLiteral("导出"));
        for (int r = 1; r <= ROWS; ++r) {
            ws.set_value(r, 1, XlsxValue::integer(r));
            // The row number is part of the text, so no two rows share one. With the codes in
            // column C this gives 120000 different strings.
            ws.set_value(r, 2, XlsxValue::text(QStringLiteral("不锈钢螺栓 M%1×%2").arg(r % 97).arg(r)));
            ws.set_value(r, 3, XlsxValue::text(QStringLiteral("SKU%1").arg(100000 + r)));
            // Mostly endless fractions. The script compares them with == and no tolerance, so the
            // number must be written with enough digits to give the same double again.
            ws.set_value(r, 4, XlsxValue::number(r / 7.0));
        }
        wb.save(file);
    }
    // testzip returns the name of the first entry with a wrong checksum, or None. The row is then
    // compared as a whole tuple, which also catches values in the wrong column or extra cells. A
    // failed assert ends Python with an error, and its message reaches the output of the test.
    const QString check = QStringLiteral(
        "import sys, zipfile, openpyxl\n"
        "z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip()\n"
        "assert bad is None, bad\n"
        "ws = openpyxl.load_workbook(sys.argv[1], read_only=True)['导出']\n"
        "n = 0\n"
        "for r, row in enumerate(ws.iter_rows(values_only=True), 1):\n"
        "    assert row == (r, '不锈钢螺栓 M%d×%d' % (r % 97, r), 'SKU%d' % (100000 + r), r / 7.0), (r, row)\n"
        "    n += 1\n"
        "print(n)\n");
    QString out;
    QVERIFY2(run_program(PYTHON, {QStringLiteral("-c"), check, file}, 300000, &out), qPrintable(out));
    // The asserts run only for rows that arrive, so a sheet cut short would pass them. The printed
    // count closes that gap.
    QCOMPARE(out.trimmed(), QString::number(ROWS));
    const XlsxWorkbook back = XlsxWorkbook::load(file);
    // The engine reads its own large file as well. The last row is checked because an error in
    // joining the pieces or in counting strings would have added up by then.
    QCOMPARE(back.sheet(0).max_row(), ROWS);
    QCOMPARE(back.sheet(0).value(ROWS, 2).text_value(), QStringLiteral("不锈钢螺栓 M%1×%2").arg(ROWS % 97).arg(ROWS));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below, where the class is already known.
VNK_TEST_MAIN(TestXlsxInterop)
#include "tst_xlsx_interop.moc"
