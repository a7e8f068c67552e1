// A contract workbook (one page: title, parties, ten lines with formulas, the total) turned into
// a PDF by LibreOffice: cold runs (a LibreOffice started and ended for each conversion, as
// before the warm office) beside the warm office's first conversion of a run and its later
// ones. Prints median wall times and the targets (later conversions <= 2 s; the first no
// slower than a cold run).
//
//   bench_office [runs]
#include "common/bench_util.h"
#include "documents/office_converter.h"
#include "xlsx/xlsx.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

void build_contract(const QString& path)
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("购销合同"));
    XlsxStyle title;
    title.font.size = 20;
    title.font.bold = true;
    title.alignment.horizontal = QStringLiteral("center");
    XlsxStyle cell;
    cell.border = XlsxBorder::thin_box();
    const XlsxStyleId title_id = wb.add_style(title);
    const XlsxStyleId cell_id = wb.add_style(cell);
    ws.set_value(1, 1, XlsxValue::text(QStringLiteral("购销合同")), title_id);
    ws.merge(XlsxRange{1, 1, 1, 6});
    ws.set_value(2, 1, XlsxValue::text(QStringLiteral("甲方：宁波永立五金有限公司")));
    ws.set_value(3, 1, XlsxValue::text(QStringLiteral("乙方：杭州鑫达五金商行")));
    const QStringList heads = {QStringLiteral("序号"), QStringLiteral("品名"), QStringLiteral("规格"),
                               QStringLiteral("数量"), QStringLiteral("单价"), QStringLiteral("金额")};
    for (int c = 0; c < heads.size(); ++c)
        ws.set_value(5, c + 1, XlsxValue::text(heads[c]), cell_id);
    for (int i = 0; i < 10; ++i) {
        const int r = 6 + i;
        ws.set_value(r, 1, XlsxValue::integer(i + 1), cell_id);
        ws.set_value(r, 2, XlsxValue::text(QStringLiteral("不锈钢螺栓")), cell_id);
        ws.set_value(r, 3, XlsxValue::text(QStringLiteral("M8×%1").arg(20 + i * 10)), cell_id);
        ws.set_value(r, 4, XlsxValue::integer(100 + i), cell_id);
        ws.set_value(r, 5, XlsxValue::number(0.35 + i / 10.0), cell_id);
        ws.set_value(r, 6, XlsxValue::formula(QStringLiteral("=ROUND(D%1*E%1,2)").arg(r)), cell_id);
    }
    ws.set_value(16, 5, XlsxValue::text(QStringLiteral("合计")), cell_id);
    ws.set_value(16, 6, XlsxValue::formula(QStringLiteral("=SUM(F6:F15)")), cell_id);
    for (int c = 1; c <= 6; ++c)
        ws.set_column_width(c, c == 2 ? 20 : 12);
    wb.save(path);
}

double convert_once(const QString& xlsx, const QString& pdf)
{
    QElapsedTimer t;
    t.start();
    OfficeConverter().convert_excel_to_pdf(xlsx, pdf);
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const QString soffice = OfficeConverter::find_soffice();
    if (soffice.isEmpty()) {
        std::printf("LibreOffice is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("合同.xlsx"));
    build_contract(xlsx);
    std::printf("office bench: a one-page contract workbook to PDF, %d runs each\n", runs);

    // Cold: the program named explicitly is run as a LibreOffice of its own each time.
    OfficeConverter::set_soffice_for_tests(soffice);
    std::vector<double> cold;
    for (int i = 0; i < runs; ++i)
        cold.push_back(convert_once(xlsx, dir.filePath(QStringLiteral("cold%1.pdf").arg(i))));
    OfficeConverter::set_soffice_for_tests(std::nullopt);

    const double first = convert_once(xlsx, dir.filePath(QStringLiteral("warm-first.pdf")));
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i)
        warm.push_back(convert_once(xlsx, dir.filePath(QStringLiteral("warm%1.pdf").arg(i))));

    const double cold_median = bench::percentile(cold, 50);
    const double warm_median = bench::percentile(warm, 50);
    std::printf("%-40s %8.2f s (min %.2f, max %.2f)\n", "cold run (median)", cold_median,
                *std::min_element(cold.begin(), cold.end()), *std::max_element(cold.begin(), cold.end()));
    std::printf("%-40s %8.2f s\n", "warm office, first conversion", first);
    std::printf("%-40s %8.2f s (max %.2f)\n", "warm office, later conversions (median)", warm_median,
                *std::max_element(warm.begin(), warm.end()));
    std::printf("%-40s %8.3f (target <= 1.00)\n", "first / cold", first / cold_median);
    std::printf("%-40s %8.2f s (target <= 2.00)\n", "later conversion", warm_median);
    std::printf("%-40s %8.1fx\n", "cold / later", cold_median / warm_median);
    return 0;
}
