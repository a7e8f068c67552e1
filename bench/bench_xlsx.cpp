// Writes and reads a 100,000-row x 10-column table with the workbook engine, and compares it
// with libxlsxwriter (writing) and openpyxl (writing and reading). Every measurement runs in
// a child process so that its peak memory is its own. Prints median wall time, rows/s and
// peak resident memory, the file sizes, each round's write time beside libxlsxwriter's of the
// same round, and each goal (the write time as a share of libxlsxwriter's in the worst round, the
// read time as a share of openpyxl's, the file beside libxlsxwriter's, reading memory) met or
// missed.
//
// With --shared-strings: reads workbooks whose shared string table is far longer than the
// cells that use it (millions of strings, half of them distinct numbers in no order, in a
// one-cell sheet), beside
// shop-sized workbooks (tens of thousands of strings, each used), and prints the file size,
// the processor time and peak memory of reading each, and whether it was read or refused.
//
//   bench_xlsx [rows] [rounds (5)] [openpyxl_runs]
//   bench_xlsx --shared-strings [runs]
#include "common/bench_util.h"
#include "xlsx/xlsx.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <zip.h>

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

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Texts go in as UTF-8, as libxlsxwriter takes them; `qstrings` hands them over as QString
// instead, as a caller holding QStrings does.
double engine_write(const QString& path, int rows, bool qstrings)
{
    QElapsedTimer t;
    t.start();
    const double cpu_start = cpu_seconds();
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("导出"));
    const auto text = [&](int row, int col, const std::string& s) {
        if (qstrings)
            ws.set_value(row, col, XlsxValue::text(QString::fromStdString(s)));
        else
            ws.set_text(row, col, s);
    };
    for (int c = 0; c < 10; ++c)
        text(1, c + 1, HEADERS[c]);
    for (int r = 0; r < rows; ++r) {
        const Row x = make_row(r);
        const int row = r + 2;
        ws.set_value(row, 1, XlsxValue::integer(x.id));
        text(row, 2, x.name);
        text(row, 3, x.code);
        text(row, 4, x.unit);
        ws.set_value(row, 5, XlsxValue::number(x.price));
        ws.set_value(row, 6, XlsxValue::integer(x.qty));
        ws.set_value(row, 7, XlsxValue::number(x.amount));
        text(row, 8, x.category);
        ws.set_value(row, 9, XlsxValue::number(x.weight));
        text(row, 10, x.remark);
    }
    const double built = t.nsecsElapsed() / 1e9;
    const double cpu_built = cpu_seconds();
    wb.save(path);
    const double secs = t.nsecsElapsed() / 1e9;
    // BENCH_DETAIL=1: the two halves of the writing, the model build on the caller's thread and
    // the save, each with the processor time the process spent in it (all threads).
    if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
        std::fprintf(stderr, "model built in %.4f s (cpu %.4f s), saved in %.4f s (cpu %.4f s)\n", built,
                     cpu_built - cpu_start, secs - built, cpu_seconds() - cpu_built);
    return secs;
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

// ---- shared strings

// A workbook of one sheet whose cells A1.. A<cells> use the shared strings `used` (one number
// each) of a table of `strings` entries, every other one a distinct number (scattered, so that
// the table compresses as real text does) and the rest one repeated text.
QByteArray strings_workbook(int strings, const std::vector<int>& used)
{
    std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < strings; ++i)
        sst += i % 2 ? "<si><t>同一文本</t></si>"
                     : "<si><t>" + std::to_string(static_cast<unsigned long long>(i) * 2654435761ULL % 1000000007ULL) + "</t></si>";
    sst += "</sst>";
    std::string rows;
    for (size_t r = 0; r < used.size(); ++r)
        rows += "<row r=\"" + std::to_string(r + 1) + "\"><c r=\"A" + std::to_string(r + 1) + "\" t=\"s\"><v>"
                + std::to_string(used[r]) + "</v></c></row>";
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::pair<std::string, std::string> parts[] = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "</Types>"},
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"数据\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>"},
        {"xl/sharedStrings.xml", sst},
    };
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : parts) {
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}


// The child: reads the file, walks its cells; prints "read <cells>" or "refused", then
// "cpu-seconds peak-MiB".
int strings_child(const QString& path)
{
    const double start = cpu_seconds();
    try {
        XlsxWorkbook wb = XlsxWorkbook::load(path);
        long long cells = 0;
        wb.sheet(0).for_each_cell([&](int, int, const XlsxValue&) { ++cells; });
        std::printf("read %lld\n", cells);
    } catch (const std::exception&) {
        std::printf("refused\n");
    }
    std::printf("%.4f %.1f\n", cpu_seconds() - start, bench::peak_rss_mib());
    return 0;
}

int strings_bench(const QString& self, int runs)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int strings;
        std::vector<int> used;
    };
    std::vector<int> shop(60000), first{0};
    for (int i = 0; i < 60000; ++i)
        shop[i] = (i * 7919) % 30000;
    std::vector<int> every(30000);
    for (int i = 0; i < 30000; ++i)
        every[i] = i;
    const Case cases[] = {
        {"1.6M strings, one cell uses the first", 1'600'000, first},
        {"2M strings, one cell uses the first", 2'000'000, first},
        {"4M strings, one cell uses the first", 4'000'000, first},
        {"1.6M strings, one cell uses the last", 1'600'000, {1'599'999}},
        {"shop: 30,000 strings in 60,000 cells", 30000, shop},
        {"shop: 30,000 strings, each in one cell", 30000, every},
    };
    std::printf("shared string tables, median of %d runs (processor time of reading, peak memory)\n", runs);
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("strings.xlsx"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(strings_workbook(c.strings, c.used));
        f.close();
        std::vector<double> cpu, peak;
        QString outcome;
        for (int i = 0; i < runs; ++i) {
            QProcess p;
            p.start(self, {QStringLiteral("--strings-child"), path});
            p.waitForFinished(10 * 60 * 1000);
            const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
            if (lines.size() < 2)
                continue;
            outcome = QString::fromUtf8(lines[0]);
            const QList<QByteArray> fig = lines.last().split(' ');
            cpu.push_back(fig.value(0).toDouble() * 1000);
            peak.push_back(fig.value(1).toDouble());
        }
        std::printf("%-42s %6.2f MB  %8.1f ms cpu  %7.1f MiB peak  %s\n", c.name, QFileInfo(path).size() / 1e6,
                    bench::percentile(cpu, 50), bench::percentile(peak, 50), qPrintable(outcome));
        std::fflush(stdout);
    }
    return 0;
}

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
    if (args.size() >= 3 && args[1] == u"--strings-child")
        return strings_child(args[2]);
    if (args.size() >= 2 && args[1] == u"--shared-strings")
        return strings_bench(app.applicationFilePath(), args.size() > 2 ? args[2].toInt() : 3);
    // Child modes: --child <what> <path> <rows>
    if (args.size() >= 5 && args[1] == u"--child") {
        const QString what = args[2], path = args[3];
        const int rows = args[4].toInt();
        double secs = 0;
        if (what == u"write" || what == u"write-qstring")
            secs = engine_write(path, rows, what == u"write-qstring");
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
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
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
    std::vector<Figure> w, wq, r, x, pw, pr;
    std::vector<QString> loads;   // the load average as each round ended
    for (int i = 0; i < runs; ++i) {
        // libxlsxwriter's write between the engine's two, so that each of them meets the machine
        // as libxlsxwriter's met it a moment before or after.
        w.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("write"), ours, QString::number(rows)}));
#ifdef VNK_HAVE_XLSXWRITER
        x.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("lxw"), lxw, QString::number(rows)}));
#endif
        wq.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("write-qstring"), ours, QString::number(rows)}));
        r.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("read"), ours, QString::number(rows)}));
        loads.push_back(bench::load_average());
    }
    const bool python = QFile::exists(QStringLiteral("/usr/bin/python3"));
    for (int i = 0; python && i < py_runs; ++i) {
        pw.push_back(bench::run_child(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("write"), py, QString::number(rows)}));
        pr.push_back(bench::run_child(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("read"), ours, QString::number(rows)}));
    }
    const Figure fw = bench::median_figure(w), fwq = bench::median_figure(wq), fr = bench::median_figure(r), fx = bench::median_figure(x), fpw = bench::median_figure(pw), fpr = bench::median_figure(pr);
    report("engine write", fw, rows);
    report("engine write (texts as QString)", fwq, rows);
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
    std::printf("%-40s %8.2f MiB\n", "file size (engine)", QFileInfo(ours).size() / 1048576.0);
    if (fx.ok)
        std::printf("%-40s %8.2f MiB\n", "file size (libxlsxwriter)", QFileInfo(lxw).size() / 1048576.0);
    // The goals: shares of the other programs' times, the file no larger than libxlsxwriter's,
    // reading in no more memory than it took before it was made faster.
    // Each round's share, the engine's write beside libxlsxwriter's of the same round (run one
    // after the other, so both meet the machine's load of that moment): the goal holds in the
    // worst round, not in the median.
    double worst = 0, worst_q = 0;
    bool rounds_ok = !x.empty();
    for (size_t i = 0; i < w.size() && i < x.size(); ++i) {
        if (!w[i].ok || !wq[i].ok || !x[i].ok) {
            rounds_ok = false;
            continue;
        }
        std::printf("round %zu: write %.3f s, as QString %.3f s, libxlsxwriter %.3f s: %.3fx and %.3fx (load %s)\n", i + 1,
                    w[i].secs, wq[i].secs, x[i].secs, w[i].secs / x[i].secs, wq[i].secs / x[i].secs,
                    qPrintable(loads[i]));
        worst = std::max(worst, w[i].secs / x[i].secs);
        worst_q = std::max(worst_q, wq[i].secs / x[i].secs);
    }
    std::printf("goals\n");
    if (rounds_ok) {
        bench::print_goal("write time / libxlsxwriter's, worst round", worst, "<=", 0.25);
        bench::print_goal("  texts as QString, worst round", worst_q, "<=", 0.25);
    }
    if (fw.ok && fx.ok) {
        bench::print_goal("file size / libxlsxwriter's", static_cast<double>(QFileInfo(ours).size()) / QFileInfo(lxw).size(), "<=", 1.0);
    }
    if (fr.ok && fpr.ok)
        bench::print_goal("read time / openpyxl's", fr.secs / fpr.secs, "<=", 0.02);
    if (fr.ok)
        bench::print_goal("read peak memory", fr.peak_mib, "<=", 84, " MiB");
    return 0;
}
