/*
 * Converts seller companies, customers and suppliers between records and key/value maps. One table
 * per type pairs each text key with its member and drives writing, reading and the key list, while
 * id and is_default, which are not text, are handled beside the tables. Customers and suppliers
 * share party_from_dict, which also fills empty region tags from the address; a company is read
 * more strictly and refuses unknown keys.
 */
#include "records/party.h"

#include "records/record_util.h"
#include "text/regions.h"

#include <stdexcept>

namespace {

// A text member missing from this table would be neither written nor read, and its key would make
// Company::from_dict throw. The order of the entries also sets the order of dict_keys().
const TextField<Company> COMPANY_TEXT[] = {
    {"name", &Company::name},           {"contact", &Company::contact},
    {"phone", &Company::phone},         {"address", &Company::address},
    {"bank_name", &Company::bank_name}, {"bank_account", &Company::bank_account},
    {"tax_id", &Company::tax_id},       {"seal_image", &Company::seal_image},
    {"logo_path", &Company::logo_path}, {"brand_color", &Company::brand_color},
};

const TextField<Customer> CUSTOMER_FIELDS[] = {
    {"name", &Customer::name},           {"contact", &Customer::contact},
    {"phone", &Customer::phone},         {"address", &Customer::address},
    {"bank_name", &Customer::bank_name}, {"bank_account", &Customer::bank_account},
    {"tax_id", &Customer::tax_id},       {"province", &Customer::province},
    {"city", &Customer::city},
};

const TextField<Supplier> SUPPLIER_FIELDS[] = {
    {"name", &Supplier::name},           {"contact", &Supplier::contact},
    {"phone", &Supplier::phone},         {"address", &Supplier::address},
    {"bank_name", &Supplier::bank_name}, {"bank_account", &Supplier::bank_account},
    {"tax_id", &Supplier::tax_id},       {"remark", &Supplier::remark},
    {"province", &Supplier::province},   {"city", &Supplier::city},
};

const QString ID_KEY = QStringLiteral("id");
const QString IS_DEFAULT_KEY = QStringLiteral("is_default");

// The two tags are filled independently: a tag the user picked stays, the other is taken from
// the address as recognised.
template <typename Party>
void fill_region(Party& party)
{
    // Without an address, or with both tags set, there is nothing to fill and the lookup is
    // spared.
    if (party.address.isEmpty() || (!party.province.isEmpty() && !party.city.isEmpty()))
        return;
    const Region r = region_of(party.address);
    if (party.province.isEmpty() && !r.province.isEmpty())
        party.province = r.province;
    if (party.city.isEmpty() && !r.city.isEmpty())
        party.city = r.city;
}

// The table passed in selects the type, and its length is deduced. Unlike Company::from_dict, this
// does not check the map for unknown keys.
template <typename Party, std::size_t N>
Party party_from_dict(const QVariantMap& data, const TextField<Party> (&fields)[N])
{
    Party party;
    take_text_fields(party, data, fields);
    party.id = optional_id(data.value(ID_KEY));
    // Has to follow the text fields: before them the address is still empty, and a tag stored in
    // the row could not be told from a missing one.
    party.ensure_region();
    return party;
}

}  // namespace

QVariantMap Company::to_dict() const
{
    QVariantMap out;
    put_text_fields(out, *this, COMPANY_TEXT);
    out.insert(IS_DEFAULT_KEY, is_default);
    return out;
}

const QStringList& Company::dict_keys()
{
    static const QStringList keys = [] {
        QStringList k = field_keys(COMPANY_TEXT);
        // The seven entries from name to tax_id hold positions 0 to 6. Adding a text field ahead
        // of seal_image in the table means changing this index as well.
        k.insert(7, IS_DEFAULT_KEY);   // after tax_id
        return k;
    }();
    return keys;
}

Company Company::from_dict(const QVariantMap& data)
{
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        // The id is let through separately because dict_keys() leaves it out. A map with the key
        // "fax" throws before any field is read.
        if (it.key() != ID_KEY && !dict_keys().contains(it.key()))
            throw std::invalid_argument("unknown company field: " + it.key().toStdString());
    }
    Company c;
    take_text_fields(c, data, COMPANY_TEXT);
    c.is_default = truthy(data.value(IS_DEFAULT_KEY));
    c.id = optional_id(data.value(ID_KEY));
    return c;
}

QVariant company_field(const Company& company, const QString& key, const QVariant& default_value)
{
    QVariant value;
    // The id is not in the map of to_dict, so it is read from the record itself. An unknown key
    // finds nothing in that map and ends in the default.
    if (key == ID_KEY)
        value = optional_value(company.id);
    else
        value = company.to_dict().value(key);
    return is_absent(value) ? default_value : value;
}

QVariant company_field(const QVariant& company, const QString& key, const QVariant& default_value)
{
    if (is_absent(company))
        return default_value;
    // A record is passed on to the other overload, so both forms follow the same rule for id and
    // for missing values.
    if (company.metaType() == QMetaType::fromType<Company>())
        return company_field(company.value<Company>(), key, default_value);
    // Stays null when the variant is neither a map nor a hash, which leads to the default below.
    QVariant value;
    if (company.typeId() == QMetaType::QVariantMap)
        value = company.toMap().value(key);
    else if (company.typeId() == QMetaType::QVariantHash)
        value = company.toHash().value(key);
    return is_absent(value) ? default_value : value;
}

Customer& Customer::ensure_region()
{
    // The reference returned allows chaining on a temporary, but the result must then be copied
    // into a variable: a reference kept to it would outlive the object.
    fill_region(*this);
    return *this;
}

QVariantMap Customer::to_dict() const
{
    QVariantMap out;
    put_text_fields(out, *this, CUSTOMER_FIELDS);
    return out;
}

const QStringList& Customer::dict_keys()
{
    static const QStringList keys = field_keys(CUSTOMER_FIELDS);
    return keys;
}

Customer Customer::from_dict(const QVariantMap& data) { return party_from_dict(data, CUSTOMER_FIELDS); }

Supplier& Supplier::ensure_region()
{
    fill_region(*this);
    return *this;
}

QVariantMap Supplier::to_dict() const
{
    QVariantMap out;
    put_text_fields(out, *this, SUPPLIER_FIELDS);
    return out;
}

const QStringList& Supplier::dict_keys()
{
    static const QStringList keys = field_keys(SUPPLIER_FIELDS);
    return keys;
}

Supplier Supplier::from_dict(const QVariantMap& data) { return party_from_dict(data, SUPPLIER_FIELDS); }
