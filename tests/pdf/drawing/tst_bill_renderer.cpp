/*
 * Renders bills to PDF files and checks what ends up on paper: page count, cell positions, header,
 * footer, document information and the way the file is written. A test builds a Bill with
 * make_bill() and item(), wraps a Company in a QVariant or passes an empty one for none, and calls
 * render(), which returns the path. The file is then read back as words with positions, as text,
 * or as an image where colours and rules matter. Tests that change the lines of a bill and look at
 * its amounts call recalc() before rendering. The temporary folder made in initTestCase() is
 * shared, and so is the logo folder, where header_logo() removes its file before each row.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QtTest>
#include <cerrno>
#include <cmath>

#include "pdf/drawing/bill_renderer.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/steps/pdf_info.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/bill.h"
#include "records/party.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace a5_kit;
using vnk_test::PdfWord;

namespace {

// Price comes before quantity, and both are QVariants, so tests can pass text or nothing where a
// number is usual. Swapping the two leaves the amount right and only exchanges two columns, which
// is easy to miss.
ContractItem item(const QString& name, const QVariant& price, const QVariant& quantity, const QString& model = {},
                  const QString& unit = QStringLiteral("个"))
{
    ContractItem line;
    line.name = name;
    line.model = model;
    line.unit = unit;
    line.price = price;
    line.quantity = quantity;
    return line;
}

// Gives lines named 商品1, 商品2 and so on, each at price 10 and quantity 1. With 0 lines it is the
// base for tests that append lines of their own.
Bill make_bill(int lines, const QString& number = QStringLiteral("KD20261114-001"))
{
    Bill::Args args;
    args.number = number;
    args.bill_date = QStringLiteral("2026-11-14");
    args.customer_name = QStringLiteral("五金店");
    args.customer_phone = QStringLiteral("13800001111");
    for (int i = 1; i <= lines; ++i)
        args.items << item(QStringLiteral("商品%1").arg(i), 10, 1, QStringLiteral("M%1").arg(i));
    return Bill(args);
}

// The defaults make a company with name, phone and address but without logo or brand colour. Tests
// set those two on the returned object.
Company make_company(const QString& name = QStringLiteral("鑫达五金"), const QString& phone = QStringLiteral("0571-88886666"),
                     const QString& address = QStringLiteral("杭州市下城区建国北路8号"))
{
    Company c;
    c.name = name;
    c.phone = phone;
    c.address = address;
    return c;
}

using vnk_test::darkest_gray;

// True when the rendered page (4 pixels a point) holds a horizontal rule across the table.
bool rule_at(const QImage& page, double y) { return vnk_test::rule_at(page, y, MARGIN + 120); }

}  // namespace

class TestBillRenderer : public QObject {
    Q_OBJECT

    QString dir_;

    // An empty QVariant as company means a bill without a seller. Tests that share a file name
    // overwrite the earlier file.
    QString render(const Bill& bill, const QVariant& company, const QString& name)
    {
        return bill_renderer::render_bill_pdf(bill, company, dir_ + QLatin1Char('/') + name);
    }
    // The baseline is worked out from the word's box, so the size passed must be the size the word
    // was drawn in. A wrong size shows up as a wrong position.
    static double baseline(const PdfWord& word, double size) { return vnk_test::a5_baseline(word, size); }
    // Pages count from 1, and 0 searches the whole document.
    static PdfWord only(const QList<PdfWord>& words, const QString& text, int page = 0)
    {
        return vnk_test::only_word(words, text, page);
    }

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        dir_ = vnk_test::make_temp_dir(QStringLiteral("bills"));
    }
    void cleanupTestCase() { set_resource_base_dir_for_tests(std::nullopt); }

    void table_constants()
    {
        QCOMPARE(bill_renderer::COL_WIDTHS.size(), std::size_t(7));
        // The last column takes what the others leave: 22 + 112 + 58 + 30 + 34 + 54 = 310, and
        // 367.53 - 310 = 57.53. The sum check below keeps the table as wide as the content. The
        // tests further down spell out these widths, so changing a column means changing them too.
        QCOMPARE(std::round(bill_renderer::COL_WIDTHS[6] * 100) / 100, 57.53);
        double sum = 0;
        for (double w : bill_renderer::COL_WIDTHS)
            sum += w;
        QCOMPARE(sum, CONTENT_W);
        // The heading row starts at 88 and is 19 high. With 15 rows of 19 below 107 the table ends
        // at 107 + 285 = 392, the height that the rule and footer checks build on.
        QCOMPARE(bill_renderer::HEADER_BOTTOM, 107.0);
        QCOMPARE(bill_renderer::rows_per_page(), 15);
    }

    // Lines → pages: page labels, where the numbering of each page starts, and the footer on
    // the last page only, below a table padded to 15 rows.
    void pages_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("pages");
        // A bill without lines still gets a page. Otherwise the count is the lines divided by 15,
        // rounded up: 16 lines need 2 pages and 31 need 3.
        QTest::newRow("no lines") << 0 << 1;
        QTest::newRow("one full page") << 15 << 1;
        QTest::newRow("one line over") << 16 << 2;
        QTest::newRow("two full pages") << 30 << 2;
        QTest::newRow("third page") << 31 << 3;
    }
    void pages()
    {
        QFETCH(int, lines);
        QFETCH(int, pages);
        const QString pdf = render(make_bill(lines), QVariant::fromValue(make_company()),
                                   QStringLiteral("pages-%1.pdf").arg(lines));
        QCOMPARE(vnk_test::pdf_page_count(pdf), pages);
        for (const QSizeF& size : vnk_test::media_sizes(pdf))
            QVERIFY(std::fabs(size.width() - 419.53) < 0.01 && std::fabs(size.height() - 595.28) < 0.01);
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        for (int page = 1; page <= pages; ++page) {
            // The "1/2" style label appears once on each page of a longer bill and not at all on a
            // single page.
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("%1/%2").arg(page).arg(pages), page).size(),
                     pages > 1 ? 1 : 0);
            // The total belongs to the last page only, while the column headings in the next check
            // are repeated on every page.
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("合计"), page).size(), page == pages ? 1 : 0);
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("序号"), page).size(), 1);
            // The first row of each page carries the number that continues the previous page.
            const int first = (page - 1) * 15 + 1;
            // Page 3 starts with number 31. For a bill without lines the first number would be 1,
            // which exceeds 0, so there is no row to look for.
            if (first <= lines) {
                PdfWord number;
                int in_column = 0;
                for (const PdfWord& w : vnk_test::find_words(words, QString::number(first), page)) {
                    // The same digits can stand elsewhere on the page; the quantity of each line
                    // is "1" too. The match is therefore narrowed to words centred in the number
                    // column, 11 pt into its 22.
                    if (std::fabs((w.x_min + w.x_max) / 2 - (MARGIN + 11)) < 0.05) {
                        number = w;
                        ++in_column;
                    }
                }
                QCOMPARE(in_column, 1);
                // The text of a row sits 13 pt below the row's top edge, so the first one is at
                // 107 + 13 = 120 on each page.
                QVERIFY(std::fabs(baseline(number, FONT_SIZE) - (107 + 13)) < 0.05);
                // The name column begins after the 22 pt for the number and keeps 5 pt of padding.
                QCOMPARE(only(words, QStringLiteral("商品%1").arg(first), page).x_min, MARGIN + 22 + 5);
            }
        }
        // Rendered once at 4 pixels a point, for the rule checks and for the strip between 523.28
        // and 569.28 pt that must stay white.
        QList<QImage> images;
        for (int page = 0; page < pages; ++page)
            images << vnk_test::render_pdf_page(pdf, page, 288 / 72.0);
        // The last table always ends at 392: a rule there, none a row lower.
        QVERIFY(rule_at(images.last(), 392));
        // The top edge of the heading row. The image is that of the last page, so this also shows
        // that the heading is drawn again there.
        QVERIFY(rule_at(images.last(), 88));
        QVERIFY(!rule_at(images.last(), 392 + ROW_H));
        // Nothing in the strip above the bottom margin, on any page.
        for (const QImage& image : images)
            QCOMPARE(darkest_gray(image, QRect(0, qRound((PAGE_H - MARGIN - 46) * 4) + 1, image.width(), 46 * 4 - 2)), 255);
    }

    void cells_data()
    {
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QString>("quantity_text");
        QTest::addColumn<QString>("price_text");
        QTest::addColumn<QString>("amount_text");
        // Quantities print without trailing zeros: 3.0 as "3". Prices and amounts have two
        // decimals: 3 * 12.5 = 37.50.
        QTest::newRow("whole as real") << QVariant(3.0) << QVariant(12.5) << "3" << "12.50" << "37.50";
        QTest::newRow("half") << QVariant(2.5) << QVariant(1234.5) << "2.5" << "1,234.50" << "3,086.25";
        QTest::newRow("eighth") << QVariant(0.125) << QVariant(8) << "0.125" << "8.00" << "1.00";
        // Quantities are not grouped, amounts are: 2500000 against 25,000.00.
        QTest::newRow("two and a half million") << QVariant(2500000) << QVariant(0.01) << "2500000" << "0.01"
                                                << "25,000.00";
        // An absent quantity prints as 0 and makes the amount 0.00, and the line is still drawn.
        QTest::newRow("absent") << QVariant() << QVariant(5) << "0" << "5.00" << "0.00";
        QTest::newRow("price as text") << QVariant(2) << QVariant(QStringLiteral("19.99")) << "2" << "19.99" << "39.98";
        // A price that cannot be read as a number counts as 0. Its text is not printed, and the
        // bill still renders.
        QTest::newRow("price no number") << QVariant(2) << QVariant(QStringLiteral("面议")) << "2" << "0.00" << "0.00";
    }
    void cells()
    {
        QFETCH(QVariant, quantity);
        QFETCH(QVariant, price);
        QFETCH(QString, quantity_text);
        QFETCH(QString, price_text);
        QFETCH(QString, amount_text);
        Bill bill = make_bill(0);
        bill.items << item(QStringLiteral("扳手"), price, quantity);
        // The line was added after the Bill was built, so the amounts and the total have to be
        // worked out again.
        bill.recalc();
        const QList<PdfWord> words = vnk_test::pdf_words(render(bill, {}, QStringLiteral("cells.pdf")));
        // Quantity centred in its column, price and subtotal ending 6 pt inside theirs.
        const double quantity_mid = MARGIN + 22 + 112 + 58 + 30 + 17;
        // One match is expected on the whole page. The rows above avoid a quantity of 1, because
        // the number of the single line already prints as "1".
        const PdfWord q = only(words, quantity_text);
        QVERIFY(std::fabs((q.x_min + q.x_max) / 2 - quantity_mid) < 0.05);
        // Looks for an occurrence with the right edge asked for, since the same text may stand in
        // two columns: "0.00" is both price and amount in the last row.
        const auto ends_at = [&](const QString& text, double x) {
            for (const PdfWord& w : vnk_test::find_words(words, text))
                if (std::fabs(w.x_max - x) < 0.05)
                    return true;
            return false;
        };
        // The first six columns end at 26 + 310 = 336, so the price ends at 330. The amount ends
        // at 419.53 - 26 - 6 = 387.53.
        QVERIFY(ends_at(price_text, MARGIN + 310 - 6));
        QVERIFY(ends_at(amount_text, PAGE_W - MARGIN - 6));
        // The total is looked up with its currency sign in front, which sets it apart from the
        // same figure in the amount column.
        QCOMPARE(only(words, QStringLiteral("￥") + a5_kit::money(bill.total_amount)).x_max > 0, true);
    }

    // Figures too wide for their columns are drawn smaller, whole and inside their columns;
    // names and codes a little too wide are drawn smaller instead of cut.
    void wide_cells_shrink_data()
    {
        QTest::addColumn<QVariant>("quantity");
        QTest::addColumn<QVariant>("price");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("price_text");
        QTest::addColumn<QString>("amount_text");
        // The amount is 2500000 * 1237.5 = 3,093,750,000.00, sixteen characters for a column of
        // 57.53 pt.
        QTest::newRow("three billion") << QVariant(2500000) << QVariant(1237.5) << "扳手" << "M8"
                                       << "1,237.50" << "3,093,750,000.00";
        QTest::newRow("price of a billion") << QVariant(1) << QVariant(1234567890.12) << "扳手" << "M8"
                                            << "1,234,567,890.12" << "1,234,567,890.12";
        // Too wide even at the smallest size: drawn narrower, still whole and in its column.
        QTest::newRow("a thousand trillion") << QVariant(1000) << QVariant(999999999999.99) << "扳手" << "M8"
                                             << "999,999,999,999.99" << "999,999,999,999,990.00";
        // Fourteen Chinese characters at 8.5 pt need 119 pt, more than the 112 pt column. A small
        // excess like this shrinks the text; a larger one is cut, as the next test shows.
        QTest::newRow("name and code a little long") << QVariant(1) << QVariant(1) << "加厚不锈钢六角头全牙螺栓套装"
                                                     << "SUS304-M12X40" << "1.00" << "1.00";
    }
    void wide_cells_shrink()
    {
        QFETCH(QVariant, quantity);
        QFETCH(QVariant, price);
        QFETCH(QString, name);
        QFETCH(QString, model);
        QFETCH(QString, price_text);
        QFETCH(QString, amount_text);
        Bill bill = make_bill(0);
        bill.items << item(name, price, quantity, model);
        bill.recalc();
        const QString pdf = render(bill, {}, QStringLiteral("wide.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        // The price column runs from 282 to 336 and the amount column from there to the right
        // margin.
        const double price_left = MARGIN + 22 + 112 + 58 + 30 + 34;
        const double amount_left = price_left + 54;
        // Any occurrence inside the limits is enough, because price and amount are the same text
        // in some rows. Searching for whole words also proves that nothing was cut off.
        const auto inside = [&](const QString& text, double left, double right) {
            for (const PdfWord& w : vnk_test::find_words(words, text))
                if (w.x_min >= left && w.x_max <= right + 0.05)
                    return true;
            return false;
        };
        QVERIFY2(inside(price_text, price_left, amount_left - 6), qPrintable(price_text));
        QVERIFY2(inside(amount_text, amount_left, PAGE_W - MARGIN - 6), qPrintable(amount_text));
        // The total under the table, whole, right of its label.
        const PdfWord label = only(words, QStringLiteral("合计"));
        // The total has more room than the column above it, but it may not run left into its
        // label.
        QVERIFY(inside(QStringLiteral("￥") + amount_text, label.x_max, PAGE_W - MARGIN - 6));
        QVERIFY2(inside(name, MARGIN + 22, MARGIN + 22 + 112), qPrintable(name));
        QVERIFY2(inside(model, MARGIN + 22 + 112, MARGIN + 22 + 112 + 58), qPrintable(model));
    }

    // Texts too wide for their cells are cut and end in "…" inside the cell.
    void long_cells_are_cut()
    {
        Bill bill = make_bill(0);
        bill.items << item(QStringLiteral("加厚不锈钢六角头全牙螺栓螺丝螺母套装组合"), 1, 1,
                           QStringLiteral("SUS304-M12X150-FULL"), QStringLiteral("盒（十只装）"));
        // Five characters repeated twenty times make 100, far more than one line holds.
        bill.remark = QStringLiteral("送货上门，").repeated(20);
        const QList<PdfWord> words = vnk_test::pdf_words(render(bill, {}, QStringLiteral("long.pdf")));
        // Each cut text is a beginning of the original, ends in "…" and stays inside its room.
        const auto cut = [&](const QString& original, double right_edge) {
            for (const PdfWord& w : words) {
                // The remark may come back joined to its label. The label has three characters,
                // which mid(3) removes before comparing.
                const QString shown = w.text.startsWith(QStringLiteral("备注：")) ? w.text.mid(3) : w.text;
                // The first word that shares three leading characters with the original decides
                // the result. Test texts must therefore differ in their first three characters
                // from anything else on the bill.
                if (shown.size() < 3 || !original.startsWith(shown.left(3)))
                    continue;
                // A whole text fails here as well: the test wants a real cut, with the "…" in
                // place and fewer characters than the original.
                return shown.endsWith(QStringLiteral("…")) && original.startsWith(shown.chopped(1))
                       && shown.size() < original.size() && w.x_max <= right_edge + 0.01;
            }
            return false;
        };
        // The column starts at 48. After 5 pt of padding the text has 104 pt, which leaves 3 pt
        // free before the next column.
        QVERIFY(cut(bill.items.first().name, MARGIN + 22 + 5 + 104));
        // The same padding in a 58 pt column: 5 pt before the text, 50 pt for it and 3 pt after.
        QVERIFY(cut(bill.items.first().model, MARGIN + 22 + 112 + 5 + 50));
        // The remark starts 32 pt in, behind its label, and ends 2 pt short of the right margin.
        QVERIFY(cut(bill.remark, MARGIN + 32 + CONTENT_W - 34));
        // The unit, centred in its 30 pt column, keeps 2 pt on each side.
        const QList<PdfWord> units = vnk_test::find_words(words, QStringLiteral("盒（…"));
        QCOMPARE(units.size(), 1);
        // 30 pt less 2 pt on each side leaves 26 for the unit.
        QVERIFY(units.first().x_max - units.first().x_min <= 26 + 0.01);
    }

    // The header for companies with and without name, bills with and without number, customer
    // and phone, at its fixed places.
    // Whatever a bill prints can be copied out of it: characters outside the basic plane
    // included, in the number, the customer, the lines and the company, on every page; and the
    // document has no page beyond its own.
    void text_layer_holds_every_character_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("line_name");
        QTest::addColumn<int>("lines");
        // This character takes two UTF-16 units, so its QString has size 2, and forty of them have
        // size 80. A limit or a cut that counted QChars would halve the number or split a pair.
        const QString ji = QString::fromUcs4(U"\U00020BB7");
        // The number alone is made of such characters, the longest it may be, while everything
        // else but the company name stays plain.
        QTest::newRow("a number of 40 such characters") << ji.repeated(40) << QStringLiteral("五金店") << QStringLiteral("扳手") << 1;
        QTest::newRow("mixed in a name") << QStringLiteral("KD20261114-001") << QStringLiteral("张") + ji + QStringLiteral("五金")
                                         << QStringLiteral("扳手") << 1;
        QTest::newRow("several rare characters on two pages")
            << QStringLiteral("KD-") + QString::fromUcs4(U"\U0002A6B2\U00020BB7") << QStringLiteral("五金店")
            << QString::fromUcs4(U"\U0002000B\U00021413") + QStringLiteral("螺丝") << 40;
        QTest::newRow("none") << QStringLiteral("KD20261114-001") << QStringLiteral("五金店") << QStringLiteral("扳手") << 1;
    }
    void text_layer_holds_every_character()
    {
        QFETCH(QString, number);
        QFETCH(QString, customer);
        QFETCH(QString, line_name);
        QFETCH(int, lines);
        Bill bill = make_bill(0, number);
        bill.customer_name = customer;
        for (int i = 0; i < lines; ++i)
            bill.items << item(line_name, 10, 1, QStringLiteral("M%1").arg(i));
        bill.recalc();
        // The company name contains the character in each row, so even the row called "none" has
        // one on the page.
        const QString path = render(bill, QVariant::fromValue(make_company(QStringLiteral("𠮷野家五金"))), QStringLiteral("rare.pdf"));
        // As many pages as the same bill of plain characters: the pages the text map was learnt
        // on are gone.
        Bill plain = make_bill(lines);
        // Pagination depends on the number of lines, so a plain bill with as many lines gives the
        // page count to expect.
        const int pages = vnk_test::pdf_page_count(render(plain, QVariant::fromValue(make_company()), QStringLiteral("plain.pdf")));
        QCOMPARE(vnk_test::pdf_page_count(path), pages);
        // Blanks are taken out because text extraction may put spaces or line breaks between
        // characters that were drawn as one text.
        const QString text = vnk_test::without_space(vnk_test::pdf_text(path));
        for (const QString& printed : {QStringLiteral("单号：") + number, QStringLiteral("客户：") + customer,
                                       line_name, QString::fromUcs4(U"\U00020BB7") + QStringLiteral("野家五金")})
            QVERIFY2(text.contains(printed), qPrintable(printed + QStringLiteral(" not in ") + text));
        // The header is repeated on each page, so the number must be readable on each of them.
        for (int page = 1; page <= pages; ++page)
            QVERIFY(vnk_test::without_space(vnk_test::pdf_text(path, page)).contains(QStringLiteral("单号：") + number));
    }

    void header()
    {
        const QList<PdfWord> full = vnk_test::pdf_words(
            render(make_bill(1), QVariant::fromValue(make_company()), QStringLiteral("header-full.pdf")));
        const PdfWord shop = only(full, QStringLiteral("鑫达五金"));
        QCOMPARE(shop.x_min, MARGIN);
        // Positions in the header are fixed: name at 36, title at 38, number and date at 56, a
        // rule at 64 and the customer line at 82 pt from the top.
        QVERIFY(std::fabs(baseline(shop, 13) - 36) < 0.05);
        const PdfWord number = only(full, QStringLiteral("单号：KD20261114-001"));
        QCOMPARE(number.x_min, MARGIN);
        QVERIFY(std::fabs(baseline(number, 8) - 56) < 0.05);
        const PdfWord date = only(full, QStringLiteral("日期：2026-11-14"));
        QVERIFY(std::fabs(date.x_max - (PAGE_W - MARGIN)) < 0.05);
        // The title's characters are drawn apart and come back as separate words, so its last one,
        // 单, is used to find where the title ends.
        const PdfWord title = only(full, QStringLiteral("单"), 1);
        QVERIFY(std::fabs(title.x_max - (PAGE_W - MARGIN)) < 0.05);
        QVERIFY(std::fabs(baseline(title, 17) - 38) < 0.05);
        QVERIFY(std::fabs(baseline(only(full, QStringLiteral("客户：")), 9) - 82) < 0.05);
        // The name begins 30 pt after the margin, behind its label, and is a word of its own.
        QCOMPARE(only(full, QStringLiteral("五金店")).x_min, MARGIN + 30);
        QVERIFY(std::fabs(only(full, QStringLiteral("电话：13800001111")).x_max - (PAGE_W - MARGIN)) < 0.05);
        QVERIFY(rule_at(vnk_test::render_pdf_page(dir_ + QStringLiteral("/header-full.pdf"), 0, 288 / 72.0), 64));

        // Number, customer and phone are empty and there is no company, so each fallback in the
        // header is used at once.
        Bill bare = make_bill(1, QString());
        bare.customer_name.clear();
        bare.customer_phone.clear();
        const QString bare_pdf = render(bare, {}, QStringLiteral("header-bare.pdf"));
        const QString text = vnk_test::pdf_layout_text(bare_pdf);
        // A missing number becomes a dash and a missing customer becomes 散客. A missing phone is
        // left out together with its label.
        QVERIFY(text.contains(QStringLiteral("单号：—")));
        QVERIFY(text.contains(QStringLiteral("散客")));
        QVERIFY(!text.contains(QStringLiteral("电话")));
        // Without a company name the title is there once, on the right, and the name's place
        // stays empty (not "销售单 … 销售单").
        const QList<PdfWord> bare_words = vnk_test::pdf_words(bare_pdf);
        QCOMPARE(vnk_test::find_words(bare_words, QStringLiteral("售")).size(), 1);
        QVERIFY(std::fabs(only(bare_words, QStringLiteral("单"), 1).x_max - (PAGE_W - MARGIN)) < 0.05);
        // Without a number the document title is the bare word, with no blank after it.
        QCOMPARE(pdf_info::title_of(bare_pdf), QStringLiteral("销售单"));
        QCOMPARE(pdf_info::author_of(bare_pdf), QString());
        QCOMPARE(pdf_info::title_of(dir_ + QStringLiteral("/header-full.pdf")), QStringLiteral("销售单 KD20261114-001"));
        QCOMPARE(pdf_info::author_of(dir_ + QStringLiteral("/header-full.pdf")), QStringLiteral("鑫达五金"));
        // A number typed with spaces around it is titled with one space between the words.
        const QString spaced = render(make_bill(1, QStringLiteral("  KD-T \u3000")), {}, QStringLiteral("header-spaced.pdf"));
        // The blanks include U+3000, the ideographic space, so trimming ASCII spaces alone would
        // leave one in the title.
        QCOMPARE(pdf_info::title_of(spaced), QStringLiteral("销售单 KD-T"));

        // The 40 characters a number may hold, wide ones too, print whole and stop short of the
        // date (once they ran across it).
        const QString longest = QString(40, QChar(0x5382));
        const QList<PdfWord> long_words =
            vnk_test::pdf_words(render(make_bill(1, longest), {}, QStringLiteral("header-longest-number.pdf")));
        const PdfWord long_number = only(long_words, QStringLiteral("单号：") + longest);
        const PdfWord long_date = only(long_words, QStringLiteral("日期：2026-11-14"));
        // The number may shrink to make room. The date may not move, which the next check
        // confirms.
        QVERIFY2(long_number.x_max < long_date.x_min,
                 qPrintable(QStringLiteral("%1 / %2").arg(long_number.x_max).arg(long_date.x_min)));
        QVERIFY(std::fabs(long_date.x_max - (PAGE_W - MARGIN)) < 0.05);
    }

    // A logo moves the shop name and the number right by its width plus 8 pt.
    void header_logo_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<double>("text_x");
        // A logo is scaled to 24 pt high. A square one is then 24 wide, and the text starts at 26
        // + 24 + 8 = 58.
        QTest::newRow("square: 24 pt high") << QSize(80, 80) << 58.0;
        // At 24 pt high this one would be 168 wide, so the width limit of 70 decides: 26 + 70 + 8
        // = 104, and the logo is only 10 pt high.
        QTest::newRow("wide: 70 pt wide") << QSize(700, 100) << 104.0;
        // The company still names a logo here, but there is no such file. The bill renders and the
        // text stays at the margin.
        QTest::newRow("no logo file") << QSize() << 26.0;
    }
    void header_logo()
    {
        QFETCH(QSize, pixels);
        QFETCH(double, text_x);
        Company company = make_company();
        company.logo_path = QStringLiteral("logo.png");
        // The folder outlives a row, so the picture of an earlier row has to go, or the row
        // without a file would find it.
        QFile::remove(get_logos_dir() + QStringLiteral("/logo.png"));
        if (pixels.isValid()) {
            QImage logo(pixels, QImage::Format_ARGB32);
            // Partly transparent, so the pixel below is a mix with the white paper. The check
            // compares channels instead of expecting an exact colour.
            logo.fill(QColor(20, 90, 200, 180));
            QVERIFY(logo.save(get_logos_dir() + QStringLiteral("/logo.png")));
        }
        const QString pdf = render(make_bill(1), QVariant::fromValue(company), QStringLiteral("logo.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        QVERIFY(std::fabs(only(words, QStringLiteral("单号：KD20261114-001")).x_min - text_x) < 0.01);
        QVERIFY(std::fabs(only(words, QStringLiteral("鑫达五金")).x_min - text_x) < 0.01);
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 288 / 72.0);
        // The logo's blue inside its box (bottom edge 52 pt below the top).
        const QColor inside = page.pixelColor(qRound((MARGIN + 5) * 4), 48 * 4);
        // On white paper blue equals red, so the result is false exactly in the row without a
        // logo.
        QCOMPARE(inside.blue() > inside.red() + 40, pixels.isValid());
    }

    // Only the title takes the brand colour; a malformed colour leaves it black.
    void header_brand_colour_data()
    {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("coloured");
        // Blanks around the colour are ignored, but the form must be # and six digits. QColor
        // itself would accept "#C11" and "red" too, so its own check is not enough.
        QTest::newRow("brand red") << " #C81E1E " << true;
        QTest::newRow("short form") << "#C11" << false;
        QTest::newRow("name") << "red" << false;
        QTest::newRow("none") << "" << false;
    }
    void header_brand_colour()
    {
        QFETCH(QString, colour);
        QFETCH(bool, coloured);
        Company company = make_company();
        company.brand_color = colour;
        const QString pdf = render(make_bill(1), QVariant::fromValue(company), QStringLiteral("brand.pdf"));
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 288 / 72.0);
        // The limits are loose because smoothing at the edges of letters mixes the red with white.
        const auto has_red = [&](const QRect& area) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = page.pixelColor(x, y);
                    if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                        return true;
                }
            return false;
        };
        // The last 60 pt before the right margin, from 24 to 40 pt down, hold the title. The shop
        // name must stay out of this box.
        const QRect title(qRound((PAGE_W - MARGIN - 60) * 4), 24 * 4, 60 * 4, 16 * 4);
        QCOMPARE(has_red(title), coloured);
        // The title must be there in either colour. By Qt's gray weights #C81E1E comes to 88, so
        // the limit is 120 and not the near black expected of plain text.
        QVERIFY(darkest_gray(page, title) < 120);
        // The shop name and the number stay black.
        QVERIFY(!has_red(QRect(qRound(MARGIN * 4), 25 * 4, 50 * 4, 34 * 4)));
    }

    // The footer: total, optional remark, seller contact in its variants, signature line.
    void footer_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("contact");   // "" : none drawn
        // With both parts present a dot separates them. The label 电话 belongs to the phone, so a
        // lone address prints without it.
        QTest::newRow("phone and address") << "0571-88886666" << "杭州市建国北路8号" << "月底结"
                                           << "电话 0571-88886666  ·  杭州市建国北路8号";
        QTest::newRow("phone only") << "0571-88886666" << "" << "" << "电话 0571-88886666";
        QTest::newRow("address only") << "" << "杭州市建国北路8号" << "" << "杭州市建国北路8号";
        QTest::newRow("neither") << "" << "" << "" << "";
    }
    void footer()
    {
        QFETCH(QString, phone);
        QFETCH(QString, address);
        QFETCH(QString, remark);
        QFETCH(QString, contact);
        Bill bill = make_bill(0);
        bill.items << item(QStringLiteral("扳手"), 1234.5, 1);
        bill.remark = remark;
        bill.recalc();
        const QString pdf = render(bill, QVariant::fromValue(make_company(QStringLiteral("鑫达"), phone, address)),
                                   QStringLiteral("footer.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        const PdfWord total = only(words, QStringLiteral("￥1,234.50"));
        // The total ends at the same 387.53 pt as the amounts above it, and its baseline is 22 pt
        // below the table's end: 392 + 22 = 414.
        QVERIFY(std::fabs(total.x_max - 387.53) < 0.05);
        QVERIFY(std::fabs(baseline(total, 10) - 414) < 0.05);
        const PdfWord label = only(words, QStringLiteral("合计"));
        QVERIFY(std::fabs(label.x_max - 293.53) < 0.05);

        const PdfWord signature = only(words, QStringLiteral("客户签字：____________"));
        QVERIFY(std::fabs(signature.x_max - (PAGE_W - MARGIN)) < 0.05);
        // The signature line hangs from the bottom of the page: 595.28 - 26 - 56 = 513.28. The
        // total and the remark are placed from the end of the table instead.
        QVERIFY(std::fabs(baseline(signature, 8) - 513.28) < 0.05);
        const QString text = vnk_test::pdf_layout_text(pdf);
        if (contact.isEmpty()) {
            // The blank after 电话 matters: the customer's phone in the header is written with a
            // colon and stays on the page.
            QVERIFY(!text.contains(QStringLiteral("电话 ")));
            QVERIFY(!text.contains(QStringLiteral("杭州")));
        } else {
            // The layout text pads gaps with blanks, so both sides are reduced to single spaces
            // before comparing.
            QVERIFY2(text.simplified().contains(contact.simplified()), qPrintable(text));
            // The first part up to a blank is either the word 电话 or the whole address, and in both
            // cases it must start at the left margin.
            const QString first_word = contact.section(QLatin1Char(' '), 0, 0);
            const PdfWord start = only(words, first_word);
            QCOMPARE(start.x_min, MARGIN);
            QVERIFY(std::fabs(baseline(start, 7.5) - 513.28) < 0.05);
        }
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 288 / 72.0);
        // The rule above the signature line is drawn with or without a remark. The one at 424,
        // which is 392 + 32, appears only when there is a remark.
        QVERIFY(rule_at(page, 501.28));
        QCOMPARE(rule_at(page, 424), !remark.isEmpty());
        if (remark.isEmpty()) {
            QVERIFY(!text.contains(QStringLiteral("备注")));
        } else {
            QVERIFY(std::fabs(baseline(only(words, QStringLiteral("备注：")), 8.5) - 438) < 0.05);
            // The remark starts 32 pt in, behind its label. The left edge stays the same however
            // long the remark is.
            QCOMPARE(only(words, remark).x_min, MARGIN + 32);
        }
    }

    // Long phone numbers (two of them, an extension, a contact's name) print whole and overprint
    // nothing: the customer's name is cut before the customer's phone, the seller's address before
    // the line the customer signs on; short ones leave the line as it always was.
    void long_phones_overprint_nothing_data()
    {
        QTest::addColumn<QString>("customer_phone");
        QTest::addColumn<QString>("seller_phone");
        QTest::addColumn<QString>("address");
        const QString address = QStringLiteral("浙江省杭州市西湖区文三路电子信息街区100号鑫达大厦18楼1808室");
        QTest::newRow("short phones") << "13800001111" << "0571-88886666" << address;
        QTest::newRow("two numbers each") << "0571-88886666，13912345678" << "0571-88886666 / 13912345678" << address;
        QTest::newRow("an extension and a contact")
            << "0571-88886666 转 8001，13912345678（王经理），13800001111"
            << "0571-88886666 / 0571-88887777 / 13912345678 / 13800001111" << address;
        QTest::newRow("a long phone, no address") << "13800001111" << "0571-88886666 / 0571-88887777 / 13912345678 / 13800001111"
                                                  << "";
    }
    void long_phones_overprint_nothing()
    {
        QFETCH(QString, customer_phone);
        QFETCH(QString, seller_phone);
        QFETCH(QString, address);
        Bill bill = make_bill(1);
        // Longer than its share of the line, so the name is cut in each row and the phones decide
        // by how much.
        bill.customer_name = QStringLiteral("浙江省杭州市西湖区文三路电子信息街区鑫达五金机电设备批发有限公司第二分公司");
        bill.customer_phone = customer_phone;
        const QString pdf = render(bill, QVariant::fromValue(make_company(QStringLiteral("鑫达五金"), seller_phone, address)),
                                   QStringLiteral("long-phones.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        // The words printed on the line of `anchor`, left to right.
        const auto line_of = [&](const PdfWord& anchor) {
            // Words count as one line when their bottom edges differ by less than 1 pt.
            QList<PdfWord> line;
            for (const PdfWord& w : words)
                if (std::fabs(w.y_max - anchor.y_max) < 1)
                    line << w;
            // Sorted by left edge because the later checks compare neighbours, and the order of
            // words read from a PDF need not follow their position.
            std::sort(line.begin(), line.end(), [](const PdfWord& a, const PdfWord& b) { return a.x_min < b.x_min; });
            return line;
        };
        // Checks that the words of a line stay within the margins and do not overlap, then that
        // `whole` is in the joined text. Blanks are dropped on both sides, since a phone number
        // with spaces comes back as several words. A failing QVERIFY2 leaves only the lambda, but
        // the test is still recorded as failed.
        const auto check_line = [&](const QList<PdfWord>& line, const QString& whole) {
            QString text;
            for (int i = 0; i < line.size(); ++i) {
                text += line[i].text;
                QVERIFY2(line[i].x_min >= MARGIN - 0.05 && line[i].x_max <= PAGE_W - MARGIN + 0.05, qPrintable(line[i].text));
                if (i > 0)
                    QVERIFY2(line[i - 1].x_max <= line[i].x_min + 0.05,
                             qPrintable(QStringLiteral("%1 runs into %2").arg(line[i - 1].text, line[i].text)));
            }
            QVERIFY2(text.contains(vnk_test::without_space(whole)), qPrintable(text));
        };
        const QList<PdfWord> party = line_of(only(words, QStringLiteral("客户：")));
        check_line(party, QStringLiteral("电话：") + customer_phone);
        // Checked before party[1] and party[2] are used: the label, the name and at least one word
        // of the phone must be there.
        QVERIFY(party.size() >= 3);
        const PdfWord name = party[1];
        QVERIFY2(name.text.endsWith(QStringLiteral("…")) && bill.customer_name.startsWith(name.text.chopped(1)), qPrintable(name.text));
        // The name may take at most 55 % of the line, 202.14 pt, however short the phone is.
        QVERIFY(name.x_max - name.x_min <= CONTENT_W * 0.55 + 0.05);
        // The phone keeps its full width and pushes the end of the name to the left, with 12 pt
        // free between them.
        QVERIFY(name.x_max <= party[2].x_min - 12 + 0.05);
        const QList<PdfWord> sign_off = line_of(only(words, QStringLiteral("客户签字：____________")));
        check_line(sign_off, QStringLiteral("电话") + seller_phone);
        // The last word is the signature field, and the one before it ends the seller's contact.
        // The same 12 pt must stay free here.
        QVERIFY(sign_off.last().x_min - sign_off[sign_off.size() - 2].x_max >= 12 - 0.05);
        // With a short phone the name must use its share, so its width lies between 192.14 and
        // 202.14 pt. Without this lower limit, cutting the name too early would pass unnoticed.
        if (customer_phone == QLatin1String("13800001111"))   // as it always was: 55 % of the line
            QVERIFY(name.x_max - name.x_min > CONTENT_W * 0.55 - 10);
    }

    // Sample bills to look at (build/ui-gallery): 3 lines without logo, 40 lines with a logo
    // and a brand colour.
    void samples()
    {
        // In the build folder and not in dir_, so the samples are still there to look at after the
        // run.
        const QString gallery = QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery");
        QDir().mkpath(gallery);
        Bill small = make_bill(0);
        // The amounts are 600, 150 and 268, so the sample shows a total of 1,018.00.
        small.items << item(QStringLiteral("不锈钢六角螺栓 M8×80"), 1.2, 500, QStringLiteral("SUS-M8"))
                    << item(QStringLiteral("平垫圈 M8"), 0.15, 1000, QStringLiteral("DQ-8"), QStringLiteral("包"))
                    << item(QStringLiteral("手电钻（含电池两块）"), 268, 1, QStringLiteral("DZ-12V"), QStringLiteral("台"));
        small.remark = QStringLiteral("月底结清，送货到店");
        small.recalc();
        bill_renderer::render_bill_pdf(small, QVariant::fromValue(make_company()), gallery + QStringLiteral("/bill-3.pdf"));

        QImage logo(300, 120, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it has to be filled before painting.
        logo.fill(Qt::transparent);
        {
            // The painter lives in its own block, so it has finished with the image before save()
            // reads it.
            QPainter p(&logo);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(200, 30, 30));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(10, 10, 100, 100));
            p.drawRect(QRectF(130, 40, 160, 40));
        }
        QVERIFY(logo.save(get_logos_dir() + QStringLiteral("/gallery-logo.png")));
        Company company = make_company(QStringLiteral("杭州鑫达五金机电有限公司"));
        // Only the file name is stored; the folder is the one get_logos_dir() returns. At 24 pt
        // high this picture is 60 pt wide, below the limit of 70.
        company.logo_path = QStringLiteral("gallery-logo.png");
        company.brand_color = QStringLiteral("#C81E1E");
        Bill big = make_bill(40);
        big.remark = QStringLiteral("请核对数量，有问题三天内联系");
        bill_renderer::render_bill_pdf(big, QVariant::fromValue(company), gallery + QStringLiteral("/bill-40-logo.pdf"));
        // 40 lines fill two pages of 15 and leave 10 for the third.
        QCOMPARE(vnk_test::pdf_page_count(gallery + QStringLiteral("/bill-40-logo.pdf")), 3);
    }

    // The file is written beside the target and renamed: a failed rename leaves the earlier
    // file whole and no temporary behind; a missing folder is created; the path is absolute.
    void writing()
    {
        const QString target = dir_ + QStringLiteral("/keep/KD.pdf");
        // The "keep" folder does not exist yet, so this call also shows that it is created. An
        // absolute path comes back unchanged.
        QCOMPARE(bill_renderer::render_bill_pdf(make_bill(2), {}, target), target);
        const QByteArray before = vnk_test::read_file(target);
        QVERIFY(before.startsWith("%PDF"));
        {
            // The guard answers each file operation: an error code makes it fail, 0 lets it
            // through. Only the rename onto the target fails, so the new PDF has already been
            // written by then. The block ends the guard before the later renders.
            vnk_test::FaultGuard fault([&](FileOp op, const QString& path) {
                return op == FileOp::Rename && path == target ? EACCES : 0;
            });
            // Twenty lines instead of two make a different document, so a damaged or replaced
            // target would show in the comparison of bytes below.
            QVERIFY_THROWS_EXCEPTION(FileError, bill_renderer::render_bill_pdf(make_bill(20), {}, target));
        }
        QCOMPARE(vnk_test::read_file(target), before);
        QCOMPARE(QDir(dir_ + QStringLiteral("/keep")).entryList(QDir::Files), QStringList{QStringLiteral("KD.pdf")});

        const QString cwd = QDir::currentPath();
        // A relative path counts from the current folder, which is set to dir_ to make the result
        // predictable.
        QDir::setCurrent(dir_);
        const QString written = bill_renderer::render_bill_pdf(make_bill(1), {}, QStringLiteral("rel/one.pdf"));
        // Restored before the checks, because a failing check leaves the function at once and the
        // process would stay in dir_.
        QDir::setCurrent(cwd);
        QCOMPARE(written, dir_ + QStringLiteral("/rel/one.pdf"));
        QVERIFY(QFileInfo(written).isAbsolute() && QFileInfo::exists(written));
    }
};

VNK_TEST_MAIN(TestBillRenderer)
#include "tst_bill_renderer.moc"
