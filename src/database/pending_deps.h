#pragma once
// PENDING: stand-ins until the records, money and region modules land on main.
#include <QPair>
#include <QString>
#include <QVariant>
#include <cmath>

inline double round2(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return 0.0;
    return std::round(d * 100.0) / 100.0;
}
inline QPair<QString, QString> region_of(const QString&) { return {}; }
inline QString normalize_product_key(const QString& s) { return s.trimmed(); }
inline constexpr int PRODUCT_KEY_VERSION = 1;
