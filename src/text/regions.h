#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>

// China's 34 provincial-level divisions with their prefecture-level divisions, and the reading of
// a (province, city) pair from a free-text address. Matching is deterministic and never guesses:
// what cannot be recognised with certainty stays empty for the user to pick, because a wrong
// province files a customer under the wrong filter, which is worse than none.
//
// Every function takes any value (null or empty gives the empty result, anything else is read
// through its text form), never throws, and may be called from any thread.

// The group of records whose province (or city) is empty, wherever records are grouped or
// filtered by region.
inline const QString UNCLASSIFIED = QStringLiteral("未分类");

struct Region {
    QString province{};
    QString city{};
    bool operator==(const Region&) const = default;
};

// The 34 full names in administrative order.
const QStringList& provinces();

// The prefecture-level names of a province given in any form normalize_province accepts; empty
// when the province is not recognised. Municipalities and the two special administrative regions
// hold their own full name.
QStringList cities_of(const QVariant& province);

// Full name, multi-character short form (广西), name without 省/市 (浙江, 北京), one-character
// abbreviation (浙) or a name with a wrong ending (浙江市) → the canonical full name, else "".
QString normalize_province(const QVariant& text);

// A typed or parsed city → the table's canonical name ("苏州" → "苏州市", "延边" →
// "延边朝鲜族自治州"), else the cleaned text, with "市" appended when it lacks a place-name
// ending (county-level cities such as 昆山市 stay as typed). `province` limits the candidates.
QString normalize_city(const QVariant& text, const QVariant& province = QVariant());

// The province whose list holds exactly this canonical city name, else "".
QString province_of_city(const QVariant& city);

// The province and city as cut from the address text; "" for each part not found.
Region parse_region(const QVariant& address);

// parse_region, then the city cleaned by normalize_city and a missing province derived from the
// city. What every caller uses to read an address.
Region region_of(const QVariant& address);
