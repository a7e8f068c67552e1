// The long texts of the built-in contract and quotation workbooks, and of a shop template whose
// line cells wrap, as LibreOffice prints them: a line's name and merchant code print whole inside
// their own cell, as the built-in PDF shows them, whatever their length (Chinese names, codes with dashes, codes with no place to break,
// characters outside the basic plane). A text cut at its cell's edge still stands in the PDF's
// text, but its glyphs then run over the cells beside it (the number, the code, the title row
// above or the next line below), which is what the check looks for.
#include "excel_handler_fixture.h"
#include "support/external_readers.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"

#include <QFileInfo>
#include <QImage>
#include <QtTest>

namespace {

struct Shape {
    const char* row;
    QString name;
    QString model;
};

QList<Shape> shapes()
{
    const QString cjk = QStringLiteral("不锈钢六角头螺栓全牙加长型号特殊定制款式防腐镀锌工业级重型高强度");
    return {
        {"name of 11", cjk.left(11), QStringLiteral("M8")},
        {"name of 16", cjk.left(16), QStringLiteral("M8")},
        {"name of 20", cjk.left(20), QStringLiteral("M8")},
        {"name of 21", cjk.left(21), QStringLiteral("M8")},
        {"name of 32", cjk.left(32), QStringLiteral("M8")},
        {"name and code with dashes", cjk.left(24), QStringLiteral("SS304-M12x150-FULLTHREAD-LONG")},
        {"code of 40 without a break", QStringLiteral("螺栓"), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ")},
        {"name of letters and blanks", QStringLiteral("Hex bolt full thread stainless steel long special order"),
         QStringLiteral("HB-12")},
    };
}

// The words of `text` on the page in reading order, blanks and line breaks aside; the words of
// other cells read among them (a code on the same line as a wrapped name) are passed over.
// None when the page does not hold all of it.
QList<vnk_test::PdfWord> words_of(const QList<vnk_test::PdfWord>& words, const QString& text)
{
    const QString wanted = vnk_test::without_space(text);
    QList<vnk_test::PdfWord> out;
    QString rest = wanted;
    for (const vnk_test::PdfWord& w : words) {
        if (rest.isEmpty())
            break;
        // The first word must be the text's start, not a character it shares with another cell.
        if (rest.startsWith(w.text) && (!out.isEmpty() || w.text.size() >= std::min<qsizetype>(2, wanted.size()))) {
            out << w;
            rest = rest.mid(w.text.size());
        }
    }
    return rest.isEmpty() ? out : QList<vnk_test::PdfWord>();
}

// The x of the ruled line between the columns of two header words on the page (at four pixels a
// point), at the height `at` of a ruled row; a negative number when none is drawn there.
double rule_between(const QImage& page, const vnk_test::PdfWord& left, const vnk_test::PdfWord& right, double at)
{
    const int y = qRound(at * 4);
    for (int x = qRound(left.x_max * 4) + 2; x < qRound(right.x_min * 4) - 2; ++x)
        if (qGray(page.pixel(x, y)) < 200)
            return x / 4.0;
    return -1;
}

}  // namespace

class TestExcelHandlerTexts : public QObject {
    Q_OBJECT

    QString dir_;
    QStringList pdfs_;   // per shape: contract, quotation, shop template

    // The fixture's marker template with its name and code cells wrapping in columns of 20 and
    // 16, its line row 20 high, its header row ruled as its line row is.
    QString wrapping_template()
    {
        const QString path = dir_ + QStringLiteral("/折行.xlsx");
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        handler_fixture::marker_sheet(ws);
        ws.set_column_width(2, 20);
        ws.set_column_width(3, 16);
        ws.set_row_height(6, 20);
        for (int c = 1; c <= 8; ++c)
            ws.set_border(5, c, XlsxBorder::thin_box());
        for (int c : {2, 3}) {
            XlsxStyle st = ws.style(6, c);
            st.alignment.wrap = true;
            st.alignment.horizontal = QStringLiteral("center");
            st.alignment.vertical = QStringLiteral("center");
            ws.set_style(6, c, st);
        }
        wb.save(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        handler_fixture::enter_test_world();
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        dir_ = vnk_test::make_temp_dir();
        auto engine = handler_fixture::engine();
        const QString shop = wrapping_template();
        QStringList books;
        int k = 0;
        for (const Shape& s : shapes()) {
            Contract c = handler_fixture::contract(2);
            c.number = QStringLiteral("SC-TEXT-%1").arg(++k);
            c.items[0].name = s.name;
            c.items[0].model = s.model;
            c.customer->name = QStringLiteral("长文客户%1").arg(k);   // a folder each
            books << engine->_generate_contract_file(c).path << engine->_generate_quote_file(c).path;
            c.number = QStringLiteral("SC-SHOP-%1").arg(k);
            books << engine->_generate_excel_from_template(shop, c, QStringLiteral("contract")).path;
        }
        pdfs_ = vnk_test::libreoffice_convert_all(books, dir_ + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("pdf"));
        QCOMPARE(pdfs_.size(), books.size());
    }
    void cleanupTestCase() { handler_fixture::leave_test_world(); }

    void long_texts_print_whole_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("kind");   // 0 contract, 1 quotation, 2 shop template
        int i = 0;
        for (const Shape& s : shapes()) {
            QTest::addRow("contract, %s", s.row) << i << 0;
            QTest::addRow("quotation, %s", s.row) << i << 1;
            QTest::addRow("shop template, %s", s.row) << i++ << 2;
        }
    }
    void long_texts_print_whole()
    {
        QFETCH(int, index);
        QFETCH(int, kind);
        const Shape shape = shapes().at(index);
        const QString pdf = pdfs_.value(3 * index + kind);
        QVERIFY(QFileInfo(pdf).isFile());
        const QList<vnk_test::PdfWord> words = vnk_test::pdf_words(pdf);
        const QList<vnk_test::PdfWord> name = words_of(words, shape.name);
        const QList<vnk_test::PdfWord> model = words_of(words, shape.model);
        QVERIFY2(!name.isEmpty(), qPrintable(shape.name));
        QVERIFY2(!model.isEmpty(), qPrintable(shape.model));
        // The cells of the name and the code: between the rules of the header row's columns,
        // under the header row and above the next line.
        const QImage page = vnk_test::render_pdf_page(pdf, 0, 4);
        const vnk_test::PdfWord number_title = vnk_test::only_word(words, QStringLiteral("序号"));
        const vnk_test::PdfWord name_title = vnk_test::only_word(words, QStringLiteral("商品名称"));
        const vnk_test::PdfWord model_title = vnk_test::only_word(words, kind == 2 ? QStringLiteral("规格型号") : QStringLiteral("商品编码"));
        const vnk_test::PdfWord unit_title = vnk_test::only_word(words, QStringLiteral("单位"));
        const vnk_test::PdfWord next = vnk_test::only_word(words, QStringLiteral("六角螺栓2号"));
        const double ruled = (name_title.y_min + name_title.y_max) / 2;
        const double rules[] = {rule_between(page, number_title, name_title, ruled), rule_between(page, name_title, model_title, ruled),
                                rule_between(page, model_title, unit_title, ruled)};
        for (double x : rules)
            QVERIFY(x > 0);
        const auto inside = [&](const QList<vnk_test::PdfWord>& text, double left, double right) {
            for (const vnk_test::PdfWord& w : text) {
                const QString where = QStringLiteral("「%1」 at x %2–%3, y %4–%5; its cell x %6–%7, y %8–%9")
                                          .arg(w.text).arg(w.x_min).arg(w.x_max).arg(w.y_min).arg(w.y_max)
                                          .arg(left).arg(right).arg(name_title.y_max).arg(next.y_min);
                if (w.x_min < left || w.x_max > right || w.y_min < name_title.y_max || w.y_max > next.y_min)
                    return where;
            }
            return QString();
        };
        const QString name_out = inside(name, rules[0], rules[1]);
        QVERIFY2(name_out.isEmpty(), qPrintable(name_out));
        const QString model_out = inside(model, rules[1], rules[2]);
        QVERIFY2(model_out.isEmpty(), qPrintable(model_out));
    }
};

VNK_TEST_MAIN(TestExcelHandlerTexts)
#include "tst_excel_handler_texts.moc"
