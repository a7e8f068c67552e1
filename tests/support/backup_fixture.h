#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// A small shop's data folder for backup and restore tests, and fingerprints to compare data
// folders with.
namespace vnk_test {

// A fresh data folder made the process's data folder (VNK_HOME, resolution reset).
QString fresh_data_folder();

// Fills the data folder: the real database schema with customers, products, bills with lines,
// purchases with lines and expenses (plain SQL, `variant` changes every value), "settings.ini"
// whose backup section names `backup_dir`, "company.json", seals, logos, templates, product
// pictures (one in a nested folder) and documents in the output folder.
void fill_store(const QString& folder, const QString& backup_dir, int variant = 0);

// The backup service installed as at a start (install_backup_service), with the company list kept
// in `folder`'s database. Everything it installed goes again, its background checks waited
// for, when it does.
class InstalledBackupService {
public:
    explicit InstalledBackupService(const QString& folder);
    ~InstalledBackupService();
    InstalledBackupService(const InstalledBackupService&) = delete;
    InstalledBackupService& operator=(const InstalledBackupService&) = delete;
};

// Every row of every table of the database, as text, in a fixed order; the file's own
// bookkeeping (its identity, the ranking's change log) left out.
QByteArray table_dump(const QString& db_file, const QStringList& leave_out = {});
// The record of used document numbers, as "kind:key", sorted (table_dump leaves it out).
QStringList used_numbers(const QString& db_file);
// Relative path → SHA-256 of every file below `dir` (links not followed); empty when missing.
QMap<QString, QByteArray> tree_hashes(const QString& dir);
// SHA-256 of one file; empty when it cannot be read.
QByteArray file_hash(const QString& path);
// Relative paths of every entry below `dir` whose name contains `part`.
QStringList find_names(const QString& dir, const QString& part);

// Damage of a closed database file, as disks and crashes leave it. Index damage: a product row
// the index on product names does not hold (a quick check passes, a full check does not, every
// row reads back). Structure damage: the customers table's first page overwritten (a quick
// check fails; the file still opens).
void damage_index(const QString& db_file);
void damage_structure(const QString& db_file);

}  // namespace vnk_test
