// "导出全部数据" at a busy shop's scale (300,000 bills by default), beside libxlsxwriter in its
// constant-memory mode and openpyxl in its write-only mode writing the same nine sheets from the
// same store with the same queries. Every writer runs in a child process so that its peak
// memory is its own; prints median wall time and peak resident memory, and the ratios to the
// targets (peak <= 150 MiB, time <= libxlsxwriter's).
//
//   bench_export [bills] [runs] [store_dir]   (a store_dir that already holds a store is reused)
#include "common/bench_util.h"
#include "common/large_store.h"
#include "database/store/sqlite_manager.h"
#include "documents/data_export.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#ifdef VNK_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace {

// Compares writers by starting each in a child process: the program runs itself again with --child
// for export_all and libxlsxwriter, and runs a Python script for openpyxl. Each child prints one
// line with its seconds and its peak MiB, which main collects as figures, reduces to medians and
// reports with their ratios. The two comparison writers share the layouts from sheets(), one
// directly and the other as JSON, while export_all is given only the store and the output path. A
// change to a query or a column here therefore reaches both comparison writers but not export_all.
struct SheetLayout {
    const char* title;
    // The order of the selected columns is the order in the sheet, and both lists below refer to
    // it by position.
    const char* sql;
    std::vector<int> money;   // columns from 0
    // One width for each selected column, so a column added to the query needs an entry here too.
    std::vector<double> widths;
};

// The nine sheets of the export as plain queries, for the other writers.
const std::vector<SheetLayout>& sheets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The casts in the product query hand the prices over as numbers whatever type is
    // stored; its money list {3, 4} means price and cost_price. The receivables query falls back
    // to the name on the bill when the customer is gone or has an empty name, and its last column
    // is the bill's age in whole days.
    static const std::vector<SheetLayout> all = {
        {"客户", "SELECT name, contact, phone, province, city, address, bank_name, bank_account, tax_id FROM customers "
                 "ORDER BY id", {}, {22, 10, 14, 10, 10, 34, 18, 22, 20}},
        {"商品", "SELECT name, model, unit, CAST(price AS REAL), CAST(cost_price AS REAL), stock, weight FROM products "
                 "ORDER BY id", {3, 4}, {26, 18, 8, 12, 12, 10, 14}},
        {"供应商", "SELECT name, contact, phone, address, bank_name, bank_account, tax_id, remark FROM suppliers "
                   "ORDER BY id", {}, {24, 10, 14, 30, 18, 22, 20, 20}},
        {"销售单", "SELECT number, bill_date, customer_name, total_amount, received, unpaid, pay_method, status, remark "
                   "FROM bills ORDER BY bill_date DESC, id DESC", {3, 4, 5}, {20, 12, 22, 12, 12, 12, 12, 10, 24}},
        {"销售明细", "SELECT b.number, b.bill_date, b.customer_name, i.name, i.model, i.unit, i.quantity, i.price, "
                     "i.amount FROM bills b JOIN bill_items i ON i.bill_id = b.id "
                     "ORDER BY b.bill_date DESC, b.id DESC, i.line_no, i.id", {7, 8}, {20, 12, 22, 26, 18, 8, 10, 12, 12}},
        {"采购单", "SELECT number, purchase_date, supplier_name, total_amount, paid, unpaid, status, remark "
                   "FROM purchases ORDER BY purchase_date DESC, id DESC", {3, 4, 5}, {20, 12, 24, 12, 12, 12, 10, 24}},
        {"采购明细", "SELECT p.number, p.purchase_date, p.supplier_name, i.product_name, i.model, i.unit, i.quantity "
                     "FROM purchases p JOIN purchase_items i ON i.purchase_id = p.id "
                     "ORDER BY p.purchase_date DESC, p.id DESC, i.line_no, i.id", {}, {20, 12, 24, 26, 18, 8, 10}},
        {"费用", "SELECT expense_date, category, amount, remark FROM expenses ORDER BY expense_date DESC, id DESC",
         {2}, {12, 14, 12, 30}},
        {"应收账款", "SELECT b.number, b.bill_date, COALESCE(NULLIF(c.name, ''), b.customer_name), co.name, c.province, "
                     "c.city, b.total_amount, b.received, b.unpaid, "
                     "CAST(julianday('now') - julianday(b.bill_date) AS INTEGER) FROM bills b "
                     "LEFT JOIN companies co ON co.id = b.company_id LEFT JOIN customers c ON c.id = b.customer_id "
                     "WHERE b.unpaid > 0 ORDER BY b.bill_date, b.id", {6, 7, 8}, {20, 12, 22, 22, 10, 10, 12, 12, 12, 10}},
    };
    return all;
}

// Opening the store counts as part of the time, as opening the database does in the other two
// writers. Start-up of the process itself is left out.
double ours(const QString& folder, const QString& path)
{
    QElapsedTimer t;
    t.start();
    SQLiteManager db(folder);
    data_export::export_all(db, path);
    return t.nsecsElapsed() / 1e9;
}

#ifdef VNK_HAVE_XLSXWRITER
double lxw(const QString& db_file, const QString& path)
{
    QElapsedTimer t;
    t.start();
    lxw_workbook_options options = {};
    // In this mode a row is flushed once a later one begins, so rows must be written from top to
    // bottom; the loops below keep to that.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.toUtf8().constData(), &options);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_font_color(head, LXW_COLOR_WHITE);
    // The same colour as the header fill in the Python script, so that the styling work is alike.
    format_set_bg_color(head, 0x4D73CC);
    format_set_border(head, LXW_BORDER_THIN);
    lxw_format* text = workbook_add_format(wb);
    format_set_border(text, LXW_BORDER_THIN);
    // Adds thousands separators and two decimals to the bordered cell: 1234.5 shows as 1,234.50.
    lxw_format* money = workbook_add_format(wb);
    format_set_border(money, LXW_BORDER_THIN);
    format_set_num_format(money, "#,##0.00");
    Connection c = Connection::open(db_file, Connection::Mode::ReadOnly);
    for (const SheetLayout& layout : sheets()) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, layout.title);
        for (size_t i = 0; i < layout.widths.size(); ++i)
            worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), layout.widths[i], nullptr);
        // Keeps the header row in view; the script's "A2" means the same split.
        worksheet_freeze_panes(ws, 1, 0);
        Statement st = c.prepare(QString::fromUtf8(layout.sql));
        const int columns = st.column_count();
        // Every heading is the same short text, here and in the script, so the sheets match in
        // cell count and not in wording.
        for (int col = 0; col < columns; ++col)
            worksheet_write_string(ws, 0, static_cast<lxw_col_t>(col), "列", head);
        // Row 0 is the header. The counter goes up before a row is written, so data starts at row
        // 1 and the counter ends on the last row written, which the filter range needs. An empty
        // result leaves it at 0, and the filter then covers only the header.
        lxw_row_t row = 0;
        while (st.step()) {
            ++row;
            for (int col = 0; col < columns; ++col) {
                // Chosen by column position alone, so text in a money column also gets the money
                // format.
                lxw_format* f = std::find(layout.money.begin(), layout.money.end(), col) != layout.money.end() ? money : text;
                const QVariant v = st.value(col);
                // Integers and reals become numeric cells and everything else goes out as text. An
                // empty text still gives a blank cell with its border, because a format is passed.
                if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong) {
                    worksheet_write_number(ws, row, static_cast<lxw_col_t>(col), v.toDouble(), f);
                } else {
                    // The library wants a terminated C string, which a string_view does not
                    // promise, hence the copy.
                    const std::string_view s = st.text_bytes(col);
                    worksheet_write_string(ws, row, static_cast<lxw_col_t>(col), std::string(s).c_str(), f);
                }
            }
        }
        worksheet_autofilter(ws, 0, 0, row, static_cast<lxw_col_t>(columns - 1));
    }
    // The xlsx package is put together here, so the clock must not be read before this call.
    workbook_close(wb);
    return t.nsecsElapsed() / 1e9;
}
#endif

// Takes the database, the output path and the layouts as arguments, in that order. Its clock
// starts after the imports, so loading openpyxl does not count in the time, though it does in the
// memory. Widths and frozen panes are set before the first append because a write-only sheet needs
// them before its rows. Linux gives ru_maxrss in KiB, so dividing by 1024 makes MiB, and the
// printed line has the same form as that of the C++ children.
const char* PY_SCRIPT = R"PY(
import json, resource, sqlite3, sys, time
import openpyxl
from openpyxl.styles import Border, Font, PatternFill, Side
from openpyxl.cell import WriteOnlyCell
db, path, layouts = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
t = time.perf_counter()
thin = Side(style="thin")
box = Border(left=thin, right=thin, top=thin, bottom=thin)
wb = openpyxl.Workbook(write_only=True)
con = sqlite3.connect(db)
for layout in layouts:
    ws = wb.create_sheet(layout["title"])
    for i, w in enumerate(layout["widths"]):
        ws.column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width = w
    ws.freeze_panes = "A2"
    cur = con.execute(layout["sql"])
    heads = []
    for _ in cur.description:
        c = WriteOnlyCell(ws, value="列"); c.font = Font(bold=True, color="FFFFFF")
        c.fill = PatternFill("solid", fgColor="4D73CC"); c.border = box; heads.append(c)
    ws.append(heads)
    money = set(layout["money"])
    for row in cur:
        cells = []
        for i, v in enumerate(row):
            c = WriteOnlyCell(ws, value=v); c.border = box
            if i in money:
                c.number_format = "#,##0.00"
            cells.append(c)
        ws.append(cells)
wb.save(path)
print("%.4f %.1f" % (time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))
)PY";

using Figure = bench::ChildFigure;

// Prints n/a for a figure that is not ok. The size is that of the file left by the last run, as
// the runs of one writer share a path.
void report(const char* name, const Figure& f, const QString& file)
{
    if (!f.ok) {
        std::printf("%-34s %10s\n", name, "n/a");
        return;
    }
    std::printf("%-34s %8.2f s %8.0f MiB peak %8.1f MiB file\n", name, f.secs, f.peak_mib,
                QFileInfo(file).size() / 1048576.0);
    // Shows the line at once even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child modes: --child <what> <store folder> <path>
    if (args.size() >= 5 && args[1] == u"--child") {
        // The order must match the argument lists main passes to run_child below. An unknown
        // writer name ends with code 2 and prints no figures.
        const QString what = args[2], folder = args[3], path = args[4];
        double secs = 0;
        if (what == u"ours")
            secs = ours(folder, path);
#ifdef VNK_HAVE_XLSXWRITER
        else if (what == u"lxw")
            secs = lxw(QDir(folder).filePath(QStringLiteral("data/vnk.db")), path);
#endif
        else
            return 2;
        // Read after the writer has finished, so the peak covers the whole export. Nothing else is
        // printed in child mode.
        std::printf("%.4f %.1f\n", secs, bench::peak_rss_mib());
        return 0;
    }
    const int bills = args.size() > 1 ? args[1].toInt() : 300000;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    QTemporaryDir tmp;
    // A folder named by the caller outlives the run and can be used again; the default one goes
    // away with the temporary folder.
    const QString store_dir = args.size() > 3 ? args[3] : tmp.filePath(QStringLiteral("shop"));
    QString folder = store_dir;
    // The database file alone decides: if it is there, nothing is generated and the bill count
    // does not change the store.
    if (!QFileInfo::exists(QDir(store_dir).filePath(QStringLiteral("data/vnk.db")))) {
        bench::LargeStoreOptions options;
        options.bills = bills;
        // Two lines a bill on average, so 300,000 bills bring 600,000 detail rows.
        options.lines = bills * 2;
        const bench::LargeStore store = bench::make_large_store(store_dir, options);
        // From here on the folder the generator reports is used, for the children as well as for
        // the database path.
        folder = store.data_dir;
        std::printf("store of %d bills built in %.1f s\n", bills, store.build_ms / 1000);
    }
    const QString db_file = QDir(folder).filePath(QStringLiteral("data/vnk.db"));
    const QString self = app.applicationFilePath();
    const QString ours_file = tmp.filePath(QStringLiteral("ours.xlsx"));
    const QString lxw_file = tmp.filePath(QStringLiteral("lxw.xlsx"));
    const QString py_file = tmp.filePath(QStringLiteral("openpyxl.xlsx"));
    const QString script = tmp.filePath(QStringLiteral("bench.py"));
    {
        // The inner scope closes the file, which writes out its buffer before Python opens it.
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(PY_SCRIPT);
    }
    QJsonArray layouts;
    for (const SheetLayout& s : sheets()) {
        QJsonArray money, widths;
        for (int m : s.money)
            money << m;
        for (double w : s.widths)
            widths << w;
        // The script looks these four keys up by name, so they have to change together.
        layouts << QJsonObject{{"title", QString::fromUtf8(s.title)}, {"sql", QString::fromUtf8(s.sql)},
                             {"money", money}, {"widths", widths}};
    }
    // Compact form, since the whole text travels as a single command-line argument.
    const QString layout_json = QString::fromUtf8(QJsonDocument(layouts).toJson(QJsonDocument::Compact));

    std::printf("export bench: all data of a store of %d bills, median of %d runs (openpyxl: 1)\n", bills, runs);
    std::vector<Figure> o, x, py;
    // The writers take turns within each round, so a slow spell of the machine tends to fall on
    // both and not on one alone.
    for (int i = 0; i < runs; ++i) {
        o.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("ours"), folder, ours_file}));
#ifdef VNK_HAVE_XLSXWRITER
        x.push_back(bench::run_child(self, {QStringLiteral("--child"), QStringLiteral("lxw"), folder, lxw_file}));
#endif
    }
    // Run only where the system's Python is at this path, and only once.
    if (QFile::exists(QStringLiteral("/usr/bin/python3")))
        py.push_back(bench::run_child(QStringLiteral("/usr/bin/python3"), {script, db_file, py_file, layout_json}));
    const Figure fo = bench::median_figure(o), fx = bench::median_figure(x), fp = bench::median_figure(py);
    report("export_all (streaming)", fo, ours_file);
    report("libxlsxwriter constant_memory", fx, lxw_file);
    report("openpyxl write_only", fp, py_file);
    // The targets here and below are printed for the reader and not enforced: the exit code stays
    // 0 when one is missed.
    if (fo.ok)
        std::printf("%-34s %8.1f MiB (target <= 150)\n", "export_all peak", fo.peak_mib);
    // Below 1 means export_all was faster; 9 s against 12 s prints 0.750. The check on both
    // figures keeps a failed child out of the division.
    if (fo.ok && fx.ok)
        std::printf("%-34s %8.3f (target <= 1.00)\n", "time / libxlsxwriter's", fo.secs / fx.secs);
    if (fo.ok && fp.ok)
        std::printf("%-34s %8.3f\n", "time / openpyxl's", fo.secs / fp.secs);
    return 0;
}
