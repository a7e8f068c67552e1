/*
 * Decides which folder holds the program's data, then checks it, fills in its layout and can move
 * older data into it. get_writable_base_dir runs resolve() once and keeps the answer in g_state,
 * under g_mutex, until the environment variable changes or the state is reset. A refused folder is
 * thrown as a DataDirError and also stored, so that it can be asked for later. When older data is
 * found elsewhere, resolve() notes a pending migration, and ensure_writable_layout refuses to go
 * on until that is cleared. migrate_data only copies and verifies; use_data_dir is what adopts a
 * folder and stores the pointer to it.
 */
#include "platform/runtime_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRecursiveMutex>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <sqlite3.h>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lc_paths, "src.utils.runtime_paths")

namespace {

#ifdef Q_OS_WIN
// Used wherever two paths are compared: is_inside, the duplicate check for font folders and the
// order of entries in a migration.
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseSensitive;
#endif

using Resolved = std::pair<QString, QString>;   // folder, source key

// A failed resolution leaves `base` empty, so the next get_writable_base_dir tries again instead
// of serving a stale folder. `notices` outlives a reset of the resolution and is emptied by
// pop_notices.
struct State {
    QString base;                                // empty: not resolved
    QString source;
    std::optional<DataDirError> issue;
    std::optional<PendingMigration> migration;
    QStringList notices;
    std::optional<QString> env;                  // VNK_HOME at the last reset; none at start
};

// Filled during start-up on the GUI thread; worker threads only read the resolved folder. The
// lock keeps those reads whole while the relocation dialog adopts another folder.
QRecursiveMutex g_mutex;
State g_state;
// While this is empty, is_frozen() answers with the build's own VNK_FROZEN.
std::optional<bool> g_frozen_override;
std::optional<QString> g_resource_base_override;

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

QString fs_error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Absolute form with links resolved as far as the path exists; the rest is joined lexically.
// A network path is kept as written, since resolving would fold its two leading slashes.
QString normalize_path(const QString& path)
{
    if (path.isEmpty() || is_network_path(path))
        return path;
    QString p = path;
    // Only the bare "~" form is expanded: "~/data" becomes the home folder plus "/data", while
    // "~name/data" is treated as an ordinary relative path.
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")) || p.startsWith(QLatin1String("~\\")))
        p = home_dir() + p.mid(1);
    const QString abs = QFileInfo(p).absoluteFilePath();
    const QStringList parts = QDir::fromNativeSeparators(abs).split(QLatin1Char('/'));
    // parts[0] is "" on POSIX ("/a/b") or the drive ("C:") on Windows.
    QString cur = parts.first().isEmpty() ? QStringLiteral("/") : parts.first() + QLatin1Char('/');
    bool existing = true;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            cur = QDir::cleanPath(cur + QStringLiteral("/.."));
            continue;
        }
        // The root already ends in a slash, so "/" and "a" give "/a" rather than "//a".
        const QString next = cur.endsWith(QLatin1Char('/')) ? cur + part : cur + QLatin1Char('/') + part;
        if (existing) {
            // canonicalFilePath() is empty for something that does not exist. If /srv/link points
            // to /data and "new" is missing, "/srv/link/new" becomes "/data/new"; after the first
            // missing part no further lookups are made.
            const QString canonical = QFileInfo(next).canonicalFilePath();
            if (!canonical.isEmpty()) {
                cur = canonical;
                continue;
            }
            existing = false;
        }
        cur = next;
    }
    return QDir::cleanPath(cur);
}

bool under_temp(const QString& path) { return is_inside(path, QDir::tempPath()); }

QString join(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QString app_text(const char* s) { return QString::fromUtf8(s); }

DataDirError not_writable_error(const QString& directory, const QString& error_text)
{
    return DataDirError(QStringLiteral("not_writable"),
                        QStringLiteral("这个位置写不进去：\n") + shown(directory) + QStringLiteral("\n\n")
                            + error_text + QStringLiteral("\n\n请换一个当前用户有权限的位置（例如 D:")
                            + QLatin1Char('\\') + app_text(DATA_DIR_NAME) + QStringLiteral("）。"),
                        directory);
}

// Probes that a killed start left behind: the fixed name of earlier versions, and probes of
// this naming idle for minutes (a live probe lasts a moment). Best effort.
void discard_stale_probes(const QString& directory)
{
    const QString prefix = app_text(WRITE_PROBE_NAME);
    const QDateTime idle_since = QDateTime::currentDateTimeUtc().addSecs(-600);
    // The wildcard finds both the bare prefix and the names built by write_probe_name(). The bare
    // name goes at any age, the others only after ten minutes without a change.
    const QFileInfoList found = QDir(directory).entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& f : found) {
        if (f.fileName() == prefix || f.lastModified().toUTC() < idle_since)
            discard_file(f.absoluteFilePath());
    }
}

// A folder counts as usable only when it can be created and a file really lands in it.
void probe_writable(const QString& directory)
{
    // A FileError from creating the folder, writing the probe or removing it ends in the same
    // not_writable error. On success the folder exists afterwards, which resolve() uses to create
    // a new data folder.
    try {
        make_dirs(directory);
        // A name of its own: created new, never opened through whatever stands at a name, and
        // never another program's probe of the same moment.
        const QString probe = join(directory, write_probe_name());
        write_new_file_synced(probe, QByteArrayLiteral("ok"));
        remove_file(probe);
    } catch (const FileError& e) {
        throw not_writable_error(directory, fs_error_text(e));
    }
    discard_stale_probes(directory);
}

// Called with the state lock held.
void check_target(const QString& directory, const QString& program_dir)
{
    // The refusals come before the probe, because probing creates the folder and writes into it; a
    // refused place is left untouched.
    if (is_inside(directory, program_dir)) {
        throw DataDirError(
            QStringLiteral("inside_program"),
            QStringLiteral("数据目录不能放在程序目录里面：\n") + shown(directory)
                + QStringLiteral("\n\n程序目录（") + QFileInfo(program_dir).fileName()
                + QStringLiteral("）在升级或卸载时会被整体替换，数据放在里面就有被一起删掉的风险。"
                                 "请把它放到程序目录之外，推荐与程序目录同级的 ")
                + app_text(DATA_DIR_NAME) + QStringLiteral("。"),
            directory);
    }
    if (is_network_path(directory)) {
        throw DataDirError(QStringLiteral("network"),
                           QStringLiteral("数据目录不能放在网络共享上：\n") + shown(directory)
                               + QStringLiteral("\n\n数据库（SQLite）在网络盘上多机同时读写会损坏，请改到本机硬盘。"),
                           directory);
    }
    probe_writable(directory);
    // A synchronised folder is still accepted, only with a notice. Resolution can run several
    // times before the notices are fetched, so the same hint is not queued twice.
    const QString hint = sync_hint(directory);
    if (!hint.isEmpty() && !g_state.notices.contains(hint))
        g_state.notices.append(hint);
}

// The folder that holds the source tree, for development runs.
QString project_root()
{
    // Walks up from the executable until a folder has both "src" and "CMakeLists.txt": from
    // "/w/app/build/bin" it reaches "/w/app". If no parent qualifies, the executable's own folder
    // is the answer.
    const QString start = get_frozen_dir();
    QString cur = start;
    for (;;) {
        if (QFileInfo(join(cur, QStringLiteral("src"))).isDir()
            && QFileInfo(join(cur, QStringLiteral("CMakeLists.txt"))).isFile())
            return cur;
        const QString up = QFileInfo(cur).path();
        // The parent of the root is the root itself, which ends the walk.
        if (up == cur || up.isEmpty())
            return start;
        cur = up;
    }
}

// Called with the state lock held; may set the pending migration.
Resolved resolve()
{
    // The environment variable wins over everything else, including a stored pointer. A frozen
    // program then looks at the pointer, the folder beside the program and the per-user folder, in
    // that order.
    const QString env = qEnvironmentVariable(ENV_HOME);
    if (!env.isEmpty()) {
        const QString folder = normalize_path(env);
        // A development run only has to be able to write there, so it may point the variable at a
        // folder inside its own build tree.
        if (is_frozen())
            check_target(folder, get_frozen_dir());
        else
            probe_writable(folder);
        return {folder, QStringLiteral("env")};
    }
    // Without the variable a development run uses the source tree, and neither the pointer nor the
    // per-user folder is looked at.
    if (!is_frozen())
        return {project_root(), QStringLiteral("source")};

    const QString program_dir = get_frozen_dir();
    const QString pointer = read_data_pointer();
    if (!pointer.isEmpty()) {
        // Taken literally: a folder that is gone must be located by the user, never replaced.
        if (!QFileInfo(pointer).isDir()) {
            throw DataDirError(QStringLiteral("missing"),
                               QStringLiteral("找不到数据目录：\n") + shown(pointer)
                                   + QStringLiteral("\n\n可能是移动硬盘没有插上，或者这个文件夹被改名、搬走了。\n"
                                                    "数据还在原处时，点「重新定位」选中它就能继续用。"),
                               pointer);
        }
        check_target(pointer, program_dir);
        return {pointer, QStringLiteral("pointer")};
    }

    const QString sibling = default_data_dir();
    const QString legacy = get_legacy_data_dir();
    // There is no sibling folder when the program runs from below the temporary folder; the data
    // then goes to the per-user folder.
    if (sibling.isEmpty()) {
        probe_writable(legacy);
        return {legacy, QStringLiteral("legacy")};
    }
    if (QFileInfo(sibling).isDir()) {
        check_target(sibling, program_dir);
        // The sibling exists but has no database, while the older folder has one. The sibling is
        // still returned as the base, and the noted migration keeps ensure_writable_layout from
        // treating it as ready.
        if (!looks_like_data_dir(sibling) && looks_like_data_dir(legacy))
            g_state.migration = PendingMigration{legacy, sibling};
        return {sibling, QStringLiteral("sibling")};
    }
    // Here the sibling does not exist yet and is neither probed nor created; migrate_data makes it
    // when the copy starts.
    if (looks_like_data_dir(legacy)) {
        g_state.migration = PendingMigration{legacy, sibling};
        return {sibling, QStringLiteral("migrate")};
    }
    probe_writable(sibling);
    return {sibling, QStringLiteral("created")};
}

// The caller must hold g_mutex. `env` is kept on purpose: the empty `base` alone is enough to make
// get_writable_base_dir resolve again.
void reset_resolution_locked()
{
    g_state.base.clear();
    g_state.source.clear();
    g_state.issue.reset();
    g_state.migration.reset();
}

QString pointer_file() { return join(get_user_data_dir(), app_text(POINTER_FILE_NAME)); }

QString native_line_ends(const QString& text)
{
#ifdef Q_OS_WIN
    QString out = text;
    // The text must come in with bare "\n"; an existing "\r\n" would turn into "\r\r\n".
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return out;
#else
    return text;
#endif
}

void write_data_notice(const QString& base)
{
    const QString path = join(base, app_text(DATA_NOTICE_NAME));
    // An existing notice is left as it is, whatever it contains. Failing to write one is only
    // logged, so it never stops the start.
    if (QFileInfo::exists(path))
        return;
    try {
        atomic_write_text(path, data_notice_text());
    } catch (const std::exception& e) {
        qCDebug(lc_paths) << "写入数据目录说明文件失败" << e.what();
    }
}

// Called once the copy has passed its checks, so a note that cannot be written is logged and does
// not turn the migration into a failure.
void write_migration_note(const QString& legacy, const QString& target)
{
    try {
        atomic_write_bytes(join(legacy, app_text(MIGRATED_NOTE_NAME)),
                          native_line_ends(migration_note_text(target)).toUtf8());
    } catch (const std::exception& e) {
        qCDebug(lc_paths) << "写入迁移说明失败" << e.what();
    }
}

// Hidden and system entries are included so that the copy does not silently leave them out. "."
// and ".." are excluded, as copy_tree would otherwise descend into them.
QFileInfoList entries_of(const QString& dir)
{
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::NoSort);
}

// The database of a data folder ("data/vnk.db") and its transient companions. The database is
// copied through SQLite's online backup, which gives a consistent copy even while the running
// program writes it; the write-ahead log and shared-memory files are never copied byte by byte,
// since a log taken at another moment than the database file would damage the copy.
bool is_database_file(const QFileInfo& f)
{
    return f.fileName() == app_text(DB_FILE_NAME) && f.dir().dirName() == QLatin1String("data");
}

// The folder name counts as well: these files are passed over only directly inside a folder called
// "data", and a file of the same name elsewhere is copied like any other.
bool is_database_sidecar(const QFileInfo& f)
{
    const QString db = app_text(DB_FILE_NAME);
    const QString name = f.fileName();
    return f.dir().dirName() == QLatin1String("data")
           && (name == db + QLatin1String("-wal") || name == db + QLatin1String("-shm")
               || name == db + QLatin1String("-journal"));
}

// Online backup of `from` into `to` (through "<to>.part", renamed at the end); the companions of
// an earlier copy at `to` are removed first. A source that is not a database is copied as a
// plain file, so that the check after the copy reports it. Raises FileError.
void copy_database(const QString& from, const QString& to)
{
    check_file_fault(FileOp::Copy, from);
    const QString part = to + QStringLiteral(".part");
    // A partial file left by an interrupted copy must go first, or the backup would open it as its
    // destination.
    discard_file(part);
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    // Works at any stage, since sqlite3_close() accepts a null handle. A handle can exist even
    // after a failed open, so both are closed on every way out.
    auto close_both = [&]() {
        sqlite3_close(dst);
        sqlite3_close(src);
        dst = src = nullptr;
    };
    int rc = sqlite3_open_v2(QFile::encodeName(from).constData(), &src, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(src, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
        close_both();
        copy_file_with_metadata(from, to);
        return;
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_open_v2(QFile::encodeName(part).constData(), &dst,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(sqlite3_errstr(rc));
        close_both();
        discard_file(part);
        throw FileError(EIO, QStringLiteral("backup ") + text, from);
    }
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    if (!backup) {
        // A failed sqlite3_backup_init() leaves its error in the destination handle, and the text
        // has to be copied before that handle is closed.
        const QString text = QString::fromUtf8(sqlite3_errmsg(dst));
        close_both();
        discard_file(part);
        throw FileError(EIO, QStringLiteral("backup ") + text, from);
    }
    // Counts the waits of the whole copy and is not set back after a successful step: 600 waits of
    // 50 ms make 30 seconds. Giving up leaves `rc` at busy or locked, which the check below treats
    // as a failure.
    int busy_rounds = 0;
    do {
        // Copies 256 pages at a time. The source is not locked between the steps, so the running
        // program can still write to it.
        rc = sqlite3_backup_step(backup, 256);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (++busy_rounds > 600)
                break;   // a writer held the database for half a minute
            sqlite3_sleep(50);
        }
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Finishing releases the backup and leaves any error of it in `dst`, so it has to come before
    // sqlite3_errcode() and before the handles are closed.
    sqlite3_backup_finish(backup);
    const int final_rc = rc == SQLITE_DONE ? sqlite3_errcode(dst) : rc;
    close_both();
    if (rc != SQLITE_DONE || (final_rc != SQLITE_OK && final_rc != SQLITE_DONE)) {
        discard_file(part);
        throw FileError(EIO, QStringLiteral("backup ") + QString::fromUtf8(sqlite3_errstr(rc)), from);
    }
    // A write-ahead log or journal left from an earlier copy would be taken as belonging to the
    // new database and could damage it, so these go before the new file takes the name.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        discard_file(to + QLatin1String(suffix));
    // The content is forced to disk before the rename; otherwise a power loss could leave the
    // final name on a file that is not fully written.
    sync_file(part);
    rename_replace(part, to);
}

// Copies a folder tree into `to`, merging into existing folders and overwriting files. Keeps
// going after a failure and collects every failure's text.
void copy_tree(const QString& from, const QString& to, QStringList& errors, QStringList& chain)
{
    const QString canonical = QFileInfo(from).canonicalFilePath();
    // `chain` holds the real paths of the folders from the top down to this one. If "a/b/up" links
    // to "a", then "a" is already in it, and following the link would never end.
    if (chain.contains(canonical)) {
        errors.append(QStringLiteral("%1 → %2：%3").arg(shown(from), shown(to), QStringLiteral("链接指回上层目录")));
        return;
    }
    try {
        make_dirs(to);
    } catch (const FileError& e) {
        errors.append(fs_error_text(e));
        return;
    }
    // An unreadable folder lists as empty, which would otherwise pass for a complete copy.
    if (!QDir(from).isReadable()) {
        errors.append(QStringLiteral("%1：无法读取目录").arg(shown(from)));
        return;
    }
    chain.append(canonical);
    for (const QFileInfo& entry : entries_of(from)) {
        const QString dest = join(to, entry.fileName());
        // isDir() follows links, so a link to a folder arrives in the copy as a real folder with
        // its contents.
        if (entry.isDir()) {
            copy_tree(entry.filePath(), dest, errors, chain);
            continue;
        }
        if (is_database_sidecar(entry))
            continue;   // its content reaches the copy through the database's own backup
        try {
            if (is_database_file(entry))
                copy_database(entry.filePath(), dest);
            else
                copy_file_with_metadata(entry.filePath(), dest);
        } catch (const FileError& e) {
            errors.append(fs_error_text(e));
        }
    }
    // Only the current line of ancestors is kept, so a folder that two separate links lead to is
    // copied twice and not reported as a loop. The returns above happen before the append, which
    // keeps the list balanced.
    chain.removeLast();
    // Done last, because adding entries changes the folder's modification time.
    copy_dir_metadata(from, to);
}

// Database companions are left out because copy_tree does not copy them either; otherwise a log
// beside the old database would make the new folder look one file short. A root that does not
// exist counts as 0.
qint64 count_files(const QString& root)
{
    if (!QFileInfo(root).isDir())
        return 0;
    qint64 n = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isDir() && !is_database_sidecar(it.fileInfo()))
            ++n;
    }
    return n;
}

Result check_sqlite(const QString& db_path)
{
    // A missing database passes here. migrate_data catches that case afterwards with
    // looks_like_data_dir().
    if (!QFileInfo(db_path).isFile())
        return Result::success();
    QString uri_path = QDir::fromNativeSeparators(QFileInfo(db_path).absoluteFilePath());
    if (!uri_path.startsWith(QLatin1Char('/')))
        uri_path.prepend(QLatin1Char('/'));   // "C:/x" → "/C:/x"
    // Characters with a meaning in a URI have to be escaped, or they would cut the path short:
    // "/data/a b#1/x.db" becomes "file:/data/a%20b%231/x.db?mode=ro".
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(uri_path, "/:") + "?mode=ro";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // The handle is null only when SQLite could not allocate one; the general text for the code is
    // used then. Call this before sqlite3_close(), since the message belongs to the handle.
    auto error_text = [&]() { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc)); };
    if (rc != SQLITE_OK) {
        const QString text = error_text();
        sqlite3_close(db);
        return Result::failure(QStringLiteral("数据库自检出错：") + text);
    }
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = error_text();
        sqlite3_close(db);
        return Result::failure(QStringLiteral("数据库自检出错：") + text);
    }
    // A sound database gives a single row "ok". A damaged one gives a row for each problem, and
    // only the first of them is reported.
    rc = sqlite3_step(stmt);
    Result result;
    if (rc == SQLITE_ROW) {
        const auto* txt = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const QString answer = txt ? QString::fromUtf8(txt) : QString();
        result = answer.toLower() == QLatin1String("ok")
                     ? Result::success()
                     : Result::failure(QStringLiteral("数据库自检未通过：") + answer);
    } else if (rc == SQLITE_DONE) {
        result = Result::failure(QStringLiteral("数据库自检未通过：无结果"));
    } else {
        result = Result::failure(QStringLiteral("数据库自检出错：") + error_text());
    }
    // The statement has to go first, as sqlite3_close() refuses to close a handle that still has
    // one. The texts in `result` are already copies.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

}  // namespace

// --- Write probe -----------------------------------------------------------------------------

QString write_probe_name()
{
    // Gives the prefix, the process id and eight hex digits padded with zeros, as in
    // "<prefix>-4711-00ab12cd". The prefix has to stay in front, because discard_stale_probes()
    // searches by it.
    return QStringLiteral("%1-%2-%3")
        .arg(QString::fromLatin1(WRITE_PROBE_NAME))
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// --- Texts -----------------------------------------------------------------------------------

QString data_notice_text()
{
    return QStringLiteral(
        "这个目录是「Varnook」的全部业务数据，不是缓存，也不是安装残留。\n"
        "\n"
        "  data\\      数据库：客户资料、商品信息、报价单、合同、单据、收款记录\n"
        "  output\\    生成的合同与报价 PDF\n"
        "  config\\    公司信息与软件设置\n"
        "  seals\\     电子印章图片\n"
        "  templates\\ 单据模板\n"
        "  backups\\   历史备份\n"
        "\n"
        "请勿删除、移动或重命名本目录。本目录与程序目录（VNKQuote）是分开的两个\n"
        "文件夹：卸载或重装软件不会删除这里的内容；升级后程序会自动找到这里，\n"
        "继续使用原有数据。要换电脑，请整体复制本目录（先把软件退出）。\n"
        "\n"
        "软件里「设置 → 数据与备份 → 数据位置」可以看到当前路径。\n");
}

QString migration_note_text(const QString& target)
{
    return QStringLiteral("Varnook · 数据已迁移\n"
                          "\n"
                          "本目录里的数据已完整复制到：")
           + shown(target)
           + QStringLiteral("\n"
                            "\n"
                            "程序现在使用新位置的数据，这里保留的是迁移前的副本。\n"
                            "确认新位置一切正常（客户、单据都能看到）之后，可以手动删除本目录。\n"
                            "旧目录里如果有 output / backups，也已一并复制过去。");
}

DataDirError::DataDirError(const QString& code, const QString& message, const QString& path)
    : UserError(message), code_(code), path_(path)
{
}

// --- Resolution ------------------------------------------------------------------------------

QString get_writable_base_dir()
{
    const QString env = qEnvironmentVariable(ENV_HOME);
    Resolved resolved;
    {
        // The mutex has to be recursive: resolve() runs while it is held and calls is_frozen(),
        // which locks it again.
        QMutexLocker lock(&g_mutex);
        // `env` is unset before the first call, so even an empty variable counts as a change then.
        // Later only a different value discards the cached folder.
        if (!g_state.env || *g_state.env != env) {
            reset_resolution_locked();
            g_state.env = env;
        }
        if (!g_state.base.isEmpty())
            return g_state.base;
        try {
            resolved = resolve();
        } catch (const DataDirError& e) {
            g_state.migration.reset();
            // Stored as well as thrown, so that pending_issue() can still report it after the
            // exception has been handled.
            g_state.issue = e;
            throw;
        }
        g_state.base = resolved.first;
        g_state.source = resolved.second;
        g_state.issue.reset();
    }
    // Reached only after a fresh resolution, since a cached folder has already returned above; the
    // lock is released by now.
    qCInfo(lc_paths, "数据目录：%s（来源 %s）", qUtf8Printable(shown(resolved.first)),
           qUtf8Printable(resolved.second));
    return resolved.first;
}

std::optional<DataDirError> pending_issue()
{
    QMutexLocker lock(&g_mutex);
    return g_state.issue;
}

std::optional<PendingMigration> pending_migration()
{
    QMutexLocker lock(&g_mutex);
    return g_state.migration;
}

QString resolved_source()
{
    QMutexLocker lock(&g_mutex);
    return g_state.source;
}

std::optional<DataDirError> retry_resolution()
{
    {
        // The lock covers only the reset; get_writable_base_dir takes it again for the new
        // attempt. Exceptions other than DataDirError pass through to the caller.
        QMutexLocker lock(&g_mutex);
        reset_resolution_locked();
    }
    try {
        get_writable_base_dir();
    } catch (const DataDirError& e) {
        return e;
    }
    return std::nullopt;
}

void use_data_dir(const QString& directory, const QString& source)
{
    // The folder is adopted without the checks of check_target(), so the caller has to be sure of
    // it beforehand.
    const QString folder = normalize_path(directory);
    {
        QMutexLocker lock(&g_mutex);
        g_state.base = folder;
        g_state.source = source;
        g_state.issue.reset();
        g_state.migration.reset();
        // Without a recorded value the next get_writable_base_dir would see the variable as
        // changed and throw the adopted folder away.
        if (!g_state.env)
            g_state.env = qEnvironmentVariable(ENV_HOME);
    }
    // Written after the lock is released. If this fails it is logged, and the folder still applies
    // to the current run.
    write_data_pointer(folder);
}

void fallback_to_legacy(const QString& legacy)
{
    use_data_dir(legacy, QStringLiteral("legacy"));
}

QStringList pop_notices()
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    // The swap empties the stored list in the same step, so a notice is handed out once.
    out.swap(g_state.notices);
    return out;
}

QString sync_hint(const QString& path)
{
    // Looks for the name anywhere in the path and ignores case, so a folder that merely has such a
    // word in its name triggers the hint too.
    const QString lower = path.toLower();
    if (lower.contains(QLatin1String("onedrive")))
        return QStringLiteral("当前数据目录在 OneDrive 同步范围内。数据库文件被同步工具多端同时改写会损坏，"
                              "建议把软件装到本地盘（如 D:\\VNKQuote）。");
    static const QStringList markers = {QStringLiteral("dropbox"), QStringLiteral("坚果云"),
                                        QStringLiteral("nutstore"), QStringLiteral("googledrive"),
                                        QStringLiteral("百度网盘")};
    for (const QString& m : markers) {
        if (lower.contains(m))
            return QStringLiteral("当前数据目录在「") + m
                   + QStringLiteral("」同步范围内。数据库文件被同步工具多端同时改写会损坏，建议换到本地盘。");
    }
    return {};
}

bool looks_like_data_dir(const QString& directory)
{
    // Only asks whether the database file is there, without opening it; its content is the
    // business of check_sqlite().
    return !directory.isEmpty() && QFileInfo(directory).isDir()
           && QFileInfo(join(join(directory, QStringLiteral("data")), app_text(DB_FILE_NAME))).isFile();
}

bool is_inside(const QString& child, const QString& parent)
{
    // Both sides are normalised first, so a folder reached through a link is compared by its real
    // place. The same folder counts as inside itself.
    const QString c = normalize_path(child);
    const QString p = normalize_path(parent);
    if (c.compare(p, PATH_CASE) == 0)
        return true;
    // The closing slash keeps neighbours apart: "/opt/app2" starts with "/opt/app" but not with
    // "/opt/app/".
    const QString prefix = p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/');
    return c.startsWith(prefix, PATH_CASE);
}

bool is_network_path(const QString& path) { return drive_probe()->is_network_path(path); }

// --- Pointer ---------------------------------------------------------------------------------

#ifdef Q_OS_WIN
namespace {
QString registry_key()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%2").arg(app_text(APP_ORG), app_text(APP_ID));
}
}  // namespace

QString read_data_pointer()
{
    QSettings reg(registry_key(), QSettings::NativeFormat);
    return reg.value(app_text(POINTER_VALUE)).toString();
}

bool write_data_pointer(const QString& directory)
{
    QSettings reg(registry_key(), QSettings::NativeFormat);
    reg.setValue(app_text(POINTER_VALUE), QDir::toNativeSeparators(directory));
    // setValue() may only change the value in memory; sync() writes it out, and the status is
    // meaningful only after that.
    reg.sync();
    if (reg.status() != QSettings::NoError) {
        qCWarning(lc_paths, "写入数据位置指针失败：%s", qUtf8Printable(shown(directory)));
        return false;
    }
    return true;
}
#else
QString read_data_pointer()
{
    // A missing file, broken JSON and a missing or null key all give an empty text, which
    // resolve() takes as no pointer being set.
    QFile f(pointer_file());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonValue v = doc.object().value(QLatin1String(POINTER_KEY));
    if (v.isUndefined() || v.isNull())
        return {};
    return value_text(v.toVariant());
}

bool write_data_pointer(const QString& directory)
{
    // Errors end in a log line and `false` instead of an exception, so use_data_dir can carry on.
    try {
        make_dirs(get_user_data_dir());
        QJsonObject obj;
        obj.insert(QLatin1String(POINTER_KEY), directory);
        atomic_write_text(pointer_file(), QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Indented)));
        return true;
    } catch (const std::exception& e) {
        qCWarning(lc_paths, "写入数据位置指针失败：%s %s", qUtf8Printable(shown(directory)), e.what());
        return false;
    }
}
#endif

// --- Folders ---------------------------------------------------------------------------------

bool is_frozen()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_frozen_override)
            return *g_frozen_override;
    }
    return VNK_FROZEN != 0;
}

QString get_frozen_dir() { return executable_dir(); }

QString get_app_name() { return app_text(APP_ID); }

QString get_user_data_dir(const QString& app_name)
{
    const QString name = app_name.isEmpty() ? get_app_name() : app_name;
    // APPDATA is honoured on every platform when it is set; otherwise the same layout is built
    // below the home folder.
    const QString appdata = qEnvironmentVariable("APPDATA");
    if (!appdata.isEmpty())
        return join(QDir::fromNativeSeparators(appdata), name);
    return join(join(join(home_dir(), QStringLiteral("AppData")), QStringLiteral("Roaming")), name);
}

QString get_legacy_data_dir() { return get_user_data_dir(app_text(APP_ID)); }

QString default_data_dir()
{
    const QString program_dir = get_frozen_dir();
    // Data must not be put beside a program running from the temporary folder, where it could be
    // cleared away. Otherwise a program in "D:/Apps/Prog" gets a folder directly in "D:/Apps".
    if (under_temp(program_dir))
        return {};
    return join(QFileInfo(program_dir).path(), app_text(DATA_DIR_NAME));
}

// --- Layout and migration --------------------------------------------------------------------

Result migrate_data(const QString& legacy_in, const QString& target_in, const MigrationProgress& progress)
{
    const QString legacy = normalize_path(legacy_in);
    const QString target = normalize_path(target_in);
    if (!QFileInfo(legacy).isDir())
        return Result::failure(QStringLiteral("旧数据目录不存在：") + shown(legacy));
    // A target inside the source would be copied into itself. Since is_inside() also accepts equal
    // paths, moving a folder onto itself is refused here too.
    if (is_inside(target, legacy))
        return Result::failure(QStringLiteral("新位置不能放在旧目录里面"));
    make_dirs(target);

    QFileInfoList entries = entries_of(legacy);
    // A directory listing has no fixed order; sorting makes the progress messages come in the same
    // order each time.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.filePath().compare(b.filePath(), PATH_CASE) < 0;
    });
    const QString note_name = app_text(MIGRATED_NOTE_NAME);
    const QString lock_name = app_text(LOCK_FILE_NAME);
    for (const QFileInfo& entry : std::as_const(entries)) {
        // Skipped only at the top level. The same names deeper in the tree are copied and counted,
        // which is why the corrections below look at the top level alone.
        if (entry.fileName() == note_name || entry.fileName() == lock_name)
            continue;
        if (progress)
            progress(entry.fileName());
        const QString dest = join(target, entry.fileName());
        if (entry.isDir()) {
            QStringList errors;
            // Starts with the old folder itself, so a link deeper down that leads back to it is
            // recognised as a loop.
            QStringList chain{QFileInfo(legacy).canonicalFilePath()};
            // Failures within one top-level folder are collected, and the migration stops before
            // the next one. What was already copied stays in the target, and a later run merges
            // over it.
            copy_tree(entry.filePath(), dest, errors, chain);
            if (!errors.isEmpty())
                return Result::failure(QStringLiteral("复制「」失败：") + errors.join(QStringLiteral("；")));
        } else {
            try {
                copy_file_with_metadata(entry.filePath(), dest);
            } catch (const FileError& e) {
                return Result::failure(QStringLiteral("复制「") + shown(e.path()) + QStringLiteral("」失败：")
                                       + fs_error_text(e));
            }
        }
    }

    // The note of an earlier migration is never copied, so it is not counted either; counting
    // it would fail every later move of a folder that once was migrated away from.
    qint64 old_count = count_files(legacy);
    if (QFileInfo(join(legacy, note_name)).isFile())
        --old_count;
    if (QFileInfo(join(legacy, lock_name)).isFile())
        --old_count;
    qint64 new_count = count_files(target);
    if (QFileInfo(join(target, lock_name)).isFile())
        --new_count;   // the lock of the process that is moving the data there
    // Only too few files is an error. The target may already hold files of its own, and folder
    // links are copied as real folders although the count of the source does not follow them. With
    // 12 files in the source, 15 in the target pass and 11 fail.
    if (new_count < old_count) {
        return Result::failure(QStringLiteral("复制后文件数对不上（源 %1 个，新位置 %2 个）").arg(old_count).arg(new_count));
    }
    const Result db_check =
        check_sqlite(join(join(target, QStringLiteral("data")), app_text(DB_FILE_NAME)));
    if (!db_check.ok)
        return db_check;
    // Needed after the check above, which lets a missing database through.
    if (!looks_like_data_dir(target))
        return Result::failure(QStringLiteral("新位置里没有找到数据库，迁移中止"));
    // The note is the only thing written to the old folder, and only after every check has passed.
    write_migration_note(legacy, target);
    qCInfo(lc_paths, "数据迁移完成：%s → %s（%lld 个文件）", qUtf8Printable(shown(legacy)),
           qUtf8Printable(shown(target)), static_cast<long long>(new_count));
    return Result::success();
}

QString ensure_writable_layout()
{
    const QString base = get_writable_base_dir();
    // Stops before anything is created, so the layout is not set up in the new folder while the
    // old data still waits to be moved.
    if (const std::optional<PendingMigration> m = pending_migration()) {
        throw DataDirError(QStringLiteral("migration_pending"),
                           QStringLiteral("旧数据还没有迁移到新位置：\n") + shown(m->legacy)
                               + QStringLiteral("\n→ ") + shown(m->target),
                           m->target);
    }
    make_dirs(base);
    for (const char* sub : LAYOUT_SUBDIRS)
        make_dirs(join(base, QString::fromLatin1(sub)));
    write_data_notice(base);
    return base;
}

QString set_working_directory()
{
    QString folder;
    try {
        folder = ensure_writable_layout();
    } catch (const DataDirError& e) {
        {
            // A pending migration is raised by ensure_writable_layout and has not been stored by
            // the resolution, so it is recorded here for pending_issue().
            QMutexLocker lock(&g_mutex);
            g_state.issue = e;
        }
        // The start goes on in a temporary folder, so the stored issue can still be dealt with.
        // The shared temporary folder is the last resort.
        folder = private_temp_dir(get_app_name() + QStringLiteral("-startup"));
        if (folder.isEmpty())
            folder = QDir::tempPath();
        qCWarning(lc_paths, "数据目录暂不可用，工作目录退到临时目录：%s", qUtf8Printable(e.message()));
    }
    if (!QDir::setCurrent(folder))
        throw FileError(errno ? errno : ENOENT, QStringLiteral("chdir"), folder);
    return folder;
}

QString get_resource_base_dir()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_resource_base_override)
            return *g_resource_base_override;
    }
    return is_frozen() ? get_frozen_dir() : project_root();
}

QString get_logos_dir()
{
    // Resolves the data folder first, so a folder that cannot be used surfaces here as a
    // DataDirError. get_seals_dir() works the same way.
    const QString dir = join(get_writable_base_dir(), QStringLiteral("logos"));
    make_dirs(dir);
    return dir;
}

QString get_seals_dir()
{
    const QString dir = join(get_writable_base_dir(), QStringLiteral("seals"));
    make_dirs(dir);
    return dir;
}

QStringList get_font_fallback_dirs()
{
    QStringList out;
    // The fonts shipped with the program lie in resources/fonts; a "fonts" folder beside the
    // program and one in the data folder are searched after it.
    for (const QString& candidate : {join(get_resource_base_dir(), QStringLiteral("resources/fonts")),
                                     join(get_resource_base_dir(), QStringLiteral("fonts")),
                                     join(get_writable_base_dir(), QStringLiteral("fonts"))}) {
        // Normalised before comparing, so two spellings of one folder count as one. In a
        // development run without overrides both "fonts" candidates lie in the source tree, and
        // the three candidates shrink to two. Folders that do not exist stay in the list.
        const QString abs = normalize_path(candidate);
        bool seen = false;
        for (const QString& have : std::as_const(out))
            seen = seen || have.compare(abs, PATH_CASE) == 0;
        if (!seen)
            out.append(abs);
    }
    return out;
}

// --- Test hooks ------------------------------------------------------------------------------

void set_frozen_for_tests(std::optional<bool> frozen)
{
    QMutexLocker lock(&g_mutex);
    // An empty value hands the decision back to the build setting.
    g_frozen_override = frozen;
}

void set_resource_base_dir_for_tests(std::optional<QString> directory)
{
    QMutexLocker lock(&g_mutex);
    g_resource_base_override = std::move(directory);
}

void reset_runtime_paths_for_tests()
{
    QMutexLocker lock(&g_mutex);
    // Goes further than reset_resolution_locked(): the notices and the remembered environment
    // value are cleared as well. The two overrides above are not part of the state and stay in
    // force.
    g_state = State{};
}
