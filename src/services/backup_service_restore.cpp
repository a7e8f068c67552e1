// Restore of a snapshot, and the completion of one the process did not live to finish.
//
// The restore runs in four phases, and the live data change only in the last:
// 1. plan: read what the snapshot holds, merge the settings, check the snapshot's database;
// 2. stage: every state file is written beside its target under a temporary name and checked;
//    missing pictures and documents are added (each under a temporary name, then renamed);
// 3. seal: the live database's write-ahead log is folded into the file, and must end up empty;
// 4. commit: a journal names every staged file, the current files are kept aside, and each staged
//    file takes its target's place with one rename, the database last; then everything is checked.
// A failure before the journal removes what was staged and added; a failure after it puts the
// kept files back. A process that dies after writing the journal is completed from it at the next
// start, so the state data are never left half old and half restored.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <sqlite3.h>

#include "database/db_users.h"
#include "database/schema_guard.h"
#include "database/sqlite_db.h"
#include "services/backup_service.h"
#include "services/backup_service_p.h"
#include "utils/atomic_write.h"
#include "utils/file_layer.h"
#include "utils/runtime_paths.h"
#include "utils/settings_ini.h"
#include "utils/text_util.h"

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
    QString staged() const { return target + STAGED_SUFFIX; }
    QString kept() const { return target + KEPT_SUFFIX; }
};

// A picture or document added back where nothing stands.
struct Add {
    Kind kind;
    QString source;
    QString target;
};

// A snapshot tree and where its missing files go.
struct AddRoot {
    QString source;
    QString target;
    Kind kind;
};

struct Plan {
    QList<Replace> replaces;
    QList<AddRoot> roots;
    QList<Add> adds;
    bool empty() const { return replaces.isEmpty() && adds.isEmpty(); }
    bool has_database() const
    {
        return std::any_of(replaces.begin(), replaces.end(), [](const Replace& r) { return r.kind == Kind::Database; });
    }
};

QString journal_path(const QString& base) { return join(join(base, QStringLiteral("data")), JOURNAL_NAME); }

// The error text for the user, in Chinese where the cause is a common one.
QString describe(const std::exception& e)
{
    if (const auto* u = dynamic_cast<const UserError*>(&e))
        return u->message();
    if (const auto* f = dynamic_cast<const FileError*>(&e)) {
        if (f->disk_full())
            return QStringLiteral("磁盘空间不足：%1").arg(f->path());
        if (f->error_number() == EACCES || f->error_number() == EPERM || f->error_number() == EROFS)
            return QStringLiteral("没有写入权限：%1").arg(f->path());
    }
    return QString::fromUtf8(e.what());
}

// The snapshot's own files are taken only when they are plain files and plain folders: a link in
// a snapshot could point anywhere.
bool plain_file(const QString& path) { return lstat_of(path).is_file; }
bool plain_dir(const QString& path) { return lstat_of(path).is_dir; }
bool ours(const QString& name) { return name.endsWith(STAGED_SUFFIX) || name.endsWith(KEPT_SUFFIX); }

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
        throw UserError(QStringLiteral("%1无法读取，已停止恢复，当前数据未改动：\n%2\n%3").arg(what, path, QString::fromUtf8(e.what())));
    }
}

// Every section of the snapshot's settings except the backup options (in any spelling) is taken
// over key by key; sections and keys only the current file has stay.
SettingsIni merge_settings(const QString& current_file, const QString& snap_ini)
{
    SettingsIni merged = lstat_of(current_file).exists ? read_ini(current_file, QStringLiteral("当前设置文件"))
                                                       : SettingsIni();
    const SettingsIni snap = read_ini(snap_ini, QStringLiteral("备份中的设置文件"));
    for (const QString& section : snap.sections()) {
        if (section.toLower() == QLatin1String(BACKUP_SECTION))
            continue;
        if (!merged.has_section(section))
            merged.add_section(section);
        for (const QString& key : snap.keys(section))
            merged.set(section, key, snap.get_raw(section, key).value_or(QString()));
    }
    return merged;
}

void check_snapshot_database(const QString& path)
{
    QString check;
    try {
        check = integrity_of(path);
    } catch (const std::exception& e) {
        check = QString::fromUtf8(e.what());
    }
    if (check != QLatin1String("ok"))
        throw UserError(QStringLiteral("备份中的数据库已损坏，不能用它恢复：\n%1\n%2").arg(path, check));
    const int version = read_db_version(path);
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
        if (!plain_file(e.path) || ours(e.name))
            continue;
        const QString target = join(target_dir, e.name);
        const FileStat t = lstat_of(target);
        if (t.is_dir) {
            qCWarning(lc_backup, "恢复 %s 失败：%s", qUtf8Printable(target), "a folder stands there");
            continue;
        }
        plan.replaces.append({kind, e.path, {}, target, t.exists});
    }
}

// The files of a snapshot tree that are missing under `target_root`. Only plain folders of the
// snapshot are entered, and nothing is written where the live tree leads out of its root.
void plan_missing(Plan& plan, Kind kind, const QString& snap_root, const QString& target_root)
{
    if (!plain_dir(snap_root))
        return;
    plan.roots.append({snap_root, target_root, kind});
    const auto dest_of = [&](const QString& rel) { return rel.isEmpty() ? target_root : join(target_root, rel); };
    const auto enter = [&](const QString& rel) {
        const QString dest_dir = dest_of(rel);
        const FileStat d = lstat_of(dest_dir);
        if (!d.exists)
            return true;
        if (!(d.is_dir || (d.is_link && stat_of(dest_dir).is_dir))) {
            qCWarning(lc_backup, "合并 %s 失败：%s", qUtf8Printable(join(snap_root, rel)), "a file stands where a folder must go");
            return false;
        }
        if (!is_inside(dest_dir, target_root)) {
            qCWarning(lc_backup, "合并 %s 失败：%s", qUtf8Printable(join(snap_root, rel)), "the folder leads out of its place");
            return false;
        }
        return true;
    };
    walk_tree(snap_root, enter, [&](const QString& rel, const DirEntry& e, const FileStat& st) {
        const QString target = join(dest_of(rel), e.name);
        if (st.is_file && !ours(e.name) && !lstat_of(target).exists)
            plan.adds.append({kind, e.path, target});
    });
}

// Removes the temporaries a restore may have left beside the added files of `roots`.
void clear_add_temporaries(const QList<AddRoot>& roots)
{
    for (const AddRoot& root : roots) {
        Plan walk;
        plan_missing(walk, root.kind, root.source, root.target);
        for (const Add& a : std::as_const(walk.adds))
            discard_file(a.target + STAGED_SUFFIX);
    }
}

// What add_missing put in place, so that a failure can take it away again.
struct Added {
    QList<Add> files;
    QStringList dirs;   // folders it created, outermost first
};

void undo_adds(const Added& added)
{
    for (const Add& a : added.files)
        discard_file(a.target);
    for (auto it = added.dirs.crbegin(); it != added.dirs.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
}

// Copies each missing file under a temporary name and renames it into place (never over
// anything). On failure removes what it added and raises.
Added add_missing(const QList<Add>& adds)
{
    Added added;
    try {
        for (const Add& a : adds) {
            const QString dir = QFileInfo(a.target).path();
            if (!lstat_of(dir).exists) {
                QString missing = dir;
                QStringList chain;
                while (!lstat_of(missing).exists) {
                    chain.prepend(missing);
                    missing = QFileInfo(missing).path();
                }
                make_dirs(dir);
                added.dirs << chain;
            }
            const QString temp = a.target + STAGED_SUFFIX;
            try {
                copy_file_with_metadata(a.source, temp);
                rename_no_replace(temp, a.target);
            } catch (const FileError& e) {
                discard_file(temp);
                if (e.error_number() == EEXIST)
                    continue;   // something appeared there meanwhile: it is kept
                throw;
            }
            added.files.append(a);
        }
    } catch (...) {
        undo_adds(added);
        throw;
    }
    return added;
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
void seal_wal(const QString& db_file)
{
    if (!lstat_of(db_file).exists)
        return;
    bool busy = false;
    try {
        Connection c = Connection::open(db_file);
        sqlite3_busy_timeout(c.handle(), SEAL_BUSY_TIMEOUT_MS);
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

// The staged database keeps the live file's journal mode, and is checked where it lies.
void prepare_staged_database(const QString& staged)
{
    {
        Connection c = Connection::open(staged);
        c.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        c.close();
    }
    drop_sidecars(staged);
    sync_file(staged);
    const QString check = integrity_of(staged, true, false);
    if (check != QLatin1String("ok"))
        throw UserError(QStringLiteral("恢复用的数据库副本校验未通过：%1").arg(check));
}

QJsonObject journal_of(const Plan& plan, const QString& state)
{
    QJsonArray replaces;
    for (const Replace& r : plan.replaces)
        replaces.append(QJsonObject{{QStringLiteral("target"), r.target},
                                    {QStringLiteral("database"), r.kind == Kind::Database}});
    QJsonArray roots;
    for (const AddRoot& r : plan.roots)
        roots.append(QJsonObject{{QStringLiteral("source"), r.source}, {QStringLiteral("target"), r.target}});
    return {{QStringLiteral("state"), state}, {QStringLiteral("replaces"), replaces}, {QStringLiteral("roots"), roots}};
}

void write_journal(const QString& base, const Plan& plan, const QString& state)
{
    atomic_write_bytes(journal_path(base), QJsonDocument(journal_of(plan, state)).toJson());
    sync_dir(QFileInfo(journal_path(base)).path());
}

// Removes staged and kept files and the journal.
void clear_staging(const QString& base, const Plan& plan)
{
    for (const Replace& r : plan.replaces) {
        discard_file(r.staged());
        discard_file(r.kept());
        if (r.kind == Kind::Database)   // a staged database cut off while it was being prepared
            for (const char* suffix : {"-journal", "-wal", "-shm"})
                discard_file(r.staged() + QString::fromLatin1(suffix));
    }
    discard_file(journal_path(base));
}

// Puts back what the renames of `done` replaced.
void undo_renames(const QList<Replace>& done)
{
    for (auto it = done.crbegin(); it != done.crend(); ++it) {
        try {
            if (it->existed)
                rename_replace(it->kept(), it->target);
            else
                remove_file(it->target);
        } catch (const std::exception& e) {
            qCWarning(lc_backup, "退回 %s 失败：%s", qUtf8Printable(it->target), e.what());
        }
    }
}

}  // namespace

RestoreResult BackupService::restore(const SnapshotItem& item, const RestoreOptions& options) const
{
    std::lock_guard lock(service_mutex());
    const QString snap = item.path;
    if (snap.isEmpty() || !stat_of(snap).is_dir)
        throw UserError(QStringLiteral("所选备份不存在（可能已被清理或移走）：\n%1").arg(snap));

    QStringList busy;
    const std::unique_ptr<DbExclusiveHold> hold = DbExclusiveHold::take(&busy);
    if (!hold)
        throw UserError(QStringLiteral("后台任务正在使用数据（%1），现在恢复会和它们冲突。\n请等这些任务完成后再重试恢复。")
                            .arg(busy.isEmpty() ? QStringLiteral("另一项恢复") : busy.join(QStringLiteral("、"))));
    recover_interrupted_restore(base);

    // 1. Plan: nothing changes yet.
    Plan plan;
    const QString snap_config = join(snap, QStringLiteral("config"));
    const QString snap_ini = join(snap_config, QStringLiteral("settings.ini"));
    const QString live_ini = join(config_dir, QStringLiteral("settings.ini"));
    QString out_dir = output_dir();
    if (plain_file(snap_ini)) {
        const SettingsIni merged = merge_settings(live_ini, snap_ini);
        plan.replaces.append({Kind::Settings, {}, merged.to_text(), live_ini, lstat_of(live_ini).exists});
        QString value;
        try {
            value = merged.get(QStringLiteral("General"), QStringLiteral("output_dir")).value_or(QStringLiteral("output"));
        } catch (const std::exception&) {
            value = QStringLiteral("output");
        }
        out_dir = output_dir_from(base, value);
        // A relative output folder of a snapshot must stay inside the data folder.
        if (!QDir::isAbsolutePath(value) && !is_inside(out_dir, base)) {
            qCWarning(lc_backup, "备份中的输出目录 %s 不在数据目录内，不补回文档", qUtf8Printable(value));
            out_dir.clear();
        }
    }
    const QString snap_company = join(snap_config, QStringLiteral("company.json"));
    if (plain_file(snap_company)) {
        const QString target = join(config_dir, QStringLiteral("company.json"));
        plan.replaces.append({Kind::Company, snap_company, {}, target, lstat_of(target).exists});
    }
    const QString snap_db = join(snap, QString::fromLatin1(DB_FILE_NAME));
    const bool with_db = plain_file(snap_db);
    if (with_db)
        check_snapshot_database(snap_db);
    plan_flat(plan, Kind::Seal, join(snap, QStringLiteral("seals")), seals_dir);
    plan_flat(plan, Kind::Template, join(snap, QStringLiteral("templates")), templates_dir);
    plan_flat(plan, Kind::Logo, join(snap, QStringLiteral("logos")), logos_dir);
    if (with_db)   // last, so that its rename is the last one
        plan.replaces.append({Kind::Database, snap_db, {}, db_file, lstat_of(db_file).exists});
    plan_missing(plan, Kind::Image, join(snap, QStringLiteral("images/products")), images_dir);
    if (!out_dir.isEmpty())
        plan_missing(plan, Kind::Output, join(snap, QStringLiteral("output")), out_dir);
    if (plan.empty() && plan.roots.isEmpty())
        throw UserError(QStringLiteral("所选备份里没有可恢复的数据：\n%1").arg(snap));

    if (options.safety_snapshot
        && !create_snapshot_locked(options.backup_dir, std::nullopt, std::nullopt, std::nullopt, {snap}))
        throw RestoreAborted(QStringLiteral("恢复前备份当前数据失败，已中止恢复以免无法退回。"));

    // 2. Stage.
    Added added;
    QHash<QString, QPair<quint64, quint64>> staged_ids;
    try {
        write_journal(base, plan, QStringLiteral("staging"));
        for (const Replace& r : std::as_const(plan.replaces)) {
            make_dirs(QFileInfo(r.target).path());
            discard_file(r.staged());
            if (r.kind == Kind::Settings) {
                write_file_synced(r.staged(), r.text.toUtf8());
            } else {
                copy_file_with_metadata(r.source, r.staged());
                if (r.kind == Kind::Database)
                    prepare_staged_database(r.staged());
                else
                    sync_file(r.staged());
            }
            const FileStat st = lstat_of(r.staged());
            staged_ids.insert(r.target, {st.device, st.inode});
        }
        added = add_missing(plan.adds);

        // 3. Seal.
        if (with_db)
            seal_wal(db_file);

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
    } catch (const std::exception& e) {
        undo_adds(added);
        clear_staging(base, plan);
        if (dynamic_cast<const UserError*>(&e))
            throw;
        throw UserError(QStringLiteral("恢复未完成，当前数据保持恢复前的样子：\n%1").arg(describe(e)));
    }

    // 4. Commit.
    QList<Replace> done;
    try {
        write_journal(base, plan, QStringLiteral("commit"));
        for (const Replace& r : std::as_const(plan.replaces)) {
            rename_replace(r.staged(), r.target);
            done.append(r);
        }
        if (with_db)
            drop_sidecars(db_file);
        sync_dir(QFileInfo(db_file).path());
        // Each restored file must be the one staged, and the database sound where it now lies.
        for (const Replace& r : std::as_const(plan.replaces)) {
            const FileStat st = lstat_of(r.target);
            if (staged_ids.value(r.target) != QPair<quint64, quint64>(st.device, st.inode))
                throw UserError(QStringLiteral("%1 没有换成备份中的版本").arg(r.target));
        }
        if (with_db) {
            const QString check = integrity_of(db_file, true, false);
            if (check != QLatin1String("ok"))
                throw UserError(QStringLiteral("恢复后的数据库校验未通过：%1").arg(check));
        }
    } catch (const std::exception& e) {
        undo_renames(done);
        if (with_db)
            drop_sidecars(db_file);
        undo_adds(added);
        clear_staging(base, plan);
        throw UserError(QStringLiteral("恢复未完成，已退回到恢复前的数据：\n%1").arg(describe(e)));
    }
    sync_volume(base);
    clear_staging(base, plan);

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
    for (const Add& a : std::as_const(added.files))
        ++(a.kind == Kind::Image ? result.images_added : result.outputs_added);
    return result;
}

bool recover_interrupted_restore(const QString& base_dir)
{
    try {
        const QString base = base_dir.isEmpty() ? ensure_writable_layout() : base_dir;
        const QString journal = journal_path(base);
        discard_atomic_leftovers(journal);   // a journal cut off while being written
        if (!lstat_of(journal).exists)
            return false;
        QFile f(journal);
        const QJsonObject j = f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
        f.close();
        Plan plan;
        for (const QJsonValue& v : j.value(QStringLiteral("replaces")).toArray()) {
            const QJsonObject o = v.toObject();
            const QString target = o.value(QStringLiteral("target")).toString();
            if (!target.isEmpty())
                plan.replaces.append({o.value(QStringLiteral("database")).toBool() ? Kind::Database : Kind::Company, {}, {},
                                      target, false});
        }
        for (const QJsonValue& v : j.value(QStringLiteral("roots")).toArray()) {
            const QJsonObject o = v.toObject();
            plan.roots.append({o.value(QStringLiteral("source")).toString(), o.value(QStringLiteral("target")).toString(), Kind::Image});
        }
        clear_add_temporaries(plan.roots);
        if (j.value(QStringLiteral("state")).toString() == QLatin1String("commit")) {
            for (const Replace& r : std::as_const(plan.replaces)) {
                if (!lstat_of(r.staged()).exists)
                    continue;   // already in place
                if (r.kind == Kind::Database)
                    seal_wal(r.target);
                rename_replace(r.staged(), r.target);
                if (r.kind == Kind::Database)
                    drop_sidecars(r.target);
            }
            for (const AddRoot& root : std::as_const(plan.roots)) {
                Plan rest;
                plan_missing(rest, root.kind, root.source, root.target);
                add_missing(rest.adds);
            }
            qCWarning(lc_backup, "上次恢复中途中断，已按备份完成恢复");
        } else {
            qCWarning(lc_backup, "上次恢复在改动数据前中断，已清理临时文件");
        }
        sync_volume(base);
        clear_staging(base, plan);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "完成中断的恢复失败：%s", e.what());
        return false;
    }
}
