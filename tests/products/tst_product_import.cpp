// Product sheets in: scheme detection, the number and link rules of single cells, sheets made by
// openpyxl and LibreOffice for each scheme (the shop's own column order, ERP exports with their
// instruction rows), hostile files refused with a Chinese message, the merge into the
// catalogue, and the blank template workbooks read back.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "platform/runtime_paths.h"
#include "products/product_export.h"
#include "products/product_import.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_stream_writer.h"

using namespace product_import;

namespace {

// The Chinese literals need decoding as UTF-8; fromLatin1, used for the ASCII names further down,
// would turn each byte into a character of its own.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// One product as a test table states it. Price and cost are text with two decimals, as the
// importer returns them, so "5.00" and "5" are different expectations. Stock, weight and link may
// be left at their defaults for a row that has none.
struct Expected {
    QString name, model, unit, price, cost;
    double stock = 0, weight = 0;
    QString link;
};

// Folds the eight compared fields into one string, so that a whole list can be checked with one
// QCOMPARE and a mismatch shows the row in readable form. QString::number prints six significant
// digits: 10.001 and 0.163 come out in full, while differences beyond the sixth digit are not
// seen.
QString line_of(const Product& p)
{
    return QStringList{p.name, p.model, p.unit, p.price, p.cost_price, QString::number(p.stock),
                       QString::number(p.weight), p.image_url}
        .join(QLatin1Char('|'));
}

// Must keep the field order and number format of the Product overload above; the two strings are
// compared character by character, so a field added to one has to be added to the other at the
// same place.
QString line_of(const Expected& e)
{
    return QStringList{e.name, e.model, e.unit, e.price, e.cost, QString::number(e.stock), QString::number(e.weight), e.link}
        .join(QLatin1Char('|'));
}

// Keeps the order of the sheet's rows, so a comparison also fails when the right products come
// back in another order. Each entry must hold a product, since the pointer is dereferenced
// unchecked.
QStringList lines(const QList<SheetProduct>& list)
{
    QStringList out;
    for (const SheetProduct& p : list)
        out << line_of(*p.product);
    return out;
}

// Builds an imported row for the merge tests. The filled set names the fields the merge may
// overwrite, by default just the price; std::nullopt stands for a row that carries no such set,
// which is different from an empty set.
SheetProduct sheet_product(const QString& name, const QString& model, const QString& price,
                           std::optional<QSet<QString>> filled = QSet<QString>{QStringLiteral("price")})
{
    auto p = std::make_shared<Product>();
    p->name = name;
    p->model = model;
    p->price = price;
    return {p, std::move(filled)};
}

// Builds a product as the catalogue holds it. The merge changes such objects in place, so a test
// keeps the returned pointer and looks at its fields afterwards.
std::shared_ptr<Product> stored(const QString& name, const QString& model, const QString& price, const QString& unit)
{
    auto p = std::make_shared<Product>();
    p->name = name;
    p->model = model;
    p->price = price;
    p->unit = unit;
    return p;
}

}  // namespace

// Reads a sheet the test expects to read. An import error then fails only the test function that
// met it: left to escape, it would end the whole test program and hide every later result.
#define READ_PRODUCTS(out, ...)                                                          \
    ReadOutcome out;                                                                     \
    try {                                                                                \
        out = read_products(__VA_ARGS__);                                                \
    } catch (const std::exception& e) {                                                  \
        QFAIL(qPrintable(QStringLiteral("unexpected import error: ") + error_message(e))); \
    }

// QtTest runs the private slots in turn, after initTestCase, and calls a slot once for each row of
// the slot with the same name plus "_data". The tests share one folder of sheets: initTestCase
// fills it, most tests read from it, and a few add files under names of their own. No test needs
// another one to have run before it, so a single function can be started alone.
class TestProductImport : public QObject {
    Q_OBJECT

private:
    // The folder made by initTestCase, empty until then. It holds the generated sheets, the large
    // ones (big_*), the LibreOffice copies in "lo" and the blank templates.
    QString dir_;

    // The large sheets of large_shop_sheets, made once.
    void write_large_sheets()
    {
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        QList<Product> catalogue;
        catalogue.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            // Each field follows from i, so the reading test can work out any row. For the last
            // one, i = 99999: the model is SKU0099999 and the price is 99999 % 900 + 1 = 100 with
            // the cents 99, "100.99".
            Product p;
            p.name = s("不锈钢花洒 %1号").arg(i);
            p.model = QStringLiteral("SKU%1").arg(i, 7, 10, QLatin1Char('0'));
            p.unit = s("个");
            p.price = QStringLiteral("%1.%2").arg(i % 900 + 1).arg(i % 100, 2, 10, QLatin1Char('0'));
            p.cost_price = QStringLiteral("%1.50").arg(i % 600 + 1);
            // Whole stocks from 0 to 49 and weights with at most three decimals.
            p.stock = i % 50;
            p.weight = (i % 2000) / 1000.0;
            p.image_url = QStringLiteral("https://img.example.com/p/%1.jpg").arg(p.model);
            catalogue.append(p);
        }
        // The file names big_<key>.xlsx are repeated in large_shop_sheets_data; change both
        // together.
        for (const char* key : {"vnk", "wangdian", "jushuitan"})
            product_export::export_products(catalogue, QDir(dir_).filePath(QStringLiteral("big_%1.xlsx").arg(QLatin1String(key))),
                                            {}, QString::fromLatin1(key));
        // Every one of the 聚水潭 skeleton's 107 columns filled in every row.
        const XlsxWorkbook skeleton = XlsxWorkbook::load(product_export::template_path(QStringLiteral("jushuitan")));
        // Only the header row of the skeleton is used: it gives the number of columns and, below,
        // the label that decides what each column is filled with.
        const XlsxSheet& head = skeleton.sheet(skeleton.active_sheet());
        XlsxStreamWriter out;
        // One row buffer, reused for all rows. That works because each branch of the loop below
        // assigns a value, so no cell keeps the one from the row before.
        std::vector<XlsxStreamWriter::Cell> cells(size_t(head.max_col()));
        QCOMPARE(head.max_col(), 107);
        // The header goes in through the workbook, and the streamed rows then start at row 2,
        // below it.
        for (int c = 1; c <= head.max_col(); ++c)
            out.workbook().sheet(0).set_value(1, c, head.value(1, c));
        // Labels whose cells must be numbers. The last else gives the other columns text, which
        // would be refused as a price, weight or stock.
        const QSet<QString> numbers = {s("市场|吊牌价"), s("基本售价"), s("重量"), s("虚拟库存数")};
        out.begin_rows(0, 2);
        for (int r = 0; r < 30000; ++r) {
            for (int c = 0; c < head.max_col(); ++c) {
                // The label picks the value. Number columns get r % 1000 + 0.5, but for 虚拟库存数 the
                // added term cancels that and leaves r itself. For r = 29999 the price is 999.5
                // and the stock 29999, which large_shop_sheets checks. Other columns repeat after
                // 500 rows, so each has 500 different texts.
                const QString h = head.value(1, c + 1).to_string();
                if (h == s("商品编码"))
                    cells[size_t(c)].value = XlsxValue::text(QStringLiteral("JS%1").arg(r, 6, 10, QLatin1Char('0')));
                else if (h == s("商品名称"))
                    cells[size_t(c)].value = XlsxValue::text(s("马桶盖 %1 号").arg(r));
                else if (numbers.contains(h))
                    cells[size_t(c)].value = XlsxValue::number(r % 1000 + 0.5 + (h == s("虚拟库存数") ? r - r % 1000 - 0.5 : 0));
                else
                    cells[size_t(c)].value = XlsxValue::text(s("值%1-%2").arg(c).arg(r % 500));
            }
            out.write_row(cells);
        }
        // The rows have to be ended before the workbook is saved.
        out.end_rows();
        out.save(QDir(dir_).filePath(QStringLiteral("big_full_field.xlsx")));
    }

    // Path of a sheet in the shared folder; the names are plain ASCII.
    QString sheet(const char* name) const { return QDir(dir_).filePath(QString::fromLatin1(name)); }

    // Turns the outcome of a read into text that can be compared: the importer's message when it
    // refuses the file, "<no error>" when it reads it, and a marked text for any other exception.
    // Errors of single rows do not show here, since they come back in the outcome and are not
    // thrown.
    QString import_error(const QString& path, const QString& key = QStringLiteral("auto"))
    {
        // ProductImportError has to be caught ahead of std::exception: handlers are tried in
        // order, and the general one would take import errors too and return them in the marked
        // form.
        try {
            read_products(path, key);
        } catch (const ProductImportError& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QStringLiteral("<not an import error: %1>").arg(error_message(e));
        }
        return QStringLiteral("<no error>");
    }

private slots:
    void initTestCase()
    {
        // Set before the check for openpyxl, because the script below gets this folder as its
        // argument and writes the sheets into it.
        dir_ = vnk_test::make_temp_dir(QStringLiteral("sheets"));
        // A skip in initTestCase skips all the test functions, as none of them is run without its
        // sheets.
        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("openpyxl is not installed");
        // Collects what the script prints, so that a failed run shows the reason in the test's own
        // message.
        QString output;
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(),
                                       {QStringLiteral(VNK_TEST_SOURCE_DIR "/products/product_sheets.py"), dir_},
                                       120000, &output),
                 qPrintable(output));
    }

    void detect_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QString>("key");
        // This row and the next differ only in the wholesale price label: 批发价 means wangdian and
        // 批发价(元) means vnk, though the other three labels are the same.
        QTest::newRow("wangdian without yuan") << QStringList{s("规格名称"), s("商家编码"), s("批发价"), s("成本价")} << "wangdian";
        QTest::newRow("vnk with yuan") << QStringList{s("规格名称"), s("商家编码"), s("批发价(元)"), s("成本价")} << "vnk";
        // 商家编码 occurs in the other schemes too, but one label that belongs to jushuitan decides.
        QTest::newRow("jushuitan wins") << QStringList{s("商家编码"), s("市场|吊牌价")} << "jushuitan";
        QTest::newRow("goods name") << QStringList{s("货品名称"), s("零售价")} << "wangdian";
        // Detection has no "unknown" answer. Labels it cannot place, and an empty row, give vnk;
        // whether needed columns are missing is a question for the read, not for the detection.
        QTest::newRow("unrelated") << QStringList{s("名称"), s("价格")} << "vnk";
        QTest::newRow("empty row") << QStringList{} << "vnk";
        // Brackets typed with a Chinese input method count as the ASCII ones; without that, this
        // header would miss the 批发价(元) label.
        QTest::newRow("full-width brackets") << QStringList{s("规格名称"), s("批发价（元）")} << "vnk";
    }
    void detect()
    {
        QFETCH(QStringList, headers);
        QFETCH(QString, key);
        QCOMPARE(detect_template(headers), key);
    }

    void schemes()
    {
        // The order of the list is part of what is tested: vnk comes first and jushuitan last.
        QCOMPARE(TEMPLATES().size(), 3);
        QCOMPARE(TEMPLATES().at(0)->key, QStringLiteral("vnk"));
        QCOMPARE(TEMPLATES().at(2)->key, QStringLiteral("jushuitan"));
        QCOMPARE(get_template(QStringLiteral("wangdian")).label, s("旺店通标准模板"));
        // Keys are matched with their letter case: "auto" asks read_products to detect the scheme,
        // while "Auto" is an unknown key.
        QCOMPARE(import_error(sheet("shop.xlsx"), QStringLiteral("Auto")), s("未知的商品导入模板：Auto"));
        // "auto" is understood by read_products alone. get_template knows only real schemes and
        // has to throw; if it returned, the QFAIL after it would end the test.
        try {
            get_template(QStringLiteral("auto"));
            QFAIL("auto is no scheme");
        } catch (const ProductImportError& e) {
            QCOMPARE(e.message(), s("未知的商品导入模板：auto"));
        }
        // Instruction rows exist for the ERP scheme only.
        const QList<XlsxValue> row{XlsxValue(), XlsxValue::text(s("xx举例SKUyy")), XlsxValue::number(3)};
        // The marker is found inside a longer text, and the empty cell and the number beside it do
        // not matter. The same row is data for vnk, whose scheme has no such markers, and a row of
        // empty cells is no instruction row in any case.
        QVERIFY(_is_hint_row(row, JUSHUITAN_TEMPLATE.skip_markers));
        QVERIFY(!_is_hint_row(row, VNK_TEMPLATE.skip_markers));
        QVERIFY(!_is_hint_row({XlsxValue(), XlsxValue()}, JUSHUITAN_TEMPLATE.skip_markers));
    }

    void to_float_data()
    {
        // A row expects either a number or a message. Where the error is not empty, the number
        // stays 0.0 and has no meaning.
        QTest::addColumn<XlsxValue>("value");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << XlsxValue() << 0.0 << "";
        // An empty text counts as an empty cell and gives 0, but a text of blanks alone, further
        // down, is refused: something was typed there that is no number.
        QTest::newRow("empty text") << XlsxValue::text("") << 0.0 << "";
        QTest::newRow("yuan sign and commas") << XlsxValue::text(s("¥1,200.00")) << 1200.0 << "";
        QTest::newRow("full-width yen and comma") << XlsxValue::text(s("￥1，200元")) << 1200.0 << "";
        QTest::newRow("inner blank") << XlsxValue::text("1 200") << 1200.0 << "";
        QTest::newRow("exponent") << XlsxValue::text("1e3") << 1000.0 << "";
        QTest::newRow("number cell") << XlsxValue::number(29.905) << 29.905 << "";
        // Text that is no number at all gives a message without the cell name. The cell, D4 here,
        // is named only in the messages about unclear commas.
        QTest::newRow("letters") << XlsxValue::text("abc") << 0.0 << s("第 4 行：批发价「abc」不是数字");
        QTest::newRow("only blanks") << XlsxValue::text("  ") << 0.0 << s("第 4 行：批发价「  」不是数字");
        QTest::newRow("infinity word") << XlsxValue::text("inf") << 0.0 << s("第 4 行：批发价「inf」不是数字");
        QTest::newRow("two points") << XlsxValue::text("1.2.3") << 0.0 << s("第 4 行：批发价「1.2.3」不是数字");
        // Commas: a thousands separator only before groups of exactly three digits; a single comma
        // between digits is a decimal mark; anything else is refused, never read 100 times too high.
        const QString unclear = s("看不出是多少：逗号只能用来分千位（如 1,200.00），小数请用小数点（如 12.50）");
        QTest::newRow("yuan sign") << XlsxValue::text(s("¥12.50")) << 12.5 << "";
        QTest::newRow("full-width yuan sign and yuan") << XlsxValue::text(s("￥12.50元")) << 12.5 << "";
        QTest::newRow("thousands with cents") << XlsxValue::text("1,200.00") << 1200.0 << "";
        QTest::newRow("thousands") << XlsxValue::text("12,345") << 12345.0 << "";
        // Compare with 12,345 above: two digits after the single comma make it a decimal mark, so
        // this is 12.5 and not 1250.
        QTest::newRow("decimal comma, two places") << XlsxValue::text("12,50") << 12.5 << "";
        QTest::newRow("decimal comma, whole") << XlsxValue::text("8,00") << 8.0 << "";
        QTest::newRow("decimal comma, one place") << XlsxValue::text("12,5") << 12.5 << "";
        // Three digits follow the comma, which would make a thousands group, but a number does not
        // start with a lone 0 group. So it is the decimal 0.163 and not 163.
        QTest::newRow("decimal comma after 0") << XlsxValue::text("0,163") << 0.163 << "";
        QTest::newRow("full-width digits and comma") << XlsxValue::text(s("１，２００")) << 1200.0 << "";
        QTest::newRow("full-width decimal comma") << XlsxValue::text(s("１２,５")) << 12.5 << "";
        // The point comes before the comma, so neither reading of the comma fits, and the cell is
        // refused instead of guessed at.
        QTest::newRow("point thousands, comma decimals")
            << XlsxValue::text("1.234,56") << 0.0 << s("第 4 行：批发价「1.234,56」（单元格 D4）") + unclear;
        QTest::newRow("commas everywhere") << XlsxValue::text("1,2,3") << 0.0 << s("第 4 行：批发价「1,2,3」（单元格 D4）") + unclear;
        QTest::newRow("uneven groups") << XlsxValue::text("1,23,456") << 0.0
                                       << s("第 4 行：批发价「1,23,456」（单元格 D4）") + unclear;
    }
    void to_float()
    {
        QFETCH(XlsxValue, value);
        QFETCH(double, number);
        QFETCH(QString, error);
        // Both outcomes are checked against the same row. If a cell that should be refused is read
        // as 0, the QCOMPARE passes, and the QVERIFY on the empty error then fails. If a good cell
        // is refused, its message is compared with an empty text and fails as well.
        try {
            QCOMPARE(_to_float(value, s("批发价"), 4, QStringLiteral("D4")), number);
            QVERIFY(error.isEmpty());
        } catch (const ProductImportError& e) {
            QCOMPARE(e.message(), error);
        }
    }

    void first_image_url_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("link");
        // Parts are split at blanks, and the first one that is a link is taken, not simply the
        // first part.
        QTest::newRow("file name then link") << "a.jpg https://x/y.png" << "https://x/y.png";
        // A link without a protocol gets https: put in front.
        QTest::newRow("protocol-relative") << "//img/x.jpg" << "https://img/x.jpg";
        QTest::newRow("capital protocol kept") << "HTTP://X" << "HTTP://X";
        // The comma splits only where the text before it is itself a link. Here the part starts
        // with a file name, so the cell as a whole gives no link.
        QTest::newRow("file name joined by comma") << "a.jpg,https://x" << "";
        // A comma inside a link stays part of it. Only one followed by a new link, as in the next
        // row, ends the first link; cutting at each comma would lose the w_100 here.
        QTest::newRow("comma inside processing") << "https://x/a.jpg?x-oss-process=image/resize,w_100"
                                                 << "https://x/a.jpg?x-oss-process=image/resize,w_100";
        QTest::newRow("two links by comma") << "https://a/1.jpg,https://a/2.jpg" << "https://a/1.jpg";
        // The full-width semicolon separates too, and a leading one leaves an empty part that is
        // passed over.
        QTest::newRow("full-width separators") << s("；https://a/1.jpg；https://a/2.jpg") << "https://a/1.jpg";
        QTest::newRow("no link") << "photo.png" << "";
        QTest::newRow("blank") << "   " << "";
    }
    void first_image_url()
    {
        QFETCH(QString, cell);
        QFETCH(QString, link);
        QCOMPARE(_first_image_url(cell), link);
    }

    void sheets_per_scheme_data()
    {
        // key is what the caller asks for, used is the scheme the read reports. They differ where
        // "auto" leaves the choice to detection.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QStringList>("products");
        QTest::addColumn<QStringList>("errors");
        // Cells rounded on the way in and named: stocks beyond three decimals, then prices
        // beyond cents, each as "stock:A10" or "price:C2".
        QTest::addColumn<QStringList>("rounded");
        // A bad row costs only itself: rows 5, 6, 8 and 9 are reported and the other four products
        // still come in. The numbers are those of the sheet, header included, so a user can find
        // the row. A negative stock passes, while a negative price, cost or weight is refused.
        QTest::newRow("shop's own order")
            << "shop.xlsx" << "auto" << "vnk"
            << QStringList{line_of(Expected{s("不锈钢花洒"), "00123", s("个"), "29.91", "18.00", 20, 0.163,
                                            "https://img.example.com/a.png"}),
                           line_of(Expected{s("角阀 4分"), "123", s("只"), "1200.00", "0.00", 5, 0.2,
                                            "https://cdn.example.com/b.jpg"}),
                           // A short stock is a stock (sales take no floor); a fourth decimal is
                           // rounded to three.
                           line_of(Expected{s("软管"), "H1", s("条"), "5.00", "0.00", -1, 0, ""}),
                           line_of(Expected{s("阀芯"), "F1", s("个"), "3.00", "0.00", 10.001, 0, ""})}
            << QStringList{s("第 5 行：规格名称不能为空"), s("第 6 行：批发价「abc」不是数字"),
                           s("第 8 行：成本价「   」不是数字"), s("第 9 行：批发价/成本价/重量不能为负数")}
            << QStringList{"stock:A10", "price:C2"};
        // The 0.00 of the second product comes without an error and without a rounded cell. The
        // scheme is given by the caller here, not detected.
        QTest::newRow("formula without result")
            << "formula.xlsx" << "vnk" << "vnk"
            << QStringList{line_of(Expected{s("三通"), "", "", "3.00", "0.00", 0, 0, ""}),
                           line_of(Expected{s("弯头"), "", "", "0.00", "0.00", 0, 0, ""})}
            << QStringList{}
            << QStringList{};
        // The link keeps the comma of its processing part, as in first_image_url.
        QTest::newRow("wangdian export")
            << "wangdian.xlsx" << "auto" << "wangdian"
            << QStringList{line_of(Expected{s("花洒套装 银色"), "WD-001", s("套"), "199.00", "120.00", 8, 1.5,
                                            "https://x/y.jpg?x-oss-process=image/resize,w_100"})}
            << QStringList{s("第 3 行：规格名称不能为空")}
            << QStringList{};
        // Instruction rows give neither a product nor an error, but they still count: the row
        // without a name is reported as row 5 of the sheet.
        QTest::newRow("jushuitan export with its instruction rows")
            << "jushuitan.xlsx" << "auto" << "jushuitan"
            << QStringList{line_of(Expected{s("马桶盖"), "JS-001", s("个"), "89.00", "60.00", 3, 2.1, "https://a/1.jpg"})}
            << QStringList{s("第 5 行：规格名称不能为空")}
            << QStringList{};
        // A header with no rows below is read as an empty list. Only a sheet without any content
        // is refused as a file, see whole_file_refused_data.
        QTest::newRow("header only") << "header_only.xlsx" << "auto" << "vnk" << QStringList{} << QStringList{}
            << QStringList{};
        QTest::newRow("decimal commas")
            << "decimal_comma.xlsx" << "auto" << "vnk"
            << QStringList{line_of(Expected{s("花洒"), "", "", "12.50", "8.00", 0, 0.163, ""}),
                           line_of(Expected{s("角阀"), "", "", "1200.00", "12.50", 0, 0, ""}),
                           line_of(Expected{s("三通"), "", "", "12.50", "12.50", 0, 0, ""})}
            << QStringList{s("第 4 行：批发价「1.234,56」（单元格 B4）看不出是多少：逗号只能用来分千位（如 1,200.00），"
                             "小数请用小数点（如 12.50）"),
                           s("第 6 行：批发价「1,2,3」（单元格 B6）看不出是多少：逗号只能用来分千位（如 1,200.00），"
                             "小数请用小数点（如 12.50）")}
            << QStringList{};
        QTest::newRow("merged title row above the header")
            << "title_row.xlsx" << "auto" << "vnk"
            << QStringList{line_of(Expected{s("不锈钢花洒"), "T-01", s("个"), "29.90", "0.00", 20, 0, ""}),
                           line_of(Expected{s("角阀"), "T-02", s("只"), "12.50", "0.00", 5.5, 0, ""})}
            << QStringList{}
            << QStringList{};
        // The scheme has to come from the real header and not from the group labels above it. Row
        // numbers in errors still count from the top of the sheet.
        QTest::newRow("a row of column groups above the header")
            << "two_header_rows.xlsx" << "auto" << "wangdian"
            << QStringList{line_of(Expected{s("马桶盖"), "WD-101", s("个"), "89.00", "60.00", 0, 0, ""})}
            << QStringList{s("第 4 行：规格名称不能为空")}
            << QStringList{};
        QTest::newRow("a two-row header with labels merged down")
            << "header_merged_down.xlsx" << "auto" << "wangdian"
            << QStringList{line_of(Expected{s("浴霸"), "WD-201", s("台"), "399.00", "260.00", 0, 0, ""})}
            << QStringList{}
            << QStringList{};
        // Header cells with a blank around them are read (the header is trimmed); a date or time
        // where a number or a code belongs rejects its row naming the cell; a code of more digits
        // than a number cell keeps is refused, one of 15 kept; prices with a third decimal are
        // rounded to cents and named, as a stock's fourth decimal is.
        const QString as_number = s("，不是数字；请把这一格改成数字后再导入");
        // Rows 2 to 6 are refused with one message each, and the rows after them are kept. C7 and
        // C8 are listed after D9 because the test appends the price cells after the stock cells,
        // not in sheet order.
        QTest::newRow("odd cells")
            << "odd_cells.xlsx" << "auto" << "vnk"
            << QStringList{line_of(Expected{s("阀芯"), "123456789012345", "", "12.35", "0.00", 1, 0, ""}),
                           line_of(Expected{s("地漏"), "D-08", "", "12.35", "0.00", 2, 0, ""}),
                           line_of(Expected{s("接头"), "D-09", "", "12.30", "0.00", 2.001, 0, ""}),
                           line_of(Expected{s("水嘴"), "654321", "", "15.50", "0.00", 3, 0.25, ""})}
            << QStringList{s("第 2 行：批发价（单元格 C2）是日期或时间「2024-01-02」") + as_number,
                           s("第 3 行：库存（单元格 D3）是日期或时间「2024-03-05 08:30」") + as_number,
                           s("第 4 行：重量（单元格 E4）是日期或时间「12:00」") + as_number,
                           s("第 5 行：商家编码（单元格 B5）是日期「2024-05-01」，不是编码；请把这一列设成文本、填回编码后再导入"),
                           s("第 6 行：商家编码（单元格 B6）在表格里存成了数字，超过 15 位的数字后几位已丢失；"
                             "请把这一列设成文本、填回完整的编码后再导入")}
            << QStringList{"stock:D9", "price:C7", "price:C8"};
    }
    void sheets_per_scheme()
    {
        QFETCH(QString, file);
        QFETCH(QString, key);
        QFETCH(QString, used);
        QFETCH(QStringList, products);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, rounded);
        // The macro declares read in this scope and returns from the function when the import
        // throws, so the lines below always have a complete outcome.
        READ_PRODUCTS(read, QDir(dir_).filePath(file), key);
        QCOMPARE(read.key, used);
        QCOMPARE(lines(read.products), products);
        QCOMPARE(read.errors, errors);
        // Joins the two lists of rounded cells into one, stocks first, in the form the table uses.
        // A cell reported in the wrong list therefore fails the comparison.
        QStringList named;
        for (const QString& c : read.rounded_stock_cells)
            named << QStringLiteral("stock:") + c;
        for (const QString& c : read.rounded_price_cells)
            named << QStringLiteral("price:") + c;
        QCOMPARE(named, rounded);
    }

    // What a row really filled decides what a merge may overwrite.
    void filled_fields()
    {
        READ_PRODUCTS(read, sheet("shop.xlsx"));
        // Checked before at() is used, which needs a valid index.
        QCOMPARE(read.products.size(), 4);
        // The name and the image link are not part of the set, though this product has both.
        QCOMPARE(*read.products.at(0).filled,
                 (QSet<QString>{"model", "unit", "price", "cost_price", "stock", "weight"}));
        // cost_price is missing: the 0.00 this product shows is a default and not a value from the
        // sheet, and a merge must not write it over a stored cost.
        QCOMPARE(*read.products.at(1).filled, (QSet<QString>{"model", "unit", "price", "stock", "weight"}));
    }

    // The same sheets saved again by LibreOffice (its own shared strings, styles and merged
    // title cells) read the same, title rows included.
    void sheet_from_libreoffice()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        // The last file is one the importer refuses. It is here so that the message, with its row
        // number, is compared for the converted copy too.
        const QStringList files = {sheet("wangdian.xlsx"), sheet("title_row.xlsx"), sheet("two_header_rows.xlsx"),
                                   sheet("header_merged_down.xlsx"), sheet("title_missing_price.xlsx")};
        // All files are converted in one call, and the results are matched to the sources by
        // index, so the sizes are compared before the loop.
        const QStringList converted =
            vnk_test::libreoffice_convert_all(files, QDir(dir_).filePath(QStringLiteral("lo")), "xlsx", "xlsx");
        QCOMPARE(converted.size(), files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            QVERIFY2(!converted.at(i).isEmpty(), qPrintable(files.at(i)));
            // Each pair is first read for its message alone. Refused files end there, since
            // READ_PRODUCTS would count their refusal as a failure.
            const QString ours = import_error(files.at(i));
            QCOMPARE(import_error(converted.at(i)), ours);
            if (ours != QLatin1String("<no error>"))
                continue;
            READ_PRODUCTS(mine, files.at(i));
            READ_PRODUCTS(theirs, converted.at(i));
            QCOMPARE(theirs.key, mine.key);
            QCOMPARE(lines(theirs.products), lines(mine.products));
            QCOMPARE(theirs.errors, mine.errors);
            // Two empty lists would be equal as well, so the comparison above proves something
            // only when products were read.
            QVERIFY(!theirs.products.isEmpty());
        }
    }

    void whole_file_refused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");   // exact, or the beginning when it ends in "："
        // The message names the row that was taken as the header: row 1 here, row 2 in the next
        // case, where a title row stands above it.
        QTest::newRow("missing price column")
            << "missing_price.xlsx"
            << s("缺少必要的列：批发价\n（读的是第 1 行的表头。表头要在表格最上面几行；表头上方如有标题行或说明行，请删掉后再导入）\n"
                 "请用「下载模板」获取对应模板，或者确认导入模板选对了");
        QTest::newRow("title row, then a header without price")
            << "title_missing_price.xlsx"
            << s("缺少必要的列：批发价\n（读的是第 2 行的表头。表头要在表格最上面几行；表头上方如有标题行或说明行，请删掉后再导入）\n"
                 "请用「下载模板」获取对应模板，或者确认导入模板选对了");
        // "<ok>" is a mark for the test and not a message: this file must be read without an
        // error.
        QTest::newRow("unrelated headers") << "unrelated.xlsx" << "<ok>";
        QTest::newRow("empty sheet") << "empty.xlsx" << s("文件是空的");
        // The texts that end in "：" are beginnings. The reason after them comes from reading the
        // file, so the test asks only that there is one.
        QTest::newRow("text file") << "text.xlsx" << s("读不了这个文件：");
        QTest::newRow("zip bomb") << "bomb.xlsx" << s("读不了这个文件：");
        QTest::newRow("two million rows") << "two_million_rows.xlsx" << s("读不了这个文件：");
        QTest::newRow("sheet outside the package") << "traversal.xlsx" << s("读不了这个文件：");
        // Refused for a limit: which one, and what to do.
        QTest::newRow("a file beyond the limit")
            << "huge_file.xlsx"
            << s("读不了这个文件：这张表超出了一次导入能读的大小（文件超过 64 MB）。\n本程序一次最多读 1200 万个单元格"
                 "（约 10 万个商品 × 107 列）。请把表格拆成几个文件分批导入，或删掉用不到的列和行后再导入");
    }
    void whole_file_refused()
    {
        QFETCH(QString, file);
        QFETCH(QString, message);
        // The workbook engine logs why it refused a file.
        vnk_test::LogCapture log;
        // The time is only printed; no limit is checked, so a slow machine does not fail the test.
        QElapsedTimer timer;
        timer.start();
        const QString got = import_error(QDir(dir_).filePath(file));
        qInfo("%s: answered in %lld ms", qPrintable(file), qlonglong(timer.elapsed()));
        if (message == QLatin1String("<ok>")) {
            // "名称" and "价格" are headers of the simple scheme too.
            QCOMPARE(got, QStringLiteral("<no error>"));
            return;
        }
        // With a beginning only, the answer must also be longer than it, so that a reason is
        // really given, and must pass the chinese_only check, so that no English engine text
        // reaches the user.
        if (message.endsWith(s("："))) {
            QVERIFY2(got.startsWith(message), qPrintable(got));
            QVERIFY2(got.size() > message.size(), qPrintable(got));
            QVERIFY2(xlsx_fixture::chinese_only(got), qPrintable(got));
        } else {
            QCOMPARE(got, message);
        }
    }

    // A large shop's own sheets read back whole, though their files are small for what they hold
    // (the reader's limits bound what reading needs, not a multiple of the file's size): the
    // three exports of 100,000 products (4 to 5 MB) and a 聚水潭 full-field sheet of 107 filled
    // columns × 30,000 rows (19 MB). Times and memory: bench/bench_product_sheets.
    void large_shop_sheets_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("products");
        QTest::newRow("simple export") << "big_vnk.xlsx" << "vnk" << 100000;
        QTest::newRow("wangdian export") << "big_wangdian.xlsx" << "wangdian" << 100000;
        QTest::newRow("jushuitan export") << "big_jushuitan.xlsx" << "jushuitan" << 100000;
        QTest::newRow("107 filled columns") << "big_full_field.xlsx" << "jushuitan" << 30000;
    }
    void large_shop_sheets()
    {
        QFETCH(QString, file);
        QFETCH(QString, key);
        QFETCH(int, products);
        // The first case that finds its file missing writes all four, and the later ones reuse
        // them. Checking the file and not a flag lets any single case run alone. The timer starts
        // after this, so writing is not counted.
        const QString path = QDir(dir_).filePath(file);
        if (!QFileInfo::exists(path))
            write_large_sheets();
        QElapsedTimer timer;
        timer.start();
        // No key is passed, so the scheme compared below was detected from the header.
        READ_PRODUCTS(read, path);
        qInfo("%s: %lld products in %lld ms", qPrintable(file), qlonglong(read.products.size()), qlonglong(timer.elapsed()));
        QCOMPARE(read.key, key);
        QCOMPARE(read.errors, QStringList());
        QCOMPARE(int(read.products.size()), products);
        // The last row whole, as written.
        const Product& last = *read.products.last().product;
        // The expected values follow from the formulas in write_large_sheets with r = 29999 here
        // and i = 99999 in the other branch; they have to change along with those.
        if (file == QLatin1String("big_full_field.xlsx")) {
            QCOMPARE(last.name, s("马桶盖 29999 号"));
            QCOMPARE(last.model, QStringLiteral("JS029999"));
            QCOMPARE(last.price, QStringLiteral("999.50"));
            QCOMPARE(last.stock, 29999.0);
        } else {
            QCOMPARE(last.name, s("不锈钢花洒 99999号"));
            QCOMPARE(last.model, QStringLiteral("SKU0099999"));
            QCOMPARE(last.price, QStringLiteral("100.99"));
            QCOMPARE(last.image_url, QStringLiteral("https://img.example.com/p/SKU0099999.jpg"));
        }
    }

    // A whole-number layout (聚水潭) holds 5.5 as 5: that 5 is the cut stock, not a count.
    void whole_stock_sheet_keeps_the_fraction()
    {
        // An imported row that fills the stock alone. The whole flag says that the sheet's layout
        // can hold only whole stocks.
        const auto row = [](const QString& code, double stock, bool whole) {
            SheetProduct p = sheet_product(code, code, "1.00", QSet<QString>{QStringLiteral("stock")});
            p.product->stock = stock;
            p.whole_stock = whole;
            return p;
        };
        // A catalogue product whose name and code are the same text, so a row finds it by its
        // code.
        const auto with_stock = [](const QString& code, double stock) {
            auto p = stored(code, code, "1.00", s("个"));
            p->stock = stock;
            return p;
        };
        const auto cut = with_stock("C1", 5.5), whole = with_stock("C2", 7), changed = with_stock("C3", 2.25),
                   counted = with_stock("C4", 3.5), negative = with_stock("C5", -2.5);
        // For a whole-number layout the stored stock is cut and compared with the sheet's. C1: 5.5
        // cuts to 5, equal to the sheet's 5, so 5.5 stays. C3: 2.25 cuts to 2, but the sheet has
        // 4, so 4 is written. C5: -2.5 cuts to -2 and stays.
        const MergeOutcome m = merge_imported({cut, whole, changed, counted, negative},
                                              {row("C1", 5, true), row("C2", 7, true), row("C3", 4, true),
                                               row("C4", 3, false), row("C5", -2, true)});
        QCOMPARE(cut->stock, 5.5);
        QCOMPARE(whole->stock, 7.0);
        QCOMPARE(changed->stock, 4.0);
        QCOMPARE(counted->stock, 3.0);   // a sheet that can hold fractions gave a count
        QCOMPARE(negative->stock, -2.5);
        // C2 is not listed: its 7 was whole already, so no fraction had to be kept. The list holds
        // the stored objects themselves, in sheet order.
        QCOMPARE(m.stock_kept, (QList<std::shared_ptr<Product>>{cut, negative}));
        // The two products whose stock was kept still count as updated.
        QCOMPARE(m.updated.size(), 5);
        // 5.9996 first becomes 6.000 and then 6; cutting at once would give 5.
        QCOMPARE(cut_stock(5.9996), 6.0);   // kept to three decimals first
        // The cut goes towards zero. Rounding down would give -3, and C5 above would then look
        // like a changed stock.
        QCOMPARE(cut_stock(-2.5), -2.0);
    }

    void merge_rules()
    {
        // Two rows with one new code: one product, the later price, ordered twice.
        {
            // The second row finds the product that the first one has just added. ordered keeps an
            // entry for each row, so the same object stands in it twice, while added names it
            // once.
            const MergeOutcome m = merge_imported({}, {sheet_product(s("花洒"), "N1", "10.00"), sheet_product(s("花洒"), "N1", "12.00")});
            QCOMPARE(m.added.size(), 1);
            QCOMPARE(m.added.first()->price, QStringLiteral("12.00"));
            QCOMPARE(m.ordered.size(), 2);
            QVERIFY(m.ordered.at(0) == m.ordered.at(1));
            QVERIFY(m.updated.isEmpty());
        }
        const auto a = stored(s("甲"), " A1 ", "5.00", s("个"));
        const auto b = stored(s("乙"), "B1", "6.00", s("条"));
        // A code matched with blanks around the stored one; only the filled price is written,
        // the name of B taken over, the unit kept, the new link tried afresh; then a taken name
        // without code is skipped (A's name before the sheet renamed it too), and a code
        // differing in letter case is a new product.
        auto link_row = sheet_product(s("乙"), "A1", "7.00");
        link_row.product->image_url = QStringLiteral("https://new/link.jpg");
        // The state of a picture fetched earlier, with one failure counted. The new link must
        // replace image_url and reset image_fail, while image and image_src keep their old values.
        a->image = QStringLiteral("old.png");
        a->image_src = QStringLiteral("https://old/link.jpg");
        a->image_url = QStringLiteral("https://old/link.jpg");
        a->image_fail = 1;
        // The six rows in order: the first updates a and renames it 乙; the second finds 乙 taken;
        // a1 is added as 丙; ZZ is added as 丁; the fifth meets the 丙 added just before; the last
        // meets 甲, the former name of a. That makes one update, two additions and three skips.
        const MergeOutcome m = merge_imported(
            {a, b}, {link_row, sheet_product(s("乙"), "", "9.00"), sheet_product(s("丙"), "a1", "1.00"),
                     sheet_product(s("丁"), "ZZ", "2.00", std::nullopt), sheet_product(s("丙"), "", "3.00"),
                     sheet_product(s("甲"), "", "4.00")});
        QCOMPARE(a->name, s("乙"));
        QCOMPARE(a->unit, s("个"));
        QCOMPARE(a->price, QStringLiteral("7.00"));
        QCOMPARE(a->image_fail, 0);
        QCOMPARE(a->image_url, QStringLiteral("https://new/link.jpg"));
        QCOMPARE(a->image, QStringLiteral("old.png"));
        QCOMPARE(a->image_src, QStringLiteral("https://old/link.jpg"));
        // The row with the name 乙 and no code did not reach b, although b has that name: a name
        // alone never updates a product.
        QCOMPARE(b->price, QStringLiteral("6.00"));
        QCOMPARE(m.updated.size(), 1);
        QVERIFY(m.updated.first() == a);
        QCOMPARE(m.skipped_same_name, 3);
        QCOMPARE(m.added.size(), 2);
        QCOMPARE(m.added.at(0)->model, QStringLiteral("a1"));
        // A record without a filled set writes unit, prices, stock and weight.
        QCOMPARE(m.added.at(1)->unit, QString());
        // One entry each for a, 丙 and 丁; skipped rows leave no entry.
        QCOMPARE(m.ordered.size(), 3);
    }

    void blank_templates_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("wide_column");   // the 22-wide one; "" when none
        QTest::addColumn<QStringList>("required");
        // The labels are written as the template shows them, in column order, because the list is
        // compared in order at the end.
        QTest::newRow("vnk") << "vnk" << "A" << QStringList{s("规格名称"), s("批发价(元)")};
        QTest::newRow("wangdian") << "wangdian" << "B" << QStringList{s("规格名称"), s("批发价")};
        QTest::newRow("jushuitan") << "jushuitan" << "" << QStringList{s("商品名称")};
    }
    void blank_templates()
    {
        QFETCH(QString, key);
        QFETCH(QString, wide_column);
        QFETCH(QStringList, required);
        const QString path = QDir(dir_).filePath(QStringLiteral("blank_%1.xlsx").arg(key));
        // Puts an unrelated file at the target path, so that the test also shows an existing file
        // being replaced and not kept or added to.
        QFile::remove(path);
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("an older file is replaced");
        // Closed before the template is written: on Windows an open file can block its own
        // replacement.
        stale.close();
        QCOMPARE(write_template(path, key), path);
        // Read back by our reader: the same scheme, the example row, nothing else.
        READ_PRODUCTS(read, path);
        // No key was given to the read, so a template must be recognised by its own header when a
        // user sends it back filled in.
        QCOMPARE(read.key, key);
        QCOMPARE(read.products.size(), 1);
        QCOMPARE(read.products.first().product->name, s("示例花洒"));
        QCOMPARE(read.products.first().product->model, EXAMPLE_CODE);
        QVERIFY(read.errors.isEmpty());
        // And by openpyxl: widths, header fill, text example cells, the instructions.
        const QJsonObject dump = vnk_test::openpyxl_dump(path);
        // The dump reports its own failure in the "error" field; without this check the next lines
        // would compare empty values and hide the cause.
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
        const QJsonArray sheets = dump.value("sheets").toArray();
        QCOMPARE(sheets.size(), 2);
        QCOMPARE(sheets.at(0).toString(), s("商品导入模板"));
        // The product sheet must be the active one, not the instructions behind it.
        QCOMPARE(dump.value("active").toInt(), 0);
        const QJsonObject first = dump.value(sheets.at(0).toString()).toObject();
        // openpyxl files a run of equal widths under its first column: the widths are read here.
        XlsxWorkbook ours = XlsxWorkbook::load(path);
        // The column number is turned into its letter, 1 to A and 2 to B, and compared with the
        // wide one. For jushuitan the text is empty and matches none, so all seven must be 16. A
        // column without a width gives 0 and fails.
        for (int col = 1; col <= 7; ++col)
            QCOMPARE(ours.sheet(0).column_width(col).value_or(0),
                     QString(QChar('A' + col - 1)) == wide_column ? 22.0 : 16.0);
        // Frozen at A2, so the header row stays in view.
        QCOMPARE(first.value("freeze").toString(), QStringLiteral("A2"));
        const QJsonObject cells = first.value("cells").toObject();
        QCOMPARE(cells.value("A1").toObject().value("fill").toArray().at(1).toString(), QStringLiteral("FF4D73CC"));
        // "s" is openpyxl's type for text.
        QCOMPARE(cells.value("D2").toObject().value("t").toString(), QStringLiteral("s"));
        const QJsonObject notes = dump.value(sheets.at(1).toString()).toObject().value("cells").toObject();
        QStringList marked;
        // The instructions have one row for each of the seven columns, from row 2 on: the label in
        // A and 必填 in B where the column is required. The loop collects those labels in sheet
        // order.
        for (int r = 2; r <= 8; ++r)
            if (notes.value(QStringLiteral("B%1").arg(r)).toObject().value("v").toString() == s("必填"))
                marked << notes.value(QStringLiteral("A%1").arg(r)).toObject().value("v").toString();
        QCOMPARE(marked, required);
    }

    void unknown_template_writes_nothing()
    {
        const QString path = QDir(dir_).filePath(QStringLiteral("none.xlsx"));
        // The key has to be checked before the file is created. No other test writes none.xlsx, so
        // its absence afterwards shows that nothing was left behind.
        QVERIFY_THROWS_EXCEPTION(ProductImportError, write_template(path, QStringLiteral("x")));
        QVERIFY(!QFile::exists(path));
    }
};

// The .moc include that follows has to stay: the Q_OBJECT class is declared in a .cpp, and its
// generated code is compiled in through that line.
VNK_TEST_MAIN(TestProductImport)
#include "tst_product_import.moc"
