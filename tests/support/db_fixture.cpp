#include "support/db_fixture.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include "database/sqlite_db.h"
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
    QDir(data_folder).mkpath(QStringLiteral("data"));
    return data_folder + QStringLiteral("/data/vnk.db");
}

void run_sql(const QString& db_file, const QString& sql)
{
    Connection c = Connection::open(db_file);
    c.exec(sql);
    c.commit();
}

QVariant query_value(const QString& db_file, const QString& sql, const QVariantList& params)
{
    Connection c = Connection::open(db_file);
    return c.scalar(sql, params);
}

QList<QVariantMap> query_rows(const QString& db_file, const QString& sql, const QVariantList& params)
{
    Connection c = Connection::open(db_file);
    return c.rows(sql, params);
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
    for (const QVariantMap& row : query_rows(
             db_file, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                                     "'sqlite_autoindex%' ORDER BY name")))
        names << row.value(QStringLiteral("name")).toString();
    return names;
}

// ---- log capture -----------------------------------------------------------------------------

namespace {
QMutex g_log_mutex;
QList<LogCapture::Entry> g_entries;
QtMessageHandler g_previous = nullptr;
int g_depth = 0;

void capture_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    {
        QMutexLocker lock(&g_log_mutex);
        g_entries.append({type, QString::fromLatin1(ctx.category ? ctx.category : ""), msg});
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, ctx, msg);
}

int severity(QtMsgType t)
{
    switch (t) {
    case QtDebugMsg: return 0;
    case QtInfoMsg: return 1;
    case QtWarningMsg: return 2;
    case QtCriticalMsg: return 3;
    case QtFatalMsg: return 4;
    }
    return 0;
}
}  // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_log_mutex);
    g_entries.clear();
    if (g_depth++ == 0)
        g_previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&g_log_mutex);
    if (--g_depth == 0)
        qInstallMessageHandler(g_previous);
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&g_log_mutex);
    return g_entries;
}

int LogCapture::count(QtMsgType type, const QString& part) const
{
    int n = 0;
    for (const Entry& e : entries())
        if (severity(e.type) >= severity(type) && e.message.contains(part))
            ++n;
    return n;
}

bool LogCapture::has(QtMsgType type, const QString& part) const { return count(type, part) > 0; }

}  // namespace vnk_test
