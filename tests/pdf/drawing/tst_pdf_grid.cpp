/*
 * Checks the grid that PDF documents are built on, from adding rows to the ink on the finished
 * page. Rows, styles, merges, ruled rows and foot rows are collected in a Doc; build_table turns
 * them into measured boxes, plan settles the pages, and draw paints them and reports the scale and
 * page ranges used. Some tests stop at the boxes or the page ranges, while others write a PDF and
 * read its text or rendered pixels back. The expected line breaks depend on the font registered in
 * initTestCase, so that step has to succeed first.
 */
#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>
#include <numeric>

#include "base/errors.h"
#include "pdf/drawing/pdf_grid.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace pdf_grid;

namespace {

QStringList row_of(std::initializer_list<std::pair<int, QString>> filled = {})
{
    // Starts with COLUMNS empty cells, so the row has the length Doc::add insists on whichever
    // cells are filled; row_of() alone gives a fully empty row.
    QStringList row(COLUMNS);
    for (const auto& [col, text] : filled)
        row[col] = text;
    return row;
}

// Draws the grid into a fresh A4 PDF the way the document renderers do.
QString draw_to_pdf(const Doc& doc, Drawn* drawn = nullptr)
{
    // The page ranges and scale exist only once draw has run inside the callback, so they are
    // caught here by reference and handed out after the file is painted.
    Drawn result;
    const QString path = vnk_test::paint_a4_pdf([&](QPainter& painter) { result = doc.draw(painter); });
    if (drawn)
        *drawn = result;
    return path;
}

// Pages written as "first-end", with "h" after first when the header is repeated: "0-4 4h-8".
QString pages_text(const QList<PageRows>& pages)
{
    // Writing the ranges as one string lets a test compare a whole page split at once: rows 0 to
    // 3, then rows 4 to 7 under a repeated header, give "0-4 4h-8". The end is exclusive.
    QStringList parts;
    for (const PageRows& p : pages)
        parts << QStringLiteral("%1%2-%3").arg(p.first).arg(p.header ? QStringLiteral("h") : QString()).arg(p.end);
    return parts.join(QLatin1Char(' '));
}

constexpr double PX = 2.0;   // pixels per point when pages are rendered for checks

}  // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase; a slot ending
// in _data supplies the table rows for the slot of the same name without that ending.
class TestPdfGrid : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        vnk_test::make_data_folder();
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        // Fails at once if another body font is picked up. The line counts expected in layout()
        // hold for the fallback font from the program's own folder.
        QCOMPARE(pdf_fonts::register_fonts().body, pdf_fonts::FALLBACK_FONT_NAME);
    }

    void add_rows()
    {
        // Each add returns the index of the new row, which later calls such as boxed and span take
        // as their argument.
        Doc doc(CONTRACT_COLS);
        QCOMPARE(doc.add(row_of({{0, QStringLiteral("a")}})), 0);
        QCOMPARE(doc.add(row_of(), 30, QStringLiteral("title")), 1);
        QCOMPARE(doc.add(row_of(), 20, QString()), 2);
        try {
            // QFAIL leaves the test function, so the checks below are reached only when the short
            // row has been refused with a UserError.
            doc.add(QStringList(7));
            QFAIL("a row of seven cells was taken");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("行需要 8 列，实际 7"));
        }
        // The refused row leaves nothing behind: there are still three rows, and only the two
        // given a height appear in row_heights. Row 0 has no entry, which marks its height as
        // automatic.
        QCOMPARE(doc.rows.size(), 3);
        QCOMPARE(doc.row_heights, (QHash<int, double>{{1, 30.0}, {2, 20.0}}));
        QCOMPARE(doc.cell_styles.size(), 8);   // row 1 only: an empty style sets nothing
        QCOMPARE(doc.cell(2, 0).style_name, QStringLiteral("normal"));
        // A style set for one cell replaces the one its row was added with, while its neighbours
        // keep theirs. The key is row, then column.
        doc.cell_styles.insert({1, 3}, QStringLiteral("small"));
        QCOMPARE(doc.cell(1, 3).style_name, QStringLiteral("small"));
        QCOMPARE(doc.cell(1, 4).style_name, QStringLiteral("title"));
    }

    void cell_styles_data()
    {
        // In each row the leading is 1.25 times the size: 22 gives 27.5, 12 gives 15 and 11 gives
        // 13.75. An unknown style name falls back to the values of "normal" instead of failing.
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("leading");
        QTest::addColumn<int>("align");
        QTest::addColumn<bool>("coloured");
        const int left = Qt::AlignLeft, centre = Qt::AlignHCenter, right = Qt::AlignRight;
        QTest::newRow("title") << "title" << true << 22.0 << 27.5 << centre << true;
        QTest::newRow("header") << "header" << true << 12.0 << 15.0 << centre << false;
        QTest::newRow("bold") << "bold" << true << 12.0 << 15.0 << left << false;
        QTest::newRow("bold-center") << "bold-center" << true << 12.0 << 15.0 << centre << false;
        QTest::newRow("bold-right") << "bold-right" << true << 12.0 << 15.0 << right << false;
        QTest::newRow("small") << "small" << false << 11.0 << 13.75 << left << false;
        QTest::newRow("right") << "right" << false << 12.0 << 15.0 << right << false;
        QTest::newRow("center") << "center" << false << 12.0 << 15.0 << centre << false;
        QTest::newRow("normal") << "normal" << false << 12.0 << 15.0 << left << false;
        QTest::newRow("unknown name") << "fancy" << false << 12.0 << 15.0 << left << false;
    }
    void cell_styles()
    {
        QFETCH(QString, style);
        QFETCH(bool, bold);
        QFETCH(double, size);
        QFETCH(double, leading);
        QFETCH(int, align);
        QFETCH(bool, coloured);
        Doc doc(QUOTE_COLS);
        // The colour is set for every data row, so the test also shows that styles other than
        // "title" leave the paragraph without a colour of its own.
        doc.title_color = QColor(QStringLiteral("#1F6FE5"));
        doc.add(row_of({{0, QStringLiteral("文字")}}), 22, style);
        const Paragraph p = doc.cell(0, 0);
        QCOMPARE(p.text, QStringLiteral("文字"));
        QCOMPARE(p.bold, bold);
        QCOMPARE(p.style.font, bold ? doc.fonts.bold : doc.fonts.body);
        QCOMPARE(p.style.size, size);
        QCOMPARE(p.style.leading, leading);
        QCOMPARE(int(p.style.align), align);
        QCOMPARE(p.color.has_value(), coloured);
        if (coloured)
            QCOMPARE(*p.color, QColor(QStringLiteral("#1F6FE5")));
        // The bold role stands out even when one font file serves both roles.
        QCOMPARE(pdf_fonts::role_font(doc.fonts, bold, size).bold(), bold);
    }

    // Merged ranges and row heights, measured on the device the grid is drawn on.
    void layout()
    {
        QByteArray sink;
        QBuffer buffer(&sink);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots an inch one device unit is one point, so text measured on this writer can be
        // compared directly with the point values below.
        writer.setResolution(72);

        Doc doc(CONTRACT_COLS);
        const QString long_name = QStringLiteral("不锈钢六角头螺栓全牙加长型号齐全可定制长度宽度厚度");   // 25 characters
        doc.add(row_of({{4, QStringLiteral("规格")}}), 22);             // 0: one line keeps its fixed height
        doc.add(row_of(), 45);                                         // 1: a taller fixed height stays
        doc.add(row_of({{4, long_name}}), 22);                         // 2: 4 a line in 50 pt: 7 lines
        doc.add(row_of({{4, QStringLiteral("规格")}}));                // 3: automatic
        doc.add(row_of());                                             // 4: automatic and empty
        // The same 25 characters that need seven lines in column 4 need about 300 pt on one line,
        // which the merged 661.2 pt hold easily. The row therefore keeps its 22 pt.
        const int merged = doc.add(row_of({{1, long_name}}), 22);     // 5: merged over columns 1..7
        doc.span(merged, 1, 7);
        doc.cell_styles.insert({merged, 1}, QStringLiteral("bold"));
        doc.span(merged, 2, 3);   // overlaps the earlier merge: ignored

        const Table table = doc.build_table(&writer);
        // Widths are character counts times CHAR_PT, which is 5.8 pt here: 15 characters make 87
        // pt and 10 make 58 pt.
        QCOMPARE(table.col_widths, (QList<double>{87, 139.2, 145, 87, 58, 87, 87, 58}));
        QList<double> heights;
        for (const RowBox& row : table.rows)
            heights << row.height;
        // An automatic height is 15 pt a line plus 8 pt of padding, so one line gives 23, seven
        // give 113 and an empty row just 8. A fixed height is a minimum: 22 stays for a single 15
        // pt line, even though the automatic height would be 23, but grows to 113 for seven lines.
        QCOMPARE(heights, (QList<double>{22, 45, 7 * 15 + 8, 15 + 8, 8, 22}));
        QVERIFY(table.rows.at(4).blank);
        QVERIFY(!table.rows.at(0).blank);

        const RowBox& row = table.rows.at(merged);
        // Column 0 and the merged range make two boxes. A third would mean that the overlapping
        // span over columns 2 to 3 had been accepted.
        QCOMPARE(row.cells.size(), 2);
        const CellBox& cell = row.cells.at(1);
        QCOMPARE(cell.col_start, 1);
        QCOMPARE(cell.col_end, 7);
        QCOMPARE(cell.x, 87.0);
        // 129 characters across the contract's columns less the 15 of column 0 leave 114, so the
        // merged cell reaches the right edge of the grid.
        QCOMPARE(cell.width, 114 * CHAR_PT);
        QCOMPARE(cell.para.text, long_name);
        QVERIFY(cell.para.bold);
        QCOMPARE(cell.content_height, 15.0);   // the whole range's width holds it on one line
    }

    // Scale and position on the page, read back from the rendered page: the ruled block's
    // top-left corner lies at the anchor whatever the scale.
    void scale_and_anchor_data()
    {
        QTest::addColumn<bool>("narrow");     // narrow columns (232 pt) instead of the contract's
        QTest::addColumn<bool>("quote");
        QTest::addColumn<QList<double>>("heights");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("pages");
        // Three rows of 100 pt in a 232 pt wide grid would have room to grow, but the scale stops
        // at 1.
        QTest::newRow("fits: not enlarged") << true << false << QList<double>(3, 100) << 1.0 << "0-3";
        // The contract columns are 748.2 pt wide and 0.6382 brings them to about 477.5 pt, the
        // width available. Six rows are short enough at that scale, so the width decides.
        QTest::newRow("contract, width-bound") << false << false << QList<double>(6, 100) << 0.6382 << "0-6";
        QTest::newRow("quotation, width-bound") << false << true << QList<double>(6, 100) << 0.6639 << "0-6";
        // Eleven rows make 1100 pt, which at the width scale would be about 702 pt and too tall.
        // Shrinking to 0.6179 brings them to about 680 pt, the height available, on one page.
        QTest::newRow("height-bound") << false << false << QList<double>(11, 100) << 0.6179 << "0-11";
        QList<double> just(11, 100);
        just << 51;
        // 1151 pt still fit on one page at 0.5905, whereas the 1153 pt of the next case would need
        // about 0.5895. The smallest scale allowed lies between the two.
        QTest::newRow("just above the smallest scale") << false << false << just << 0.5905 << "0-12";
        // Shrinking further would print unreadable text: the rows go on to a second page.
        QList<double> below(11, 100);
        below << 53;
        // Once one page is given up there is no reason to shrink for height, so the scale returns
        // to the width's 0.6382. A page then holds about 1065 pt of rows, which is ten rows of
        // 100.
        QTest::newRow("just below the smallest scale: a second page")
            << false << false << below << 0.6382 << "0-10 10-12";
        QTest::newRow("too tall: more pages at the width scale")
            << false << false << QList<double>(20, 100) << 0.6382 << "0-10 10-20";
    }
    void scale_and_anchor()
    {
        QFETCH(bool, narrow);
        QFETCH(bool, quote);
        QFETCH(QList<double>, heights);
        QFETCH(double, scale);
        QFETCH(QString, pages);
        Doc doc(narrow ? ColumnWidths{5, 5, 5, 5, 5, 5, 5, 5} : quote ? QUOTE_COLS : CONTRACT_COLS);
        for (double h : heights)
            doc.boxed(doc.add(row_of(), h));
        Drawn drawn;
        const QString pdf = draw_to_pdf(doc, &drawn);
        // The expected scales are rounded to four decimals, so the comparison allows for that
        // rounding.
        QVERIFY2(qAbs(drawn.scale - scale) < 1e-4, qPrintable(QString::number(drawn.scale)));
        QCOMPARE(pages_text(drawn.pages), pages);
        QCOMPARE(vnk_test::pdf_page_count(pdf), drawn.pages.size());

        double first_page_height = 0;
        // Only the rows on the first page count towards the ruled height, and the sum stays in
        // unscaled points until it is multiplied by the scale below.
        for (int r = drawn.pages.at(0).first; r < drawn.pages.at(0).end; ++r)
            first_page_height += heights.at(r);
        const double width = std::accumulate(doc.cols.begin(), doc.cols.end(), 0.0) * CHAR_PT;
        // Above the foot of the page, where the page numbers of a longer grid stand.
        const QImage page = vnk_test::render_pdf_page(pdf, 0, PX);
        // Ink is searched for only down to 5 pt below the available area, because a page number
        // further down would stretch the bounds.
        const QRectF ruled = vnk_test::pixel_bounds(page.copy(0, 0, page.width(), int((PAGE_H - MARGIN_Y + 5) * PX)), PX,
                                                    vnk_test::is_dark);
        // The page of this file is 842 pt tall (whole points); the grid is placed for the exact A4 page.
        const double top = ANCHOR_TOP + (842 - PAGE_H);
        // One point is two pixels at PX, enough for the thickness of the rules and the rounding to
        // whole pixels.
        const double tolerance = 1.0;
        QVERIFY2(qAbs(ruled.left() - ANCHOR_X) < tolerance, qPrintable(QString::number(ruled.left())));
        QVERIFY2(qAbs(ruled.top() - top) < tolerance, qPrintable(QString::number(ruled.top())));
        QVERIFY2(qAbs(ruled.right() - (ANCHOR_X + width * drawn.scale)) < tolerance,
                 qPrintable(QString::number(ruled.right())));
        QVERIFY2(qAbs(ruled.bottom() - (top + first_page_height * drawn.scale)) < tolerance,
                 qPrintable(QString::number(ruled.bottom())));
        QVERIFY(ruled.bottom() <= PAGE_H - MARGIN_Y + tolerance);
    }

    // Only the rows from the first to the last marked one are ruled, and no line runs inside a
    // merged cell.
    void ruled_band()
    {
        Doc plain(CONTRACT_COLS);
        for (int r = 0; r < 13; ++r)
            plain.add(row_of(), 30);
        // Without any boxed row there is no band, so empty cells must leave the page blank. This
        // also shows that the ink measured below comes from the rules alone.
        const QRectF nothing =
            vnk_test::pixel_bounds(vnk_test::render_pdf_page(draw_to_pdf(plain), 0, PX), PX, vnk_test::is_dark);
        QVERIFY2(nothing.isEmpty(), "a grid without ruled rows draws lines");

        Doc doc = plain;
        // Marked in reverse order and with a gap, rows 5 and 9 still make one band of rows 5 to 9.
        // Its top edge lies 5 * 30 pt and its bottom edge 10 * 30 pt below the grid's top, before
        // scaling.
        doc.boxed(9);
        doc.boxed(5);
        doc.span(7, 0, 7);
        Drawn drawn;
        const QImage page = vnk_test::render_pdf_page(draw_to_pdf(doc, &drawn), 0, PX);
        const double s = drawn.scale;
        const double top = ANCHOR_TOP + (842 - PAGE_H);
        const QRectF ruled = vnk_test::pixel_bounds(page, PX, vnk_test::is_dark);
        QVERIFY2(qAbs(ruled.top() - (top + 5 * 30 * s)) < 1.0, qPrintable(QString::number(ruled.top())));
        QVERIFY2(qAbs(ruled.bottom() - (top + 10 * 30 * s)) < 1.0, qPrintable(QString::number(ruled.bottom())));

        // The line between columns 0 and 1 in row 6 (ruled, not merged) and in row 7 (merged).
        const double line_x = ANCHOR_X + 87 * s;
        // Looks at a square of 4 pt around the middle of a row. A row is about 19 pt tall after
        // scaling, so the horizontal rules at its edges stay outside and only a vertical rule can
        // darken the square.
        const auto dark_near = [&](double row) {
            const double y = top + (row + 0.5) * 30 * s;
            const QRectF probe(line_x - 2, y - 2, 4, 4);
            const QImage part = page.copy(QRectF(probe.topLeft() * PX, probe.size() * PX).toRect());
            return !vnk_test::pixel_bounds(part, PX, vnk_test::is_dark).isEmpty();
        };
        QVERIFY(dark_near(6));
        QVERIFY(!dark_near(7));
        // Row 8 was never marked itself and is ruled because it lies inside the band; it also
        // shows that the vertical line resumes below the merged row.
        QVERIFY(dark_near(8));
    }

    // What is drawn copies out of the PDF exactly, markup characters included, also over pages.
    void text_copies_out()
    {
        Doc doc(QUOTE_COLS);
        // Tags, ampersands and quotes have to come out as typed; reading the cell as rich text
        // would swallow the tags and turn the title bold by markup.
        doc.span(doc.add(row_of({{0, QStringLiteral("<b>报价</b> & \"M8×80\" 'x'")}}), 40, QStringLiteral("title")),
                 0, 7);
        const int header = doc.add(row_of({{0, QStringLiteral("序号")}, {1, QStringLiteral("规格名称")},
                                           {6, QStringLiteral("小计(元)")}}),
                                   22, QStringLiteral("center"));
        doc.boxed(header);
        // The header row is boxed as well, since it is repeated only on pages where the ruled band
        // goes on.
        doc.repeat_header(header);
        for (int i = 1; i <= 90; ++i)
            doc.boxed(doc.add(row_of({{0, QString::number(i)}, {1, QStringLiteral("商品%1号 M%1×80").arg(i)},
                                      {6, QStringLiteral("%1.5").arg(i * 3)}}),
                              22, QStringLiteral("center")));
        // Looks like an entity and must stay as it is: decoding it to a single sign would make the
        // text read back differ from the cell.
        doc.add(row_of({{0, QStringLiteral("合计 &lt; 不是实体")}}), 22);

        Drawn drawn;
        const QString pdf = draw_to_pdf(doc, &drawn);
        QVERIFY(drawn.pages.size() >= 2);
        QCOMPARE(vnk_test::pdf_page_count(pdf), drawn.pages.size());
        for (int i = 0; i < drawn.pages.size(); ++i) {
            QCOMPARE(drawn.pages.at(i).header, i > 0);
            QCOMPARE(vnk_test::without_space(vnk_test::pdf_text(pdf, i + 1)), vnk_test::drawn_grid_text(doc, drawn.pages, i));
        }
        // Every row shows on exactly one page, in order.
        QCOMPARE(drawn.pages.first().first, 0);
        // This holds because each row here has text. Blank unruled rows at a page break would be
        // dropped and leave a gap between the ranges.
        QCOMPARE(drawn.pages.last().end, doc.rows.size());
        for (int i = 1; i < drawn.pages.size(); ++i)
            QCOMPARE(drawn.pages.at(i).first, drawn.pages.at(i - 1).end);
    }

    void paginate_rules_data()
    {
        QTest::addColumn<QList<double>>("heights");
        QTest::addColumn<QString>("blank");   // "b" marks a blank row
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("band_first");
        QTest::addColumn<int>("band_last");
        QTest::addColumn<QList<int>>("groups");   // first, last, first, last, ...
        QTest::addColumn<QString>("pages");
        // All cases use a page height of 100. Five rows of 20 fill it exactly, so a row that ends
        // right on the limit still belongs to the page.
        QTest::newRow("one page") << QList<double>(5, 20) << "" << -1 << -1 << -1 << QList<int>() << "0-5";
        QTest::newRow("rows stay whole") << QList<double>(3, 40) << "" << -1 << -1 << -1 << QList<int>() << "0-2 2-3";
        // The first page takes 30 + 3 * 20 = 90, as another row would make 110. The second spends
        // 20 on the repeated header and has room for four rows. Row 8 is still in the band, so the
        // third page has the header too.
        QTest::newRow("header repeated while the band goes on")
            << QList<double>{30, 20, 20, 20, 20, 20, 20, 20, 20, 20} << "" << 1 << 1 << 8 << QList<int>()
            << "0-4 4h-8 8h-10";
        // Row 4 opens the second page but lies after the band's last row, 3, so no header is
        // repeated. With one, the two rows of 50 would no longer fit together.
        QTest::newRow("no header after the band") << QList<double>{30, 20, 20, 20, 50, 50} << "" << 1 << 1 << 3
                                                  << QList<int>() << "0-4 4-6";
        // Row 2 alone would still fit at 90, but the group of rows 2 and 3 would reach 120, so the
        // break moves up to before row 2.
        QTest::newRow("keep group moves as one block") << QList<double>(5, 30) << "" << -1 << -1 << -1
                                                       << QList<int>{2, 3} << "0-2 2-5";
        // The group needs 150 and already starts at the top of a page, so moving it would gain
        // nothing; it is broken between rows like ungrouped ones.
        QTest::newRow("keep group that opens a page is split") << QList<double>(5, 30) << "" << -1 << -1 << -1
                                                               << QList<int>{0, 4} << "0-3 3-5";
        // Rows 2 and 3 appear on neither page: blank rows that fall at a break are skipped, and
        // the next page starts with row 4.
        QTest::newRow("blank rows not carried over") << QList<double>{50, 50, 20, 20, 50} << "..bb." << -1 << -1 << -1
                                                     << QList<int>() << "0-2 4-5";
        QTest::newRow("trailing blank rows dropped") << QList<double>{50, 50, 20, 20} << "..bb" << -1 << -1 << -1
                                                     << QList<int>() << "0-2";
        // The same heights as in the blank-row case above, but inside the ruled band, where blank
        // rows are part of the form and have to be drawn.
        QTest::newRow("blank ruled rows kept") << QList<double>{50, 50, 20, 20, 50} << "..bb." << -1 << 1 << 4
                                               << QList<int>() << "0-2 2-5";
        // The split itself gives such a row a page of its own and moves on, so it always gets past
        // the row. Refusing it is left to plan, as row_taller_than_a_page() checks.
        QTest::newRow("row taller than a page") << QList<double>{150, 20} << "" << -1 << -1 << -1 << QList<int>()
                                                << "0-1 1-2";
    }
    void paginate_rules()
    {
        QFETCH(QList<double>, heights);
        QFETCH(QString, blank);
        QFETCH(int, header);
        QFETCH(int, band_first);
        QFETCH(int, band_last);
        QFETCH(QList<int>, groups);
        QFETCH(QString, pages);
        Table table;
        for (int r = 0; r < heights.size(); ++r) {
            RowBox row;
            row.height = heights.at(r);
            // The pattern may be shorter than the list of rows; those beyond its end count as not
            // blank.
            row.blank = r < blank.size() && blank.at(r) == QLatin1Char('b');
            table.rows.append(row);
        }
        QList<Doc::Group> keep;
        for (int i = 0; i + 1 < groups.size(); i += 2)
            keep.append({groups.at(i), groups.at(i + 1)});
        QCOMPARE(pages_text(paginate(table, 100, header, band_first, band_last, keep)), pages);
    }

    // Over several pages the foot rows stand at the bottom of the last page's available area.
    void foot_rows_at_the_last_page_foot()
    {
        Doc doc(CONTRACT_COLS);
        for (int r = 0; r < 27; ++r)
            doc.boxed(doc.add(row_of({{0, QString::number(r)}}), 100));
        const int foot = doc.add(row_of({{0, QStringLiteral("甲方（盖章）：")}}), 50);
        doc.boxed(foot);
        doc.stand_at_foot(foot);
        Drawn drawn;
        const QString pdf = draw_to_pdf(doc, &drawn);
        QCOMPARE(pages_text(drawn.pages), QStringLiteral("0-10 10-20 20-28"));
        const double page_height = AVAIL_H / drawn.scale;
        // The last page holds seven rows of 100 and the foot row of 50, 750 in all. The gap is
        // what remains of the page, in unscaled points, hence the division by the scale above.
        QVERIFY(qAbs(drawn.pages.last().foot_gap - (page_height - 750)) < 1e-9);
        QCOMPARE(drawn.pages.first().foot_gap, 0.0);
        // The row's lower edge lies on the foot of the available area.
        const QImage page = vnk_test::render_pdf_page(pdf, 2, PX);
        const QRectF ink = vnk_test::pixel_bounds(page.copy(0, 0, page.width(), int((PAGE_H - MARGIN_Y + 5) * PX)), PX,
                                                  vnk_test::is_dark);
        QVERIFY2(qAbs(ink.bottom() - (ANCHOR_TOP + AVAIL_H + (842 - PAGE_H))) < 1.0, qPrintable(QString::number(ink.bottom())));

        // One page: drawn as it is, nothing moved.
        Doc short_doc(CONTRACT_COLS);
        // Two rows leave most of the page free, yet the gap stays 0: foot rows are pushed down
        // only when the grid runs over several pages.
        short_doc.add(row_of(), 100);
        short_doc.stand_at_foot(short_doc.add(row_of(), 50));
        QCOMPARE(short_doc.plan(short_doc.build_table(nullptr)).pages.first().foot_gap, 0.0);
    }

    // A row that no page can hold is refused rather than drawn cut.
    void row_taller_than_a_page()
    {
        Doc doc(CONTRACT_COLS);
        // These rows are needed to force a second page. A row of 1100 pt alone would be shrunk to
        // fit one page, but with 1000 pt before it the grid is split at the width scale, where a
        // page holds only about 1065 pt.
        for (int r = 0; r < 10; ++r)
            doc.add(row_of(), 100);
        doc.add(row_of({{0, QStringLiteral("很长")}}), 1100);
        try {
            doc.plan(doc.build_table(nullptr));
            QFAIL("a row taller than a page was planned");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("表格中有一行内容太多，一页纸放不下"));
        }
        // 1000 pt is below the limit of about 1065, so the same grid is now accepted. The table is
        // built again because the earlier one was measured with the old height.
        doc.row_heights[10] = 1000;
        QCOMPARE(pages_text(doc.plan(doc.build_table(nullptr)).pages), QStringLiteral("0-10 10-11"));
    }

    void painter_state_is_restored()
    {
        Doc doc(CONTRACT_COLS);
        doc.title_color = QColor(Qt::blue);
        // A coloured bold title and a ruled row make draw use its own pens and fonts, so there is
        // something to restore.
        doc.span(doc.add(row_of({{0, QStringLiteral("标题")}}), 40, QStringLiteral("title")), 0, 7);
        doc.boxed(doc.add(row_of({{0, QStringLiteral("1")}}), 22));
        QByteArray sink;
        QBuffer buffer(&sink);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        prepare_a4_writer(writer);
        QPainter painter(&writer);
        // The painter starts with a shifted and scaled transform, so a draw that merely reset it
        // to the identity would fail the comparison.
        painter.translate(5, 7);
        painter.scale(2, 2);
        painter.setPen(QPen(Qt::red, 3));
        const QFont font(QStringLiteral("Helvetica"), 30);
        painter.setFont(font);
        const QTransform before = painter.transform();
        doc.draw(painter);
        QCOMPARE(painter.transform(), before);
        QCOMPARE(painter.pen(), QPen(Qt::red, 3));
        QCOMPARE(painter.font(), font);
        // The result is in the device's own coordinates: the shift and scale still set on the
        // painter do not enter it. The device is 842 whole points tall, slightly more than the
        // exact A4 height, which leaves this small offset at the top.
        QCOMPARE(device_y(painter, PAGE_H), 842 - PAGE_H);
    }
};

VNK_TEST_MAIN(TestPdfGrid)
#include "tst_pdf_grid.moc"
