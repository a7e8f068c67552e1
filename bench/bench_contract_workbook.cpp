// Writes the workbook of one contract of many lines through both routes of the document engine:
// the built-in sales contract, and a shop template filled (placeholders, a marked line row grown
// to every line, summary rows repaired, a second sheet with a plain items table, a picture).
// Each route runs in a child process so that its peak memory is its own. Every document is
// generated as the contract page has it done: named, saved in the customer's folder and
// registered in the document index. Prints the first (cold) document, the median and the 90th
// percentile per document, what the index registration takes of it, and the peak resident
// memory of each route.
//
//   bench_contract_workbook [lines] [runs]
#include "common/bench_util.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "records/contract.h"
#include "xlsx/xlsx.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

Contract sample(int lines)
{
    Contract c;
    c.number = QStringLiteral("SC-20260101-001");
    c.random_suffix = QStringLiteral("123");
    c.customer = Customer{.name = QStringLiteral("杭州西湖贸易有限公司"), .phone = QStringLiteral("13912345678"),
                          .address = QStringLiteral("杭州市西湖区文三路1号"), .tax_id = QStringLiteral("91330100MA27XXXX1A")};
    c.company = QVariant::fromValue(Company{.name = QStringLiteral("东方五金制品有限公司"), .phone = QStringLiteral("021-55556666"),
                                            .address = QStringLiteral("上海市浦东新区五金路8号")});
    c.sign_date = QStringLiteral("2026年01月01日");
    c.delivery_date = QStringLiteral("款到 14 天内");
    c.payment_method = QStringLiteral("款到发货");
    c.freight_fee = 30;
    c.received = 500;
    for (int i = 1; i <= lines; ++i) {
        ContractItem item;
        item.name = QStringLiteral("不锈钢六角螺栓%1号").arg(i);
        item.model = QStringLiteral("M%1×80-304").arg(i);
        item.unit = QStringLiteral("个");
        item.price = 12.345 + i * 0.01;
        item.quantity = i % 50 + 1;
        c.items.append(item);
    }
    return c;
}

QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// A shop's contract template: title and parties with placeholders, a header row, one marked
// line row, summary rows merged across the amount column, terms, a signature block with a seal
// picture; a second sheet with a plain items table under its titles.
void write_template(const QString& path)
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("合同"));
    XlsxStyle boxed;
    boxed.border = XlsxBorder::thin_box();
    boxed.font.name = QStringLiteral("宋体");
    boxed.font.size = 11;
    const XlsxStyleId box = wb.add_style(boxed);
    ws.set_value(1, 1, XlsxValue::text("{{文档类型}}"));
    ws.merge({1, 1, 1, 8});
    ws.set_value(2, 1, XlsxValue::text("甲方：{{甲方名称}}  电话：{{甲方电话}}"));
    ws.set_value(2, 5, XlsxValue::text("编号：{{合同编号完整}}"));
    ws.set_value(3, 1, XlsxValue::text("乙方：示例乙方公司"));
    const char* heads[] = {"序号", "商品名称", "规格型号", "单位", "数量", "单价(元)", "金额(元)", "备注"};
    const char* keys[] = {"{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E6*F6", ""};
    for (int c = 1; c <= 8; ++c) {
        ws.set_value(5, c, XlsxValue::text(QString::fromUtf8(heads[c - 1])), box);
        const QString key = QString::fromUtf8(keys[c - 1]);
        ws.set_value(6, c, key.startsWith(QLatin1Char('=')) ? XlsxValue::formula(key) : XlsxValue::text(key), box);
    }
    ws.set_value(6, 9, XlsxValue::text("{{ITEMS}}"));
    int r = 7;
    for (const char* label : {"设备小计", "技术服务费", "运费", "合计金额"}) {
        ws.set_value(r, 1, XlsxValue::text(QString::fromUtf8(label)), box);
        ws.merge({r, 1, r, 8});
        ++r;
    }
    ws.set_value(12, 1, XlsxValue::text("{{交货条款}}"));
    ws.set_value(13, 1, XlsxValue::text("{{运输条款}}"));
    ws.set_value(15, 1, XlsxValue::text("甲方（盖章）：{{甲方名称}}"));
    ws.merge({15, 1, 15, 4});
    ws.set_value(15, 5, XlsxValue::text("乙方（盖章）：{{乙方名称}}"));
    ws.merge({15, 5, 15, 8});
    ws.set_value(16, 1, XlsxValue::text("签订日期：2026年01月01日"));
    const double widths[] = {8, 24, 16, 8, 10, 12, 16, 10};
    for (int c = 1; c <= 8; ++c)
        ws.set_column_width(c, widths[c - 1]);
    ws.add_picture(15, 6, png(120, 120), 120, 120);

    XlsxSheet& detail = wb.add_sheet(QStringLiteral("明细"));
    const char* titles[] = {"序号", "品名", "型号", "数量", "单价", "金额", "重量"};
    for (int c = 1; c <= 7; ++c)
        detail.set_value(1, c, XlsxValue::text(QString::fromUtf8(titles[c - 1])), box);
    detail.set_value(2, 1, XlsxValue::integer(1), box);
    detail.set_value(2, 7, XlsxValue::text("按实际"), box);
    detail.set_value(3, 1, XlsxValue::text("以上为本单全部货品"));
    wb.save(path);
}

// One route, `runs` documents: prints "first median p90 index_median peak_mib" (milliseconds).
int run_child(const QString& route, const QString& data, const QString& tpl, int lines, int runs)
{
    qputenv("VNK_HOME", data.toUtf8());
    if (route == u"template") {
        // The contract template list of the settings file names the shop's template.
        QDir(data).mkpath(QStringLiteral("config"));
        QFile ini(QDir(data).filePath(QStringLiteral("config/settings.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 3;
        ini.write(QStringLiteral("[General]\noutput_dir = output\n[Templates]\ncontract_templates = 店铺模板::%1\n")
                      .arg(tpl)
                      .toUtf8());
        ini.close();
    }
    ExcelHandler engine(&get_shared_manager());
    engine.log_callback = [](const QString&) {};
    // The running program has its database open before the first document.
    get_shared_manager();
    const Contract c = sample(lines);
    std::vector<double> ms, index_ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const excel_handler::Workbook book = engine._generate_contract_file(c);
        const QString out = book.path;
        ms.push_back(bench::ms_since(t));
        // What the registration in the document index (a database write of its own) takes of it.
        t.restart();
        get_shared_manager().index_document(out, QStringLiteral("contract"));
        index_ms.push_back(bench::ms_since(t));
        if (book.from_template != (route == u"template"))
            return 4;
    }
    std::printf("%.3f %.3f %.3f %.3f %.1f\n", ms.front(), bench::percentile(ms, 50), bench::percentile(ms, 90),
                bench::percentile(index_ms, 50), bench::peak_rss_mib());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode: --child <route> <data folder> <template> <lines> <runs>
    if (args.size() >= 7 && args[1] == u"--child")
        return run_child(args[2], args[3], args[4], args[5].toInt(), args[6].toInt());

    const int lines = args.size() > 1 ? args[1].toInt() : 300;
    const int runs = args.size() > 2 ? args[2].toInt() : 20;
    QTemporaryDir dir;
    const QString tpl = dir.filePath(QStringLiteral("shop_template.xlsx"));
    write_template(tpl);
    std::printf("contract workbook bench: %d lines, %d documents per route\n", lines, runs);
    std::printf("%-12s %10s %10s %10s %12s %10s\n", "route", "first ms", "median ms", "p90 ms", "index ms", "peak MiB");
    for (const QString& route : {QStringLiteral("builtin"), QStringLiteral("template")}) {
        const QString data = dir.filePath(route);
        QDir().mkpath(data);
        QProcess p;
        p.start(app.applicationFilePath(),
                {QStringLiteral("--child"), route, data, tpl, QString::number(lines), QString::number(runs)});
        p.waitForFinished(-1);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (p.exitCode() != 0 || f.size() < 5) {
            std::printf("%-12s failed (exit %d): %s\n", qPrintable(route), p.exitCode(), p.readAllStandardError().constData());
            continue;
        }
        std::printf("%-12s %10.2f %10.2f %10.2f %12.2f %10.1f\n", qPrintable(route), f[0].toDouble(), f[1].toDouble(),
                    f[2].toDouble(), f[3].toDouble(), f[4].toDouble());
    }
    std::printf("index ms: the median of one registration in the document index, part of each document\n");
    std::printf("target: under 100 ms per workbook\n");
    return 0;
}
