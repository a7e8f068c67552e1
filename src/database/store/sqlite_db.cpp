/*
 * Wraps SQLite in a Connection that owns the handle and Statements that borrow it, with failures
 * raised as SqlError. A data change opens a BEGIN IMMEDIATE transaction on its first step when
 * auto-begin is on, and its rows last only if commit() follows, because closing rolls back. While
 * a transaction runs, hooks collect the changed tables and ids in Tracking; commit() hands them to
 * the store's change log. It also counts the process's commits per file in a map guarded by a
 * mutex, so that a reader can tell them from those of others.
 */
#include "database/store/sqlite_db.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "database/store/store_changes.h"
#include "text/text_util.h"

namespace {

// Statements that change rows open a transaction by themselves (see set_auto_begin).
bool is_data_change(const QString& sql)
{
    // Only the first word decides: "  insert into t" counts as a change, while a text starting
    // with WITH or with a comment does not and opens no transaction by itself.
    int i = 0;
    while (i < sql.size() && sql.at(i).isSpace())
        ++i;
    int j = i;
    while (j < sql.size() && sql.at(j).isLetter())
        ++j;
    const QString word = sql.mid(i, j - i).toUpper();
    return word == QLatin1String("INSERT") || word == QLatin1String("UPDATE")
        || word == QLatin1String("DELETE") || word == QLatin1String("REPLACE");
}

QString error_text(sqlite3* db, int rc)
{
    // The connection's message names the table or column concerned; without a handle only the
    // general text for the code is left.
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

SqlError::SqlError(int code, int extended_code, const QString& message, const QString& sql)
    : std::runtime_error(message.toStdString()), code_(code), extended_(extended_code),
      message_(message), sql_(sql)
{
}

bool SqlError::busy() const noexcept { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }
// Covers each kind of constraint, such as NOT NULL or CHECK; unique_violation() picks out the
// duplicates by the extended code.
bool SqlError::constraint() const noexcept { return code_ == SQLITE_CONSTRAINT; }
bool SqlError::unique_violation() const noexcept
{
    return extended_ == SQLITE_CONSTRAINT_UNIQUE || extended_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}
bool SqlError::read_only() const noexcept { return code_ == SQLITE_READONLY; }
// A full disk can also surface as a general I/O error, so the system's error number is looked at
// as well as SQLite's code.
bool SqlError::disk_full() const noexcept { return code_ == SQLITE_FULL || os_error_ == ENOSPC || os_error_ == EDQUOT; }
bool SqlError::write_protected() const noexcept
{
    return read_only() || os_error_ == EACCES || os_error_ == EPERM || os_error_ == EROFS;
}

QString store_error_text(const SqlError& error)
{
    if (error.busy())
        return QStringLiteral("数据库正被其他程序占用，请稍后再试");
    if (error.disk_full())
        return QStringLiteral("磁盘空间不足，数据库写不进去：请清理数据文件夹所在磁盘上不用的文件（或清空回收站）后再试");
    if (error.write_protected())
        return QStringLiteral("数据文件夹是只读的，数据库写不进去：请检查数据文件夹的权限（或磁盘是否写保护），改成可以写入后再试");
    return QStringLiteral("数据库读写失败（详见日志）");
}

// Worded and coded as SQLite reports a duplicate, for example "UNIQUE constraint failed:
// bills.number", so unique_violation() is true for it too.
NumberTaken::NumberTaken(const QString& table)
    : SqlError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE, QStringLiteral("UNIQUE constraint failed: %1.number").arg(table))
{
}

// ---------------------------------------------------------------------------------------------

Statement::Statement(Connection* conn, sqlite3_stmt* stmt, bool data_change, const QString& sql)
    : conn_(conn), stmt_(stmt), data_change_(data_change), sql_(sql)
{
}

// The source is left without a statement, so its destructor finalizes nothing and the handle keeps
// a single owner.
Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      data_change_(other.data_change_), running_(other.running_), sql_(std::move(other.sql_))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this check, assigning a statement to itself would finalize the handle it is about to
    // keep.
    if (this != &other) {
        if (stmt_)
            sqlite3_finalize(stmt_);
        conn_ = std::exchange(other.conn_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        data_change_ = other.data_change_;
        running_ = other.running_;
        sql_ = std::move(other.sql_);
    }
    return *this;
}

Statement::~Statement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

void Statement::check_bind(int rc, int index)
{
    if (rc != SQLITE_OK)
        throw SqlError(rc, rc, QStringLiteral("bind %1: %2").arg(index).arg(QString::fromUtf8(sqlite3_errstr(rc))), sql_);
}

Statement& Statement::bind_int(int index, qint64 value)
{
    check_bind(sqlite3_bind_int64(stmt_, index, value), index);
    return *this;
}

Statement& Statement::bind_real(int index, double value)
{
    check_bind(sqlite3_bind_double(stmt_, index, value), index);
    return *this;
}

Statement& Statement::bind_text(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, which is needed
    // because utf8 is gone when this method ends. The length is in bytes, not characters.
    check_bind(sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT),
               index);
    return *this;
}

Statement& Statement::bind_null(int index)
{
    check_bind(sqlite3_bind_null(stmt_, index), index);
    return *this;
}

// Picks the storage class from the variant's type, in this order: null, bool, number, blob, and
// then text for whatever converts to a string. A type that fits none of these raises
// SQLITE_MISMATCH rather than being stored as something else.
Statement& Statement::bind(int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return bind_null(index);
    if (value.typeId() == QMetaType::Bool)
        return bind_int(index, value.toBool() ? 1 : 0);
    switch (number_type(value.typeId())) {
    case NumberType::Signed:
        return bind_int(index, value.toLongLong());
    // For example 18446744073709551615 is stored as -1, and value() reads it back as -1.
    case NumberType::Unsigned:
        // Beyond the largest signed value an unsigned one is stored as its two's complement.
        return bind_int(index, static_cast<qint64>(value.toULongLong()));
    case NumberType::Floating:
        return bind_real(index, value.toDouble());
    case NumberType::None:
        break;
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        check_bind(sqlite3_bind_blob(stmt_, index, bytes.constData(), static_cast<int>(bytes.size()),
                                     SQLITE_TRANSIENT),
                   index);
        return *this;
    }
    default:
        break;
    }
    if (!value.canConvert<QString>())
        throw SqlError(SQLITE_MISMATCH, SQLITE_MISMATCH,
                       QStringLiteral("cannot store a value of type %1").arg(QString::fromLatin1(value.typeName())),
                       sql_);
    return bind_text(index, value.toString());
}

Statement& Statement::bind_all(const QVariantList& values)
{
    // SQLite counts parameters from 1, so values[0] goes to the first question mark. A list longer
    // than the parameters raises through check_bind(); parameters beyond the list keep what they
    // had, NULL at first.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

// Returns true while there is a row to read and false when the statement has finished; errors are
// thrown. The transaction is opened only before the first step of a run, and a further step()
// after the end starts a new run.
bool Statement::step()
{
    if (!running_) {
        // The transaction begins before the change runs, so this change and those after it stay
        // open together until commit() or rollback().
        if (data_change_ && conn_->auto_begin_ && !conn_->in_transaction())
            conn_->auto_begin();
        running_ = true;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        running_ = false;
        return false;
    }
    // The statement's own error code; reset so the connection can go on (rollback etc.).
    const int ext = sqlite3_extended_errcode(conn_->db_);
    // The message is copied before the reset, while it still belongs to this failure. raise()
    // always throws, so nothing is returned on this path.
    const QString msg = error_text(conn_->db_, rc);
    sqlite3_reset(stmt_);
    running_ = false;
    conn_->raise(rc, ext, msg, sql_);
}

// Steps past any rows and returns SQLite's count of changed rows. Statements other than INSERT,
// UPDATE and DELETE leave that count as it was, so after them it still tells of an earlier change.
int Statement::run()
{
    while (step()) {
    }
    return sqlite3_changes(conn_->db_);
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset() keeps the bound values; clearing them makes a parameter that is not bound
    // again NULL instead of the previous run's value.
    sqlite3_clear_bindings(stmt_);
    running_ = false;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

QString Statement::column_name(int col) const { return QString::fromUtf8(sqlite3_column_name(stmt_, col)); }

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int Statement::type(int col) const { return sqlite3_column_type(stmt_, col); }

// The type is asked before the value is read, because reading a column as another type may convert
// it. NULL becomes an invalid QVariant.
QVariant Statement::value(int col) const
{
    switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(stmt_, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt_, col));
    case SQLITE_TEXT:
        return QVariant(text(col));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt_, col);
        return QVariant(QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt_, col)));
    }
    default:
        return QVariant();
    }
}

qint64 Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

QString Statement::text(int col) const
{
    // The text must be fetched before its length: the fetch may convert the column to UTF-8, and
    // sqlite3_column_bytes() then counts the converted bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!data)
        return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, col));
}

// Returns a view into SQLite's own memory without copying. It ends with the next step(), reset()
// or the statement's destruction, so copy what has to outlive the row.
std::string_view Statement::text_bytes(int col) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!data)
        return {};
    return std::string_view(data, size_t(sqlite3_column_bytes(stmt_, col)));
}

QVariantMap Statement::row_map() const
{
    QVariantMap map;
    const int n = column_count();
    // Columns are keyed by name: of two with the same name the later one wins, so joins need
    // aliases. The map sorts by name and does not keep the column order.
    for (int i = 0; i < n; ++i)
        map.insert(column_name(i), value(i));
    return map;
}

// ---------------------------------------------------------------------------------------------

Connection Connection::open(const QString& path, Mode mode)
{
    // Taken first: while a restore replaces this file, a connection opens only after it.
    DbLease lease(path);
    sqlite3* db = nullptr;
    // Each connection belongs to one thread, so SQLite's own per-connection mutex is not needed.
    int flags = (mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY)
                | SQLITE_OPEN_NOMUTEX;
    QByteArray name = path.toUtf8();
    // A read-only connection to a file in write-ahead-log mode makes the log and the shared
    // memory beside it, and cannot remove them when it closes.
    if (mode == Mode::Inspect && QFileInfo(path + QStringLiteral("-wal")).size() == 0
        && !QFileInfo::exists(path + QStringLiteral("-shm"))) {
        // With no log content and no shared-memory file beside it, the file is opened as
        // immutable, so SQLite takes no locks and makes no side files. The URI form is needed
        // because immutable has no open flag, and encoding the path keeps characters such as ? or
        // # from being read as part of the query.
        name = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?mode=ro&immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails. The error details are read from
        // it first, and then it has to be closed.
        SqlError error(rc & 0xff, db ? sqlite3_extended_errcode(db) : rc, error_text(db, rc));
        if (db)
            error.set_os_error(sqlite3_system_errno(db));
        sqlite3_close_v2(db);
        throw error;
    }
    // From here on result codes carry the extended part, so the primary code has to be taken with
    // rc & 0xff.
    sqlite3_extended_result_codes(db, 1);
    if (mode == Mode::ReadWrite)
        sqlite3_wal_hook(db, &Connection::_on_wal_commit, nullptr);
    // The lease moves into the connection and is held until close(), so it covers the whole time
    // the file is open here.
    return Connection(db, std::move(lease));
}

// What the write transaction under way changed, as SQLite reports each row it writes (triggers'
// rows included); told to the store's change log when it commits.
struct Connection::Tracking {
    std::weak_ptr<StoreChanges> to;   // weak: the store's own watch connection tracks too
    // Null when this connection is not counted; close() and tell_commits_to() use that to avoid
    // counting it off twice.
    std::shared_ptr<std::atomic<int>> open;   // the store's count of its open connections
    StoreKinds kinds;
    QSet<qint64> product_ids;
    bool ids_unknown = false;
    QSet<qint64> bill_ids;   // added or deleted
    bool bills_unknown = false;
    // The table of the row before, and what it stands for (rows of one table come in runs).
    std::string last_table;
    StoreKinds last_kind;
    bool last_products = false;
    bool last_bills = false;
    // The table a DROP statement being prepared names (its delete permission is asked next).
    std::string dropping;

    // Run at the end of each transaction. The table lookup is kept, since what a table stands for
    // does not depend on the transaction.
    void clear()
    {
        kinds = {};
        product_ids.clear();
        ids_unknown = false;
        bill_ids.clear();
        bills_unknown = false;
    }
};

namespace {

// Remembers `rowid` unless too many are remembered already (then none: they count as unknown).
void remember(QSet<qint64>& ids, bool& unknown, sqlite3_int64 rowid)
{
    // Once the ids are unknown they stay so until Tracking::clear(); a partial set would look like
    // a complete one.
    if (unknown)
        return;
    ids.insert(rowid);
    if (ids.size() > StoreChange::MAX_PRODUCT_IDS) {
        unknown = true;
        ids.clear();
    }
}

// SQLite's update hook, called for each row as it is written and before the outcome of the
// transaction is known; what it gathers is told on commit and dropped on rollback.
void on_row_written(void* arg, int op, const char* db, const char* table, sqlite3_int64 rowid)
{
    auto* t = static_cast<Connection::Tracking*>(arg);
    // Rows of temporary and attached databases are not the store's own, so they are passed over.
    if (!db || !table || std::strcmp(db, "main") != 0)
        return;
    if (t->last_table != table) {
        t->last_table = table;
        t->last_kind = store_kind_of_table(table);
        t->last_products = t->last_table == "products";
        t->last_bills = t->last_table == "bills";
    }
    t->kinds |= t->last_kind;
    if (t->last_products)
        remember(t->product_ids, t->ids_unknown, rowid);
    else if (t->last_bills && op != SQLITE_UPDATE)
        remember(t->bill_ids, t->bills_unknown, rowid);
}

// A DELETE of a whole table may skip its rows, and with them the report of each; told to delete
// row by row instead (SQLITE_IGNORE), every deleted row is reported. A DROP asks for the same
// permission right after its own, where SQLITE_IGNORE would skip the DROP: that one is granted.
int authorize(void* arg, int action, const char* table, const char*, const char* db, const char*)
{
    // SQLite asks this while a statement is being prepared, not while it runs, so the answer
    // shapes how the DELETE is compiled.
    auto* t = static_cast<Connection::Tracking*>(arg);
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VTABLE:
        t->dropping = table ? table : "";
        return SQLITE_OK;
    case SQLITE_DELETE: {
        const bool drop = table && t->dropping == table;
        // The remembered name serves one request only, so a later DELETE FROM of the same table is
        // again done row by row.
        t->dropping.clear();
        // SQLite's own sqlite_ tables are let through as they are, since changes to the schema
        // delete from them as well.
        if (drop || !db || !table || std::strcmp(db, "main") != 0 || std::strncmp(table, "sqlite_", 7) == 0)
            return SQLITE_OK;
        return SQLITE_IGNORE;
    }
    default:
        return SQLITE_OK;
    }
}

}  // namespace

Connection::Connection() = default;

Connection::Connection(sqlite3* db, DbLease lease) : db_(db), lease_(std::move(lease)) {}

// The hooks hold the address of the Tracking object, which is on the heap and stays put when its
// owner moves. A Statement, however, keeps the address of the Connection that made it, so do not
// move a connection while its statements are in use.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), auto_begin_(other.auto_begin_), refusal_(std::move(other.refusal_)),
      lease_(std::move(other.lease_)), tracking_(std::move(other.tracking_))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        // The connection held so far is closed first, which rolls back whatever it had not
        // committed.
        close();
        db_ = std::exchange(other.db_, nullptr);
        auto_begin_ = other.auto_begin_;
        refusal_ = std::move(other.refusal_);
        lease_ = std::move(other.lease_);
        tracking_ = std::move(other.tracking_);
    }
    return *this;
}

Connection::~Connection() { close(); }

// Uncommitted changes are rolled back, then the handle is closed, and only after that is the lease
// given up. A second call, or one on a moved-from connection, finds no handle and does nothing.
void Connection::close() noexcept
{
    if (!db_)
        return;
    rollback();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    lease_.release();
    // The exchange empties the pointer as the count goes down, so this connection cannot be
    // counted off again.
    if (tracking_ && tracking_->open)
        --*std::exchange(tracking_->open, nullptr);
}

namespace {

// The main database file of an open connection, as SQLite holds it.
sqlite3_file* main_file(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    // Without its method table the file is not really open, and the calls through pMethods below
    // would go through a null pointer.
    if (rc != SQLITE_OK || !file || !file->pMethods)
        throw SqlError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, QStringLiteral("数据库文件未打开"));
    return file;
}

}  // namespace

qint64 Connection::file_size() const
{
    // Goes through the file SQLite already holds. On POSIX systems, opening and closing another
    // descriptor on the same file would drop the locks this process has on it.
    sqlite3_file* file = main_file(db_);
    sqlite3_int64 size = 0;
    const int rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK)
        throw SqlError(rc & 0xff, rc, QString::fromUtf8(sqlite3_errstr(rc)));
    return size;
}

// Reads raw bytes of the database file and returns how many were read, which is less than asked
// near the end of the file and 0 from its end on.
qint64 Connection::read_file(qint64 offset, char* buffer, qint64 amount) const
{
    sqlite3_file* file = main_file(db_);
    const qint64 size = file_size();
    qint64 done = 0;
    // The amount is cut to what the file holds, because SQLite reports a read past the end as an
    // error. With a size of 4096, an offset of 4000 and an amount of 1000, 96 bytes are read.
    for (qint64 want = std::min(amount, std::max<qint64>(0, size - offset)); done < want;) {
        // xRead takes an int length, so large reads go in pieces of at most 1 GiB.
        const int n = static_cast<int>(std::min<qint64>(want - done, 1 << 30));
        const int rc = file->pMethods->xRead(file, buffer + done, n, offset + done);
        if (rc != SQLITE_OK)
            throw SqlError(rc & 0xff, rc, QStringLiteral("读取数据库文件失败：%1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
        done += n;
    }
    return done;
}

void Connection::refuse_writes(const QString& reason)
{
    exec(reason.isEmpty() ? QStringLiteral("PRAGMA query_only=0") : QStringLiteral("PRAGMA query_only=1"));
    refusal_ = reason;
}

void Connection::fail(int rc, const QString& sql) const
{
    raise(rc, db_ ? sqlite3_extended_errcode(db_) : rc, error_text(db_, rc), sql);
}

void Connection::raise(int rc, int extended_code, const QString& message, const QString& sql) const
{
    // With query_only on, SQLite refuses a write as read-only; the caller then gets the stored
    // reason instead of SQLite's wording. Without a reason the same code is raised as a plain
    // SqlError.
    if ((rc & 0xff) == SQLITE_READONLY && !refusal_.isEmpty())
        throw WriteRefused(refusal_);
    // The mask leaves the primary code, which the tests in SqlError compare with. For example
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY, so busy() is true.
    SqlError error(rc & 0xff, extended_code, message, sql);
    if (db_)
        error.set_os_error(sqlite3_system_errno(db_));
    throw error;
}

Statement Connection::prepare(const QString& sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled and the rest is ignored; use exec() for
    // several.
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    return Statement(this, stmt, is_data_change(sql), sql);
}

void Connection::exec(const QString& sql)
{
    // Statement by statement, so that data changes open a transaction like single statements do.
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = utf8.constData();
    const char* end = tail + utf8.size();
    while (tail && tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        const int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
        if (rc != SQLITE_OK)
            fail(rc, sql);
        if (!raw) {   // only white space or a comment left
            tail = next;
            continue;
        }
        // Each statement gets its own piece of the text, so that is_data_change() sees its first
        // word and an error quotes the statement that failed.
        const QString one = QString::fromUtf8(tail, static_cast<int>(next - tail));
        // The Statement takes over the raw handle at once, so it is finalized even when run()
        // throws.
        Statement st(this, raw, is_data_change(one), one);
        st.run();
        tail = next;
    }
}

int Connection::execute(const QString& sql, const QVariantList& params)
{
    Statement st = prepare(sql);
    st.bind_all(params);
    return st.run();
}

// Gives the first column of the first row. No row and a NULL value both come back as an invalid
// QVariant, so tests for existence select a constant such as 1.
QVariant Connection::scalar(const QString& sql, const QVariantList& params)
{
    Statement st = prepare(sql);
    st.bind_all(params);
    if (!st.step())
        return QVariant();
    return st.value(0);
}

// Reads the whole result into memory before returning, so the statement is finished and the caller
// may change the same tables while going through the rows.
QList<QVariantMap> Connection::rows(const QString& sql, const QVariantList& params)
{
    Statement st = prepare(sql);
    st.bind_all(params);
    QList<QVariantMap> out;
    while (st.step())
        out.append(st.row_map());
    return out;
}

qint64 Connection::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

// SQLite turns autocommit off between BEGIN and COMMIT or ROLLBACK, so 0 means a transaction is
// open.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void Connection::auto_begin()
{
    // IMMEDIATE takes the write lock at the start, so a busy database shows here, before any row
    // is changed, and not halfway through.
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("BEGIN IMMEDIATE"));
}

void Connection::begin_write()
{
    // A transaction already open is joined and not nested; whoever began it decides when it is
    // committed.
    if (in_transaction())
        return;
    auto_begin();
}

void Connection::hold_writers_off()
{
    if (in_transaction())
        return;
    if (refusal_.isEmpty()) {
        auto_begin();
        return;
    }
    // query_only refuses the lock itself; it is lifted for this one statement only.
    exec(QStringLiteral("PRAGMA query_only=0"));
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const int ext = sqlite3_extended_errcode(db_);
    const QString message = rc == SQLITE_OK ? QString() : error_text(db_, rc);
    exec(QStringLiteral("PRAGMA query_only=1"));
    if (rc != SQLITE_OK)
        throw SqlError(rc & 0xff, ext, message, QStringLiteral("BEGIN IMMEDIATE"));
}

namespace {
// What the connections of this process committed to each database file (by SQLite's name of it)
// through commit(), and the commits under way there.
std::mutex g_own_mutex;
// Callers must hold g_own_mutex while they use the returned map or an entry of it.
std::unordered_map<std::string, Connection::OwnCommits>& own_commits_by_file()
{
    static std::unordered_map<std::string, Connection::OwnCommits> map;
    return map;
}
// Set by the log hook when a commit on this thread wrote to a database's log.
thread_local bool t_log_written = false;

// SQLite's own automatic checkpoint, which setting a log hook replaces: the same pages (its
// default of 1000), the same passive checkpoint.
constexpr int AUTO_CHECKPOINT_PAGES = 1000;
}  // namespace

// SQLite calls this on the committing thread during COMMIT, so the thread-local flag reaches the
// commit() that is waiting for it.
int Connection::_on_wal_commit(void*, sqlite3* db, const char* schema, int pages)
{
    if (schema && std::string_view(schema) == "main")
        t_log_written = true;
    // At 999 pages in the log nothing happens, at 1000 a checkpoint is tried. Its result is
    // ignored because the commit itself is already done and a later commit tries again.
    if (pages >= AUTO_CHECKPOINT_PAGES)
        sqlite3_wal_checkpoint(db, schema);
    return SQLITE_OK;
}

std::string Connection::file_name() const
{
    const char* file = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return file ? std::string(file) : std::string();
}

Connection::OwnCommits Connection::own_commits() const { return own_commits_to(file_name()); }

Connection::OwnCommits Connection::own_commits_to(const std::string& file)
{
    // A database without a file, such as one in memory, has an empty name and no counts.
    if (file.empty())
        return {};
    const std::lock_guard lock(g_own_mutex);
    const auto it = own_commits_by_file().find(file);
    // Returns a copy made under the lock, so pending and done belong to the same moment.
    return it == own_commits_by_file().end() ? OwnCommits{} : it->second;
}

void Connection::tell_commits_to(const std::shared_ptr<StoreChanges>& changes)
{
    if (!tracking_)
        tracking_ = std::make_unique<Tracking>();
    // Counts this connection off the previous store before counting it on the new one; naming the
    // same store twice leaves its count unchanged.
    if (tracking_->open)
        --*tracking_->open;
    tracking_->to = changes;
    tracking_->open = changes ? changes->connections() : nullptr;
    if (tracking_->open)
        ++*tracking_->open;
    // Changes gathered so far are forgotten, so call this before the transaction whose changes are
    // to be told.
    tracking_->clear();
    // Both hooks get the address of the Tracking object, which therefore has to live as long as
    // the handle; close() closes the handle before the object is destroyed.
    sqlite3_update_hook(db_, &on_row_written, tracking_.get());
    sqlite3_set_authorizer(db_, &authorize, tracking_.get());
}

void Connection::commit()
{
    if (!in_transaction())
        return;
    // A transaction that only read has nothing to tell and is not counted. With no schema named,
    // SQLite gives the highest state among the attached databases.
    const bool writes = sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE;
    // The store's change log looks under the write lock this connection holds, before the
    // commit is counted as under way (see StoreChanges).
    std::optional<StoreChanges::Commit> told;
    // The strong reference keeps the change log alive until this commit is finished, even if the
    // store lets go of it meanwhile.
    const std::shared_ptr<StoreChanges> to = writes && tracking_ ? tracking_->to.lock() : nullptr;
    if (to && to->followed())
        told.emplace(*to, *this);
    // Counted as under way before the file's own count of commits can move, and as done (when it
    // wrote anything) once it has: a look at both sees this commit either whole or under way.
    const char* name = writes ? sqlite3_db_filename(db_, "main") : nullptr;
    const std::string file = name ? name : "";
    if (!file.empty()) {
        const std::lock_guard lock(g_own_mutex);
        ++own_commits_by_file()[file].pending;
    }
    // Cleared just before COMMIT, so that a flag left by an earlier commit on this thread is not
    // taken for this one.
    t_log_written = false;
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!file.empty()) {
        const std::lock_guard lock(g_own_mutex);
        OwnCommits& own = own_commits_by_file()[file];
        // The pending count goes down whether or not COMMIT worked; otherwise a failed commit
        // would look under way for good.
        --own.pending;
        // A transaction that took the write lock but changed nothing writes no log, so it is not
        // counted as done.
        if (rc == SQLITE_OK && t_log_written)
            ++own.done;
    }
    // Thrown before the gathered changes are cleared. After a busy COMMIT SQLite keeps the
    // transaction open, so a retry still tells everything and a rollback() drops it.
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("COMMIT"));
    if (tracking_) {
        // An id set that outgrew its limit is passed as nullopt, which means unknown, as opposed
        // to an empty set, which means no such rows.
        if (told)
            told->committed(tracking_->kinds,
                            tracking_->ids_unknown ? std::nullopt : std::optional<QSet<qint64>>(tracking_->product_ids),
                            tracking_->bills_unknown ? std::nullopt : std::optional<QSet<qint64>>(tracking_->bill_ids));
        tracking_->clear();
    }
}

void Connection::rollback() noexcept
{
    // SQLite rolls back by itself after some errors, and a second ROLLBACK would fail. The
    // gathered changes are dropped in either case.
    if (in_transaction())
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (tracking_)
        tracking_->clear();
}

// ---------------------------------------------------------------------------------------------

bool sql_is_empty(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return true;
    // Only NULL and empty text count as empty; the number 0 and an empty blob do not.
    return v.typeId() == QMetaType::QString && v.toString().isEmpty();
}

QString sql_text(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    return v.toString();
}

// Returns the CREATE text SQLite keeps for an object, or an invalid value when there is none of
// that type and name.
QVariant stored_sql(Connection& conn, const char* type, const QString& name)
{
    const QVariant sql = conn.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = ? AND name = ?"),
                                     {QString::fromLatin1(type), name});
    // Double quotes are removed so that texts can be compared however the names were quoted:
    // CREATE TABLE "bills" and CREATE TABLE bills come out the same.
    return sql.isValid() ? QVariant(sql.toString().remove(QLatin1Char('"'))) : sql;
}
