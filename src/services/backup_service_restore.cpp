// Restore of a snapshot, and the completion of one the process did not live to finish.
//
// The restore runs in three phases, and the live data change only in the last:
// 1. plan: read what the snapshot holds, merge the settings (folder settings of the snapshot
//    that lead out of the data folder are dropped), check the snapshot database's version;
// 2. stage, under a journal in state "staging": the database is copied beside the live one (its
//    check runs beside the rest of the staging, the snapshot of the current data included, and
//    ends before the commit), then that snapshot is taken, then every other state file is
//    written beside its target under a temporary name and each missing picture and document is
//    copied into a staging folder next to its tree; the live database's log is folded into the
//    file and the current files are kept aside under a second name;
// 3. commit: the journal turns to "commit", each staged file takes its target's place with one
//    rename (the database last), and the staged pictures and documents are moved in.
// Until the journal says "commit" nothing of the snapshot is visible under a live name. A
// failure before it removes what was staged; a failure during the renames turns the journal to
// "rollback" and puts the kept files back. A process that dies is rolled forward ("commit") or
// back ("staging", "rollback") from the journal at the next start, so the data are always wholly
// the old or wholly the restored ones.
//
// A restore that cannot be settled at once (another program holds the database, the folder takes
// no writes) is tried again until it is. Meanwhile the store takes no writes, since settling would
// replace what they changed; a file changed all the same (by another program) is kept beside its
// place under a name of its own, and the user is told which is which.

#include <QCoreApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sqlite3.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "database/db_users.h"
#include "database/ranking_lines.h"
#include "database/schema_guard.h"
#include "database/sqlite_db.h"
#include "database/sqlite_manager.h"
#include "services/backup_service.h"
#include "services/backup_service_p.h"
#include "utils/platform/atomic_write.h"
#include "utils/platform/file_layer.h"
#include "utils/platform/runtime_paths.h"
#include "utils/settings/settings_ini.h"
#include "utils/text/text_util.h"

using namespace backup_detail;

namespace {

const QString STAGED_SUFFIX = QStringLiteral(".vnk-restore-new");
const QString KEPT_SUFFIX = QStringLiteral(".vnk-restore-old");
const QString JOURNAL_NAME = QStringLiteral("restore_pending.json");
constexpr int SEAL_BUSY_TIMEOUT_MS = 5000;

const QString IN_USE_TEXT = QStringLiteral("数据库文件正被占用，无法安全替换。\n请先关闭其它正在使用数据的窗口或操作，再重试恢复。");

enum class Kind { Settings, Company, Database, Seal, Template, Logo, Image, Output };


// A state file put back: the staged copy replaces the target.
struct Replace {
    Kind kind;
    QString source;      // the snapshot's file; empty for the merged settings
    QString text;        // the merged settings
    QString target;
    bool existed = false;
    // Device and inode of the staged file and of the kept one once made ("" before): a rename
    // moves the inode, so a journal read back later tells a step done from a file gone missing.
    QString staged_id;
    QString kept_id;
    // stamp_of() the target and the staged file when the commit began ("" before, and in
    // journals of older versions): recovery tells by them whether a file changed since.
    QString live_stamp;
    QString staged_stamp;
    // content_of() the staged file and of the target when the commit began ("" before, in
    // journals of older versions, and for a target that did not exist): in a folder copied or
    // moved since, identities and times prove nothing, contents do.
    QString live_content;
    QString staged_content;
    QString staged() const { return target + STAGED_SUFFIX; }
    QString kept() const { return target + KEPT_SUFFIX; }
};

// A snapshot tree whose missing files are added below `target`. They are staged in `staging`,
// a folder inside `anchor` (the target itself, or its nearest folder that exists), at their path
// relative to `anchor`, and moved from there to the same path below `anchor` on commit: one
// rename each, on the target's own volume.
struct AddRoot {
    Kind kind;
    QString source;
    QString target;
    QString anchor;
    QString staging;
};

// A picture or document added back where nothing stands.
struct Add {
    int root;
    QString source;
    QString target;
    QString staged;
};

struct Plan {
    QList<Replace> replaces;
    QList<AddRoot> roots;
    QList<Add> adds;
    QStringList warnings;
    int files_skipped = 0;   // state files of the snapshot that cannot go where they belong
    int adds_skipped = 0;    // pictures and documents likewise
    int links_skipped = 0;   // links and other entries that are not plain files
    bool trees = false;      // the snapshot holds pictures or documents, missing or not
    // Read from the journal of a data folder copied or moved since: its files are other files
    // than those the journal saw, only their size and modification time can be compared.
    bool relocated = false;
    bool empty() const { return replaces.isEmpty() && adds.isEmpty() && !trees; }
};

QString journal_path(const QString& base) { return join(join(base, QStringLiteral("data")), JOURNAL_NAME); }

QString id_of(const FileStat& st) { return st.exists ? QStringLiteral("%1:%2").arg(st.device).arg(st.inode) : QString(); }
QString id_of(const QString& path) { return id_of(lstat_of(path)); }
// Identity, size and modification time ("device:inode:size:mtime"): a write in place changes
// it, and so does a file put in its place; "" for nothing there.
QString stamp_of(const QString& path)
{
    const FileStat st = lstat_of(path);
    return st.exists ? QStringLiteral("%1:%2:%3").arg(id_of(st)).arg(st.size).arg(st.mtime_ns) : QString();
}
// What a file holds, as a copy or a move of its folder keeps it: a database by its identity
// (SQLiteManager::_file_id, which every restore gives anew to the file it puts in place), any
// other file by the hash of its bytes. "" for nothing there, or a database without a readable one.
QString content_of(Kind kind, const QString& path)
{
    if (!lstat_of(path).is_file)
        return {};
    try {
        if (kind == Kind::Database) {
            Connection c = Connection::open(path, Connection::Mode::ReadOnly);
            const QString id = SQLiteManager::_file_id(c);
            return id.isEmpty() ? QString() : QStringLiteral("db:") + id;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&f))
            return {};
        return QStringLiteral("sha256:") + QString::fromLatin1(hash.result().toHex());
    } catch (const std::exception& e) {
        qCInfo(lc_backup, "读不出 %s 的内容标识：%s", qUtf8Printable(path), e.what());
        return {};
    }
}

// Whether two stamps name the same file as it was; in a copied or moved folder (`relocated`) the
// same size and modification time, which copies keep.
bool same_stamp(const QString& a, const QString& b, bool relocated)
{
    return relocated ? a.section(QLatin1Char(':'), 2) == b.section(QLatin1Char(':'), 2) : a == b;
}

// Removes a file that must go; a file already gone is fine, any other failure raises.
void remove_if_present(const QString& path)
{
    try {
        remove_file(path);
    } catch (const FileError& e) {
        if (!e.not_found())
            throw;
    }
}

// The reason of a failure for the user, in Chinese; the technical text goes to the log where the
// failure is caught.
QString describe(const std::exception& e)
{
    if (const auto* u = dynamic_cast<const UserError*>(&e))
        return u->message();
    if (const auto* f = dynamic_cast<const FileError*>(&e)) {
        if (f->disk_full())
            return QStringLiteral("磁盘空间不足：%1").arg(f->path());
        if (f->error_number() == EACCES || f->error_number() == EPERM || f->error_number() == EROFS)
            return QStringLiteral("没有写入权限：%1").arg(f->path());
        return QStringLiteral("文件读写失败：%1（详见日志）").arg(f->path());
    }
    if (dynamic_cast<const SqlError*>(&e))
        return QStringLiteral("数据库读写失败（详见日志）");
    return QStringLiteral("出现意外错误（详见日志）");
}

// The snapshot's own files are taken only when they are plain files and plain folders: a link in
// a snapshot could point anywhere.
bool plain_file(const QString& path) { return lstat_of(path).is_file; }
bool plain_dir(const QString& path) { return lstat_of(path).is_dir; }
bool ours(const QString& name) { return name.endsWith(STAGED_SUFFIX) || name.endsWith(KEPT_SUFFIX); }
QString last_part(const QString& rel) { return rel.section(QLatin1Char('/'), -1); }

SettingsIni read_ini(const QString& path, const QString& what)
{
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw std::runtime_error(f.errorString().toStdString());
        return SettingsIni::parse_utf8(bytes);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "读取 %s 失败：%s", qUtf8Printable(path), e.what());
        throw UserError(QStringLiteral("%1无法读取（格式不对或已损坏），已停止恢复，当前数据未改动：\n%2").arg(what, path));
    }
}

// A settings key that names a folder.
bool folder_key(const QString& key)
{
    const QString k = key.toLower();
    return k == QLatin1String("dir") || k.endsWith(QLatin1String("_dir"));
}

// The value as the program reads it (references expanded); nullopt when it is missing or cannot be
// read.
std::optional<QString> readable(const SettingsIni& ini, const QString& section, const QString& key)
{
    try {
        return ini.get(section, key);
    } catch (const SettingsIniError&) {
        return std::nullopt;
    }
}

// Every section of the snapshot's settings except the backup options (in any spelling) is taken
// over key by key; sections and keys only the current file has stay. A folder setting of the
// snapshot that leads out of the data folder is dropped: the current value stays (logged, and
// told in `warnings`).
SettingsIni merge_settings(const QString& current_file, const QString& snap_ini, QStringList& warnings)
{
    const SettingsIni current = lstat_of(current_file).exists ? read_ini(current_file, QStringLiteral("当前设置文件"))
                                                              : SettingsIni();
    SettingsIni merged = current;
    const SettingsIni snap = read_ini(snap_ini, QStringLiteral("备份中的设置文件"));
    for (const QString& section : snap.sections()) {
        if (section.toLower() == QLatin1String(BACKUP_SECTION))
            continue;
        if (!merged.has_section(section))
            merged.add_section(section);
        for (const QString& key : snap.keys(section))
            merged.set(section, key, snap.get_raw(section, key).value_or(QString()));
    }
    // Values refer to each other, so a dropped one can change another: repeat until none moves.
    // A value that reads as the current one is no change, wherever it points.
    for (bool again = true; again;) {
        again = false;
        for (const QString& section : merged.sections()) {
            if (section.toLower() == QLatin1String(BACKUP_SECTION))
                continue;
            for (const QString& key : merged.keys(section)) {
                if (!folder_key(key))
                    continue;
                const std::optional<QString> now = readable(merged, section, key);
                const std::optional<QString> before =
                    current.has_section(section) ? readable(current, section, key) : std::nullopt;
                if (now && (now == before || !leaves_data_folder(*now)))
                    continue;
                const QString shown = now.value_or(merged.get_raw(section, key).value_or(QString()));
                qCWarning(lc_backup, "备份中的设置 [%s] %s = %s 不在数据目录内或无法读取，保留当前值", qUtf8Printable(section),
                          qUtf8Printable(key), qUtf8Printable(shown));
                warnings << QStringLiteral("备份中的设置「%1」指向数据目录之外（%2），已忽略这一项，保留当前设置。").arg(key, shown);
                if (before)
                    merged.set(section, key, QString(*before).replace(QLatin1String("%"), QLatin1String("%%")));
                else
                    merged.remove(section, key);
                again = true;
            }
        }
    }
    return merged;
}

void check_snapshot_version(const QString& path)
{
    int version = 0;
    try {
        version = read_db_version(path);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "读取备份数据库 %s 失败：%s", qUtf8Printable(path), e.what());
        throw UserError(QStringLiteral("备份中的数据库已损坏，不能用它恢复：\n%1").arg(path));
    }
    if (version > SCHEMA_VERSION)
        throw UserError(QStringLiteral("备份中的数据库来自更新版本的程序（数据结构版本 %1，本程序支持到 %2），不能在此版本中恢复。\n请先升级程序再恢复。")
                            .arg(version)
                            .arg(SCHEMA_VERSION));
}

// Files directly inside a snapshot folder that overwrite or join those of `target_dir`.
void plan_flat(Plan& plan, Kind kind, const QString& snap_dir, const QString& target_dir)
{
    if (!plain_dir(snap_dir))
        return;
    for (const DirEntry& e : list_dir(snap_dir)) {
        if (ours(e.name))
            continue;
        if (!plain_file(e.path)) {
            if (!plain_dir(e.path)) {
                qCWarning(lc_backup, "跳过备份中的 %s：不是普通文件", qUtf8Printable(e.path));
                ++plan.links_skipped;
            }
            continue;
        }
        const QString target = join(target_dir, e.name);
        const FileStat t = lstat_of(target);
        if (t.is_dir) {
            qCWarning(lc_backup, "恢复 %s 失败：%s", qUtf8Printable(target), "a folder stands there");
            ++plan.files_skipped;
            continue;
        }
        plan.replaces.append({kind, e.path, {}, target, t.exists, {}, {}, {}, {}, {}, {}});
    }
}

QString nearest_existing(const QString& path)
{
    QString p = path;
    while (!lstat_of(p).exists) {
        const QString up = QFileInfo(p).path();
        if (up == p)
            break;
        p = up;
    }
    return p;
}

// The files of a snapshot tree that are missing under `target_root`. Only plain folders of the
// snapshot are entered, and nothing is written where the live tree leads out of its root.
void plan_missing(Plan& plan, Kind kind, const QString& snap_root, const QString& target_root)
{
    if (!plain_dir(snap_root))
        return;
    plan.trees = true;
    const QString anchor = nearest_existing(target_root);
    const QString tag = kind == Kind::Image ? QStringLiteral("images") : QStringLiteral("output");
    const AddRoot root{kind, snap_root, target_root, anchor, join(anchor, tag + STAGED_SUFFIX)};
    const qsizetype planned = plan.adds.size();
    const auto dest_of = [&](const QString& rel) { return rel.isEmpty() ? target_root : join(target_root, rel); };
    const auto enter = [&](const QString& rel) {
        if (!rel.isEmpty() && ours(last_part(rel)))
            return false;
        const QString dest_dir = dest_of(rel);
        const FileStat d = lstat_of(dest_dir);
        if (!d.exists)
            return true;
        if (!(d.is_dir || (d.is_link && stat_of(dest_dir).is_dir))) {
            qCWarning(lc_backup, "合并 %s 失败：%s", qUtf8Printable(join(snap_root, rel)), "a file stands where a folder must go");
            ++plan.adds_skipped;
            return false;
        }
        if (!is_inside(dest_dir, target_root)) {
            qCWarning(lc_backup, "合并 %s 失败：%s", qUtf8Printable(join(snap_root, rel)), "the folder leads out of its place");
            ++plan.adds_skipped;
            return false;
        }
        return true;
    };
    walk_tree(snap_root, enter, [&](const QString& rel, const DirEntry& e, const FileStat& st) {
        if (ours(e.name))
            return;
        if (!st.is_file) {
            qCWarning(lc_backup, "跳过备份中的 %s：不是普通文件", qUtf8Printable(e.path));
            ++plan.links_skipped;
            return;
        }
        const QString target = join(dest_of(rel), e.name);
        if (lstat_of(target).exists)
            return;
        const QString staged = join(root.staging, target.mid(anchor.size() + 1));
        plan.adds.append({static_cast<int>(plan.roots.size()), e.path, target, staged});
    });
    if (plan.adds.size() > planned)
        plan.roots.append(root);
}

void drop_sidecars(const QString& db_file)
{
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString path = db_file + QString::fromLatin1(suffix);
        if (!lstat_of(path).exists)
            continue;
        try {
            remove_file(path);
        } catch (const std::exception& e) {
            qCWarning(lc_backup, "删除 %s 失败：%s", qUtf8Printable(path), e.what());
        }
    }
}

// Folds the live database's write-ahead log into the file. Raises the in-use error when a log
// with content remains: some other connection is still reading or writing.
void seal_wal(const QString& db_file, int busy_ms = SEAL_BUSY_TIMEOUT_MS)
{
    if (!lstat_of(db_file).exists)
        return;
    bool busy = false;
    try {
        Connection c = Connection::open(db_file);
        sqlite3_busy_timeout(c.handle(), busy_ms);
        const QList<QVariantMap> rows = c.rows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        busy = !rows.isEmpty() && rows.first().value(QStringLiteral("busy")).toInt() != 0;
        // Only a connection that is alone with the file gets it exclusively: any other one, of
        // this process or another, idle or not, would keep reading or writing the replaced file.
        c.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        try {
            c.exec(QStringLiteral("BEGIN EXCLUSIVE"));
            c.exec(QStringLiteral("COMMIT"));
        } catch (const SqlError& e) {
            if (!e.busy())
                throw;
            busy = true;
        }
        c.close();
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "收尾数据库 WAL 时出错（改走兜底删除）：%s", e.what());
    }
    const FileStat wal = lstat_of(db_file + QStringLiteral("-wal"));
    if (busy || (wal.exists && wal.size > 0))
        throw UserError(IN_USE_TEXT);
}

// The quick check of a snapshot's database file, on threads of its own from its start on, while
// the restore plans and stages. A file with a log or journal beside it (which a copy leaves
// behind), or one that cannot be opened read-only, is left to the check of its copy (result()
// gives nothing then).
class SnapshotCheck {
public:
    SnapshotCheck(const QString& source, Timeline& timeline)
    {
        checking_.reset(QThread::create([this, source, &timeline] {
            if (lstat_of(source + QStringLiteral("-wal")).exists || lstat_of(source + QStringLiteral("-journal")).exists)
                return;
            try {
                timeline.mark("check start");
                result_ = quick_check_file(source, quick_check_connections());
                timeline.mark("check end");
            } catch (const std::exception& e) {
                qCInfo(lc_backup, "备份中的数据库 %s 改为检查副本：%s", qUtf8Printable(source), e.what());
            }
        }));
        checking_->start();
    }
    ~SnapshotCheck() { checking_->wait(); }
    SnapshotCheck(const SnapshotCheck&) = delete;
    SnapshotCheck& operator=(const SnapshotCheck&) = delete;

    // Waits for the check.
    std::optional<QString> result()
    {
        checking_->wait();
        return result_;
    }

private:
    std::unique_ptr<QThread> checking_;
    std::optional<QString> result_;
};

// The snapshot's database copied beside the live one, in the live file's journal mode, and its
// checks: a quick check always, the full check when the snapshot's manifest records one that
// found damage. Damage to indexes alone is repaired by rebuilding them (told in `warnings`); any
// other damage refuses the restore. The quick check of the snapshot's file (`check`) goes on
// while the copy is made and the restore goes on: snapshots are never written, so the copy holds
// the very bytes checked; a file that check leaves has its copy checked instead. finish() waits
// for the checks; nothing may rely on the copy before it.
class StagedDatabase {
public:
    StagedDatabase(const Replace& r, const QString& snap, SnapshotCheck& check, Timeline& timeline)
        : source_(r.source), staged_(r.staged()), snap_(snap), check_(check), timeline_(timeline)
    {
        {
            const WritebackPump pump(staged_, WritebackPump::Scope::File);
            copy_file_with_metadata(source_, staged_);
        }
        timeline_.mark("database copied");
        {
            Connection c = Connection::open(staged_);
            c.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            c.close();
        }
        drop_sidecars(staged_);
        timeline_.mark("database staged");
    }
    StagedDatabase(const StagedDatabase&) = delete;
    StagedDatabase& operator=(const StagedDatabase&) = delete;

    // Waits for the checks and raises when the copy cannot be restored, then makes the copy the
    // program's own (make_own); the copy, rewritten, must then reach the disk again. Once only.
    void finish(QStringList& warnings)
    {
        const std::optional<QString> checked = check_.result();
        timeline_.mark("check joined");
        const auto refuse = [&](const QString& why) {
            qCWarning(lc_backup, "备份中的数据库 %s 校验未通过：%s", qUtf8Printable(source_), qUtf8Printable(why));
            throw UserError(QStringLiteral("备份中的数据库已损坏，不能用它恢复：\n%1").arg(source_));
        };
        {
            const QString quick = checked ? *checked : quick_check_file(staged_, quick_check_connections());
            Connection c = Connection::open(staged_);
            if (quick != QLatin1String("ok"))
                refuse(quick);
            // A snapshot not yet checked costs only its quick check here: its full check runs in the
            // background and tells the user should the restored file's indexes be damaged.
            const QString recorded = recorded_integrity(snap_);
            if (!recorded.isEmpty() && recorded != QLatin1String("ok")) {
                use_check_cache(c);
                const QString full = run_check(c, false);
                if (full != QLatin1String("ok")) {
                    qCWarning(lc_backup, "备份中的数据库 %s 索引有损坏，重建索引：%s", qUtf8Printable(source_), qUtf8Printable(full));
                    try {
                        c.exec(QStringLiteral("REINDEX"));
                    } catch (const SqlError& e) {
                        refuse(QString::fromUtf8(e.what()));
                    }
                    const QString again = run_check(c, false);
                    if (again != QLatin1String("ok"))
                        refuse(again);
                    warnings << QStringLiteral("备份中的数据库索引有损坏，恢复时已重建索引，记录完整。");
                }
            }
            c.close();
        }
        make_own();
        drop_sidecars(staged_);
    }

    // What the copy holds once finished (content_of), "" when it has no identity.
    const QString& content() const { return content_; }

private:
    // The file put in place is made the program's own: an identity of its own, so that it is told
    // from the file it replaces (of which it may be a copy), and the program's change log of its
    // sales lines (a snapshot of an earlier build holds another shape of it, or none), which the
    // running program follows from then on. A copy that takes neither is restored as it is.
    void make_own()
    {
        try {
            Connection c = Connection::open(staged_);
            c.exec(QStringLiteral("BEGIN IMMEDIATE"));
            try {
                ranking_lines::ensure_change_log(c);
            } catch (const SqlError& e) {
                qCWarning(lc_backup, "备份中的数据库 %s 的销售变更记录未能建立（下次启动时补建）：%s", qUtf8Printable(source_), e.what());
                c.rollback();
                c.exec(QStringLiteral("BEGIN IMMEDIATE"));
            }
            content_ = QStringLiteral("db:") + SQLiteManager::_renew_file_id(c);
            c.commit();
            c.close();
        } catch (const SqlError& e) {
            qCWarning(lc_backup, "备份中的数据库 %s 未能取得自己的标识：%s", qUtf8Printable(source_), e.what());
            content_.clear();
        }
    }

    QString content_;
    const QString source_;
    const QString staged_;
    const QString snap_;
    SnapshotCheck& check_;
    Timeline& timeline_;
};

// ---- the journal ----------------------------------------------------------------------------------
//
// It names every file relative to the data folder, so that a folder copied or moved while a
// restore waits is settled where it is opened, and never outside it. Only the output folder may
// lie outside the data folder; it is named as it is, and taken only where the journal was written.
// Journals of earlier versions name every file by its absolute path: such a journal is taken only
// when its files lie in the folder being opened, and is left alone as another folder's otherwise.

constexpr int JOURNAL_VERSION = 2;

// The journal's name of `path`: relative to `base` when inside it ("." for the folder itself),
// else the path itself.
QString journal_name(const QString& base, const QString& path)
{
    const QString b = QDir::cleanPath(base);
    const QString p = QDir::cleanPath(path);
    if (p == b)
        return QStringLiteral(".");
    return p.startsWith(b + QLatin1Char('/')) ? p.mid(b.size() + 1) : p;
}

QJsonObject journal_of(const Plan& plan, const QString& state, const QString& base)
{
    QJsonArray replaces;
    for (const Replace& r : plan.replaces) {
        QJsonObject o{{QStringLiteral("target"), journal_name(base, r.target)},
                      {QStringLiteral("existed"), r.existed},
                      {QStringLiteral("database"), r.kind == Kind::Database}};
        const std::pair<const char*, const QString*> marks[] = {{"staged_id", &r.staged_id},
                                                                {"kept_id", &r.kept_id},
                                                                {"live_stamp", &r.live_stamp},
                                                                {"staged_stamp", &r.staged_stamp},
                                                                {"live_content", &r.live_content},
                                                                {"staged_content", &r.staged_content}};
        for (const auto& [key, value] : marks)
            if (!value->isEmpty())
                o.insert(QLatin1String(key), *value);
        replaces.append(o);
    }
    QJsonArray roots;
    for (const AddRoot& r : plan.roots)
        roots.append(QJsonObject{{QStringLiteral("target"), journal_name(base, r.target)},
                                 {QStringLiteral("anchor"), journal_name(base, r.anchor)},
                                 {QStringLiteral("staging"), journal_name(base, r.staging)},
                                 {QStringLiteral("images"), r.kind == Kind::Image}});
    return {{QStringLiteral("version"), JOURNAL_VERSION},
            {QStringLiteral("state"), state},
            {QStringLiteral("base"), QDir::cleanPath(base)},
            {QStringLiteral("replaces"), replaces},
            {QStringLiteral("roots"), roots}};
}

void write_journal(const QString& base, const Plan& plan, const QString& state)
{
    const QString file = journal_path(base);
    atomic_write_bytes(file, QJsonDocument(journal_of(plan, state, base)).toJson());
    sync_dir(QFileInfo(file).path());
}

// A journal as read back for the data folder it lies in.
struct JournalRead {
    QString state;
    Plan plan;
    // Not empty: an older journal that names files of another data folder (this folder was
    // copied or moved while a restore waited there); nothing of it is done.
    QString elsewhere;
};

bool same_folder(const QString& a, const QString& b) { return is_inside(a, b) && is_inside(b, a); }

// A file name of a journal of this version, inside `base`: relative, no step out. Raises otherwise.
QString inside_name(const QString& base, const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('/'));
    if (name.isEmpty() || QDir::isAbsolutePath(name) || name.contains(QLatin1Char('\\'))
        || parts.contains(QStringLiteral("..")))
        throw UserError(QStringLiteral("恢复记录里有不属于这个数据文件夹的文件：%1").arg(name));
    return name == QLatin1String(".") ? QDir::cleanPath(base) : QDir::cleanPath(join(base, name));
}

JournalRead read_journal(const QJsonObject& j, const QString& base)
{
    JournalRead read;
    read.state = j.value(QStringLiteral("state")).toString();
    const bool named_relative = j.value(QStringLiteral("version")).toInt() >= JOURNAL_VERSION;
    // Older journals: the absolute paths that lie outside this folder, and whether any lies inside.
    QStringList outside;
    bool any_inside = false;
    const auto older = [&](const QString& path, bool may_leave) {
        if (is_inside(path, base))
            any_inside = true;
        else if (!may_leave)
            outside << path;
        return path;
    };
    for (const QJsonValue& v : j.value(QStringLiteral("replaces")).toArray()) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("target")).toString();
        if (name.isEmpty())
            continue;
        const QString target = named_relative ? inside_name(base, name) : older(name, false);
        const auto text = [&o](const char* key) { return o.value(QLatin1String(key)).toString(); };
        read.plan.replaces.append({o.value(QStringLiteral("database")).toBool() ? Kind::Database : Kind::Company, {}, {},
                                   target, o.value(QStringLiteral("existed")).toBool(), text("staged_id"),
                                   text("kept_id"), text("live_stamp"), text("staged_stamp"), text("live_content"),
                                   text("staged_content")});
    }
    const QString written_in = j.value(QStringLiteral("base")).toString();
    read.plan.relocated = named_relative && (written_in.isEmpty() || !same_folder(written_in, base));
    for (const QJsonValue& v : j.value(QStringLiteral("roots")).toArray()) {
        const QJsonObject o = v.toObject();
        const bool images = o.value(QStringLiteral("images")).toBool();
        QStringList paths;
        for (const char* key : {"target", "anchor", "staging"})
            paths << o.value(QLatin1String(key)).toString();
        if (paths.contains(QString()))
            continue;
        if (named_relative) {
            // The output folder outside the data folder is taken only where the journal was written.
            if (std::any_of(paths.cbegin(), paths.cend(), [](const QString& p) { return QDir::isAbsolutePath(p); })) {
                if (images || read.plan.relocated) {
                    qCWarning(lc_backup, "恢复记录中的 %s 不在这个数据文件夹里，不去动它", qUtf8Printable(paths[0]));
                    continue;
                }
            } else {
                for (QString& p : paths)
                    p = inside_name(base, p);
            }
        } else {
            for (const QString& p : std::as_const(paths))
                older(p, !images);
        }
        const AddRoot root{images ? Kind::Image : Kind::Output, {}, paths[0], paths[1], paths[2]};
        // Only a staging folder of our own making, inside its anchor, is ever walked or removed.
        if (QFileInfo(root.staging).path() == root.anchor && ours(last_part(root.staging)))
            read.plan.roots.append(root);
    }
    if (!named_relative && (!outside.isEmpty() || (!any_inside && !(read.plan.replaces.isEmpty() && read.plan.roots.isEmpty())))) {
        // The data folder the journal was written for: the database's, else the first file's folder.
        QString elsewhere = outside.isEmpty() ? read.plan.roots.value(0).target : outside.first();
        for (const Replace& r : std::as_const(read.plan.replaces))
            if (r.kind == Kind::Database && r.target.endsWith(QStringLiteral("/data/") + QString::fromLatin1(DB_FILE_NAME)))
                elsewhere = QFileInfo(QFileInfo(r.target).path()).path();
        read.elsewhere = QDir::toNativeSeparators(elsewhere);
        read.plan = Plan();
    }
    return read;
}

// Removes a file whose blocks take the file system long to free (a database): its name goes at
// once, while a thread of its own holds it open and lets go of it, which is when they are freed.
// A process that ends first has the system free them; nothing of the file stays behind. A file
// with another name (the kept database is the live one's second name until the commit) only
// loses this name: its blocks stay, and no descriptor may be opened on a live database (its
// close would drop the locks this process holds on it).
void discard_large_file(const QString& path)
{
    const FileStat st = lstat_of(path);
    if (!st.is_file || st.links != 1) {
        discard_file(path);
        return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    discard_file(path);
    if (fd < 0)
        return;
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// Removes the staged files, the staging folders and the kept files.
void clear_staging(const Plan& plan)
{
    for (const Replace& r : plan.replaces) {
        if (r.kind != Kind::Database) {
            discard_file(r.staged());
            discard_file(r.kept());
            continue;
        }
        discard_large_file(r.staged());
        discard_large_file(r.kept());
        // a staged database cut off while it was being prepared
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            discard_file(r.staged() + QString::fromLatin1(suffix));
    }
    for (const AddRoot& root : plan.roots)
        remove_tree(root.staging);
}

// A file that changed while the restore waited to be settled, kept beside it under `aside`.
struct KeptChange {
    QString target;
    QString aside;
};

bool stamped(const Replace& r) { return !r.live_stamp.isEmpty() || !r.staged_stamp.isEmpty(); }
// Whether the journal knows what the staged file and the file from before hold (a database of
// its identity: the file from before has one when it existed).
bool contented(const Replace& r) { return !r.staged_content.isEmpty() && (!r.existed || !r.live_content.isEmpty()); }
// In a copied or moved folder whose journal knows the contents: whether `r.target` holds what
// `expected` (content_of) says; a database also unchanged since in size and time (`stamp`).
bool holds(const Replace& r, const QString& expected, const QString& stamp)
{
    if (content_of(r.kind, r.target) != expected)
        return false;
    return r.kind != Kind::Database || expected.isEmpty() || same_stamp(stamp_of(r.target), stamp, true);
}

// Whether `r.target` changed since the commit began, when it was `expected` (a stamp; "" for no
// file). The database's log counts too: writes go there first. A journal of an older version
// records no stamps: its files count as unchanged.
bool changed_since(const Replace& r, const QString& expected, const QString& expected_content, bool relocated)
{
    if (!stamped(r))
        return false;
    if (relocated && contented(r) ? !holds(r, expected_content, expected) : !same_stamp(stamp_of(r.target), expected, relocated))
        return true;
    return r.kind == Kind::Database && lstat_of(r.target + QStringLiteral("-wal")).size > 0;
}

// Keeps the file at `target` under a second, free name beside it ("vnk（恢复中断期间的改动）.db",
// then "…改动 2）…") and returns that name; the file itself stays where it is.
QString keep_changed(const QString& target)
{
    const QFileInfo info(target);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1;; ++n) {
        const QString aside = join(info.path(), QStringLiteral("%1（恢复中断期间的改动%2）%3")
                                                    .arg(info.completeBaseName(), n > 1 ? QStringLiteral(" %1").arg(n) : QString(), suffix));
        if (lstat_of(aside).exists)
            continue;
        try {
            make_hard_link(target, aside);
        } catch (const FileError& e) {
            if (e.error_number() == EEXIST)
                continue;
            copy_file_with_metadata(target, aside);
        }
        sync_dir(info.path());
        qCWarning(lc_backup, "%s 在恢复中断期间被改动过，改动后的版本另存为 %s", qUtf8Printable(target), qUtf8Printable(aside));
        return aside;
    }
}

// Puts the kept files back where staged ones replaced them and removes state files the restore
// added. A file changed since it was put in place is kept beside it first (`kept_changes`).
// Errors are logged and the next file follows; returns the reason of the first one for the
// user (empty when every file is back). Only a complete rollback drops what is staged and kept:
// a kept file is the one copy of the data from before the restore.
QString roll_back(const Plan& plan, QList<KeptChange>& kept_changes)
{
    QString problem;
    for (auto it = plan.replaces.crbegin(); it != plan.replaces.crend(); ++it) {
        if (lstat_of(it->staged()).exists)
            continue;   // never put in place
        try {
            const bool kept = lstat_of(it->kept()).exists;
            if ((!it->existed || kept) && lstat_of(it->target).exists
                && changed_since(*it, it->staged_stamp, it->staged_content, plan.relocated)) {
                if (it->kind == Kind::Database)
                    seal_wal(it->target);
                kept_changes.append({it->target, keep_changed(it->target)});
            }
            if (!it->existed) {
                remove_if_present(it->target);
            } else if (kept) {
                rename_replace(it->kept(), it->target);
            } else if (plan.relocated ? (contented(*it) ? content_of(it->kind, it->target) != it->live_content
                                                        : stamped(*it) && same_stamp(stamp_of(it->target), it->staged_stamp, true))
                                      : !it->kept_id.isEmpty() && id_of(it->target) != it->kept_id) {
                // Neither back already nor waiting aside: the data from before are gone.
                throw UserError(QStringLiteral("恢复前的文件不见了：%1").arg(it->kept()));
            }
            if (it->kind == Kind::Database)
                drop_sidecars(it->target);
        } catch (const std::exception& e) {
            qCWarning(lc_backup, "退回 %s 失败：%s", qUtf8Printable(it->target), e.what());
            if (problem.isEmpty())
                problem = describe(e);
        }
    }
    if (problem.isEmpty())
        clear_staging(plan);
    return problem;
}

// Whether the staged file of `r`, no longer waiting, was lost instead of put in place.
bool staged_lost(const Replace& r, bool relocated)
{
    const QString before = r.existed ? r.live_stamp : QString();
    if (relocated && contented(r)) {
        // In a copied or moved folder what the target holds tells: the staged content is in
        // place (also where it equals the version from before, a file the snapshot restores
        // unchanged); the version from before, or another database, is not it.
        const QString now = content_of(r.kind, r.target);
        if (now == r.staged_content)
            return false;
        if (r.kind == Kind::Database || now == (r.existed ? r.live_content : QString()))
            return true;
        qCWarning(lc_backup, "%s 放回后又被改写过，保留现在的版本", qUtf8Printable(r.target));
        return false;
    }
    // In a copied or moved folder of an older journal only the version from before, still in its
    // place, tells.
    if (relocated)
        return stamped(r) && same_stamp(stamp_of(r.target), before, true);
    if (r.staged_id.isEmpty() || id_of(r.target) == r.staged_id)
        return false;
    // The database is only ever written in place. Another state file may have been rewritten by
    // the program since it was put in place: lost only while the version from before is there.
    if (r.kind == Kind::Database || !stamped(r) || stamp_of(r.target) == before)
        return true;
    qCWarning(lc_backup, "%s 放回后又被改写过，保留现在的版本", qUtf8Printable(r.target));
    return false;
}

// Puts every staged file still waiting in place (the database last, as planned); a target that
// changed since the commit began is kept beside it first (`kept_changes`). A staged file that is
// neither waiting nor in place stops it: the snapshot's version is lost. A state file other than
// the database that was put in place and then rewritten is left as it is. `busy_ms`: how long to
// wait for others to let go of the database.
void roll_forward_replaces(const Plan& plan, int busy_ms, QList<KeptChange>& kept_changes)
{
    for (const Replace& r : plan.replaces) {
        const QString before = r.existed ? r.live_stamp : QString();
        if (!lstat_of(r.staged()).exists) {
            if (staged_lost(r, plan.relocated))
                throw UserError(QStringLiteral("备份中的文件在恢复途中不见了：%1").arg(r.staged()));
            continue;   // in place
        }
        const bool changed = changed_since(r, before, r.existed ? r.live_content : QString(), plan.relocated);
        if (r.kind == Kind::Database)
            seal_wal(r.target, busy_ms);
        if (changed && lstat_of(r.target).exists)
            kept_changes.append({r.target, keep_changed(r.target)});
        rename_replace(r.staged(), r.target);
        if (r.kind == Kind::Database)
            drop_sidecars(r.target);
    }
}

// Raises when a staged, kept or staging entry of the plan is still there.
void check_cleared(const Plan& plan)
{
    QStringList left;
    for (const Replace& r : plan.replaces)
        for (const QString& path : {r.staged(), r.kept()})
            if (lstat_of(path).exists)
                left << path;
    for (const AddRoot& root : plan.roots)
        if (lstat_of(root.staging).exists)
            left << root.staging;
    if (!left.isEmpty()) {
        qCWarning(lc_backup, "恢复留下的临时文件无法删除：%s", qUtf8Printable(left.join(QStringLiteral(", "))));
        throw UserError(QStringLiteral("恢复留下的临时文件无法删除：%1").arg(left.first()));
    }
}

// Moves one staged picture or document to `target`, never over anything; across volumes by a
// copy beside the target. False when it was not placed (something stands there, or a failure,
// logged).
bool place(const QString& staged, const QString& target, const QString& root)
{
    const QString dir = QFileInfo(target).path();
    const FileStat d = lstat_of(dir);
    if (d.exists && !is_inside(dir, root)) {
        qCWarning(lc_backup, "补回 %s 失败：%s", qUtf8Printable(target), "the folder leads out of its place");
        return false;
    }
    const QString temp = target + STAGED_SUFFIX;
    try {
        make_dirs(dir);
        discard_file(temp);
        try {
            rename_no_replace(staged, target);
        } catch (const FileError& e) {
            if (e.error_number() != EXDEV)
                throw;
            copy_file_with_metadata(staged, temp);
            rename_no_replace(temp, target);
        }
        return true;
    } catch (const FileError& e) {
        discard_file(temp);
        if (e.error_number() != EEXIST)
            qCWarning(lc_backup, "补回 %s 失败：%s", qUtf8Printable(target), e.what());
        return false;
    }
}

// Moves everything staged for `root` in place and removes its staging folder; returns how many
// files were placed and adds those that were not to `failed`.
int place_staged(const AddRoot& root, int& failed)
{
    int placed = 0;
    walk_tree(root.staging, [](const QString&) { return true; },
              [&](const QString& rel, const DirEntry& e, const FileStat& st) {
                  if (!st.is_file)
                      return;
                  const QString rel_file = rel.isEmpty() ? e.name : join(rel, e.name);
                  const QString target = join(root.anchor, rel_file);
                  if (place(e.path, target, root.target))
                      ++placed;
                  else if (lstat_of(e.path).exists && !lstat_of(target).exists)
                      ++failed;
              });
    remove_tree(root.staging);
    return placed;
}

// Flushes the volume of the data folder and those of the picture and document trees, each once.
void sync_volumes(const QString& base, const Plan& plan)
{
    QStringList paths{base};
    for (const AddRoot& root : plan.roots)
        paths << root.anchor;
    QSet<quint64> done;
    for (const QString& path : std::as_const(paths)) {
        const FileStat st = stat_of(path);
        if (st.exists && !done.contains(st.device)) {
            done.insert(st.device);
            sync_volume(path);
        }
    }
}

QString failure_text(const QString& what, const std::exception& e)
{
    qCWarning(lc_backup, "恢复失败：%s", e.what());
    return what + describe(e);
}

// ---- a restore that is not settled ---------------------------------------------------------------
//
// While a journal stands, the data folder may be half the snapshot and half the data from before:
// no snapshot is taken of it and no new restore begins. The user is told once per run, and
// recovery is tried again until it succeeds (and at the next start).

std::mutex g_recovery_mutex;
RecoveryNotice g_recovery_notice;
QSet<QString> g_told_unsettled;   // data folders whose unsettled restore the user was told of
bool g_retry_wanted = false;      // the running program retries by itself
QPointer<QTimer> g_retry_timer;
constexpr int RETRY_INTERVAL_MS = 2000;

QString unsettled_text(const QString& state, bool this_run, const QString& reason, const QString& base)
{
    QString what;
    if (state == QLatin1String("commit"))
        what = this_run ? QStringLiteral("恢复备份时出错，恢复只做了一部分")
                        : QStringLiteral("上次恢复备份时程序中途停止，恢复只做了一部分");
    else if (state == QLatin1String("rollback"))
        what = this_run ? QStringLiteral("恢复备份失败后，退回原来的数据也没能做完")
                        : QStringLiteral("上次恢复备份失败后，程序在退回原来数据的途中停止");
    else if (state == QLatin1String("done"))
        what = QStringLiteral("恢复备份已经完成，但留下的临时文件没能清理");
    else if (state.isEmpty())
        what = QStringLiteral("上次中断的恢复留下的记录文件无法读取，程序无法判断该把恢复做完还是退回");
    else
        what = this_run ? QStringLiteral("恢复备份没有成功，当前数据没有改动，但留下的临时文件没能清理")
                        : QStringLiteral("上次恢复备份时程序中途停止，当前数据没有改动，但留下的临时文件还没能清理");
    const QString mixed = state == QLatin1String("commit") || state == QLatin1String("rollback")
                              ? QStringLiteral("数据文件夹里现在有一部分文件是备份中的版本，另一部分还是恢复前的。")
                              : QString();
    return QStringLiteral("%1。%2\n\n原因：%3\n\n处理好之前，自动备份和恢复备份都会暂停，以免把不完整的数据存成备份；"
                          "程序也只能查看数据，不能保存任何修改（新增、修改、删除都会被拒绝），因为现在做的修改在接着处理恢复时会被覆盖丢失。"
                          "请关闭其它正在使用数据文件夹的程序或窗口，并确认数据文件夹可以写入；问题排除后程序会自动接着处理，"
                          "下次打开程序时也会再试。如果一直不能完成，请联系技术支持，不要删除或移动数据文件夹里的文件。\n\n"
                          "数据文件夹：%4")
        .arg(what, mixed, reason, base);
}

QString settled_text(const QString& state)
{
    const QString how = state == QLatin1String("commit") ? QStringLiteral("数据已经全部换成备份中的版本")
                        : state == QLatin1String("rollback") ? QStringLiteral("数据已经全部退回到恢复前的样子")
                                                              : QStringLiteral("留下的临时文件已经清理，数据没有改动");
    return QStringLiteral("之前没能处理完的恢复现在已经处理好了：%1。自动备份和恢复备份已恢复正常，修改也可以保存了。\n\n"
                          "为了让各个页面显示最新的数据，请关闭程序再重新打开。")
        .arg(how);
}

// What the user must know of files that changed while the restore waited: both versions are
// there, which is which, and how to take the other one. Empty when none changed.
QString kept_text(const QList<KeptChange>& kept, const QString& state)
{
    if (kept.isEmpty())
        return {};
    QStringList lines;
    for (const KeptChange& k : kept)
        lines << QStringLiteral("%1\n  改动后的版本另存为：%2").arg(QDir::toNativeSeparators(k.target), QDir::toNativeSeparators(k.aside));
    return QStringLiteral("\n\n注意：恢复中断期间，下面的文件又被改动过（可能是别的程序改的）。改动后的版本没有丢弃，另存在原文件旁边：\n%1\n\n"
                          "原来的名字下现在是%2。如果要改用另存的版本，请先关闭本程序，把原来名字的文件改个名字留着，"
                          "再把另存的文件改回原来的名字，然后重新打开程序；拿不准时请先联系技术支持。")
        .arg(lines.join(QLatin1Char('\n')),
             state == QLatin1String("rollback") ? QStringLiteral("恢复前的版本") : QStringLiteral("备份中的版本"));
}

void start_retry();

// Whether the user is to be told now: of an unsettled restore once a run, of its settling when
// they were told of it (or `always`); `notice` is then the one to tell them through.
bool to_tell(const QString& base, bool settled, bool always, RecoveryNotice& notice)
{
    std::lock_guard lock(g_recovery_mutex);
    const bool told = settled ? g_told_unsettled.remove(base) : g_told_unsettled.contains(base);
    if (settled ? !(told || always) : told)
        return false;
    if (!settled)
        g_told_unsettled.insert(base);
    notice = g_recovery_notice;
    return true;
}

const QString WRITE_BLOCK_TEXT = QStringLiteral(
    "上次的恢复备份还没有处理完，现在不能保存修改，这次的修改没有保存。\n\n"
    "恢复处理完时，数据会整个换成备份中的版本或退回恢复前的版本，在这之前保存的修改会被覆盖丢失，所以暂时不让保存。"
    "请关闭其它正在使用数据文件夹的程序或窗口，程序会自动接着把恢复处理完，也可以关闭本程序后重新打开；处理好后会有提示，之后就能正常保存了。");

// Tells the user of an unsettled restore once, and that it is settled after they were told
// (`always`: even when they were not). Until it is settled the store takes no writes.
// `show` false: the caller tells the text itself (the error of the restore under way).
void tell(const QString& base, bool settled, const QString& text, bool show = true, bool always = false)
{
    set_store_write_block(base, settled ? QString() : WRITE_BLOCK_TEXT);
    RecoveryNotice notice;
    if (!to_tell(base, settled, always, notice))
        return;
    qCWarning(lc_backup, "%s", qUtf8Printable(text));
    if (notice && show)
        notice(settled, text);
    if (!settled)
        start_retry();
}

// Tells the user, once a run, that the journal of `base` belongs to another data folder: nothing
// is done by it. Backups and restores wait as for any unsettled restore; writes go on, since no
// recovery here will ever replace what they change.
void tell_elsewhere(const QString& base, const QString& elsewhere)
{
    set_store_write_block(base, {});
    RecoveryNotice notice;
    if (!to_tell(base, false, false, notice))
        return;
    const QString text = QStringLiteral(
        "这个数据文件夹里有一份没处理完的恢复记录，记的却是另一个位置（%1）的文件，"
        "多半是在那次恢复还没处理完时把数据文件夹复制或移动了过来。为了不动别处的文件，程序没有按这份记录做任何处理，"
        "这里的文件也没有改动；但其中可能有一部分是备份中的版本，另一部分还是恢复前的。\n\n"
        "处理好之前，自动备份和恢复备份都会暂停。如果原来的位置还在，请用本程序打开原来的位置，让它把恢复处理完，"
        "再重新复制或移动数据文件夹；如果原来的位置已经不在了，请联系技术支持，不要删除数据文件夹里的文件。\n\n"
        "数据文件夹：%2")
                             .arg(elsewhere, QDir::toNativeSeparators(base));
    qCWarning(lc_backup, "%s", qUtf8Printable(text));
    if (notice)
        notice(false, text);
}

// Removes the journal; a journal that cannot be removed leaves the restore unsettled.
void drop_journal(const QString& base)
{
    const QString journal = journal_path(base);
    remove_if_present(journal);
    sync_dir(QFileInfo(journal).path());
}

// Drops what the restore staged and kept, then its journal. What cannot go is told (`state`: how
// far the restore came), and the journal stays for the next try: the data themselves are wholly
// old or wholly new.
void tidy_up(const Plan& plan, const QString& base, const QString& state)
{
    clear_staging(plan);
    try {
        check_cleared(plan);
        drop_journal(base);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "清理恢复留下的文件失败：%s", e.what());
        tell(base, false, unsettled_text(state, true, describe(e), base));
    }
}

enum class Outcome { None, Settled, Unsettled };

// Finishes or undoes the restore the journal of `base` describes. `busy_ms`: how long to wait for
// others to let go of the database.
// The door of the database of `base` closed for replacing it (DbExclusiveHold::close_door), or the
// in-use error when other connections of this process stay open past `busy_ms`.
void close_database_door(DbExclusiveHold& hold, const QString& db_file, int busy_ms)
{
    if (!hold.close_door(db_file, busy_ms)) {
        qCWarning(lc_backup, "数据库仍有 %d 个连接未关闭，暂不替换", DbExclusiveHold::others_open(db_file));
        throw UserError(IN_USE_TEXT);
    }
}

Outcome recover(const QString& base, int busy_ms, DbExclusiveHold& hold)
{
    const QString journal = journal_path(base);
    // Journals cut off while being written; no journal is being written now.
    discard_atomic_leftovers(journal, 0);
    discard_file(journal + QStringLiteral(".new"));
    if (!lstat_of(journal).exists) {
        set_store_write_block(base, {});
        return Outcome::None;
    }
    QString state;
    QList<KeptChange> kept_changes;
    try {
        QFile f(journal);
        QJsonParseError err{};
        const QJsonDocument doc = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll(), &err) : QJsonDocument();
        f.close();
        if (!doc.isObject()) {
            qCWarning(lc_backup, "恢复记录 %s 无法读取：%s", qUtf8Printable(journal), qUtf8Printable(err.errorString()));
            throw UserError(QStringLiteral("恢复记录文件无法读取：%1").arg(journal));
        }
        const JournalRead read = read_journal(doc.object(), base);
        const Plan& plan = read.plan;
        state = read.state;
        if (!read.elsewhere.isEmpty()) {
            qCWarning(lc_backup, "恢复记录 %s 记的是另一个数据文件夹（%s）的恢复，不按它改动任何文件", qUtf8Printable(journal),
                      qUtf8Printable(read.elsewhere));
            tell_elsewhere(base, read.elsewhere);
            return Outcome::Unsettled;
        }
        // Settling replaces files or puts them back: the program's own connections let go first.
        if (state == QLatin1String("commit") || state == QLatin1String("rollback"))
            close_database_door(hold, join(join(base, QStringLiteral("data")), QString::fromLatin1(DB_FILE_NAME)), busy_ms);
        if (state == QLatin1String("commit")) {
            roll_forward_replaces(plan, busy_ms, kept_changes);
            int failed = 0;
            for (const AddRoot& root : std::as_const(plan.roots))
                place_staged(root, failed);
            qCWarning(lc_backup, "上次恢复中途中断，已按备份完成恢复（%d 个文件未能补回）", failed);
        } else if (state == QLatin1String("rollback")) {
            const QString problem = roll_back(plan, kept_changes);
            if (!problem.isEmpty())
                throw UserError(problem);
            qCWarning(lc_backup, "上次恢复在退回途中中断，已退回到恢复前的数据");
        } else {
            qCWarning(lc_backup, "上次恢复在改动数据前中断，已清理临时文件");
        }
        sync_volumes(base, plan);
        clear_staging(plan);
        check_cleared(plan);
        drop_journal(base);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        tell(base, false, unsettled_text(state, false, describe(e), base) + kept_text(kept_changes, state));
        return Outcome::Unsettled;
    }
    tell(base, true, settled_text(state) + kept_text(kept_changes, state), true, !kept_changes.isEmpty());
    return Outcome::Settled;
}

QString process_base(const QString& base) { return base.isEmpty() ? ensure_writable_layout() : base; }

void start_retry()
{
    QCoreApplication* app = QCoreApplication::instance();
    {
        std::lock_guard lock(g_recovery_mutex);
        if (!g_retry_wanted || !app)
            return;
    }
    // The timer lives on the application's thread, where the restore runs too.
    QMetaObject::invokeMethod(
        app,
        [app] {
            if (g_retry_timer)
                return;
            g_retry_timer = new QTimer(app);
            QObject::connect(g_retry_timer, &QTimer::timeout, app, [] {
                if (retry_interrupted_restore() && g_retry_timer)
                    g_retry_timer->deleteLater();
            });
            g_retry_timer->start(RETRY_INTERVAL_MS);
        },
        Qt::QueuedConnection);
}

}  // namespace

RestoreResult BackupService::restore(const SnapshotItem& item, const RestoreOptions& options) const
{
    std::lock_guard lock(service_mutex());
    Timeline timeline("restore");
    const QString snap = item.path;
    if (snap.isEmpty() || !stat_of(snap).is_dir)
        throw UserError(QStringLiteral("所选备份不存在（可能已被清理或移走）：\n%1").arg(snap));

    QStringList busy;
    const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take(&busy);
    if (!hold)
        throw UserError(QStringLiteral("后台任务正在使用数据（%1），现在恢复会和它们冲突。\n请等这些任务完成后再重试恢复。")
                            .arg(busy.isEmpty() ? QStringLiteral("另一项恢复") : busy.join(QStringLiteral("、"))));
    if (recover(base, SEAL_BUSY_TIMEOUT_MS, *hold) == Outcome::Unsettled)
        throw UserError(QStringLiteral("上次中断的恢复还没能处理完，现在不能开始新的恢复。\n"
                                       "请关闭其它正在使用数据文件夹的程序或窗口，稍后再试；也可以关闭本程序后重新打开。"));
    timeline.mark("settled");

    // 1. Plan: nothing changes yet.
    Plan plan;
    const QString snap_config = join(snap, QStringLiteral("config"));
    const QString snap_ini = join(snap_config, QStringLiteral("settings.ini"));
    const QString live_ini = join(config_dir, QStringLiteral("settings.ini"));
    QString out_dir = output_dir();
    if (plain_file(snap_ini)) {
        const SettingsIni merged = merge_settings(live_ini, snap_ini, plan.warnings);
        plan.replaces.append({Kind::Settings, {}, merged.to_text(), live_ini, lstat_of(live_ini).exists, {}, {}, {}, {}, {}, {}});
        // The documents go to the output folder of the settings as they will be.
        out_dir = output_dir_from(base, readable(merged, QStringLiteral("General"), QStringLiteral("output_dir"))
                                            .value_or(QStringLiteral("output")));
    }
    const QString snap_company = join(snap_config, QStringLiteral("company.json"));
    if (plain_file(snap_company)) {
        const QString target = join(config_dir, QStringLiteral("company.json"));
        plan.replaces.append({Kind::Company, snap_company, {}, target, lstat_of(target).exists, {}, {}, {}, {}, {}, {}});
    }
    const QString snap_db = join(snap, QString::fromLatin1(DB_FILE_NAME));
    const bool with_db = plain_file(snap_db);
    // What the live database is, and later what the one put in place is, for a data folder
    // copied or moved before the restore is settled.
    const QString live_db_content = with_db ? content_of(Kind::Database, db_file) : QString();
    QString staged_db_content;
    std::optional<SnapshotCheck> db_check;   // from here on, beside the rest of the restore
    if (with_db) {
        check_snapshot_version(snap_db);
        db_check.emplace(snap_db, timeline);
    }
    plan_flat(plan, Kind::Seal, join(snap, QStringLiteral("seals")), seals_dir);
    plan_flat(plan, Kind::Template, join(snap, QStringLiteral("templates")), templates_dir);
    plan_flat(plan, Kind::Logo, join(snap, QStringLiteral("logos")), logos_dir);
    if (with_db)   // last, so that its rename is the last one
        plan.replaces.append({Kind::Database, snap_db, {}, db_file, lstat_of(db_file).exists, {}, {}, {}, {}, {}, {}});
    plan_missing(plan, Kind::Image, join(snap, QStringLiteral("images/products")), images_dir);
    plan_missing(plan, Kind::Output, join(snap, QStringLiteral("output")), out_dir);
    if (plan.empty())
        throw UserError(QStringLiteral("所选备份里没有可恢复的数据：\n%1").arg(snap));

    timeline.mark("planned");

    // 2. Stage: everything under temporary names, the database first so that its check runs
    // beside all the rest of the staging.
    try {
        write_journal(base, plan, QStringLiteral("staging"));
        timeline.mark("journal staging");
        std::optional<StagedDatabase> staged_db;
        for (const Replace& r : std::as_const(plan.replaces)) {
            if (r.kind != Kind::Database)
                continue;
            make_dirs(QFileInfo(r.target).path());
            discard_file(r.staged());
            staged_db.emplace(r, snap, *db_check, timeline);
        }
        // The snapshot of the current data does not wait for the check: should the check refuse
        // the restore, it stays as one more whole snapshot of the data as they are.
        if (options.safety_snapshot) {
            if (!create_snapshot_locked(options.backup_dir, std::nullopt, std::nullopt, std::nullopt, {snap}, true))
                throw RestoreAborted(QStringLiteral("恢复前备份当前数据失败，已中止恢复以免无法退回。"));
            timeline.mark("safety snapshot");
        }
        for (const Replace& r : std::as_const(plan.replaces)) {
            if (r.kind == Kind::Database)
                continue;
            make_dirs(QFileInfo(r.target).path());
            discard_file(r.staged());
            if (r.kind == Kind::Settings) {
                write_new_file_synced(r.staged(), r.text.toUtf8());
            } else {
                copy_file_with_metadata(r.source, r.staged());
            }
        }
        timeline.mark("state files staged");
        {
            // The copies go to the disk while the next ones are made.
            std::optional<WritebackPump> pump;
            if (!plan.adds.isEmpty())
                pump.emplace(plan.roots.first().anchor, WritebackPump::Scope::Volume);
            for (const Add& a : std::as_const(plan.adds)) {
                make_dirs(QFileInfo(a.staged).path());
                copy_file_with_metadata(a.source, a.staged);
            }
        }
        timeline.mark("pictures and documents staged");
        if (staged_db) {
            staged_db->finish(plan.warnings);
            staged_db_content = staged_db->content();
        }
        timeline.mark("database checked");
        // What the commit relies on is on the disk first, while the program still uses the data.
        sync_volumes(base, plan);
        timeline.mark("volumes flushed");
        // From here to the end of the commit, or of its rollback, no connection of the program
        // reads or writes the live database: the ones kept open let go, the others are waited
        // for, new ones wait.
        if (with_db) {
            close_database_door(*hold, db_file, SEAL_BUSY_TIMEOUT_MS);
            timeline.mark("connections closed");
            seal_wal(db_file);
        }
        timeline.mark("live log folded");

        // Keep the current files aside for a failure below.
        for (const Replace& r : std::as_const(plan.replaces)) {
            if (!r.existed)
                continue;
            discard_file(r.kept());
            try {
                make_hard_link(r.target, r.kept());
            } catch (const FileError&) {
                copy_file_with_metadata(r.target, r.kept());
            }
        }
        timeline.mark("current files kept");
        // What a rollback puts back, and the sealed database, are on the disk too.
        sync_volumes(base, plan);
        timeline.mark("volumes flushed again");
    } catch (const std::exception& e) {
        tidy_up(plan, base, QStringLiteral("staging"));
        if (dynamic_cast<const UserError*>(&e))
            throw;
        throw UserError(failure_text(QStringLiteral("恢复未完成，当前数据保持恢复前的样子：\n"), e));
    }
    for (Replace& r : plan.replaces) {
        r.staged_id = id_of(r.staged());
        r.staged_stamp = stamp_of(r.staged());
        r.staged_content = r.kind == Kind::Database ? staged_db_content : content_of(r.kind, r.staged());
        if (r.existed) {
            r.kept_id = id_of(r.kept());
            r.live_stamp = stamp_of(r.target);
            r.live_content = r.kind == Kind::Database ? live_db_content : content_of(r.kind, r.target);
        }
    }

    // 3. Commit: from the journal's turn on, the restore runs forward to its end.
    try {
        write_journal(base, plan, QStringLiteral("commit"));
        timeline.mark("journal commit");
        for (const Replace& r : std::as_const(plan.replaces))
            rename_replace(r.staged(), r.target);
        if (with_db)
            drop_sidecars(db_file);
        QSet<QString> dirs;
        for (const Replace& r : std::as_const(plan.replaces))
            dirs.insert(QFileInfo(r.target).path());
        for (const QString& dir : std::as_const(dirs))
            sync_dir(dir);
        // Each restored file must be the one staged and checked.
        for (const Replace& r : std::as_const(plan.replaces))
            if (id_of(r.target) != r.staged_id)
                throw UserError(QStringLiteral("%1 没有换成备份中的版本").arg(r.target));
        timeline.mark("renamed");
    } catch (const std::exception& e) {
        const QString text = failure_text(QStringLiteral("恢复未完成，已退回到恢复前的数据：\n"), e);
        try {
            write_journal(base, plan, QStringLiteral("rollback"));
        } catch (const std::exception& j) {
            // Under the "commit" journal a rollback must not begin: the next recovery would roll
            // forward over files already put back. The restore is finished later instead.
            qCWarning(lc_backup, "记录恢复退回失败，不做退回：%s", j.what());
            const QString unsettled = unsettled_text(QStringLiteral("commit"), true, describe(j), base);
            tell(base, false, unsettled, false);
            throw UserError(unsettled);
        }
        QList<KeptChange> none_changed;   // nothing could change them since the commit began
        const QString problem = roll_back(plan, none_changed);
        if (!problem.isEmpty()) {
            const QString unsettled = unsettled_text(QStringLiteral("rollback"), true, problem, base);
            tell(base, false, unsettled, false);
            throw UserError(unsettled);
        }
        try {
            drop_journal(base);
        } catch (const std::exception& j) {
            qCWarning(lc_backup, "删除恢复记录失败：%s", j.what());
            tell(base, false, unsettled_text(QStringLiteral("rollback"), true, describe(j), base));
        }
        throw UserError(text);
    }
    // The new database is in place: connections open on it from now on.
    hold->open_door(db_file);
    if (with_db)
        database_replaced(snap);
    timeline.mark("replaced");

    RestoreResult result;
    for (const Replace& r : std::as_const(plan.replaces)) {
        switch (r.kind) {
        case Kind::Settings:
        case Kind::Company: ++result.config; break;
        case Kind::Database: result.db = true; break;
        case Kind::Seal: ++(r.existed ? result.seals_updated : result.seals_added); break;
        case Kind::Template: ++(r.existed ? result.templates_updated : result.templates_added); break;
        case Kind::Logo: ++(r.existed ? result.logos_updated : result.logos_added); break;
        default: break;
        }
    }
    int failed = plan.adds_skipped;
    for (const AddRoot& root : std::as_const(plan.roots)) {
        const int placed = place_staged(root, failed);
        (root.kind == Kind::Image ? result.images_added : result.outputs_added) += placed;
    }
    timeline.mark("pictures and documents placed");
    sync_volumes(base, plan);
    timeline.mark("volumes flushed");
    tidy_up(plan, base, QStringLiteral("done"));
    timeline.mark("tidied");
    if (with_db)
        check_restored(snap);

    result.warnings = plan.warnings;
    if (plan.files_skipped > 0)
        result.warnings << QStringLiteral("有 %1 个印章、模板或 LOGO 文件没有恢复：同名的位置上是文件夹。").arg(plan.files_skipped);
    if (failed > 0)
        result.warnings << QStringLiteral("有 %1 个商品图片或文档没能补回，详见日志。").arg(failed);
    if (plan.links_skipped > 0)
        result.warnings << QStringLiteral("备份中有 %1 个链接或特殊文件，为安全起见没有恢复。").arg(plan.links_skipped);
    return result;
}

bool recover_interrupted_restore(const QString& base_dir)
{
    try {
        const QString base = process_base(base_dir);
        std::lock_guard lock(service_mutex());
        const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take();
        if (!hold) {
            qCWarning(lc_backup, "另一项恢复正在进行，暂不处理中断的恢复");
            return false;
        }
        return recover(base, SEAL_BUSY_TIMEOUT_MS, *hold) == Outcome::Settled;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        return false;
    }
}

bool restore_unsettled(const QString& base_dir)
{
    try {
        return lstat_of(journal_path(process_base(base_dir))).exists;
    } catch (const std::exception&) {
        return false;   // no usable data folder: nothing of a restore to wait for
    }
}

bool retry_interrupted_restore(const QString& base_dir)
{
    try {
        const QString base = process_base(base_dir);
        if (!lstat_of(journal_path(base)).exists)
            return true;
        // Not beside a snapshot, a restore or a worker that uses the data: the next try comes.
        std::unique_lock lock(service_mutex(), std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take();
        if (!hold)
            return false;
        return recover(base, 0, *hold) != Outcome::Unsettled;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        return false;
    }
}

void set_recovery_notice(RecoveryNotice notice, bool retry)
{
    std::lock_guard lock(g_recovery_mutex);
    // A new notice is a new run of the program: an unsettled restore is told again.
    g_told_unsettled.clear();
    g_recovery_notice = std::move(notice);
    g_retry_wanted = retry;
}
