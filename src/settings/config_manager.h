#pragma once
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "records/party.h"

class SettingsIni;

// "settings.ini" in the data folder's "config" folder: the settings that belong to the data
// (output folder, freight rule, backup options, the user's workbook templates), so they move,
// are backed up and restored with the database. ConfigManager reads and writes it, and is also
// how pages reach the seller companies (kept by the database) and parse pasted company text.
//
// Instances share nothing but the file. Reads are cached per instance while the file stays the
// same; every write replaces the whole file atomically (flushed before the rename). One
// instance may be read from several threads.

// --- Services installed at start-up -------------------------------------------------------
// The database and the backup service, built on top of this module, install theirs; start-up
// installs the contact parser (install_contact_parser). Until they do, the companies read as
// none and cannot be saved (reported as a failure), the snapshot before a configuration change
// is skipped with a log line, and parsing finds nothing.

// All seller companies in ascending id order; raises on database errors.
using LoadCompanies = std::function<QList<Company>()>;
// Stores the complete list in one transaction and writes the ids of new rows back into the
// records; returns true, raises on database errors (nothing committed).
using SaveCompanies = std::function<bool(QList<Company>& companies)>;
void set_company_store(LoadCompanies load, SaveCompanies save);
// Takes a full snapshot with the backup settings read from the settings file itself. May
// raise; the caller logs and goes on.
using CreateSnapshot = std::function<void()>;
void set_snapshot_hook(CreateSnapshot create_snapshot);
// The contact fields found in a pasted text: exactly the keys name, contact, phone, address,
// bank_name, bank_account and tax_id; nullopt when nothing was found or the text is empty.
using ParseContactInfo = std::function<std::optional<QVariantMap>(const QString& text)>;
void set_contact_parser(ParseContactInfo parse);
// Makes the settings accessor parse pasted company text with TextParser (start-up calls it once).
void install_contact_parser();

// --- Settings -----------------------------------------------------------------------------

struct ShippingSetting {
    const char* key;
    const char* default_text;
};
// The freight keys of section "Shipping" with their default texts, in file order.
inline constexpr ShippingSetting SHIPPING_DEFAULTS[] = {
    {"first_weight", "1.0"},
    {"first_fee", "15.0"},
    {"additional_weight", "1.0"},
    {"additional_fee", "5.0"},
    {"free_shipping_threshold", "0.0"},
};

// The freight rule: the first weight (kg) costs first_fee (yuan), each started additional
// weight step costs additional_fee; a first fee of 0 or less switches the rule off. From
// free_shipping_threshold on (0: never) the contract page ticks free shipping itself.
struct ShippingSettings {
    double first_weight = 1.0;
    double first_fee = 15.0;
    double additional_weight = 1.0;
    double additional_fee = 5.0;
    double free_shipping_threshold = 0.0;
};

struct BackupSettings {
    QString dir;                 // empty: the default backup folder
    bool enabled = true;         // snapshot before bulk saves and configuration changes
    int keep = 30;               // snapshots kept, 1..999
    bool prompted = false;       // the start-up question about the backup folder was answered
    bool include_output = true;  // snapshots include generated documents
    bool include_images = true;  // snapshots include product pictures
};

// One entry of a template list ("name::path; name::path"). An entry without a usable name
// (no separator, or an empty side) has an empty name and the whole entry as its path.
struct TemplateEntry {
    QString name;
    QString path;
};
// Splits a stored template list at ";" or "," (with the blanks after it); each entry is split
// once at the first of "::", "=", "|" that occurs in it.
QList<TemplateEntry> parse_template_list(const QString& value);

struct RemovedTemplate {
    QString name;
    QString path;
    bool still_referenced = false;   // another kept entry uses the same file
};

class ConfigManager {
public:
    // Finds the data folder (ensure_writable_layout; its DataDirError passes to the caller),
    // creates the "config" folder and a missing settings file. Raises FileError when they
    // cannot be created.
    ConfigManager();
    // The same on a given data folder (which must exist): a store opened on another folder
    // reads that folder's settings, not the global one's.
    explicit ConfigManager(const QString& base_dir);
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    const QString& config_dir() const { return config_dir_; }
    // "company.json" of older versions: never read or written here (the database imports it
    // once, snapshots copy it).
    const QString& company_file() const { return company_file_; }
    const QString& settings_file() const { return settings_file_; }

    // Seller companies, through the installed company store; an empty list also when the
    // store could not be read (logged). Never store back a list read this way as the full list:
    // code that changes the list reads it with read_companies.
    QList<Company> get_companies() const;
    // The same, with a failed read (logged) told apart as nullopt. It uses nothing of the
    // object, so a worker reads the companies without a manager of its own.
    static std::optional<QList<Company>> read_companies();
    // Snapshot first, then the store; ids of new rows appear in `companies`. False (logged)
    // on any error.
    bool save_companies(QList<Company>& companies);
    // The first company marked default, else the first; nullopt when there is none.
    std::optional<Company> get_default_company() const;
    // The contact fields of a pasted company text plus is_default false and an empty
    // seal_image; nullopt when nothing was found. Errors of the parser pass to the caller.
    std::optional<QVariantMap> parse_company_info(const QString& text) const;

    // The stored text of the key, or `default_value` unchanged when the section or key is
    // missing or the file or value cannot be read. Never fails.
    QVariant get_setting(const QString& section, const QString& key, const QVariant& default_value = {}) const;
    // Stores one value; false (logged) when the file cannot be read or written or the value
    // holds a stray percent sign. The file is then unchanged.
    bool set_setting(const QString& section, const QString& key, const QString& value);

    ShippingSettings get_shipping_settings() const;
    // Snapshot, then one write per freight key present in `values` (other keys ignored).
    // False when any write failed; the others are still written.
    bool save_shipping_settings(const QVariantMap& values);

    BackupSettings get_backup_settings(int keep_default = 30) const;
    // Stores the keys present (dir, enabled, keep, prompted, include_output, include_images);
    // no snapshot. False when a write failed or a value could not be converted.
    bool save_backup_settings(const QVariantMap& values);

    // The freight of a total weight (kg; a number or its text) by the stored rule, rounded to
    // cents. 0.0 for no weight, a weight of 0 or less, or text that is not a number. Raises
    // std::overflow_error when the step count is not finite (an infinite or NaN value).
    double calculate_freight(const QVariant& total_weight) const;

    // Appends "name::path" to the contract or quotation template list (snapshot first).
    bool add_template(const QString& doc_type, const QString& name, const QString& path);
    // Removes every entry named `template_id` from the list and clears the default that named
    // it; tells which entry went and whether its file is still used by another entry. nullopt
    // when nothing was removed or the file could not be read or written.
    std::optional<RemovedTemplate> remove_template(const QString& doc_type, const QString& template_id);

private:
    struct Cache;
    std::shared_ptr<const SettingsIni> load_settings() const;
    void write_settings(const SettingsIni& settings) const;
    void ensure_files_exist();
    void auto_backup();
    void clear_cache() const;

    QString config_dir_;
    QString company_file_;
    QString settings_file_;
    mutable QMutex cache_mutex_;
    mutable std::unique_ptr<Cache> cache_;
};
