#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// The dialect of "settings.ini", shared by ConfigManager and the backup service that merges a
// stored copy on restore:
// - "[Name]" opens a section; names are case-sensitive. "DEFAULT" holds keys every section
//   inherits.
// - "key = value" or "key: value"; keys are case-insensitive and kept in lower case; blanks
//   around keys and values are dropped. A line indented deeper than its key continues the
//   value (empty lines inside a value are kept, trailing ones dropped).
// - Lines whose first non-blank character is '#' or ';' are comments (never after an entry).
// - "%(key)s" stands for another key's value in the same section or in DEFAULT; "%%" for one
//   percent sign. Any other percent sign makes the value unreadable and cannot be stored.
// - A repeated section or a repeated key in one section, an entry before any section, or a
//   line that is neither makes the whole text unreadable (a byte-order mark included).
// Written back as "[Name]", one "key = value" line per key in the order first set, and an
// empty line after each section; sections in the order they were created, DEFAULT first.

class SettingsIniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsIni {
public:
    // Raises SettingsIniError when the text cannot be read.
    static SettingsIni parse(const QString& text);
    // The bytes of a settings file: UTF-8 (a byte-order mark is kept as a character, which makes
    // the text unreadable). Raises SettingsIniError for bytes that are not UTF-8 or bad text.
    static SettingsIni parse_utf8(const QByteArray& bytes);

    bool has_section(const QString& section) const;   // DEFAULT is not a section
    QStringList sections() const;
    // Appends a section at the end; raises SettingsIniError when it exists or is DEFAULT.
    void add_section(const QString& section);
    // The value with its references expanded; nullopt when the section or key is missing.
    // Raises SettingsIniError on a stray percent sign or a reference to a missing key.
    std::optional<QString> get(const QString& section, const QString& key) const;
    // The stored text as written in the file.
    std::optional<QString> get_raw(const QString& section, const QString& key) const;
    // Keys of a section (DEFAULT keys it inherits not included), in file order.
    QStringList keys(const QString& section) const;
    // Stores a value (DEFAULT allowed); raises SettingsIniError when the section is missing or
    // the value holds a stray percent sign.
    void set(const QString& section, const QString& key, const QString& value);
    // Removes a key; false when it was not there.
    bool remove(const QString& section, const QString& key);

    QString to_text() const;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };
    Section defaults_{QStringLiteral("DEFAULT"), {}};
    QList<Section> sections_;

    const Section* find(const QString& section) const;
    Section* find(const QString& section);
};
