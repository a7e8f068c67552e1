// Customers in and out of workbooks. Neither direction touches the database: the customer page
// stores what the import returns with save_customers.
#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "text/text_util.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"

const QStringList SQLiteManager::CUSTOMER_HEADERS = {
    QStringLiteral("name"),     QStringLiteral("contact"),   QStringLiteral("phone"),
    QStringLiteral("address"),  QStringLiteral("province"),  QStringLiteral("city"),
    QStringLiteral("bank_name"), QStringLiteral("bank_account"), QStringLiteral("tax_id"),
};

const QStringList SQLiteManager::CUSTOMER_HEADER_NAMES = {
    QStringLiteral("公司名称"), QStringLiteral("联系人"),   QStringLiteral("电话"),
    QStringLiteral("地址"),     QStringLiteral("省份"),     QStringLiteral("城市"),
    QStringLiteral("开户银行"), QStringLiteral("银行账号"), QStringLiteral("税号"),
};

namespace {

struct CustomerSheet {
    QList<Customer> customers;
    QStringList row_messages;   // rows left out, and notes on rows taken, each naming its row
};

// The titles a column may carry for each field, most preferred first: the program's own header,
// then what shops' own sheets call it. The company name is the one column a sheet must have.
const QList<std::pair<QString, QStringList>>& customer_columns()
{
    static const QList<std::pair<QString, QStringList>> columns = [] {
        const QHash<QString, QStringList> more = {
            {QStringLiteral("name"), {QStringLiteral("客户名称"), QStringLiteral("单位名称"), QStringLiteral("企业名称"),
                                      QStringLiteral("客户"), QStringLiteral("公司")}},
            {QStringLiteral("contact"), {QStringLiteral("联系人姓名"), QStringLiteral("负责人")}},
            {QStringLiteral("phone"), {QStringLiteral("联系电话"), QStringLiteral("手机"), QStringLiteral("手机号"),
                                       QStringLiteral("手机号码"), QStringLiteral("电话号码")}},
            {QStringLiteral("address"), {QStringLiteral("详细地址"), QStringLiteral("公司地址"), QStringLiteral("单位地址")}},
            {QStringLiteral("bank_name"), {QStringLiteral("开户行"), QStringLiteral("银行")}},
            {QStringLiteral("bank_account"), {QStringLiteral("账号"), QStringLiteral("银行账户")}},
            {QStringLiteral("tax_id"), {QStringLiteral("纳税人识别号"), QStringLiteral("统一社会信用代码")}},
        };
        QList<std::pair<QString, QStringList>> out;
        for (qsizetype i = 0; i < SQLiteManager::CUSTOMER_HEADERS.size(); ++i) {
            const QString& field = SQLiteManager::CUSTOMER_HEADERS.at(i);
            out.append({field, QStringList{SQLiteManager::CUSTOMER_HEADER_NAMES.at(i)} + more.value(field)});
        }
        return out;
    }();
    return columns;
}

// A header row: for each field the first of its titles that a column carries, the rightmost
// column of that title winning.
ExcelUtils::HeaderRow read_header(const QList<XlsxValue>& cells)
{
    QStringList texts;
    for (const XlsxValue& v : cells)
        texts.append(SQLiteManager::_clean_header(v.to_string()));
    ExcelUtils::HeaderRow h;
    for (const auto& [field, titles] : customer_columns()) {
        for (const QString& title : titles) {
            const qsizetype at = texts.lastIndexOf(title);
            if (at >= 0) {
                h.column.insert(field, int(at));
                break;
            }
        }
    }
    if (!h.column.contains(QStringLiteral("name")))
        h.missing.append(SQLiteManager::CUSTOMER_HEADER_NAMES.first());
    return h;
}

// A value that counts as missing: none, the empty text, zero or false.
bool is_missing(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString().isEmpty();
    case QMetaType::Bool:
        return !v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v.toDouble() == 0;
    default:
        return false;
    }
}

// The columns whose values are digit strings a spreadsheet may have kept as numbers, and how a
// message names each.
struct DigitColumn {
    const char* field;
    const char* label;        // as the column is named
    const char* lost_label;   // in the message of digits lost
};
constexpr DigitColumn DIGIT_COLUMNS[] = {
    {"phone", "电话", "电话"}, {"bank_account", "银行账号", "账号"}, {"tax_id", "税号", "税号"}};

bool is_number(const QVariant& v) { return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double; }

QString label_of(const QString& field)
{
    return SQLiteManager::CUSTOMER_HEADER_NAMES.value(int(SQLiteManager::CUSTOMER_HEADERS.indexOf(field)));
}

// One row's cells read as the columns hold them: a formula by the result the file stored, a
// date in its written form. A cell that cannot be what its column holds (a truth value, a
// formula without a stored result; in the digit columns a date or a negative number) leaves the
// row out, said in `message`.
std::optional<QVariantMap> row_fields(const XlsxSheet& ws, int row, const std::vector<std::pair<int, QString>>& columns,
                                      QString& message)
{
    QVariantMap fields;
    const auto refuse = [&](const QString& field, const QString& why) {
        message = QStringLiteral("第 %1 行：%2%3；这一行没有导入").arg(row).arg(label_of(field), why);
        return std::nullopt;
    };
    for (const auto& [col, field] : columns) {
        XlsxValue v = ws.value(row, col);
        if (v.is_formula()) {
            const XlsxValue result = v.cached();
            if (result.is_empty())
                return refuse(field, QStringLiteral("是公式「%1」，表格里没有存它算出的值（请在 Excel 里打开、保存一次，"
                                                    "或把公式换成文字后再导入）")
                                         .arg(v.formula_text()));
            v = result;
        }
        const bool digits = std::any_of(std::begin(DIGIT_COLUMNS), std::end(DIGIT_COLUMNS),
                                        [&](const DigitColumn& d) { return field == QLatin1String(d.field); });
        switch (v.type()) {
        case XlsxValue::Type::Bool:
            // FALSE in the name is told as a missing name below.
            if (field != QLatin1String("name") || v.to_bool())
                return refuse(field, QStringLiteral("是“%1”，不是%2").arg(v.to_bool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"),
                                                                          label_of(field)));
            fields.insert(field, false);
            continue;
        case XlsxValue::Type::Date:
            if (digits)
                return refuse(field, QStringLiteral("是日期「%1」，不是%2").arg(ExcelUtils::date_text(v), label_of(field)));
            fields.insert(field, ExcelUtils::date_text(v));
            continue;
        case XlsxValue::Type::Number:
            if (digits && v.to_number() < 0)
                return refuse(field, QStringLiteral("是负数（%1），不是%2").arg(v.to_string(), label_of(field)));
            break;
        case XlsxValue::Type::Error:
            return refuse(field, QStringLiteral("是错误值「%1」").arg(v.text_value()));
        default:
            break;
        }
        fields.insert(field, v.to_variant());
    }
    return fields;
}

// Number cells of the digit columns: the digits where every one survived, said in a message
// (a leading 0 is never kept by a number). A number whose digits were lost, one with a
// fraction, and a text in the exponent form a spreadsheet shows for such a number are no such
// value: the row is named and false returned, so that no customer is stored with a wrong account.
bool take_digit_cells(QVariantMap& fields, int row, QStringList& messages)
{
    for (const DigitColumn& column : DIGIT_COLUMNS) {
        const QVariant v = fields.value(QString::fromLatin1(column.field));
        if (v.typeId() == QMetaType::QString && ExcelUtils::is_exponent_text(v.toString())) {
            messages.append(QStringLiteral("第 %1 行：%2「%3」是科学计数法写的数字，后几位已丢失；这一行没有导入，"
                                           "请把这一列设成文本、填回完整的号码后再导入")
                                .arg(row)
                                .arg(QString::fromUtf8(column.label), strip_ws(v.toString())));
            return false;
        }
        if (!is_number(v))
            continue;
        const double d = v.toDouble();
        if (std::isfinite(d) && d != std::trunc(d)) {
            messages.append(QStringLiteral("第 %1 行：%2在表格里存成了带小数的数字（%3），不是完整的号码；这一行没有导入")
                                .arg(row)
                                .arg(QString::fromUtf8(column.label), number_text(d)));
            return false;
        }
        if (!ExcelUtils::whole_number_digits(d)) {
            messages.append(QStringLiteral("第 %1 行：%2在表格里存成了数字，后几位已丢失；这一行没有导入，"
                                           "请把这一列设成文本、填回完整的号码后再导入")
                                .arg(row)
                                .arg(QString::fromUtf8(column.lost_label)));
            return false;
        }
    }
    for (const DigitColumn& column : DIGIT_COLUMNS) {
        const QString field = QString::fromLatin1(column.field);
        if (!is_number(fields.value(field)))
            continue;
        const QString digits = *ExcelUtils::whole_number_digits(fields.value(field).toDouble());
        fields.insert(field, digits);
        messages.append(QStringLiteral("第 %1 行：%2在表格里存成了数字，已按 %3 导入；开头的 0 存成数字时会丢掉，请核对")
                            .arg(row)
                            .arg(QString::fromUtf8(column.label), digits));
    }
    return true;
}

CustomerSheet read_customer_sheet(const QString& file_path)
{
    const XlsxWorkbook wb = XlsxWorkbook::load(file_path, ExcelUtils::record_sheet_limits());
    const XlsxSheet& ws = wb.sheet(wb.active_sheet());

    // The header row: the first near the top with a company-name column (sheets of shop
    // systems put a title above it). Without one no row can be taken: said, never a success of
    // nothing.
    const ExcelUtils::HeaderSearch search = ExcelUtils::find_header_row(ws, &read_header);
    if (!search.found)
        throw UserError(QStringLiteral("没有找到公司名称列：表格最上面几行里要有一列叫「公司名称」（或「客户名称」），"
                                       "请改好表头后再导入"));
    const ExcelUtils::HeaderRow& header = *search.found;
    std::vector<std::pair<int, QString>> columns;
    for (auto it = header.column.cbegin(); it != header.column.cend(); ++it)
        columns.emplace_back(it.value() + 1, it.key());
    std::sort(columns.begin(), columns.end());

    CustomerSheet out;
    const QString name_key = QStringLiteral("name");
    for (int row : ws.rows()) {
        if (row <= header.row)
            continue;
        QString refused;
        std::optional<QVariantMap> read = row_fields(ws, row, columns, refused);
        if (!read) {
            out.row_messages.append(refused);
            continue;
        }
        QVariantMap& fields = *read;
        // The name as every road stores it: a name of blanks or invisible characters is none.
        const QVariant typed_name = fields.value(name_key);
        if (typed_name.typeId() == QMetaType::QString)
            fields.insert(name_key, clean_record_text(typed_name.toString()));
        if (is_missing(fields.value(name_key))) {
            bool has_data = false;
            for (auto it = fields.cbegin(); it != fields.cend() && !has_data; ++it)
                has_data = !is_missing(it.value()) && !is_blank(value_text(it.value()));
            if (has_data) {
                // A name cell holding the number 0 (or FALSE) is not empty to the eye: say what it holds.
                const QVariant name = fields.value(name_key);
                const bool shown = name.isValid() && !name.isNull() && name.typeId() != QMetaType::QString;
                out.row_messages.append(
                    shown ? QStringLiteral("第 %1 行：公司名称是“%2”，不是有效的公司名称，请填写客户的公司全称")
                                .arg(row)
                                .arg(name.typeId() == QMetaType::Bool ? QStringLiteral("FALSE")
                                                                     : QString::number(name.toDouble(), 'g', 15))
                          : QStringLiteral("第 %1 行：公司名称不能为空").arg(row));
            }
            continue;
        }
        if (!take_digit_cells(fields, row, out.row_messages))
            continue;
        out.customers.append(Customer::from_dict(fields));
    }
    return out;
}

}  // namespace

QString SQLiteManager::_clean_header(const QString& header)
{
    QString text = header;
    text.remove(QLatin1Char('*'));
    text.remove(QStringLiteral("（必填）"));
    text.remove(QStringLiteral("(必填)"));
    return strip_ws(text);
}

QList<Customer> SQLiteManager::_read_customers_from_excel(const QString& file_path)
{
    return read_customer_sheet(file_path).customers;
}

std::pair<QList<Customer>, QStringList> SQLiteManager::import_customers(const QString& file_path,
                                                                        const std::function<void(int)>& progress_callback)
{
    CustomerSheet sheet;
    try {
        try {
            sheet = read_customer_sheet(file_path);
        } catch (const XlsxTooLarge& e) {
            throw UserError(ExcelUtils::too_large_text(e));
        }
    } catch (...) {
        rethrow_with_prefix(QStringLiteral("导入客户数据失败："));
    }
    QStringList messages = sheet.row_messages;
    if (progress_callback)
        progress_callback(100);
    return {sheet.customers, messages};
}

QStringList SQLiteManager::export_customers(const QList<Customer>& customers, const QString& file_path,
                                            const std::function<void(int, int)>& progress_callback)
{
    const auto format_customer = [](const Customer& customer) {
        const QVariantMap fields = customer.to_dict();
        QVariantList row;
        row.reserve(CUSTOMER_HEADERS.size());
        for (const QString& key : CUSTOMER_HEADERS)
            row.append(fields.value(key, QString()).toString());
        return row;
    };
    ExcelUtils::export_data<Customer>(file_path, CUSTOMER_HEADERS, CUSTOMER_HEADER_NAMES, customers, format_customer,
                                      progress_callback);
    return _export_gaps(customers);
}

QStringList SQLiteManager::_export_gaps(const QList<Customer>& customers)
{
    // What the import does to a row: the name as every road stores it, no row without one, and
    // a name only once.
    QStringList gaps;
    QHash<QString, int> first_row;
    for (qsizetype i = 0; i < customers.size(); ++i) {
        const int row = int(i) + 2;
        const QString& name = customers.at(i).name;
        const QString key = clean_record_text(name);
        if (key.isEmpty()) {
            gaps.append(QStringLiteral("第 %1 行：没有公司名称，再导入时这一行会被跳过").arg(row));
            continue;
        }
        if (const auto seen = first_row.constFind(key); seen != first_row.cend()) {
            gaps.append(QStringLiteral("第 %1 行：公司名称「%2」和第 %3 行相同，再导入时只导入第 %3 行")
                            .arg(row)
                            .arg(key)
                            .arg(seen.value()));
            continue;
        }
        first_row.insert(key, row);
        if (key != name)
            gaps.append(QStringLiteral("第 %1 行：公司名称「%2」前后有空白或看不见的字符，再导入时会去掉").arg(row).arg(key));
    }
    return gaps;
}
