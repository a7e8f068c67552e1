#pragma once
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "records/party.h"

// The names the contract's one fee item can take; the chosen name labels the fee line.
inline const QStringList FEE_TYPES = {QStringLiteral("技术服务费"), QStringLiteral("加工费"),
                                      QStringLiteral("服务费"), QStringLiteral("包装费"),
                                      QStringLiteral("贴标费")};
inline const QString DEFAULT_FEE_TYPE = QStringLiteral("技术服务费");

// One line of goods, shared by contracts, quotations and sales bills.
struct ContractItem {
    QString name{};
    QString model{};   // the merchant code
    QString unit{};
    QVariant price = 0.0;    // kept as given (a number or a text); readers go through to_num
    QVariant quantity = 1;   // kept as given, so a whole quantity stays whole
    double amount = 0.0;     // on a bill always recomputed by Bill::recalc
    double weight = 0.0;     // weight of one unit, from the catalogue
    std::optional<qint64> product_id{};   // catalogue product, none for a hand-typed line

    // Keys name, model, unit, price, quantity, amount, weight, product_id (null when none).
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
};

QVariantList items_to_dicts(const QList<ContractItem>& items);

// The header of a contract or quotation while it is generated; never stored as a row.
struct Contract {
    // Construction arguments, given by name: Contract c({.number = n, .items = lines}).
    struct Args {
        QString number{};
        std::optional<Customer> customer{};   // the buyer (甲方)
        QVariant company{};   // the seller (乙方): Company::to_dict(), a Company, or null
        QList<ContractItem> items{};
        QString sign_date{};
        QString delivery_date{};
        QString payment_method{};
        double total_amount = 0.0;   // goods subtotal, already rounded by the caller
        double service_fee = 0.0;
        double grand_total = 0.0;
        int quote_valid_days = 30;
        bool is_draft = false;
        QVariant freight_fee = 0.0;   // read with to_num, not rounded
        bool free_shipping = false;
        QVariant received = 0.0;      // deposit received, rounded to cents
    };

    QString number{};
    std::optional<Customer> customer{};
    QVariant company{};
    QList<ContractItem> items{};
    QString sign_date{};
    QString delivery_date{};   // free text as typed
    QString payment_method{};  // payment terms text
    QString remarks{};         // always empty: no document shows remarks
    double total_amount = 0.0;
    double service_fee = 0.0;
    double grand_total = 0.0;
    int quote_valid_days = 30;
    bool is_draft = false;
    double freight_fee = 0.0;
    bool free_shipping = false;
    double received = 0.0;

    // The fee item; the contract page overwrites all four before generation.
    bool service_fee_enabled = true;
    QString service_fee_type = DEFAULT_FEE_TYPE;
    double service_fee_rate = 0.1;   // a fraction of the subtotal
    double min_service_fee = 50;

    // Generation options, set by the contract page before each generation; readers supply
    // their own default for one that is not set.
    std::optional<bool> add_seal{};
    std::optional<bool> convert_to_pdf{};
    std::optional<bool> convert_to_image_pdf{};
    std::optional<QString> seal_position{};
    std::optional<QPointF> seal_center{};   // fractions of page width/height from the top left
    std::optional<double> seal_margin_x_pt{};
    std::optional<double> seal_margin_y_pt{};
    std::optional<double> seal_width_ratio{};
    std::optional<QString> seal_pages{};
    std::optional<bool> seal_gutter{};
    std::optional<QString> seal_text{};
    // Seal centres the user placed by hand on earlier documents: by the layout they were placed
    // on (document type, built-in or template, page count) and the latest one. Once the PDF
    // exists and no seal_center is given, the generation takes the centre of its own layout, else
    // the latest one where the seal there covers only blank paper, else none.
    QMap<QString, QPointF> seal_centers{};
    std::optional<QPointF> seal_latest_center{};
    // Set by the generation once its PDF exists and a seal is asked for: that PDF's layout key.
    std::optional<QString> seal_layout_key{};
    std::optional<QString> random_suffix{};
    std::optional<QString> template_id{};

    Contract();
    explicit Contract(const Args& args);

    // The deposit received to cents, and what is left to pay after it: the grand total to cents
    // less that deposit, to cents, as the workbook's =ROUND(total - deposit, 2) under its
    // =ROUND(...) total (negative when more was received than the total). The one balance of
    // the workbook's rows, its placeholders and the check of a shop template.
    double deposit() const;
    double balance() const;

    // 19 keys in dict_keys() order; "customer" is the customer's mapping (empty without one).
    // Neither the deposit received nor the generation options are part of it.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
};
