// The journal of a restore, and the marks by which it tells a file: identity, stamp and content.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service_restore_p.h"

namespace backup_detail {

QString journal_path(const QString& base) { return join(join(base, QStringLiteral("data")), JOURNAL_NAME); }

QString id_of(const FileStat& st) { return st.exists ? QStringLiteral("%1:%2").arg(st.device).arg(st.inode) : QString(); }
QString id_of(const QString& path) { return id_of(lstat_of(path)); }
QString stamp_of(const QString& path)
{
    const FileStat st = lstat_of(path);
    return st.exists ? QStringLiteral("%1:%2:%3").arg(id_of(st)).arg(st.size).arg(st.mtime_ns) : QString();
}
namespace {

// `tag` and the hex hash of the file's bytes; "" when it cannot be read.
QString hash_of(const QString& path, QCryptographicHash::Algorithm algorithm, const char* tag)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(algorithm);
    if (!hash.addData(&f))
        return {};
    return QLatin1String(tag) + QString::fromLatin1(hash.result().toHex());
}

}  // namespace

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
        return hash_of(path, QCryptographicHash::Sha256, "sha256:");
    } catch (const std::exception& e) {
        qCInfo(lc_backup, "读不出 %s 的内容标识：%s", qUtf8Printable(path), e.what());
        return {};
    }
}

QString digest_of(const QString& path)
{
    // SHA-1 reads a large shop's database several times faster than SHA-256 here.
    return lstat_of(path).is_file ? hash_of(path, QCryptographicHash::Sha1, "sha1:") : QString();
}

bool same_stamp(const QString& a, const QString& b, bool relocated)
{
    return relocated ? a.section(QLatin1Char(':'), 2) == b.section(QLatin1Char(':'), 2) : a == b;
}


// ---- the journal ----------------------------------------------------------------------------------
//
// It names every file relative to the data folder, so that a folder copied or moved while a
// restore waits is settled where it is opened, and never outside it. Only the output folder may
// lie outside the data folder; it is named as it is, and taken only where the journal was written.
// Journals of earlier versions name every file by its absolute path: such a journal is taken only
// when its files lie in the folder being opened, and is left alone as another folder's otherwise.

namespace {

constexpr int JOURNAL_VERSION = 2;

// What the journal records of each state file besides its name, under these keys (absent: "").
constexpr std::pair<const char*, QString Replace::*> MARKS[] = {
    {"staged_id", &Replace::staged_id},       {"kept_id", &Replace::kept_id},
    {"live_stamp", &Replace::live_stamp},     {"staged_stamp", &Replace::staged_stamp},
    {"live_content", &Replace::live_content}, {"staged_content", &Replace::staged_content},
    {"live_digest", &Replace::live_digest},   {"staged_digest", &Replace::staged_digest}};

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
        for (const auto& [key, mark] : MARKS)
            if (!(r.*mark).isEmpty())
                o.insert(QLatin1String(key), r.*mark);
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

}  // namespace

void write_journal(const QString& base, const Plan& plan, const QString& state)
{
    const QString file = journal_path(base);
    atomic_write_bytes(file, QJsonDocument(journal_of(plan, state, base)).toJson());
    sync_dir(QFileInfo(file).path());
}

namespace {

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

}  // namespace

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
        Replace r = Replace::planned(o.value(QStringLiteral("database")).toBool() ? Kind::Database : Kind::Company, {}, {},
                                     target, o.value(QStringLiteral("existed")).toBool());
        for (const auto& [key, mark] : MARKS)
            r.*mark = o.value(QLatin1String(key)).toString();
        read.plan.replaces.append(r);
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

}  // namespace backup_detail
