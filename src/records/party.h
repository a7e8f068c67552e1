#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "text/search.h"

// The parties of the documents: the seller companies (our own side, 乙方), the customers we sell
// to and the suppliers we buy from. Customers and suppliers keep the address as typed plus a
// province and a city used as filter tags, recognised from the address where they are empty.

// A seller company. The user may keep several; the one marked is_default is used by default.
struct Company {
    QString name{};
    QString contact{};
    QString phone{};
    QString address{};
    QString bank_name{};
    QString bank_account{};
    QString tax_id{};
    bool is_default = false;
    QString seal_image{};    // bare file name in the seal folder; empty: no seal
    QString logo_path{};     // bare file name in the logo folder; empty: no logo
    QString brand_color{};   // "#RRGGBB" or empty (black); not checked here, renderers check it
    std::optional<qint64> id{};   // none until first stored

    // The 11 fields without id, keys in dict_keys() order.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
    // Missing keys take their defaults and null texts become empty. Throws std::invalid_argument
    // for a key that names no field (the record is not built).
    static Company from_dict(const QVariantMap& data);

    bool operator==(const Company&) const = default;
};

// Reads one field of a seller company held as a Company record (in a QVariant), as the mapping
// Company::to_dict made of it, or as null. Null company, a missing field or a null value give
// `default_value`; any other value comes back unchanged, the empty text included.
QVariant company_field(const QVariant& company, const QString& key,
                       const QVariant& default_value = QString());
QVariant company_field(const Company& company, const QString& key,
                       const QVariant& default_value = QString());

// Build customers and suppliers with designated initialisers and then call ensure_region(), as
// from_dict does: `auto c = Customer{.name = n, .address = a}.ensure_region();`
struct Customer {
    QString name{};
    QString contact{};
    QString phone{};
    QString address{};
    QString bank_name{};
    QString bank_account{};
    QString tax_id{};
    QString province{};   // filter tag; empty means unclassified
    QString city{};       // filter tag
    std::optional<qint64> id{};
    // The list search's text for this object, built on first use (a copy starts without one).
    SearchCache search_cache{};

    // Fills an empty province and/or city from the address; a tag already set is never changed.
    Customer& ensure_region();
    // The 9 fields without id, keys in dict_keys() order.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
    // Each text field is the text form of its value (null or missing: empty); id as given;
    // other keys ignored; then ensure_region().
    static Customer from_dict(const QVariantMap& data);

    bool operator==(const Customer&) const = default;
};

struct Supplier {
    QString name{};
    QString contact{};
    QString phone{};
    QString address{};
    QString bank_name{};
    QString bank_account{};
    QString tax_id{};
    QString remark{};   // free note known only to the business
    QString province{};
    QString city{};
    std::optional<qint64> id{};
    SearchCache search_cache{};   // as Customer::search_cache

    Supplier& ensure_region();
    // The 10 fields without id, keys in dict_keys() order (remark between tax_id and province).
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
    static Supplier from_dict(const QVariantMap& data);

    bool operator==(const Supplier&) const = default;
};
