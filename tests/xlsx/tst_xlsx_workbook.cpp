// The workbook engine read back by itself: values, formats, merges, rows, pictures, the
// package parts it must keep, and the limits that protect it from hostile files.
#include "base/errors.h"
#include "platform/file_layer.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <zip.h>

using xlsx_fixture::entry;
using xlsx_fixture::chinese_only;
using xlsx_fixture::entry_names;
using xlsx_fixture::minimal;
using xlsx_fixture::zip;

namespace {

// Saves to bytes and reads them into a second workbook without touching the disk. The result holds
// just what the file format carried over, so comparing it with the original shows what a save
// keeps.
XlsxWorkbook reload(XlsxWorkbook& wb) { return XlsxWorkbook::load_bytes(wb.save_bytes()); }


// Keeps the engine's log lines while alive, instead of printing them: tests that feed it bad
// files on purpose read them.
class EngineLog {
public:
    // Empties the lines left by an earlier instance, then installs the handler and remembers the
    // one before. One instance at a time: a second one would remember this class's own handler as
    // the previous one, and forwarding a foreign message would then call itself.
    EngineLog()
    {
        lines().clear();
        previous() = qInstallMessageHandler(&EngineLog::handle);
    }
    // Puts the earlier handler back when the scope ends. A failed check returns early from a test,
    // and the destructor still runs then, so the next test prints its messages as usual.
    ~EngineLog() { qInstallMessageHandler(previous()); }
    QString text() const { return lines().join(u'\n'); }

private:
    // Shared by all instances because Qt takes a plain function as handler, with no object
    // attached. The static handler reaches the lines and the previous handler through these two
    // functions.
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        // Messages whose category starts with "xlsx_" are kept, and the others go on to the former
        // handler. A context may carry no category, hence the null test before the comparison.
        if (ctx.category && QByteArray(ctx.category).startsWith("xlsx_"))
            lines() << msg;
        else if (previous())
            previous()(type, ctx, msg);
    }
};

// Turns the outcome of a load into text: the user's message if the file was refused, an empty
// string if it was read. Exceptions of other kinds pass through and fail the test that called.
QString load_error(const QByteArray& bytes, const XlsxLimits& limits = {})
{
    try {
        XlsxWorkbook::load_bytes(bytes, limits);
    } catch (const UserError& e) {
        return e.message();
    }
    return QString();
}

}  // namespace

// Each test makes its own workbooks, so none depends on what another left. Two roads recur: a
// workbook built in the model, saved and loaded again; and package parts written by hand, zipped
// and loaded, for files the engine would not write itself.
class TestXlsxWorkbook : public QObject {
    Q_OBJECT

private slots:
    void column_letters_data();
    void column_letters();
    void formula_references_data();
    void formula_references();
    void values_round_trip_data();
    void values_round_trip();
    void values_from_variants_data();
    void values_from_variants();
    void styles_round_trip();
    void merges();
    void insert_and_delete_rows();
    void rows_of_a_large_sheet_move_and_read_back();
    void defined_names_follow_rows();
    void rules_and_names_grow_with_a_block();
    void utf8_texts_as_their_qstrings_data();
    void utf8_texts_as_their_qstrings();
    void characters_xml_does_not_allow_data();
    void characters_xml_does_not_allow();
    void texts_of_every_width_read_back_data();
    void texts_of_every_width_read_back();
    void formulas_follow_rows_and_columns_data();
    void formulas_follow_rows_and_columns();
    void insert_columns();
    void sheet_layout_round_trip();
    void pictures();
    void reading_fixtures_data();
    void reading_fixtures();
    void unknown_parts_kept_and_calc_chain_dropped();
    void hostile_files_data();
    void hostile_files();
    void stray_far_cell_is_cheap();
    void save_is_atomic_and_sheet_names_checked();
    void date1904_prefixed_parts_and_rich_text();
    void entry_names_on_save();
    void untouched_parts_copied_as_stored();
    void rich_text_kept();
    void shared_strings_as_far_as_used();
    void shared_string_shapes_data();
    void shared_string_shapes();
    void comment_boxes_follow_rows_data();
    void comment_boxes_follow_rows();
    void early_dates_as_iso_cells();
    void limits_bound_reading_only();
    void document_properties();
};

// Letters count in base 26 without a zero, so the places to test are where a letter is added: 26
// is Z and 27 AA, 702 = 26 * 26 + 26 is ZZ and 703 AAA. The last column, 16384 = 24 * 676 + 6 * 26
// + 4, is XFD.
void TestXlsxWorkbook::column_letters_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("letters");
    QTest::newRow("A") << 1 << "A";
    QTest::newRow("Z") << 26 << "Z";
    QTest::newRow("AA") << 27 << "AA";
    QTest::newRow("AZ") << 52 << "AZ";
    QTest::newRow("ZZ") << 702 << "ZZ";
    QTest::newRow("AAA") << 703 << "AAA";
    QTest::newRow("XFD") << 16384 << "XFD";
}

void TestXlsxWorkbook::column_letters()
{
    QFETCH(int, col);
    QFETCH(QString, letters);
    QCOMPARE(column_letter(col), letters);
    QCOMPARE(column_index(letters), col);
    QCOMPARE(column_index(letters.toLower()), col);
    // Numbers and letters outside the sheet are answered with an empty string or 0 and not with an
    // exception, so callers have to test the result. XFE is the column after the last one.
    QCOMPARE(column_letter(0), QString());
    QCOMPARE(column_index(QStringLiteral("XFE")), 0);
    // The corners may come in either order and with dollar signs. The result is put in order by
    // row and by column separately, so B2 and A10 become A2:B10.
    auto r = parse_range(QStringLiteral("$B$2:A10"));
    QVERIFY(r);
    QCOMPARE(r->a1(), QStringLiteral("A2:B10"));
}

void TestXlsxWorkbook::formula_references_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("drow");
    QTest::addColumn<int>("dcol");
    QTest::addColumn<QString>("translated");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("shifted");
    // translated: shared-formula move by (drow, dcol); shifted: rows inserted/deleted at `at`.
    QTest::newRow("relative") << "=ROUND(E15*F15, 2)" << 2 << 0 << "=ROUND(E17*F17, 2)" << 15 << 3
                              << "=ROUND(E18*F18, 2)";
    // The two functions treat dollar signs differently. Moving a shared formula leaves fixed parts
    // alone, so $A$1 stays, while a row inserted at 1 moves the cell itself, so $A$1 becomes $A$2.
    QTest::newRow("absolute parts") << "=$A$1+A$1+$A1" << 1 << 1 << "=$A$1+B$1+$A2" << 1 << 1 << "=$A$2+A$2+$A2";
    // Two rows inserted at row 7 fall inside G5:G9: the first row is above them and stays, the
    // last moves from 9 to 11.
    QTest::newRow("range grows") << "=SUM(G5:G9)" << 0 << 1 << "=SUM(H5:H9)" << 7 << 2 << "=SUM(G5:G11)";
    QTest::newRow("above the insertion") << "=A3" << 0 << 0 << "=A3" << 5 << 4 << "=A3";
    QTest::newRow("string literal") << "=\"A1\"&A1" << 1 << 0 << "=\"A1\"&A2" << 1 << 1 << "=\"A1\"&A2";
    // LOG10 and ATAN2 have the shape of cell addresses. The bracket after them makes them
    // functions, which must stay as they are.
    QTest::newRow("function names") << "=LOG10(A1)+ATAN2(B1,C1)" << 1 << 0 << "=LOG10(A2)+ATAN2(B2,C2)" << 1 << 1
                                    << "=LOG10(A2)+ATAN2(B2,C2)";
    // Moving a formula changes its references to other sheets as well. Inserted rows belong to the
    // sheet 数据 alone, so the second result leaves both of these references unchanged.
    QTest::newRow("other sheet") << "='客户 表'!A1+Sheet2!B2:B3" << 1 << 0 << "='客户 表'!A2+Sheet2!B3:B4" << 1 << 1
                                 << "='客户 表'!A1+Sheet2!B2:B3";
    // A reference that names the sheet whose rows change has to follow, with or without quotes
    // around the name.
    QTest::newRow("this sheet qualified") << "=数据!A5+'数据'!A6" << 0 << 0 << "=数据!A5+'数据'!A6" << 5 << 1
                                          << "=数据!A6+'数据'!A7";
    // Deleting row 5 leaves nothing for A5 to point at, so it becomes #REF!, while A7 moves up to
    // A6.
    QTest::newRow("deleted cell") << "=A5+A7" << 0 << 0 << "=A5+A7" << 5 << -1 << "=#REF!+A6";
    // Rows 5 and 6 go, and both lie inside A4:A8. A range loses just the rows taken out and keeps
    // its ends: 8 - 2 = 6.
    QTest::newRow("deleted inside range") << "=SUM(A4:A8)" << 0 << 0 << "=SUM(A4:A8)" << 5 << -2
                                          << "=SUM(A4:A6)";
    // A range of whole rows has no column letters, yet it grows like any other: a row inserted at
    // 4 turns 3:5 into 3:6.
    QTest::newRow("whole rows") << "=SUM(3:5)" << 1 << 0 << "=SUM(4:6)" << 4 << 1 << "=SUM(3:6)";
    // The E of an exponent followed by digits must not be taken for a cell in column E.
    QTest::newRow("number and exponent") << "=1.5E+10+A1" << 1 << 0 << "=1.5E+10+A2" << 1 << 1 << "=1.5E+10+A2";
    QTest::newRow("structured ref") << "=SUM(表1[金额])+A1" << 1 << 0 << "=SUM(表1[金额])+A2" << 1 << 1
                                    << "=SUM(表1[金额])+A2";
    // One row up from A1 there is no cell, so the move gives #REF!. With a delta of 0 the shift
    // leaves the formula as it was.
    QTest::newRow("moved off sheet") << "=A1" << -1 << 0 << "=#REF!" << 1 << 0 << "=A1";
}

void TestXlsxWorkbook::formula_references()
{
    QFETCH(QString, formula);
    QFETCH(int, drow);
    QFETCH(int, dcol);
    QFETCH(QString, translated);
    QFETCH(int, at);
    QFETCH(int, delta);
    QFETCH(QString, shifted);
    QCOMPARE(translate_formula(formula, drow, dcol), translated);
    // 数据 is the sheet whose rows change. References that name no sheet are shifted along with it
    // here.
    QCOMPARE(shift_formula_rows(formula, QStringLiteral("数据"), true, at, delta), shifted);
}

void TestXlsxWorkbook::values_round_trip_data()
{
    QTest::addColumn<XlsxValue>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << XlsxValue::integer(13800138000) << "13800138000";
    // A real number shows its decimal point even when it is whole, while an integer shows none.
    // Both kinds must still be told apart after a save.
    QTest::newRow("float") << XlsxValue::number(3500.0) << "3500.0";
    QTest::newRow("fraction") << XlsxValue::number(0.1) << "0.1";
    QTest::newRow("negative") << XlsxValue::number(-2.675) << "-2.675";
    // The text is shorter than the literal, 15 digits and not 17. That the number itself is
    // unchanged is checked apart from the text, by comparing the values.
    QTest::newRow("big") << XlsxValue::number(6.2220212345678902e18) << "6.22202123456789e+18";
    QTest::newRow("text like a formula") << XlsxValue::text("=HYPERLINK(\"http://x\")") << "=HYPERLINK(\"http://x\")";
    QTest::newRow("cjk") << XlsxValue::text("杭州西湖贸易有限公司") << "杭州西湖贸易有限公司";
    QTest::newRow("spaces kept") << XlsxValue::text("  两头空格 ") << "  两头空格 ";
    QTest::newRow("only space") << XlsxValue::text(" ") << " ";
    QTest::newRow("control character") << XlsxValue::text(QStringLiteral("a\u0001b\tc\nd")) << QStringLiteral("a\u0001b\tc\nd");
    // In the file format _x0041_ is the escape for the letter A. Written as it stands it would
    // come back as "A", so the writer has to escape it for the seven characters to return.
    QTest::newRow("escape look-alike") << XlsxValue::text("_x0041_") << "_x0041_";
    QTest::newRow("markup characters") << XlsxValue::text("<a & \"b\">") << "<a & \"b\">";
    QTest::newRow("ext-b") << XlsxValue::text(QStringLiteral("𠀋字")) << QStringLiteral("𠀋字");
    QTest::newRow("bool") << XlsxValue::boolean(true) << "True";
    QTest::newRow("error") << XlsxValue::error("#DIV/0!") << "#DIV/0!";
    QTest::newRow("formula with number") << XlsxValue::formula("=ROUND(E15*F15, 2)", XlsxValue::number(12.5))
                                         << "=ROUND(E15*F15, 2)";
    // A formula handed over without its equals sign is given one, so both spellings read back the
    // same.
    QTest::newRow("formula with text") << XlsxValue::formula("A1&\"元\"", XlsxValue::text("5元")) << "=A1&\"元\"";
    QTest::newRow("formula without cache") << XlsxValue::formula("=MAX(ROUND(G16*0.1, 2), 50)") << "=MAX(ROUND(G16*0.1, 2), 50)";
    QTest::newRow("date") << XlsxValue::date(QDateTime(QDate(2026, 1, 1), QTime(0, 0))) << "2026-01-01";
    QTest::newRow("date time") << XlsxValue::date(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)))
                               << "2024-02-29 13:45:30";
    QTest::newRow("early date") << XlsxValue::date(QDateTime(QDate(1900, 1, 1), QTime(0, 0))) << "1900-01-01";
}

void TestXlsxWorkbook::values_round_trip()
{
    QFETCH(XlsxValue, value);
    QFETCH(QString, text);
    XlsxWorkbook wb;
    // Cell C2 has different row and column numbers, so a mix-up of the two would show at once.
    wb.sheet(0).set_value(2, 3, value);
    XlsxWorkbook back = reload(wb);
    const XlsxValue got = back.sheet(0).value(2, 3);
    QCOMPARE(got.type(), value.type());
    QCOMPARE(got.to_string(), text);
    // Equal numbers are not enough: 3500.0 must stay a real and 13800138000 an integer, since the
    // text shown depends on it.
    QCOMPARE(got.is_integer(), value.is_integer());
    // A formula's cached result is the engine's own (see formula_results).
    if (value.is_formula())
        QCOMPARE(got.formula_text(), value.formula_text());
    else
        QVERIFY(got == value);
    if (value.type() == XlsxValue::Type::Date)
        QCOMPARE(got.to_datetime(), value.to_datetime());
}

// A value handed over in a variant: truth values, whole numbers and reals keep their kind; the
// character types are written as their character and an unsigned long long as its digits.
void TestXlsxWorkbook::values_from_variants_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<XlsxValue>("cell");
    QTest::newRow("no value") << QVariant() << XlsxValue();
    QTest::newRow("truth value") << QVariant(true) << XlsxValue::boolean(true);
    QTest::newRow("int") << QVariant(-3) << XlsxValue::integer(-3);
    QTest::newRow("long") << QVariant::fromValue(long(-3)) << XlsxValue::integer(-3);
    QTest::newRow("long long") << QVariant(qint64(13800138000)) << XlsxValue::integer(13800138000);
    QTest::newRow("short") << QVariant::fromValue(short(-3)) << XlsxValue::integer(-3);
    // This number is beyond the range of a signed 32-bit int, so it comes out right just when the
    // value is widened before it is stored.
    QTest::newRow("unsigned int") << QVariant(4000000000u) << XlsxValue::integer(4000000000);
    // The type in the variant decides and not its width: an unsigned long gives a number, while an
    // unsigned long long of the same value, two rows below, gives a text. That holds on platforms
    // where both have 64 bits.
    QTest::newRow("unsigned long") << QVariant::fromValue(ulong(42)) << XlsxValue::integer(42);
    QTest::newRow("unsigned short") << QVariant::fromValue(ushort(65535)) << XlsxValue::integer(65535);
    QTest::newRow("unsigned long long") << QVariant(quint64(42)) << XlsxValue::text("42");
    QTest::newRow("char") << QVariant::fromValue(char(65)) << XlsxValue::text("A");
    QTest::newRow("signed char") << QVariant::fromValue(static_cast<signed char>(66)) << XlsxValue::text("B");
    QTest::newRow("unsigned char") << QVariant::fromValue(uchar(67)) << XlsxValue::text("C");
    QTest::newRow("double") << QVariant(2.5) << XlsxValue::number(2.5);
    // 2.5 is exact in float and in double, so the widening brings no stray digits and the values
    // can be compared directly.
    QTest::newRow("float") << QVariant::fromValue(2.5f) << XlsxValue::number(2.5);
    // A text is taken as text even when it is made of digits. Turning it into a number would lose
    // the leading zeros of codes.
    QTest::newRow("text of a number") << QVariant(QStringLiteral("42")) << XlsxValue::text("42");
    QTest::newRow("date") << QVariant(QDate(2026, 1, 1)) << XlsxValue::date(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
}

void TestXlsxWorkbook::values_from_variants()
{
    QFETCH(QVariant, value);
    QFETCH(XlsxValue, cell);
    const XlsxValue got = XlsxValue::from_variant(value);
    QCOMPARE(got.type(), cell.type());
    QCOMPARE(got.is_integer(), cell.is_integer());
    QCOMPARE(got.to_string(), cell.to_string());
    QVERIFY(got == cell);
}

void TestXlsxWorkbook::styles_round_trip()
{
    XlsxWorkbook wb;
    XlsxStyle title;
    title.font.name = QStringLiteral("黑体");
    title.font.size = 22;
    title.font.bold = true;
    title.font.color = XlsxColor::from_rgb(QStringLiteral("FFFFFF"));
    title.fill = XlsxFill::solid(QStringLiteral("4472C4"));
    title.border = XlsxBorder::thin_box();
    title.alignment.horizontal = QStringLiteral("center");
    title.alignment.vertical = QStringLiteral("center");
    title.alignment.wrap = true;
    title.number_format = QStringLiteral("#,##0.00\"元\"");
    title.protection.locked = false;
    const XlsxStyleId id = wb.add_style(title);
    QCOMPARE(wb.add_style(title), id);  // deduplicated
    XlsxStyle header;
    header.font.bold = true;
    header.fill = XlsxFill::solid(QStringLiteral("4472C4"));
    wb.add_named_style(QStringLiteral("header_style"), header);
    // The cell carries the formatting of the named style as well as its name, so reading it back
    // can check the link and the bold font separately.
    XlsxStyle use_named = header;
    use_named.named_style = QStringLiteral("header_style");
    XlsxSheet& ws = wb.sheet(0);
    ws.set_value(1, 1, XlsxValue::text("购销合同"), id);
    // Column 2 gets a format and no value. A cell like that must still be written, or the link to
    // the named style would be lost in the file.
    ws.set_style(1, 2, use_named);
    ws.set_value(1, 3, XlsxValue::integer(5));
    // Setting one part of a format on a cell that has a value must leave the value alone, which
    // the 5 read back below confirms. The same is done to the empty D1 with a number format.
    ws.set_border(1, 3, XlsxBorder::thin_box());
    ws.set_number_format(1, 4, QStringLiteral("0.00%"));
    // The name is taken even though the second style equals the first. Named styles are refused on
    // a repeated name, unlike plain styles, which return the existing id.
    QVERIFY_THROWS_EXCEPTION(UserError, wb.add_named_style(QStringLiteral("header_style"), header));

    const QByteArray bytes = wb.save_bytes();
    XlsxWorkbook back = XlsxWorkbook::load_bytes(bytes);
    const XlsxSheet& b = back.sheet(0);
    QCOMPARE(b.style(1, 1), title);
    QCOMPARE(b.style(1, 2).named_style, QStringLiteral("header_style"));
    QCOMPARE(b.style(1, 2).font.bold, true);
    QCOMPARE(b.style(1, 3).border, XlsxBorder::thin_box());
    QCOMPARE(b.value(1, 3).to_number(), 5.0);
    QCOMPARE(b.style(1, 4).number_format, QStringLiteral("0.00%"));
    // The style sheet names the style and holds no duplicate cell formats.
    const QByteArray styles = entry(bytes, "xl/styles.xml");
    QVERIFY(styles.contains("<cellStyle name=\"header_style\""));
    QCOMPARE(styles.count("<font>"), 3);  // default, title, and one bold font shared by the header styles
    // Loaded formats stay as read when saved again.
    XlsxWorkbook again = XlsxWorkbook::load_bytes(back.save_bytes());
    QCOMPARE(again.sheet(0).style(1, 1), title);
}

void TestXlsxWorkbook::merges()
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    for (int c = 1; c <= 8; ++c)
        ws.set_value(12, c, XlsxValue::integer(c));
    // The border goes on the last cell before the merge, to show afterwards that covering a cell
    // takes its value and not its format.
    ws.set_border(12, 8, XlsxBorder::thin_box());
    ws.merge({12, 1, 12, 8});
    // Of the numbers 1 to 8 in A12:H12 just the one in the top left cell stays after the merge.
    QCOMPARE(ws.value(12, 1).to_number(), 1.0);
    for (int c = 2; c <= 8; ++c)
        QVERIFY(ws.value(12, c).is_empty());
    QCOMPARE(ws.style(12, 8).border, XlsxBorder::thin_box());  // covered cells keep formats
    // C11:D13 cuts across A12:H12. Two merged ranges may not share cells, so the overlap is
    // refused.
    QVERIFY_THROWS_EXCEPTION(UserError, ws.merge({11, 3, 13, 4}));
    // The answer tells whether such a range was there. The second call finds nothing and returns
    // false, with no exception.
    QVERIFY(ws.unmerge({12, 1, 12, 8}));
    QVERIFY(!ws.unmerge({12, 1, 12, 8}));
    ws.merge({12, 1, 12, 6});
    ws.merge({13, 6, 13, 6});  // a single cell: kept in the model, not written to the file
    // G12 is the first cell right of the merged A12:F12, so its formula has to come back
    // untouched.
    ws.set_value(12, 7, XlsxValue::formula("=ROUND(SUM(G5:G9),2)", XlsxValue::number(3)));
    const QByteArray bytes = wb.save_bytes();
    QVERIFY(!entry(bytes, "xl/worksheets/sheet1.xml").contains("ref=\"F13\""));
    XlsxWorkbook back = XlsxWorkbook::load_bytes(bytes);
    QCOMPARE(back.sheet(0).merged_ranges().size(), size_t(1));
    QCOMPARE(back.sheet(0).merged_ranges()[0].a1(), QStringLiteral("A12:F12"));
    QCOMPARE(back.sheet(0).value(12, 7).formula_text(), QStringLiteral("=ROUND(SUM(G5:G9),2)"));
}

void TestXlsxWorkbook::insert_and_delete_rows()
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    XlsxStyle bold;
    bold.font.bold = true;
    const XlsxStyleId b = wb.add_style(bold);
    // Each row carries its own number as value and a height of 10 + its number, which makes it
    // visible afterwards whether a value or a height has moved. Row 5 is the bold one and gets the
    // link, the formula and the hidden flag.
    for (int r = 1; r <= 6; ++r) {
        ws.set_value(r, 1, XlsxValue::integer(r), r == 5 ? b : 0);
        ws.set_row_height(r, 10.0 + r);
    }
    ws.set_value(5, 2, XlsxValue::formula("=A4*2", XlsxValue::integer(8)));
    ws.set_hyperlink(5, 1, {QStringLiteral("https://example.com/五"), {}, {}, QStringLiteral("提示")});
    ws.merge({6, 1, 6, 3});
    ws.set_auto_filter(XlsxRange{1, 1, 6, 2});
    ws.set_row_hidden(5, true);   // a helper row the shop hid

    // Two rows go in at row 4, so rows 4 to 6 become 6 to 8 and rows 1 to 3 stay. The bold row 5
    // is found at row 7 below.
    ws.insert_rows(4, 2);
    QCOMPARE(ws.value(3, 1).to_number(), 3.0);
    QVERIFY(ws.value(4, 1).is_empty());
    QVERIFY(ws.value(5, 1).is_empty());
    QCOMPARE(ws.value(6, 1).to_number(), 4.0);
    QCOMPARE(ws.value(7, 1).to_number(), 5.0);
    QCOMPARE(ws.style_id(7, 1), b);                                 // formats move with cells
    QCOMPARE(ws.value(7, 2).formula_text(), QStringLiteral("=A6*2"));  // references follow the rows
    QVERIFY(ws.hyperlink(7, 1));                                    // links move with cells
    QVERIFY(!ws.hyperlink(5, 1));
    QCOMPARE(ws.row_height(5), std::optional<double>(15.0));        // heights stay with row numbers
    QCOMPARE(ws.row_height(6), std::optional<double>(16.0));
    QCOMPARE(ws.row_height(7), std::nullopt);
    QVERIFY(ws.row_hidden(7));                                      // a hidden row stays hidden
    QVERIFY(!ws.row_hidden(5));                                     // and hides nothing else
    QCOMPARE(ws.merged_ranges()[0].a1(), QStringLiteral("A6:C6"));  // merges do not move
    // The filter covered rows 1 to 6 and the insertion falls inside it, so its end moves to row 8.
    QCOMPARE(ws.auto_filter()->a1(), QStringLiteral("A1:B8"));
    QCOMPARE(ws.max_row(), 8);

    // Takes out the two empty rows again. Values, link and hidden flag must be back where they
    // began, which tests deletion as the exact reverse of insertion.
    ws.delete_rows(4, 2);
    for (int r = 1; r <= 6; ++r)
        QCOMPARE(ws.value(r, 1).to_number(), double(r));
    QCOMPARE(ws.hyperlink(5, 1)->tooltip, QStringLiteral("提示"));
    QVERIFY(ws.row_hidden(5));
    QVERIFY(!ws.row_hidden(7));
    // With no count given one row is deleted. It is the row with the link and the hidden flag, and
    // both go with it: the row that moves up into its place must not inherit them.
    ws.delete_rows(5);
    QVERIFY(!ws.row_hidden(5));
    QCOMPARE(ws.value(5, 1).to_number(), 6.0);
    QVERIFY(!ws.hyperlink(5, 1));
    QCOMPARE(ws.max_row(), 5);

    XlsxWorkbook back = reload(wb);
    QCOMPARE(back.sheet(0).value(5, 1).to_number(), 6.0);
    // Heights belong to row numbers, so row 5 still has 15 although the row that stands there now
    // was row 6.
    QCOMPARE(back.sheet(0).row_height(5), std::optional<double>(15.0));
    const QByteArray sheet = entry(wb.save_bytes(), "xl/worksheets/sheet1.xml");
    // The one cell of column B was deleted with its row. Either form of the used area is accepted,
    // with that column or without it.
    QVERIFY(sheet.contains("<dimension ref=\"A1:B5\"/>") || sheet.contains("<dimension ref=\"A1:A5\"/>"));
}

// A sheet of tens of thousands of rows (its cells spread over many blocks of memory) whose rows
// are deleted, inserted, widened and cleared keeps every cell where it went, in the model and
// in the file, and a second workbook filled beside it keeps its own.
void TestXlsxWorkbook::rows_of_a_large_sheet_move_and_read_back()
{
    constexpr int ROWS = 20000, COLS = 12;
    // The value tells where a cell came from. Columns 1, 4, 7 and 10 hold texts naming row and
    // column, the others row * 100 + column, so row 15, column 2 holds 1502. Texts and numbers
    // mixed exercise both ways of storing a cell.
    const auto expected = [](int source_row, int col) {
        return col % 3 == 1 ? XlsxValue::text(QStringLiteral("行%1列%2").arg(source_row).arg(col))
                            : XlsxValue::integer(qint64(source_row) * 100 + col);
    };
    XlsxWorkbook wb, other;
    XlsxSheet& ws = wb.sheet(0);
    for (int r = 1; r <= ROWS; ++r)
        for (int c = 1; c <= COLS; ++c) {
            ws.set_value(r, c, expected(r, c));
            // The second workbook is filled in between, one of its rows for each thousand of the
            // first. Memory for both is therefore asked for in turn, and a cell written into the
            // wrong workbook would show at the end.
            if (r % 1000 == 0)
                other.sheet(0).set_value(r / 1000, c, XlsxValue::integer(-r));
        }
    ws.delete_rows(10, 5);     // source rows 15.. now start at row 10
    ws.insert_rows(100, 3);    // rows 100..102 empty, source row 105 now at row 103
    for (int c = 1; c <= 40; ++c)
        ws.set_value(101, c, XlsxValue::integer(c));   // a row wider than any before
    ws.clear_value(5000, 2);
    // Where source row s stands now.
    const auto now_at = [](int s) { return s < 10 ? s : s < 15 ? 0 : s - 5 < 100 ? s - 5 : s - 2; };
    // Used on the model and on the workbook read back, so both are held to the same expectations.
    const auto check = [&](const XlsxSheet& sheet) {
        // Source rows 1 to 200 are looked at one by one, since the edits at rows 10 and 100 lie
        // there, and after that each 97th row, which keeps the check quick on 20000 rows.
        for (int s = 1; s <= ROWS; s += (s < 200 ? 1 : 97)) {
            // Source rows 10 to 14 were deleted and have no place any more, which the function
            // reports as 0. Other examples: source row 15 is now row 10, 104 is row 99, and 105 is
            // row 103 because of the three rows put in at 100.
            const int r = now_at(s);
            if (r == 0)
                continue;
            for (int c = 1; c <= COLS; ++c) {
                if (r == 5000 && c == 2) {
                    QVERIFY(sheet.value(r, c).is_empty());
                    continue;
                }
                if (sheet.value(r, c) != expected(s, c))
                    QFAIL(qPrintable(QStringLiteral("row %1 (from %2), column %3: %4").arg(r).arg(s).arg(c).arg(sheet.value(r, c).to_string())));
            }
        }
        QVERIFY(sheet.value(100, 1).is_empty());
        QCOMPARE(sheet.value(101, 40).to_number(), 40.0);
        // The row of 40 cells must list exactly its own columns, although its neighbours have 12.
        QCOMPARE(sheet.columns_in_row(101).size(), size_t(40));
        // 20000 rows less the 5 deleted and plus the 3 inserted make 19998.
        QCOMPARE(sheet.max_row(), ROWS - 5 + 3);
    };
    check(ws);
    // A failed check inside the lambda returns from the lambda alone. Without this test the
    // function would carry on and report the same fault again for the file.
    if (QTest::currentTestFailed())
        return;
    XlsxWorkbook back = reload(wb);
    check(back.sheet(0));
    // Row k of the second workbook was filled from row k * 1000 and holds that number negated,
    // untouched by the edits in the first.
    for (int k = 1; k <= ROWS / 1000; ++k)
        QCOMPARE(other.sheet(0).value(k, COLS).to_number(), double(-k * 1000));
}

void TestXlsxWorkbook::defined_names_follow_rows()
{
    // The print area, a name of the workbook's own formulas and a name on another sheet: only
    // what points into the sheet whose rows move changes; a name on deleted rows becomes #REF!.
    xlsx_fixture::Parts p = minimal("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"12\"><c r=\"G12\"><v>5</v></c></row>");
    // The names are put into the workbook part as text before loading, so they reach the engine
    // just as a spreadsheet program would have stored them.
    p["xl/workbook.xml"].replace(
        "</sheets>",
        "</sheets><definedNames>"
        "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">数据!$A$1:$H$40</definedName>"
        "<definedName name=\"合计\">数据!$G$12</definedName>"
        "<definedName name=\"首行\">数据!$A$1</definedName>"
        "<definedName name=\"别处\">其他!$G$12</definedName>"
        "<definedName name=\"删去\">数据!$A$30</definedName>"
        "</definedNames>");
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(p));
    // Three rows at row 5 turn G12 into G15, the end of the print area from 40 into 43, and A30
    // into A33. A1 is above them and stays.
    wb.sheet(0).insert_rows(5, 3);
    // Row 33 is where the name 删去 now points, after the insertion. Deleting it leaves that name
    // #REF! and brings the end of the print area from 43 back to 42.
    wb.sheet(0).delete_rows(33);
    const QString book = QString::fromUtf8(entry(wb.save_bytes(), "xl/workbook.xml"));
    for (const char* expected : {"数据!$A$1:$H$42</definedName>", ">数据!$G$15</definedName>", ">数据!$A$1</definedName>",
                                 ">其他!$G$12</definedName>", ">数据!#REF!</definedName>"})
        QVERIFY2(book.contains(QString::fromUtf8(expected)), qPrintable(book));
}

void TestXlsxWorkbook::rules_and_names_grow_with_a_block()
{
    // A table of one line (row 5) grows by three lines: what covers the line grows with it, a
    // one-cell rule included; a name of one cell, and what lies below, only move.
    xlsx_fixture::Parts p = minimal(
        "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>品名</t></is></c></row>"
        "<row r=\"5\"><c r=\"H5\"><v>5</v></c></row><row r=\"9\"><c r=\"H9\"><v>9</v></c></row>",
        "<autoFilter ref=\"A4:H5\"/>"
        "<conditionalFormatting sqref=\"G5\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"lessThan\">"
        "<formula>0</formula></cfRule></conditionalFormatting>"
        "<conditionalFormatting sqref=\"H9\"><cfRule type=\"cellIs\" priority=\"2\" operator=\"lessThan\">"
        "<formula>0</formula></cfRule></conditionalFormatting>"
        "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"D5\"><formula1>\"个,台\"</formula1>"
        "</dataValidation></dataValidations>");
    // Two of these names cover the same single cell, once written as the range $H$5:$H$5 and once
    // as $H$5. The spelling decides: the range grows and the single cell does not.
    p["xl/workbook.xml"].replace(
        "</sheets>",
        "</sheets><definedNames>"
        "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">数据!$A$1:$H$5</definedName>"
        "<definedName name=\"金额列\">数据!$H$5:$H$5</definedName>"
        "<definedName name=\"首行金额\">数据!$H$5</definedName>"
        "<definedName name=\"备注\">数据!$A$9</definedName>"
        "</definedNames>");
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(p));
    // The block ends on row 5 and three rows are added below it. Ranges that end on row 5 now end
    // on row 8, and what stood on row 9 moves to row 12: the filter becomes A4:H8, the rule on G5
    // covers G5:G8, and the rule on H9 moves to H12.
    wb.sheet(0).extend_rows(5, 3);
    const QByteArray bytes = wb.save_bytes();
    const QString book = QString::fromUtf8(entry(bytes, "xl/workbook.xml"));
    for (const char* expected : {">数据!$A$1:$H$8</definedName>", ">数据!$H$5:$H$8</definedName>", ">数据!$H$5</definedName>",
                                 ">数据!$A$12</definedName>"})
        QVERIFY2(book.contains(QString::fromUtf8(expected)), qPrintable(book));
    const QString sheet = QString::fromUtf8(entry(bytes, "xl/worksheets/sheet1.xml"));
    for (const char* expected : {"<autoFilter ref=\"A4:H8\"", "sqref=\"G5:G8\"", "sqref=\"H12\"", "sqref=\"D5:D8\""})
        QVERIFY2(sheet.contains(QString::fromUtf8(expected)), qPrintable(sheet));
    QCOMPARE(wb.sheet(0).value(12, 8).to_number(), 9.0);
}

// A text handed over as UTF-8 bytes is the text QString::fromUtf8 makes of them, in the model,
// in the shared strings and read back: bytes that are not UTF-8 as they stand become the same
// replacement characters on both roads, and both cells share one entry.
void TestXlsxWorkbook::utf8_texts_as_their_qstrings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii, longer than a word") << QByteArray("SKU100000-long-code");
    QTest::newRow("cjk and a multiplication sign") << QByteArray("不锈钢螺栓 M8×80");
    QTest::newRow("four-byte character") << QByteArray("\xF0\xA0\x80\x8B字");
    QTest::newRow("empty") << QByteArray("");
    // The literal is split because a hex escape takes in all hex digits that follow: the b would
    // otherwise become part of the number. The same holds for the "abcdefgh" two rows below.
    QTest::newRow("stray continuation byte") << QByteArray("a\x80" "b");
    QTest::newRow("cut sequence at the end") << QByteArray("价\xE6\x9C");
    QTest::newRow("cut sequence inside") << QByteArray("\xE6\x9C" "abcdefgh");
    // A slash spelled in two bytes, and in three in the next row. UTF-8 allows just the shortest
    // form of a character, so these bytes are malformed though their bits give a plain letter.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF");
    // The three bytes spell U+D800, half of a UTF-16 pair, which UTF-8 does not allow as a
    // character of its own.
    QTest::newRow("encoded surrogate") << QByteArray("x\xED\xA0\x80y");
    // The bytes stand for U+110000, the first number after the last Unicode character.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("byte FF") << QByteArray("\xFF\xFE");
    // A byte order mark may be treated as a mark at the front and as a character elsewhere. The
    // two rows make sure that the byte road does in both places what QString::fromUtf8 does.
    QTest::newRow("byte order mark in front") << QByteArray("\xEF\xBB\xBF" "首");
    QTest::newRow("byte order mark inside") << QByteArray("首\xEF\xBB\xBF");
    // Valid UTF-8 for a code point that XML does not allow, so this case concerns the writing of
    // the file and not the decoding.
    QTest::newRow("noncharacter U+FFFF") << QByteArray("前\xEF\xBF\xBF后");
    QTest::newRow("control character") << QByteArray("a\x01" "b");
    QTest::newRow("markup") << QByteArray("<a & \"b\">");
    QTest::newRow("leading space") << QByteArray("  两头空格 ");
}

void TestXlsxWorkbook::utf8_texts_as_their_qstrings()
{
    QFETCH(QByteArray, bytes);
    // The view does not own the bytes; the fetched array lives to the end of the function and so
    // outlasts it.
    const std::string_view utf8(bytes.constData(), static_cast<size_t>(bytes.size()));
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_text(1, 1, utf8);
    // The same bytes by the other road, decoded by Qt first. A1 and A2 are then both compared with
    // this cell.
    ws.set_value(1, 2, XlsxValue::text(QString::fromUtf8(bytes)));
    ws.set_value(2, 1, XlsxValue::integer(7));
    ws.set_text(2, 1, utf8);   // a number cell becomes a text cell
    QCOMPARE(ws.value(1, 1), ws.value(1, 2));
    QCOMPARE(ws.value(2, 1), ws.value(1, 2));
    const QByteArray file = wb.save_bytes();
    // The table is read to its end with an independent reader, which counts the entries and at the
    // same time shows that the part is well-formed. Three cells with one text must give one entry.
    QXmlStreamReader xml(entry(file, "xl/sharedStrings.xml"));
    int entries = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"si")
            ++entries;
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(entries, 1);
    const XlsxWorkbook back = XlsxWorkbook::load_bytes(file);
    QCOMPARE(back.sheet(0).value(1, 1), back.sheet(0).value(1, 2));
    QCOMPARE(back.sheet(0).value(2, 1), back.sheet(0).value(1, 2));
    // The type is checked as well because of the empty text: it has to come back as a text cell
    // and not as an empty cell.
    QCOMPARE(back.sheet(0).value(1, 1).type(), XlsxValue::Type::Text);
}

void TestXlsxWorkbook::texts_of_every_width_read_back_data()
{
    // ASCII runs go over four units at a time: wider characters on either side of each place.
    QTest::addColumn<QString>("text");
    const QString pair = QString::fromUcs4(U"\U00020BB7");   // two UTF-16 units, four UTF-8 bytes
    QTest::newRow("ascii") << QStringLiteral("SKU100023 abc");
    // Positions 0 to 5 put the wider character before, inside and just after the first group of
    // four units, so the fast run has to stop and start again at each possible place.
    for (int at = 0; at < 6; ++at) {
        QTest::newRow(qPrintable(QStringLiteral("CJK at %1").arg(at))) << QStringLiteral("abcdefgh").insert(at, QStringLiteral("螺"));
        QTest::newRow(qPrintable(QStringLiteral("pair at %1").arg(at))) << QStringLiteral("abcdefgh").insert(at, pair);
        QTest::newRow(qPrintable(QStringLiteral("two bytes at %1").arg(at))) << QStringLiteral("abcdefgh").insert(at, QStringLiteral("é×"));
    }
    QTest::newRow("mixed") << QStringLiteral("不锈钢螺栓 M8×30 ") + pair + QStringLiteral("号");
}

void TestXlsxWorkbook::texts_of_every_width_read_back()
{
    QFETCH(QString, text);
    XlsxWorkbook wb;
    wb.sheet(0).set_value(1, 1, XlsxValue::text(text));
    // The same text again as UTF-8 bytes, since set_text and set_value take their texts in
    // different encodings and both have to handle each position.
    wb.sheet(0).set_text(2, 1, text.toStdString());
    const XlsxWorkbook back = XlsxWorkbook::load_bytes(wb.save_bytes());
    QCOMPARE(back.sheet(0).value(1, 1).text_value(), text);
    QCOMPARE(back.sheet(0).value(2, 1).text_value(), text);
}

void TestXlsxWorkbook::characters_xml_does_not_allow_data()
{
    QTest::addColumn<QString>("awkward");
    QTest::addColumn<QString>("kept");   // what the text reads back as
    // Three outcomes follow: the two noncharacters are dropped, control characters survive through
    // the escape, and half a surrogate pair becomes the replacement character U+FFFD.
    QTest::newRow("U+FFFE") << QString(QChar(0xFFFE)) << "前后";
    QTest::newRow("U+FFFF") << QString(QChar(0xFFFF)) << "前后";
    QTest::newRow("control character") << QString(QChar(0x01)) << QString("前") + QChar(0x01) + "后";
    QTest::newRow("unit separator") << QString(QChar(0x1F)) << QString("前") + QChar(0x1F) + "后";
    QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) << QString("前") + QChar(0xFFFD) + "后";
    QTest::newRow("lone low surrogate") << QString(QChar(0xDC00)) << QString("前") + QChar(0xFFFD) + "后";
}

void TestXlsxWorkbook::characters_xml_does_not_allow()
{
    // The character in a cell text, a formula's text literal, a link's tooltip and display, and
    // a number format: every part of the file stays XML a strict reader takes, and the texts
    // read back without the character (or with the escape spreadsheets use for controls).
    QFETCH(QString, awkward);
    QFETCH(QString, kept);
    const QString text = QStringLiteral("前") + awkward + QStringLiteral("后");
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_value(1, 1, XlsxValue::text(text));
    ws.set_value(2, 1, XlsxValue::formula(QStringLiteral("=\"") + text + QStringLiteral("\"")));
    ws.set_value(3, 1, XlsxValue::text(QStringLiteral("链接")));
    ws.set_hyperlink(3, 1, {QStringLiteral("https://example.com/"), {}, text, text});
    ws.set_number_format(4, 1, QStringLiteral("0.00\"") + text + QStringLiteral("\""));
    ws.set_value(4, 1, XlsxValue::integer(4));
    const QByteArray file = wb.save_bytes();
    // Goes through all XML and relationship parts of the saved file, so a character that slipped
    // into any of them is caught wherever the text was used. Other entries are not XML and are
    // passed over.
    for (const QString& name : entry_names(file)) {
        if (!name.endsWith(QLatin1String(".xml")) && !name.endsWith(QLatin1String(".rels")))
            continue;
        QXmlStreamReader xml(entry(file, name.toStdString()));
        // The reader reports the end on an error too, so the loop stops at the first bad character
        // and the error is examined after it.
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(name + QStringLiteral(": ") + xml.errorString()));
    }
    const XlsxWorkbook back = XlsxWorkbook::load_bytes(file);
    QCOMPARE(back.sheet(0).value(1, 1).text_value(), kept);
    // The text inside the formula must have gone through the same cleaning as the plain cell.
    QCOMPARE(back.sheet(0).value(2, 1).formula_text(), QStringLiteral("=\"") + kept + QStringLiteral("\""));
}

void TestXlsxWorkbook::formulas_follow_rows_and_columns_data()
{
    // Rows or columns change on the sheet "明细 表" (a name that needs quotes); the formula sits
    // on that sheet ("own") or on the sheet "汇总" ("other").
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("formula");
    // 'r' insert rows, 'd' delete rows, 'c' insert columns, 'e' rows added at the end of the
    // block of rows that ends on row `at`
    QTest::addColumn<char>("edit");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    // Both cells are at or below row 6, so 39 is added to each: 6 becomes 45 and 7 becomes 46.
    QTest::newRow("cells below an insertion") << true << "=G6+G7" << 'r' << 6 << 39 << "=G45+G46";
    QTest::newRow("absolute cells") << true << "=$G$6*2" << 'r' << 6 << 1 << "=$G$7*2";
    QTest::newRow("range grows with rows inside") << true << "=SUM(G5:G7)" << 'r' << 6 << 3 << "=SUM(G5:G10)";
    // Rows put in at the very first row of a range push the whole range down, 5:7 to 7:9. It grows
    // just when the new rows fall after its first row.
    QTest::newRow("range at its first row moves") << true << "=SUM(G5:G7)" << 'r' << 5 << 2 << "=SUM(G7:G9)";
    QTest::newRow("range above stays") << true << "=SUM(G5:G7)" << 'r' << 8 << 2 << "=SUM(G5:G7)";
    QTest::newRow("text in quotes stays") << true << "=\"G6\"&G6" << 'r' << 6 << 1 << "=\"G6\"&G7";
    QTest::newRow("deleted cell") << true << "=G6*2" << 'd' << 6 << 1 << "=#REF!*2";
    // Rows 6 and 7 are taken out of 5:9, and the end moves up by two to 7.
    QTest::newRow("range shrinks") << true << "=SUM(G5:G9)" << 'd' << 6 << 2 << "=SUM(G5:G7)";
    // The formula stands on 汇总, so the G6 without a sheet name means that sheet and stays, while
    // the one naming the changed sheet moves to G8.
    QTest::newRow("other sheet's reference") << false << "='明细 表'!G6+G6" << 'r' << 6 << 2 << "='明细 表'!G8+G6";
    QTest::newRow("other sheet's range") << false << "=SUM('明细 表'!G5:G7)" << 'r' << 6 << 1 << "=SUM('明细 表'!G5:G8)";
    QTest::newRow("column after an insertion") << true << "=E6*F6" << 'c' << 6 << 1 << "=E6*G6";
    QTest::newRow("column range grows") << true << "=SUM(A1:C1)" << 'c' << 2 << 1 << "=SUM(A1:D1)";
    QTest::newRow("other sheet's column") << false << "='明细 表'!F6+F6" << 'c' << 5 << 2 << "='明细 表'!H6+F6";
    // Adding to the end of a block differs from inserting below it: a range that ends on the
    // block's last row takes in the new rows, here 5 + 39 = 44, even if it was one row long.
    QTest::newRow("one-row range grows with its block") << true << "=SUM(G5:G5)" << 'e' << 5 << 39 << "=SUM(G5:G44)";
    QTest::newRow("absolute one-row range grows") << true << "=SUM($G$5:$G$5)*2" << 'e' << 5 << 3 << "=SUM($G$5:$G$8)*2";
    QTest::newRow("range ending on the block grows") << true << "=SUM(B3:G5)" << 'e' << 5 << 2 << "=SUM(B3:G7)";
    QTest::newRow("range through the block grows") << true << "=SUM(G2:G9)" << 'e' << 5 << 2 << "=SUM(G2:G11)";
    // A single cell on the block's last row means that cell and stays, while G6 below the block
    // moves by three to G9.
    QTest::newRow("single cell of the block stays") << true << "=G5*2+G6" << 'e' << 5 << 3 << "=G5*2+G9";
    // The range ends on row 4, one above the block's last row, so the new rows are none of its
    // concern.
    QTest::newRow("range ending above the block stays") << true << "=SUM(G3:G4)" << 'e' << 5 << 2 << "=SUM(G3:G4)";
    QTest::newRow("range below the block moves") << true << "=SUM(G6:G7)" << 'e' << 5 << 2 << "=SUM(G8:G9)";
    QTest::newRow("other sheet's one-row range grows") << false << "=SUM('明细 表'!G5:G5)" << 'e' << 5 << 2
                                                       << "=SUM('明细 表'!G5:G7)";
}

void TestXlsxWorkbook::formulas_follow_rows_and_columns()
{
    QFETCH(bool, own);
    QFETCH(QString, formula);
    QFETCH(char, edit);
    QFETCH(int, at);
    QFETCH(int, count);
    QFETCH(QString, expected);
    XlsxWorkbook wb;
    // This reference is taken before add_sheet and used after it, so the test relies on a sheet
    // keeping its place in memory when another is added.
    XlsxSheet& moved = wb.sheet(0);
    moved.set_name(QStringLiteral("明细 表"));
    XlsxSheet& other = wb.add_sheet(QStringLiteral("汇总"));
    // Each value spells its address, row * 10 + column, so the result of a formula shows which
    // cells it read: G6 holds 67 and G7 holds 77.
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 7; ++c)
            moved.set_value(r, c, XlsxValue::integer(r * 10 + c));
    // The formula far from the rows and columns that change.
    XlsxSheet& holder = own ? moved : other;
    // Cell T200 lies below and to the right of everything the edits touch, so the formula itself
    // is neither deleted nor split off from its sheet.
    holder.set_value(200, 20, XlsxValue::formula(formula));
    if (edit == 'r')
        moved.insert_rows(at, count);
    else if (edit == 'e')
        moved.extend_rows(at, count);
    else if (edit == 'd')
        moved.delete_rows(at, count);
    else
        moved.insert_columns(at, count);
    // On its own sheet the formula cell moves with the edit: down by count for added rows, up for
    // deleted ones, right for columns. On the other sheet it stays at row 200, column 20.
    const int row = own && (edit == 'r' || edit == 'e') ? 200 + count : own && edit == 'd' ? 200 - count : 200;
    const int col = own && edit == 'c' ? 20 + count : 20;
    QCOMPARE(holder.value(row, col).formula_text(), expected);
    // Saved and read again, and computed on save from the cells the formula now means.
    XlsxWorkbook back = reload(wb);
    const XlsxValue v = back.sheet(own ? 0 : 1).value(row, col);
    QCOMPARE(v.formula_text(), expected);
    // The formula was set without a cached result, so the 144 found in the file was computed by
    // the save, from the cells the moved references now name.
    if (formula == QLatin1String("=G6+G7"))
        QCOMPARE(v.cached().to_number(), 67.0 + 77.0);
}

void TestXlsxWorkbook::insert_columns()
{
    // A picture column put in front of a saved table: everything moves one column right and
    // keeps its width.
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_value(1, 1, XlsxValue::text("规格名称"));
    ws.set_value(1, 2, XlsxValue::text("商家编码"));
    ws.set_value(2, 2, XlsxValue::text("A-01"));
    ws.set_column_width(1, 12);
    ws.set_column_width(2, 30);
    ws.merge({3, 1, 3, 2});
    ws.set_hyperlink(2, 2, {QStringLiteral("https://example.com/p"), {}, {}, {}});
    ws.set_auto_filter(XlsxRange{1, 1, 2, 2});
    // Saved and loaded before the columns change, so the insertion works on a sheet that came from
    // a file.
    XlsxWorkbook back = reload(wb);
    XlsxSheet& b = back.sheet(0);
    // The picture is added before the column goes in, at column 2, and has to be found at column 3
    // afterwards.
    b.add_picture(2, 2, xlsx_fixture::png(4, 4, 0x00ff00), 56, 56);
    b.insert_columns(1, 1);
    b.set_value(1, 1, XlsxValue::text("图片"));
    // Set after the insertion, when column 1 is the new one. Done before, the width would have
    // moved to column 2 together with the old first column.
    b.set_column_width(1, 11);
    XlsxWorkbook out = reload(back);
    const XlsxSheet& o = out.sheet(0);
    QCOMPARE(o.value(1, 2).text_value(), QStringLiteral("规格名称"));
    QCOMPARE(o.value(2, 3).text_value(), QStringLiteral("A-01"));
    QCOMPARE(o.column_width(1), std::optional<double>(11));
    QCOMPARE(o.column_width(2), std::optional<double>(12));
    QCOMPARE(o.column_width(3), std::optional<double>(30));
    QCOMPARE(o.merged_ranges()[0].a1(), QStringLiteral("B3:C3"));
    QVERIFY(o.hyperlink(2, 3));
    QCOMPARE(o.auto_filter()->a1(), QStringLiteral("B1:C2"));
    QCOMPARE(o.pictures().at(0).col, 3);
    // The sheet now reaches column 3. Adding XLSX_MAX_COLS - 2 = 16382 columns would push that to
    // 16385, one past the last, so the request is refused.
    QVERIFY_THROWS_EXCEPTION(UserError, out.sheet(0).insert_columns(1, XLSX_MAX_COLS - 2));
}

void TestXlsxWorkbook::sheet_layout_round_trip()
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("购销合同"));
    ws.set_column_width(1, 15);
    ws.set_column_width(2, 24);
    ws.set_column_width(3, 204);
    ws.set_row_height(3, 45);
    // Row 99 has a height and no cell. It must be written all the same, and the neighbouring row
    // 98 must read back without a height.
    ws.set_row_height(99, 25);
    ws.freeze_panes({2, 1});
    XlsxPageSetup ps;
    ps.paper_size = 9;
    ps.orientation = QStringLiteral("portrait");
    ps.fit_to_page = true;
    ps.margins = XlsxMargins{0.5, 0.5, 0.6, 0.6, 0.2, 0.2};
    ws.set_page_setup(ps);
    XlsxSheet& second = wb.add_sheet(QStringLiteral("产品报价单"));
    second.set_value(1, 1, XlsxValue::text("第二张"));
    wb.set_active_sheet(1);
    // A name already in use is refused. The count of two sheets below shows that the refusal
    // leaves no half-made sheet behind.
    QVERIFY_THROWS_EXCEPTION(UserError, wb.add_sheet(QStringLiteral("购销合同")));

    XlsxWorkbook back = reload(wb);
    QCOMPARE(back.sheet_count(), 2);
    QCOMPARE(back.active_sheet(), 1);
    const XlsxSheet& b = back.sheet(0);
    QCOMPARE(b.name(), QStringLiteral("购销合同"));
    QCOMPARE(b.column_width(2), std::optional<double>(24));
    QCOMPARE(b.column_width(3), std::optional<double>(204));
    QCOMPARE(b.column_width(4), std::nullopt);
    QCOMPARE(b.row_height(99), std::optional<double>(25));
    QCOMPARE(b.row_height(98), std::nullopt);
    QCOMPARE(b.frozen_cell(), (XlsxCellRef{2, 1}));
    const XlsxPageSetup got = b.page_setup();
    QCOMPARE(got.paper_size, 9);
    QCOMPARE(got.orientation, QStringLiteral("portrait"));
    QVERIFY(got.fit_to_page);
    // No fit width was set above, and -1 is how the reader reports it; fitting to the page is
    // switched on separately.
    QCOMPARE(got.fit_width, -1);
    QCOMPARE(*got.margins, *ps.margins);
    QCOMPARE(back.sheet(1).value(1, 1).text_value(), QStringLiteral("第二张"));
}

void TestXlsxWorkbook::pictures()
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    const QByteArray png = xlsx_fixture::png(8, 8, 0xff0000);
    ws.add_picture(2, 1, png, 56, 56);
    ws.add_picture(3, 1, xlsx_fixture::png(4, 4, 0x0000ff), 56, 40);
    // The bytes begin like a GIF, but nothing usable follows, and the picture is refused when
    // added and not at the save.
    QVERIFY_THROWS_EXCEPTION(UserError, ws.add_picture(4, 1, QByteArray("GIF89a..."), 10, 10));
    // The row goes in above both pictures, so their rows 2 and 3 become 3 and 4.
    ws.insert_rows(1, 1);
    XlsxWorkbook back = reload(wb);
    auto pics = back.sheet(0).pictures();
    QCOMPARE(pics.size(), size_t(2));
    QCOMPARE(pics[0].row, 3);
    QCOMPARE(pics[0].col, 1);
    QCOMPARE(pics[0].width_px, 56);
    QCOMPARE(pics[0].data, png);
    QCOMPARE(pics[1].height_px, 40);
    // A loaded drawing gets more pictures and its anchors follow inserted rows.
    back.sheet(0).add_picture(10, 2, png, 20, 20);
    // The five rows at row 2 must move the anchors that came from the file and the one just added
    // alike: 3 becomes 8 and 10 becomes 15.
    back.sheet(0).insert_rows(2, 5);
    XlsxWorkbook third = reload(back);
    pics = third.sheet(0).pictures();
    // Pictures are listed in the order of their adding, those from the file first, which is why
    // the new one is at index 2.
    QCOMPARE(pics.size(), size_t(3));
    QCOMPARE(pics[0].row, 8);
    QCOMPARE(pics[2].row, 15);
    QCOMPARE(pics[2].col, 2);
}

void TestXlsxWorkbook::reading_fixtures_data()
{
    QTest::addColumn<QByteArray>("sheet_data");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("expected");  // to_string() of the value
    QTest::addColumn<int>("type");
    const int F = int(XlsxValue::Type::Formula), T = int(XlsxValue::Type::Text), N = int(XlsxValue::Type::Number);
    // The first cell of a shared formula holds the text and the others just its number. B3 is two
    // rows below B1, so A1 becomes A3 and the open end of A$1:A1 moves too, while $C$1 and A$1
    // stay.
    const QByteArray shared =
        "<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*$C$1+SUM(A$1:A1)</f><v>4</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
    QTest::newRow("shared master") << shared << "B1" << "=A1*$C$1+SUM(A$1:A1)" << F;
    QTest::newRow("shared dependent") << shared << "B3" << "=A3*$C$1+SUM(A$1:A3)" << F;
    // The range of an array formula is not part of its text; the cell reads back as an ordinary
    // formula with an equals sign in front.
    QTest::newRow("array formula") << QByteArray("<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A2\">SUM(B1:B2*C1:C2)</f><v>7</v></c></row>")
                                   << "A1" << "=SUM(B1:B2*C1:C2)" << F;
    // Runs are joined into one text, with the leading space of the second kept. The phonetic part
    // holds reading help and must not appear in the value.
    QTest::newRow("inline rich text") << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>甲</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> 乙</t></r><rPh sb=\"0\" eb=\"1\"><t>jia</t></rPh></is></c></row>")
                                      << "A1" << "甲 乙" << T;
    // Two layers are undone here: the escape _x000D_ gives a carriage return and the entity gives
    // an ampersand.
    QTest::newRow("escaped text") << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a_x000D_b&amp;</v></c></row>") << "A1"
                                  << QStringLiteral("a\rb&") << T;
    // Without addresses the places are counted. The empty cell opening the second row takes A2, so
    // the one after it is B2.
    QTest::newRow("cells without addresses") << QByteArray("<row><c><v>1</v></c><c><v>2.5</v></c></row><row><c/><c t=\"b\"><v>1</v></c></row>")
                                             << "B2" << "True" << int(XlsxValue::Type::Bool);
    QTest::newRow("float text keeps its point") << QByteArray("<row r=\"1\"><c r=\"A1\"><v>13800138000.0</v></c></row>") << "A1"
                                                << "13800138000.0" << N;
    // Cells of the usual shape are read straight from the bytes, the others by the parser: both
    // give the same values, whatever comes around them.
    const int B = int(XlsxValue::Type::Empty);
    // The cell in front is a bool and the one before it has a style, and neither may affect how
    // the number in C1 is read.
    QTest::newRow("usual cells side by side")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"0\"><v>4</v></c><c r=\"B1\" t=\"b\"><v>0</v></c><c r=\"C1\"><v>-1.5E-3</v></c></row>")
        << "C1" << "-0.0015" << N;
    // The character reference 50 is the digit 2, so the number is complete as 12 after it has been
    // resolved. Reading just up to the ampersand would give 1.
    QTest::newRow("entity in a value") << QByteArray("<row r=\"1\"><c r=\"A1\"><v>1&#50;</v></c></row>") << "A1" << "12" << N;
    QTest::newRow("blanks around a number") << QByteArray("<row r=\"1\"><c r=\"A1\"><v> 7 </v></c></row>") << "A1" << "7" << N;
    // A value element with nothing in it leaves the cell empty and is not read as 0.
    QTest::newRow("empty value") << QByteArray("<row r=\"1\"><c r=\"A1\"><v></v></c><c r=\"B1\"><v>2</v></c></row>") << "A1" << ""
                                 << B;
    QTest::newRow("value as CDATA") << QByteArray("<row r=\"1\"><c r=\"A1\"><v><![CDATA[9]]></v></c></row>") << "A1" << "9" << N;
    QTest::newRow("lines between the tags")
        << QByteArray("<row r=\"1\">\n  <c r=\"A1\">\n    <v>3</v>\n  </c>\n  <c r=\"B1\"><v>5</v></c>\n</row>") << "B1" << "5" << N;
    QTest::newRow("cell with an unknown child") << QByteArray("<row r=\"1\"><c r=\"A1\"><v>6</v><extLst/></c><c r=\"B1\"><v>8</v></c></row>")
                                                << "B1" << "8" << N;
    // The > inside the quotes does not end the tag. A reader working on the bytes has to skip
    // quoted values when it looks for the end.
    QTest::newRow("quoted > in an attribute") << QByteArray("<row r=\"1\"><c r=\"A1\" x=\"a>b\"><v>11</v></c></row>") << "A1" << "11" << N;
    // The name cx begins with c. The whole name has to be compared, or the element would be taken
    // for a cell.
    QTest::newRow("longer element name") << QByteArray("<row r=\"1\"><cx/><c r=\"A1\"><v>13</v></c></row>") << "A1" << "13" << N;
    QByteArray comments = "<row r=\"1\">";
    // A hundred thousand comments stand before the cell and have to be passed over. The value
    // itself is then cut by one more comment, and its pieces 1 and 2 must join to 12.
    for (int i = 0; i < 100000; ++i)
        comments += "<!-- " + QByteArray::number(i * 7919 % 100003) + " -->";
    comments += "<c r=\"A1\"><v>1<!--x-->2<?pi?></v></c></row>";
    QTest::newRow("comments and instructions") << comments << "A1" << "12" << N;
    // The cell has no date format, so it reads as a number: the day's serial number and not a
    // date.
    QTest::newRow("iso date cell") << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2026-01-01T00:00:00</v></c></row>") << "A1"
                                   << "46023.0" << N;
}

void TestXlsxWorkbook::reading_fixtures()
{
    QFETCH(QByteArray, sheet_data);
    QFETCH(QString, cell);
    QFETCH(QString, expected);
    QFETCH(int, type);
    // The fixture goes through the complete load, zip and package included, so the row of cells is
    // met just as in a user's file.
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(minimal(sheet_data)));
    const auto ref = parse_cell_ref(cell);
    const XlsxValue v = wb.sheet(0).value(ref->row, ref->col);
    QCOMPARE(int(v.type()), type);
    QCOMPARE(v.to_string(), expected);
    // What was read is written again the same way.
    XlsxWorkbook again = reload(wb);
    QCOMPARE(again.sheet(0).value(ref->row, ref->col).to_string(), expected);
}

void TestXlsxWorkbook::unknown_parts_kept_and_calc_chain_dropped()
{
    auto parts = minimal("<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c></row>",
                         "<pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" header=\"0\" footer=\"0\"/>"
                         "<headerFooter><oddHeader>&amp;C机密</oddHeader></headerFooter><legacyDrawing r:id=\"rId9\"/>");
    parts["customXml/item1.xml"] = "<root>保留</root>";
    // The calculation chain is known in three places: the part itself, its relationship and its
    // content type. Dropping it must clear all three, since a leftover entry would point to a part
    // that is gone.
    parts["xl/calcChain.xml"] = "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><c r=\"A1\" i=\"1\"/></calcChain>";
    parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain\" Target=\"calcChain.xml\"/></Relationships>");
    parts["[Content_Types].xml"].replace(
        "</Types>",
        "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/></Types>");
    parts["xl/worksheets/_rels/sheet1.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/></Relationships>";
    // The drawing is not well-formed XML, as its br is left open, so it cannot be parsed and
    // written anew. Its rows count from 0: the 4 is sheet row 5.
    parts["xl/drawings/vmlDrawing1.vml"] = "<xml><x:ClientData><x:Row>4</x:Row></x:ClientData><br></xml>";
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    // Three rows go in at row 2, above the comment's row, so the 4 becomes 7. The other bytes of
    // the drawing stay the same, the open br among them.
    wb.sheet(0).insert_rows(2, 3);
    const QByteArray out = wb.save_bytes();
    QCOMPARE(entry(out, "customXml/item1.xml"), QByteArray("<root>保留</root>"));
    // Looking up a part that is not in the package gives empty bytes, which is how its absence is
    // tested.
    QCOMPARE(entry(out, "xl/calcChain.xml"), QByteArray());
    QVERIFY(!entry(out, "[Content_Types].xml").contains("calcChain"));
    QVERIFY(!entry(out, "xl/_rels/workbook.xml.rels").contains("calcChain"));
    // With inserted rows and no calculation chain the stored order of computing is gone, so the
    // file asks the program that opens it for a full recalculation.
    QVERIFY(entry(out, "xl/workbook.xml").contains("fullCalcOnLoad=\"1\""));
    const QByteArray sheet = entry(out, "xl/worksheets/sheet1.xml");
    QVERIFY(sheet.contains("<oddHeader>&amp;C机密</oddHeader>"));
    QVERIFY(sheet.contains("legacyDrawing"));
    QVERIFY(entry(out, "xl/worksheets/_rels/sheet1.xml.rels").contains("vmlDrawing1.vml"));
    QCOMPARE(entry(out, "xl/drawings/vmlDrawing1.vml"), QByteArray("<xml><x:ClientData><x:Row>7</x:Row></x:ClientData><br></xml>"));
}

void TestXlsxWorkbook::hostile_files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("max_entries");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("detail");  // what the log says besides (in English)
    // The 8 opening bytes and 504 zeros fill 512 bytes, and after them stands the name Workbook in
    // two bytes per letter. The length is given because the literal holds zero bytes, at which a
    // plain string would end.
    QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    ole += QByteArray(504, '\0') + QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
    QTest::newRow("xls") << ole << 10000 << ".xls" << "";
    QByteArray enc("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The same container with a different name in it. That name alone separates a file with a
    // password from an old .xls, and each has a message of its own.
    enc += QByteArray(504, '\0') + QByteArray("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
    QTest::newRow("encrypted") << enc << 10000 << "加密" << "";
    auto xlsm = minimal("");
    // The content type is changed in three steps. A placeholder takes the place of the ending, the
    // full macro type replaces the placeholder, and the last step cuts off the old beginning that
    // still stands in front of it.
    xlsm["[Content_Types].xml"].replace("sheet.main+xml", "xlsm-placeholder");
    xlsm["[Content_Types].xml"].replace("xlsm-placeholder", "application/vnd.ms-excel.sheet.macroEnabled.main+xml");
    xlsm["[Content_Types].xml"].replace("application/vnd.openxmlformats-officedocument.spreadsheetml.application/", "application/");
    QTest::newRow("xlsm") << zip(xlsm) << 10000 << ".xlsm" << "";
    // Files of another kind are named as such, never called damaged.
    QTest::newRow("csv") << QByteArray("公司名称,电话\n甲,1\n") << 10000 << "这是 CSV 文件，请在表格软件里另存为 .xlsx 后再导入" << "";
    QTest::newRow("tab-separated text") << QByteArray("公司名称\t电话\n") << 10000 << "这是 CSV 文件" << "";
    QTest::newRow("web page as xls") << QByteArray("<!DOCTYPE html><html><table></table></html>") << 10000 << "网页格式的表格" << "";
    QTest::newRow("pdf") << QByteArray("%PDF-1.4\n") << 10000 << "这是 PDF 文件" << "";
    QTest::newRow("empty") << QByteArray() << 10000 << "这个文件是空的" << "";
    QTest::newRow("binary junk") << QByteArray("\x01\x02\x03junk", 7) << 10000 << "损坏" << "not a zip archive";
    // The directory of a zip archive stands at its end, so keeping the first 200 bytes leaves
    // entries that nothing lists.
    QTest::newRow("truncated zip") << zip(minimal("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")).left(200) << 10000 << "损坏"
                                   << "zip archive";
    auto bomb = minimal("");
    // Eight megabytes of zeros shrink to a tiny entry. The reader has to judge by the size after
    // unpacking, and the log names the part at fault.
    bomb["xl/padding.bin"] = QByteArray(8 << 20, '\0');
    QTest::newRow("compression bomb") << zip(bomb) << 10000 << "过大" << "xl/padding.bin";
    // Each under the size that used to be checked alone.
    auto small_bombs = minimal("");
    for (int i = 0; i < 3; ++i)
        small_bombs["xl/media/pad" + std::to_string(i) + ".bin"] = QByteArray(1 << 20, '\0');
    QTest::newRow("small bombs") << zip(small_bombs) << 10000 << "过大" << "pad0.bin";
    // The smallest package already has more than 3 entries, so this limit refuses a file that is
    // in order otherwise.
    QTest::newRow("entry count") << zip(minimal("")) << 3 << "过大" << "";
    // XFE is the column after XFD, the last one a sheet has.
    QTest::newRow("bad cell address") << zip(minimal("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")) << 10000 << "单元格地址" << "";
    // The cell asks for entry 5 and the package has no table of shared strings.
    QTest::newRow("bad shared string") << zip(minimal("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>")) << 10000 << "损坏" << "";
    QTest::newRow("unclosed sheet") << zip(minimal("<row r=\"1\"><c r=\"A1\"><v>1</v>")) << 10000 << "损坏" << "";
    QTest::newRow("declaration in cells") << zip(minimal("<row r=\"1\"><!DOCTYPE x><c r=\"A1\"><v>1</v></c></row>")) << 10000
                                          << "工作表“数据”" << "declarations are not allowed";
    auto deep = minimal("");
    // Three hundred elements, one inside the other, are properly closed, so the refusal is about
    // the depth alone.
    deep["xl/workbook.xml"].replace("</workbook>", QByteArray("<a>").repeated(300) + QByteArray("</a>").repeated(300) + "</workbook>");
    QTest::newRow("deep nesting") << zip(deep) << 10000 << "嵌套过深" << "xl/workbook.xml";
    auto outside = minimal("");
    // The path climbs out of the package. It is treated as a sheet that cannot be found, and
    // nothing outside is opened.
    outside["xl/_rels/workbook.xml.rels"].replace("worksheets/sheet1.xml", "../../../etc/passwd");
    QTest::newRow("target outside the package") << zip(outside) << 10000 << "缺少工作表" << "";
    // The entity is declared in the workbook part and used in a cell. The empty message marks this
    // row as a file that loads, with the reference left as its plain characters.
    auto laughs = minimal("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol9;</t></is></c></row>");
    laughs["xl/workbook.xml"].prepend("<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol9 \"&lol;&lol;&lol;&lol;\">]>");
    QTest::newRow("entities are not expanded") << zip(laughs) << 10000 << "" << "";
}

void TestXlsxWorkbook::hostile_files()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, max_entries);
    QFETCH(QString, message);
    QFETCH(QString, detail);
    XlsxLimits limits;
    limits.max_entries = max_entries;
    // Lives until the end of the test, so the lines logged during the load can still be read after
    // the refusal, and the report stays free of them.
    EngineLog log;
    const QString err = load_error(bytes, limits);
    if (message.isEmpty()) {
        QCOMPARE(err, QString());
        XlsxWorkbook wb = XlsxWorkbook::load_bytes(bytes, limits);
        // The cell shows the reference letter for letter, which proves that it was not replaced by
        // the declared text.
        QCOMPARE(wb.sheet(0).value(1, 1).text_value(), QStringLiteral("&lol9;"));
        return;
    }
    QVERIFY2(err.contains(message), qPrintable(err));
    // The user reads Chinese only; the technical detail is in the log.
    QVERIFY2(chinese_only(err), qPrintable(err));
    // An empty detail is found in any text, so rows that expect nothing special in the log pass
    // this line.
    QVERIFY2(log.text().contains(detail, Qt::CaseInsensitive), qPrintable(log.text()));
}

void TestXlsxWorkbook::stray_far_cell_is_cheap()
{
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(minimal(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>{{合同编号}}</t></is></c></row>"
        "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>",
        "")));
    XlsxSheet& ws = wb.sheet(0);
    // One cell in the last corner sets both bounds to the maximum. The work must follow the number
    // of cells and not the area, which would be some 17 billion places.
    QCOMPARE(ws.max_row(), XLSX_MAX_ROWS);
    QCOMPARE(ws.max_col(), XLSX_MAX_COLS);
    int visited = 0;
    // The visitor is called for the two cells that exist and not for the places between them.
    ws.for_each_cell([&](int, int, const XlsxValue&) { ++visited; });
    QCOMPARE(visited, 2);
    QCOMPARE(ws.columns_in_row(1), std::vector<int>{1});
    // Rows cannot be pushed past the end of the sheet.
    QVERIFY_THROWS_EXCEPTION(UserError, ws.insert_rows(5, 1));
    // With the far cell gone the last row is free again, and the insertion that was refused before
    // goes through: the text moves from row 1 to row 11.
    ws.delete_rows(1048576);
    ws.insert_rows(1, 10);
    QCOMPARE(ws.value(11, 1).text_value(), QStringLiteral("{{合同编号}}"));
}

void TestXlsxWorkbook::save_is_atomic_and_sheet_names_checked()
{
    const QString dir = vnk_test::make_temp_dir();
    const QString path = dir + QStringLiteral("/合同.xlsx");
    XlsxWorkbook wb;
    wb.sheet(0).set_value(1, 1, XlsxValue::text("第一版"));
    wb.save(path);
    // A failing write leaves the earlier file whole and no temporary behind.
    set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Rename ? EBUSY : 0; });
    // The hook makes each rename fail until it is cleared below, so the next save runs into it
    // with changed contents at hand.
    wb.sheet(0).set_value(1, 1, XlsxValue::text("第二版"));
    {
        EngineLog log;
        try {
            wb.save(path);
            QFAIL("the save did not fail");
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("文件正被其他程序占用")), qPrintable(e.message()));
            // The message for the user is the outer exception and carries the file error inside
            // it. Rethrowing the inner one shows that the technical cause was not lost on the way.
            QVERIFY_THROWS_EXCEPTION(FileError, std::rethrow_if_nested(e));
        }
        QVERIFY(log.text().contains(QStringLiteral("saving failed")));
    }
    // The hook is set for the whole program, so it has to be cleared before the files are read and
    // before other tests run.
    set_file_fault_hook(nullptr);
    QCOMPARE(XlsxWorkbook::load(path).sheet(0).value(1, 1).text_value(), QStringLiteral("第一版"));
    // A single file in the folder means that the temporary one of the failed save was removed.
    QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 1);
    // Four kinds of bad name: empty, with a slash, with square brackets, and 32 characters long,
    // where spreadsheets take 31.
    for (const QString& bad : {QString(), QStringLiteral("a/b"), QStringLiteral("x[1]"), QString(32, u'长')})
        QVERIFY_THROWS_EXCEPTION(UserError, wb.sheet(0).set_name(bad));
    QVERIFY_THROWS_EXCEPTION(UserError, XlsxWorkbook::load(dir + QStringLiteral("/无此文件.xlsx")));
}

void TestXlsxWorkbook::date1904_prefixed_parts_and_rich_text()
{
    // A workbook written with a namespace prefix on every element, the 1904 date system,
    // a style sheet and a shared string table with formatted runs.
    xlsx_fixture::Parts parts = minimal("");
    parts["xl/workbook.xml"] =
        "<x:workbook xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><x:workbookPr date1904=\"1\"/>"
        "<x:sheets><x:sheet name=\"表\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>";
    parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "</Relationships>");
    // The second cell format uses number format 14, a date format built into spreadsheets. Cell A1
    // refers to it by index 1, which makes its 0 a date and not a number.
    parts["xl/styles.xml"] =
        "<x:styleSheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:fonts count=\"1\"><x:font><x:sz val=\"11\"/></x:font></x:fonts>"
        "<x:fills count=\"1\"><x:fill><x:patternFill/></x:fill></x:fills><x:borders count=\"1\"><x:border/></x:borders>"
        "<x:cellXfs count=\"2\"><x:xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/><x:xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></x:cellXfs></x:styleSheet>";
    parts["xl/sharedStrings.xml"] =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><r><rPr><b/></rPr><t>粗</t></r><r><t>体</t></r></si></sst>";
    parts["xl/worksheets/sheet1.xml"] =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
        "<x:row r=\"1\"><x:c r=\"A1\" s=\"1\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"s\"><x:v>0</x:v></x:c></x:row>"
        "<x:row r=\"2\"><x:c r=\"A2\"><x:v>7</x:v></x:c></x:row></x:sheetData>"
        "<x:mergeCells count=\"1\"><x:mergeCell ref=\"C1:D1\"/></x:mergeCells></x:worksheet>";
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    XlsxSheet& ws = wb.sheet(0);
    QVERIFY(wb.date1904());
    QCOMPARE(ws.value(1, 1).type(), XlsxValue::Type::Date);
    // Day 0 in the 1904 system is its first day. Under the usual system the same 0 would mean a
    // day four years earlier, so the flag of the workbook must be heeded.
    QCOMPARE(ws.value(1, 1).to_datetime().date(), QDate(1904, 1, 1));
    QCOMPARE(ws.value(1, 2).text_value(), QStringLiteral("粗体"));
    QCOMPARE(ws.merged_ranges().size(), size_t(1));
    // A2 with its 7 moves to A3. The new row between the old ones has to be written into a sheet
    // where each element carries a prefix.
    ws.insert_rows(2, 1);
    ws.set_value(2, 1, XlsxValue::text("新"));
    ws.set_hyperlink(2, 1, {QStringLiteral("https://example.com"), {}, {}, {}});
    // Noon is half a day, so the date needs a fraction and the offset of the 1904 system at the
    // same time. It must read back to the same moment.
    ws.set_value(4, 1, XlsxValue::date(QDateTime(QDate(2026, 1, 1), QTime(12, 0))));
    const QByteArray out = wb.save_bytes();
    QVERIFY(entry(out, "xl/sharedStrings.xml").contains("<rPr><b/></rPr>"));  // runs kept
    const QByteArray sheet = entry(out, "xl/worksheets/sheet1.xml");
    // The moved row keeps the prefix of its sheet and just its numbers change.
    QVERIFY(sheet.contains("<x:row r=\"3\"><x:c r=\"A3\"><x:v>7</x:v></x:c></x:row>"));
    XlsxWorkbook back = XlsxWorkbook::load_bytes(out);
    QCOMPARE(back.sheet(0).value(3, 1).to_number(), 7.0);
    QCOMPARE(back.sheet(0).value(2, 1).text_value(), QStringLiteral("新"));
    QCOMPARE(back.sheet(0).hyperlink(2, 1)->target, QStringLiteral("https://example.com"));
    QCOMPARE(back.sheet(0).value(1, 1).to_datetime().date(), QDate(1904, 1, 1));
    QCOMPARE(back.sheet(0).value(4, 1).to_datetime(), QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
    QCOMPARE(back.sheet(0).merged_ranges()[0].a1(), QStringLiteral("C1:D1"));

    // A template is never written over the file it was read from.
    const QString path = vnk_test::make_temp_dir() + QStringLiteral("/模板.xlsx");
    wb.save(path);
    XlsxWorkbook tpl = XlsxWorkbook::load(path);
    QVERIFY_THROWS_EXCEPTION(UserError, tpl.save(path));
    // A different path is accepted after the refusal, so the loaded workbook is still usable.
    tpl.save(path + QStringLiteral(".out.xlsx"));
    // Strict Open XML is refused with a message.
    parts["xl/workbook.xml"].replace("http://schemas.openxmlformats.org/spreadsheetml/2006/main", "http://purl.oclc.org/ooxml/spreadsheetml/main");
    QVERIFY(load_error(zip(parts)).contains(QStringLiteral("Strict")));
}

void TestXlsxWorkbook::entry_names_on_save()
{
    // A template with entries under names that could be unpacked outside a folder. Only a
    // device name that a relationship reaches (a picture "con.png") is written back.
    auto parts = minimal("", "<drawing r:id=\"rId1\"/>");
    // The picture is reached in two steps, from the sheet to the drawing and from the drawing to
    // con.png. That chain is what earns the odd name its place in the saved file.
    parts["xl/worksheets/_rels/sheet1.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>";
    parts["xl/drawings/drawing1.xml"] =
        "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
        "<xdr:ext cx=\"95250\" cy=\"95250\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"p\"/><xdr:cNvPicPr/></xdr:nvPicPr>"
        "<xdr:blipFill><a:blip r:embed=\"rId1\"/></xdr:blipFill><xdr:spPr/></xdr:pic><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>";
    parts["xl/drawings/_rels/drawing1.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"../media/con.png\"/></Relationships>";
    const QByteArray pic = xlsx_fixture::png(2, 2, 0x00ff00);
    parts["xl/media/con.png"] = pic;
    // Steps upwards, absolute paths, backslashes, a drive letter, dots and empty steps in the
    // middle, device names, and a folder ending in a dot. No relationship points to any of them.
    for (const char* hostile : {"../../evil.txt", "xl/../../evil2.txt", "/etc/cron.d/job", "a\\\\b.txt", "C:/x.txt",
                                "xl/./x.xml", "xl//y.xml", "aux.txt", "xl/media/LPT1", "x/trail./z.xml"})
        parts[hostile] = "不该留下";
    // Also without a relationship, but under an ordinary name, so it has to be kept. It shows that
    // entries are dropped for their names and not for being unknown.
    parts["customXml/item1.xml"] = "<root/>";
    EngineLog log;
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    QCOMPARE(wb.sheet(0).pictures().at(0).data, pic);
    const QByteArray out = wb.save_bytes();
    QStringList names = entry_names(out);
    names.sort();
    // The complete list is compared, so an entry too many fails the test as surely as one too few.
    QCOMPARE(names, (QStringList{"[Content_Types].xml", "_rels/.rels", "customXml/item1.xml", "xl/_rels/workbook.xml.rels",
                                 "xl/drawings/_rels/drawing1.xml.rels", "xl/drawings/drawing1.xml", "xl/media/con.png",
                                 "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml", "xl/worksheets/_rels/sheet1.xml.rels",
                                 "xl/worksheets/sheet1.xml"}));
    QCOMPARE(XlsxWorkbook::load_bytes(out).sheet(0).pictures().at(0).data, pic);
    // A dropped entry is recorded in the log, as the user's file and the saved one differ by it.
    QVERIFY(log.text().contains(QStringLiteral("../../evil.txt")));
}

void TestXlsxWorkbook::untouched_parts_copied_as_stored()
{
    // Parts the model does not cover are copied as the file stores them: not inflated, not
    // compressed again (here: stored without compression, at an odd compression level).
    auto parts = minimal("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    QByteArray text;
    // The numbers jump about, so the text compresses to a size that depends on the effort spent. A
    // second compression at another level would then be likely to show in the stored size.
    for (int i = 0; i < 20000; ++i)
        text += "<item n=\"" + QByteArray::number(i * 7919 % 10007) + "\">说明</item>";
    parts["customXml/item1.xml"] = "<root>" + text + "</root>";
    parts["xl/printerSettings/printerSettings1.bin"] = QByteArray(3000, '\x7f');
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("src.xlsx"));
    {
        // The archive is written with libzip directly, because the test has to choose method and
        // level for each entry.
        int err = 0;
        zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        for (const auto& [name, bytes] : parts) {
            // libzip neither copies nor frees these bytes, as the last argument of the buffer
            // source is 0. They are read when the archive is closed, so parts must live until
            // then.
            const zip_int64_t i = zip_file_add(z, name.c_str(), zip_source_buffer(z, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0), 0);
            // The .bin entry is stored without compression, the custom XML gets level 9 and the
            // rest level 1.
            zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                                     name.ends_with(".bin") ? ZIP_CM_STORE : ZIP_CM_DEFLATE, name.starts_with("customXml") ? 9 : 1);
        }
        // Closing is what writes the file, so its result tells whether the fixture exists at all.
        QCOMPARE(zip_close(z), 0);
    }
    // Reads an entry's figures from the directory of the archive without unpacking it. Just the
    // numbers may be used afterwards, since the name in the record belongs to the archive
    // discarded here.
    auto stat_of = [](const QString& file, const char* name) {
        int err = 0;
        zip_t* z = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &err);
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat(z, name, 0, &st);
        zip_discard(z);
        return st;
    };
    XlsxWorkbook wb = XlsxWorkbook::load(path);
    // A change to the sheet, so that the save has a part to write anew beside the ones it copies.
    wb.sheet(0).set_value(2, 1, XlsxValue::integer(2));
    const QString out = dir.filePath(QStringLiteral("out.xlsx"));
    wb.save(out);
    for (const char* name : {"customXml/item1.xml", "xl/printerSettings/printerSettings1.bin"}) {
        const zip_stat_t a = stat_of(path, name), b = stat_of(out, name);
        // An equal checksum means equal contents; equal method and stored size show in addition
        // that the entry was not packed again.
        QCOMPARE(b.crc, a.crc);
        QCOMPARE(b.comp_method, a.comp_method);
        QCOMPARE(b.comp_size, a.comp_size);
    }
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Unpacks the copied entry once, to be sure that the copied bytes really can be read.
    QCOMPARE(entry(f.readAll(), "customXml/item1.xml"), parts["customXml/item1.xml"]);
}

void TestXlsxWorkbook::rich_text_kept()
{
    // Formatted runs in a shared string, in inline strings with and without a prefix; a plain
    // cell with the same text stays plain, and a cell written over loses its runs.
    auto parts = minimal("");
    parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    // Entries 0 and 1 have the same text, one in two runs and one plain. A table that looked at
    // the text alone would join them and either lose the bold or spread it.
    parts["xl/sharedStrings.xml"] =
        "<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:si><x:r><x:rPr><x:b/></x:rPr><x:t>粗</x:t></x:r>"
        "<x:r><x:t>体</x:t></x:r></x:si><x:si><x:t>粗体</x:t></x:si></x:sst>";
    parts["xl/worksheets/sheet1.xml"] =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData><x:row r=\"1\">"
        "<x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"s\"><x:v>1</x:v></x:c>"
        "<x:c r=\"C1\" t=\"inlineStr\"><x:is><x:r><x:rPr><x:i/><x:color rgb=\"FFFF0000\"/></x:rPr><x:t>红</x:t></x:r>"
        "<x:r><x:t xml:space=\"preserve\"> 字</x:t></x:r></x:is></x:c>"
        "<x:c r=\"D1\" t=\"inlineStr\"><x:is><x:r><x:rPr><x:u/></x:rPr><x:t>下划线</x:t></x:r></x:is></x:c>"
        "<x:c r=\"E1\" t=\"inlineStr\"><x:is><x:r><x:rPr><x:i/></x:rPr><x:t>改掉</x:t></x:r></x:is></x:c>"
        "</x:row></x:sheetData></x:worksheet>";
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    XlsxSheet& ws = wb.sheet(0);
    QCOMPARE(ws.value(1, 3).text_value(), QStringLiteral("红 字"));
    // The new text equals the old one on purpose: writing a cell drops its runs even when no
    // letter changes.
    ws.set_value(1, 5, XlsxValue::text("改掉"));
    // A new plain cell with the text of the formatted one. It belongs to the plain entry and must
    // not pick up the bold.
    ws.set_value(2, 1, XlsxValue::text("粗体"));
    // Moves the first row to row 2 and the new cell to row 3, so the runs have to travel with
    // their cells.
    ws.insert_rows(1, 1);
    const QByteArray out = wb.save_bytes();
    const QString sst = QString::fromUtf8(entry(out, "xl/sharedStrings.xml"));
    // The runs come out without the x prefix of the source, since the new table declares its
    // namespace as the default.
    QVERIFY2(sst.contains(QStringLiteral("<si><r><rPr><b/></rPr><t>粗</t></r><r><t>体</t></r></si>")), qPrintable(sst));
    QVERIFY(sst.contains(QStringLiteral("<si><r><rPr><i/><color rgb=\"FFFF0000\"/></rPr><t>红</t></r><r><t xml:space=\"preserve\"> 字</t></r></si>")));
    QVERIFY(sst.contains(QStringLiteral("<si><r><rPr><u/></rPr><t>下划线</t></r></si>")));
    QVERIFY(sst.contains(QStringLiteral("<si><t>粗体</t></si>")));
    QVERIFY(sst.contains(QStringLiteral("<si><t>改掉</t></si>")));
    // The italic run of E1 was the one overwritten, so it must not be found in front of this text
    // any more.
    QVERIFY(!sst.contains(QStringLiteral("<i/></rPr><t>改掉")));
    XlsxWorkbook back = XlsxWorkbook::load_bytes(out);
    const QByteArray again = back.save_bytes();  // loaded runs survive a second round
    QCOMPARE(entry(again, "xl/sharedStrings.xml"), entry(out, "xl/sharedStrings.xml"));
    // Columns A to D of the moved row: formatted or not, the text read from a cell is the joined
    // text of its runs.
    for (const auto& [cell, text] : std::vector<std::pair<int, QString>>{{1, "粗体"}, {2, "粗体"}, {3, "红 字"}, {4, "下划线"}})
        QCOMPARE(back.sheet(0).value(2, cell).text_value(), text);
    QCOMPARE(back.sheet(0).value(3, 1).text_value(), QStringLiteral("粗体"));
}

void TestXlsxWorkbook::shared_strings_as_far_as_used()
{
    // The shared string table is read after the cells, up to the last entry a cell uses: texts
    // of plain cells, of a formula's cached result and of a shared formula's dependent left
    // without its master, on two sheets, come through; what follows the last used entry (here
    // an item left unclosed) is never read.
    auto parts = minimal("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c><c r=\"B1\" t=\"s\"><f>A1&amp;\"\"</f><v>1</v></c>"
                         "<c r=\"C1\" t=\"s\"><f t=\"shared\" si=\"5\"/><v>0</v></c></row>");
    // The second sheet must be named in the content types, the workbook and the relationships
    // before its own part is found.
    parts["[Content_Types].xml"].replace("</Types>",
                                         "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
                                         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>");
    parts["xl/workbook.xml"].replace("</sheets>", "<sheet name=\"第二页\" sheetId=\"2\" r:id=\"rId2\"/></sheets>");
    parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    // Takes the sheet part from a second minimal package, which saves writing the XML around the
    // row by hand.
    parts["xl/worksheets/sheet2.xml"] = minimal("<row r=\"3\"><c r=\"B3\" t=\"s\"><v>3</v></c></row>")["xl/worksheets/sheet1.xml"];
    // The entries are numbered from 0, and the highest one used is 3, 丁, on the second sheet. Both
    // sheets must therefore be read before it is known where the table may be left; 戊 and the
    // broken item come after that point.
    parts["xl/sharedStrings.xml"] = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>甲</t></si>"
                                    "<si><t>乙</t></si><si><t>丙</t></si><si><t>丁</t></si><si><t>戊</t></si><si><t>未完";
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    QCOMPARE(wb.sheet(0).value(1, 1), XlsxValue::text("丙"));
    QCOMPARE(wb.sheet(0).value(1, 2).formula_text(), QStringLiteral("=A1&\"\""));
    QCOMPARE(wb.sheet(0).value(1, 2).cached(), XlsxValue::text("乙"));
    // The dependent cell has no master to take a formula from, so the stored result, entry 0,
    // remains as a plain text.
    QCOMPARE(wb.sheet(0).value(1, 3), XlsxValue::text("甲"));
    QCOMPARE(wb.sheet(1).value(3, 2), XlsxValue::text("丁"));
    const XlsxWorkbook back = XlsxWorkbook::load_bytes(wb.save_bytes());
    QCOMPARE(back.sheet(1).value(3, 2), XlsxValue::text("丁"));
    QCOMPARE(back.sheet(0).value(1, 2).cached(), XlsxValue::text("乙"));
}

void TestXlsxWorkbook::shared_string_shapes_data()
{
    // Entries of the usual shape are read straight from the bytes, the others by the parser: both
    // give the same texts, in the same order, whatever comes around them. Cell A1 shows entry 0,
    // B1 entry 1 and C1 entry 2 of the table.
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QStringList>("texts");
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const auto sst = [&](const QByteArray& items) { return "<sst " + ns + ">" + items + "</sst>"; };
    QTest::newRow("usual entries") << sst("<si><t>甲</t></si><si><t>SKU100001</t></si><si><t>不锈钢螺栓 M8×80</t></si>")
                                   << QStringList{"甲", "SKU100001", "不锈钢螺栓 M8×80"};
    // The self-closed entry counts like any other. If it were skipped, 乙 would move to index 1 and
    // later cells would show the wrong text.
    QTest::newRow("empty and self-closed") << sst("<si><t></t></si><si/><si><t>乙</t></si>") << QStringList{"", "", "乙"};
    QTest::newRow("entities among usual entries")
        << sst("<si><t>a&amp;b</t></si><si><t>丙</t></si><si><t>&lt;丁&gt;</t></si>") << QStringList{"a&b", "丙", "<丁>"};
    // _x005F_ is the escape for the underscore itself, so the second entry reads c_d. The lone _x
    // is no complete escape and stays.
    QTest::newRow("escaped characters") << sst("<si><t>a_x000D_b</t></si><si><t>c_x005F_d</t></si><si><t>_x</t></si>")
                                        << QStringList{"a\rb", "c_d", "_x"};
    // The third entry is two spaces without the attribute that asks to keep them, and they are
    // expected back as well.
    QTest::newRow("kept spaces") << sst("<si><t xml:space=\"preserve\"> 戊 </t></si><si><t>己</t></si><si><t>  </t></si>")
                                 << QStringList{" 戊 ", "己", "  "};
    // The reading kan is phonetic help and not part of the text, so the entry is 漢 alone.
    QTest::newRow("runs and phonetic text")
        << sst("<si><r><t>庚</t></r><r><rPr><b/></rPr><t>辛</t></r></si><si><t>漢</t><rPh sb=\"0\" eb=\"1\"><t>kan</t></rPh></si>"
               "<si><t>壬</t></si>")
        << QStringList{"庚辛", "漢", "壬"};
    QTest::newRow("lines between entries") << sst("\n  <si><t>子</t></si>\n  <si>\n    <t>丑</t>\n  </si>\n  <si><t>寅</t></si>\n")
                                           << QStringList{"子", "丑", "寅"};
    QTest::newRow("prefixed table")
        << QByteArray("<x:sst xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:si><x:t>卯</x:t></x:si>"
                      "<x:si><x:t>辰&amp;巳</x:t></x:si><x:si><x:t>午</x:t></x:si></x:sst>")
        << QStringList{"卯", "辰&巳", "午"};
    // The comment splits the text in two. Both halves belong to the entry, and a reader that
    // stopped at the first bracket would lose the second.
    QTest::newRow("text cut short by a comment") << sst("<si><t>未<!-- x -->申</t></si><si><t>酉</t></si><si><t>戌</t></si>")
                                                 << QStringList{"未申", "酉", "戌"};
}

void TestXlsxWorkbook::shared_string_shapes()
{
    QFETCH(QByteArray, table);
    QFETCH(QStringList, texts);
    auto parts = minimal("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c></row>");
    parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    parts["xl/sharedStrings.xml"] = table;
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    const XlsxWorkbook back = reload(wb);
    for (int c = 1; c <= 3; ++c) {
        // The workbook as loaded is compared and then its saved copy, so an entry read well and
        // written badly is caught too.
        QCOMPARE(wb.sheet(0).value(1, c), XlsxValue::text(texts[c - 1]));
        QCOMPARE(back.sheet(0).value(1, c), XlsxValue::text(texts[c - 1]));
    }
}

void TestXlsxWorkbook::comment_boxes_follow_rows_data()
{
    QTest::addColumn<QByteArray>("vml");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QByteArray>("shifted");
    // As spreadsheets write it: "x" declared on the root, an anchor, an unclosed <br>.
    const QByteArray excel =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><v:shape id=\"a\"><div>备注<br></div>"
        "<x:ClientData ObjectType=\"Note\"><x:Anchor>1, 15, 2, 10, 3, 15, 6, 4</x:Anchor><x:Row>3</x:Row><x:Column>0</x:Column>"
        "</x:ClientData></v:shape><v:shape id=\"b\"><x:ClientData ObjectType=\"Note\"><x:Row>0</x:Row></x:ClientData></v:shape></xml>";
    // The box's rows count from 0. Two rows go in at sheet row 3, so Row 3, which is sheet row 4,
    // becomes 5. In the anchor the third and seventh numbers are rows and go from 2 to 4 and from
    // 6 to 8. The second box, on the first row, stays.
    QTest::newRow("declared x") << excel << 3 << 2
                                << QByteArray(excel).replace("1, 15, 2, 10, 3, 15, 6, 4", "1, 15, 4, 10, 3, 15, 8, 4")
                                       .replace("<x:Row>3</x:Row>", "<x:Row>5</x:Row>");
    // As openpyxl writes it: prefixes declared where they are used, "ns2" bound to two
    // namespaces in different places.
    const QByteArray py =
        "<xml><ns0:shapetype xmlns:ns0=\"urn:schemas-microsoft-com:vml\" id=\"t\"><ns2:Row xmlns:ns2=\"urn:other\">3</ns2:Row>"
        "</ns0:shapetype><ns0:shape xmlns:ns0=\"urn:schemas-microsoft-com:vml\"><ns2:ClientData "
        "xmlns:ns2=\"urn:schemas-microsoft-com:office:excel\" ObjectType=\"Note\"><ns2:Row>2</ns2:Row><ns2:Column>0</ns2:Column>"
        "</ns2:ClientData></ns0:shape></xml>";
    // The first Row belongs to another namespace and keeps its 3, though it is spelled the same.
    // The one under ClientData, a 2 for sheet row 3, becomes 3.
    QTest::newRow("local prefixes") << py << 2 << 1 << QByteArray(py).replace("<ns2:Row>2</ns2:Row>", "<ns2:Row>3</ns2:Row>");
    // No prefix at all: the namespace, and not the spelling of the name, marks the element to
    // change.
    QTest::newRow("default namespace") << QByteArray("<xml><ClientData xmlns=\"urn:schemas-microsoft-com:office:excel\"><Row>7</Row></ClientData></xml>")
                                       << 1 << 1 << QByteArray("<xml><ClientData xmlns=\"urn:schemas-microsoft-com:office:excel\"><Row>8</Row></ClientData></xml>");
    // Deleting the row of a note takes its box away; the box below moves up.
    QTest::newRow("deleted note") << excel << 4 << -1
                                  << QByteArray("<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                                                "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><v:shape id=\"b\"><x:ClientData ObjectType=\"Note\">"
                                                "<x:Row>0</x:Row></x:ClientData></v:shape></xml>");
}

void TestXlsxWorkbook::comment_boxes_follow_rows()
{
    QFETCH(QByteArray, vml);
    QFETCH(int, at);
    QFETCH(int, delta);
    QFETCH(QByteArray, shifted);
    auto parts = minimal("", "<legacyDrawing r:id=\"rId9\"/>");
    parts["xl/worksheets/_rels/sheet1.xml.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/></Relationships>";
    parts["xl/drawings/vmlDrawing1.vml"] = vml;
    XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
    // The data gives deletions as a negative delta, while delete_rows takes a count, hence the
    // change of sign.
    if (delta > 0)
        wb.sheet(0).insert_rows(at, delta);
    else
        wb.sheet(0).delete_rows(at, -delta);
    // The whole part is compared byte for byte, so anything rewritten beside the row numbers would
    // show.
    QCOMPARE(entry(wb.save_bytes(), "xl/drawings/vmlDrawing1.vml"), shifted);
}

void TestXlsxWorkbook::early_dates_as_iso_cells()
{
    // Serial numbers before 1 March 1900 count a day that never was, and readers disagree on
    // them: such dates are written as ISO dates. Later dates, times of day and the 1904
    // system keep serial numbers.
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    // The first two dates lie before the change of rule and the last two after it. The second has
    // half a second in it, to show that the ISO form keeps fractions.
    const QList<QDateTime> dates{QDateTime(QDate(1900, 1, 1), QTime(0, 0)), QDateTime(QDate(1900, 2, 28), QTime(13, 45, 30, 500)),
                                 QDateTime(QDate(1900, 3, 1), QTime(0, 0)), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30))};
    for (int i = 0; i < dates.size(); ++i)
        ws.set_value(1, i + 1, XlsxValue::date(dates[i]));
    // Half a day without a date, shown as a time. Its number is smaller than that of any date
    // here, yet it is a plain number and must be written as 0.5.
    ws.set_value(2, 1, XlsxValue::number(0.5));
    ws.set_number_format(2, 1, QStringLiteral("hh:mm"));
    const QByteArray out = wb.save_bytes();
    const QByteArray sheet = entry(out, "xl/worksheets/sheet1.xml");
    // The cell has a date format, s="1", although none was set: the type d says how the value is
    // written and the format how it is shown.
    QVERIFY(sheet.contains("<c r=\"A1\" s=\"1\" t=\"d\"><v>1900-01-01T00:00:00</v></c>"));
    QVERIFY(sheet.contains("t=\"d\"><v>1900-02-28T13:45:30.500</v>"));
    QVERIFY(sheet.contains("<c r=\"C1\" s=\"1\"><v>61.0</v></c>"));
    QVERIFY(sheet.contains("<v>0.5</v>"));
    XlsxWorkbook back = XlsxWorkbook::load_bytes(out);
    // Whichever of the two forms was written, the same moment has to come back.
    for (int i = 0; i < dates.size(); ++i)
        QCOMPARE(back.sheet(0).value(1, i + 1).to_datetime(), dates[i]);
    QCOMPARE(back.sheet(0).value(1, 1).type(), XlsxValue::Type::Date);
}

void TestXlsxWorkbook::limits_bound_reading_only()
{
    // Small shares for reading; a template with a picture is then edited and read at length,
    // as a filler inserting rows one by one does, without the edits adding up against them.
    XlsxWorkbook wb;
    wb.sheet(0).set_value(1, 1, XlsxValue::text("明细"));
    QByteArray noise;
    for (int i = 0; i < 4000; ++i)
        noise += char(i * 7919 % 251);
    QImage img(64, 64, QImage::Format_RGB32);
    // The colours change from pixel to pixel, so the PNG compresses badly and weighs enough for
    // its size to matter against the limits below.
    for (int i = 0; i < 64 * 64; ++i)
        img.setPixel(i % 64, i / 64, qRgb(noise[i % noise.size()], i % 256, (i * 3) % 256));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    wb.sheet(0).add_picture(3, 1, png, 64, 64);
    const QByteArray bytes = wb.save_bytes();
    XlsxLimits limits;
    limits.max_total_bytes = 4 * (png.size() + 8000);  // the whole package, a few times over
    // 64 << 10 is 65536 bytes, enough for the single text cell of this template.
    limits.max_model_bytes = 64 << 10;
    XlsxWorkbook t = XlsxWorkbook::load_bytes(bytes, limits);
    // Each round asks for the picture again and inserts a row above it. If such reads counted
    // towards the total, fifty of them would soon pass a limit of a few pictures.
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(t.sheet(0).pictures().at(0).data, png);
        t.sheet(0).insert_rows(2, 1);
    }
    // The picture began on row 3 and was moved by one row fifty times, which gives 53.
    QCOMPARE(XlsxWorkbook::load_bytes(t.save_bytes()).sheet(0).pictures().at(0).row, 53);
}

// Custom document properties: set on a new workbook and beside those a user's file holds, read
// back without the sheets, by an independent reader, and by openpyxl, which still opens the file.
void TestXlsxWorkbook::document_properties()
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("new.xlsx"));
    {
        XlsxWorkbook wb;
        wb.set_document_property(QStringLiteral("VarnookKind"), QStringLiteral("contract"));
        wb.set_document_property(QStringLiteral("VarnookNumber"), QStringLiteral("SC-1"));
        // Setting a name a second time replaces the value. The Python check below expects one
        // entry for it, still with the second number.
        wb.set_document_property(QStringLiteral("VarnookNumber"), QStringLiteral("SC-20261224-001"));
        wb.save(fresh);
    }
    QCOMPARE(XlsxWorkbook::document_property_of(fresh, QStringLiteral("VarnookNumber")), QStringLiteral("SC-20261224-001"));
    QCOMPARE(XlsxWorkbook::document_property_of(fresh, QStringLiteral("VarnookKind")), QStringLiteral("contract"));
    // A name the file does not have gives an empty string and no exception.
    QCOMPARE(XlsxWorkbook::document_property_of(fresh, QStringLiteral("其他")), QString());

    // A shop's file with a property of its own, under another prefix.
    auto parts = minimal("");
    // This property has the number 5 and the prefixes op and t. A new one has to fit in beside it,
    // under a number not yet used: the check below expects 6.
    parts["docProps/custom.xml"] =
        "<op:Properties xmlns:op=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
        "xmlns:t=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
        "<op:property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"5\" name=\"部门\"><t:lpwstr>销售部</t:lpwstr></op:property>"
        "</op:Properties>";
    parts["_rels/.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties\" "
        "Target=\"docProps/custom.xml\"/></Relationships>");
    const QString shop = dir.filePath(QStringLiteral("shop.xlsx"));
    {
        // The package is loaded first and the property added after, so the save must extend the
        // part that came with the file and keep its entry.
        XlsxWorkbook wb = XlsxWorkbook::load_bytes(zip(parts));
        wb.set_document_property(QStringLiteral("VarnookNumber"), QStringLiteral("SC-2"));
        wb.save(shop);
    }
    QCOMPARE(XlsxWorkbook::document_property_of(shop, QStringLiteral("部门")), QStringLiteral("销售部"));
    QCOMPARE(XlsxWorkbook::document_property_of(shop, QStringLiteral("VarnookNumber")), QStringLiteral("SC-2"));

    const QString python = vnk_test::openpyxl_python();
    if (python.isEmpty())
        QSKIP("no python3 with openpyxl");
    // Opens each file with openpyxl, then reads the property part with Python's own XML parser, so
    // names and numbers are judged without the engine. A failed assert ends the script with an
    // error, which the caller notices.
    const QString script = QStringLiteral(
        "import sys, zipfile, openpyxl, xml.etree.ElementTree as ET\n"
        "for path in sys.argv[1:]:\n"
        "    openpyxl.load_workbook(path)\n"
        "    z = zipfile.ZipFile(path)\n"
        "    assert 'custom-properties+xml' in z.read('[Content_Types].xml').decode()\n"
        "    root = ET.fromstring(z.read('docProps/custom.xml'))\n"
        "    props = [(p.get('pid'), p.get('name'), p[0].text) for p in root]\n"
        "    print(sorted(props))\n");
    QString out;
    QVERIFY2(vnk_test::run_program(python, {QStringLiteral("-c"), script, fresh, shop}, 60000, &out), qPrintable(out));
    // The new workbook numbers its properties from 2, as 0 and 1 are reserved in this format.
    QVERIFY2(out.contains(QStringLiteral("[('2', 'VarnookKind', 'contract'), ('3', 'VarnookNumber', 'SC-20261224-001')]")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("[('5', '部门', '销售部'), ('6', 'VarnookNumber', 'SC-2')]")), qPrintable(out));

    // Anything that is not a workbook has no properties, and says nothing about it.
    const QString text = dir.filePath(QStringLiteral("text.xlsx"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a workbook");
    f.close();
    QCOMPARE(XlsxWorkbook::document_property_of(text, QStringLiteral("VarnookKind")), QString());
}

// As in the stream writer's tests, the moc output has to follow the class, since the class is
// defined in this source file and not in a header.
VNK_TEST_MAIN(TestXlsxWorkbook)
#include "tst_xlsx_workbook.moc"
