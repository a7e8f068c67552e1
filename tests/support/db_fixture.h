#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>

#include "support/expected_warnings.h"

class Connection;

// Helpers for tests that work on real database files.
namespace vnk_test {

// Runs `work` on a connection of its own to `db_file`. A test's own look at the file waits for
// the program's connections like they wait for each other, and starts again while the file
// answers busy without waiting first (SQLite gives that answer while the last connection out
// folds the log back, or a log index is rebuilt), for up to ten seconds in all.
void on_waiting_connection(const QString& db_file, const std::function<void(Connection&)>& work, bool read_only = false);

// A fresh, empty data folder (with "config" and "seals" like a real one), made the process's
// data folder (VNK_HOME), as the program's own data folder is the manager's.
QString make_data_folder();
// Makes the seller company a new database brings (the untouched sample) the shop's own, named
// `name`, as a shop has it before it sends documents: a document under the sample is asked
// about first. Opens the program's store of the data folder in use.
void own_seller_company(const QString& name = QStringLiteral("鑫达五金"));
// The database file of a data folder ("<folder>/data/vnk.db"); the "data" folder is created.
QString db_path_of(const QString& data_folder);
// Runs SQL text on a database file, creating it.
void run_sql(const QString& db_file, const QString& sql);
// Puts a copy of the database file `fixture` of another release ("before_regions.db", …: made
// once by tests/database/store/fixtures/make_old_schemas.py and kept beside it) at `db_file`, replacing
// what is there (its folder is made); the copy is writable. Throws when the copy fails.
void copy_fixture_database(const QString& fixture, const QString& db_file);
// Runs SQL text in the sqlite3 shell: a second program on the file, with the shell's own settings
// (recursive triggers off). False when the shell refused it (its complaint goes to the log as
// information), unless `may_fail`.
bool run_sql_in_shell(const QString& db_file, const QString& sql, bool may_fail = false);
// Reads with a plain connection of its own.
QVariant query_value(const QString& db_file, const QString& sql, const QVariantList& params = {});
QList<QVariantMap> query_rows(const QString& db_file, const QString& sql, const QVariantList& params = {});
QStringList column_names(const QString& db_file, const QString& table);
// Names of the named (not automatic) indexes of the file.
QStringList index_names(const QString& db_file);

// Another program keeping the database to itself while alive: an exclusive lock that keeps out
// even the readers of a WAL file (each statement of this process waits its busy time, then
// fails with "database is locked").
class HeldDatabase {
public:
    explicit HeldDatabase(const QString& db_file);
    ~HeldDatabase();
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;

private:
    struct Holder;
    Holder* holder_;
};

// Another program writing while alive: a write transaction open on the database, so that this
// process's writes wait their busy time (then fail as locked) while its reads go on.
class HeldWrites {
public:
    explicit HeldWrites(const QString& db_file);
    ~HeldWrites();
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

private:
    struct Holder;
    Holder* holder_;
};

// Records log messages while alive; the warnings and criticals it records are expected (see
// expected_warnings.h), so a test checks them itself.
class LogCapture {
public:
    using Entry = LogEntry;
    LogCapture() = default;
    QList<Entry> entries() const { return scope_.entries(); }
    // Messages of at least this severity (warning: warnings, criticals) containing `part`.
    bool has(QtMsgType type, const QString& part) const { return count(type, part) > 0; }
    int count(QtMsgType type, const QString& part) const { return scope_.count(part, type); }

private:
    ExpectedWarnings scope_;
};

}  // namespace vnk_test
