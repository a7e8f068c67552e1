// What a filled shop template prints, against the page: templates written by openpyxl in shapes
// whose figures are right in value but print otherwise (excel_handler_print_shapes.py), each
// filled at 1, 3, 40 and 300 lines through the document service as the contract page calls it,
// stripped of every cached result and recalculated by LibreOffice in one run; the PDF's text
// (pdftotext) must show the page's figure for every line amount (and a line's quantity and price
// where the shape says where they print), fee, freight, quantity total and total,
// or the generation told the user, naming the cell, before the file was offered.
#include "excel_handler_fixture.h"
#include "base/money.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "text/text_util.h"
#include "xlsx/xlsx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString SOURCE_DIR = QStringLiteral(VNK_TEST_SOURCE_DIR);
const int LINES[] = {1, 3, 40, 300};

struct Figure {
    QString label;
    QString kind;    // "subtotal", "fee", "freight", "total", "qty"
    int from_end = 1;
    QString col;
};

struct Shape {
    QString name;
    QString file;
    QString fee_name;
    QString warned;      // what a warning names whatever the lines (a factor column, a fee in a hidden row)
    QString label_col;   // where inserted summary rows carry their label
    QString hidden_col;  // a column the shop hid, which must stay so
    int line_from_end = 1;   // which figure of a printed goods line is its amount
    int qty_from_end = 0;    // ... its quantity (0: not checked)
    int price_from_end = 0;  // ... its price (0: not checked)
    double qty_fraction = 0; // what line i's quantity has beyond i (1.5 kg: 0.5)
    QList<Figure> figures;
};

struct Case {
    Shape shape;
    int lines = 0;
    Contract contract;
    GenerationResult result;
    QString pdf_text;
};

// The numbers of a printed line, commas of thousands dropped ("1,234.50" is 1234.5).
QList<double> numbers_in(const QString& line)
{
    static const QRegularExpression number(QStringLiteral("-?\\d[\\d,]*(\\.\\d+)?"));
    QList<double> out;
    QRegularExpressionMatchIterator it = number.globalMatch(line);
    while (it.hasNext())
        out << it.next().captured().remove(u',').toDouble();
    return out;
}

QString compact(QString text) { return text.remove(u' ').remove(u'\u3000'); }

}  // namespace

class TestExcelHandlerPrint : public QObject {
    Q_OBJECT

    QString dir_;
    std::unique_ptr<DocumentService> service_;
    QList<Case> cases_;
    bool ready_ = false;

    QList<Shape> read_shapes(const QString& dir)
    {
        QFile f(dir + QStringLiteral("/shapes.json"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<Shape> out;
        for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
            const QJsonObject o = v.toObject();
            Shape s{o.value("name").toString(), dir + QLatin1Char('/') + o.value("file").toString(), o.value("fee_name").toString(),
                    o.value("warned").toString(), o.value("label_col").toString(), o.value("hidden_col").toString(),
                    o.value("line_from_end").toInt(1), o.value("qty_from_end").toInt(), o.value("price_from_end").toInt(),
                    o.value("qty_fraction").toDouble(), {}};
            for (const QJsonValue& g : o.value("figures").toArray()) {
                const QJsonObject x = g.toObject();
                s.figures << Figure{x.value("label").toString(), x.value("kind").toString(), x.value("from_end").toInt(),
                                    x.value("col").toString()};
            }
            out << s;
        }
        return out;
    }

    // The page's contract: its lines as the page computes them (each amount rounded), the fee of
    // its own name at 10 %, at least 50, freight 30, the totals of the round2 chain.
    static Contract page_contract(int lines, const Shape& shape, int k)
    {
        Contract c = handler_fixture::page_contract(lines, false, shape.fee_name);
        for (ContractItem& item : c.items) {
            if (shape.qty_fraction != 0)
                item.quantity = to_num(item.quantity) + shape.qty_fraction;
            item.amount = round2(to_num(item.price) * to_num(item.quantity));
        }
        handler_fixture::set_page_totals(c);
        c.number = QStringLiteral("BJ-PRINT-%1").arg(k);
        c.customer->name = QStringLiteral("印样%1").arg(k);   // one folder and file name each
        c.template_id = QFileInfo(shape.file).completeBaseName();
        c.convert_to_pdf = false;
        return c;
    }

    static double page_figure(const QString& kind, const Contract& c) { return handler_fixture::shop_figure(kind, c); }

private slots:
    void initTestCase()
    {
        handler_fixture::enter_test_world();
        if (vnk_test::openpyxl_python().isEmpty() || !vnk_test::has_libreoffice())
            QSKIP("python3-openpyxl or LibreOffice is not installed");
        dir_ = vnk_test::make_temp_dir();
        const QString shapes_dir = dir_ + QStringLiteral("/shapes");
        QVERIFY(QDir().mkpath(shapes_dir));
        QString err;
        const QString script = SOURCE_DIR + QStringLiteral("/documents/excel_handler_print_shapes.py");
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(), {script, shapes_dir}, 120000, &err), qPrintable(err));
        const QList<Shape> shapes = read_shapes(shapes_dir);
        QVERIFY(!shapes.isEmpty());
        // The shop's templates as the settings list them, one name each.
        QStringList list;
        for (const Shape& s : shapes)
            list << QFileInfo(s.file).completeBaseName() + QStringLiteral("::") + s.file;
        QVERIFY(ConfigManager().set_setting(QStringLiteral("Templates"), QStringLiteral("quote_templates"), list.join(u';')));
        service_ = std::make_unique<DocumentService>(&get_shared_manager());
        service_->excel_handler().log_callback = [](const QString&) {};

        int k = 0;
        QStringList workbooks;
        for (const Shape& shape : shapes)
            for (int n : LINES) {
                Case c{shape, n, page_contract(n, shape, ++k), {}, {}};
                c.result = service_->generate_document(c.contract, DocumentService::DOC_TYPE_QUOTE);
                QVERIFY2(QFileInfo(c.result.workbook).isFile(), qPrintable(shape.name));
                workbooks << c.result.workbook;
                cases_ << c;
            }
        // Every cached result stripped: LibreOffice computes each figure from the formulas alone.
        const QString stripped = dir_ + QStringLiteral("/stripped");
        QVERIFY(QDir().mkpath(stripped));
        QVERIFY2(vnk_test::run_program(vnk_test::openpyxl_python(), QStringList{script, QStringLiteral("--strip"), stripped} + workbooks,
                                       120000, &err),
                 qPrintable(err));
        QStringList sources;
        for (const QString& w : workbooks)
            sources << stripped + QLatin1Char('/') + QFileInfo(w).fileName();
        const QStringList pdfs = vnk_test::libreoffice_convert_all(sources, dir_ + QStringLiteral("/pdf"), QStringLiteral("pdf"),
                                                                   QStringLiteral("pdf"));
        QCOMPARE(pdfs.size(), cases_.size());
        for (int i = 0; i < pdfs.size(); ++i) {
            QVERIFY2(!pdfs[i].isEmpty(), qPrintable(sources[i]));
            QVERIFY(vnk_test::run_program(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfs[i], QStringLiteral("-")}, 60000,
                                          &cases_[i].pdf_text));
        }
        ready_ = true;
    }
    void cleanupTestCase()
    {
        service_.reset();
        QVERIFY(ConfigManager().set_setting(QStringLiteral("Templates"), QStringLiteral("quote_templates"), QString()));
        handler_fixture::leave_test_world();
    }

    void printed_figures_data()
    {
        QTest::addColumn<int>("index");
        // The rows are named before initTestCase has filled anything: shapes by position.
        static const char* const names[] = {"hidden helper column", "narrow pre-formatted amount column", "whole-yuan total",
                                            "text placeholders for quantity and price", "discount factor",
                                            "SUMPRODUCT total", "table starting in column B",
                                            "total in capitals", "helper column of width 0", "hidden fee row",
                                            "SUBTOTAL of a filtered table", "total of amounts with tax",
                                            "subtotal under a label of its own", "whole-number quantity format",
                                            "two decimals for quantities of three", "price column too narrow",
                                            "whole-yuan price format", "total in words by NUMBERSTRING",
                                            "total in words by a Chinese General format", "total in words by numerals alone"};
        int i = 0;
        for (const char* name : names)
            for (int n : LINES)
                QTest::addRow("%s, %d lines", name, n) << i++;
    }
    void printed_figures()
    {
        QFETCH(int, index);
        QVERIFY(ready_);
        QVERIFY(index < cases_.size());
        const Case& c = cases_[index];
        const QStringList warnings = c.result.template_warnings;
        const QString told = warnings.join(u'\n');
        const XlsxWorkbook wb = XlsxWorkbook::load(c.result.workbook);
        const XlsxSheet& ws = wb.sheet(0);
        const QStringList lines = c.pdf_text.split(u'\n');
        QVERIFY2(!c.pdf_text.isEmpty(), qPrintable(c.shape.name));
        // What the shape must tell, at the row its total stands in.
        const QString must_tell = QString(c.shape.warned).replace(QStringLiteral("%d"), QString::number(8 + c.lines - 1));
        // Each figure that does not print as the page has it must be named in a warning.
        QStringList differing;
        const auto named = [&](const QString& cell) { return told.contains(cell + QStringLiteral(" 单元格")); };
        // The row of the filled workbook where a label stands.
        const auto row_of = [&](const QString& label) {
            for (int r : ws.rows())
                for (int k : ws.columns_in_row(r)) {
                    const XlsxValue v = ws.value(r, k);
                    if (v.is_text() && compact(v.text_value()) == label)
                        return r;
                }
            return 0;
        };

        // Every line's amount (and, where the shape names them, its quantity in column E and its
        // price in column F), counted from the end of its printed line.
        QHash<int, QString> line_text;
        static const QRegularExpression goods(QStringLiteral("六角螺栓(\\d+)号"));
        for (const QString& line : lines)
            if (const QRegularExpressionMatch m = goods.match(line); m.hasMatch() && !line_text.contains(m.captured(1).toInt()))
                line_text.insert(m.captured(1).toInt(), line);
        const int first_row = row_of(QStringLiteral("六角螺栓1号"));
        QVERIFY2(first_row > 0, qPrintable(c.shape.name));
        const QString amount_col = c.shape.figures.last().col;
        for (int i = 1; i <= c.lines; ++i) {
            QVERIFY2(line_text.contains(i), qPrintable(QStringLiteral("line %1 not printed").arg(i)));
            const QList<double> shown = numbers_in(line_text.value(i).mid(line_text.value(i).indexOf(QStringLiteral("号")) + 1));
            QVERIFY2(shown.size() >= c.shape.line_from_end, qPrintable(line_text.value(i)));
            // Its amount, and its quantity and price where the shape says where they print.
            const ContractItem& item = c.contract.items[i - 1];
            const struct {
                int from_end;
                double page;
                double tolerance;
                QString col;
            } line_figures[] = {{c.shape.line_from_end, item.amount, 0.005, amount_col},
                                {c.shape.qty_from_end, to_num(item.quantity), 0.0005, QStringLiteral("E")},
                                {c.shape.price_from_end, round2(to_num(item.price)), 0.005, QStringLiteral("F")}};
            for (const auto& f : line_figures) {
                if (!f.from_end)
                    continue;
                QVERIFY2(shown.size() >= f.from_end, qPrintable(line_text.value(i)));
                const double printed = shown[shown.size() - f.from_end];
                if (std::fabs(printed - f.page) >= f.tolerance) {
                    const QString cell = f.col + QString::number(first_row + i - 1);
                    QVERIFY2(named(cell) || (!must_tell.isEmpty() && told.contains(must_tell)),
                             qPrintable(QStringLiteral("line %1 prints %2 in %3, the page %4; told: %5")
                                            .arg(i).arg(printed).arg(f.col).arg(f.page).arg(told)));
                    differing << cell;
                }
            }
        }

        // The summary's figures after their labels.
        for (const Figure& f : c.shape.figures) {
            QString printed;
            for (const QString& line : lines)
                if (compact(line).startsWith(f.label)) {
                    printed = line;
                    break;
                }
            QVERIFY2(!printed.isEmpty(), qPrintable(f.label + QStringLiteral(" not printed:\n") + c.pdf_text.left(2000)));
            // What follows the label (its characters may stand apart: "合  计").
            const QList<double> shown = numbers_in(printed.mid(printed.indexOf(f.label.back()) + 1));
            QVERIFY2(shown.size() >= f.from_end, qPrintable(printed));
            const double value = shown[shown.size() - f.from_end];
            const double page = page_figure(f.kind, c.contract);
            const double tolerance = f.kind == QLatin1String("qty") ? 0.0005 : 0.005;
            if (std::fabs(value - page) >= tolerance) {
                const QString cell = f.col + QString::number(row_of(f.label));
                QVERIFY2(named(cell), qPrintable(QStringLiteral("%1 prints %2, the page %3, %4 not named; told: %5")
                                                     .arg(f.label).arg(value).arg(page).arg(cell, told)));
                differing << cell;
            }
        }

        // A figure printed as "###" reads as another number or none above. (The text of a PDF
        // holds "###" for the cells of a hidden column too, though the page shows nothing.)
        // A warning only where something prints otherwise than the page has it.
        if (differing.isEmpty() && must_tell.isEmpty())
            QVERIFY2(warnings.isEmpty(), qPrintable(told));
        // A discount the page does not have prints beside the amounts, a fee in a hidden row does
        // not print: told.
        if (!must_tell.isEmpty())
            QVERIFY2(told.contains(must_tell), qPrintable(told));

        // A column the shop hid is never widened into view.
        if (!c.shape.hidden_col.isEmpty()) {
            const int col = column_index(c.shape.hidden_col);
            QVERIFY2(ws.column_hidden(col) || ws.column_width(col) == std::optional<double>(0),
                     qPrintable(QString::number(ws.column_width(col).value_or(-1))));
        }

        // Summary rows the program put in carry their label in the table's first column.
        if (c.shape.label_col != QLatin1String("A"))
            for (const QString& label : {QStringLiteral("技术服务费"), QStringLiteral("运费")}) {
                const int r = row_of(label);
                QVERIFY2(r > 0, qPrintable(label));
                QCOMPARE(ws.value(r, column_index(c.shape.label_col)).text_value(), label);
                QVERIFY(ws.value(r, 1).is_empty());
            }
    }
};

VNK_TEST_MAIN(TestExcelHandlerPrint)
#include "tst_excel_handler_print.moc"
