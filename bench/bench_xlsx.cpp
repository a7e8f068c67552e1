// Writes and reads a 100,000-row x 10-column table with the workbook engine, and compares it
// with libxlsxwriter (writing) and openpyxl (writing and reading). Every measurement runs in
// a child process so that its peak memory is its own. Prints median wall time, rows/s and
// peak resident memory.
//
//   bench_xlsx [rows] [runs] [openpyxl_runs]
#include "common/bench_util.h"
#include "utils/xlsx/xlsx.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#ifdef VNK_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace {

const char* UNITS[] = {"个", "条", "米", "套", "箱"};
const char* CATS[] = {"五金", "电器", "工具", "耗材"};

// Row r (0-based), column c: the value every writer puts into the table.
struct Row {
    long long id;
    std::string name, code, unit, category, remark;
    double price, amount, weight;
    long long qty;
};

Row make_row(int r)
{
    Row x;
    x.id = r + 1;
    x.name = "不锈钢螺栓 M" + std::to_string(r % 97) + "×" + std::to_string(r);
    x.code = "SKU" + std::to_string(100000 + r);
    x.unit = UNITS[r % 5];
    x.category = CATS[r % 4];
    x.remark = r % 10 == 0 ? "含税" : "现货";
    x.price = (r % 1000) / 100.0 + 1.25;
    x.qty = r % 50 + 1;
    x.amount = x.price * static_cast<double>(x.qty);
    x.weight = (r % 300) / 7.0;
    return x;
}

const char* HEADERS[] = {"序号", "商品名称", "商品编码", "单位", "单价", "数量", "金额", "分类", "重量", "备注"};

double engine_write(const QString& path, int rows)
{
    QElapsedTimer t;
    t.start();
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("导出"));
    for (int c = 0; c < 10; ++c)
        ws.set_value(1, c + 1, XlsxValue::text(QString::fromUtf8(HEADERS[c])));
    for (int r = 0; r < rows; ++r) {
        const Row x = make_row(r);
        const int row = r + 2;
        ws.set_value(row, 1, XlsxValue::integer(x.id));
        ws.set_value(row, 2, XlsxValue::text(QString::fromStdString(x.name)));
        ws.set_value(row, 3, XlsxValue::text(QString::fromStdString(x.code)));
        ws.set_value(row, 4, XlsxValue::text(QString::fromUtf8(x.unit.c_str())));
        ws.set_value(row, 5, XlsxValue::number(x.price));
        ws.set_value(row, 6, XlsxValue::integer(x.qty));
        ws.set_value(row, 7, XlsxValue::number(x.amount));
        ws.set_value(row, 8, XlsxValue::text(QString::fromUtf8(x.category.c_str())));
        ws.set_value(row, 9, XlsxValue::number(x.weight));
        ws.set_value(row, 10, XlsxValue::text(QString::fromUtf8(x.remark.c_str())));
    }
    wb.save(path);
    return t.nsecsElapsed() / 1e9;
}

double engine_read(const QString& path, int rows)
{
    QElapsedTimer t;
    t.start();
    XlsxWorkbook wb = XlsxWorkbook::load(path);
    const XlsxSheet& ws = wb.sheet(0);
    long long cells = 0;
    double sum = 0;
    ws.for_each_cell([&](int, int, const XlsxValue& v) {
        ++cells;
        if (v.is_number())
            sum += v.to_number();
        else if (v.is_text())
            sum += v.text_value().size();
    });
    const double secs = t.nsecsElapsed() / 1e9;
    if (cells != static_cast<long long>(rows + 1) * 10)
        std::fprintf(stderr, "read %lld cells, expected %lld\n", cells, static_cast<long long>(rows + 1) * 10);
    return sum > 0 ? secs : secs;
}

#ifdef VNK_HAVE_XLSXWRITER
double lxw_write(const QString& path, int rows)
{
    QElapsedTimer t;
    t.start();
    lxw_workbook* wb = workbook_new(path.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "导出");
    for (int c = 0; c < 10; ++c)
        worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), HEADERS[c], nullptr);
    for (int r = 0; r < rows; ++r) {
        const Row x = make_row(r);
        const auto row = static_cast<lxw_row_t>(r + 1);
        worksheet_write_number(ws, row, 0, static_cast<double>(x.id), nullptr);
        worksheet_write_string(ws, row, 1, x.name.c_str(), nullptr);
        worksheet_write_string(ws, row, 2, x.code.c_str(), nullptr);
        worksheet_write_string(ws, row, 3, x.unit.c_str(), nullptr);
        worksheet_write_number(ws, row, 4, x.price, nullptr);
        worksheet_write_number(ws, row, 5, static_cast<double>(x.qty), nullptr);
        worksheet_write_number(ws, row, 6, x.amount, nullptr);
        worksheet_write_string(ws, row, 7, x.category.c_str(), nullptr);
        worksheet_write_number(ws, row, 8, x.weight, nullptr);
        worksheet_write_string(ws, row, 9, x.remark.c_str(), nullptr);
    }
    workbook_close(wb);
    return t.nsecsElapsed() / 1e9;
}
#endif

const char* PY_SCRIPT = R"PY(
import resource, sys, time
import openpyxl
mode, path, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
units = ["个", "条", "米", "套", "箱"]; cats = ["五金", "电器", "工具", "耗材"]
heads = ["序号", "商品名称", "商品编码", "单位", "单价", "数量", "金额", "分类", "重量", "备注"]
t = time.perf_counter()
if mode == "write":
    wb = openpyxl.Workbook(); ws = wb.active; ws.title = "导出"; ws.append(heads)
    for r in range(rows):
        price = (r % 1000) / 100.0 + 1.25; qty = r % 50 + 1
        ws.append([r + 1, "不锈钢螺栓 M%d×%d" % (r % 97, r), "SKU%d" % (100000 + r), units[r % 5], price, qty,
                   price * qty, cats[r % 4], (r % 300) / 7.0, "含税" if r % 10 == 0 else "现货"])
    wb.save(path)
else:
    wb = openpyxl.load_workbook(path); ws = wb.active; n = 0
    for row in ws.iter_rows(values_only=True):
        n += len(row)
secs = time.perf_counter() - t
print("%.4f %.1f" % (secs, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))
)PY";

using Figure = bench::ChildFigure;

void report(const char* name, const Figure& f, int rows)
{
    if (!f.ok) {
        std::printf("%-40s %12s\n", name, "n/a");
        return;
    }
    std::printf("%-40s %8.2f s %12.0f rows/s %8.0f MiB peak\n", name, f.secs, rows / f.secs, f.peak_mib);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child modes: --child <what> <path> <rows>
    if (args.size() >= 5 && args[1] == u"--child") {
        const QString what = args[2], path = args[3];
        const int rows = args[4].toInt();
        double secs = 0;
        if (what == u"write")
            secs = engine_write(path, rows);
        else if (what == u"read")
            secs = engine_read(path, rows);
#ifdef VNK_HAVE_XLSXWRITER
        else if (what == u"lxw")
            secs = lxw_write(path, rows);
#endif
        else
            return 2;
        std::printf("%.4f %.1f\n", secs, bench::peak_rss_mib());
        return 0;
    }
    const int rows = args.size() > 1 ? args[1].toInt() : 100000;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    const int py_runs = args.size() > 3 ? args[3].toInt() : 1;
    QTemporaryDir dir;
    const QString self = app.applicationFilePath();
    const QString ours = dir.filePath(QStringLiteral("engine.xlsx"));
    const QString lxw = dir.filePath(QStringLiteral("lxw.xlsx"));
    const QString py = dir.filePath(QStringLiteral("openpyxl.xlsx"));
    const QString script = dir.filePath(QStringLiteral("bench.py"));
    {
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(PY_SCRIPT);
    }
    std::printf("workbook bench: %d rows x 10 columns, median of %d runs (openpyxl: %d)\n", rows, runs, py_runs);
    std::vector<Figure> w, r, x, pw, pr;
    for (int i = 0; i < runs; ++i) {
        w.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("write"), ours, QString::number(rows)}));
        r.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("read"), ours, QString::number(rows)}));
#ifdef VNK_HAVE_XLSXWRITER
        x.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("lxw"), lxw, QString::number(rows)}));
#endif
    }
    const bool python = QFile::exists(QStringLiteral("/usr/bin/python3"));
    for (int i = 0; python && i < py_runs; ++i) {
        pw.push_back(bench::run_child(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("write"), py, QString::number(rows)}));
        pr.push_back(bench::run_child(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("read"), ours, QString::number(rows)}));
    }
    const Figure fw = bench::median_figure(w), fr = bench::median_figure(r), fx = bench::median_figure(x), fpw = bench::median_figure(pw), fpr = bench::median_figure(pr);
    report("engine write", fw, rows);
    report("libxlsxwriter write", fx, rows);
    report("openpyxl write", fpw, rows);
    report("engine read", fr, rows);
    report("openpyxl read (engine's file)", fpr, rows);
    if (fw.ok && fx.ok)
        std::printf("%-40s %8.2fx\n", "write speed vs libxlsxwriter", fx.secs / fw.secs);
    if (fw.ok && fpw.ok)
        std::printf("%-40s %8.2fx\n", "write speed vs openpyxl", fpw.secs / fw.secs);
    if (fr.ok && fpr.ok)
        std::printf("%-40s %8.2fx\n", "read speed vs openpyxl", fpr.secs / fr.secs);
    // The targets, as shares of the other programs' times.
    if (fw.ok && fx.ok)
        std::printf("%-40s %8.3f (target <= 0.40)\n", "write time / libxlsxwriter's", fw.secs / fx.secs);
    if (fr.ok && fpr.ok)
        std::printf("%-40s %8.3f (target <= 0.05)\n", "read time / openpyxl's", fr.secs / fpr.secs);
    std::printf("%-40s %8.1f MiB\n", "file size (engine)", QFileInfo(ours).size() / 1048576.0);
    return 0;
}
