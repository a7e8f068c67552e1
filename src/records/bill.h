#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "records/contract.h"

// Payment methods offered for a bill (any other text is accepted too).
inline const QStringList PAY_METHODS = {QStringLiteral("微信"), QStringLiteral("现金"),
                                        QStringLiteral("支付宝"), QStringLiteral("银行转账"),
                                        QStringLiteral("赊账")};
inline const QString DEFAULT_PAY_METHOD = QStringLiteral("微信");

// A quick sales bill: who buys, what was bought, what it costs and what has been received.
// Money arrives through payment registration, never with the bill itself.
struct Bill {
    // Stored verbatim in the database; purchases have statuses of their own.
    static inline const QString STATUS_SETTLED = QStringLiteral("已结清");
    static inline const QString STATUS_UNSETTLED = QStringLiteral("未结清");

    // Construction arguments, given by name: Bill b({.customer_name = n, .items = lines}).
    struct Args {
        std::optional<qint64> id{};
        QString number{};
        QString bill_date{};       // yyyy-MM-dd
        QString customer_name{};   // trimmed
        QString customer_phone{};  // trimmed
        QList<ContractItem> items{};
        QString pay_method{};      // empty: DEFAULT_PAY_METHOD
        QString remark{};
        QVariant received{};       // null: nothing registered; else rounded to cents
    };

    std::optional<qint64> id{};
    QString number{};
    QString bill_date{};
    QString customer_name{};
    QString customer_phone{};
    QList<ContractItem> items{};
    QString pay_method = DEFAULT_PAY_METHOD;
    QString remark{};
    double received = 0.0;
    double total_amount = 0.0;
    double unpaid = 0.0;
    QString status = STATUS_UNSETTLED;
    QString created_at{};   // as the store recorded it; set only by from_record
    // Set by the bill service when it had to give the bill another number; never stored.
    bool number_adjusted = false;

    Bill();
    // Normalises the arguments, then recalc().
    explicit Bill(const Args& args);

    // Line amounts = round2(price × quantity), total = round2(sum of line amounts), then the
    // payment figures by settlement().
    void recalc();

    // What a bill of `total` shows once `received` (everything received so far) is registered:
    // the payment rule of every trade document (payment_figures in records/settlement.h: received
    // kept within 0..total, unpaid = total − received, never below 0, each figure to cents), with
    // the bill's status words. For the record, the store's payment registration and the pages
    // that show a payment.
    struct Settlement {
        double received = 0.0;
        double unpaid = 0.0;
        QString status = STATUS_UNSETTLED;
    };
    static Settlement settlement(double total, double received);
    // The status of a bill that still owes `unpaid`.
    static const QString& status_of(double unpaid);
    // Registers `received` against the stored total_amount by settlement(); a method given
    // replaces pay_method, an empty one keeps it (the store's rule).
    void settle(double received, const QString& method = {});

    // Why the bill cannot be stored as recalculated: the first line whose amount, else the total,
    // is above MAX_DOCUMENT_AMOUNT ("第 2 行「扳手」的小计 ¥120,000,000.00 超过了一张单的上限
    // ¥99,999,999.00，请改小数量或单价"); none when every figure is within it.
    std::optional<QString> amount_problem() const;

    // The customer name, or "散客" (walk-in customer) when there is none.
    QString display_customer() const;
    qsizetype item_count() const { return items.size(); }

    // 13 keys in dict_keys() order; "items" holds the lines' mappings.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();

    // Rebuilds a bill from a stored row mapping. Each line's amount is recomputed from its price
    // and quantity, but the bill keeps its stored total, received, unpaid and status. Without
    // items no line record is built at all (bill lists need only the figures).
    static Bill from_record(const QVariantMap& record, bool with_items = true);
};
