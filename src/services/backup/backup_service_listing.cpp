// Retention of the newest snapshots, and the listing of a backup folder with a summary per snapshot.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"
#include "text/text_util.h"

using namespace backup_detail;

// Deletes the oldest snapshots beyond a limit and describes those in a folder, newest first. Both
// jobs go by folder name: is_snapshot_dir_name selects, and name order stands for age. A
// description comes from the manifest, where read_manifest_json turns a missing or unparsable file
// into an empty object, so such a snapshot still appears with fallback values. A member of the
// wrong type instead throws through bad_manifest, and list_items logs it and leaves that snapshot
// out. Pruning reports its failures to the log and lets no exception out.
void BackupService::prune(const std::optional<QString>& backup_dir, int keep, const QStringList& spare) const noexcept
{
    try {
        const QString root = resolve_backup_dir(backup_dir);
        QStringList names;
        for (const DirEntry& e : list_dir(root))
            if (is_snapshot_dir_name(e.name) && lstat_of(e.path).is_dir)
                names << e.name;
        std::sort(names.begin(), names.end());
        // Spared snapshots are matched by device and inode, so a different spelling of the same
        // path still protects the folder.
        QSet<QPair<quint64, quint64>> spared;
        for (const QString& s : spare) {
            const FileStat st = stat_of(s);
            if (st.exists)
                spared.insert({st.device, st.inode});
        }
        // With 7 snapshots and keep 5 the excess is 2, so indexes 0 and 1, the oldest, are taken.
        // A keep of 0 or less counts as 1, so the newest stays. With fewer snapshots than keep the
        // excess is negative and the loop does not run. A spared snapshot is not replaced by the
        // next one, so more than keep may remain.
        const qsizetype excess = names.size() - std::max(1, keep);
        for (qsizetype i = 0; i < excess; ++i) {
            const QString path = join(root, names[i]);
            const FileStat st = lstat_of(path);
            if (spared.contains({st.device, st.inode}))
                continue;
            // Renamed out of the listing first, so that a deletion cut short never leaves a
            // snapshot that looks whole but is not.
            const QString doomed = path + QStringLiteral(".deleting-%1").arg(::getpid());
            try {
                rename_no_replace(path, doomed);
            } catch (const FileError&) {
                // The snapshot keeps its name and stays whole, so a later prune can try it again.
                continue;
            }
            remove_tree(doomed);
        }
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "清理旧备份失败：%s", e.what());
    } catch (...) {
        qCWarning(lc_backup, "清理旧备份失败：%s", "unknown error");
    }
}

// ---- listing ----------------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_manifest(const char* what) { throw std::runtime_error(what); }

// Python's truth of a JSON value.
bool truthy(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: return v.toDouble() != 0;
    case QJsonValue::String: return !v.toString().isEmpty();
    case QJsonValue::Array: return !v.toArray().isEmpty();
    case QJsonValue::Object: return !v.toObject().isEmpty();
    // Null and a missing member land here, so they count the same as 0, an empty text or an empty
    // list.
    default: return false;
    }
}

QString json_text(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    return value_text(v.toVariant());
}

// An integer as the manifest may store it: a number (fraction dropped), a truth value or the
// decimal text of an integer; anything else is a damaged manifest.
qint64 json_int(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        const QVariant var = v.toVariant();
        // Whole numbers are taken as 64-bit integers, since a double would round those above 2^53:
        // 9007199254740993 would become 9007199254740992.
        if (var.typeId() == QMetaType::LongLong)
            return var.toLongLong();
        const double d = v.toDouble();
        // Converting a double outside the range of qint64 is undefined. The bound lies just below
        // 2^63, about 9.22e18. Within it, 2.7 becomes 2 and -2.7 becomes -2.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            bad_manifest("number out of range");
        return static_cast<qint64>(std::trunc(d));
    }
    case QJsonValue::String:
        if (const std::optional<qint64> n = parse_int_text(v.toString()))
            return *n;
        bad_manifest("text is not an integer");
    default: bad_manifest("value is not an integer");
    }
}

// The entries of a list member ("or []" in the manifest's own terms).
qint64 json_len(const QJsonValue& v)
{
    if (!truthy(v))
        return 0;
    switch (v.type()) {
    case QJsonValue::Array: return v.toArray().size();
    case QJsonValue::Object: return v.toObject().size();
    // Counts code points, not UTF-16 units, which agrees with json_names splitting a text into
    // single characters.
    case QJsonValue::String: return cp_length(v.toString());
    default: bad_manifest("a list member holds a number");
    }
}

QStringList json_names(const QJsonValue& v)
{
    QStringList out;
    if (!truthy(v))
        return out;
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            out << json_text(e);
    } else if (v.isObject()) {
        // For an object the names are its keys, as when Python iterates a dict.
        out = v.toObject().keys();
    } else if (v.isString()) {
        // A text yields one name per character, so "ab" gives "a" and "b". Going through UTF-32
        // keeps a surrogate pair together.
        for (const char32_t c : to_u32(v.toString()))
            out << from_u32(std::u32string(1, c));
    } else {
        bad_manifest("a list member holds a number");
    }
    return out;
}

QJsonValue read_manifest_json(const QString& snap)
{
    const QString file = join(snap, QString::fromLatin1(MANIFEST_NAME));
    // A missing manifest is not logged, unlike one that fails to parse; both give an empty object.
    if (!lstat_of(file).exists)
        return QJsonObject();
    try {
        const QByteArray bytes = read_bytes(file);
        // Stateless makes a sequence cut off at the end of the file an error instead of something
        // held back for more input. ConvertInitialBom keeps a leading byte order mark in the text,
        // where the JSON parser then refuses it.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decode(bytes);
        if (decode.hasError())
            throw std::runtime_error("not UTF-8 text");
        // Any JSON value may stand at the top; a one-element array carries it through the parser.
        QJsonParseError err{};
        // The size test is needed because of the added brackets: a file holding "1,2" would parse
        // as two elements and an empty one as none, and both must be refused.
        const QJsonDocument doc = QJsonDocument::fromJson((QStringLiteral("[") + text + QStringLiteral("\n]")).toUtf8(), &err);
        if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
            throw std::runtime_error(err.error != QJsonParseError::NoError ? err.errorString().toStdString()
                                                                            : std::string("not one JSON value"));
        return doc.array().at(0);
    } catch (const std::exception& e) {
        qCWarning(lc_backup, "读取 %s 失败：%s", qUtf8Printable(file), e.what());
        return QJsonObject();
    }
}

// Parts with nothing to count are left out, but an unknown database count shows as "?". A db
// holding just a true "present", with two seals and 0 images, gives "客户 ? · 商品 ? · 印章 2".
QString summary_of(const QJsonObject& db, const QJsonObject& manifest)
{
    QStringList parts;
    if (truthy(db.value(QStringLiteral("present")))) {
        for (const auto& [key, label] : {std::pair{"customers", "客户 "}, std::pair{"products", "商品 "}}) {
            const QJsonValue v = db.value(QString::fromLatin1(key));
            parts << QString::fromUtf8(label) + (v.isNull() || v.isUndefined() ? QStringLiteral("?") : json_text(v));
        }
    }
    if (json_names(manifest.value(QStringLiteral("config"))).contains(QStringLiteral("company.json")))
        parts << QStringLiteral("含公司信息");
    const std::pair<const char*, const char*> lists[] = {{"seals", "印章 "}, {"logos", "LOGO "}, {"templates", "模板 "}};
    for (const auto& [key, label] : lists)
        if (const qint64 n = json_len(manifest.value(QString::fromLatin1(key))))
            parts << QString::fromUtf8(label) + QString::number(n);
    const std::pair<const char*, const char*> counts[] = {{"images", "商品图 "}, {"outputs", "合同产物 "}};
    for (const auto& [key, label] : counts) {
        const QJsonValue v = manifest.value(QString::fromLatin1(key));
        // Testing truthy first lets a missing, null or empty count pass as 0; json_int alone would
        // throw for it.
        if (const qint64 n = truthy(v) ? json_int(v) : 0)
            parts << QString::fromUtf8(label) + QString::number(n);
    }
    return parts.join(QStringLiteral(" · "));
}

// A missing, null or empty "db" means no database details. Any other value that is not an object
// marks the manifest as damaged and throws.
QJsonObject db_object(const QJsonObject& manifest)
{
    const QJsonValue db = manifest.value(QStringLiteral("db"));
    if (!truthy(db))
        return {};
    if (!db.isObject())
        bad_manifest("\"db\" is not an object");
    return db.toObject();
}

}  // namespace

QVariant BackupService::_read_manifest(const QString& snap) const { return read_manifest_json(snap).toVariant(); }

QString BackupService::_summary_text(const QVariantMap& db, const QVariantMap& manifest)
{
    return summary_of(QJsonObject::fromVariantMap(db), QJsonObject::fromVariantMap(manifest));
}

// Throws when a member has an unusable type. An empty manifest is accepted: the time then comes
// from the folder name, the database counts as absent and the size is measured.
SnapshotItem BackupService::_describe_snapshot(const QString& snap) const
{
    const QJsonValue value = read_manifest_json(snap);
    if (!value.isObject())
        bad_manifest("the manifest is not an object");
    const QJsonObject m = value.toObject();
    const QJsonObject db = db_object(m);
    SnapshotItem it;
    it.path = snap;
    it.sort_key = QFileInfo(snap).fileName();
    const QJsonValue created = m.value(QStringLiteral("created_at"));
    it.created_at = truthy(created) ? json_text(created) : _dir_stamp_to_text(it.sort_key);
    it.has_db = truthy(db.value(QStringLiteral("present")));
    // An unknown count becomes an invalid QVariant, which keeps it distinct from a recorded 0.
    for (const auto& [key, field] : {std::pair{"customers", &it.customers}, std::pair{"products", &it.products}}) {
        const QJsonValue v = db.value(QString::fromLatin1(key));
        *field = v.isNull() || v.isUndefined() ? QVariant() : v.toVariant();
    }
    it.config = json_names(m.value(QStringLiteral("config")));
    it.seals = json_len(m.value(QStringLiteral("seals")));
    it.templates = json_len(m.value(QStringLiteral("templates")));
    const QJsonValue images = m.value(QStringLiteral("images"));
    it.images = truthy(images) ? json_int(images) : 0;
    const QJsonValue outputs = m.value(QStringLiteral("outputs"));
    it.outputs = truthy(outputs) ? json_int(outputs) : 0;
    const QJsonValue mode = m.value(QStringLiteral("link_mode"));
    it.link_mode = truthy(mode) ? json_text(mode) : QStringLiteral("copy");
    const QJsonValue size = m.value(QStringLiteral("size"));
    // Tested for null rather than with truthy, so a recorded 0 stands and is not measured again.
    it.size = size.isNull() || size.isUndefined() ? disk_usage(snap) : json_int(size);
    it.summary = summary_of(db, m);
    return it;
}

QList<SnapshotItem> BackupService::list_items(const std::optional<QString>& backup_dir) const
{
    const QString root = resolve_backup_dir(backup_dir);
    // A folder that does not exist yet is an empty list, not an error; one that exists but cannot
    // be read throws UserError below.
    if (!stat_of(root).exists)
        return {};
    QList<DirEntry> entries;
    try {
        entries = list_dir(root);
    } catch (const FileError& e) {
        throw UserError(QStringLiteral("无法读取备份目录：%1\n%2").arg(root, QString::fromUtf8(e.what())));
    }
    QList<SnapshotItem> items;
    for (const DirEntry& e : std::as_const(entries)) {
        // The try sits inside the loop so that one damaged snapshot does not hide the others.
        try {
            if (is_snapshot_dir_name(e.name) && lstat_of(e.path).is_dir)
                items << _describe_snapshot(e.path);
        } catch (const std::exception& err) {
            qCWarning(lc_backup, "读取备份 %s 失败：%s", qUtf8Printable(e.path), err.what());
        }
    }
    // Descending folder names put the newest first, the reverse of the order prune uses.
    std::sort(items.begin(), items.end(), [](const SnapshotItem& a, const SnapshotItem& b) { return a.sort_key > b.sort_key; });
    return items;
}

// Accepts a snapshot with its manifest, a snapshot folder still being made or deleted, or the
// backup folder itself. A snapshot name without a manifest is not enough.
bool is_backup_folder(const QString& dir, const QString& backups)
{
    const QString name = QFileInfo(dir).fileName();
    if (is_snapshot_dir_name(name) && lstat_of(join(dir, QString::fromLatin1(MANIFEST_NAME))).is_file)
        return true;
    for (const QLatin1String tag : {QLatin1String(".partial-"), QLatin1String(".deleting-")}) {
        // What stands before the tag must itself be a snapshot name, so a user's folder that
        // merely contains ".partial-" does not match. This covers the names prune gives to folders
        // it is about to delete.
        const qsizetype at = name.indexOf(tag);
        if (at > 0 && is_snapshot_dir_name(name.left(at)))
            return true;
    }
    // Each lying inside the other means that both paths name the same folder.
    return !backups.isEmpty() && is_inside(dir, backups) && is_inside(backups, dir);
}

QString shown_time(const SnapshotItem& item)
{
    const QString name = QFileInfo(item.path).fileName();
    // Takes everything from the third field on: a name of the form a_b_2 gives "2", while a_b
    // gives an empty text and the plain time is shown.
    const QString sequence = name.section(QLatin1Char('_'), 2);
    if (!is_snapshot_dir_name(name) || sequence.isEmpty())
        return item.created_at;
    return QStringLiteral("%1（同一秒内的第 %2 份）").arg(item.created_at, sequence);
}

qint64 BackupService::total_usage(const std::optional<QString>& backup_dir) const
{
    const QString root = resolve_backup_dir(backup_dir);
    const FileStat st = stat_of(root);
    // A file in place of the folder is refused, while a missing folder goes on to disk_usage.
    if (st.exists && !st.is_dir)
        throw UserError(QStringLiteral("无法读取备份目录：%1").arg(root));
    return disk_usage(root);
}
