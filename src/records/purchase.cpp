/*
 * Derives the matching key of a product name, the amount of a purchase line and the payment state
 * of a whole purchase. Constructors convert their arguments and finish with recalc, which sets the
 * dependent figures: the amount of a line, or paid, unpaid and status of a purchase. These figures
 * do not follow later changes by themselves, so recalc has to run again after a price, quantity,
 * total or payment is changed. The total of a purchase is the one entered and is not summed from
 * its lines.
 */
#include "records/purchase.h"

#include "base/money.h"
#include "records/record_util.h"
#include "records/settlement.h"
#include "text/text_util.h"

#include <algorithm>

namespace {

// Marks that never tell two products apart.
bool is_key_noise(char32_t c)
{
    if (is_white_space(c))
        return true;
    switch (c) {
    case U'-': case U'_': case U'/': case U'\\': case U'.': case U',':
    case U'，': case U'。': case U'、': case U'·':
    case U'(': case U')': case U'（': case U'）':
    case U'[': case U']': case U'【': case U'】':
        return true;
    default:
        return false;
    }
}

}  // namespace

QString normalize_product_key(const QVariant& name)
{
    // Hidden characters (direction marks, zero-width ones) tell no two products apart either.
    const QString text = without_hidden(value_text(name));
    if (text.isEmpty())
        return {};
    // Compatibility normalisation turns full-width letters, digits and marks into their plain
    // forms before the marks are dropped, so "ＡＢ－１２" and "ab12" give the same key.
    const std::u32string u = to_u32(text.normalized(QString::NormalizationForm_KC).toLower());
    std::u32string key;
    key.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char32_t c = u[i];
        // A point between two digits is kept, otherwise "1.5mm" and "15mm" would share a key. In
        // "No. 5" it is dropped, giving "no5".
        const bool decimal_point = c == U'.' && i > 0 && i + 1 < u.size() &&
                                   is_decimal_digit(u[i - 1]) && is_decimal_digit(u[i + 1]);
        if (decimal_point || !is_key_noise(c))
            key.push_back(c);
    }
    return from_u32(key);
}

PurchaseItem::PurchaseItem() : PurchaseItem(Args{}) {}

PurchaseItem::PurchaseItem(const Args& a)
    : name(a.name),
      model(a.model),
      unit(a.unit),
      price(to_num(a.price)),
      quantity(to_num(a.quantity)),
      product_id(a.product_id),
      id(a.id)
{
    // A quantity that reads as 0 counts as one piece, while a negative one is kept. This comes
    // before recalc, so a price of 12.5 with quantity 0 gives an amount of 12.5.
    if (quantity == 0)
        quantity = 1.0;
    recalc();
}

void PurchaseItem::recalc() { amount = round2(price * quantity); }

QVariantMap PurchaseItem::to_dict() const
{
    // The product key is worked out for the map; from_dict does not read it back.
    return zip_dict(dict_keys(), {optional_value(id), optional_value(product_id), name,
                                  product_key(), model, unit, price, quantity, amount});
}

const QStringList& PurchaseItem::dict_keys()
{
    static const QStringList keys = {
        QStringLiteral("id"),    QStringLiteral("product_id"), QStringLiteral("product_name"),
        QStringLiteral("product_key"), QStringLiteral("model"), QStringLiteral("unit"),
        QStringLiteral("price"), QStringLiteral("quantity"),   QStringLiteral("amount")};
    return keys;
}

PurchaseItem PurchaseItem::from_dict(const QVariantMap& data)
{
    Args a;
    a.id = optional_id(data.value(QStringLiteral("id")));
    a.product_id = optional_id(data.value(QStringLiteral("product_id")));
    // The key that to_dict writes is tried first, and the plain "name" serves when it is missing
    // or empty.
    a.name = value_text(data.value(QStringLiteral("product_name")));
    if (a.name.isEmpty())
        a.name = value_text(data.value(QStringLiteral("name")));
    a.model = value_text(data.value(QStringLiteral("model")));
    a.unit = value_text(data.value(QStringLiteral("unit")));
    a.price = data.value(QStringLiteral("price"));
    a.quantity = data.value(QStringLiteral("quantity"));
    PurchaseItem item(a);
    const QVariant stored_amount = data.value(QStringLiteral("amount"));
    // A stored amount replaces the computed one: price 3, quantity 2 and a stored 5.5 give 5.5. A
    // later recalc would bring it back to 6.
    if (!is_absent(stored_amount))
        item.amount = round2(to_num(stored_amount));
    return item;
}

Purchase::Purchase() : Purchase(Args{}) {}

Purchase::Purchase(const Args& a)
    : id(a.id),
      number(a.number),
      supplier_id(a.supplier_id),
      supplier_name(a.supplier_name),
      purchase_date(a.purchase_date),
      items(a.items),
      remark(a.remark),
      created_at(a.created_at)
{
    if (!is_absent(a.paid))
        paid = round2(a.paid);
    const double amount = to_num(a.total_amount);
    // A total of 0 or below is not taken over, which leaves the purchase without an entered
    // amount.
    if (amount > 0)
        total_amount = round2(amount);
    recalc();
}

void Purchase::recalc()
{
    // Catches a total that was above 0 but rounded to 0, such as 0.004. Written as a negated
    // comparison, it also clears a NaN, which a test for 0 or below would let through.
    if (total_amount && !(*total_amount > 0))
        total_amount.reset();
    if (!total_amount) {
        // Without a total a payment already made is kept, but not below 0: 200 paid gives paid 200
        // and unpaid 0. An unset payment becomes 0 here, so it no longer counts as paid in full
        // when a total is entered later.
        paid = paid ? round2(std::max(*paid, 0.0)) : 0.0;
        unpaid = 0.0;
        status = STATUS_PENDING;
        return;
    }
    // An unset payment counts as the full total, so a purchase given a total alone is treated as
    // paid.
    Settlement s = settlement(*total_amount, paid.value_or(*total_amount));
    paid = s.paid;
    unpaid = s.unpaid;
    status = std::move(s.status);
}

Purchase::Settlement Purchase::settlement(double amount, double paid)
{
    // Works from its arguments and changes no member; recalc stores the result.
    const Payment p = payment_figures(amount, paid);
    return {p.paid, p.unpaid, p.settled ? STATUS_SETTLED : STATUS_UNSETTLED};
}

QVariantMap Purchase::to_dict() const
{
    // The goods lines and created_at are not part of this map. An unset total goes through
    // optional_value, and amount_entered() stands beside it.
    return zip_dict(dict_keys(), {optional_value(id), number, optional_value(supplier_id),
                                  supplier_name, purchase_date, optional_value(total_amount),
                                  amount_entered(), optional_value(paid), unpaid, remark, status});
}

const QStringList& Purchase::dict_keys()
{
    static const QStringList keys = {
        QStringLiteral("id"),           QStringLiteral("number"),
        QStringLiteral("supplier_id"),  QStringLiteral("supplier_name"),
        QStringLiteral("purchase_date"), QStringLiteral("total_amount"),
        QStringLiteral("amount_entered"), QStringLiteral("paid"),
        QStringLiteral("unpaid"),       QStringLiteral("remark"),
        QStringLiteral("status")};
    return keys;
}
