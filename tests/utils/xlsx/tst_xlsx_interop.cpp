// Workbooks of the engine read by independent readers (LibreOffice and openpyxl), and
// templates written by those programs edited by the engine and read back by them.
#include "support/external_readers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "utils/xlsx/xlsx.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>

namespace {

// A fixed path rather than a search: initTestCase checks that this very interpreter exists and can
// import openpyxl.
const QString PYTHON = QStringLiteral("/usr/bin/python3");

// The helper scripts are read from the source tree, so the tests need that tree at run time and
// not just the built program.
QString script(const char* name) { return QStringLiteral(VNK_TEST_SOURCE_DIR "/utils/xlsx/") + QLatin1String(name); }

using vnk_test::run_program;


// The built-in contract layout in small: what the later writers need of the engine.
void build_contract(XlsxWorkbook& wb)
{
    // Rows and columns count from 1 in the cell calls below, while the sheet index counts from 0.
    // The readers' tests check these exact cells, so a change here has to be carried over to them.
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
    wb.add_named_style(QStringLiteral("header_style"), header);
    // The header cells carry the full formatting and also the name of the registered style. The
    // openpyxl test checks both: the fill and font of B14, and that B14 still refers to
    // header_style.
    XlsxStyle named = header;
    named.named_style = QStringLiteral("header_style");
    const XlsxStyleId t = wb.add_style(title), x = wb.add_style(text), h = wb.add_style(named);
    const double widths[] = {15, 24, 25, 15, 10, 15, 15, 10};
    for (int c = 1; c <= 8; ++c)
        ws.set_column_width(c, widths[c - 1]);
    for (int r = 1; r <= 99; ++r)
        ws.set_row_height(r, 25);
    // Comes after the loop, which has just given row 3 the common height of 25. The loop also
    // sizes rows without cells, and the openpyxl test reads row 99 back to see that such heights
    // are saved.
    ws.set_row_height(3, 45);
    ws.set_value(3, 1, XlsxValue::text("购销合同"), t);
    for (int c = 2; c <= 8; ++c)
        ws.set_style_id(3, c, t);
    // The four numbers are first row, first column, last row and last column, so this is A3:H3.
    // The loop above styles the covered cells as well as the first one.
    ws.merge({3, 1, 3, 8});
    const char* heads[] = {"序号", "商品名称", "商品编码", "单位", "数量", "单价(元)", "金额(元)", "备注"};
    for (int c = 1; c <= 8; ++c)
        ws.set_value(14, c, XlsxValue::text(QString::fromUtf8(heads[c - 1])), h);
    ws.set_value(15, 1, XlsxValue::integer(1), x);
    ws.set_value(15, 2, XlsxValue::text("不锈钢螺栓 M8×80"), x);
    // Text, so that the leading zeros survive; both readers are checked for 0012345.
    ws.set_value(15, 3, XlsxValue::text("0012345"), x);
    ws.set_value(15, 4, XlsxValue::text("套"), x);
    ws.set_value(15, 5, XlsxValue::integer(3), x);
    ws.set_value(15, 6, XlsxValue::number(2.675), x);
    // The second argument is the result stored beside the formula: 3 * 2.675 = 8.025, rounded to
    // 8.03. It has to agree with the formula, since a reader may show the stored result without
    // calculating.
    ws.set_value(15, 7, XlsxValue::formula("=ROUND(E15*F15, 2)", XlsxValue::number(8.03)), x);
    // An empty text in the last column. In the CSV, row 15 therefore ends with a comma and nothing
    // after it.
    ws.set_value(15, 8, XlsxValue::text(""), x);
    ws.set_value(16, 1, XlsxValue::text("设备小计"), x);
    ws.merge({16, 1, 16, 6});
    ws.set_value(16, 7, XlsxValue::formula("=ROUND(SUM(G15:G15), 2)", XlsxValue::number(8.03)), x);
    // A tenth of 8.03 rounds to 0.80, so the minimum of 50 wins and is the stored result.
    ws.set_value(17, 7, XlsxValue::formula("=MAX(ROUND(G16*0.1, 2), 50)", XlsxValue::integer(50)), x);
    // Looks like a formula but is stored as text. Both readers have to return the characters =1+1
    // and not the number 2.
    ws.set_value(18, 1, XlsxValue::text("=1+1"));
    ws.set_value(19, 1, XlsxValue::date(QDateTime(QDate(2026, 1, 1), QTime(0, 0))));
    ws.set_value(20, 1, XlsxValue::text("官网"));
    // The Chinese characters and the ampersand matter here: an ampersand has to be escaped in XML,
    // and the reader has to get the same address back.
    ws.set_hyperlink(20, 1, {QStringLiteral("https://example.com/合同?id=1&x=2"), {}, {}, {}});
    // Larger than a 32-bit integer can hold, so a narrowing anywhere between writing and reading
    // would change it.
    ws.set_value(21, 1, XlsxValue::integer(13800138000));
    // Names the first cell that still scrolls: row 2, column 1 keeps row 1 in place and freezes no
    // column. openpyxl reports it as A2.
    ws.freeze_panes({2, 1});
    XlsxPageSetup ps;
    ps.paper_size = 9;
    ps.orientation = QStringLiteral("portrait");
    ps.fit_to_page = true;
    ws.set_page_setup(ps);
    // A 16 by 16 pixel image shown at 56 by 56, so a reader that reports 56 has read the size
    // given here and not that of the image data.
    ws.add_picture(22, 2, xlsx_fixture::png(16, 16, 0xff0000), 56, 56);
    XlsxSheet& second = wb.add_sheet(QStringLiteral("客户"));
    second.set_value(1, 1, XlsxValue::text("公司名称"));
}

}  // namespace

// The slow work happens once in initTestCase, which makes the workbooks, edits the templates and
// runs the outside programs. The tests after it just compare what was read, so each can run alone,
// and each skips when its reader is not installed.
class TestXlsxInterop : public QObject {
    Q_OBJECT

private:
    QString dir_;
    bool python_ = false, office_ = false;
    // What openpyxl read, keyed by the workbook path exactly as it was passed to the dump script.
    QJsonObject dump_;
    // The CSV text LibreOffice made of each workbook, under the same path keys as dump_.
    QMap<QString, QString> csv_;
    // The template and edited paths stay empty when the program that writes the template is not
    // installed.
    QString built_, lo_template_, lo_edited_, py_template_, py_edited_;

    // A path that was not dumped gives an empty object. That has no error entry either, so a test
    // has to check real content as well.
    QJsonObject book(const QString& path) const { return dump_.value(path).toObject(); }

private slots:
    void initTestCase();
    void built_workbook_in_openpyxl();
    void built_workbook_in_libreoffice();
    void libreoffice_template_edited();
    void openpyxl_template_parts_follow_rows();
};

// The order matters: the workbooks are built and edited first, then each reader runs over the
// finished files. A failed check here keeps the tests below from running at all.
void TestXlsxInterop::initTestCase()
{
    dir_ = vnk_test::make_temp_dir();
    QString err;
    // The interpreter alone is not enough; the import shows whether the openpyxl module is there
    // too.
    python_ = QFile::exists(PYTHON) && run_program(PYTHON, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    office_ = !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
    // Skipping inside initTestCase skips every test of the class. With one of the two programs
    // present, the tests go on and skip one by one.
    if (!python_ && !office_)
        QSKIP("neither LibreOffice nor python3-openpyxl is installed");

    built_ = dir_ + QStringLiteral("/built.xlsx");
    {
        XlsxWorkbook wb;
        build_contract(wb);
        wb.save(built_);
    }
    // LibreOffice gets a profile of its own, so an instance already open on the user's profile
    // cannot take over the conversion and the user's settings do not affect it.
    const QString profile = QStringLiteral("-env:UserInstallation=file://") + dir_ + QStringLiteral("/lo_profile");
    // A template written by LibreOffice from a sheet built here.
    if (office_) {
        const QString src = dir_ + QStringLiteral("/template_src.xlsx");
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
        ws.merge({5, 1, 5, 3});
        ws.set_value(5, 4, XlsxValue::formula("=SUM(D4:D4)", XlsxValue::integer(20)));
        ws.set_value(7, 1, XlsxValue::text("甲方签字"));
        ws.set_row_height(5, 30);
        ws.add_picture(7, 3, xlsx_fixture::png(10, 10, 0x0000ff), 40, 40);
        wb.save(src);
        const QString outdir = dir_ + QStringLiteral("/lo");
        QDir().mkpath(outdir);
        QVERIFY2(run_program(QStringLiteral("soffice"), {profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                                 QStringLiteral("xlsx"), QStringLiteral("--outdir"), outdir, src}, 180000, &err),
                 qPrintable(err));
        lo_template_ = outdir + QStringLiteral("/template_src.xlsx");
        QVERIFY(QFile::exists(lo_template_));
        // From here on the engine works on the file LibreOffice wrote, not on the one it saved
        // itself.
        XlsxWorkbook t = XlsxWorkbook::load(lo_template_);
        XlsxSheet& s = t.sheet(0);
        // The formula has to come through LibreOffice unchanged before the edits below mean
        // anything.
        QCOMPARE(s.value(4, 4).formula_text(), QStringLiteral("=C4*10"));
        // Grow the items table by two rows below the template row and fill the lines.
        s.insert_rows(5, 2);
        // Row 4 is the template row and rows 5 and 6 are the new ones. The quantities 2, 3 and 4
        // give 20, 30 and 40, each with a formula that points at its own row.
        for (int i = 0; i < 3; ++i) {
            s.set_value(4 + i, 1, XlsxValue::integer(i + 1));
            s.set_value(4 + i, 2, XlsxValue::text(QStringLiteral("商品%1").arg(i + 1)));
            s.set_value(4 + i, 3, XlsxValue::integer(i + 2));
            s.set_value(4 + i, 4, XlsxValue::formula(QStringLiteral("=C%1*10").arg(4 + i), XlsxValue::integer((i + 2) * 10)));
        }
        // Inserting rows moves the total from row 5 to row 7 but leaves the merged range where it
        // was, so the range is moved by hand.
        s.unmerge({5, 1, 5, 3});
        s.merge({7, 1, 7, 3});
        // The sum is written again to cover the new rows: 20 + 30 + 40 = 90.
        s.set_value(7, 4, XlsxValue::formula("=SUM(D4:D6)", XlsxValue::integer(90)));
        s.set_value(1, 1, XlsxValue::text("合同编号：SC-20260101-001123"));
        lo_edited_ = dir_ + QStringLiteral("/lo_edited.xlsx");
        t.save(lo_edited_);
    }
    // A template written by openpyxl with tables, formats, validations and print settings.
    if (python_) {
        // The script places this image in its template, and the last test checks the row it ends
        // up in.
        const QString png = dir_ + QStringLiteral("/pic.png");
        QImage(20, 20, QImage::Format_RGB32).save(png);
        py_template_ = dir_ + QStringLiteral("/py_template.xlsx");
        QVERIFY2(run_program(PYTHON, {script("xlsx_template.py"), py_template_, png}, 120000, &err), qPrintable(err));
        XlsxWorkbook t = XlsxWorkbook::load(py_template_);
        // Two empty rows go in at row 3, so the old row 3 becomes row 5. The text set next fills
        // the first of them.
        t.sheet(0).insert_rows(3, 2);
        t.sheet(0).set_value(3, 1, XlsxValue::text("新行"));
        py_edited_ = dir_ + QStringLiteral("/py_edited.xlsx");
        t.save(py_edited_);
    }
    // One run of each reader over every file.
    QStringList files{built_};
    // An empty path means that the template was not made, and an empty argument would make the
    // reader fail for the whole run.
    if (!lo_edited_.isEmpty())
        files << lo_edited_;
    if (!py_edited_.isEmpty())
        files << py_edited_;
    if (python_) {
        const QString json = dir_ + QStringLiteral("/dump.json");
        // The script takes the output file first and then the workbooks; one JSON object comes
        // back for all of them.
        QVERIFY2(run_program(PYTHON, QStringList{script("xlsx_dump.py"), json} + files, 120000, &err), qPrintable(err));
        QFile f(json);
        QVERIFY(f.open(QIODevice::ReadOnly));
        dump_ = QJsonDocument::fromJson(f.readAll()).object();
    }
    if (office_) {
        const QString outdir = dir_ + QStringLiteral("/csv");
        QDir().mkpath(outdir);
        QVERIFY2(run_program(QStringLiteral("soffice"),
                     QStringList{profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                 QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("--outdir"), outdir}
                         + files,
                     180000, &err),
                 qPrintable(err));
        // LibreOffice names each CSV after its workbook's base name in one common folder, so the
        // workbooks need different base names or one result would replace another.
        for (const QString& file : files) {
            QFile f(outdir + u'/' + QFileInfo(file).completeBaseName() + QStringLiteral(".csv"));
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file));
            csv_[file] = QString::fromUtf8(f.readAll());
        }
    }
}

void TestXlsxInterop::built_workbook_in_openpyxl()
{
    if (!python_)
        QSKIP("python3-openpyxl is not installed");
    const QJsonObject b = book(built_);
    // When the dump holds an error for this workbook, its text is shown here instead of a row of
    // puzzling mismatches below.
    QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
    QCOMPARE(b.value("sheets").toArray(), (QJsonArray{"购销合同", "客户"}));
    QVERIFY(b.value("named_styles").toArray().contains("header_style"));
    const QJsonObject s = b.value("购销合同").toObject();
    // The ranges are expected in text order, where A16 comes before A3.
    QCOMPARE(s.value("merged").toArray(), (QJsonArray{"A16:F16", "A3:H3"}));
    QCOMPARE(s.value("widths").toObject().value("B").toDouble(), 24.0);
    QCOMPARE(s.value("widths").toObject().value("H").toDouble(), 10.0);
    QCOMPARE(s.value("heights").toObject().value("3").toDouble(), 45.0);
    QCOMPARE(s.value("heights").toObject().value("99").toDouble(), 25.0);
    QCOMPARE(s.value("freeze").toString(), QStringLiteral("A2"));
    QCOMPARE(s.value("paper").toVariant().toString(), QStringLiteral("9"));
    QCOMPARE(s.value("orientation").toString(), QStringLiteral("portrait"));
    QVERIFY(s.value("fit").toBool());
    // Row, column, width and height, the same four figures that build_contract gave to
    // add_picture.
    QCOMPARE(s.value("images").toArray(), (QJsonArray{QJsonArray{22, 2, 56, 56}}));
    const QJsonObject cells = s.value("cells").toObject();
    auto cell = [&](const char* a1) { return cells.value(QLatin1String(a1)).toObject(); };
    // Name, size, bold and colour. The title sets no colour, so the last entry is null.
    QCOMPARE(cell("A3").value("font").toArray(), (QJsonArray{"黑体", 22, true, QJsonValue()}));
    QCOMPARE(cell("A3").value("align").toArray(), (QJsonArray{"center", "center", false}));
    QCOMPARE(cell("B14").value("style").toString(), QStringLiteral("header_style"));
    // The engine was given six digits, 4472C4; the file holds eight, with FF in front for full
    // opacity.
    QCOMPARE(cell("B14").value("fill").toArray(), (QJsonArray{"solid", "FF4472C4"}));
    QCOMPARE(cell("B14").value("font").toArray().at(3).toString(), QStringLiteral("FFFFFFFF"));
    QCOMPARE(cell("E15").value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
    QCOMPARE(cell("G15").value("v").toString(), QStringLiteral("=ROUND(E15*F15, 2)"));
    QCOMPARE(cell("A18").value("v").toString(), QStringLiteral("=1+1"));
    QCOMPARE(cell("A18").value("t").toString(), QStringLiteral("s"));  // a text cell, not a formula
    QCOMPARE(cell("A19").value("v").toString(), QStringLiteral("2026-01-01T00:00:00"));
    QCOMPARE(cell("A20").value("link").toString(), QStringLiteral("https://example.com/合同?id=1&x=2"));
    // Read as a 64-bit value, because toInt() could not hold it.
    QCOMPARE(cell("A21").value("v").toInteger(), 13800138000LL);
    QCOMPARE(cell("C15").value("v").toString(), QStringLiteral("0012345"));
}

void TestXlsxInterop::built_workbook_in_libreoffice()
{
    if (!office_)
        QSKIP("LibreOffice is not installed");
    const QStringList lines = csv_.value(built_).split(u'\n');
    // Line n of the CSV is row n + 1 of the sheet. Row 21 is the last one checked, so 21 lines are
    // needed before indexing.
    QVERIFY(lines.size() >= 21);
    QCOMPARE(lines[2].section(u',', 0, 0), QStringLiteral("购销合同"));
    QCOMPARE(lines[14], QStringLiteral("1,不锈钢螺栓 M8×80,0012345,套,3,2.675,8.03,"));
    // Field 6 is column G. The merged cells A16 to F16 still take up six fields, so the amount
    // keeps its place.
    QCOMPARE(lines[15].section(u',', 6, 6), QStringLiteral("8.03"));
    QCOMPARE(lines[16].section(u',', 6, 6), QStringLiteral("50"));
    QCOMPARE(lines[17].section(u',', 0, 0), QStringLiteral("=1+1"));
    // The same cell that openpyxl reports with a midnight time appears here as a bare date.
    QCOMPARE(lines[18].section(u',', 0, 0), QStringLiteral("2026-01-01"));
    QCOMPARE(lines[20].section(u',', 0, 0), QStringLiteral("13800138000"));
}

// Reads back the template that LibreOffice wrote and the engine edited. LibreOffice's own CSV
// gives the values, and openpyxl, when installed, gives the layout that a CSV cannot show.
void TestXlsxInterop::libreoffice_template_edited()
{
    if (!office_)
        QSKIP("LibreOffice is not installed");
    const QStringList lines = csv_.value(lo_edited_).split(u'\n');
    QVERIFY(lines.size() >= 9);
    QCOMPARE(lines[0].section(u',', 0, 0), QStringLiteral("合同编号：SC-20260101-001123"));
    QCOMPARE(lines[3], QStringLiteral("1,商品1,2,20"));
    QCOMPARE(lines[5], QStringLiteral("3,商品3,4,40"));
    // The total now stands in row 7. Its label covers A7 to C7, which leaves two empty fields
    // before the 90.
    QCOMPARE(lines[6], QStringLiteral("合计,,,90"));
    // The signature line was in row 7 and has moved down by the two inserted rows to row 9.
    QCOMPARE(lines[8].section(u',', 0, 0), QStringLiteral("甲方签字"));
    if (!python_)
        return;
    const QJsonObject b = book(lo_edited_);
    QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
    const QJsonObject s = b.value("合同").toObject();
    // Just the range merged again by hand; the old one in row 5 has to be gone, or it would hide
    // cells of an item line.
    QCOMPARE(s.value("merged").toArray(), (QJsonArray{"A7:C7"}));
    QCOMPARE(s.value("heights").toObject().value("5").toDouble(), 30.0);  // stays with its row number
    QCOMPARE(s.value("images").toArray().at(0).toArray().at(0).toInt(), 9);  // anchor followed its row
}

// Shows what moves when rows are inserted and what does not. The table, the formats and
// validations, the print area, the comment and the picture are expected at their places after the
// insertion, while formulas keep their text.
void TestXlsxInterop::openpyxl_template_parts_follow_rows()
{
    if (!python_)
        QSKIP("python3-openpyxl is not installed");
    const QJsonObject b = book(py_edited_);
    QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
    const QJsonObject s = b.value("报价").toObject();
    QCOMPARE(s.value("tables").toObject().value("明细").toString(), QStringLiteral("A1:C6"));
    QCOMPARE(s.value("cf").toArray(), (QJsonArray{"C2:C6"}));
    QCOMPARE(s.value("dv").toArray(), (QJsonArray{"D2:D12"}));
    QCOMPARE(s.value("print_area").toVariant().toStringList(), QStringList{"$A$1:$E$22"});
    // Row 1 lies above the inserted rows, so the repeated title row keeps its number.
    QCOMPARE(s.value("print_titles").toString(), QStringLiteral("1:1"));
    QCOMPARE(s.value("comments").toObject().keys(), QStringList{"A5"});
    QCOMPARE(s.value("images").toArray().at(0).toArray().at(0).toInt(), 8);
    const QJsonObject cells = s.value("cells").toObject();
    QCOMPARE(cells.value("A2").toObject().value("link").toString(), QStringLiteral("https://example.com/a2"));
    QCOMPARE(cells.value("A3").toObject().value("v").toString(), QStringLiteral("新行"));
    QCOMPARE(cells.value("A5").toObject().value("v").toString(), QStringLiteral("品2"));
    // The sum still ends at row 4 although the table now reaches row 6, so a caller who inserts
    // rows has to write the affected formulas again, as the LibreOffice case does.
    QCOMPARE(cells.value("C10").toObject().value("v").toString(), QStringLiteral("=SUM(C2:C4)"));  // not rewritten
    if (office_) {
        const QStringList lines = csv_.value(py_edited_).split(u'\n');
        QVERIFY(lines.size() >= 10);
        // LibreOffice has to agree with openpyxl that this item moved from row 3 to row 5 with its
        // other columns.
        QCOMPARE(lines[4].section(u',', 0, 2), QStringLiteral("品2,2,20"));
        QCOMPARE(lines[9].section(u',', 0, 0), QStringLiteral("合计"));
    }
}

VNK_TEST_MAIN(TestXlsxInterop)
#include "tst_xlsx_interop.moc"
