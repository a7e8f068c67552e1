#pragma once
// Contracts and small template workbooks for the tests of the document engine.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "base/clock.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "platform/runtime_paths.h"
#include "records/contract.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace handler_fixture {

// What the engine's tests run in: a data folder of their own (returned), the program's
// resources, and the clock at 2026-03-15 09:00, the "today" of dates that fall back to it.
inline QString enter_test_world()
{
    const QString data = vnk_test::make_data_folder();
    set_resource_base_dir_for_tests(vnk_test::bin_dir());
    set_clock_for_tests(QDateTime(QDate(2026, 3, 15), QTime(9, 0)));
    return data;
}
inline void leave_test_world()
{
    set_clock_for_tests(QDateTime());
    set_resource_base_dir_for_tests(std::nullopt);
}

// An engine whose messages go to `sink` (nowhere without one) instead of standard output.
inline std::unique_ptr<ExcelHandler> engine(ExcelHandler::LogCallback sink = {})
{
    auto e = std::make_unique<ExcelHandler>(&get_shared_manager());
    e->log_callback = sink ? std::move(sink) : [](const QString&) {};
    return e;
}

inline ContractItem item(const QString& name, const QString& model, const QVariant& price, const QVariant& qty,
                         const QString& unit = QStringLiteral("个"))
{
    ContractItem it;
    it.name = name;
    it.model = model;
    it.unit = unit;
    it.price = price;
    it.quantity = qty;
    it.amount = 0.0;
    return it;
}

// A contract of `lines` lines whose amounts round at every level (prices with half cents in
// the product), the seller as a plain mapping.
inline Contract contract(int lines = 1)
{
    Contract c;
    c.number = QStringLiteral("SC-20260101-001");
    c.random_suffix = QStringLiteral("123");
    c.customer = Customer{.name = QStringLiteral("杭州西湖贸易有限公司"), .contact = QStringLiteral("王经理"),
                          .phone = QStringLiteral("13912345678"), .address = QStringLiteral("杭州市西湖区文三路1号"),
                          .bank_name = QStringLiteral("工商银行西湖支行"), .bank_account = QStringLiteral("6222000011112222"),
                          .tax_id = QStringLiteral("91330100MA27XXXX1A")};
    c.company = QVariantMap{{QStringLiteral("name"), QStringLiteral("东方五金制品有限公司")},
                            {QStringLiteral("phone"), QStringLiteral("021-55556666")},
                            {QStringLiteral("address"), QStringLiteral("上海市浦东新区五金路8号")},
                            {QStringLiteral("tax_id"), QStringLiteral("91310000XXXX")},
                            {QStringLiteral("bank_name"), QStringLiteral("建设银行浦东支行")},
                            {QStringLiteral("bank_account"), QStringLiteral("6217000088889999")}};
    c.sign_date = QStringLiteral("2026年01月01日");
    c.delivery_date = QStringLiteral("款到 14 天内");
    c.payment_method = QStringLiteral("款到发货");
    c.freight_fee = 30;
    for (int i = 1; i <= lines; ++i)
        c.items.append(item(QStringLiteral("六角螺栓%1号").arg(i), QStringLiteral("M%1×80").arg(i), 12.345 + i * 0.01, i));
    // Stored totals: the workbooks compute their own; only the template context reads these.
    c.total_amount = 1234.5;
    c.service_fee = 123.45;
    c.grand_total = 1387.95;
    return c;
}

// A template sheet in the shape most shop templates have: a title with placeholders, a header
// row, one marked template row, summary rows with their labels merged across to the amount
// column, terms and a signature below.
inline void marker_sheet(XlsxSheet& ws, bool with_freight = true)
{
    XlsxStyle boxed;
    boxed.border = XlsxBorder::thin_box();
    ws.set_value(1, 1, XlsxValue::text("{{文档类型}}"));
    ws.set_value(2, 1, XlsxValue::text("甲方：{{甲方名称}}  电话：{{ 甲方电话 }}"));
    ws.set_value(3, 1, XlsxValue::text("编号：{{合同编号完整}}"));
    const QStringList heads = {"序号", "商品名称", "规格型号", "单位", "数量", "单价(元)", "金额(元)", "备注"};
    for (int c = 0; c < heads.size(); ++c)
        ws.set_value(5, c + 1, XlsxValue::text(heads[c]));
    const QStringList keys = {"{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "{{金额}}", "{{备注}}"};
    for (int c = 0; c < keys.size(); ++c) {
        ws.set_value(6, c + 1, XlsxValue::text(keys[c]));
        ws.set_style(6, c + 1, boxed);
    }
    ws.set_value(6, 9, XlsxValue::text("{{ITEMS}}"));
    ws.set_row_height(6, 30);
    int r = 7;
    const QStringList labels = with_freight ? QStringList{"设备小计", "技术服务费", "运费", "合计金额"}
                                            : QStringList{"设备小计", "技术服务费", "合计金额"};
    for (const QString& label : labels) {
        ws.set_value(r, 1, XlsxValue::text(label));
        ws.merge({r, 1, r, 8});   // merged across the amount column
        ++r;
    }
    ws.set_value(r + 1, 1, XlsxValue::text("{{交货条款}}"));
    ws.set_value(r + 2, 1, XlsxValue::text("{{运输条款}}"));
    ws.set_value(r + 3, 1, XlsxValue::text("甲方（盖章）："));
    ws.merge({r + 3, 1, r + 3, 4});
    ws.set_value(r + 3, 5, XlsxValue::text("乙方（盖章）：{{乙方名称}}"));
    ws.merge({r + 3, 5, r + 3, 8});
}

// A plain items table recognised by its titles, on a sheet of its own.
inline void header_sheet(XlsxSheet& ws)
{
    const QStringList heads = {"No.", "品名", "型号", "单位", "数量", "单价", "金额"};
    for (int c = 0; c < heads.size(); ++c)
        ws.set_value(2, c + 1, XlsxValue::text(heads[c]));
    ws.set_value(3, 1, XlsxValue::integer(1));
    ws.set_value(3, 2, XlsxValue::text("样品"));
    ws.set_value(3, 8, XlsxValue::text("重量待定"));
    ws.set_value(4, 1, XlsxValue::text("商品小计"));
    ws.set_value(6, 1, XlsxValue::text("备注：以上价格含税"));
}

// The figures of the round2 chain for a contract, as the contract page shows them: each line
// rounded, the subtotal, the fee (at least the minimum), the freight, the total, the balance.
struct Chain {
    double subtotal = 0, fee = 0, freight = 0, total = 0, balance = 0;
};
inline Chain chain(const Contract& c)
{
    Chain out;
    for (const ContractItem& it : c.items)
        out.subtotal = round2(out.subtotal + round2(to_num(it.price) * to_num(it.quantity)));
    out.fee = c.service_fee_enabled ? std::max(round2(out.subtotal * c.service_fee_rate), c.min_service_fee) : 0.0;
    out.freight = c.free_shipping ? 0.0 : round2(c.freight_fee);
    out.total = round2(out.subtotal + out.fee + out.freight);
    out.balance = round2(out.total - round2(c.received));
    return out;
}

// The contract's stored totals set to those of the round2 chain, as the contract page sets them.
inline void set_page_totals(Contract& c)
{
    const Chain fig = chain(c);
    c.total_amount = fig.subtotal;
    c.service_fee = fig.fee;
    c.grand_total = fig.total;
}

// The contract of `lines` lines as the contract page hands it over: its totals those of the
// round2 chain.
inline Contract page_contract(int lines, bool free_shipping, const QString& fee_type = QStringLiteral("技术服务费"))
{
    Contract c = contract(lines);
    c.free_shipping = free_shipping;
    c.service_fee_type = fee_type;
    set_page_totals(c);
    return c;
}

// A shop's quotation template in one of the shapes shops give it, on the sheet "报价": titles in
// row 4 with the amount column (5 = E .. 8 = H) under its own title, the line row 5 with the
// shop's own unrounded line formula (or "{{金额}}"), "含税" in the remark column right of the
// amount column, a fee row and a freight row or not, and the total row under its label with the
// shop's own SUM formula (or "{{合计}}"), all written against the empty template. The page's
// side: how many lines, whether the fee is charged and the freight is free, and whether the
// template can show the page's total at all (a fee charged without a fee row cannot).
struct TemplateShape {
    const char* name;
    int amount_col;
    const char* amount_title;
    const char* total_label;
    bool fee_row;
    bool freight_row;
    bool line_placeholder = false;
    bool total_placeholder = false;
    bool merged_labels = false;   // summary labels merged from A to the column before the amount
    // The total's formula in the price column, merged across the amount column (where it prints).
    bool total_left_merged = false;
    int lines = 3;
    bool fee_charged = true;
    bool free_shipping = false;
    bool warned = false;
};

inline QList<TemplateShape> template_shapes()
{
    return {
        {.name = "E 金额, 合计, fee and freight", .amount_col = 5, .amount_title = "金额", .total_label = "合计",
         .fee_row = true, .freight_row = true},
        {.name = "F 小计, 合计, fee and freight", .amount_col = 6, .amount_title = "小计", .total_label = "合计",
         .fee_row = true, .freight_row = true},
        {.name = "G 总价, 总计, fee row only", .amount_col = 7, .amount_title = "总价", .total_label = "总计",
         .fee_row = true, .freight_row = false},
        {.name = "H 金额（元）, 总金额（元）, merged labels", .amount_col = 8, .amount_title = "金额（元）",
         .total_label = "总金额（元）", .fee_row = true, .freight_row = true, .merged_labels = true},
        {.name = "E 小计, 总金额（元）, freight row only, no fee", .amount_col = 5, .amount_title = "小计",
         .total_label = "总金额（元）", .fee_row = false, .freight_row = true, .fee_charged = false},
        {.name = "F 总价, 总计, neither row, no fee", .amount_col = 6, .amount_title = "总价", .total_label = "总计",
         .fee_row = false, .freight_row = false, .fee_charged = false},
        {.name = "G 金额（元）, 合计, line amounts as placeholders", .amount_col = 7, .amount_title = "金额（元）",
         .total_label = "合计", .fee_row = true, .freight_row = true, .line_placeholder = true},
        {.name = "H 小计, 总计, total as a placeholder, free shipping", .amount_col = 8, .amount_title = "小计",
         .total_label = "总计", .fee_row = true, .freight_row = true, .total_placeholder = true, .free_shipping = true},
        {.name = "F 金额, 合计, 40 lines, merged labels", .amount_col = 6, .amount_title = "金额", .total_label = "合计",
         .fee_row = true, .freight_row = true, .merged_labels = true, .lines = 40},
        {.name = "G 小计, 总金额（元）, free shipping, no freight row", .amount_col = 7, .amount_title = "小计",
         .total_label = "总金额（元）", .fee_row = true, .freight_row = false, .free_shipping = true},
        {.name = "E 金额（元）, 合计, fee charged without a fee row", .amount_col = 5, .amount_title = "金额（元）",
         .total_label = "合计", .fee_row = false, .freight_row = true},
        {.name = "F 金额（元）, 合计金额, total merged over the amount, 40 lines", .amount_col = 6,
         .amount_title = "金额（元）", .total_label = "合计金额", .fee_row = true, .freight_row = false,
         .total_left_merged = true, .lines = 40},
        {.name = "H 金额, 总计, total merged over the amount, free shipping, no freight row", .amount_col = 8,
         .amount_title = "金额", .total_label = "总计", .fee_row = true, .freight_row = false, .total_left_merged = true,
         .free_shipping = true},
    };
}

// The titles in front of the amount column, and what the line row holds under each.
inline QList<std::pair<QString, QString>> shape_columns(int amount_col)
{
    const std::pair<QString, QString> index{"序号", "{{序号}}"}, name{"商品名称", "{{商品名称}}"}, model{"规格型号", "{{规格型号}}"},
        unit{"单位", "{{单位}}"}, qty{"数量", "{{数量}}"}, price{"单价", "{{单价}}"}, origin{"产地", "国产"};
    switch (amount_col) {
    case 5: return {index, name, qty, price};
    case 6: return {index, name, model, qty, price};
    case 7: return {index, name, model, unit, qty, price};
    default: return {index, name, model, unit, qty, price, origin};
    }
}
inline int shape_column(int amount_col, const QString& title)
{
    const auto cols = shape_columns(amount_col);
    for (int i = 0; i < cols.size(); ++i)
        if (cols[i].first == title)
            return i + 1;
    return 0;
}

inline void shape_template(const QString& path, const TemplateShape& shape)
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("报价"));
    const int amount = shape.amount_col;
    const QString a = column_letter(amount);
    ws.set_value(1, 1, XlsxValue::text("{{文档类型}}"));
    ws.set_value(2, 1, XlsxValue::text("甲方：{{甲方名称}}"));
    const auto cols = shape_columns(amount);
    for (int c = 0; c < cols.size(); ++c) {
        ws.set_value(4, c + 1, XlsxValue::text(cols[c].first));
        ws.set_value(5, c + 1, XlsxValue::text(cols[c].second));
    }
    ws.set_value(4, amount, XlsxValue::text(QString::fromUtf8(shape.amount_title)));
    ws.set_value(4, amount + 1, XlsxValue::text("备注"));
    const QString q = column_letter(shape_column(amount, "数量")), p = column_letter(shape_column(amount, "单价"));
    ws.set_value(5, amount, shape.line_placeholder ? XlsxValue::text("{{金额}}") : XlsxValue::formula("=" + q + "5*" + p + "5"));
    ws.set_value(5, amount + 1, XlsxValue::text("含税"));
    int r = 6;
    QString sum = QStringLiteral("=SUM(%15:%15)").arg(a);
    const auto label = [&](int row, const QString& text) {
        ws.set_value(row, 1, XlsxValue::text(text));
        if (shape.merged_labels)
            ws.merge({row, 1, row, amount - 1});
    };
    if (shape.fee_row) {
        label(r, QStringLiteral("技术服务费"));
        ws.set_value(r, amount, XlsxValue::formula(QStringLiteral("=%15*0.1").arg(a)));
        sum += QStringLiteral("+%1%2").arg(a).arg(r++);
    }
    if (shape.freight_row) {
        label(r, QStringLiteral("运费"));
        ws.set_value(r, amount, XlsxValue::text("{{运费金额}}"));
        sum += QStringLiteral("+%1%2").arg(a).arg(r++);
    }
    label(r, QString::fromUtf8(shape.total_label));
    const int total_col = shape.total_left_merged ? amount - 1 : amount;
    ws.set_value(r, total_col, shape.total_placeholder ? XlsxValue::text("{{合计}}") : XlsxValue::formula(sum));
    if (shape.total_left_merged)
        ws.merge({r, total_col, r, amount});
    ws.set_value(r + 2, 1, XlsxValue::text("{{运输条款}}"));
    for (int c = 1; c <= amount + 1; ++c)
        ws.set_column_width(c, c == 2 ? 16 : 10);
    XlsxPageSetup setup;
    setup.paper_size = 9;
    setup.fit_to_page = true;
    setup.fit_width = 1;
    setup.fit_height = 0;
    ws.set_page_setup(setup);
    wb.save(path);
}

// The page's contract for a shape, and where the filled sheet keeps its total: below the lines,
// the fee row and the freight row (the template's, or the ones the program adds).
inline Contract shape_contract(const TemplateShape& shape)
{
    Contract c = contract(shape.lines);
    c.service_fee_enabled = shape.fee_charged;
    c.free_shipping = shape.free_shipping;
    set_page_totals(c);
    return c;
}
inline XlsxCellRef shape_total_cell(const TemplateShape& shape)
{
    return {5 + shape.lines + (shape.fee_row || shape.fee_charged ? 1 : 0) + 1,
            shape.total_left_merged ? shape.amount_col - 1 : shape.amount_col};
}
// What the filled sheet shows as its total: the page's.
inline double shape_printed_total(const TemplateShape&, const Contract& c) { return chain(c).total; }

// ---- shop templates in the shapes of excel_handler_shop_shapes.py

struct ShopShape {
    QString name;
    QString file;          // absolute
    QList<int> lines;      // line counts to fill it with
    bool fee = true;       // the page charges its fee
    bool free = false;     // free shipping
    QString fee_name;
    double received = 0;
    // For a label (compared without blanks): the page's figures that follow it on its line.
    QList<std::pair<QString, QStringList>> checks;
    bool warned = false;   // the user must be told, in a sentence holding `warn`
    QString warn;
    QStringList absent;    // texts the document must not print
    QStringList present;   // texts it must print
};

// A contract as a shop fills one in: real tax ids and the seller's account (the fixture's),
// its own terms, and a deposit when `received` is above 0.
inline Contract shop_terms_contract(int lines, double received)
{
    Contract c = contract(lines);
    c.payment_method = QStringLiteral("月结30天");
    c.delivery_date = QStringLiteral("下单后7天");
    c.received = received;
    set_page_totals(c);
    return c;
}
// What the reference workbooks, filled for that contract, must print and must not.
inline QStringList shop_terms_printed(bool contract_doc)
{
    QStringList out{QStringLiteral("杭州西湖贸易有限公司"), QStringLiteral("东方五金制品有限公司"), QStringLiteral("月结30天"),
                    QStringLiteral("下单后7天")};
    if (contract_doc)
        out << QStringLiteral("91330100MA27XXXX1A") << QStringLiteral("91310000XXXX") << QStringLiteral("6217000088889999")
            << QStringLiteral("建设银行浦东支行") << QStringLiteral("上海市浦东新区五金路8号");
    return out;
}
inline const QStringList REFERENCE_SAMPLES = {QStringLiteral("示例"), QStringLiteral("6222020202020202"), QStringLiteral("款到发货"),
                                              QStringLiteral("款到 14 天内"), QStringLiteral("{{")};

// Writes the shapes into `dir` with python3-openpyxl; empty without it.
inline QList<ShopShape> shop_shapes(const QString& dir)
{
    QList<ShopShape> out;
    if (vnk_test::openpyxl_python().isEmpty())
        return out;
    QString err;
    if (!vnk_test::run_program(vnk_test::openpyxl_python(),
                               {QStringLiteral(VNK_TEST_SOURCE_DIR) + QStringLiteral("/documents/excel_handler_shop_shapes.py"), dir},
                               120000, &err))
        qFatal("excel_handler_shop_shapes.py: %s", qPrintable(err));
    QFile f(dir + QStringLiteral("/shapes.json"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("shapes.json not written");
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array()) {
        const QJsonObject o = v.toObject();
        ShopShape s;
        s.name = o.value("name").toString();
        s.file = dir + QLatin1Char('/') + o.value("file").toString();
        for (const QJsonValue& n : o.value("lines").toArray())
            s.lines << n.toInt();
        s.fee = o.value("fee").toBool();
        s.free = o.value("free").toBool();
        s.fee_name = o.value("fee_name").toString();
        s.received = o.value("received").toDouble();
        for (const QJsonValue& c : o.value("checks").toArray()) {
            QStringList kinds;
            for (const QJsonValue& k : c.toArray().at(1).toArray())
                kinds << k.toString();
            s.checks.append({c.toArray().at(0).toString(), kinds});
        }
        s.warned = o.value("warned").toBool();
        s.warn = o.value("warn").toString();
        for (const QJsonValue& a : o.value("absent").toArray())
            s.absent << a.toString();
        out << s;
    }
    return out;
}

// The page's contract for a shape: quantities with fractions (1.005, 2.01, ...), the totals of
// the round2 chain.
inline Contract shop_shape_contract(const ShopShape& shape, int lines)
{
    Contract c = contract(lines);
    for (int i = 0; i < c.items.size(); ++i) {
        c.items[i].quantity = std::round((i + 1) * 1.005 * 1000) / 1000;
        c.items[i].amount = round2(to_num(c.items[i].price) * to_num(c.items[i].quantity));
    }
    c.service_fee_enabled = shape.fee;
    c.free_shipping = shape.free;
    c.service_fee_type = shape.fee_name;
    c.received = shape.received;
    set_page_totals(c);
    return c;
}

// The page's figure of a kind: "total", "subtotal", "fee", "freight", "deposit", "balance" or
// "qty" (the lines' quantities).
inline double shop_figure(const QString& kind, const Contract& c)
{
    const Chain fig = chain(c);
    if (kind == QLatin1String("subtotal"))
        return fig.subtotal;
    if (kind == QLatin1String("fee"))
        return fig.fee;
    if (kind == QLatin1String("freight"))
        return fig.freight;
    if (kind == QLatin1String("deposit"))
        return round2(c.received);
    if (kind == QLatin1String("balance"))
        return fig.balance;
    if (kind == QLatin1String("qty")) {
        double q = 0;
        for (const ContractItem& it : c.items)
            q += to_num(it.quantity);
        return std::round(q * 1000) / 1000;
    }
    return fig.total;
}

}  // namespace handler_fixture
