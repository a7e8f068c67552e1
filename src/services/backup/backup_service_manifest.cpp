// The manifest of a snapshot as written and read back for a check's result, and the index of the
// identities of the live files a snapshot mirrored.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"

namespace backup_detail {

namespace {

// Writes a snapshot's manifest as text, loads it again so that it can be rewritten, and keeps the
// mirror index in a JSON file of its own. Manifest::to_json lays the text out by hand from the
// small json_ helpers, which fixes the order of the members. manifest_to_rewrite goes the other
// way but leaves the integrity result unset, for the caller to fill in before writing again. The
// index pairs each key with the text identity_of builds from a file's status.
QString json_quote(const QString& s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

// The indent is that of the line holding the key: the closing bracket lines up with it and the
// items stand two spaces deeper.
QString json_list(const QStringList& items, const QString& indent)
{
    if (items.isEmpty())
        return QStringLiteral("[]");
    QStringList lines;
    for (const QString& item : items)
        lines << indent + QStringLiteral("  ") + json_quote(item);
    return QStringLiteral("[\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') + indent + QLatin1Char(']');
}

// Null records an unknown count, which the listing shows as "?", while 0 is a real count.
QString json_count(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("null"); }

// A file that is missing, unparsable or not an object gives an empty object, so callers cannot
// tell these cases apart.
QJsonObject read_json_object(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

QString Manifest::to_json() const
{
    const QString in = QStringLiteral("  ");
    const QString db = QStringLiteral("{\n    \"present\": %1,\n    \"customers\": %2,\n    \"products\": %3\n  }")
                           .arg(db_present ? QStringLiteral("true") : QStringLiteral("false"), json_count(customers),
                                json_count(products));
    // A list rather than a QJsonObject, which would sort the members by key.
    QList<QPair<const char*, QString>> members = {
        {"created_at", json_quote(created_at)},
        {"db", db},
        {"config", json_list(config, in)},
        {"seals", json_list(seals, in)},
        {"logos", json_list(logos, in)},
        {"templates", json_list(templates, in)},
        {"images", QString::number(images)},
        {"outputs", QString::number(outputs)},
        {"link_mode", json_quote(link_mode)},
        {"app_version", json_quote(app_version)},
        {"size", QString::number(size)},
    };
    // Written only once a result exists, so a manifest without this member has no recorded check.
    if (integrity)
        members.append({"integrity", json_quote(*integrity)});
    QStringList lines;
    for (const auto& [key, value] : members)
        lines << in + json_quote(QString::fromLatin1(key)) + QStringLiteral(": ") + value;
    QString text = QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}");
#ifdef Q_OS_WIN
    // Line breaks inside values are already escaped by json_quote, so this changes the layout
    // alone.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
    return text;
}

// Returns an empty text when the manifest cannot be read, has no result or holds one that is not a
// text.
QString recorded_integrity(const QString& snap)
{
    return read_json_object(join(snap, QString::fromLatin1(MANIFEST_NAME))).value(QStringLiteral("integrity")).toString();
}

// Gives nullopt for an unreadable manifest rather than a blank Manifest, which a caller could
// write over the file and so lose its contents.
std::optional<Manifest> manifest_to_rewrite(const QString& snap)
{
    QFile f(join(snap, QString::fromLatin1(MANIFEST_NAME)));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonObject db = o.value(QStringLiteral("db")).toObject();
    const auto names = [&](const char* key) {
        QStringList out;
        for (const QJsonValue& v : o.value(QString::fromLatin1(key)).toArray())
            out << v.toString();
        return out;
    };
    // Anything but a number becomes unknown and is written back as null. This is stricter than the
    // listing, which also accepts numbers stored as text.
    const auto count = [&](const QJsonValue& v) { return v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt; };
    Manifest m;
    m.created_at = o.value(QStringLiteral("created_at")).toString();
    // Taken from the database file itself, not from the manifest's "present", so a rewrite records
    // what the folder holds now.
    m.db_present = lstat_of(join(snap, QString::fromLatin1(DB_FILE_NAME))).is_file;
    m.customers = count(db.value(QStringLiteral("customers")));
    m.products = count(db.value(QStringLiteral("products")));
    m.config = names("config");
    m.seals = names("seals");
    m.logos = names("logos");
    m.templates = names("templates");
    m.images = o.value(QStringLiteral("images")).toInteger();
    m.outputs = o.value(QStringLiteral("outputs")).toInteger();
    m.link_mode = o.value(QStringLiteral("link_mode")).toString(QStringLiteral("copy"));
    m.app_version = o.value(QStringLiteral("app_version")).toString();
    m.size = o.value(QStringLiteral("size")).toInteger();
    return m;
}

// Meant to be compared as a whole. The inode changes when another file takes the name, and ctime
// moves even if an edit puts size and mtime back. As text, nanosecond times of about 1.7e18 are
// not rounded as a JSON double would be.
QString identity_of(const FileStat& st)
{
    return QStringLiteral("%1 %2 %3 %4 %5").arg(st.device).arg(st.inode).arg(st.size).arg(st.mtime_ns).arg(st.ctime_ns);
}

// A missing or unreadable index gives an empty one, so no file is then known by its identity.
MirrorIndex read_mirror_index(const QString& snap)
{
    MirrorIndex index;
    const QJsonObject files = read_json_object(join(snap, QString::fromLatin1(MIRROR_INDEX_NAME))).value(QStringLiteral("files")).toObject();
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        index.insert(it.key(), it.value().toString());
    return index;
}

void write_mirror_index(const QString& snap, const MirrorIndex& index)
{
    // No file is written for an empty index; read_mirror_index returns an empty one for the
    // missing file, so the result is the same.
    if (index.isEmpty())
        return;
    QJsonObject files;
    for (auto it = index.constBegin(); it != index.constEnd(); ++it)
        files.insert(it.key(), it.value());
    write_file_synced(join(snap, QString::fromLatin1(MIRROR_INDEX_NAME)),
                      QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Compact));
}

}  // namespace backup_detail
