// Product sheets at the size of a large shop, read back as the product import reads them: the
// program's own three exports (simple, 旺店通, 聚水潭) of 100,000 products with a picture link
// each, and a 聚水潭 full-field sheet of 107 filled columns × 30,000 rows. Each file is read in a
// child process of its own (time, peak resident memory, products and row errors read back).
//   build/bench/bench_product_sheets [products] [full-field rows]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include "base/errors.h"
#include "common/bench_util.h"
#include "common/record_gen.h"
#include "platform/runtime_paths.h"
#include "products/product_export.h"
#include "products/product_import.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_stream_writer.h"

namespace {

// As the first argument, it makes this program a reader of the single file named by the second, so
// the benchmark can start its own executable again for each measurement.
constexpr char CHILD_FLAG[] = "--read";

// The catalogue of the search benchmarks, each product with a picture link as ERP data have.
QList<Product> linked_products(int n)
{
    QList<Product> out = bench::make_products(n);
    for (Product& p : out)
        p.image_url = QStringLiteral("https://img.example.com/products/%1.jpg").arg(p.model);
    return out;
}

// 107 columns under the 聚水潭 skeleton's headers, every cell of every row filled.
void write_full_field_sheet(const QString& path, int rows)
{
    const XlsxWorkbook skeleton = XlsxWorkbook::load(product_export::template_path(QStringLiteral("jushuitan")));
    const XlsxSheet& head = skeleton.sheet(skeleton.active_sheet());
    QStringList headers;
    // Sheet columns count from 1 and the header list from 0, hence the c + 1 when the headers are
    // written back below.
    for (int c = 1; c <= head.max_col(); ++c)
        headers << head.value(1, c).to_string();
    XlsxStreamWriter out;
    XlsxSheet& sheet = out.workbook().sheet(0);
    for (int c = 0; c < headers.size(); ++c)
        sheet.set_value(1, c + 1, XlsxValue::text(headers.at(c)));
    out.begin_rows(0, 2);
    // One row buffer serves the whole sheet: each pass assigns a value to every cell, so nothing
    // of the previous row is left in it.
    std::vector<XlsxStreamWriter::Cell> cells(size_t(headers.size()));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < headers.size(); ++c) {
            const QString& h = headers.at(c);
            XlsxValue v;
            // These headers are tested before the c % 3 rule, so codes and names stay text in
            // whichever column they stand. Row 12 in column 4 gives JS000012-4: the row part keeps
            // codes distinct down the sheet, the column part keeps the two code columns apart.
            if (h == QStringLiteral("商品编码") || h == QStringLiteral("款式编码"))
                v = XlsxValue::text(QStringLiteral("JS%1-%2").arg(r, 6, 10, QLatin1Char('0')).arg(c));
            else if (h == QStringLiteral("商品名称"))
                v = XlsxValue::text(QStringLiteral("马桶盖 %1 号").arg(r));
            else if (h == QStringLiteral("市场|吊牌价") || h == QStringLiteral("基本售价") || h == QStringLiteral("重量")
                     || h == QStringLiteral("虚拟库存数") || c % 3 == 0)
                v = XlsxValue::number(r % 1000 + c / 100.0);
            else
                v = XlsxValue::text(QStringLiteral("值%1-%2").arg(c).arg(r % 500));
            cells[size_t(c)].value = v;
        }
        out.write_row(cells);
    }
    out.end_rows();
    out.save(path);
}

// Prints exactly what main parses: a line with the outcome, then a line with seconds and peak MiB
// parted by one space. An exception becomes the outcome line, so a refused file still reports its
// time and memory.
int read_child(const QString& path)
{
    QElapsedTimer t;
    t.start();
    try {
        const product_import::ReadOutcome read = product_import::read_products(path);
        std::printf("%lld products, %lld row errors, scheme %s\n", static_cast<long long>(read.products.size()),
                    static_cast<long long>(read.errors.size()), qPrintable(read.key));
    } catch (const std::exception& e) {
        std::printf("refused: %s\n", qPrintable(error_message(e)));
    }
    std::printf("%.3f %.1f\n", t.nsecsElapsed() / 1e9, bench::peak_rss_mib());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Set ahead of the child branch, so the exporting process and the reading ones use the same
    // resource folder.
    set_resource_base_dir_for_tests(QStringLiteral(VNK_BENCH_RUNTIME_DIR));
    if (argc >= 3 && qstrcmp(argv[1], CHILD_FLAG) == 0)
        return read_child(app.arguments().at(2));
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int full_rows = argc > 2 ? std::atoi(argv[2]) : 30000;
    QTemporaryDir dir;
    std::printf("load average %s\n", qPrintable(bench::load_average()));
    const QList<Product> products = linked_products(n);
    struct Sheet {
        const char* label;
        QString path;
    };
    std::vector<Sheet> sheets;
    QElapsedTimer t;
    // Each key serves as file name, export layout and row label.
    for (const char* key : {"vnk", "wangdian", "jushuitan"}) {
        const QString path = QDir(dir.path()).filePath(QStringLiteral("%1.xlsx").arg(QLatin1String(key)));
        t.start();
        product_export::export_products(products, path, {}, QString::fromLatin1(key));
        std::printf("exported %d products as %-10s %6.2f s  %6.2f MiB\n", n, key, t.nsecsElapsed() / 1e9,
                    QFileInfo(path).size() / 1048576.0);
        sheets.push_back({key, path});
    }
    const QString full = QDir(dir.path()).filePath(QStringLiteral("full_field.xlsx"));
    t.start();
    write_full_field_sheet(full, full_rows);
    std::printf("wrote %d rows x 107 filled columns  %6.2f s  %6.2f MiB\n", full_rows, t.nsecsElapsed() / 1e9,
                QFileInfo(full).size() / 1048576.0);
    sheets.push_back({"107 columns", full});
    for (const Sheet& s : sheets) {
        // A process's peak memory never falls again, so reading here would report the exports'
        // peak too; a fresh child for each run starts clean.
        std::vector<bench::ChildFigure> runs;
        QString outcome;
        for (int i = 0; i < 3; ++i) {
            QProcess child;
            child.start(app.applicationFilePath(), {QLatin1String(CHILD_FLAG), s.path});
            // -1 waits without a time limit, as a large sheet may take longer than the default 30
            // seconds.
            child.waitForFinished(-1);
            const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
            const QStringList figures = lines.last().split(QLatin1Char(' '));
            outcome = lines.first();
            // A child that died before its figures, or whose message spans several lines, adds no
            // run, so runs may hold fewer than three entries or none.
            if (lines.size() == 2 && figures.size() == 2)
                runs.push_back({figures.at(0).toDouble(), figures.at(1).toDouble(), true});
        }
        // The figures are the median of the runs kept, while the outcome text is the last run's.
        const bench::ChildFigure f = bench::median_figure(runs);
        std::printf("read back %-12s %8.2f s  peak %8.1f MiB  %s\n", s.label, f.secs, f.peak_mib, qPrintable(outcome));
    }
    return 0;
}
