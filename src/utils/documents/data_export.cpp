/*
 * Writes stored business records into Excel workbooks, either one ledger of receivables or one
 * workbook with a sheet for each kind of record. Both exports settle the target path first,
 * describe each sheet as a SheetLayout whose callback delivers the cells of row i, let
 * ExcelUtils::write_sheet fill the workbook, and save once at the end. An exception on the way
 * therefore leaves before anything is saved. Cells are matched to headers, widths and money
 * columns by position alone, so a column added or moved must change in all of these together.
 */
#include "utils/documents/data_export.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <stdexcept>
#include <vector>

#include "database/sqlite_manager.h"
#include "utils/clock.h"
#include "utils/documents/excel_utils.h"
#include "utils/platform/file_layer.h"
#include "utils/money.h"
#include "utils/platform/runtime_paths.h"
#include "utils/text/text_util.h"
#include "utils/xlsx/xlsx.h"

Q_LOGGING_CATEGORY(lcDataExport, "data_export")

namespace data_export {
namespace {

using SheetLayout = ExcelUtils::SheetLayout;

// The receivables columns, shared by the ledger and the last sheet of the full export.
const QStringList RECEIVABLE_HEADERS = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("客户"),
                                        QStringLiteral("公司"), QStringLiteral("省份"), QStringLiteral("城市"),
                                        QStringLiteral("应结"), QStringLiteral("已收"), QStringLiteral("未收"),
                                        QStringLiteral("账龄(天)")};
// One width for each entry of RECEIVABLE_HEADERS, in the same order.
const QList<double> RECEIVABLE_WIDTHS = {20, 12, 22, 22, 10, 10, 12, 12, 12, 10};
// Columns count from 1, so 9 is "未收", the ninth header. It must follow when the headers are
// rearranged, or the ledger's total lands under the wrong column.
constexpr int UNPAID_COLUMN = 9;

QString key(const char* k) { return QString::fromLatin1(k); }

// A number held as text in a record (prices): its value, or the text itself when it holds none.
QVariant numeric(const QVariant& v)
{
    // The invalid fallback marks text that holds no number: "12.50" becomes the number 12.5, while
    // a remark such as "面议" stays in the cell as it was typed.
    const QVariant n = to_num(v, QVariant());
    return n.isValid() ? n : v;
}

// An amount of a receivable row as it is stored (the bills sheet writes the same values, so the
// two sheets agree): a number or numeric text its value, an absent value empty, other text as is.
QVariant stored_amount(const QVariant& v)
{
    // Absent amounts are settled before the conversion, so the cell stays empty and does not show
    // a 0 that was never recorded.
    if (!v.isValid() || v.isNull())
        return {};
    return numeric(v);
}

// The order is that of RECEIVABLE_HEADERS. The three amounts have to stay at positions 7 to 9,
// where receivable_sheet applies the money format and export_ledger places its total.
QVariantList receivable_cells(const QVariantMap& r)
{
    return {r.value(key("number")),        r.value(key("bill_date")),          r.value(key("customer_name")),
            r.value(key("company_name")),  r.value(key("province")),           r.value(key("city")),
            stored_amount(r.value(key("total_amount"))), stored_amount(r.value(key("received"))),
            stored_amount(r.value(key("unpaid"))),       r.value(key("days"))};
}

// The row callback holds a reference to `rows`, not a copy, so the list must outlive the returned
// layout. Both callers pass a named list and use the layout within the same statement.
SheetLayout receivable_sheet(const QString& title, const QList<QVariantMap>& rows)
{
    return {.title = title,
            .headers = RECEIVABLE_HEADERS,
            .row_count = rows.size(),
            .row = [&rows](qsizetype i) { return receivable_cells(rows[i]); },
            .widths = RECEIVABLE_WIDTHS,
            .money_columns = {7, 8, 9},
            .integer_columns = {10}};
}

// The target of an export: the given path (its folder created), or the default file in the
// data folder's "output/导出".
QString prepare_target(const QString& path, const QString& prefix)
{
    QString target = path;
    // Only an export without a path touches the data folder; a given path is used as it stands.
    if (target.isEmpty()) {
        const QString folder = QDir(QDir(ensure_writable_layout()).filePath(QStringLiteral("output")))
                                   .filePath(QStringLiteral("导出"));
        make_dirs(folder);
        target = QDir(folder).filePath(_default_name(prefix));
    }
    // Needed for a given path, whose folder may not exist yet; for the default file the folder was
    // made just above.
    make_dirs(QFileInfo(target).absolutePath());
    return target;
}

}  // namespace

// The name is exact to the minute ("MM" is the month, "mm" the minute), so two exports with the
// same prefix within one minute get the same name.
QString _default_name(const QString& prefix)
{
    return prefix + QLatin1Char('_') + clock_now().toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral(".xlsx");
}

// Accepts the item list in either form a bill may carry: an already decoded list, or a stored
// value that SQLiteManager parses. An absent value gives an empty list, so such a bill simply adds
// no lines.
QList<QVariantMap> _parse_item_list(const QVariant& raw)
{
    if (!raw.isValid() || raw.isNull())
        return {};
    if (raw.typeId() == QMetaType::QVariantList) {
        QList<QVariantMap> out;
        // Entries that are not maps have no named fields to export and are dropped without an
        // error.
        for (const QVariant& entry : raw.toList())
            if (entry.typeId() == QMetaType::QVariantMap)
                out.append(entry.toMap());
        return out;
    }
    return SQLiteManager::_parse_items_json(raw);
}

// Writes the given rows as one sheet with a total line and returns the path of the file. The rows
// are taken as passed, in their order; nothing is read from the database here.
QString export_ledger(const QList<QVariantMap>& rows, const QString& path, const QString& sheet_title)
{
    const QString target = prepare_target(path, LEDGER_PREFIX);
    XlsxWorkbook wb;
    XlsxSheet& ws = ExcelUtils::write_sheet(wb, receivable_sheet(sheet_title, rows));

    // The amounts as stored, summed as they are and rounded once at the end (ties to even): the
    // total is what the sum of the column shows.
    double total = 0.0;
    for (const QVariantMap& r : rows) {
        const QVariant unpaid = r.value(key("unpaid"));
        // Absent and empty amounts add nothing to the total, and their bills still count in the
        // number of bills shown.
        if (!unpaid.isValid() || unpaid.isNull() || (unpaid.typeId() == QMetaType::QString && unpaid.toString().isEmpty()))
            continue;
        // Text that is no number could be shown in a cell but not summed. It raises here, before
        // the save, so no ledger with a wrong total is written.
        const QVariant n = to_num(unpaid, QVariant());
        if (!n.isValid())
            throw std::invalid_argument(QStringLiteral("未收金额不是数字：%1").arg(value_text(unpaid)).toStdString());
        total += n.toDouble();
    }
    // Binary sums carry tiny remainders: 0.1 + 0.2 gives 0.30000000000000004, which becomes 0.3
    // here.
    total = round_places(total, 2);

    // Row 1 holds the headers, so the bills end at row count + 1. With 3 bills `last` is 4 and the
    // total goes to row 5; with none `last` is 1, the total goes to row 2 and no filter is set.
    const int last = static_cast<int>(rows.size()) + 1;
    XlsxStyle bold;
    bold.font.size = 10;
    bold.font.bold = true;
    // This style is added before the number format is set, so the label stays plain; the total's
    // style below is the same one plus the amount format.
    ws.set_value(last + 1, 1, XlsxValue::text(QStringLiteral("合计 %1 笔").arg(rows.size())), wb.add_style(bold));
    bold.number_format = QStringLiteral("#,##0.00");
    ws.set_value(last + 1, UNPAID_COLUMN, XlsxValue::number(total), wb.add_style(bold));
    // The filter covers the bills only, so the total line never sorts in among them.
    if (last >= 2)
        ws.set_auto_filter(XlsxRange{1, 1, last, static_cast<int>(RECEIVABLE_HEADERS.size())});
    wb.save(target);
    qCInfo(lcDataExport) << "ledger written:" << target << rows.size() << "rows";
    return target;
}

// Collects every sheet in one workbook and saves it last. Each block keeps its records only until
// its sheets are written, so the lists are not all held in memory together. The row callbacks
// refer to these local lists, and so they must not be called after their block has ended, for
// instance during the save.
QString export_all(const SQLiteManager& manager, const QString& path)
{
    const QString target = prepare_target(path, ALL_PREFIX);
    XlsxWorkbook wb;

    {
        const QList<Customer> customers = manager.load_customers();
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("客户"),
                 .headers = {QStringLiteral("客户名称"), QStringLiteral("联系人"), QStringLiteral("电话"),
                             QStringLiteral("省份"), QStringLiteral("城市"), QStringLiteral("地址"),
                             QStringLiteral("开户银行"), QStringLiteral("银行账号"), QStringLiteral("税号")},
                 .row_count = customers.size(),
                 .row =
                     [&](qsizetype i) {
                         // The callback runs once for a row index; the reference avoids copying
                         // the whole record for it.
                         const Customer& c = customers[i];
                         return QVariantList{c.name,    c.contact,   c.phone,        c.province, c.city,
                                             c.address, c.bank_name, c.bank_account, c.tax_id};
                     },
                 .widths = {22, 10, 14, 10, 10, 34, 18, 22, 20}});
    }
    {
        const QList<Product> products = manager.load_products();
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("商品"),
                 .headers = {QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                             QStringLiteral("批发价"), QStringLiteral("成本价"), QStringLiteral("库存"),
                             QStringLiteral("单件重量(kg)")},
                 .row_count = products.size(),
                 .row =
                     [&](qsizetype i) {
                         const Product& p = products[i];
                         // The two prices are held as text and go through numeric, so that Excel
                         // can calculate with them. They must stay in columns 4 and 5, which get
                         // the money format.
                         return QVariantList{p.name,  p.model,  p.unit, numeric(p.price), numeric(p.cost_price),
                                             p.stock, p.weight};
                     },
                 .widths = {26, 18, 8, 12, 12, 10, 14},
                 .money_columns = {4, 5}});
    }
    {
        const QList<Supplier> suppliers = manager.load_suppliers();
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("供应商"),
                 .headers = {QStringLiteral("供应商名称"), QStringLiteral("联系人"), QStringLiteral("电话"),
                             QStringLiteral("地址"), QStringLiteral("开户银行"), QStringLiteral("银行账号"),
                             QStringLiteral("税号"), QStringLiteral("备注")},
                 .row_count = suppliers.size(),
                 .row =
                     [&](qsizetype i) {
                         const Supplier& s = suppliers[i];
                         return QVariantList{s.name,      s.contact,      s.phone,  s.address,
                                             s.bank_name, s.bank_account, s.tax_id, s.remark};
                     },
                 .widths = {24, 10, 14, 30, 18, 22, 20, 20}});
    }
    {
        // This list serves both the bill sheet and the line sheet below, so the two agree on the
        // bills and their order.
        const QList<QVariantMap> bills = manager.load_bills({}, {}, {}, _ALL, true);
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("销售单"),
                 .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("客户"), QStringLiteral("应结"),
                             QStringLiteral("已收"), QStringLiteral("未收"), QStringLiteral("收款方式"),
                             QStringLiteral("状态"), QStringLiteral("备注")},
                 .row_count = bills.size(),
                 .row =
                     [&](qsizetype i) {
                         const QVariantMap& b = bills[i];
                         return QVariantList{b.value(key("number")),       b.value(key("bill_date")),
                                             b.value(key("customer_name")), b.value(key("total_amount")),
                                             b.value(key("received")),      b.value(key("unpaid")),
                                             b.value(key("pay_method")),    b.value(key("status")),
                                             b.value(key("remark"))};
                     },
                 .widths = {20, 12, 22, 12, 12, 12, 12, 10, 24},
                 .money_columns = {4, 5, 6}});

        // Each line once, after its bill's number, date and customer.
        struct LineRef {
            // An index into `bills`, which stays unchanged while the references are in use. The
            // line itself is owned here, because _parse_item_list returns a temporary list that is
            // gone after the loop.
            qsizetype bill;
            QVariantMap line;
        };
        // A layout asks for rows by a running index, so the nested items are flattened first.
        // Bills with 2, 0 and 3 lines give five entries whose `bill` is 0, 0, 2, 2, 2.
        std::vector<LineRef> lines;
        for (qsizetype b = 0; b < bills.size(); ++b)
            for (QVariantMap& line : _parse_item_list(bills[b].value(key("items"))))
                lines.push_back({b, std::move(line)});
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("销售明细"),
                 .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("客户"),
                             QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                             QStringLiteral("数量"), QStringLiteral("批发价"), QStringLiteral("小计")},
                 .row_count = static_cast<qsizetype>(lines.size()),
                 .row =
                     [&](qsizetype i) {
                         const LineRef& ref = lines[static_cast<size_t>(i)];
                         const QVariantMap& b = bills[ref.bill];
                         // The first three cells repeat the bill's data on every line, so that the
                         // sheet can be filtered or sorted without losing the link to the bill.
                         return QVariantList{b.value(key("number")),      b.value(key("bill_date")),
                                             b.value(key("customer_name")), ref.line.value(key("name")),
                                             ref.line.value(key("model")),  ref.line.value(key("unit")),
                                             ref.line.value(key("quantity")), ref.line.value(key("price")),
                                             ref.line.value(key("amount"))};
                     },
                 .widths = {20, 12, 22, 26, 18, 8, 10, 12, 12},
                 .money_columns = {8, 9}});
    }
    {
        const QList<QVariantMap> purchases = manager.load_purchases({}, {}, {}, _ALL);
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("采购单"),
                 .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("供应商"),
                             QStringLiteral("金额"), QStringLiteral("已付"), QStringLiteral("未付"),
                             QStringLiteral("状态"), QStringLiteral("备注")},
                 .row_count = purchases.size(),
                 .row =
                     [&](qsizetype i) {
                         const QVariantMap& p = purchases[i];
                         return QVariantList{p.value(key("number")),       p.value(key("purchase_date")),
                                             p.value(key("supplier_name")), p.value(key("total_amount")),
                                             p.value(key("paid")),          p.value(key("unpaid")),
                                             p.value(key("status")),        p.value(key("remark"))};
                     },
                 .widths = {20, 12, 24, 12, 12, 12, 10, 24},
                 .money_columns = {4, 5, 6}});

        // Fetched once for all purchases and looked up by id below, which spares a query for each
        // purchase. The map must outlive `lines`, whose entries point into it.
        const QMap<qint64, QList<QVariantMap>> items = manager.purchase_items_map();
        struct LineRef {
            qsizetype purchase;
            // A pointer suffices here, unlike for the bills: `items` is const and keeps the line
            // alive until the sheet is written.
            const QVariantMap* line;
        };
        std::vector<LineRef> lines;
        for (qsizetype p = 0; p < purchases.size(); ++p) {
            bool ok = false;
            const qint64 id = purchases[p].value(key("id")).toLongLong(&ok);
            // An id that is not a number is treated like one without items: both give constEnd.
            // Such a purchase still appears in the purchase sheet and only adds no rows to this
            // one.
            const auto found = ok ? items.constFind(id) : items.constEnd();
            if (found == items.constEnd())
                continue;
            // Iterating over the const list neither detaches nor copies it, so the addresses taken
            // stay valid.
            for (const QVariantMap& line : *found)
                lines.push_back({p, &line});
        }
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("采购明细"),
                 .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("供应商"),
                             QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                             QStringLiteral("数量")},
                 .row_count = static_cast<qsizetype>(lines.size()),
                 .row =
                     [&](qsizetype i) {
                         const LineRef& ref = lines[static_cast<size_t>(i)];
                         const QVariantMap& p = purchases[ref.purchase];
                         // Purchase lines are written with a quantity but no amounts, so this
                         // sheet names no money columns.
                         return QVariantList{p.value(key("number")),           p.value(key("purchase_date")),
                                             p.value(key("supplier_name")),     ref.line->value(key("product_name")),
                                             ref.line->value(key("model")),     ref.line->value(key("unit")),
                                             ref.line->value(key("quantity"))};
                     },
                 .widths = {20, 12, 24, 26, 18, 8, 10}});
    }
    {
        const QList<QVariantMap> expenses = manager.load_expenses({}, {}, _ALL);
        ExcelUtils::write_sheet(
            wb, {.title = QStringLiteral("费用"),
                 .headers = {QStringLiteral("日期"), QStringLiteral("类别"), QStringLiteral("金额"), QStringLiteral("备注")},
                 .row_count = expenses.size(),
                 .row =
                     [&](qsizetype i) {
                         const QVariantMap& e = expenses[i];
                         // The amount is the third cell, matching the single money column of this
                         // layout.
                         return QVariantList{e.value(key("expense_date")), e.value(key("category")),
                                             e.value(key("amount")), e.value(key("remark"))};
                     },
                 .widths = {12, 14, 12, 30},
                 .money_columns = {3}});
    }
    {
        const QList<QVariantMap> receivables = manager.list_receivables();
        // Uses the same columns as the ledger, but without its total line and filter, which
        // export_ledger adds itself.
        ExcelUtils::write_sheet(wb, receivable_sheet(QStringLiteral("应收账款"), receivables));
    }
    // The workbook reaches the disk only here, after every query and conversion has succeeded.
    wb.save(target);
    qCInfo(lcDataExport) << "all data written:" << target;
    return target;
}

}  // namespace data_export
