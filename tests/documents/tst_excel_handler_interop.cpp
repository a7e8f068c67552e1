// The document engine's workbooks in independent readers: the built-in contract and quotation,
// a shop template written by openpyxl (excel_handler_template.py) filled with 1, 30 and 300
// lines, and shop templates with every common total label and fee row marking
// (excel_handler_shop_templates.py) filled with or without freight. openpyxl reads every file once; LibreOffice converts every file to PDF in one run,
// recalculating every formula, and the figures it prints must be those of the round2 chain and
// the results the engine saved with the formulas.
#include "excel_handler_fixture.h"
#include "base/clock.h"
#include "base/money.h"
#include "documents/excel_handler.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using handler_fixture::chain;
using handler_fixture::Chain;
using handler_fixture::contract;

namespace {

const QString SOURCE_DIR = QStringLiteral(VNK_TEST_SOURCE_DIR);
const int TEMPLATE_LINES[] = {1, 30, 300};

// Every number after `label` on the first line of `text` that holds it.
QStringList figures_on_line(const QString& text, const QString& label)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(label);
        if (at < 0)
            continue;
        QStringList out;
        QRegularExpressionMatchIterator it = number.globalMatch(line, at + label.size());
        while (it.hasNext())
            out << it.next().captured();
        return out;
    }
    return {};
}

// The same for a label written with blanks between its characters, or none ("合  计").
QStringList figures_after_spaced(const QString& text, const QString& label)
{
    QStringList parts;
    for (QChar c : label)
        parts << QRegularExpression::escape(QString(c));
    const QRegularExpression spaced(parts.join(QStringLiteral("\\s*")));
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = spaced.match(line);
        if (!m.hasMatch())
            continue;
        QStringList out;
        QRegularExpressionMatchIterator it = number.globalMatch(line, m.capturedEnd());
        while (it.hasNext())
            out << it.next().captured();
        return out;
    }
    return {};
}

// The last of them; empty when there is none.
QString figure_after(const QString& text, const QString& label)
{
    const QStringList figures = figures_on_line(text, label);
    return figures.isEmpty() ? QString() : figures.last();
}

QJsonObject cell_of(const QJsonObject& sheet, const QString& a1)
{
    return sheet.value(QStringLiteral("cells")).toObject().value(a1).toObject();
}

QString a1(const char* col, int row) { return QString::fromLatin1(col) + QString::number(row); }

// The width openpyxl gives a column: columns of one width written as one group are listed under
// the group's first column.
double width_of(const QJsonObject& sheet, int col)
{
    const QJsonObject widths = sheet.value(QStringLiteral("widths")).toObject();
    for (int c = col; c >= 1; --c)
        if (widths.contains(column_letter(c)))
            return widths.value(column_letter(c)).toDouble();
    return 0;
}

}  // namespace

class TestExcelHandlerInterop : public QObject {
    Q_OBJECT

    std::unique_ptr<ExcelHandler> engine_;
    QString dir_;
    bool python_ = false;
    bool office_ = false;
    Contract built_contract_, built_quote_, big_;
    QString contract_file_, quote_file_, big_contract_file_, big_quote_file_;
    QMap<int, QString> filled_;          // lines -> filled template
    QJsonObject dump_;                   // openpyxl's reading of every file
    QMap<QString, QString> pdf_text_;    // file -> text of LibreOffice's PDF
    QMap<QString, int> pdf_images_;      // file -> pictures in that PDF
    struct ShopCase {
        QString name;
        QString file;
        QString label;       // the total row's label as printed
        double total = 0;    // the page's total
        QStringList warnings;
    };
    QList<ShopCase> shops_;
    struct ShapeCase {
        handler_fixture::TemplateShape shape;
        QString file;
        double printed = 0;   // the total the sheet shows
        QStringList warnings;
    };
    QList<ShapeCase> shapes_;
    struct ShopShapeCase {
        handler_fixture::ShopShape shape;
        int lines = 0;
        Contract contract;
        QString file;
        QStringList warnings;
        QString printed;   // the copy with the sheets a spreadsheet program prints
    };
    QList<ShopShapeCase> shop_shapes_;
    QString printable_;                  // the 30-line template as the program has it printed

    QJsonObject book(const QString& file) const { return dump_.value(file).toObject(); }

    void make_files()
    {
        built_contract_ = contract(12);
        built_contract_.received = 500;
        contract_file_ = engine_->_generate_contract_file(built_contract_).path;
        built_quote_ = contract(40);
        built_quote_.free_shipping = true;
        built_quote_.service_fee_rate = 0.15;
        quote_file_ = engine_->_generate_quote_file(built_quote_).path;
        // The largest line the page takes (9,999,999.99 × 99,999), a weighed line and a return:
        // a total of about a thousand billion.
        big_ = contract(0);
        big_.customer->name = QStringLiteral("大额客户");
        big_.items << handler_fixture::item(QStringLiteral("扳手"), QStringLiteral("M8"), 9999999.99, 99999)
                   << handler_fixture::item(QStringLiteral("钢丝"), QStringLiteral("G-1"), 12.5, 1234.567)
                   << handler_fixture::item(QStringLiteral("退货螺栓"), QStringLiteral("R"), 15, -2);
        handler_fixture::set_page_totals(big_);
        big_contract_file_ = engine_->_generate_contract_file(big_).path;
        big_quote_file_ = engine_->_generate_quote_file(big_).path;

        if (!python_)
            return;
        const QString png = dir_ + QStringLiteral("/印章.png");
        QImage pic(40, 40, QImage::Format_RGB32);
        pic.fill(Qt::red);
        QVERIFY(pic.save(png));
        const QString tpl = dir_ + QStringLiteral("/店铺合同模板.xlsx");
        QString err;
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(),
                                       {SOURCE_DIR + QStringLiteral("/documents/excel_handler_template.py"), tpl, png}, 120000,
                                       &err),
                 qPrintable(err));
        for (int n : TEMPLATE_LINES) {
            Contract c = contract(n);
            c.customer->name = QStringLiteral("客户%1行").arg(n);   // names that stay whole in the file name
            filled_[n] = engine_->_generate_excel_from_template(tpl, c, QStringLiteral("contract")).path;
        }
        // Under a name of its own: LibreOffice converts every file into one folder.
        printable_ = dir_ + QStringLiteral("/打印副本30行.xlsx");
        const QString copy = ExcelHandler::_printable_copy(filled_.value(30), vnk_test::make_temp_dir());
        QVERIFY(copy != filled_.value(30));   // the template's second sheet is not to be printed
        QVERIFY(QFile::rename(copy, printable_));

        const QString shops = dir_ + QStringLiteral("/shops");
        QVERIFY(QDir().mkpath(shops));
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(),
                                       {SOURCE_DIR + QStringLiteral("/documents/excel_handler_shop_templates.py"), shops},
                                       120000, &err),
                 qPrintable(err));
        const QStringList labels{"合计", "总计", "合计金额", "总金额", "金额合计", "价税合计", "合计（元）：", "本单应付"};
        const int lines[] = {1, 40, 300};
        int k = 0;
        for (int li = 0; li < labels.size(); ++li)
            for (const char* fee : {"label", "name", "amount"}) {
                ShopCase s;
                const int n = lines[k % 3];
                const bool free = (k / 3) % 2 == 1;
                ++k;
                s.name = QStringLiteral("%1, fee %2, %3 lines, %4")
                             .arg(labels[li], QLatin1String(fee))
                             .arg(n)
                             .arg(free ? QStringLiteral("free shipping") : QStringLiteral("freight charged"));
                Contract c = handler_fixture::page_contract(
                    n, free, QLatin1String(fee) == QLatin1String("name") ? QStringLiteral("加工费") : QStringLiteral("技术服务费"));
                c.customer->name = QStringLiteral("店铺%1").arg(k);
                const excel_handler::Workbook book = engine_->_generate_excel_from_template(QStringLiteral("%1/shop_%2_%3.xlsx").arg(shops).arg(li).arg(fee), c,
                                                                QStringLiteral("quote"));
                s.file = book.path;
                s.warnings = book.warnings;
                s.label = labels[li];
                s.total = c.grand_total;
                shops_ << s;
            }
    }

    void make_shape_files()
    {
        const QString dir = dir_ + QStringLiteral("/shapes");
        QVERIFY(QDir().mkpath(dir));
        const QList<handler_fixture::TemplateShape> shapes = handler_fixture::template_shapes();
        for (int i = 0; i < shapes.size(); ++i) {
            ShapeCase s;
            s.shape = shapes[i];
            const QString tpl = QStringLiteral("%1/shape_%2.xlsx").arg(dir).arg(i);
            handler_fixture::shape_template(tpl, s.shape);
            Contract c = handler_fixture::shape_contract(s.shape);
            c.customer->name = QStringLiteral("样式%1").arg(i);
            const excel_handler::Workbook book = engine_->_generate_excel_from_template(tpl, c, QStringLiteral("quote"));
            s.file = book.path;
            s.warnings = book.warnings;
            s.printed = handler_fixture::shape_printed_total(s.shape, c);
            shapes_ << s;
        }
    }

    void make_shop_shape_files()
    {
        const QString dir = dir_ + QStringLiteral("/shop_shapes");
        const QString printed = dir_ + QStringLiteral("/shop_shapes_printed");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QDir().mkpath(printed));
        int k = 0;
        for (const handler_fixture::ShopShape& shape : handler_fixture::shop_shapes(dir))
            for (int n : shape.lines) {
                ShopShapeCase s{shape, n, handler_fixture::shop_shape_contract(shape, n), {}, {}, {}};
                s.contract.customer->name = QStringLiteral("形状%1").arg(++k);   // one folder and file name each
                const excel_handler::Workbook book = engine_->_generate_excel_from_template(shape.file, s.contract, QStringLiteral("quote"));
                s.file = book.path;
                s.warnings = book.warnings;
                s.printed = ExcelHandler::_printable_copy(s.file, printed);
                shop_shapes_ << s;
            }
        // The program's own reference workbooks taken as the shop's templates.
        const auto [contract_ref, quote_ref] = engine_->export_builtin_default_templates();
        for (bool contract_doc : {true, false}) {
            handler_fixture::ShopShape shape;
            shape.name = contract_doc ? QStringLiteral("the contract reference workbook") : QStringLiteral("the quotation reference workbook");
            shape.file = contract_doc ? contract_ref : quote_ref;
            shape.checks = {{QStringLiteral("合计金额"), {QStringLiteral("total")}},
                            {QStringLiteral("已收定金"), {QStringLiteral("deposit")}},
                            {QStringLiteral("未收余额"), {QStringLiteral("balance")}}};
            shape.absent = handler_fixture::REFERENCE_SAMPLES;
            shape.present = handler_fixture::shop_terms_printed(contract_doc);
            ShopShapeCase s{shape, 12, handler_fixture::shop_terms_contract(12, 500), {}, {}, {}};
            s.contract.customer->name = QStringLiteral("形状%1").arg(++k);
            s.shape.present.replaceInStrings(QStringLiteral("杭州西湖贸易有限公司"), s.contract.customer->name);
            const excel_handler::Workbook book = engine_->_generate_excel_from_template(shape.file, s.contract, contract_doc ? QStringLiteral("contract")
                                                                                                 : QStringLiteral("quote"));
            s.file = book.path;
            s.warnings = book.warnings;
            s.printed = ExcelHandler::_printable_copy(s.file, printed);
            shop_shapes_ << s;
        }
    }

    QStringList files() const { return QStringList{contract_file_, quote_file_} + filled_.values(); }
    // Converted by LibreOffice as well: the printed copy and the shop templates.
    QStringList pdf_files() const
    {
        QStringList out = files() << big_contract_file_ << big_quote_file_;
        if (!printable_.isEmpty())
            out << printable_;
        for (const ShopCase& s : shops_)
            out << s.file;
        for (const ShapeCase& s : shapes_)
            out << s.file;
        for (const ShopShapeCase& s : shop_shapes_)
            out << s.printed;
        return out;
    }

    void read_files()
    {
        QString err;
        if (python_) {
            // Warnings are errors: a file openpyxl would have to mend fails here.
            const QString json = dir_ + QStringLiteral("/dump.json");
            QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(),
                                           QStringList{QStringLiteral("-W"), QStringLiteral("error"),
                                                       SOURCE_DIR + QStringLiteral("/xlsx/xlsx_dump.py"), json}
                                               + files(),
                                           120000, &err),
                     qPrintable(err));
            QFile f(json);
            QVERIFY(f.open(QIODevice::ReadOnly));
            dump_ = QJsonDocument::fromJson(f.readAll()).object();
        }
        if (!office_)
            return;
        const QStringList sources = pdf_files();
        const QStringList pdfs = vnk_test::libreoffice_convert_all(sources, dir_ + QStringLiteral("/pdf"), QStringLiteral("pdf"),
                                                                   QStringLiteral("pdf"));
        QCOMPARE(pdfs.size(), sources.size());
        for (int i = 0; i < pdfs.size(); ++i) {
            QVERIFY2(!pdfs[i].isEmpty(), qPrintable(sources[i]));
            QString text;
            QVERIFY(vnk_test::run_program(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfs[i], QStringLiteral("-")},
                                          60000, &text));
            pdf_text_[sources[i]] = text;
            QString list;
            QVERIFY(vnk_test::run_program(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdfs[i]}, 60000, &list));
            pdf_images_[sources[i]] = static_cast<int>(list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) - 2;
        }
    }

private slots:
    void initTestCase()
    {
        handler_fixture::enter_test_world();
        engine_ = handler_fixture::engine();
        dir_ = vnk_test::make_temp_dir();
        python_ = !vnk_test::openpyxl_python().isEmpty();
        office_ = vnk_test::has_libreoffice();
        make_files();
        make_shape_files();
        make_shop_shape_files();
        read_files();
    }
    void cleanupTestCase() { handler_fixture::leave_test_world(); }

    // ---------------------------------------------------------------- built-in workbooks

    void built_in_in_openpyxl_data()
    {
        QTest::addColumn<bool>("quote");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QVariant>("value");
        // Contract: 12 lines (rows 15-26), summary 27-32 with the deposit, note 33, clauses 35-40,
        // two empty rows, signature 43-49.
        QTest::newRow("contract title") << false << "A3" << QVariant("购销合同");
        QTest::newRow("contract number") << false << "F6" << QVariant("合同编号：SC-20260101-001123");
        QTest::newRow("contract heading") << false << "G14" << QVariant("金额(元)");
        QTest::newRow("contract line number") << false << "A26" << QVariant(12);
        QTest::newRow("contract line amount") << false << "G26" << QVariant("=ROUND(E26*F26, 2)");
        QTest::newRow("contract subtotal") << false << "G27" << QVariant("=ROUND(SUM(G15:G26), 2)");
        QTest::newRow("contract fee") << false << "G28" << QVariant("=MAX(ROUND(G27*0.1, 2), 50)");
        QTest::newRow("contract freight") << false << "G29" << QVariant(30);
        QTest::newRow("contract total") << false << "G30" << QVariant("=ROUND(G27+G28+G29, 2)");
        QTest::newRow("contract deposit") << false << "A31" << QVariant("已收定金");
        QTest::newRow("contract balance") << false << "G32" << QVariant("=ROUND(G30-G31, 2)");
        QTest::newRow("contract note") << false << "A33" << QVariant("注：报价为含税价。");
        QTest::newRow("contract last clause") << false << "A40"
                                              << QVariant("七、合同生效：甲乙双方签字盖章后合同生效，合同一式两份，传真/扫描件有效。");
        QTest::newRow("contract signature") << false << "E43" << QVariant("乙方（盖章）：东方五金制品有限公司");
        QTest::newRow("contract date") << false << "A49" << QVariant("日期：2026年01月01日");
        // Quotation: 40 lines (rows 15-54), summary 55-58, notes 59-65, footer 67.
        QTest::newRow("quote title") << true << "A2" << QVariant("产品报价单");
        QTest::newRow("quote number") << true << "F4" << QVariant("BJ-20260101-001123");
        QTest::newRow("quote fee") << true << "G56" << QVariant("=MAX(ROUND(G55*0.15, 2), 50)");
        QTest::newRow("quote free freight") << true << "A57" << QVariant("卖家承担运费");
        QTest::newRow("quote total") << true << "G58" << QVariant("=ROUND(G55+G56+G57, 2)");
        QTest::newRow("quote validity") << true << "A60" << QVariant("1. 本报价单有效期为30天;");
        QTest::newRow("quote free shipping") << true << "A64" << QVariant("5. 本单包邮;");
        QTest::newRow("quote footer") << true << "A67" << QVariant("© 2026 东方五金制品有限公司 - 专业服务，值得信赖");
    }
    void built_in_in_openpyxl()
    {
        if (!python_)
            QSKIP("python3-openpyxl is not installed");
        QFETCH(bool, quote);
        QFETCH(QString, cell);
        QFETCH(QVariant, value);
        const QJsonObject b = book(quote ? quote_file_ : contract_file_);
        QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
        const QJsonObject s = b.value(quote ? QStringLiteral("产品报价单") : QStringLiteral("购销合同")).toObject();
        QCOMPARE(cell_of(s, cell).value("v").toVariant(), value.typeId() == QMetaType::Int ? QVariant(qlonglong(value.toInt())) : value);
    }

    void built_in_layout_in_openpyxl()
    {
        if (!python_)
            QSKIP("python3-openpyxl is not installed");
        const QJsonObject c = book(contract_file_).value(QStringLiteral("购销合同")).toObject();
        QCOMPARE(book(contract_file_).value("sheets").toArray(), QJsonArray{"购销合同"});
        QCOMPARE(c.value("paper").toVariant().toString(), QStringLiteral("9"));
        QCOMPARE(c.value("orientation").toString(), QStringLiteral("portrait"));
        QVERIFY(c.value("fit").toBool());
        QVERIFY(c.value("print_area").isNull());
        const double expected[] = {15, 24, 25, 15, 10, 15, 15, 10};
        for (int col = 1; col <= 8; ++col)
            QCOMPARE(width_of(c, col), expected[col - 1]);
        const QJsonObject heights = c.value("heights").toObject();
        QCOMPARE(heights.value("3").toDouble(), 45.0);
        QCOMPARE(heights.value("14").toDouble(), 24.0);
        QCOMPARE(heights.value("33").toDouble(), 20.0);
        QCOMPARE(heights.value("35").toDouble(), 24.0);
        QCOMPARE(heights.value("99").toDouble(), 25.0);
        QVERIFY(!heights.contains("100"));
        const QJsonArray merged = c.value("merged").toArray();
        for (const char* m : {"A3:H3", "F6:H6", "B8:H8", "B9:H9", "A11:H11", "A13:B13", "A27:F27", "A32:F32", "A33:H33",
                              "A40:H40", "A43:D43", "E49:H49"})
            QVERIFY2(merged.contains(QLatin1String(m)), m);
        QCOMPARE(cell_of(c, "A3").value("font").toArray(), (QJsonArray{"黑体", 22, true, QJsonValue()}));
        QCOMPARE(cell_of(c, "A3").value("align").toArray(), (QJsonArray{"center", "center", false}));
        QCOMPARE(cell_of(c, "F6").value("align").toArray(), (QJsonArray{"right", "center", false}));
        QCOMPARE(cell_of(c, "A30").value("font").toArray(), (QJsonArray{"宋体", 12, true, QJsonValue()}));
        QCOMPARE(cell_of(c, "A27").value("align").toArray(), (QJsonArray{"right", "center", false}));
        QCOMPARE(cell_of(c, "A44").value("font").toArray(), (QJsonArray{"宋体", 11, false, QJsonValue()}));
        for (const char* bordered : {"A14", "E20", "H26", "G28", "H32"})
            QCOMPARE(cell_of(c, bordered).value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
        QCOMPARE(cell_of(c, "A43").value("border").toArray(), (QJsonArray{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()}));
        QCOMPARE(cell_of(c, "E15").value("t").toString(), QStringLiteral("n"));
        // Money shows its cents whatever the value; quantities keep the general form.
        for (const char* money : {"F15", "G15", "G27", "G28", "G29", "G30", "G31", "G32"})
            QCOMPARE(cell_of(c, money).value("numfmt").toString(), QStringLiteral("0.00"));
        QCOMPARE(cell_of(c, "E15").value("numfmt").toString(), QStringLiteral("General"));

        const QJsonObject q = book(quote_file_).value(QStringLiteral("产品报价单")).toObject();
        const double quote_widths[] = {16, 30, 18, 8, 15, 12, 15, 10};
        for (int col = 1; col <= 8; ++col)
            QCOMPARE(width_of(q, col), quote_widths[col - 1]);
        QCOMPARE(q.value("heights").toObject().value("2").toDouble(), 40.0);
        QCOMPARE(q.value("heights").toObject().value("11").toDouble(), 35.0);
        QCOMPARE(q.value("heights").toObject().value("59").toDouble(), 25.0);
        QVERIFY(q.value("fit").toBool());
        QCOMPARE(cell_of(q, "A2").value("font").toArray(), (QJsonArray{"黑体", 20, true, QJsonValue()}));
        QCOMPARE(cell_of(q, "B15").value("align").toArray(), (QJsonArray{"center", "center", true}));
        QCOMPARE(cell_of(q, "A11").value("align").toArray(), (QJsonArray{"left", "center", true}));
        QCOMPARE(cell_of(q, "A67").value("font").toArray(), (QJsonArray{"宋体", 10, false, QJsonValue()}));
        // openpyxl shows a merged range's outer lines only: the right end of A13:H13 has no left one.
        QCOMPARE(cell_of(q, "H13").value("border").toArray(), (QJsonArray{QJsonValue(), "thin", "thin", "thin"}));
        QCOMPARE(cell_of(q, "H14").value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
    }

    // ---------------------------------------------------------------- figures

    void figures_in_libreoffice_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("built-in contract") << QStringLiteral("contract");
        QTest::newRow("built-in quotation") << QStringLiteral("quote");
        QTest::newRow("built-in contract, a thousand billion") << QStringLiteral("big contract");
        QTest::newRow("built-in quotation, a thousand billion") << QStringLiteral("big quote");
        for (int n : TEMPLATE_LINES)
            QTest::addRow("template, %d lines", n) << QStringLiteral("template %1").arg(n);
    }
    void figures_in_libreoffice()
    {
        QFETCH(QString, which);
        if (!office_)
            QSKIP("LibreOffice is not installed");
        QString file;
        Contract c;
        int subtotal_row = 0;
        if (which == QLatin1String("contract")) {
            file = contract_file_;
            c = built_contract_;
            subtotal_row = 27;
        } else if (which == QLatin1String("quote")) {
            file = quote_file_;
            c = built_quote_;
            subtotal_row = 55;
        } else if (which.startsWith(QLatin1String("big"))) {
            file = which == QLatin1String("big contract") ? big_contract_file_ : big_quote_file_;
            c = big_;
            subtotal_row = 15 + static_cast<int>(c.items.size());
        } else {
            const int n = which.section(QLatin1Char(' '), 1).toInt();
            if (!filled_.contains(n))
                QSKIP("python3-openpyxl is not installed");
            file = filled_.value(n);
            c = contract(n);
            subtotal_row = 7 + n - 1;
        }
        const Chain fig = chain(c);
        // Money prints with its cents ("30.00"), in the built-in documents and in a shop's
        // template whose money cells have no format of their own.
        const bool built_in = which == QLatin1String("contract") || which == QLatin1String("quote") || which.startsWith(QLatin1String("big"));
        const QString pdf = pdf_text_.value(file);
        QVERIFY2(!pdf.isEmpty(), qPrintable(file));
        // What LibreOffice computed, what the round2 chain gives, and what the engine saved with
        // the formulas (what a viewer that does not calculate shows) are one figure.
        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        const XlsxSheet& ws = wb.sheet(0);
        const struct {
            const char* label;
            double value;
            int row;
        } rows[] = {{"设备小计", fig.subtotal, subtotal_row},
                    {"技术服务费", fig.fee, subtotal_row + 1},
                    {"合计金额", fig.total, subtotal_row + 3}};
        for (const auto& r : rows) {
            const QString label = QString::fromUtf8(r.label);
            QCOMPARE(figure_after(pdf, label), fmt(r.value));
            QCOMPARE(ws.value(r.row, 7).cached().to_number(), r.value);
        }
        // Each line's price and amount print whole ("###" is printed for a figure its column
        // cannot hold).
        if (which.startsWith(QLatin1String("big"))) {
            QVERIFY2(!pdf.contains(QStringLiteral("###")), qPrintable(pdf));
            for (const ContractItem& item : c.items) {
                const QStringList figures = figures_on_line(pdf, item.name);
                QVERIFY2(figures.size() >= 2, qPrintable(item.name));
                QCOMPARE(figures.last(), fmt(round2(to_num(item.price) * to_num(item.quantity))));
                QCOMPARE(figures[figures.size() - 2], fmt(to_num(item.price)));
            }
        }
        if (built_in) {
            const QString freight_label = c.free_shipping ? QStringLiteral("卖家承担运费") : QStringLiteral("运费");
            QCOMPARE(figure_after(pdf, freight_label), fmt(fig.freight));
        }
        if (c.received > 0) {
            QCOMPARE(figure_after(pdf, QStringLiteral("未收余额")), fmt(fig.balance));
            QCOMPARE(figure_after(pdf, QStringLiteral("已收定金")), fmt(c.received));
            QCOMPARE(ws.value(subtotal_row + 5, 7).cached().to_number(), fig.balance);
        }
    }

    // ---------------------------------------------------------------- a shop's template

    void template_in_openpyxl_data()
    {
        QTest::addColumn<int>("lines");
        for (int n : TEMPLATE_LINES)
            QTest::addRow("%d lines", n) << n;
    }
    void template_in_openpyxl()
    {
        if (!python_)
            QSKIP("python3-openpyxl is not installed");
        QFETCH(int, lines);
        const int d = lines - 1;   // rows added below the template row
        const QJsonObject b = book(filled_.value(lines));
        QVERIFY2(!b.contains("error"), qPrintable(b.value("error").toString()));
        QCOMPARE(b.value("sheets").toArray(), (QJsonArray{"合同", "明细"}));
        const QJsonObject s = b.value(QStringLiteral("合同")).toObject();

        // Untouched parts: the picture and the print area moved with their rows, the widths,
        // the title's merge and font; the validation and the conditional format of the template's
        // line row cover every line.
        QCOMPARE(s.value("images").toArray().size(), 1);
        QCOMPARE(s.value("images").toArray().at(0).toArray().at(0).toInt(), 15 + d);
        QCOMPARE(s.value("images").toArray().at(0).toArray().at(1).toInt(), 6);
        QCOMPARE(s.value("print_area").toArray(), QJsonArray{QStringLiteral("$A$1:$H$%1").arg(16 + d)});
        QCOMPARE(width_of(s, 2), 24.0);
        QCOMPARE(s.value("fit").toBool(), true);
        const auto every_line = [&](const char* col) {
            const QString c = QLatin1String(col);
            return lines == 1 ? c + QStringLiteral("6") : c + QStringLiteral("6:") + c + QString::number(5 + lines);
        };
        QCOMPARE(s.value("cf").toArray(), QJsonArray{every_line("G")});
        QCOMPARE(s.value("dv").toArray(), QJsonArray{every_line("D")});
        QCOMPARE(cell_of(s, "A1").value("font").toArray(), (QJsonArray{"黑体", 20, true, QJsonValue()}));
        const QJsonArray merged = s.value("merged").toArray();
        for (const QString& m : {QStringLiteral("A1:H1"), QStringLiteral("A%1:F%1").arg(7 + d),
                                 QStringLiteral("A%1:F%1").arg(8 + d), QStringLiteral("A%1:F%1").arg(10 + d),
                                 QStringLiteral("A%1:D%1").arg(15 + d), QStringLiteral("E%1:H%1").arg(15 + d)})
            QVERIFY2(merged.contains(m), qPrintable(m));
        QCOMPARE(merged.size(), 6);

        // Filled: the head, every line, the summary formulas, the terms and the signature.
        auto v = [&](const char* col, int row) { return cell_of(s, a1(col, row)).value("v").toVariant(); };
        QCOMPARE(v("A", 1), QVariant("合同"));
        QCOMPARE(v("A", 2), QVariant(QStringLiteral("甲方：客户%1行").arg(lines)));
        QCOMPARE(v("E", 2), QVariant("编号：SC-20260101-001123"));
        QCOMPARE(v("A", 3), QVariant("乙方：东方五金制品有限公司"));
        for (int i : {1, lines}) {
            const int r = 5 + i;
            QCOMPARE(v("A", r), QVariant(qlonglong(i)));
            QCOMPARE(v("B", r), QVariant(QStringLiteral("六角螺栓%1号").arg(i)));
            QCOMPARE(v("G", r), QVariant(QStringLiteral("=ROUND(E%1*F%1,2)").arg(r)));
            QVERIFY(v("I", r).isNull());
            QCOMPARE(cell_of(s, a1("H", r)).value("border").toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
        }
        QCOMPARE(v("G", 7 + d), QVariant(QStringLiteral("=ROUND(SUM(G6:G%1),2)").arg(6 + d)));
        QCOMPARE(v("G", 8 + d), QVariant(QStringLiteral("=MAX(ROUND(G%1*0.1,2),50.0)").arg(7 + d)));
        QCOMPARE(v("G", 9 + d).toDouble(), 30.0);
        QCOMPARE(v("G", 10 + d), QVariant(QStringLiteral("=ROUND(G%1 + G%2 + G%3,2)").arg(7 + d).arg(8 + d).arg(9 + d)));
        QCOMPARE(cell_of(s, a1("A", 10 + d)).value("font").toArray().at(2).toBool(), true);
        QCOMPARE(v("A", 12 + d), QVariant("三、交货时间：款到 14 天内。"));
        // Freight of 30 is charged on this contract: the buyer pays it.
        QCOMPARE(v("A", 13 + d), QVariant("四、运输方式：物流（陆运），运费30.00元由购货方承担。"));
        QCOMPARE(v("E", 15 + d), QVariant("乙方（盖章）：东方五金制品有限公司"));
        QCOMPARE(v("A", 16 + d), QVariant("签订日期：2026年01月01日"));

        // The second sheet, which the template does not print, is no second lines table: its
        // sample row stays as the shop wrote it.
        const QJsonObject t = b.value(QStringLiteral("明细")).toObject();
        auto w = [&](const char* col, int row) { return cell_of(t, a1(col, row)).value("v").toVariant(); };
        QCOMPARE(w("B", 1), QVariant("品名"));
        QCOMPARE(w("A", 2), QVariant(qlonglong(1)));
        QCOMPARE(w("B", 2), QVariant("样品"));
        QCOMPARE(w("G", 2), QVariant("按实际"));
        QCOMPARE(w("A", 3), QVariant("以上为本单全部货品"));
        QCOMPARE(width_of(t, 2), 20.0);
    }

    void template_in_libreoffice_data() { template_in_openpyxl_data(); }
    void template_in_libreoffice()
    {
        QFETCH(int, lines);
        if (!office_ || !python_)
            QSKIP("LibreOffice or python3-openpyxl is not installed");
        const QString file = filled_.value(lines);
        const QString pdf = pdf_text_.value(file);
        // The print area grew with the table, so the last rows of the contract are printed; the
        // second sheet and the picture are there too.
        for (const QString& part : {QStringLiteral("六角螺栓%1号").arg(lines), QStringLiteral("乙方（盖章）：东方五金制品有限公司"),
                                    QStringLiteral("签订日期：2026年01月01日"), QStringLiteral("以上为本单全部货品")})
            QVERIFY2(pdf.contains(part), qPrintable(part));
        QCOMPARE(pdf_images_.value(file), 1);
    }

    void printed_sheets_in_libreoffice()
    {
        if (!office_ || !python_)
            QSKIP("LibreOffice or python3-openpyxl is not installed");
        // The copy the program has printed holds the selected sheet with the lines and the
        // signature; the second sheet of the template stays out of the customer's PDF.
        const QString pdf = pdf_text_.value(printable_);
        for (const QString& part : {QStringLiteral("六角螺栓30号"), QStringLiteral("签订日期：2026年01月01日")})
            QVERIFY2(pdf.contains(part), qPrintable(part));
        QVERIFY2(!pdf.contains(QStringLiteral("以上为本单全部货品")), qPrintable(pdf));
    }

    void shop_totals_in_libreoffice_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < shops_.size(); ++i)
            QTest::newRow(qPrintable(shops_[i].name)) << i;
    }
    void shop_totals_in_libreoffice()
    {
        QFETCH(int, index);
        if (!office_ || !python_)
            QSKIP("LibreOffice or python3-openpyxl is not installed");
        // LibreOffice recalculates the filled shop template and prints the page's total under
        // the template's own label; the program had nothing to warn about.
        const ShopCase& s = shops_[index];
        QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join(QLatin1Char('\n'))));
        const QString pdf = pdf_text_.value(s.file);
        QString printed;
        for (QString line : pdf.split(QLatin1Char('\n'))) {
            line.remove(QLatin1Char(' '));
            if (line.startsWith(s.label)) {
                printed = figure_after(line, s.label);
                break;
            }
        }
        QVERIFY2(!printed.isEmpty(), qPrintable(pdf));
        QCOMPARE(printed, fmt(s.total));
    }

    void template_shapes_in_libreoffice_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < shapes_.size(); ++i)
            QTest::newRow(shapes_[i].shape.name) << i;
    }
    void template_shapes_in_libreoffice()
    {
        // Whatever column the amount stands in and whatever its title, LibreOffice recalculates
        // the filled template and prints one total on the total row: the page's (lines, fee and
        // freight rounded at every level), or, where the template cannot show it, the figure
        // the user was warned about, naming its cell.
        QFETCH(int, index);
        if (!office_)
            QSKIP("LibreOffice is not installed");
        const ShapeCase& s = shapes_[index];
        const QString pdf = pdf_text_.value(s.file);
        QVERIFY2(!pdf.isEmpty(), qPrintable(s.file));
        QCOMPARE(figures_on_line(pdf, QString::fromUtf8(s.shape.total_label)), QStringList{fmt(s.printed)});
        // The line amounts print with their cents, last on the line (the remark holds no figure):
        // the first line's is its price times 1.
        const QStringList line = figures_on_line(pdf, QStringLiteral("六角螺栓1号"));
        QVERIFY2(!line.isEmpty(), qPrintable(pdf));
        QCOMPARE(line.last(), fmt(round2(12.355)));
        if (!s.shape.warned) {
            QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join(QLatin1Char('\n'))));
            return;
        }
        QCOMPARE(s.warnings.size(), 1);
        const QString cell = handler_fixture::shape_total_cell(s.shape).a1();
        QVERIFY2(s.warnings.first().contains(QStringLiteral("%1 单元格为 %2").arg(cell, fmt(s.printed))), qPrintable(s.warnings.first()));
    }

    void shop_shapes_in_libreoffice_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < shop_shapes_.size(); ++i)
            QTest::addRow("%s, %d lines", qPrintable(shop_shapes_[i].shape.name), shop_shapes_[i].lines) << i;
    }
    void shop_shapes_in_libreoffice()
    {
        // LibreOffice recalculates the filled template as the program has it printed: after
        // every label the page's figures, no example of the template and no error; the user was
        // warned exactly where the program cannot place or vouch for them.
        QFETCH(int, index);
        if (!office_)
            QSKIP("LibreOffice is not installed");
        const ShopShapeCase& s = shop_shapes_[index];
        const QString pdf = pdf_text_.value(s.printed);
        QVERIFY2(!pdf.isEmpty(), qPrintable(s.printed));
        if (s.shape.warned)
            QVERIFY2(s.warnings.join('\n').contains(s.shape.warn), qPrintable(s.warnings.join('\n')));
        else
            QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join('\n')));
        for (const auto& [label, kinds] : s.shape.checks) {
            const QStringList shown = figures_after_spaced(pdf, label);
            QVERIFY2(shown.size() == kinds.size(), qPrintable(label + QStringLiteral(": ") + shown.join(' ') + '\n' + pdf.left(3000)));
            for (int k = 0; k < kinds.size(); ++k)
                QVERIFY2(std::fabs(shown[k].toDouble() - handler_fixture::shop_figure(kinds[k], s.contract)) < 0.0005,
                         qPrintable(QStringLiteral("%1: %2 prints %3").arg(label, kinds[k], shown[k])));
        }
        for (const QString& gone : s.shape.absent)
            QVERIFY2(!pdf.contains(gone), qPrintable(gone));
        for (const QString& shown : s.shape.present)
            QVERIFY2(pdf.contains(shown), qPrintable(shown));
    }
};

VNK_TEST_MAIN(TestExcelHandlerInterop)
#include "tst_excel_handler_interop.moc"
