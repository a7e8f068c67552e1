/*
 * Writes business records into xlsx workbooks: either a receivables ledger from rows the caller
 * hands in, or a full export read from the store. Both settle the target path first, describe each
 * sheet as a layout whose row callback yields the cells, hand the layouts to one stream writer and
 * save last, so an exception on the way leaves before the save. The ledger and the last sheet of
 * the full export share one column table and therefore line up. Customers, products and suppliers
 * are loaded as lists, while the trade sheets step through statements whose callbacks only move
 * forward, so their rows must be asked for once and in order.
 */
#include "documents/data_export.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "base/clock.h"
#include "base/money.h"
#include "database/reads/receivable_query.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "text/text_util.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_stream_writer.h"

Q_LOGGING_CATEGORY(lcDataExport, "data_export")

namespace data_export {
namespace {

using SheetLayout = ExcelUtils::SheetLayout;

// The receivables columns, shared by the ledger and the last sheet of the full export.
const QStringList RECEIVABLE_HEADERS = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("客户"),
                                        QStringLiteral("公司"), QStringLiteral("省份"), QStringLiteral("城市"),
                                        QStringLiteral("应结"), QStringLiteral("已收"), QStringLiteral("未收"),
                                        QStringLiteral("账龄(天)")};
// One width per entry of RECEIVABLE_HEADERS, in the same order; a column added there needs its
// width here and its entry in RECEIVABLE_COLUMNS.
const QList<double> RECEIVABLE_WIDTHS = {20, 12, 22, 22, 10, 10, 12, 12, 12, 10};
// Counted from 1, as the sheet counts its columns: 未收 is the ninth header. It must move along with
// the headers, since the total is placed by it.
constexpr int UNPAID_COLUMN = 9;

QString key(const char* k) { return QString::fromLatin1(k); }

// A number held as text in a record (prices): its value, or the text itself when it holds none.
QVariant numeric(const QVariant& v)
{
    // The invalid fallback marks "no number here": the text "12.50" comes back as the number 12.5,
    // while a text that holds no number is returned unchanged instead of turning into 0.
    const QVariant n = to_num(v, QVariant());
    return n.isValid() ? n : v;
}

// An amount of a receivable row as it is stored (the bills sheet writes the same values, so the
// two sheets agree): a number or numeric text its value, an absent value empty, other text as is.
QVariant stored_amount(const QVariant& v)
{
    // Absent values are sorted out first, so that a missing amount leaves its cell empty and is
    // not shown as a zero.
    if (!v.isValid() || v.isNull())
        return {};
    return numeric(v);
}

// The fields of a receivables row under RECEIVABLE_HEADERS, by the store's names.
struct ReceivableColumn {
    // Each column can be reached in two ways: `key` looks it up in a record map, `field` points to
    // the member of a ReceivableRecord. `amount` sends the value through stored_amount, other
    // values pass as they are.
    const char* key;
    QVariant ReceivableRecord::*field;
    bool amount;
};
// The order is that of RECEIVABLE_HEADERS, since the cells are written by position. An entry out
// of place would put its values under another header, and the one-based money and integer columns
// of receivable_sheet would format the wrong cells.
const ReceivableColumn RECEIVABLE_COLUMNS[] = {
    {"number", &ReceivableRecord::number, false},         {"bill_date", &ReceivableRecord::bill_date, false},
    {"customer_name", &ReceivableRecord::customer_name, false},
    {"company_name", &ReceivableRecord::company_name, false}, {"province", &ReceivableRecord::province, false},
    {"city", &ReceivableRecord::city, false},             {"total_amount", &ReceivableRecord::total_amount, true},
    {"received", &ReceivableRecord::received, true},      {"unpaid", &ReceivableRecord::unpaid, true},
    {"days", &ReceivableRecord::days, false}};

// The cells of a row, its field values read by `value`.
template <class Value>
QVariantList receivable_cells(const Value& value)
{
    QVariantList cells;
    cells.reserve(std::size(RECEIVABLE_COLUMNS));
    for (const ReceivableColumn& column : RECEIVABLE_COLUMNS)
        cells << (column.amount ? stored_amount(value(column)) : value(column));
    return cells;
}
// As a plain function this overload is preferred to the template for a map, and the lambda it
// passes on then selects the template. A key missing from the map reads as an invalid value, which
// leaves an amount cell empty.
QVariantList receivable_cells(const QVariantMap& r)
{
    return receivable_cells([&r](const ReceivableColumn& column) { return r.value(key(column.key)); });
}
// The same cells from a typed record, read through the member pointers, so no map has to be built
// for each row of the full export.
QVariantList receivable_cells(const ReceivableRecord& r)
{
    return receivable_cells([&r](const ReceivableColumn& column) { return r.*column.field; });
}

// The row callback keeps a reference to `rows`, not a copy: the caller's list must live until the
// sheet is written, or the callback must be replaced before that. Money and integer columns are
// counted from 1, so 7, 8 and 9 are 应结, 已收 and 未收, and 10 is the age in days.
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

// One sheet from one query, its rows written as the statement steps through them. `rows` (the
// query's count) sizes the sheet before anything is read; columns listed in `texts` read NULL
// as the empty text, as the record maps do.
void stream_query(XlsxStreamWriter& out, Connection& c, SheetLayout layout, qint64 rows, const QString& sql,
                  const QSet<int>& texts = {})
{
    // The statement lives in this function and the callback refers to it, so the sheet has to be
    // written before returning.
    Statement st = c.prepare(sql);
    const int columns = st.column_count();
    layout.row_count = rows;
    // The row index is ignored, because a statement only steps forward: each call delivers the
    // next row, whichever index was asked for. If the statement ends before `rows` is reached, the
    // remaining calls return an empty list.
    layout.row = [&](qsizetype) {
        QVariantList cells;
        if (!st.step())
            return cells;
        cells.reserve(columns);
        // The positions in `texts` count from 0, as the statement's columns do, unlike the
        // layout's money columns, which count from 1. On the sales lines sheet {3, 4, 5} are name,
        // model and unit, while money columns {8, 9} are price and amount.
        for (int col = 0; col < columns; ++col)
            cells << (texts.contains(col) ? QVariant(st.text(col)) : st.value(col));
        return cells;
    };
    ExcelUtils::write_sheet(out, layout);
}

// The target of an export: the given path (its folder created), or the default file in the
// data folder's "output/导出".
QString prepare_target(const QString& path, const QString& prefix)
{
    QString target = path;
    if (target.isEmpty()) {
        const QString folder = QDir(QDir(ensure_writable_layout()).filePath(QStringLiteral("output")))
                                   .filePath(QStringLiteral("导出"));
        make_dirs(folder);
        target = QDir(folder).filePath(_default_name(prefix));
    }
    // For a given path this creates the folder it is to lie in; a relative path is resolved
    // against the current directory first.
    make_dirs(QFileInfo(target).absolutePath());
    return target;
}

}  // namespace

// The stamp is local to the minute: at 14:05 the name ends in "_1405.xlsx". Two calls with the
// same prefix within one minute therefore give the same name.
QString _default_name(const QString& prefix)
{
    return prefix + QLatin1Char('_') + clock_now().toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral(".xlsx");
}

// Accepts items in either form. In a list already decoded, entries that are not maps are dropped
// and the order of the others is kept; a value of another type goes to the store's own parser. An
// absent value gives an empty list.
QList<QVariantMap> _parse_item_list(const QVariant& raw)
{
    if (!raw.isValid() || raw.isNull())
        return {};
    if (raw.typeId() == QMetaType::QVariantList) {
        QList<QVariantMap> out;
        for (const QVariant& entry : raw.toList())
            if (entry.typeId() == QMetaType::QVariantMap)
                out.append(entry.toMap());
        return out;
    }
    return SQLiteManager::_parse_items_json(raw);
}

// Writes the given rows in their order and a total line below them. The sheet stays open to
// changes after write_sheet, which is what lets the total and the filter be added before the save.
QString export_ledger(const QList<QVariantMap>& rows, const QString& path, const QString& sheet_title)
{
    const QString target = prepare_target(path, LEDGER_PREFIX);
    XlsxStreamWriter out;
    XlsxWorkbook& wb = out.workbook();
    XlsxSheet& ws = ExcelUtils::write_sheet(out, receivable_sheet(sheet_title, rows));

    // The amounts as stored, summed as they are and rounded once at the end by the money rule,
    // as a spreadsheet shows the column's cells and its ROUND(SUM(...), 2).
    double total = 0.0;
    for (const QVariantMap& r : rows) {
        const QVariant unpaid = r.value(key("unpaid"));
        // A missing or empty amount adds nothing to the total and must be skipped before the
        // number check, which is meant for text that is present but not numeric.
        if (!unpaid.isValid() || unpaid.isNull() || (unpaid.typeId() == QMetaType::QString && unpaid.toString().isEmpty()))
            continue;
        const QVariant n = to_num(unpaid, QVariant());
        // A total that silently left out a bill would be wrong, so the export stops here, before
        // anything is saved to the target.
        if (!n.isValid())
            throw std::invalid_argument(QStringLiteral("未收金额不是数字：%1").arg(value_text(unpaid)).toStdString());
        total += n.toDouble();
    }
    // Rounding once matters: three amounts of 0.004 add up to 0.012 and give 0.01, while rounding
    // each of them first would give 0.
    total = round2(total);

    // The header takes row 1, so `last` is the row of the last bill: three bills fill rows 2 to 4
    // and the total goes to row 5. Without bills `last` is 1, the total stands in row 2 and no
    // filter is set.
    const int last = static_cast<int>(rows.size()) + 1;
    XlsxStyle bold;
    bold.font.size = 10;
    bold.font.bold = true;
    ws.set_value(last + 1, 1, XlsxValue::text(QStringLiteral("合计 %1 笔").arg(rows.size())), wb.add_style(bold));
    // Set only after the label's style was added, so the number format applies to the total and
    // not to the label.
    bold.number_format = QStringLiteral("#,##0.00");
    ws.set_value(last + 1, UNPAID_COLUMN, XlsxValue::number(total), wb.add_style(bold));
    // The total is bold and may be wider than every bill's amount.
    ExcelUtils::fit_figure(ws, UNPAID_COLUMN, total, bold);
    // The filter covers the bills only, so the total line never sorts in among them.
    if (last >= 2)
        ws.set_auto_filter(XlsxRange{1, 1, last, static_cast<int>(RECEIVABLE_HEADERS.size())});
    out.save(target);
    qCInfo(lcDataExport) << "ledger written:" << target << rows.size() << "rows";
    return target;
}

// The three lists are loaded and written one after another, each in its own block, so one is
// released before the next is read. They are read before the transaction below begins and are not
// part of its snapshot.
QString export_all(const SQLiteManager& manager, const QString& path)
{
    const QString target = prepare_target(path, ALL_PREFIX);
    XlsxStreamWriter out;

    {
        const QList<Customer> customers = manager.load_customers();
        ExcelUtils::write_sheet(
            out, {.title = QStringLiteral("客户"),
                  .headers = {QStringLiteral("客户名称"), QStringLiteral("联系人"), QStringLiteral("电话"),
                              QStringLiteral("省份"), QStringLiteral("城市"), QStringLiteral("地址"),
                              QStringLiteral("开户银行"), QStringLiteral("银行账号"), QStringLiteral("税号")},
                  .row_count = customers.size(),
                  .row =
                      [&](qsizetype i) {
                          const Customer& c = customers[i];
                          return QVariantList{c.name,    c.contact,   c.phone,        c.province, c.city,
                                              c.address, c.bank_name, c.bank_account, c.tax_id};
                      },
                  .widths = {22, 10, 14, 10, 10, 34, 18, 22, 20}});
    }
    {
        const QList<Product> products = manager.load_products();
        ExcelUtils::write_sheet(
            out, {.title = QStringLiteral("商品"),
                  .headers = {QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                              QStringLiteral("批发价"), QStringLiteral("成本价"), QStringLiteral("库存"),
                              QStringLiteral("单件重量(kg)")},
                  .row_count = products.size(),
                  .row =
                      [&](qsizetype i) {
                          const Product& p = products[i];
                          // The prices may be held as text, so they go through numeric() to become
                          // number cells that the money format can act on; stock and weight are
                          // passed on as they are.
                          return QVariantList{p.name,  p.model,  p.unit, numeric(p.price), numeric(p.cost_price),
                                              p.stock, p.weight};
                      },
                  .widths = {26, 18, 8, 12, 12, 10, 14},
                  .money_columns = {4, 5}});
    }
    {
        const QList<Supplier> suppliers = manager.load_suppliers();
        ExcelUtils::write_sheet(
            out, {.title = QStringLiteral("供应商"),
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
    // The trade records are far too many to hold: each sheet reads its rows straight from the
    // store as they are written, all within one read transaction so that the bills, their
    // lines and the receivables agree. The connection keeps a small page cache and no memory
    // map, which would otherwise grow with the file.
    manager.with_conn([&](Connection& c) {
        // The settings come before BEGIN because SQLite refuses to change temp_store inside a
        // transaction. A negative cache_size counts KiB, so -8192 is 8 MiB. A plain BEGIN takes no
        // snapshot yet: the first SELECT, the count of the bills, fixes what all later reads here
        // see.
        c.exec(QStringLiteral("PRAGMA cache_size=-8192; PRAGMA mmap_size=0; PRAGMA temp_store=FILE; BEGIN"));
        // The count serves twice: capped at ALL it sizes the bill sheet, matching the LIMIT of its
        // query, and uncapped it decides whether the lines need narrowing. With ALL bills or fewer
        // the clause stays empty and the join covers every bill.
        const qint64 bill_count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM bills")).toLongLong();
        // Lines of the newest bills only, as on the bill sheet.
        const QString newest_bills = bill_count > ALL ? QStringLiteral(
                                         " WHERE b.id IN (SELECT id FROM bills ORDER BY bill_date DESC, id DESC "
                                         "LIMIT %1)").arg(ALL)
                                                       : QString();
        stream_query(out, c,
                     {.title = QStringLiteral("销售单"),
                      .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("客户"),
                                  QStringLiteral("应结"), QStringLiteral("已收"), QStringLiteral("未收"),
                                  QStringLiteral("收款方式"), QStringLiteral("状态"), QStringLiteral("备注")},
                      .widths = {20, 12, 22, 12, 12, 12, 12, 10, 24},
                      .money_columns = {4, 5, 6}},
                     std::min<qint64>(bill_count, ALL),
                     QStringLiteral("SELECT number, bill_date, customer_name, total_amount, received, unpaid, "
                                    "pay_method, status, remark FROM bills ORDER BY bill_date DESC, id DESC "
                                    "LIMIT %1").arg(ALL));
        // Each line once, after its bill's number, date and customer.
        stream_query(out, c,
                     {.title = QStringLiteral("销售明细"),
                      .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("客户"),
                                  QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                                  QStringLiteral("数量"), QStringLiteral("批发价"), QStringLiteral("小计")},
                      .widths = {20, 12, 22, 26, 18, 8, 10, 12, 12},
                      .money_columns = {8, 9}},
                     c.scalar(QStringLiteral("SELECT COUNT(*) FROM bills b JOIN bill_items i ON i.bill_id = b.id")
                              + newest_bills).toLongLong(),
                     QStringLiteral("SELECT b.number, b.bill_date, b.customer_name, i.name, i.model, i.unit, "
                                    "i.quantity, i.price, i.amount FROM bills b JOIN bill_items i ON i.bill_id = b.id")
                         + newest_bills
                         + QStringLiteral(" ORDER BY b.bill_date DESC, b.id DESC, i.line_no, i.id"),
                     {3, 4, 5});

        const qint64 purchase_count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM purchases")).toLongLong();
        // The subquery must keep the order and limit of the purchase sheet's query, the id
        // deciding between equal dates; otherwise the lines could belong to purchases that the
        // sheet before does not list.
        const QString newest_purchases = purchase_count > ALL ? QStringLiteral(
                                             " WHERE p.id IN (SELECT id FROM purchases ORDER BY purchase_date DESC, "
                                             "id DESC LIMIT %1)").arg(ALL)
                                                               : QString();
        stream_query(out, c,
                     {.title = QStringLiteral("采购单"),
                      .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("供应商"),
                                  QStringLiteral("金额"), QStringLiteral("已付"), QStringLiteral("未付"),
                                  QStringLiteral("状态"), QStringLiteral("备注")},
                      .widths = {20, 12, 24, 12, 12, 12, 10, 24},
                      .money_columns = {4, 5, 6}},
                     std::min<qint64>(purchase_count, ALL),
                     QStringLiteral("SELECT number, purchase_date, supplier_name, total_amount, paid, unpaid, status, "
                                    "remark FROM purchases ORDER BY purchase_date DESC, id DESC LIMIT %1").arg(ALL));
        // The count and the rows use the same join and the same clause, so the sheet is sized for
        // exactly the lines that the statement returns.
        stream_query(out, c,
                     {.title = QStringLiteral("采购明细"),
                      .headers = {QStringLiteral("单号"), QStringLiteral("日期"), QStringLiteral("供应商"),
                                  QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                                  QStringLiteral("数量")},
                      .widths = {20, 12, 24, 26, 18, 8, 10}},
                     c.scalar(QStringLiteral("SELECT COUNT(*) FROM purchases p JOIN purchase_items i "
                                             "ON i.purchase_id = p.id") + newest_purchases).toLongLong(),
                     QStringLiteral("SELECT p.number, p.purchase_date, p.supplier_name, i.product_name, i.model, "
                                    "i.unit, i.quantity FROM purchases p JOIN purchase_items i ON i.purchase_id = p.id")
                         + newest_purchases
                         + QStringLiteral(" ORDER BY p.purchase_date DESC, p.id DESC, i.line_no, i.id"));

        // Expenses have no lines of their own, so the capped count and the LIMIT are enough here.
        const qint64 expense_count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM expenses")).toLongLong();
        stream_query(out, c,
                     {.title = QStringLiteral("费用"),
                      .headers = {QStringLiteral("日期"), QStringLiteral("类别"), QStringLiteral("金额"),
                                  QStringLiteral("备注")},
                      .widths = {12, 14, 12, 30},
                      .money_columns = {3}},
                     std::min<qint64>(expense_count, ALL),
                     QStringLiteral("SELECT expense_date, category, amount, remark FROM expenses "
                                    "ORDER BY expense_date DESC, id DESC LIMIT %1").arg(ALL));

        // The receivables through the store's own read of them, on this transaction.
        receivable_query::Cursor owed(c, {});
        // One record is filled anew for each row; its values are copied into the cells before the
        // cursor moves on.
        ReceivableRecord record;
        // The empty list passed here is gone after this statement, and the callback made for it
        // refers to it. Both the row count and the callback are therefore replaced before the
        // layout is written; only title, headers, widths and formats are kept.
        SheetLayout layout = receivable_sheet(QStringLiteral("应收账款"), {});
        // Counted with the same empty filter the cursor was opened with, and in the same
        // transaction, so the size agrees with the rows that follow.
        layout.row_count = receivable_query::Cursor::count(c, {});
        layout.row = [&](qsizetype) {
            if (!owed.next())
                return QVariantList();
            receivable_query::read_record(record, owed.row(), owed.days(), owed.current());
            return receivable_cells(record);
        };
        ExcelUtils::write_sheet(out, layout);
    });
    // Saved only once every sheet is written and the connection's work is done: an exception from
    // any query above skips this step.
    out.save(target);
    qCInfo(lcDataExport) << "all data written:" << target;
    return target;
}

}  // namespace data_export
