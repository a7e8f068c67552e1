#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "database/store/db_users.h"

struct sqlite3;
struct sqlite3_stmt;
class StoreChanges;

// A thin layer over the SQLite C interface: one owned connection, prepared statements with
// bound values, and errors as exceptions. Values go in and come out as QVariant in their
// stored SQLite type: NULL ↔ invalid QVariant, INTEGER ↔ qint64, REAL ↔ double,
// TEXT ↔ QString, BLOB ↔ QByteArray (a bool binds as 0/1).

class SqlError : public std::runtime_error {
public:
    SqlError(int code, int extended_code, const QString& message, const QString& sql = {});
    int code() const noexcept { return code_; }
    int extended_code() const noexcept { return extended_; }
    const QString& message() const noexcept { return message_; }
    const QString& sql() const noexcept { return sql_; }
    // Another connection holds the lock (after the busy timeout ran out).
    bool busy() const noexcept;
    bool constraint() const noexcept;
    bool unique_violation() const noexcept;
    bool read_only() const noexcept;
    // The operating system's error of the call that failed (errno), 0 when none is known.
    int os_error() const noexcept { return os_error_; }
    void set_os_error(int error) noexcept { os_error_ = error; }
    // The disk is full: SQLite said so, or the system did under another code (a log that
    // cannot grow).
    bool disk_full() const noexcept;
    // The file or its folder takes no writes (a read-only folder, a write-protected disk): SQLite
    // said so, or the system refused a file it needs beside the database.
    bool write_protected() const noexcept;

private:
    int code_;
    int extended_;
    int os_error_ = 0;
    QString message_;
    QString sql_;
};

// A document number the store refuses because a document of its kind was given it before (a
// stored one, one deleted since, or a file of it in an archive): a unique-constraint error on
// `table`.number, as SQLite itself reports a stored number. Callers tell a taken number from
// every other error by this type alone.
class NumberTaken : public SqlError {
public:
    explicit NumberTaken(const QString& table);
};

// A write on a connection that refuses writes (Connection::refuse_writes); its message says why
// and what to do. Nothing of the refused statement was written.
class WriteRefused : public UserError {
public:
    using UserError::UserError;
};

// The failure of the store as the user reads it, in Chinese: its cause and what to do where the
// cause is known (the database held by another program, a full disk, a folder that takes no
// writes); the technical text is for the log.
QString store_error_text(const SqlError& error);

class Connection;

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1.
    Statement& bind(int index, const QVariant& value);
    Statement& bind_int(int index, qint64 value);
    Statement& bind_real(int index, double value);
    Statement& bind_text(int index, const QString& value);
    Statement& bind_null(int index);
    // Binds the values to parameters 1..n.
    Statement& bind_all(const QVariantList& values);

    // Runs the statement one step; true when a result row is available.
    bool step();
    // Runs the statement to its end and returns the number of rows it changed.
    int run();
    // Makes the statement ready to run again; bindings are cleared.
    void reset();

    int parameter_count() const;
    int column_count() const;
    QString column_name(int col) const;
    bool is_null(int col) const;
    // SQLite's storage class of the column's value (SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL ...).
    int type(int col) const;
    QVariant value(int col) const;
    qint64 int64(int col) const;
    double real(int col) const;
    QString text(int col) const;
    // The column's text as stored (UTF-8), without a copy; valid until the next step or reset.
    std::string_view text_bytes(int col) const;
    // The current row as a map from column name to value.
    QVariantMap row_map() const;

    const QString& sql() const noexcept { return sql_; }

private:
    friend class Connection;
    Statement(Connection* conn, sqlite3_stmt* stmt, bool data_change, const QString& sql);
    void check_bind(int rc, int index);

    Connection* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool data_change_ = false;
    bool running_ = false;
    QString sql_;
};

class Connection {
public:
    enum class Mode { ReadWrite, ReadOnly, Inspect };

    // Opens (and for ReadWrite creates) the database file. ReadOnly opens with
    // SQLITE_OPEN_READONLY and never creates or writes the file. Inspect is ReadOnly for a check
    // that must leave the folder as it found it (the gates at start-up, before the program uses
    // the file): a file whose write-ahead log holds nothing and that no connection has open (no
    // shared-memory file beside it) is read as an unchanging file, so that no log or
    // shared-memory file is made beside it; a file with either is read as ReadOnly reads it.
    static Connection open(const QString& path, Mode mode = Mode::ReadWrite);

    Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Rolls back what is still open and closes.
    ~Connection();

    bool is_open() const noexcept { return db_ != nullptr; }
    sqlite3* handle() const noexcept { return db_; }
    void close() noexcept;

    // When on (the default), a transaction begins by itself before the first INSERT, UPDATE,
    // DELETE or REPLACE that runs while none is open, and lasts until commit or rollback.
    // Other statements run on their own unless a transaction is already open.
    void set_auto_begin(bool on) noexcept { auto_begin_ = on; }

    // Non-empty `reason`: from now on every write fails with WriteRefused(reason), at its first
    // statement that would change the file (PRAGMA query_only); reading goes on. Empty: writes
    // are taken again.
    void refuse_writes(const QString& reason);

    Statement prepare(const QString& sql);
    // Runs fixed SQL text (one or more statements, no values).
    void exec(const QString& sql);
    // Runs one statement with bound values; returns the number of rows it changed.
    int execute(const QString& sql, const QVariantList& params = {});
    // First column of the first row, or an invalid QVariant when there is no row.
    QVariant scalar(const QString& sql, const QVariantList& params = {});
    // Every result row as a map from column name to value.
    QList<QVariantMap> rows(const QString& sql, const QVariantList& params = {});

    qint64 last_insert_id() const;
    int changes() const;
    bool in_transaction() const;

    // BEGIN IMMEDIATE: takes the write lock now (waiting up to the busy timeout), so that
    // what is read next cannot change before this transaction writes.
    void begin_write();
    // Takes the write lock for a read that must see no commit of others meanwhile (BEGIN
    // IMMEDIATE), also on a connection that refuses writes: a read is no write, and such a
    // connection still refuses every write inside that transaction. Raises SqlError (busy when
    // another connection holds the lock past the busy timeout, read-only for a file that takes
    // no writes).
    void hold_writers_off();
    void commit();
    // From now on what each write transaction of this connection changes is told to `changes`
    // when it commits (which kinds of records, which products), and its commits are told apart
    // from those of others (see StoreChanges). The store's own connections do this.
    void tell_commits_to(const std::shared_ptr<StoreChanges>& changes);
    // What a write transaction changed so far (opaque; see sqlite_db.cpp).
    struct Tracking;
    // The commits that connections of this process made through commit() to the file this
    // connection is open on and that wrote to its log (`done`), and those under way there now
    // (`pending`). Against the file's own count of commits (see CommitWatch) this tells whether
    // any other program committed. Any thread.
    struct OwnCommits {
        quint64 done = 0;
        quint64 pending = 0;
        bool operator==(const OwnCommits&) const = default;
    };
    OwnCommits own_commits() const;
    // The same for a file by SQLite's name of it (file_name), also while no connection is open.
    static OwnCommits own_commits_to(const std::string& file);
    // SQLite's full name of the database file the connection is open on.
    std::string file_name() const;
    void rollback() noexcept;

    // Fails with the connection's current error.
    [[noreturn]] void fail(int rc, const QString& sql = {}) const;

    // The database file as this connection's own descriptor reads it: its size, and `amount`
    // bytes at `offset` (fewer only at the end of the file; returns the count). This is how the
    // program reads the bytes of a live database: a descriptor of its own, once closed, would drop
    // every POSIX lock the process holds on the file, SQLite's included, and another program
    // could then take itself for the file's last user and delete its log. Not while another
    // thread uses the connection. Raise SqlError when the file cannot be read.
    qint64 file_size() const;
    qint64 read_file(qint64 offset, char* buffer, qint64 amount) const;

private:
    friend class Statement;
    Connection(sqlite3* db, DbLease lease);
    // The log hook of every connection that writes: notes that a commit wrote to the log, and
    // checkpoints as SQLite's default hook, which it replaces, does.
    static int _on_wal_commit(void*, sqlite3* db, const char* schema, int pages);
    void auto_begin();
    // The error of a failed call: WriteRefused for a write this connection refuses, else SqlError.
    [[noreturn]] void raise(int rc, int extended_code, const QString& message, const QString& sql) const;

    sqlite3* db_ = nullptr;
    bool auto_begin_ = true;
    QString refusal_;
    DbLease lease_;   // while open (see DbLease): a restore waits for it, and holds new ones off
    std::unique_ptr<Tracking> tracking_;
};

// A stored value as the stores read it: NULL and "" count as empty; NULL reads as "".
bool sql_is_empty(const QVariant& v);
QString sql_text(const QVariant& v);

// The stored text of a table or trigger, with the quotes that renaming a table and back puts
// around its name dropped (the texts checked against it quote nothing); null when there is none.
QVariant stored_sql(Connection& conn, const char* type, const QString& name);
