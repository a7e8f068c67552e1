/*
 * Turns goods lines and a contract header into key/value maps and works out the deposit and the
 * balance still to pay. Each to_dict hands zip_dict the key list of dict_keys() and a list of
 * values in the same order, so a field added to one list must be added to the other at the same
 * place. The money methods read the fields when called, so a change made after construction shows
 * in the next result.
 */
#include "records/contract.h"

#include "base/money.h"
#include "records/record_util.h"

QVariantMap ContractItem::to_dict() const
{
    return zip_dict(dict_keys(), {name, model, unit, price, quantity, amount, weight,
                                  optional_value(product_id)});
}

const QStringList& ContractItem::dict_keys()
{
    static const QStringList keys = {QStringLiteral("name"),   QStringLiteral("model"),
                                     QStringLiteral("unit"),   QStringLiteral("price"),
                                     QStringLiteral("quantity"), QStringLiteral("amount"),
                                     QStringLiteral("weight"), QStringLiteral("product_id")};
    return keys;
}

QVariantList items_to_dicts(const QList<ContractItem>& items)
{
    QVariantList out;
    out.reserve(items.size());
    for (const ContractItem& item : items)
        out << item.to_dict();
    return out;
}

Contract::Contract() : Contract(Args{}) {}

// The three totals are copied as given; freight is turned into a number without rounding and the
// deposit is rounded. The remarks, fee item settings and generation options have no argument here
// and start from their defaults in the struct.
Contract::Contract(const Args& a)
    : number(a.number),
      customer(a.customer),
      company(a.company),
      items(a.items),
      sign_date(a.sign_date),
      delivery_date(a.delivery_date),
      payment_method(a.payment_method),
      total_amount(a.total_amount),
      service_fee(a.service_fee),
      grand_total(a.grand_total),
      quote_valid_days(a.quote_valid_days),
      is_draft(a.is_draft),
      freight_fee(to_num(a.freight_fee)),
      free_shipping(a.free_shipping),
      received(round2(to_num(a.received)))
{
}

// Rounded again because received can be overwritten after the constructor rounded it.
double Contract::deposit() const { return round2(received); }

// Both amounts are rounded before the subtraction, and the outer round2 removes the binary
// remainder it can leave. A total of 1160.5 with 500 received gives 660.5; with 1200 received it
// gives -39.5.
double Contract::balance() const { return round2(round2(grand_total) - deposit()); }

QVariantMap Contract::to_dict() const
{
    // The company goes in as it is held, so a Company record is not turned into a map here.
    return zip_dict(dict_keys(),
                    {number, customer ? customer->to_dict() : QVariantMap(), company,
                     items_to_dicts(items), sign_date, delivery_date, payment_method, remarks,
                     total_amount, service_fee, grand_total, quote_valid_days, is_draft,
                     service_fee_enabled, service_fee_type, service_fee_rate, min_service_fee,
                     freight_fee, free_shipping});
}

const QStringList& Contract::dict_keys()
{
    static const QStringList keys = {
        QStringLiteral("number"),           QStringLiteral("customer"),
        QStringLiteral("company"),          QStringLiteral("items"),
        QStringLiteral("sign_date"),        QStringLiteral("delivery_date"),
        QStringLiteral("payment_method"),   QStringLiteral("remarks"),
        QStringLiteral("total_amount"),     QStringLiteral("service_fee"),
        QStringLiteral("grand_total"),      QStringLiteral("quote_valid_days"),
        QStringLiteral("is_draft"),         QStringLiteral("service_fee_enabled"),
        QStringLiteral("service_fee_type"), QStringLiteral("service_fee_rate"),
        QStringLiteral("min_service_fee"),  QStringLiteral("freight_fee"),
        QStringLiteral("free_shipping")};
    return keys;
}
