/*
 * Records SQL statements through SQLite's trace hook. An automatic extension puts the hook on each
 * newly opened connection, and the hook adds to global lists that all StatementLog objects share
 * under one mutex.
 */
#include "support/sql_trace.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include "database/store/sqlite_db.h"

namespace vnk_test {

namespace {

QMutex g_mutex;
QStringList g_statements;
QStringList g_gui_statements;
int g_logs = 0;

// Runs on the thread that executes the statement, hence the lock and the comparison with the
// application's thread.
int on_trace(unsigned type, void*, void* p, void*)
{
    if (type != SQLITE_TRACE_STMT)
        return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    QMutexLocker lock(&g_mutex);
    // The hook stays on its connections after the last log is gone; the count of live logs stops
    // the recording.
    if (g_logs > 0 && sql) {
        g_statements << QString::fromUtf8(sql);
        if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
            g_gui_statements << g_statements.last();
    }
    return 0;
}

int install_trace(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_trace, nullptr);
    return SQLITE_OK;
}

}  // namespace

// Registers the extension once per process. Making a second log also empties what the first one
// has gathered.
StatementLog::StatementLog()
{
    static const bool installed = [] {
        // SQLite declares the parameter without arguments but calls it with the three of
        // install_trace, hence the cast.
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&install_trace));
        return true;
    }();
    Q_UNUSED(installed);
    QMutexLocker lock(&g_mutex);
    ++g_logs;
    g_statements.clear();
    g_gui_statements.clear();
}

StatementLog::~StatementLog()
{
    QMutexLocker lock(&g_mutex);
    --g_logs;
}

QStringList StatementLog::statements() const
{
    QMutexLocker lock(&g_mutex);
    return g_statements;
}

QStringList StatementLog::gui_thread_statements() const
{
    QMutexLocker lock(&g_mutex);
    return g_gui_statements;
}

QStringList StatementLog::matching(const QStringList& parts) const
{
    QStringList out;
    // Works on a copy, so the mutex is free during the search. Empty parts match everything.
    for (const QString& s : statements()) {
        bool all = true;
        for (const QString& p : parts)
            all = all && s.contains(p);
        if (all)
            out << s;
    }
    return out;
}

void StatementLog::clear()
{
    QMutexLocker lock(&g_mutex);
    g_statements.clear();
    g_gui_statements.clear();
}

QStringList query_plan(const QString& db_file, const QString& sql)
{
    Connection c = Connection::open(db_file, Connection::Mode::ReadOnly);
    QStringList lines;
    for (const QVariantMap& row : c.rows(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
        lines << row.value(QStringLiteral("detail")).toString();
    return lines;
}

}  // namespace vnk_test
