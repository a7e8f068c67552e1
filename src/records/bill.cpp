/*
 * Holds a sales bill's arithmetic and its passage to and from a stored mapping. The argument
 * constructor ends in recalc(), which prices and sums the lines and passes the total to settle(),
 * which takes the payment figures from settlement(). from_record() goes through that constructor
 * too, then puts the stored figures over the computed ones, so a later recalc() on a loaded bill
 * replaces them with what its lines give. amount_problem() judges the figures as they stand and
 * therefore belongs after recalc().
 */
#include "records/bill.h"

#include "base/money.h"
#include "records/record_util.h"
#include "records/settlement.h"
#include "text/text_util.h"

#include <cmath>

namespace {

const QString WALK_IN_CUSTOMER = QStringLiteral("散客");

bool is_mapping(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

ContractItem item_from_record(const QVariantMap& entry)
{
    ContractItem item;
    item.name = value_text(entry.value(QStringLiteral("name")));
    item.model = value_text(entry.value(QStringLiteral("model")));
    item.unit = value_text(entry.value(QStringLiteral("unit")));
    item.price = to_num(entry.value(QStringLiteral("price")));
    // A line stored without a quantity (older bills wrote none, now kept as 0) reads as a
    // quantity of 1, as such lines were always shown.
    const QVariant quantity = entry.value(QStringLiteral("quantity"));
    item.quantity = truthy(quantity) ? quantity : QVariant(1);
    // This value does not last: the Bill constructor's recalc() sets the amount again from price
    // and quantity.
    item.amount = to_num(entry.value(QStringLiteral("amount")));
    item.weight = to_num(entry.value(QStringLiteral("weight")));
    item.product_id = optional_id(entry.value(QStringLiteral("product_id")));
    return item;
}

}  // namespace

// Even an empty bill passes through recalc(): its total of 0 leaves nothing unpaid, so it starts
// as STATUS_SETTLED despite the member's default.
Bill::Bill() : Bill(Args{}) {}

Bill::Bill(const Args& a)
    : id(a.id),
      number(a.number),
      bill_date(a.bill_date),
      customer_name(strip_ws(a.customer_name)),
      customer_phone(strip_ws(a.customer_phone)),
      items(a.items),
      pay_method(a.pay_method.isEmpty() ? DEFAULT_PAY_METHOD : a.pay_method),
      remark(a.remark),
      received(round2(a.received))
{
    recalc();
}

void Bill::recalc()
{
    double sum = 0.0;
    for (ContractItem& item : items) {
        // Rounding each line before adding makes the total match the line amounts shown: three
        // lines of 0.333 × 1 give 0.33 each and 0.99 together, not 1.00.
        item.amount = round2(to_num(item.price) * to_num(item.quantity));
        sum += item.amount;
    }
    total_amount = round2(sum);
    // Passing the current received amount fits it to the new total. If 80 was received and the
    // total drops to 50, received becomes 50, and raising the total again does not bring the 80
    // back.
    settle(received);
}

Bill::Settlement Bill::settlement(double total, double received)
{
    const Payment p = payment_figures(total, received);
    return {p.paid, p.unpaid, status_of(p.unpaid)};
}

const QString& Bill::status_of(double unpaid)
{
    return unpaid <= 0 ? STATUS_SETTLED : STATUS_UNSETTLED;
}

void Bill::settle(double received_now, const QString& method)
{
    // The amount replaces the earlier one and is not added to it: with 30 already received, a
    // further 20 is registered as settle(50).
    Settlement s = settlement(total_amount, received_now);
    received = s.received;
    unpaid = s.unpaid;
    status = std::move(s.status);
    if (!method.isEmpty())
        pay_method = method;
}

std::optional<QString> Bill::amount_problem() const
{
    const QString most = money_text(MAX_DOCUMENT_AMOUNT);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Compared by size, so a large negative line is reported too; an amount exactly at the
        // limit passes.
        const double amount = items[i].amount;
        if (std::abs(amount) > MAX_DOCUMENT_AMOUNT)
            return QStringLiteral("第 %1 行「%2」的小计 %3 超过了一张单的上限 %4，请改小数量或单价")
                .arg(i + 1)
                .arg(items[i].name, money_text(amount), most);
    }
    // Lines that each pass can still exceed the limit together, as two of 60,000,000.00 do.
    if (std::abs(total_amount) > MAX_DOCUMENT_AMOUNT)
        return QStringLiteral("合计 %1 超过了一张单的上限 %2，请拆成几张单").arg(money_text(total_amount), most);
    return std::nullopt;
}

QString Bill::display_customer() const
{
    return customer_name.isEmpty() ? WALK_IN_CUSTOMER : customer_name;
}

QVariantMap Bill::to_dict() const
{
    // Values are paired with dict_keys() by position, so a new field has to go into the same place
    // in both lists.
    return zip_dict(dict_keys(), {optional_value(id), number, bill_date, customer_name,
                                  customer_phone, items_to_dicts(items), total_amount, received,
                                  unpaid, pay_method, remark, status, created_at});
}

const QStringList& Bill::dict_keys()
{
    static const QStringList keys = {
        QStringLiteral("id"),           QStringLiteral("number"),
        QStringLiteral("bill_date"),    QStringLiteral("customer_name"),
        QStringLiteral("customer_phone"), QStringLiteral("items"),
        QStringLiteral("total_amount"), QStringLiteral("received"),
        QStringLiteral("unpaid"),       QStringLiteral("pay_method"),
        QStringLiteral("remark"),       QStringLiteral("status"),
        QStringLiteral("created_at")};
    return keys;
}

Bill Bill::from_record(const QVariantMap& record, bool with_items)
{
    Args args;
    if (with_items) {
        const QVariantList entries = record.value(QStringLiteral("items")).toList();
        args.items.reserve(entries.size());
        for (const QVariant& entry : entries) {
            // Entries that are not mappings are dropped, so the bill may have fewer lines than the
            // stored list.
            if (is_mapping(entry))
                args.items << item_from_record(entry.toMap());
        }
    }
    const QVariant received = record.value(QStringLiteral("received"));
    args.id = optional_id(record.value(QStringLiteral("id")));
    args.number = value_text(record.value(QStringLiteral("number")));
    args.bill_date = value_text(record.value(QStringLiteral("bill_date")));
    args.customer_name = value_text(record.value(QStringLiteral("customer_name")));
    args.customer_phone = value_text(record.value(QStringLiteral("customer_phone")));
    args.pay_method = value_text(record.value(QStringLiteral("pay_method")));
    args.remark = value_text(record.value(QStringLiteral("remark")));
    args.received = received;
    Bill bill(args);

    // The stored figures are the bill's figures, whatever its lines add up to now.
    bill.created_at = value_text(record.value(QStringLiteral("created_at")));
    bill.total_amount = round2(record.value(QStringLiteral("total_amount")));
    // Taken from the record again because the constructor limited it to the recalculated total.
    // Without items that total is 0, and a stored 80 would have become 0.
    bill.received = round2(received);
    bill.unpaid = round2(record.value(QStringLiteral("unpaid")));
    const QString stored_status = value_text(record.value(QStringLiteral("status")));
    // A stored status wins even if it disagrees with the unpaid figure; only an empty one is
    // derived.
    if (!stored_status.isEmpty())
        bill.status = stored_status;
    else
        bill.status = status_of(bill.unpaid);
    return bill;
}
