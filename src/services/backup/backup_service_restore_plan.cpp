// The plan of a restore: what the snapshot holds and where each part goes, the settings merged with
// the current backup options kept, and the snapshot database's version checked. Nothing changes yet.
#include <QFile>
#include <QFileInfo>

#include "database/store/schema_guard.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_restore_p.h"
#include "settings/settings_ini.h"

namespace backup_detail {

namespace {

// Turns a snapshot into decisions that later steps carry out: merged settings, a version verdict,
// and a Plan filled in place. plan_flat queues single files that replace what stands at their
// target, while plan_missing walks a tree and queues only files the target lacks. Problems that
// rule out the restore are thrown as UserError; a single entry that can't be used is logged,
// counted in the plan and passed over. Targets are examined with lstat_of, so a link counts as
// itself, not as what it points to.
SettingsIni read_ini(const QString& path, const QString& what)
{
    try {
        return SettingsIni::parse_utf8(read_bytes(path));
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "读取 %s 失败：%s", qUtf8Printable(path), e.what());
        throw UserError(QStringLiteral("%1无法读取（格式不对或已损坏），已停止恢复，当前数据未改动：\n%2").arg(what, path));
    }
}

// A settings key that names a folder.
bool folder_key(const QString& key)
{
    // Case doesn't matter: "Output_Dir" counts, "directory" does not.
    const QString k = key.toLower();
    return k == QLatin1String("dir") || k.endsWith(QLatin1String("_dir"));
}

}  // namespace

// Turns a failed lookup into nullopt, so that merge_settings can treat a broken value as one to
// drop instead of giving up the whole merge.
std::optional<QString> readable(const SettingsIni& ini, const QString& section, const QString& key)
{
    try {
        return ini.get(section, key);
    } catch (const SettingsIniError&) {
        return std::nullopt;
    }
}

SettingsIni merge_settings(const QString& current_file, const QString& snap_ini, QStringList& warnings)
{
    // With no settings file yet, the merge starts empty and no key has an earlier value to return
    // to.
    const SettingsIni current = lstat_of(current_file).exists ? read_ini(current_file, QStringLiteral("当前设置文件"))
                                                              : SettingsIni();
    SettingsIni merged = current;
    const SettingsIni snap = read_ini(snap_ini, QStringLiteral("备份中的设置文件"));
    for (const QString& section : snap.sections()) {
        if (section.toLower() == QLatin1String(BACKUP_SECTION))
            continue;
        if (!merged.has_section(section))
            merged.add_section(section);
        // Raw text is copied so that references between values stay references; resolving them
        // here would freeze them to the snapshot's values.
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
                // The test of `now` comes first because two unreadable values are both nullopt and
                // would compare equal, letting a broken value through as unchanged.
                if (now && (now == before || !leaves_data_folder(*now)))
                    continue;
                const QString shown = now.value_or(merged.get_raw(section, key).value_or(QString()));
                qCWarning(lc_backup, "备份中的设置 [%s] %s = %s 不在数据目录内或无法读取，保留当前值", qUtf8Printable(section),
                          qUtf8Printable(key), qUtf8Printable(shown));
                warnings << QStringLiteral("备份中的设置「%1」指向数据目录之外（%2），已忽略这一项，保留当前设置。").arg(key, shown);
                // `before` is resolved text, so its percent signs are doubled to be read
                // literally: "/a/100%" is stored as "/a/100%%". Written this way it no longer
                // depends on other keys and equals `before` on the next pass, which lets the loop
                // end.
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
    // An equal or older version passes; only a higher one is refused.
    if (version > SCHEMA_VERSION)
        throw UserError(QStringLiteral("备份中的数据库来自更新版本的程序（数据结构版本 %1，本程序支持到 %2），不能在此版本中恢复。\n请先升级程序再恢复。")
                            .arg(version)
                            .arg(SCHEMA_VERSION));
}

void plan_flat(Plan& plan, Kind kind, const QString& snap_dir, const QString& target_dir)
{
    if (!plain_dir(snap_dir))
        return;
    for (const DirEntry& e : list_dir(snap_dir)) {
        if (ours(e.name))
            continue;
        // Subfolders are passed over silently, since this plan covers one level only; links and
        // special files are counted as skipped.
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
        plan.replaces.append(Replace::planned(kind, e.path, {}, target, t.exists));
    }
}

namespace {

// Climbs until something exists: for "/d/out/img" with only "/d" present it gives "/d". A path
// that is its own parent ends the climb.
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

}  // namespace

void plan_missing(Plan& plan, Kind kind, const QString& snap_root, const QString& target_root)
{
    if (!plain_dir(snap_root))
        return;
    plan.trees = true;
    // Staging sits under a folder that already exists, normally on the target's volume, so place()
    // can usually rename; it copies only when the rename reports EXDEV.
    const QString anchor = nearest_existing(target_root);
    const QString tag = kind == Kind::Image ? QStringLiteral("images") : QStringLiteral("output");
    const AddRoot root{kind, snap_root, target_root, anchor, join(anchor, tag + STAGED_SUFFIX)};
    const qsizetype planned = plan.adds.size();
    const auto dest_of = [&](const QString& rel) { return rel.isEmpty() ? target_root : join(target_root, rel); };
    // Decides whether the walk enters a folder. One missing at the destination is fine, as place()
    // creates it later.
    const auto enter = [&](const QString& rel) {
        if (!rel.isEmpty() && ours(last_part(rel)))
            return false;
        const QString dest_dir = dest_of(rel);
        const FileStat d = lstat_of(dest_dir);
        if (!d.exists)
            return true;
        // A link to a folder is accepted here, but the next check still requires it to lead inside
        // target_root.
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
        // Whatever stands at the target wins, even a dangling link.
        if (lstat_of(target).exists)
            return;
        // The staged path repeats the target's path below the anchor, which is how place_staged
        // finds the target again: with anchor "/d", "/d/out/a.png" is staged as "out/a.png" under
        // the staging folder.
        const QString staged = join(root.staging, target.mid(anchor.size() + 1));
        // The index is the one `root` gets when appended after the walk, so nothing may be added
        // to plan.roots in between.
        plan.adds.append({static_cast<int>(plan.roots.size()), e.path, target, staged});
    });
    // A root without additions is left out, so no later step looks for its staging folder.
    if (plan.adds.size() > planned)
        plan.roots.append(root);
}

}  // namespace backup_detail
