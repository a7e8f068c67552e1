// Settling a restore: staged files put in place (rolled forward) or the kept ones put back (rolled
// back), a file changed meanwhile kept beside its place, the missing pictures and documents moved
// in, and what was staged cleared.
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service_restore_p.h"

namespace backup_detail {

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

namespace {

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

}  // namespace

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

namespace {

bool stamped(const Replace& r) { return !r.live_stamp.isEmpty() || !r.staged_stamp.isEmpty(); }
// Whether the journal knows what the staged file and the file from before hold (a database of
// its identity: the file from before has one when it existed).
bool contented(const Replace& r) { return !r.staged_content.isEmpty() && (!r.existed || !r.live_content.isEmpty()); }
// Whether `r.target` is the version of it the journal recorded as `stamp`, `content` and `digest`
// ("" throughout for no file): the very file, untouched, or a file that holds the same. What
// the journal knows of the contents tells, wherever the folder has been copied to and back: a
// copy keeps neither identities nor, with every tool, times. A database is told by its own id
// and its bytes (the id stays whatever is written to it). A journal that knows no contents only
// has the stamp, and in a folder copied or moved since (`relocated`) size and time.
bool holds_version(const Replace& r, const QString& stamp, const QString& content, const QString& digest, bool relocated)
{
    const QString now = stamp_of(r.target);
    if (now == stamp)
        return true;
    if (now.isEmpty() || (stamp.isEmpty() && content.isEmpty()))
        return false;
    if (!contented(r) || content.isEmpty())
        return relocated && same_stamp(now, stamp, true);
    if (content_of(r.kind, r.target) != content)
        return false;
    if (r.kind != Kind::Database)
        return true;
    return digest.isEmpty() ? same_stamp(now, stamp, true) : digest_of(r.target) == digest;
}

// Whether `r.target` changed since the commit began, when it was the version `stamp`, `content`,
// `digest`. The database's log counts too: writes go there first. A journal of an older version
// records no stamps: its files count as unchanged.
bool changed_since(const Replace& r, const QString& stamp, const QString& content, const QString& digest, bool relocated)
{
    if (!stamped(r))
        return false;
    if (!holds_version(r, stamp, content, digest, relocated))
        return true;
    return r.kind == Kind::Database && lstat_of(r.target + QStringLiteral("-wal")).size > 0;
}

// Whether `r.target` holds what was staged for it: the staged file put in place, here or in a
// copy of the folder (a database: its own id, which the restore gave it anew).
bool holds_staged(const Replace& r) { return contented(r) && content_of(r.kind, r.target) == r.staged_content; }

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

}  // namespace

QString roll_back(const Plan& plan, QList<KeptChange>& kept_changes)
{
    QString problem;
    for (auto it = plan.replaces.crbegin(); it != plan.replaces.crend(); ++it) {
        if (lstat_of(it->staged()).exists)
            continue;   // never put in place
        try {
            const bool kept = lstat_of(it->kept()).exists;
            if ((!it->existed || kept) && lstat_of(it->target).exists
                && changed_since(*it, it->staged_stamp, it->staged_content, it->staged_digest, plan.relocated)) {
                if (it->kind == Kind::Database)
                    seal_wal(it->target);
                kept_changes.append({it->target, keep_changed(it->target)});
            }
            if (!it->existed) {
                remove_if_present(it->target);
            } else if (kept) {
                rename_replace(it->kept(), it->target);
            } else if (!(contented(*it) && content_of(it->kind, it->target) == it->live_content)
                       && (plan.relocated ? contented(*it) || (stamped(*it) && same_stamp(stamp_of(it->target), it->staged_stamp, true))
                                          : !it->kept_id.isEmpty() && id_of(it->target) != it->kept_id)) {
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

namespace {

// Whether the staged file of `r`, no longer waiting, was lost instead of put in place.
bool staged_lost(const Replace& r, bool relocated)
{
    // What the target holds tells first, wherever the folder has been: the staged content is in
    // place (also where it equals the version from before, a file the snapshot restores unchanged).
    if (holds_staged(r))
        return false;
    const QString before = r.existed ? r.live_stamp : QString();
    if (relocated && contented(r)) {
        // In a copied or moved folder the version from before, or another database, is not it.
        if (r.kind == Kind::Database || content_of(r.kind, r.target) == (r.existed ? r.live_content : QString()))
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

}  // namespace

void roll_forward_replaces(const Plan& plan, int busy_ms, QList<KeptChange>& kept_changes)
{
    for (const Replace& r : plan.replaces) {
        if (!lstat_of(r.staged()).exists) {
            if (staged_lost(r, plan.relocated))
                throw UserError(QStringLiteral("备份中的文件在恢复途中不见了：%1").arg(r.staged()));
            continue;   // in place
        }
        const bool changed = r.existed ? changed_since(r, r.live_stamp, r.live_content, r.live_digest, plan.relocated)
                                       : changed_since(r, {}, {}, {}, plan.relocated);
        if (r.kind == Kind::Database)
            seal_wal(r.target, busy_ms);
        if (changed && lstat_of(r.target).exists)
            kept_changes.append({r.target, keep_changed(r.target)});
        rename_replace(r.staged(), r.target);
        if (r.kind == Kind::Database)
            drop_sidecars(r.target);
    }
}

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

namespace {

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

}  // namespace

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

}  // namespace backup_detail
