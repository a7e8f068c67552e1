// Customers in and out of workbooks. Neither direction touches the database: the customer page
// stores what the import returns with save_customers.
#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "database/sqlite_manager.h"
#include "utils/errors.h"
#include "utils/xlsx/excel_utils.h"
#include "utils/text/text_util.h"
#include "utils/xlsx/xlsx.h"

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
    QStringList row_messages;   // sheet rows with data but no usable company name, said why
};

// A cell as a plain value for Customer::from_dict: text, integers as qint64, doubles, formula
// text; dates in their written form rather than Qt's ISO text.
QVariant plain_value(const XlsxValue& v)
{
    if (v.type() == XlsxValue::Type::Date)
        return v.to_string();
    return v.to_variant();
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
// A spreadsheet keeps 15 significant digits of a number: a longer digit string typed as a number
// has lost its last ones.
constexpr int KEPT_DIGITS = 15;

// The digits of a number cell holding a whole number whose every digit survived; none when the
// number has more digits than a spreadsheet keeps (or than a double holds).
std::optional<QString> exact_digits(const QVariant& v)
{
    QString digits;
    if (v.typeId() == QMetaType::LongLong) {
        digits = QString::number(v.toLongLong());
    } else {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) >= 1e15)
            return std::nullopt;
        digits = QString::number(static_cast<qint64>(d));
    }
    if (digits.size() - (digits.startsWith(QLatin1Char('-')) ? 1 : 0) > KEPT_DIGITS)
        return std::nullopt;
    return digits;
}

bool is_number(const QVariant& v) { return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double; }

// Number cells of the digit columns: the digits where every one survived, said in a message
// (a leading 0 is never kept by a number). A number whose digits were lost, or one with a
// fraction, is no such value: the row is named and false returned, so that no customer is
// stored with a wrong account.
bool take_digit_cells(QVariantMap& fields, int row, QStringList& messages)
{
    for (const DigitColumn& column : DIGIT_COLUMNS) {
        const QVariant v = fields.value(QString::fromLatin1(column.field));
        if (!is_number(v))
            continue;
        const double d = v.toDouble();
        if (std::isfinite(d) && d != std::trunc(d)) {
            messages.append(QStringLiteral("第 %1 行：%2在表格里存成了带小数的数字（%3），不是完整的号码；这一行没有导入")
                                .arg(row)
                                .arg(QString::fromUtf8(column.label), number_text(d)));
            return false;
        }
        if (!exact_digits(v)) {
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
        const QString digits = *exact_digits(fields.value(field));
        fields.insert(field, digits);
        messages.append(QStringLiteral("第 %1 行：%2在表格里存成了数字，已按 %3 导入；开头的 0 存成数字时会丢掉，请核对")
                            .arg(row)
                            .arg(QString::fromUtf8(column.label), digits));
    }
    return true;
}

CustomerSheet read_customer_sheet(const QString& file_path)
{
    const XlsxWorkbook wb = XlsxWorkbook::load(file_path);
    const XlsxSheet& ws = wb.sheet(wb.active_sheet());

    QHash<QString, QString> field_of_header;
    for (qsizetype i = 0; i < SQLiteManager::CUSTOMER_HEADER_NAMES.size(); ++i)
        field_of_header.insert(SQLiteManager::CUSTOMER_HEADER_NAMES[i], SQLiteManager::CUSTOMER_HEADERS[i]);

    // Recognised columns, left to right, so that the rightmost of a repeated header wins.
    std::vector<std::pair<int, QString>> columns;
    for (int col : ws.columns_in_row(1)) {
        const QString header = SQLiteManager::_clean_header(ws.value(1, col).to_string());
        const auto it = field_of_header.constFind(header);
        if (it != field_of_header.cend())
            columns.emplace_back(col, *it);
    }

    // Without a company-name column no row can be taken, and there is nothing to report per row.
    CustomerSheet out;
    const QString name_key = QStringLiteral("name");
    if (std::none_of(columns.cbegin(), columns.cend(), [&](const auto& c) { return c.second == name_key; }))
        return out;
    for (int row : ws.rows()) {
        if (row < 2)
            continue;
        QVariantMap fields;
        for (const auto& [col, field] : columns)
            fields.insert(field, plain_value(ws.value(row, col)));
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
        sheet = read_customer_sheet(file_path);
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
