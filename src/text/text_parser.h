#pragma once
// Reads the contact fields out of a block of pasted text: a business card, a WeChat message, the
// invoicing details a company hands out. The customer form and the seller company settings both
// parse through here, so customers and companies are read alike.
//
//   std::optional<QVariantMap> info = TextParser::parse_contact_info(pasted);
//   if (info)
//       name_input->setText(info->value("name").toString());
//
// Three passes over the trimmed, non-empty lines, each filling only what the earlier ones left
// empty: labelled lines ("联系人：王某"), then fixed patterns (tax id, bank account, phone) wherever
// they stand, then hints (a line that names a bank, a line that reads like an address). Names of
// companies and persons come only from labelled lines.
//
// Stateless and free of side effects: callable from any thread.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <utility>

class TextParser {
public:
    // The result keys in order; they are field names of Customer and Company.
    static const QStringList& field_keys();
    // Each field with its label keywords, in the order that decides a label holding keywords of
    // several fields.
    static const QList<std::pair<QString, QStringList>>& keyword_mappings();

    // The seven fields found in `text` (each key present, empty text for a field not found), or
    // nullopt when the text is empty or nothing at all was found. Never throws.
    static std::optional<QVariantMap> parse_contact_info(const QString& text);
    // The customer form's name for the same parse.
    static std::optional<QVariantMap> parse_customer_info(const QString& text) { return parse_contact_info(text); }
};

