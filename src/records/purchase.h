#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// The matching key of a product name, so that one product typed in different ways counts as
// the same goods: NFKC (full-width forms to ASCII), lower case, then white space and the marks
// - _ / \ . , ， 。 、 · ( ) （ ） [ ] 【 】 removed. A full stop between two digits is kept, so
// "1.5" and "15" stay different goods. Nothing is guessed about meaning.
// Stored with each purchase line; the database recomputes stored keys with it.
QString normalize_product_key(const QVariant& name);

// One line of a purchase order. New lines carry no price (0) and so amount 0; older orders may
// have prices. A line without a catalogue product is a temporary item, matched by its key.
struct PurchaseItem {
    // Construction arguments, given by name: PurchaseItem it({.name = n, .quantity = 5}).
    struct Args {
        QString name{};
        QString model{};
        QString unit{};
        QVariant price = 0.0;      // read with to_num, 0.0 when not a number
        QVariant quantity = 1.0;   // read with to_num; 0 or not a number gives 1.0
        std::optional<qint64> product_id{};
        std::optional<qint64> id{};
    };

    QString name{};
    QString model{};   // merchant code
    QString unit{};
    double price = 0.0;
    double quantity = 1.0;
    double amount = 0.0;
    std::optional<qint64> product_id{};
    std::optional<qint64> id{};

    PurchaseItem();
    // Stores the arguments as described, then recalc().
    explicit PurchaseItem(const Args& args);

    void recalc();   // amount = round2(price × quantity)
    QString product_key() const { return normalize_product_key(name); }
    bool is_temporary() const { return !product_id || *product_id == 0; }

    // Keys id, product_id, product_name (the name), product_key, model, unit, price, quantity,
    // amount, in this order.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
    // From a stored row or a to_dict mapping. The name comes from "product_name", else "name".
    // A stored non-null "amount" is kept (rounded to cents) even where it differs from
    // price × quantity.
    static PurchaseItem from_dict(const QVariantMap& data);
};

// A purchase order: goods and quantities, and one optional settlement amount (total_amount)
// taken from the supplier's papers whenever it arrives. The total is never the sum of the lines.
struct Purchase {
    // Stored verbatim in the database; bills have statuses of their own.
    static inline const QString STATUS_SETTLED = QStringLiteral("已付清");
    static inline const QString STATUS_UNSETTLED = QStringLiteral("未付清");
    static inline const QString STATUS_PENDING = QStringLiteral("待结算");
    // Prefix of purchase order numbers.
    static inline const QString NUMBER_PREFIX = QStringLiteral("CG");

    // Construction arguments, given by name: Purchase p({.supplier_name = s, .items = lines}).
    struct Args {
        std::optional<qint64> id{};
        QString number{};
        std::optional<qint64> supplier_id{};
        QString supplier_name{};   // snapshot; stays when the supplier is edited or deleted
        QString purchase_date{};
        QList<PurchaseItem> items{};
        QVariant paid{};           // null: no paid figure; else rounded to cents
        QString remark{};
        QString created_at{};
        QVariant total_amount{};   // above 0: the settlement amount (rounded); else not entered
    };

    std::optional<qint64> id{};
    QString number{};
    std::optional<qint64> supplier_id{};
    QString supplier_name{};
    QString purchase_date{};
    QList<PurchaseItem> items{};
    // Always set after recalc(); none before it means "no paid figure", which with an entered
    // amount counts as paid in full.
    std::optional<double> paid{};
    QString remark{};
    QString status = STATUS_PENDING;
    QString created_at{};
    std::optional<double> total_amount{};   // none: the supplier's figure is still awaited
    double unpaid = 0.0;
    // Set by the purchase service when it had to give the order another number; never stored.
    bool number_adjusted = false;

    Purchase();
    explicit Purchase(const Args& args);

    // Derives total_amount, paid, unpaid and status; the lines take no part in it.
    void recalc();

    // What an order of the settlement amount `amount` (above 0) shows once `paid` (everything
    // paid so far) is registered: the payment rule of every trade document, the bills' as well
    // (payment_figures in records/settlement.h), with the order's status words. For the record,
    // the store and the purchase page.
    struct Settlement {
        double paid = 0.0;
        double unpaid = 0.0;
        QString status = STATUS_UNSETTLED;
    };
    static Settlement settlement(double amount, double paid);
    bool amount_entered() const { return total_amount.has_value(); }

    // Keys id, number, supplier_id, supplier_name, purchase_date, total_amount, amount_entered,
    // paid, unpaid, remark, status, in this order; neither the lines nor created_at.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
};

// One order as the purchase history lists it: the order's own columns, no lines. Read in bulk
// (thousands at a time), so plain fields rather than a mapping.
struct PurchaseRow {
    qint64 id = 0;
    QString number{};
    std::optional<qint64> supplier_id{};
    QString supplier_name{};
    QString purchase_date{};
    std::optional<double> total_amount{};   // none: no settlement amount entered yet
    double paid = 0.0;
    double unpaid = 0.0;
    QString remark{};
    QString status{};
    QString created_at{};
};
