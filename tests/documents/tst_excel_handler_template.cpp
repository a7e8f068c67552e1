// Filling user templates: the template context, placeholders and example texts, the items table
// grown at its marker row or under its column titles, the summary area written again, the items
// grid, and a whole template filled sheet by sheet.
#include "excel_handler_fixture.h"
#include "base/errors.h"
#include "documents/excel_handler.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/money_ties.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

using handler_fixture::contract;
using handler_fixture::item;
using handler_fixture::page_contract;

namespace {

QString text(const XlsxSheet& ws, int r, int c) { return ws.value(r, c).to_string(); }

QStringList merges(const XlsxSheet& ws)
{
    QStringList out;
    for (const XlsxRange& r : ws.merged_ranges())
        out << r.a1();
    out.sort();
    return out;
}

// Sets a cell from a short notation: "=..." a formula, "#12.5" a number, anything else text.
void put(XlsxSheet& ws, int r, int c, const QString& v)
{
    if (v.startsWith('='))
        ws.set_value(r, c, XlsxValue::formula(v));
    else if (v.startsWith('#'))
        ws.set_value(r, c, XlsxValue::number(v.mid(1).toDouble()));
    else
        ws.set_value(r, c, XlsxValue::text(v));
}

void put_row(XlsxSheet& ws, int r, const QStringList& values)
{
    for (int c = 0; c < values.size(); ++c)
        if (!values[c].isEmpty())
            put(ws, r, c + 1, values[c]);
}

// The fixture's marker sheet with the cells a test adds, saved as a template of that name.
QString marker_template(const QString& name, const std::function<void(XlsxSheet&)>& add)
{
    const QString tpl = vnk_test::make_temp_dir() + QLatin1Char('/') + name;
    XlsxWorkbook wb;
    handler_fixture::marker_sheet(wb.sheet(0));
    add(wb.sheet(0));
    wb.save(tpl);
    return tpl;
}

// The user was told `part` (in one of the sentences), or told nothing when `part` is empty.
void expect_told(const QStringList& warnings, const QString& part)
{
    const QString told = warnings.join(QLatin1Char('\n'));
    if (part.isEmpty())
        QVERIFY2(told.isEmpty(), qPrintable(told));
    else
        QVERIFY2(told.contains(part), qPrintable(told));
}

TemplateContext context_of(const QVariantMap& values)
{
    TemplateContext ctx;
    for (auto it = values.begin(); it != values.end(); ++it)
        ctx.insert(it.key(), it.value());
    return ctx;
}

// A header row, `lines` line rows (prices and quantities) and summary labels from the given row.
void summary_sheet(XlsxSheet& ws, int header, int lines, const QStringList& labels)
{
    put_row(ws, header, {"序号", "商品名称", "规格型号", "单位", "数量", "单价(元)", "金额(元)"});
    for (int i = 0; i < lines; ++i) {
        put_row(ws, header + 1 + i, {QString("#%1").arg(i + 1), "螺栓", "M8", "个", "#2", "#1.25", "=E3*F3"});
    }
    int r = header + 1 + lines;
    for (const QString& label : labels)
        put(ws, r++, 1, label);
}

// How a shop template writes its total and its fee row.
const QStringList TOTAL_LABELS = {"合计", "总计", "合计金额", "总金额", "金额合计", "价税合计", "合  计（元）：", "{{合计}}"};
enum class FeeRow { Label, NamePlaceholder, AmountPlaceholder };

// A shop's template with its own formulas written against the empty template: a header in row
// 4, the line row 5, the fee row 6, a freight row 7 when asked for, and the total row under its
// label (with the placeholder "{{合计}}" in the amount cell and a label the program does not
// know for the last label).
void shop_template(const QString& path, const QString& total_label, FeeRow fee, bool freight_row)
{
    XlsxWorkbook wb;
    XlsxSheet& ws = wb.sheet(0);
    ws.set_name(QStringLiteral("报价"));
    put(ws, 1, 1, "{{文档类型}}");
    put(ws, 2, 1, "甲方：{{甲方名称}}");
    put_row(ws, 4, {"序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"});
    put_row(ws, 5, {"{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"});
    switch (fee) {
    case FeeRow::Label: put_row(ws, 6, {"技术服务费", "", "", "", "", "", "=G5*0.1"}); break;
    case FeeRow::NamePlaceholder: put_row(ws, 6, {"{{费用名称}}", "", "", "", "", "", "=G5*0.1"}); break;
    case FeeRow::AmountPlaceholder: put_row(ws, 6, {"其他费用", "", "", "", "", "", "{{技术服务费}}"}); break;
    }
    int r = 7;
    if (freight_row)
        put_row(ws, r++, {"运费：", "", "", "", "", "", "{{运费金额}}"});
    if (total_label == QStringLiteral("{{合计}}"))
        put_row(ws, r, {"本单应付", "", "", "", "", "", "{{合计}}"});
    else
        put_row(ws, r, {total_label, "", "", "", "", "", freight_row ? "=G5+G6+G7" : "=G5+G6"});
    put(ws, r + 2, 1, "{{运输条款}}");
    wb.save(path);
}

// The figures a printed sheet shows after a label (compared without blanks), as a reader of the
// page sees them on its line: numbers in the label's own cell after it, then the numbers of the
// cells right of it (a formula's computed result, NaN when the engine does not compute it).
// nullopt when no printed sheet has the label.
std::optional<QList<double>> figures_after_label(const XlsxWorkbook& wb, const QString& label)
{
    static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
    for (int sheet : wb.printed_sheets()) {
        const XlsxSheet& ws = wb.sheet(sheet);
        for (int r : ws.rows())
            for (int c : ws.columns_in_row(r)) {
                const XlsxValue v = ws.value(r, c);
                QString t = v.is_text() ? v.text_value() : QString();
                t.remove(QRegularExpression(QStringLiteral("\\s")));
                const qsizetype at = t.indexOf(label);
                if (at < 0)
                    continue;
                QList<double> out;
                QRegularExpressionMatchIterator it = number.globalMatch(t, at + label.size());
                while (it.hasNext())
                    out << it.next().captured().toDouble();
                for (int right : ws.columns_in_row(r)) {
                    if (right <= c)
                        continue;
                    const XlsxValue x = ws.value(r, right);
                    const XlsxValue shown = x.is_formula() ? x.cached() : x;
                    if (shown.is_number())
                        out << shown.to_number();
                    else if (x.is_formula())
                        out << std::nan("");   // a result the engine does not compute
                }
                return out;
            }
    }
    return std::nullopt;
}

}  // namespace

class TestExcelHandlerTemplate : public QObject {
    Q_OBJECT

    QString data_;
    std::unique_ptr<ExcelHandler> engine_;
    QList<handler_fixture::ShopShape> shapes_;

private slots:
    void initTestCase()
    {
        data_ = handler_fixture::enter_test_world();
        engine_ = handler_fixture::engine();
    }
    void cleanupTestCase() { handler_fixture::leave_test_world(); }

    // ---------------------------------------------------------------- context

    void context_keys()
    {
        const TemplateContext ctx = ExcelHandler::_build_template_context(contract(1), "contract");
        const QStringList keys = {"合同编号", "合同编号完整", "报价单编号", "签订日期", "交货时间", "交货条款", "付款方式",
                                  "报价有效期", "合同总金额", "技术服务费", "费用名称", "运费", "运费金额", "运输条款",
                                  "运输方式说明", "总计", "合计", "合计金额", "已收定金", "未收余额", "甲方名称", "甲方联系人", "甲方电话",
                                  "甲方地址", "甲方开户银行", "甲方银行账号", "甲方税号", "乙方名称", "乙方联系人",
                                  "乙方电话", "乙方地址", "乙方开户银行", "乙方银行账号", "乙方税号", "文档类型"};
        QCOMPARE(ctx.keys(), keys);
        for (const QString& k : keys)
            QVERIFY2(ctx.value(k).isValid(), qPrintable(k));
        QCOMPARE(ctx.value("交货条款"), QVariant("三、交货时间：款到 14 天内。"));
        QCOMPARE(ctx.value("乙方电话"), QVariant("021-55556666"));
        QCOMPARE(ctx.value("甲方联系人"), QVariant("王经理"));
        QCOMPARE(ctx.value("乙方联系人"), QVariant(""));   // absent from the mapping
        QCOMPARE(ctx.value("运输方式说明"), QVariant("运费30.00元由购货方承担"));
    }

    void context_values_data()
    {
        QTest::addColumn<QVariantMap>("change");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        const QVariantMap none;
        QTest::newRow("full number") << QVariantMap{{"suffix", "000"}} << "合同编号完整" << QVariant("SC-20260101-001000");
        QTest::newRow("quotation number") << QVariantMap{{"suffix", "000"}} << "报价单编号" << QVariant("BJ-20260101-001000");
        // Too short for a "BJ" form: the number itself, as the built-in workbook and the PDF print it.
        QTest::newRow("two characters") << QVariantMap{{"number", "SC"}} << "报价单编号" << QVariant("SC");
        QTest::newRow("three characters") << QVariantMap{{"number", "ABC"}} << "报价单编号" << QVariant("BJC123");
        QTest::newRow("no suffix") << QVariantMap{{"suffix", ""}} << "合同编号完整" << QVariant("SC-20260101-001");
        QTest::newRow("suffix alone") << QVariantMap{{"number", ""}} << "合同编号完整" << QVariant("123");
        QTest::newRow("amount rounded") << QVariantMap{{"total", 2.675}} << "合同总金额" << QVariant(2.68);
        QTest::newRow("fee off") << QVariantMap{{"fee_off", true}} << "技术服务费" << QVariant(0.0);
        QTest::newRow("fee name kept") << QVariantMap{{"fee_off", true}} << "费用名称" << QVariant("技术服务费");
        QTest::newRow("free shipping") << QVariantMap{{"free", true}} << "运费" << QVariant("包邮");
        QTest::newRow("freight kept") << QVariantMap{{"free", true}} << "运费金额" << QVariant(30.0);
        QTest::newRow("freight") << none << "运费" << QVariant(30.0);
        QTest::newRow("transport free") << QVariantMap{{"free", true}} << "运输条款" << QVariant("四、运输方式：包邮。");
        // Freight on the bill is the buyer's: the clause must not say the seller pays it.
        QTest::newRow("transport charged") << none << "运输条款" << QVariant("四、运输方式：物流（陆运），运费30.00元由购货方承担。");
        QTest::newRow("transport note free") << QVariantMap{{"free", true}} << "运输方式说明" << QVariant("本单包邮");
        // The note says who pays as the clause does: the buyer when freight is charged.
        QTest::newRow("transport note charged") << none << "运输方式说明" << QVariant("运费30.00元由购货方承担");
        QTest::newRow("transport note no freight") << QVariantMap{{"freight", 0.0}} << "运输方式说明"
                                                   << QVariant("运输方式及费用由乙方承担");
        QTest::newRow("transport no freight") << QVariantMap{{"freight", 0.0}} << "运输条款"
                                              << QVariant("四、运输方式：物流（陆运），销货方负责邮费。");
        QTest::newRow("validity 0") << QVariantMap{{"days", 0}} << "报价有效期" << QVariant("");
        QTest::newRow("validity 30") << none << "报价有效期" << QVariant(qint64(30));
        QTest::newRow("grand total") << none << "合计" << QVariant(1387.95);
        QTest::newRow("no deposit") << none << "已收定金" << QVariant(0.0);
        QTest::newRow("deposit") << QVariantMap{{"received", 100.004}} << "已收定金" << QVariant(100.0);
        QTest::newRow("balance") << QVariantMap{{"received", 100.004}} << "未收余额" << QVariant(1287.95);
        // The deposit and the balance by the money rule, the balance from the total's cents.
        for (const vnk_test::MoneyTie& t : vnk_test::money_ties()) {
            QTest::addRow("deposit %s", t.tag) << QVariantMap{{"received", t.amount}} << "已收定金" << QVariant(t.cents);
            QTest::addRow("whole deposit %s", t.tag)
                << QVariantMap{{"grand", t.amount}, {"received", t.amount}} << "未收余额" << QVariant(0.0);
        }
        QTest::newRow("seller record") << QVariantMap{{"record", true}} << "乙方电话" << QVariant("021-55556666");
        QTest::newRow("no customer") << QVariantMap{{"no_customer", true}} << "甲方名称" << QVariant("");
        QTest::newRow("no delivery") << QVariantMap{{"delivery", ""}} << "交货条款" << QVariant("");
        QTest::newRow("quote type") << QVariantMap{{"doc", "quote"}} << "文档类型" << QVariant("报价单");
        QTest::newRow("other type") << QVariantMap{{"doc", "Contract"}} << "文档类型" << QVariant("");
    }
    void context_values()
    {
        QFETCH(QVariantMap, change);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        Contract c = contract(1);
        if (change.contains("suffix"))
            c.random_suffix = change["suffix"].toString();
        if (change.contains("number"))
            c.number = change["number"].toString();
        if (change.contains("total"))
            c.total_amount = change["total"].toDouble();
        if (change.contains("fee_off"))
            c.service_fee_enabled = false;
        if (change.contains("free"))
            c.free_shipping = true;
        if (change.contains("freight"))
            c.freight_fee = change["freight"].toDouble();
        if (change.contains("days"))
            c.quote_valid_days = change["days"].toInt();
        if (change.contains("record"))
            c.company = QVariant::fromValue(Company::from_dict(c.company.toMap()));
        if (change.contains("no_customer"))
            c.customer.reset();
        if (change.contains("delivery"))
            c.delivery_date = change["delivery"].toString();
        if (change.contains("received"))
            c.received = change["received"].toDouble();
        if (change.contains("grand"))
            c.grand_total = change["grand"].toDouble();
        const TemplateContext ctx = ExcelHandler::_build_template_context(c, change.value("doc", "contract").toString());
        QCOMPARE(ctx.value(key), expected);
        QCOMPARE(ctx.size(), 35);
    }

    // ---------------------------------------------------------------- placeholders

    void placeholders_data()
    {
        QTest::addColumn<QString>("cell");       // "=..." formula, "#n" number, else text
        QTest::addColumn<QString>("expected");   // the same notation; "" for an empty cell
        QTest::newRow("whole cell number") << " {{ 合同总金额 }} " << "#3500";
        QTest::newRow("whole cell unknown key") << " {{ 未知键 }} " << " {{ 未知键 }} ";
        QTest::newRow("whole cell empty value") << "{{空值}}" << "";
        QTest::newRow("labels around") << "甲方：{{甲方名称}}  电话：{{ 甲方电话 }}" << "甲方：西湖贸易  电话：13912345678";
        QTest::newRow("number in text") << "{{合同总金额}}元" << "3500.0元";
        QTest::newRow("whole number in text") << "第{{序号}}项" << "第7项";
        QTest::newRow("back to back") << "{{甲方名称}}{{甲方电话}}" << "西湖贸易13912345678";
        QTest::newRow("empty and unknown stay") << "a{{}}b{{未知键}}c{{甲方名称}}" << "a{{}}b{{未知键}}c西湖贸易";
        QTest::newRow("no closing braces") << "{{甲方名称" << "{{甲方名称";
        QTest::newRow("line feed inside") << "{{甲方\n名称}}" << "{{甲方\n名称}}";
        QTest::newRow("text looking like a formula stays text") << "{{公式样}}" << "'=1+1";
        QTest::newRow("formula: value as a literal") << "=LEN({{危险}})" << "=LEN(\"x\"\")&WEBSERVICE(\"\"http://a\"\")&(\"\"\")";
        QTest::newRow("formula: inside a literal") << "=\"甲方：{{危险}}\"" << "=\"甲方：x\"\")&WEBSERVICE(\"\"http://a\"\")&(\"\"\"";
        QTest::newRow("formula: number as a number") << "=ROUND({{合同总金额}}*0.1,2)" << "=ROUND(3500.0*0.1,2)";
        QTest::newRow("formula: quoted sheet name") << "='{{甲方名称}}''s'!A1" << "='西湖贸易''s'!A1";
    }
    void placeholders()
    {
        QFETCH(QString, cell);
        QFETCH(QString, expected);
        const TemplateContext ctx = context_of({{"合同总金额", 3500.0}, {"甲方名称", "西湖贸易"}, {"甲方电话", "13912345678"},
                                                {"空值", ""}, {"序号", qint64(7)}, {"公式样", "=1+1"},
                                                {"危险", "x\")&WEBSERVICE(\"http://a\")&(\""}});
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put(ws, 1, 1, cell);
        ExcelHandler::_replace_placeholders_in_sheet(ws, ctx);
        const XlsxValue v = ws.value(1, 1);
        if (expected.isEmpty())
            QVERIFY(v.is_empty());
        else if (expected.startsWith('#'))
            QCOMPARE(v, XlsxValue::number(expected.mid(1).toDouble()));
        else if (expected.startsWith('='))
            QCOMPARE(v.formula_text(), expected);
        else if (expected.startsWith('\''))
            QCOMPARE(v, XlsxValue::text(expected.mid(1)));
        else
            QCOMPARE(v, XlsxValue::text(expected));
    }

    void placeholders_keep_the_format()
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        XlsxStyle money;
        money.number_format = QStringLiteral("#,##0.00");
        money.font.bold = true;
        ws.set_value(1, 1, XlsxValue::text("{{合同总金额}}"));
        ws.set_style(1, 1, money);
        const XlsxStyleId before = ws.style_id(1, 1);
        ExcelHandler::_replace_placeholders_in_cell(ws, 1, 1, context_of({{"合同总金额", 12.5}}));
        QCOMPARE(ws.value(1, 1), XlsxValue::number(12.5));
        QCOMPARE(ws.style_id(1, 1), before);
        QCOMPARE(ws.style(1, 1).number_format, QStringLiteral("#,##0.00"));
    }

    void example_texts_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QVariantMap>("ctx");
        QTest::addColumn<QString>("expected");
        const QVariantMap full{{"甲方名称", "西湖贸易"}, {"报价单编号", "BJ-1"}, {"合同编号完整", "SC-1"}, {"签订日期", "2026年3月1日"}};
        QTest::newRow("name with more text") << "示例甲方公司（盖章）" << full << "西湖贸易（盖章）";
        QTest::newRow("no value") << "示例甲方公司" << QVariantMap{} << "示例甲方公司";
        QTest::newRow("empty value removes") << "甲方：示例甲方公司" << QVariantMap{{"甲方名称", ""}} << "甲方：";
        QTest::newRow("quotation number in any document") << "编号 BJ-20260101-001000" << full << "编号 BJ-1";
        QTest::newRow("contract number") << "SC-20260101-001000 / 2026年01月01日" << full << "SC-1 / 2026年3月1日";
        QTest::newRow("inside a formula") << "=\"甲方：示例甲方公司\"" << QVariantMap{{"甲方名称", "a\"b"}} << "=\"甲方：a\"\"b\"";
    }
    void example_texts()
    {
        QFETCH(QString, cell);
        QFETCH(QVariantMap, ctx);
        QFETCH(QString, expected);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put(ws, 2, 3, cell);
        ws.set_value(3, 3, XlsxValue::number(13800000000.0));   // numbers are not texts
        ExcelHandler::_replace_example_fallback(ws, context_of(ctx));
        QCOMPARE(ws.value(2, 3).text_value(), expected);
        QCOMPARE(ws.value(3, 3), XlsxValue::number(13800000000.0));
    }

    // ---------------------------------------------------------------- grid and amount column

    void amount_column_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("across the table") << QStringList{"A12:H12"} << QStringList{"A12:F12"};
        QTest::newRow("ending on it") << QStringList{"F12:G12"} << QStringList{"F12"};
        QTest::newRow("starting on it") << QStringList{"G12:H12"} << QStringList{"G12:H12"};
        QTest::newRow("right of it") << QStringList{"H12:I12"} << QStringList{"H12:I12"};
        QTest::newRow("two ranges") << QStringList{"A12:C12", "E12:H12"} << QStringList{"A12:C12", "E12:F12"};
        QTest::newRow("two rows") << QStringList{"A12:H13"} << QStringList{"A12:H13"};
        QTest::newRow("other row") << QStringList{"A11:H11"} << QStringList{"A11:H11"};
    }
    void amount_column()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        ws.set_value(12, 1, XlsxValue::text("合计金额"));
        for (const QString& m : before)
            ws.merge(*parse_range(m));
        ExcelHandler::_ensure_amount_col_free(ws, 12, 7);
        QCOMPARE(merges(ws), after);
        QCOMPARE(text(ws, 12, 1), QStringLiteral("合计金额"));
        if (before == QStringList{"A12:H12"}) {
            ws.set_value(12, 7, XlsxValue::formula("=1+2"));
            XlsxWorkbook back = XlsxWorkbook::load_bytes(wb.save_bytes());
            QCOMPARE(back.sheet(0).value(12, 7).formula_text(), QStringLiteral("=1+2"));
        }
    }

    void items_grid_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("total_col");
        QTest::addColumn<int>("last_boxed_row");   // 0: no grid
        QTest::newRow("grid to the first total") << "商品名称" << 1 << 5;
        QTest::newRow("name title only") << "规格名称" << 1 << 0;
        QTest::newRow("total outside column A") << "商品名称" << 2 << 0;
    }
    void items_grid()
    {
        QFETCH(QString, title);
        QFETCH(int, total_col);
        QFETCH(int, last_boxed_row);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put(ws, 2, 2, title);
        put(ws, 3, 1, "设备小计");
        put(ws, 5, total_col, "合计：");
        put(ws, 7, total_col, "合计金额");
        XlsxBorder dashed;
        dashed.top.style = "dashed";
        dashed.diagonal.style = "thin";
        dashed.diagonal_up = true;
        ws.set_border(4, 3, dashed);
        ws.set_border(4, 9, dashed);
        XlsxFill fill = XlsxFill::solid("FFFF00");
        ws.set_fill(4, 3, fill);
        ExcelHandler::_normalize_items_table_borders(ws);
        if (!last_boxed_row) {
            QCOMPARE(ws.style(4, 3).border, dashed);
            return;
        }
        for (int r = 2; r <= last_boxed_row; ++r)
            for (int c = 1; c <= 8; ++c)
                QCOMPARE(ws.style(r, c).border, XlsxBorder::thin_box());
        QCOMPARE(ws.style(4, 3).fill, fill);       // only the border is replaced
        QCOMPARE(ws.style(4, 9).border, dashed);   // beyond column H
        QCOMPARE(ws.style(1, 1).border, XlsxBorder());
        QCOMPARE(ws.style(7, 1).border, XlsxBorder());
    }

    // ---------------------------------------------------------------- summary area

    void summary_formulas()
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        summary_sheet(ws, 4, 3, {"设备小计"});
        ws.set_value(8, 7, XlsxValue::formula("=SUM(G5:G5)"));
        ExcelHandler::_fix_summary_area(ws, contract(1));
        for (int r = 5; r <= 7; ++r)
            QCOMPARE(ws.value(r, 7).formula_text(), QStringLiteral("=ROUND(E%1*F%1,2)").arg(r));
        QCOMPARE(ws.value(8, 7).formula_text(), QStringLiteral("=ROUND(SUM(G5:G7),2)"));
        QCOMPARE(ws.max_row(), 8);
    }

    void summary_fee_and_freight_data()
    {
        QTest::addColumn<bool>("fee_on");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<bool>("free");
        QTest::addColumn<QString>("freight_label");   // the template's label
        QTest::addColumn<QString>("fee_cell");
        QTest::addColumn<QString>("freight_cell");
        QTest::addColumn<QString>("label_after");
        QTest::newRow("defaults") << true << 0.1 << 50.0 << false << "运费" << "=MAX(ROUND(G6*0.1,2),50.0)" << "30.0" << "运费";
        QTest::newRow("rate 0 stays 0") << true << 0.0 << 0.0 << false << "运费" << "=MAX(ROUND(G6*0.0,2),0.0)" << "30.0" << "运费";
        QTest::newRow("odd minimum") << true << 0.05 << 80.5 << false << "运费" << "=MAX(ROUND(G6*0.05,2),80.5)" << "30.0" << "运费";
        QTest::newRow("fee off") << false << 0.1 << 50.0 << false << "运费" << "0" << "30.0" << "运费";
        QTest::newRow("free shipping relabels") << true << 0.1 << 50.0 << true << "运费" << "=MAX(ROUND(G6*0.1,2),50.0)" << "0"
                                                << "卖家承担运费";
        QTest::newRow("free label kept") << true << 0.1 << 50.0 << false << "包邮" << "=MAX(ROUND(G6*0.1,2),50.0)" << "30.0"
                                         << "包邮";
        QTest::newRow("seller-bears label kept") << true << 0.1 << 50.0 << false << "卖家承担运费" << "=MAX(ROUND(G6*0.1,2),50.0)"
                                                 << "30.0" << "卖家承担运费";
    }
    void summary_fee_and_freight()
    {
        QFETCH(bool, fee_on);
        QFETCH(double, rate);
        QFETCH(double, minimum);
        QFETCH(bool, free);
        QFETCH(QString, freight_label);
        QFETCH(QString, fee_cell);
        QFETCH(QString, freight_cell);
        QFETCH(QString, label_after);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        summary_sheet(ws, 4, 1, {"设备小计", "技术服务费", freight_label, "合计金额"});
        for (int r = 6; r <= 9; ++r)
            ws.merge({r, 1, r, 8});
        Contract c = contract(1);
        c.service_fee_enabled = fee_on;
        c.service_fee_rate = rate;
        c.min_service_fee = minimum;
        c.free_shipping = free;
        ExcelHandler::_fix_summary_area(ws, c);
        QCOMPARE(text(ws, 7, 7), fee_cell);
        QCOMPARE(text(ws, 8, 7), freight_cell);
        QCOMPARE(text(ws, 8, 1), label_after);
        QCOMPARE(ws.value(9, 7).formula_text(), QStringLiteral("=ROUND(G6 + G7 + G8,2)"));
        QCOMPARE(merges(ws), (QStringList{"A6:F6", "A7:F7", "A8:F8", "A9:F9"}));
    }

    void summary_freight_row_inserted_data()
    {
        QTest::addColumn<bool>("with_fee");
        QTest::addColumn<bool>("fee_charged");
        QTest::addColumn<bool>("free");
        QTest::newRow("after the fee row") << true << true << false;
        QTest::newRow("after the subtotal, free shipping, no fee charged") << false << false << true;
        QTest::newRow("fee and freight rows both put in") << false << true << false;
    }
    void summary_freight_row_inserted()
    {
        // What the page charges and the template has no row for goes in above the total, in the
        // look of the row above it: the fee under the subtotal, the freight under the fee.
        QFETCH(bool, with_fee);
        QFETCH(bool, fee_charged);
        QFETCH(bool, free);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        // Items in rows 5-9, subtotal 10, (fee 11,) total; a note below refers to the old total.
        summary_sheet(ws, 4, 5, with_fee ? QStringList{"设备小计", "技术服务费", "合计金额"} : QStringList{"设备小计", "合计金额"});
        const int source = with_fee ? 11 : 10;
        const int old_total = source + 1;
        const bool fee_added = !with_fee && fee_charged;
        const int freight = old_total + (fee_added ? 1 : 0);
        const int total = freight + 1;
        XlsxStyle grey;
        grey.fill = XlsxFill::solid("DDDDDD");
        grey.font.italic = true;
        grey.border = XlsxBorder::thin_box();
        for (int c = 1; c <= 8; ++c)
            ws.set_style(source, c, grey);
        ws.set_row_height(source, 21);
        ws.merge({source, 1, source, 6});
        ws.merge({old_total, 1, old_total, 6});
        ws.set_row_height(old_total + 2, 33);
        put(ws, old_total + 2, 1, "=G" + QString::number(old_total));
        Contract c = contract(1);
        c.free_shipping = free;
        c.service_fee_enabled = fee_charged;
        ExcelHandler::_fix_summary_area(ws, c);
        if (fee_added) {
            QCOMPARE(text(ws, 11, 1), QStringLiteral("技术服务费"));
            QCOMPARE(ws.value(11, 7).formula_text(), QStringLiteral("=MAX(ROUND(G10*0.1,2),50.0)"));
            QCOMPARE(ws.style(11, 8).fill, grey.fill);
            QCOMPARE(ws.row_height(11), std::optional<double>(21));
        }
        QCOMPARE(text(ws, freight, 1), free ? QStringLiteral("卖家承担运费") : QStringLiteral("运费"));
        QCOMPARE(text(ws, freight, 7), free ? QStringLiteral("0") : QStringLiteral("30.0"));
        QCOMPARE(ws.style(freight, 1).fill, grey.fill);
        QCOMPARE(ws.style(freight, 8).font.italic, true);
        QCOMPARE(ws.row_height(freight), std::optional<double>(21));
        QCOMPARE(text(ws, total, 1), QStringLiteral("合计金额"));
        QCOMPARE(ws.value(total, 7).formula_text(),
                 with_fee || fee_added ? QStringLiteral("=ROUND(G10 + G11 + G12,2)") : QStringLiteral("=ROUND(G10 + G11,2)"));
        QStringList expected{QStringLiteral("A%1:F%1").arg(source), QStringLiteral("A%1:F%1").arg(total)};
        for (int r = source + 1; r < total; ++r)
            expected << QStringLiteral("A%1:F%1").arg(r);
        expected.sort();
        QCOMPARE(merges(ws), expected);
        // The formula below still reads the total, which moved down; heights stay with row numbers.
        QCOMPARE(ws.value(total + 2, 1).formula_text(), "=G" + QString::number(total));
        QCOMPARE(ws.row_height(old_total + 2), std::optional<double>(33));
    }

    void summary_titles_as_shops_write_them_data()
    {
        QTest::addColumn<QStringList>("header");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("quantity with a unit") << QStringList{"序号", "商品名称", "型号", "单位", "数量(个)", "单价", "金额"} << true;
        QTest::newRow("english titles") << QStringList{"No", "Name", "Model", "Unit", "Qty", "Price", "Amount"} << true;
        QTest::newRow("titles of an order") << QStringList{"行号", "品名", "货号", "单位", "订货数量", "含税单价", "小计"} << true;
        QTest::newRow("no goods table") << QStringList{"日期", "摘要", "", "", "", "", "收款"} << false;
    }
    void summary_titles_as_shops_write_them()
    {
        // A table whose titles carry units, other words or English is a goods table: its amounts
        // are written again; a sheet without one is left as it is.
        QFETCH(QStringList, header);
        QFETCH(bool, repaired);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 4, header);
        put_row(ws, 5, {"#1", "螺栓", "M8", "个", "#2", "#3", "=E5*F5"});
        put(ws, 6, 1, "设备小计");
        put(ws, 7, 1, "合计金额");
        ExcelHandler::_fix_summary_area(ws, contract(1));
        if (!repaired) {
            QCOMPARE(ws.value(5, 7).formula_text(), QStringLiteral("=E5*F5"));
            QVERIFY(ws.value(6, 7).is_empty());
            QCOMPARE(ws.max_row(), 7);
            return;
        }
        QCOMPARE(ws.value(5, 7).formula_text(), QStringLiteral("=ROUND(E5*F5,2)"));
        QCOMPARE(ws.value(6, 7).formula_text(), QStringLiteral("=ROUND(SUM(G5:G5),2)"));
        QCOMPARE(text(ws, 9, 1), QStringLiteral("合计金额"));   // under the fee and freight rows put in
    }

    void summary_labels_as_shops_write_them_data()
    {
        QTest::addColumn<QStringList>("labels");   // rows 6 and 7
        QTest::newRow("labels with colons") << QStringList{"设备小计：", "合计金额："};
        QTest::newRow("spaces and a unit") << QStringList{"小 计", "合  计（元）"};
        QTest::newRow("common total label") << QStringList{"商品小计", "价税合计:"};
    }
    void summary_labels_as_shops_write_them()
    {
        // Labels with a colon, spaces inside or a unit in brackets are the labels they carry.
        QFETCH(QStringList, labels);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 4, {"序号", "商品名称", "型号", "单位", "数量", "单价", "金额"});
        put_row(ws, 5, {"#1", "螺栓", "M8", "个", "#2", "#3", "=E5*F5"});
        put(ws, 6, 1, labels[0]);
        put(ws, 7, 1, labels[1]);
        const std::optional<XlsxCellRef> total = ExcelHandler::_fix_summary_area(ws, contract(1));
        QCOMPARE(ws.value(5, 7).formula_text(), QStringLiteral("=ROUND(E5*F5,2)"));
        QCOMPARE(ws.value(6, 7).formula_text(), QStringLiteral("=ROUND(SUM(G5:G5),2)"));
        // The fee the page charges and the freight go in above the total.
        QCOMPARE(text(ws, 7, 1), QStringLiteral("技术服务费"));
        QCOMPARE(text(ws, 8, 1), QStringLiteral("运费"));
        QCOMPARE(ws.value(9, 7).formula_text(), QStringLiteral("=ROUND(G6 + G7 + G8,2)"));
        QVERIFY(total);
        QCOMPARE(total->a1(), QStringLiteral("G9"));
    }

    void summary_columns_and_partial_areas()
    {
        // Of two titles of one kind, the quantity and the price are the left ones (where the
        // lines write them), the amount the right one; a freight row without a total gets its
        // amount and no inserted row.
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 1, {"商品名称", "数量", "批发价", "Qty", "Price", "Amount", "总价"});
        put_row(ws, 2, {"螺栓", "#1", "#2", "#3", "#4"});
        put(ws, 3, 1, "商品小计");
        put(ws, 4, 1, "运费");
        ExcelHandler::_fix_summary_area(ws, contract(1));
        QCOMPARE(ws.value(2, 7).formula_text(), QStringLiteral("=ROUND(B2*C2,2)"));
        QCOMPARE(ws.value(3, 7).formula_text(), QStringLiteral("=ROUND(SUM(G2:G2),2)"));
        QCOMPARE(text(ws, 4, 7), QStringLiteral("30.0"));
        QCOMPARE(ws.max_row(), 4);
        // A subtotal straight under the header: nothing to do.
        XlsxWorkbook wb2;
        XlsxSheet& ws2 = wb2.sheet(0);
        put_row(ws2, 1, {"商品名称", "数量", "单价"});
        put(ws2, 2, 1, "设备小计");
        ExcelHandler::_fix_summary_area(ws2, contract(1));
        QVERIFY(ws2.value(2, 7).is_empty());
    }

    void shop_totals_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("fee");
        QTest::addColumn<bool>("freight_row");
        QTest::addColumn<bool>("free");
        QTest::addColumn<int>("lines");
        const char* fee_names[] = {"fee label", "fee name placeholder", "fee amount placeholder"};
        for (const QString& label : TOTAL_LABELS)
            for (int fee = 0; fee < 3; ++fee)
                for (bool free : {false, true})
                    for (int lines : {1, 40, 300})
                        QTest::addRow("%s, %s, %s, %d lines", qPrintable(label), fee_names[fee],
                                      free ? "free shipping" : "freight charged", lines)
                            << label << fee << (lines != 40) << free << lines;
    }
    void shop_totals()
    {
        // Whatever the total label, the fee row's marking and the freight, the filled workbook's
        // total (computed by the engine on save) is the page's total, and nobody is warned.
        QFETCH(QString, label);
        QFETCH(int, fee);
        QFETCH(bool, freight_row);
        QFETCH(bool, free);
        QFETCH(int, lines);
        const QString tpl = vnk_test::make_temp_dir() + "/店铺模板.xlsx";
        shop_template(tpl, label, FeeRow(fee), freight_row);
        const Contract c = page_contract(lines, free, fee == 1 ? QStringLiteral("加工费") : QStringLiteral("技术服务费"));
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "quote");
        const QString out = filled.path;
        QVERIFY2(filled.warnings.isEmpty(), qPrintable(filled.warnings.join('\n')));
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        const XlsxSheet& ws = wb.sheet(0);
        // Lines in 5 .. 4 + lines, the fee, the freight row (the template's or an inserted one),
        // then the total.
        const int fee_row = 5 + lines, freight = fee_row + 1, total = freight + 1;
        const handler_fixture::Chain fig = handler_fixture::chain(c);
        const auto shown = [&](int row) {
            const XlsxValue v = ws.value(row, 7);
            return (v.is_formula() ? v.cached() : v).to_number();
        };
        QCOMPARE(shown(fee_row), fig.fee);
        QCOMPARE(shown(freight), fig.freight);
        QCOMPARE(shown(total), c.grand_total);
        if (fee == 1)
            QCOMPARE(text(ws, fee_row, 1), QStringLiteral("加工费"));
        QFile::remove(out);   // the next row's document takes the same name
    }

    void template_shapes_data()
    {
        QTest::addColumn<int>("index");
        const QList<handler_fixture::TemplateShape> shapes = handler_fixture::template_shapes();
        for (int i = 0; i < shapes.size(); ++i)
            QTest::newRow(shapes[i].name) << i;
    }
    void template_shapes()
    {
        // The amount column is the one the template's titles and formulas point at, wherever it
        // stands and whatever its title: the line amounts, fee, freight and total go there (the
        // remark column beside it keeps what the shop wrote), and the shop's own total cell,
        // computed by the engine on save, shows the page's total; when it cannot, the user is
        // told which cell differs.
        QFETCH(int, index);
        const handler_fixture::TemplateShape shape = handler_fixture::template_shapes().at(index);
        const QString tpl = vnk_test::make_temp_dir() + "/店铺模板.xlsx";
        handler_fixture::shape_template(tpl, shape);
        const Contract c = handler_fixture::shape_contract(shape);
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "quote");
        const QString out = filled.path;
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        QFile::remove(out);   // the next row's document takes the same name
        const XlsxSheet& ws = wb.sheet(0);
        const int amount = shape.amount_col, remark = amount + 1;
        const XlsxCellRef total = handler_fixture::shape_total_cell(shape);
        const double printed = handler_fixture::shape_printed_total(shape, c);
        const XlsxValue v = ws.value(total.row, total.col);
        QVERIFY2(v.is_formula(), qPrintable(v.to_string()));
        QCOMPARE(v.cached().to_number(), printed);
        QCOMPARE(ws.style(total.row, total.col).number_format, QStringLiteral("0.00"));
        const QString q = column_letter(handler_fixture::shape_column(amount, "数量"));
        const QString p = column_letter(handler_fixture::shape_column(amount, "单价"));
        for (int r : {5, 4 + shape.lines}) {
            QCOMPARE(ws.value(r, amount).formula_text(), QStringLiteral("=ROUND(%1%3*%2%3,2)").arg(q, p).arg(r));
            QCOMPARE(text(ws, r, remark), QStringLiteral("含税"));
        }
        for (int r = 5 + shape.lines; r <= total.row; ++r)
            QVERIFY2(ws.value(r, remark).is_empty(), qPrintable(QStringLiteral("%1%2").arg(column_letter(remark)).arg(r)));
        QCOMPARE(text(ws, 4, amount), QString::fromUtf8(shape.amount_title));
        if (!shape.warned) {
            QVERIFY2(filled.warnings.isEmpty(), qPrintable(filled.warnings.join('\n')));
            QCOMPARE(printed, c.grand_total);
            return;
        }
        QCOMPARE(filled.warnings.size(), 1);
        const QString told = filled.warnings.first();
        QVERIFY2(told.contains(QStringLiteral("工作表“报价”的 %1 单元格为 %2").arg(total.a1(), fmt(printed))), qPrintable(told));
        QVERIFY2(told.contains(fmt(c.grand_total)), qPrintable(told));
        QVERIFY2(xlsx_fixture::chinese_only(told), qPrintable(told));
    }

    void shop_shapes_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("lines");
        shapes_ = handler_fixture::shop_shapes(vnk_test::make_temp_dir());
        if (shapes_.isEmpty())
            QSKIP("python3-openpyxl is not installed");
        for (int i = 0; i < shapes_.size(); ++i)
            for (int n : {1, 40, 300})
                QTest::addRow("%s, %d lines", qPrintable(shapes_[i].name), n) << i << n;
    }
    void shop_shapes()
    {
        // Whatever shape the shop gave its template, the filled workbook prints the page's
        // figures where the template shows them (computed by the engine on save), nothing the
        // template drew as an example, and the user is told exactly when the program cannot
        // place or vouch for the page's figures.
        QFETCH(int, index);
        QFETCH(int, lines);
        const handler_fixture::ShopShape& shape = shapes_.at(index);
        const Contract c = handler_fixture::shop_shape_contract(shape, lines);
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(shape.file, c, "quote");
        const QString out = filled.path;
        const QStringList warnings = filled.warnings;
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        QFile::remove(out);   // the next row's document takes the same name
        if (shape.warned) {
            QVERIFY2(!warnings.isEmpty() && warnings.join('\n').contains(shape.warn), qPrintable(warnings.join('\n')));
        } else {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        }
        for (const QString& w : warnings)
            QVERIFY2(xlsx_fixture::chinese_only(w), qPrintable(w));
        for (const auto& [label, kinds] : shape.checks) {
            const std::optional<QList<double>> shown = figures_after_label(wb, label);
            QVERIFY2(shown, qPrintable(label));
            QCOMPARE(shown->size(), kinds.size());
            for (int k = 0; k < kinds.size(); ++k) {
                const double want = handler_fixture::shop_figure(kinds[k], c);
                if (std::isnan(shown->at(k)) && shape.warned)
                    continue;   // told: the program cannot vouch for it (LibreOffice prints it)
                QVERIFY2(std::fabs(shown->at(k) - want) < 0.0005,
                         qPrintable(QStringLiteral("%1: %2 shows %3, the page %4").arg(label, kinds[k]).arg(shown->at(k)).arg(want)));
            }
        }
        for (int sheet : wb.printed_sheets())
            wb.sheet(sheet).for_each_cell([&](int r, int col, const XlsxValue& v) {
                for (const QString& gone : shape.absent)
                    QVERIFY2(!v.to_string().contains(gone), qPrintable(QStringLiteral("%1 in %2").arg(gone, XlsxCellRef{r, col}.a1())));
            });
    }

    void reference_workbooks_as_templates_data()
    {
        QTest::addColumn<bool>("contract_doc");
        QTest::addColumn<double>("received");
        QTest::newRow("contract, deposit received") << true << 500.0;
        QTest::newRow("contract, nothing received") << true << 0.0;
        QTest::newRow("quotation, deposit received") << false << 500.0;
        QTest::newRow("quotation, nothing received") << false << 0.0;
    }
    void reference_workbooks_as_templates()
    {
        // The program's own reference workbook, taken as the shop's template, prints every value
        // of the page (both parties' tax ids, banks, accounts and addresses, the terms, the
        // deposit) and none of its samples; the check agrees.
        QFETCH(bool, contract_doc);
        QFETCH(double, received);
        const auto [contract_ref, quote_ref] = engine_->export_builtin_default_templates();
        const Contract c = handler_fixture::shop_terms_contract(3, received);
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(contract_doc ? contract_ref : quote_ref, c,
                                                                   contract_doc ? "contract" : "quote");
        const QString out = filled.path;
        QVERIFY2(filled.warnings.isEmpty(), qPrintable(filled.warnings.join('\n')));
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        QFile::remove(out);
        QString all;
        wb.sheet(0).for_each_cell([&](int, int, const XlsxValue& v) { all += v.to_string() + '\n'; });
        for (const QString& sample : handler_fixture::REFERENCE_SAMPLES)
            QVERIFY2(!all.contains(sample), qPrintable(sample + '\n' + all));
        for (const QString& value : handler_fixture::shop_terms_printed(contract_doc))
            QVERIFY2(all.contains(value), qPrintable(value));
        const handler_fixture::Chain fig = handler_fixture::chain(c);
        QCOMPARE(figures_after_label(wb, QStringLiteral("合计金额")), std::optional(QList<double>{fig.total}));
        if (received > 0) {
            QCOMPARE(figures_after_label(wb, QStringLiteral("已收定金")), std::optional(QList<double>{received}));
            QCOMPARE(figures_after_label(wb, QStringLiteral("未收余额")), std::optional(QList<double>{fig.balance}));
        } else {
            QVERIFY(!all.contains(QStringLiteral("已收定金")) && !all.contains(QStringLiteral("未收余额")));
        }
    }

    void old_reference_samples_told()
    {
        // A template made from the reference workbook of an older release: its clauses follow the
        // page; the samples no placeholder can be told from are named before the file is used.
        const QString tpl = vnk_test::make_temp_dir() + "/旧参考.xlsx";
        {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            handler_fixture::marker_sheet(ws);
            put(ws, 16, 1, "二、付款方式：款到发货");
            put(ws, 17, 1, "税号：示例税号-请替换为真实18位统一社会信用代码");
            wb.save(tpl);
        }
        const Contract c = handler_fixture::shop_terms_contract(2, 0);
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "contract");
        const QString out = filled.path;
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        QFile::remove(out);
        QCOMPARE(text(wb.sheet(0), 17, 1), QStringLiteral("二、付款方式：月结30天"));
        const QString told = filled.warnings.join('\n');
        QVERIFY2(told.contains(QStringLiteral("A18")) && told.contains(QStringLiteral("示例税号")), qPrintable(told));
    }

    void sample_goods_of_the_page_data()
    {
        QTest::addColumn<QString>("note");       // a text the template leaves under the table
        QTest::addColumn<bool>("warned");
        QTest::newRow("the page's goods are the new data folder's samples") << "" << false;
        QTest::newRow("a sample left in the template") << "例：示例商品，规格按实物" << true;
    }
    void sample_goods_of_the_page()
    {
        // The goods a new data folder starts with are named "示例商品1" and "示例商品2": the page
        // filled them in, the template left nothing. A sample text in the template is told.
        QFETCH(QString, note);
        QFETCH(bool, warned);
        const QString tpl = marker_template("样品.xlsx", [&](XlsxSheet& ws) {
            if (!note.isEmpty())
                put(ws, 20, 1, note);
        });
        Contract c = page_contract(2, false);
        c.items[0].name = QStringLiteral("示例商品1");
        c.items[1].name = QStringLiteral("示例商品2");
        c.items[1].model = QStringLiteral("示例商品2-XH");
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "contract");
        QFile::remove(filled.path);
        expect_told(filled.warnings, warned ? QStringLiteral("A21 单元格（示例商品）") : QString());
        QVERIFY(!filled.warnings.join('\n').contains(QStringLiteral("A6")));
    }

    void line_formulas_data()
    {
        QTest::addColumn<QString>("formula");   // the shop's line formula in G5
        QTest::addColumn<double>("factor");     // typed in H5, titled 折扣
        QTest::addColumn<bool>("kept");         // the formula stays on every line
        QTest::addColumn<QString>("warning");   // what the warning names; empty: none
        QTest::newRow("price times quantity") << "=E5*F5" << 0.9 << false << "";
        QTest::newRow("a test of the line number") << "=IF(A5=\"\",\"\",E5*F5)" << 0.9 << false << "";
        QTest::newRow("a discount") << "=ROUND(E5*F5*H5,2)" << 0.9 << true << "“折扣”列（H 列）";
        QTest::newRow("a discount of nothing") << "=ROUND(E5*F5*H5,2)" << 1.0 << true << "";
        QTest::newRow("a rate above the table") << "=ROUND(E5*F5*$J$2,2)" << 0.9 << true << "J2 单元格";
    }
    void line_formulas()
    {
        // The program writes each line's price × quantity, rounded as the page rounds it, over
        // the shop's line formula unless that formula multiplies by something the page does not
        // have: then it stays, and where its amounts are not the page's the user is told what.
        QFETCH(QString, formula);
        QFETCH(double, factor);
        QFETCH(bool, kept);
        QFETCH(QString, warning);
        const QString tpl = vnk_test::make_temp_dir() + "/折扣.xlsx";
        {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            ws.set_name(QStringLiteral("报价"));
            put_row(ws, 4, {"序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额", "折扣"});
            put_row(ws, 5, {"{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", formula});
            ws.set_value(5, 8, XlsxValue::number(factor));
            put(ws, 2, 9, "折让：");
            ws.set_value(2, 10, XlsxValue::number(0.9));
            put(ws, 6, 1, "运费");
            put(ws, 6, 7, "{{运费金额}}");
            put(ws, 7, 1, "合计");
            put(ws, 7, 7, "=SUM(G5:G6)");
            wb.save(tpl);
        }
        Contract c = page_contract(3, false);
        c.service_fee_enabled = false;
        handler_fixture::set_page_totals(c);
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "quote");
        const XlsxWorkbook wb = XlsxWorkbook::load(filled.path);
        QFile::remove(filled.path);
        const QString line3 = wb.sheet(0).value(7, 7).formula_text();
        QCOMPARE(line3, kept ? translate_formula(formula, 2, 0) : QStringLiteral("=ROUND(E7*F7,2)"));
        expect_told(filled.warnings, warning.isEmpty() ? QString() : QStringLiteral("还乘了") + warning);
    }

    void placeholder_figures_checked_data()
    {
        QTest::addColumn<QString>("format");    // of the cell above the table that shows the total
        QTest::addColumn<QString>("warning");   // what the warning holds; empty: none
        QTest::newRow("general: two decimals") << "General" << "";
        QTest::newRow("whole yuan") << "#,##0" << "H4 单元格印出“117”，页面合计为 117.09";
    }
    void placeholder_figures_checked()
    {
        // A total the page fills in by placeholder prints as its cell's format shows it: a format
        // that hides the cents is told, naming the cell.
        QFETCH(QString, format);
        QFETCH(QString, warning);
        const QString tpl = marker_template("抬头合计.xlsx", [&](XlsxSheet& ws) {
            put(ws, 4, 7, "总价：");
            put(ws, 4, 8, "{{合计}}");
            ws.set_number_format(4, 8, format);
        });
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, page_contract(2, false), "contract");
        QFile::remove(filled.path);
        expect_told(filled.warnings, warning);
    }

    void money_formats_data()
    {
        QTest::addColumn<QString>("format");   // the template's format of the money cells
        QTest::addColumn<QString>("shown");    // the format they have once filled
        QTest::addColumn<bool>("widened");     // the narrow amount column made wide enough
        QTest::newRow("general: two decimals") << "General" << "0.00" << true;
        QTest::newRow("the shop's own format stays") << "#,##0.0" << "#,##0.0" << true;
    }
    void money_formats()
    {
        // Money the program writes shows its cents ("999.10", "13.00") unless the template gives
        // the cell a format of its own; quantities and texts keep theirs. A fixed format cannot
        // shorten a figure to fit its column, so a column too narrow for the total is widened,
        // whichever format the shop gave it.
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QFETCH(bool, widened);
        const QString tpl = vnk_test::make_temp_dir() + "/格式.xlsx";
        {
            XlsxWorkbook wb;
            XlsxSheet& ws = wb.sheet(0);
            handler_fixture::marker_sheet(ws);
            put(ws, 4, 1, "{{合同总金额}}");
            put(ws, 4, 2, "{{运费}}");
            put(ws, 4, 3, "{{报价有效期}}");
            for (const auto& [r, c] : {std::pair{4, 1}, {4, 2}, {6, 6}, {6, 7}, {7, 7}, {8, 7}, {9, 7}, {10, 7}})
                ws.set_number_format(r, c, format);
            ws.set_column_width(7, 6);
            wb.save(tpl);
        }
        Contract c = page_contract(2, false);
        c.items[0].price = 999.1;
        c.items[1].price = 13.0;
        c.items[1].quantity = 7000;
        const handler_fixture::Chain fig = handler_fixture::chain(c);
        c.total_amount = fig.subtotal;
        c.service_fee = fig.fee;
        c.grand_total = fig.total;   // 101229.01: nine characters
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "contract");
        const QString out = filled.path;
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        QFile::remove(out);
        const XlsxSheet& ws = wb.sheet(0);
        // Row 4: the head's amounts; rows 6-7 the lines, 8-11 subtotal, fee, freight, total.
        for (const auto& [r, col] : {std::pair{4, 1}, {4, 2}, {6, 6}, {7, 6}, {6, 7}, {7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 7}}) {
            QVERIFY2(ws.value(r, col).is_number() || ws.value(r, col).is_formula(), qPrintable((XlsxCellRef{r, col}.a1())));
            QCOMPARE(ws.style(r, col).number_format, shown);
        }
        QCOMPARE(ws.value(6, 6).to_number(), 999.1);
        // Room for the total as the cell prints it ("101229.01", "101,229.0") and a margin.
        if (widened)
            QVERIFY2(ws.column_width(7).value_or(0) >= 9.5, qPrintable(QString::number(ws.column_width(7).value_or(0))));
        else
            QCOMPARE(ws.column_width(7), std::optional<double>(6));
        // The shop's one decimal hides the cent of the fee and the total: told, naming the cells.
        const QString told = filled.warnings.join('\n');
        if (format == QLatin1String("General"))
            QVERIFY2(told.isEmpty(), qPrintable(told));
        else
            QVERIFY2(told.contains(QStringLiteral("G9 单元格印出“9,199.9”")) && told.contains(QStringLiteral("G11 单元格印出“101,229.0”")),
                     qPrintable(told));
        QCOMPARE(ws.style(4, 3).number_format, QStringLiteral("General"));   // days, not money
        QCOMPARE(ws.style(6, 5).number_format, QStringLiteral("General"));   // the quantity
    }

    void total_check_data()
    {
        // Templates whose total the program cannot vouch for: the user is told, naming the cell.
        QTest::addColumn<QStringList>("cells");   // "row:col:value" as put() writes it
        QTest::addColumn<QString>("warning");     // what the warning must hold
        const QStringList table{"4:1:序号", "4:2:商品名称", "4:5:数量", "4:6:单价", "4:7:金额",
                                "5:1:{{序号}}", "5:2:{{商品名称}}", "5:5:{{数量}}", "5:6:{{单价}}"};
        QTest::newRow("no total row") << table + QStringList{"6:1:技术服务费", "7:1:运费"}
                                      << QStringLiteral("没有找到合计行");
        QTest::newRow("a total above the table without the fee")
            << table + QStringList{"2:6:应付总额：", "2:7:=SUM(G5:G5)+G6", "6:1:运费", "6:7:{{运费金额}}", "7:1:合计：", "7:7:=G5+G6"}
            << QStringLiteral("工作表“报价”的 G2 单元格为 ");
        QTest::newRow("a formula the program cannot compute")
            << QStringList{"4:1:品名", "4:2:数量", "4:3:价格", "5:1:{{商品名称}}", "5:2:{{数量}}", "5:3:{{单价}}",
                           "6:1:总计", "6:3:=SUMIF(B5:B5,\">0\",C5:C5)"}
            << QStringLiteral("工作表“报价”的 C9 单元格的内容程序无法计算");
    }
    void total_check()
    {
        QFETCH(QStringList, cells);
        QFETCH(QString, warning);
        const QString tpl = vnk_test::make_temp_dir() + "/店铺模板.xlsx";
        {
            XlsxWorkbook wb;
            wb.sheet(0).set_name(QStringLiteral("报价"));
            for (const QString& cell : cells) {
                const QStringList p = cell.split(':');
                put(wb.sheet(0), p[0].toInt(), p[1].toInt(), p.mid(2).join(':'));
            }
            wb.save(tpl);
        }
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, page_contract(2, false), "quote");
        QFile::remove(filled.path);
        QCOMPARE(filled.warnings.size(), 1);
        const QString told = filled.warnings.first();
        QVERIFY2(told.contains(warning), qPrintable(told));
        QVERIFY2(xlsx_fixture::chinese_only(told), qPrintable(told));
    }

    // ---------------------------------------------------------------- items at the marker row

    void marker_expansion()
    {
        // Row 11 holds the line placeholders and the marker in I11; "合计" below is merged across.
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 11, {"{{序号}}", "{{商品名称}}", "", "{{规格型号}}", "{{数量}}", "{{单价}}", "{{金额}}", "=E11*F11",
                         "{{ITEMS}}", "第{{序号}}行：{{ NAME }}/{{MODEL}}{{备注}}", "{{未知}}"});
        ws.merge({11, 2, 11, 3});
        ws.set_row_height(11, 30);
        ws.set_hyperlink(11, 2, {QStringLiteral("https://example.com/货品"), {}, {}, {}});
        XlsxStyle boxed;
        boxed.border = XlsxBorder::thin_box();
        boxed.number_format = "0.00";
        ws.set_style(11, 6, boxed);
        const XlsxStyleId boxed_id = ws.style_id(11, 6);
        put(ws, 12, 1, "合计");
        ws.merge({12, 1, 12, 6});
        ws.set_row_height(12, 40);
        ws.set_row_height(13, 18);
        put(ws, 14, 1, "签字");
        ws.merge({14, 1, 15, 2});
        QList<ContractItem> lines = {item("螺栓", "M8", 1.5, 2), item("螺母", "M6", 0.0, 3), item("垫片", "", 2, 0)};
        lines[0].amount = 3.0;
        QVERIFY(ExcelHandler::_expand_items_table(ws, lines));

        for (int i = 0; i < 3; ++i) {
            const int r = 11 + i;
            QCOMPARE(ws.value(r, 1), XlsxValue::integer(i + 1));
            QCOMPARE(ws.row_height(r), std::optional<double>(30));
            QCOMPARE(ws.value(r, 8).formula_text(), QStringLiteral("=E%1*F%1").arg(r));   // copied down: reads its own row
            QVERIFY(ws.value(r, 9).is_empty());                                    // no marker on line rows
            QVERIFY(ws.value(r, 3).is_empty());                                    // covered cell
            QCOMPARE(ws.style_id(r, 6), boxed_id);
            QVERIFY(ws.hyperlink(r, 2));
            QCOMPARE(text(ws, r, 11), QStringLiteral("{{未知}}"));
        }
        QCOMPARE(text(ws, 11, 2), QStringLiteral("螺栓"));
        QCOMPARE(ws.value(11, 5), XlsxValue::integer(2));
        QCOMPARE(ws.value(11, 6), XlsxValue::number(1.5));
        QCOMPARE(ws.value(11, 7), XlsxValue::number(3.0));
        QVERIFY(ws.value(12, 6).is_empty());   // price 0
        QVERIFY(ws.value(12, 7).is_empty());   // amount 0
        QVERIFY(ws.value(13, 5).is_empty());   // quantity 0
        QVERIFY(ws.value(13, 4).is_empty());   // no model
        QCOMPARE(text(ws, 11, 10), QStringLiteral("第1行：螺栓/M8"));
        QCOMPARE(text(ws, 13, 10), QStringLiteral("第3行：垫片/"));
        // Rows below moved down with their merges; heights stayed with row numbers.
        QCOMPARE(text(ws, 14, 1), QStringLiteral("合计"));
        QCOMPARE(text(ws, 16, 1), QStringLiteral("签字"));
        QCOMPARE(merges(ws), (QStringList{"A14:F14", "A16:B17", "B11:C11", "B12:C12", "B13:C13"}));
        QCOMPARE(ws.row_height(14), std::nullopt);
        QCOMPARE(ws.row_height(15), std::nullopt);
    }

    void marker_choice_data()
    {
        QTest::addColumn<QStringList>("cells");   // "row:col:text"
        QTest::addColumn<int>("template_row");     // 0: no template row
        QTest::newRow("marker beats a better row") << QStringList{"3:1:{{序号}}", "3:2:{{NAME}}", "3:3:{{QTY}}", "8:1:{{商品名称}}",
                                                                  "8:5: {{ITEMS_START}} "}
                                                   << 8;
        QTest::newRow("highest score, topmost") << QStringList{"8:1:{{序号}}", "8:2:{{NAME}}", "8:3:{{QTY}}", "15:1:{{序号}}",
                                                               "15:2:{{NAME}}", "15:3:{{QTY}}", "20:1:{{NAME}}"}
                                                << 8;
        QTest::newRow("two keys in one cell") << QStringList{"4:1:{{NAME}} / {{ MODEL }}", "6:1:{{序号}}"} << 4;
        QTest::newRow("marker in lower case") << QStringList{"4:9:{{items}}", "5:1:{{序号}}"} << 5;
        QTest::newRow("marker with words") << QStringList{"4:9:{{ITEMS}} 明细", "5:1:{{序号}}"} << 5;
        QTest::newRow("first of two marker rows") << QStringList{"5:1:{{序号}}", "5:2:{{NAME}}", "5:9:{{ITEMS}}", "9:1:{{序号}}",
                                                                 "9:2:{{NAME}}", "9:9:{{ITEMS}}"}
                                                  << 5;
        QTest::newRow("nothing") << QStringList{"4:1:{{甲方名称}}", "5:1:序号"} << 0;
    }
    void marker_choice()
    {
        QFETCH(QStringList, cells);
        QFETCH(int, template_row);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        for (const QString& c : cells) {
            const QStringList p = c.split(':');
            put(ws, p[0].toInt(), p[1].toInt(), p.mid(2).join(':'));
        }
        const bool found = ExcelHandler::_expand_items_table(ws, {item("螺栓", "M8", 1, 1), item("螺母", "M6", 2, 2)});
        QCOMPARE(found, template_row != 0);
        if (!template_row) {
            QCOMPARE(text(ws, 4, 1), QStringLiteral("{{甲方名称}}"));
            QCOMPARE(text(ws, 5, 1), QStringLiteral("序号"));
            QCOMPARE(ws.max_row(), 5);
            return;
        }
        // The template row became two line rows; the first line is on the template row itself.
        bool named = false;
        for (int col : ws.columns_in_row(template_row))
            named = named || text(ws, template_row, col).contains(QStringLiteral("螺栓")) || ws.value(template_row, col) == XlsxValue::integer(1);
        QVERIFY(named);
        for (int col : ws.columns_in_row(template_row + 1))
            QVERIFY(!text(ws, template_row + 1, col).contains(QStringLiteral("螺栓")));
        if (cells.first().contains("NAME}} / "))
            QCOMPARE(text(ws, 5, 1), QStringLiteral("螺母 / M6"));
        if (cells.first().contains("{{items}}") || cells.first().contains("明细")) {
            QCOMPARE(text(ws, 4, 9), cells.first().section(':', 2));   // an ordinary text, left alone
        }
    }

    void marker_without_lines()
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 5, {"{{序号}}", "{{商品名称}}", "", "", "", "", "", "", "{{ITEMS}}"});
        ws.merge({5, 2, 5, 4});
        put(ws, 6, 1, "合计");
        ws.merge({6, 1, 6, 6});
        QVERIFY(ExcelHandler::_expand_items_table(ws, {}));
        QCOMPARE(text(ws, 5, 1), QStringLiteral("合计"));
        QCOMPARE(merges(ws), QStringList{"A5:F5"});
        // No template row and no lines: nothing happens.
        XlsxWorkbook plain;
        put(plain.sheet(0), 1, 1, "序号");
        QVERIFY(!ExcelHandler::_expand_items_table(plain.sheet(0), {}));
    }

    void one_line_moves_nothing()
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 3, {"{{序号}}", "{{NAME}}"});
        put(ws, 4, 1, "合计");
        ws.merge({4, 1, 4, 6});
        QVERIFY(ExcelHandler::_expand_items_table(ws, {item("螺栓", "M8", 1, 1)}));
        QCOMPARE(merges(ws), QStringList{"A4:F4"});
        QCOMPARE(text(ws, 4, 1), QStringLiteral("合计"));
        QCOMPARE(text(ws, 3, 2), QStringLiteral("螺栓"));
    }

    // ---------------------------------------------------------------- items under column titles

    void header_recognition_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("header");
        QTest::newRow("four kinds with the name") << QStringList{"序号", "品名", "型号", "数量"} << true;
        QTest::newRow("five kinds without name or model") << QStringList{"序号", "单位", "数量", "单价", "金额"} << false;
        QTest::newRow("english") << QStringList{"No.", "Name", "Qty", "Unit Price"} << true;
        QTest::newRow("english in lower case") << QStringList{"no.", "name", "qty", "unit price"} << true;
        QTest::newRow("full-width colon") << QStringList{"序号", "品名：", "型号", "数量"} << false;
    }
    void header_recognition()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, header);
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 2, titles);
        put(ws, 3, 1, "样行");
        QCOMPARE(ExcelHandler::_expand_items_table_by_headers(ws, {item("螺栓", "M8", 1, 2)}), header);
        QCOMPARE(text(ws, 3, 1), header ? QStringLiteral("1") : QStringLiteral("样行"));
        QCOMPARE(ws.max_row(), 3);
    }

    void header_expansion()
    {
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 1, {"序号", "品名", "型号", "单位", "数量", "单价", "金额", "重量", "数量"});
        put_row(ws, 2, {"#9", "样品", "X", "件", "#1", "#1", "#1", "0.5kg", "右侧"});
        ws.merge({2, 3, 2, 4});   // the unit column is covered on every line row
        put(ws, 3, 1, "设备小计");
        ws.merge({3, 1, 3, 6});
        QList<ContractItem> lines = {item("螺栓", "M8", 0.0, 2, "个"), item("螺母", "M6", 1.25, 4, "个")};
        lines[1].amount = 5.0;
        QVERIFY(ExcelHandler::_expand_items_table_by_headers(ws, lines));
        QCOMPARE(ws.value(2, 1), XlsxValue::integer(1));
        QCOMPARE(ws.value(3, 1), XlsxValue::integer(2));
        QCOMPARE(text(ws, 3, 2), QStringLiteral("螺母"));
        QCOMPARE(text(ws, 3, 3), QStringLiteral("M6"));
        QVERIFY(ws.value(3, 4).is_empty());                 // covered: no value of its own
        QCOMPARE(ws.value(2, 5), XlsxValue::integer(2));    // the left "数量"
        QCOMPARE(text(ws, 2, 9), QStringLiteral("右侧"));    // the right one keeps the template's
        QVERIFY(ws.value(2, 6).is_empty());                 // price 0
        QVERIFY(ws.value(2, 7).is_empty());                 // amount 0
        QCOMPARE(ws.value(3, 7), XlsxValue::number(5.0));
        QCOMPARE(text(ws, 3, 8), QStringLiteral("0.5kg"));   // an unrecognised column repeats
        QCOMPARE(merges(ws), (QStringList{"A4:F4", "C2:D2", "C3:D3"}));
        QCOMPARE(text(ws, 4, 1), QStringLiteral("设备小计"));
        QVERIFY(!ExcelHandler::_expand_items_table_by_headers(ws, {}));
    }

    void header_right_above_the_summary()
    {
        // No line row under the titles: the lines go in above the summary, which keeps its label.
        XlsxWorkbook wb;
        XlsxSheet& ws = wb.sheet(0);
        put_row(ws, 1, {"序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额(元)"});
        put(ws, 2, 1, "设备小计");
        ws.merge({2, 1, 2, 6});
        ws.set_border(2, 7, XlsxBorder::thin_box());
        QVERIFY(ExcelHandler::_expand_items_table_by_headers(ws, {item("螺栓", "M8", 2, 3), item("螺母", "M6", 1, 1)}));
        QCOMPARE(text(ws, 2, 2), QStringLiteral("螺栓"));
        QCOMPARE(text(ws, 3, 2), QStringLiteral("螺母"));
        QCOMPARE(text(ws, 4, 1), QStringLiteral("设备小计"));
        QCOMPARE(merges(ws), QStringList{"A4:F4"});
        QCOMPARE(ws.style(2, 7).border, XlsxBorder::thin_box());
        ExcelHandler::_fix_summary_area(ws, contract(1));
        QCOMPARE(ws.value(4, 7).formula_text(), QStringLiteral("=ROUND(SUM(G2:G3),2)"));
    }

    // ---------------------------------------------------------------- whole templates

    void fill_two_sheets()
    {
        const QString tpl = vnk_test::make_temp_dir() + "/两页模板.xlsx";
        {
            XlsxWorkbook wb;
            handler_fixture::marker_sheet(wb.sheet(0));
            wb.sheet(0).set_name("合同");
            handler_fixture::header_sheet(wb.add_sheet("明细"));
            wb.save(tpl);
        }
        const QByteArray template_bytes = vnk_test::read_file(tpl);
        Contract c = contract(3);
        c.is_draft = true;
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, c, "quote");
        const QString out = filled.path;
        QCOMPARE(QFileInfo(out).fileName(), QStringLiteral("杭州西湖贸易_东方五金制品_20260101_报价单_草稿.xlsx"));
        QCOMPARE(vnk_test::read_file(tpl), template_bytes);
        XlsxWorkbook wb = XlsxWorkbook::load(out);
        const XlsxSheet& a = wb.sheet(0);
        QCOMPARE(text(a, 1, 1), QStringLiteral("报价单"));
        QCOMPARE(text(a, 2, 1), QStringLiteral("甲方：杭州西湖贸易有限公司  电话：13912345678"));
        QCOMPARE(text(a, 3, 1), QStringLiteral("编号：SC-20260101-001123"));
        QCOMPARE(text(a, 8, 2), QStringLiteral("六角螺栓3号"));
        QCOMPARE(text(a, 9, 1), QStringLiteral("设备小计"));
        QCOMPARE(a.value(9, 7).formula_text(), QStringLiteral("=ROUND(SUM(G6:G8),2)"));
        QCOMPARE(a.value(6, 7).formula_text(), QStringLiteral("=ROUND(E6*F6,2)"));
        QCOMPARE(a.value(12, 7).formula_text(), QStringLiteral("=ROUND(G9 + G10 + G11,2)"));
        QVERIFY(a.value(12, 7).cached().is_number());
        QCOMPARE(text(a, 14, 1), QStringLiteral("三、交货时间：款到 14 天内。"));
        QCOMPARE(text(a, 16, 5), QStringLiteral("乙方（盖章）：东方五金制品有限公司"));
        QCOMPARE(a.style(12, 8).border, XlsxBorder::thin_box());   // the grid reaches the total
        // The lines are on the printed sheet only: the plain table of the second sheet keeps its
        // sample row, and its summary is not written.
        const XlsxSheet& b = wb.sheet(1);
        QCOMPARE(b.value(3, 1), XlsxValue::integer(1));
        QCOMPARE(text(b, 3, 2), QStringLiteral("样品"));
        QCOMPARE(text(b, 4, 1), QStringLiteral("商品小计"));
        QVERIFY(b.value(4, 7).is_empty());
        QCOMPARE(text(b, 6, 1), QStringLiteral("备注：以上价格含税"));
        QCOMPARE(b.max_row(), 6);
    }

    void instruction_sheets_data()
    {
        QTest::addColumn<QStringList>("sheets");   // "marked", "titles" or "instructions", in order
        QTest::addColumn<int>("saved_on");         // the sheet selected when the template was saved
        QTest::addColumn<int>("lines_on");
        QTest::newRow("instructions after the table") << QStringList{"marked", "instructions"} << 0 << 0;
        QTest::newRow("instructions first") << QStringList{"instructions", "marked"} << 1 << 1;
        QTest::newRow("saved on the instructions") << QStringList{"marked", "instructions"} << 1 << 0;
        QTest::newRow("a plain table on a second sheet") << QStringList{"marked", "titles"} << 0 << 0;
        QTest::newRow("a plain table, printed") << QStringList{"instructions", "titles"} << 1 << 1;
    }
    void instruction_sheets()
    {
        // The lines go on one sheet: the printed one, or the one with a marked table row. A
        // sheet that explains the template keeps its sentences and examples as written; only
        // its cells that are one placeholder of a document value are filled.
        QFETCH(QStringList, sheets);
        QFETCH(int, saved_on);
        QFETCH(int, lines_on);
        const QString tpl = vnk_test::make_temp_dir() + "/带说明的模板.xlsx";
        {
            XlsxWorkbook wb;
            for (int i = 0; i < sheets.size(); ++i) {
                XlsxSheet& ws = i ? wb.add_sheet(sheets[i]) : wb.sheet(0);
                if (!i)
                    ws.set_name(sheets[i]);
                if (sheets[i] == "marked") {
                    handler_fixture::marker_sheet(ws);
                } else if (sheets[i] == "titles") {
                    handler_fixture::header_sheet(ws);
                } else {
                    put(ws, 1, 1, "模板填写说明");
                    put(ws, 2, 1, "明细行：在一行中依次写 {{序号}}、{{商品名称}}、{{数量}}、{{单价}}，程序按商品行数复制这一行。");
                    put(ws, 3, 1, "费用行：标签写 {{费用名称}}，金额写 {{技术服务费}}。");
                    put_row(ws, 4, {"客户", "{{甲方名称}}"});
                    put_row(ws, 6, {"示例：", "{{商品名称}}", "{{数量}}", "{{单价}}"});
                }
            }
            wb.set_active_sheet(saved_on);
            wb.save(tpl);
        }
        const XlsxWorkbook before = XlsxWorkbook::load(tpl);
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, page_contract(40, false), "quote");
        const QString out = filled.path;
        const XlsxWorkbook wb = XlsxWorkbook::load(out);
        QFile::remove(out);
        QCOMPARE(wb.printed_sheets(), std::vector<int>{lines_on});
        for (int i = 0; i < sheets.size(); ++i) {
            const XlsxSheet& ws = wb.sheet(i);
            if (i == lines_on) {
                const int first = sheets[i] == "marked" ? 6 : 3;
                QCOMPARE(text(ws, first + 39, 2), QStringLiteral("六角螺栓40号"));
                continue;
            }
            // Every other sheet is as the template wrote it, but for a lone placeholder of a
            // document value.
            const XlsxSheet& was = before.sheet(i);
            QCOMPARE(ws.max_row(), was.max_row());
            was.for_each_cell([&](int r, int c, const XlsxValue& v) {
                const QString expected = v.to_string() == "{{甲方名称}}" ? QStringLiteral("杭州西湖贸易有限公司") : v.to_string();
                QCOMPARE(text(ws, r, c), expected);
            });
            QCOMPARE(merges(ws), merges(was));
        }
    }

    void fill_without_table()
    {
        // Neither a template row nor a header: placeholders, example texts and the rest still run.
        const QString tpl = vnk_test::make_temp_dir() + "/无表.xlsx";
        {
            XlsxWorkbook wb;
            put(wb.sheet(0), 1, 1, "{{甲方名称}}");
            put(wb.sheet(0), 2, 1, "示例乙方公司 · 2026年01月01日");
            wb.save(tpl);
        }
        const excel_handler::Workbook filled = engine_->_generate_excel_from_template(tpl, contract(2), "Contract");
        const QString out = filled.path;
        QVERIFY(QFileInfo(out).fileName().endsWith(QStringLiteral("_报价单.xlsx")));   // not exactly "contract"
        XlsxWorkbook wb = XlsxWorkbook::load(out);
        QCOMPARE(text(wb.sheet(0), 1, 1), QStringLiteral("杭州西湖贸易有限公司"));
        QCOMPARE(text(wb.sheet(0), 2, 1), QStringLiteral("东方五金制品有限公司 · 2026年01月01日"));
    }

    void printed_sheets_data()
    {
        QTest::addColumn<QList<int>>("selected");   // sheets saved as selected
        QTest::addColumn<int>("active");
        QTest::addColumn<QList<int>>("printed");    // empty: the workbook prints as it is
        QTest::newRow("the sheet with the lines") << QList<int>{0} << 0 << QList<int>{0};
        QTest::newRow("a later sheet selected") << QList<int>{2} << 2 << QList<int>{2};
        QTest::newRow("nothing selected: the active sheet") << QList<int>{} << 1 << QList<int>{1};
        QTest::newRow("every sheet selected") << QList<int>{0, 1, 2} << 0 << QList<int>{};
    }
    void printed_sheets()
    {
        // What a spreadsheet program prints by default goes to the PDF: the other sheets are
        // hidden in a copy; the filled workbook itself is left as it is.
        QFETCH(QList<int>, selected);
        QFETCH(int, active);
        QFETCH(QList<int>, printed);
        const QString dir = vnk_test::make_temp_dir();
        const QString book = dir + "/已填.xlsx";
        {
            XlsxWorkbook wb;
            wb.sheet(0).set_name(QStringLiteral("报价"));
            wb.add_sheet(QStringLiteral("填写说明"));
            wb.add_sheet(QStringLiteral("明细"));
            wb.set_active_sheet(active);
            const QByteArray bytes = wb.save_bytes();
            // Sheets selected together, as a spreadsheet program saves a group of tabs.
            xlsx_fixture::Parts parts;
            for (const QString& name : xlsx_fixture::entry_names(bytes))
                parts[name.toStdString()] = xlsx_fixture::entry(bytes, name.toStdString());
            for (int i = 0; i < 3; ++i) {
                QByteArray& sheet = parts["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"];
                sheet.replace(" tabSelected=\"1\"", "");
                if (selected.contains(i))
                    sheet.replace("<sheetView ", "<sheetView tabSelected=\"1\" ");
            }
            vnk_test::write_file(book, xlsx_fixture::zip(parts));
        }
        const QByteArray before = vnk_test::read_file(book);
        const QString copy = ExcelHandler::_printable_copy(book, vnk_test::make_temp_dir());
        QCOMPARE(vnk_test::read_file(book), before);
        if (printed.isEmpty()) {
            QCOMPARE(copy, book);
            return;
        }
        QVERIFY(copy != book);
        const XlsxWorkbook wb = XlsxWorkbook::load(copy);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(wb.sheet_hidden(i), !printed.contains(i));
        QVERIFY(!wb.sheet_hidden(wb.active_sheet()));
    }

    void unreadable_templates_named()
    {
        const QString dir = vnk_test::make_temp_dir();
        vnk_test::write_file(dir + "/旧格式.xlsx", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0'));
        for (const QString& name : {QStringLiteral("旧格式.xlsx"), QStringLiteral("不存在.xlsx")}) {
            try {
                engine_->_generate_excel_from_template(dir + "/" + name, contract(1), "contract");
                QFAIL("an unreadable template was filled");
            } catch (const UserError& e) {
                QVERIFY2(e.message().startsWith(QStringLiteral("模板文件“%1”无法读取：").arg(name)), qPrintable(e.message()));
                if (name.startsWith(QStringLiteral("旧")))
                    QVERIFY2(xlsx_fixture::chinese_only(e.message()), qPrintable(e.message()));
            }
        }
    }
};

VNK_TEST_MAIN(TestExcelHandlerTemplate)
#include "tst_excel_handler_template.moc"
