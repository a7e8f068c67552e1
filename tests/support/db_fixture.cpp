/*
 * Gives tests their own access to a database file that the program may be using too. The helpers
 * for scripts and queries hand their work to on_waiting_connection(), which opens a connection for
 * that one call and tries again while the file is busy. HeldDatabase and HeldWrites do the
 * opposite: they keep a transaction open for as long as the object lives, so that other
 * connections run into the lock. run_sql_in_shell() does its work from a separate process.
 */
#include "support/db_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <sqlite3.h>

#include <stdexcept>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "records/sample_rows.h"
#include "support/test_env.h"

namespace vnk_test {

QString make_data_folder()
{
    const QString dir = make_temp_dir(QStringLiteral("data"));
    // The settings accessor finds the data folder itself; it must be this one.
    qputenv("VNK_HOME", dir.toUtf8());
    QDir(dir).mkpath(QStringLiteral("config"));
    QDir(dir).mkpath(QStringLiteral("seals"));
    return dir;
}

QString db_path_of(const QString& data_folder)
{
    // Makes the folder but not the file, so a caller can still ask whether the database exists.
    QDir(data_folder).mkpath(QStringLiteral("data"));
    return data_folder + QStringLiteral("/data/vnk.db");
}

// A test's own look at the file waits for the program's connections like they wait for each
// other: a page's reader closing its connection (and folding the log back) holds the file for a
// moment, which a connection without a wait meets as "database is locked".
void on_waiting_connection(const QString& db_file, const std::function<void(Connection&)>& work, bool read_only)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            Connection c = Connection::open(db_file, read_only ? Connection::Mode::ReadOnly : Connection::Mode::ReadWrite);
            // This covers the statements in work(); the loop around it covers open(), which runs
            // before the timeout is set. As work() may run more than once, it has to assign its
            // result or clear it first.
            sqlite3_busy_timeout(c.handle(), 10000);
            work(c);
            return;
        } catch (const SqlError& e) {
            // The 10 seconds limit when a new attempt may start, not the total: a last attempt can
            // spend its own timeout on top. Other errors are passed on at once.
            if (!e.busy() || waited.hasExpired(10000))
                throw;
        }
        QThread::msleep(10);
    }
}

void own_seller_company(const QString& name)
{
    SQLiteManager& store = get_shared_manager();
    QList<Company> companies = store.load_companies();
    // Changed in place and saved as a whole list; if several companies pass is_untouched(), they
    // all get the same name.
    for (Company& c : companies)
        if (sample_rows::is_untouched(c))
            c.name = name;
    store.save_companies(companies);
}

void run_sql(const QString& db_file, const QString& sql)
{
    on_waiting_connection(db_file, [&](Connection& c) {
        c.exec(sql);
        c.commit();
    });
}

void copy_fixture_database(const QString& fixture, const QString& db_file)
{
    const QString source = QStringLiteral(VNK_TEST_SOURCE_DIR "/database/store/fixtures/") + fixture;
    // QFile::copy() does not overwrite, so the old database has to go. Its journal and log go too,
    // because SQLite would try to apply them to the new file.
    for (const QString& stale : {db_file, db_file + QStringLiteral("-journal"), db_file + QStringLiteral("-wal"),
                                 db_file + QStringLiteral("-shm")})
        QFile::remove(stale);
    QDir().mkpath(QFileInfo(db_file).absolutePath());
    // The copy takes over the permissions of its source, so a read-only source tree would
    // otherwise give a database that cannot be written.
    if (!QFile::copy(source, db_file) ||
        !QFile::setPermissions(db_file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        throw std::runtime_error(qPrintable(QStringLiteral("no copy of %1 at %2").arg(source, db_file)));
}

bool run_sql_in_shell(const QString& db_file, const QString& sql, bool may_fail)
{
    QProcess shell;
    // With -bail the shell stops at the first error and returns a non-zero exit code. may_fail
    // accepts that code, but not a crash, a timeout or a program that does not start.
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), db_file});
    if (!shell.waitForStarted())
        return false;
    shell.write((QStringLiteral(".timeout 10000\n") + sql + QStringLiteral(";\n")).toUtf8());
    // The shell reads until its input ends; without this it would wait for more and run into the
    // limit below.
    shell.closeWriteChannel();
    if (!shell.waitForFinished(60000))
        return false;
    if (shell.exitStatus() != QProcess::NormalExit || (shell.exitCode() != 0 && !may_fail)) {
        qInfo("sqlite3: %s", shell.readAllStandardError().constData());
        return false;
    }
    return true;
}

QVariant query_value(const QString& db_file, const QString& sql, const QVariantList& params)
{
    QVariant value;
    on_waiting_connection(db_file, [&](Connection& c) { value = c.scalar(sql, params); });
    return value;
}

QList<QVariantMap> query_rows(const QString& db_file, const QString& sql, const QVariantList& params)
{
    QList<QVariantMap> rows;
    on_waiting_connection(db_file, [&](Connection& c) { rows = c.rows(sql, params); });
    return rows;
}

QStringList column_names(const QString& db_file, const QString& table)
{
    QStringList names;
    for (const QVariantMap& row : query_rows(db_file, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        names << row.value(QStringLiteral("name")).toString();
    return names;
}

QStringList index_names(const QString& db_file)
{
    QStringList names;
    // The names left out belong to indexes that SQLite makes itself for UNIQUE and PRIMARY KEY
    // constraints.
    for (const QVariantMap& row : query_rows(
             db_file, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                                     "'sqlite_autoindex%' ORDER BY name")))
        names << row.value(QStringLiteral("name")).toString();
    return names;
}

struct HeldDatabase::Holder {
    Connection connection;
};

HeldDatabase::HeldDatabase(const QString& db_file) : holder_(new Holder{Connection::open(db_file)})
{
    Connection& c = holder_->connection;
    // A read of this process still under way is waited for, as another program would.
    sqlite3_busy_timeout(c.handle(), 20000);
    // In WAL mode BEGIN EXCLUSIVE alone still lets other connections read; exclusive locking mode
    // shuts them out as well.
    c.execute(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    // A write takes the lock for good in exclusive mode; the open transaction keeps it taken.
    c.execute(QStringLiteral("BEGIN EXCLUSIVE"));
    // Matches no row, so the lock is won without changing data.
    c.execute(QStringLiteral("UPDATE db_meta SET value = value WHERE 0"));
    c.execute(QStringLiteral("COMMIT"));
    c.execute(QStringLiteral("BEGIN EXCLUSIVE"));
}

HeldDatabase::~HeldDatabase()
{
    // An exception leaving a destructor would end the program, so a failed rollback is swallowed;
    // deleting the holder closes the connection in either case.
    try {
        holder_->connection.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
    delete holder_;
}

struct HeldWrites::Holder {
    Connection connection;
};

HeldWrites::HeldWrites(const QString& db_file) : holder_(new Holder{Connection::open(db_file)})
{
    Connection& c = holder_->connection;
    sqlite3_busy_timeout(c.handle(), 20000);
    // Takes the write lock at once, without waiting for a first change. Other connections can
    // still read, but their writes meet a busy database, whereas HeldDatabase keeps readers out
    // too.
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

HeldWrites::~HeldWrites()
{
    try {
        holder_->connection.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
    delete holder_;
}

}  // namespace vnk_test
