#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "text/search.h"

// The preset unit words, "其他" (other) last.
inline const QStringList PRESET_UNITS = {
    QStringLiteral("个"), QStringLiteral("条"), QStringLiteral("米"), QStringLiteral("套"),
    QStringLiteral("件"), QStringLiteral("卷"), QStringLiteral("台"), QStringLiteral("箱"),
    QStringLiteral("千克"), QStringLiteral("吨"), QStringLiteral("其他")};

// The units offered wherever a unit is chosen: the preset words, then every registered unit
// (trimmed; empty and already offered ones skipped) in registration order. The product form and
// the line dialogs use the same list, so one product is never recorded under two units.
QStringList unit_choices(const QStringList& existing = QStringList());

// One catalogue item. Money is held as two-decimal text made by fmt, already rounded to cents.
struct Product {
    // Construction arguments, given by name: Product p({.name = n, .price = 12.5}). Values may be
    // of any kind, as database rows and workbook cells deliver them.
    struct Args {
        QString name{};
        QString model{};
        QString unit{};
        QVariant price = QStringLiteral("0.00");
        QVariant image{};
        QVariant weight = 0.0;
        QVariant cost_price = QStringLiteral("0.00");
        QVariant stock = 0.0;
        std::optional<qint64> id{};
        QVariant image_url{};
        QVariant image_fail = 0;
        QVariant sort_order = 0;
        QVariant image_src{};
    };

    QString name{};
    QString model{};                         // merchant code (商家编码)
    QString unit{};
    QString price = QStringLiteral("0.00");        // wholesale price (批发价)
    QString image{};                          // local picture file name; empty: none
    double weight = 0.0;                    // kilograms per unit
    QString cost_price = QStringLiteral("0.00");   // reference cost, never shown to customers
    double stock = 0.0;
    std::optional<qint64> id{};               // none until stored, never changed afterwards
    QString image_url{};                      // source link from an imported sheet
    int image_fail = 0;                     // 1: downloading image_url failed for good
    int sort_order = 0;                     // place in every product list
    QString image_src{};                      // link the local picture was downloaded from
    // The stock as the database held it when this record was read or stored; none for a record
    // that did not come from the database. A product edit writes only the change the user made
    // against it, so a sale booked meanwhile is never undone by an older record.
    std::optional<double> stored_stock{};
    // The list search's text for this object, built on first use (a copy starts without one).
    SearchCache search_cache{};

    Product() = default;
    // Prices: the value read as a decimal number through fmt ("0.00" when it is not a number).
    // Picture fields: the text form, empty for null, empty text or zero. Weight and stock: the
    // value as a number, 0.0 when it is not one. image_fail and sort_order: whole numbers (a real
    // is truncated); throws std::invalid_argument for a text that is not a whole number.
    explicit Product(const Args& args);

    // 10 keys in dict_keys() order, without id, image_url and image_fail.
    QVariantMap to_dict() const;
    static const QStringList& dict_keys();
    // Reads a stored row or sheet mapping; missing keys take their defaults, other keys are
    // ignored, and the values are converted as by the constructor.
    static Product from_dict(const QVariantMap& data);

    bool operator==(const Product&) const = default;
};
