/*
 * Records what a data folder holds before an upgrade and compares it with what is there
 * afterwards. inventory() builds a JSON record from file, folder and table fingerprints;
 * pre_update_backup stores it in the marker beside the snapshot's path. At the next start
 * take_inventory_before_database must run before the database is opened; it parks a fresh
 * inventory in a module variable that verify_after_update takes out, hands to _compare and turns
 * into an UpdateCheck. Both read the marker through read_marker, which deletes one it cannot use.
 * Losses in the database become issues and clear ok, while missing configuration or fewer files in
 * folders become warnings, and format_check words both for the user.
 */
#include "services/backup/data_guard.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <sqlite3.h>

#include "base/clock.h"
#include "base/version.h"
#include "database/store/sqlite_db.h"
#include "platform/atomic_write.h"
#include "platform/runtime_paths.h"
#include "services/backup/backup_service.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lc_data_guard, "src.utils.update.data_guard")

namespace update {

namespace {

// Member order of every record the guard writes (marker, check result, inventory and its parts).
// QJsonObject keeps its members sorted by name, so the writer puts them back in this order; names
// not listed follow, by name.
const QStringList KEY_ORDER = {
    "target_version", "created_at", "ok", "before_version", "after_version", "checked_at", "backup", "issues",
    "warnings", "before", "at", "version", "db", "files", "seals", "logos", "templates", "output", "exists",
    "count", "size", "mtime", "counts", "customers", "products", "bills", "documents", "app.ini",
    "config/company.json", "config/settings.ini"};

// Two passes: first the names of `order` that the object holds, then its remaining names in the
// sorted order QJsonObject gives. With the order {"ok", "version"}, an object holding "zeta",
// "version" and "ok" yields ok, version, zeta. _compare uses it too, so that report lines come in
// a fixed order.
QStringList ordered_keys(const QJsonObject& object, const QStringList& order)
{
    QStringList keys;
    for (const QString& k : order) {
        if (object.contains(k))
            keys.append(k);
    }
    for (const QString& k : object.keys()) {
        // Without this test a name already placed by the first pass would be written twice.
        if (!keys.contains(k))
            keys.append(k);
    }
    return keys;
}

void append_string(QByteArray& out, const QString& s)
{
    // Only the quote, the backslash and control characters are escaped; everything else is
    // written as itself (UTF-8), so "印章" stays readable in the file.
    QString text;
    text.reserve(s.size() + 2);
    text += QLatin1Char('"');
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'"': text += QLatin1String("\\\""); break;
        case u'\\': text += QLatin1String("\\\\"); break;
        case u'\n': text += QLatin1String("\\n"); break;
        case u'\r': text += QLatin1String("\\r"); break;
        case u'\t': text += QLatin1String("\\t"); break;
        case u'\b': text += QLatin1String("\\b"); break;
        case u'\f': text += QLatin1String("\\f"); break;
        default:
            if (c.unicode() < 0x20)
                text += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                text += c;
        }
    }
    text += QLatin1Char('"');
    // Converted as a whole, not character by character: a character outside the basic plane is two
    // QChars here, and only together do they give valid UTF-8.
    out += text.toUtf8();
}

// Writes one value and recurses into arrays and objects. The caller has already written the
// indentation and name before the value, so only the inner lines and the closing bracket are
// indented here.
void append_value(QByteArray& out, const QJsonValue& v, int depth)
{
    // Members sit one level deeper than their brackets: at depth 0 they get 2 spaces and the
    // closing bracket none, at depth 1 they get 4 and 2.
    const QByteArray pad((depth + 1) * 2, ' ');
    const QByteArray close_pad(depth * 2, ' ');
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        // Integers, such as sizes and times, are written from the 64-bit value, because a double
        // holds whole numbers exactly only up to 2^53.
        if (v.toVariant().typeId() == QMetaType::LongLong)
            out += QByteArray::number(v.toInteger());
        else
            out += number_text(v.toDouble()).toLatin1();
        break;
    case QJsonValue::String:
        append_string(out, v.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (qsizetype i = 0; i < a.size(); ++i) {
            out += pad;
            append_value(out, a.at(i), depth + 1);
            // The comma depends on whether another element follows, since JSON allows none after
            // the last one.
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        out += close_pad + "]";
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        const QStringList keys = ordered_keys(o, KEY_ORDER);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            out += pad;
            append_string(out, keys[i]);
            out += ": ";
            append_value(out, o.value(keys[i]), depth + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += close_pad + "}";
        break;
    }
    }
}

// Strict on purpose of the comparison: a missing member, the number 1 or the text "true" all count
// as not true.
bool is_true(const QJsonValue& v) { return v.isBool() && v.toBool(); }

// A member counted as "empty" in a stored record: missing, null, false, 0, "", [] or {}.
bool is_empty(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return !v.toBool();
    case QJsonValue::Double:
        return v.toDouble() == 0.0;
    case QJsonValue::String:
        return v.toString().isEmpty();
    case QJsonValue::Array:
        return v.toArray().isEmpty();
    case QJsonValue::Object:
        return v.toObject().isEmpty();
    }
    return true;
}

QString text_of(const QJsonValue& v)
{
    // Null and missing give an empty string here, before value_text is asked; callers treat empty
    // as "not recorded".
    if (v.isNull() || v.isUndefined())
        return QString();
    return v.isString() ? v.toString() : value_text(v.toVariant());
}

// toInteger falls back to its argument when the number is not a whole one, so 12 gives "12" and
// 12.7 gives "12".
QString count_text(const QJsonValue& v) { return QString::number(v.toInteger(qint64(v.toDouble()))); }

// A marker that is there but holds no usable record: removed, so the failure does not come back
// at every start.
std::nullopt_t discard_marker(const QString& marker, const char* why)
{
    // `why` is a UTF-8 literal for the log. The nullopt returned lets read_marker delete the
    // marker and leave in a single statement.
    qCInfo(lc_data_guard, "升级标记无法使用（%s），已删除", why);
    QFile::remove(marker);
    return std::nullopt;
}

// The record of a database that was there before the upgrade and is gone now.
bool database_gone(const QJsonObject& before_db, const QJsonObject& after_db)
{
    return is_true(before_db.value("exists")) && !is_true(after_db.value("exists"));
}

// The inventory start-up took before anything created the database; verify_after_update compares
// with it. The guard runs on the application's thread only.
std::optional<QJsonObject> g_inventory_before_database;

// The marker's record, or nothing when there is none or it holds no usable record (deleted then).
std::optional<QJsonObject> read_marker(const QString& marker)
{
    // A missing marker is the ordinary case and is not logged. A folder of that name is not a
    // marker either and is left alone.
    if (!QFileInfo(marker).isFile())
        return std::nullopt;
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly))
        return discard_marker(marker, "读不出来");
    const QByteArray data = file.readAll();
    // readAll() returns whatever it got even when reading broke off, so the error state tells a
    // short read from a complete one. It is fetched before close(), which can reset it.
    const bool read_failed = file.error() != QFileDevice::NoError;
    // Closed before the later checks, because discard_marker may delete the file and Windows
    // refuses that while it is open.
    file.close();
    if (read_failed)
        return discard_marker(marker, "读不出来");
    // The decoded text is thrown away; only hasError() matters. Decoding happens when the result
    // is turned into a QString, so the conversion below cannot be dropped. Stateless makes a
    // character cut off at the end count as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(data));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (utf8.hasError() || error.error != QJsonParseError::NoError)
        return discard_marker(marker, "不是 JSON");
    if (!doc.isObject())
        return discard_marker(marker, "不是记录");
    const QJsonObject record = doc.object();
    const QJsonValue before_value = record.value("before");
    // A missing, null or otherwise empty "before" passes and later acts as an inventory with
    // nothing to compare. Something like a non-empty text or a list cannot be compared, so the
    // whole marker is given up.
    if (!is_empty(before_value) && !before_value.isObject())
        return discard_marker(marker, "升级前清单不是记录");
    const QJsonObject before = before_value.toObject();
    // The same rule one level down: "db" may be absent or empty, but if it holds something it must
    // be an object.
    if (before.contains("db") && !is_empty(before.value("db")) && !before.value("db").isObject())
        return discard_marker(marker, "数据库清单不是记录");
    return record;
}

// The time the restore dialog shows for the snapshot `snap` (its manifest's, else its name's);
// empty when the snapshot is gone or cannot be read.
QString shown_time(const QString& snap)
{
    if (snap.isEmpty() || !QFileInfo(snap).isDir())
        return {};
    // _describe_snapshot throws on a damaged manifest. The time is only a help in the report, so a
    // failure here must not cost the user the check itself.
    try {
        return BackupService()._describe_snapshot(snap).created_at;
    } catch (const std::exception& e) {
        qCInfo(lc_data_guard, "读不出升级前备份的时间：%s", qUtf8Printable(error_message(e)));
        return {};
    }
}

}  // namespace

QString data_root() { return get_writable_base_dir(); }
QString pre_update_folder() { return QDir(data_root()).filePath(QStringLiteral("backups")); }
QString marker_path() { return QDir(data_root()).filePath(QString::fromLatin1(MARKER_NAME)); }
QString last_check_path() { return QDir(data_root()).filePath(QString::fromLatin1(LAST_CHECK_NAME)); }
QString _now() { return clock_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// _compare looks only at "exists" for files; size and mtime are kept in the record for
// information.
QJsonObject _file_fingerprint(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {{"exists", false}};
    return {{"exists", true},
            {"size", qint64(info.size())},
            {"mtime", info.lastModified().toSecsSinceEpoch()}};
}

QJsonObject _folder_fingerprint(const QString& path)
{
    // A missing folder still gets all three members, so readers find numbers in either case. As
    // the earlier state, count 0 makes _compare skip the folder; as the later state, it counts as
    // every file lost.
    if (!QFileInfo(path).isDir())
        return {{"exists", false}, {"count", 0}, {"size", 0}};
    qint64 count = 0;
    qint64 size = 0;
    // Hidden files are counted as well. Both inventories must use the same filters, or a
    // difference in counting would look like lost files.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // isFile() follows links, so a link whose target is gone is not counted.
        if (!info.isFile())
            continue;
        ++count;
        size += qMax<qint64>(info.size(), 0);
    }
    return {{"exists", true}, {"count", count}, {"size", size}};
}

QJsonObject _db_counts(const QString& path)
{
    QJsonObject counts;
    if (!QFileInfo(path).isFile())
        return counts;   // never open a missing file: that would create it
    Connection conn;
    try {
        conn = Connection::open(path, Connection::Mode::Inspect);
    } catch (const SqlError& e) {
        qCWarning(lc_data_guard, "自检打开数据库失败：%s", qUtf8Printable(e.message()));
        return counts;
    }
    // Another connection may hold a lock for a moment. SQLite then retries for up to 3 seconds
    // before the count fails and is recorded as null.
    sqlite3_busy_timeout(conn.handle(), 3000);
    for (const QString& table : COUNT_TABLES) {
        // Each table has its own try, so one missing or damaged table does not hide the counts of
        // the others.
        try {
            // The names are this module's own constants.
            counts.insert(table, conn.scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong());
        } catch (const SqlError&) {
            // Null is not zero: in the earlier inventory it makes _compare skip the table, in the
            // later one it is reported as a table that cannot be read.
            counts.insert(table, QJsonValue::Null);
        }
    }
    return counts;
}

// Called before the upgrade and after it, so both records have the same shape. data_root() is
// called outside the try block, so its failure reaches the caller.
QJsonObject inventory()
{
    const QDir root(data_root());
    QJsonObject db = _file_fingerprint(root.filePath(QStringLiteral("data/vnk.db")));
    // Existence and counts are separate facts: a database that is there but will not open gives
    // "exists" true with empty "counts", and _compare then reports each table counted before as
    // unreadable.
    db.insert("counts", _db_counts(root.filePath(QStringLiteral("data/vnk.db"))));
    QJsonObject files;
    files.insert("app.ini", _file_fingerprint(root.filePath(QStringLiteral("app.ini"))));
    for (const QString& name : CONFIG_FILES)
        files.insert(QStringLiteral("config/") + name, _file_fingerprint(root.filePath(QStringLiteral("config/") + name)));
    QString version;
    // The version only appears in the report, so failing to find it leaves it empty and the
    // inventory goes on.
    try {
        version = get_version();
    } catch (...) {
    }
    QJsonObject record{{"at", _now()}, {"version", version}, {"db", db}, {"files", files}};
    // The key is both the folder's name below the data root and the member name in the record,
    // where _compare looks it up again.
    for (const auto& [key, label] : GUARDED_FOLDERS)
        record.insert(key, _folder_fingerprint(root.filePath(key)));
    return record;
}

QByteArray json_text(const QJsonObject& payload)
{
    QByteArray out;
    append_value(out, payload, 0);
    return out;
}

void _write_json(const QString& path, const QJsonObject& payload)
{
    // The text is complete before the disk is touched.
    const QByteArray text = json_text(payload);
    QDir().mkpath(QFileInfo(path).absolutePath());
    atomic_write_bytes(path, text);
}

QJsonObject UpdateCheck::as_dict() const
{
    // The order here has no effect on the file: QJsonObject sorts its members and append_value
    // arranges them by KEY_ORDER, so a new member belongs in that list too.
    return {{"ok", ok},
            {"before_version", before_version},
            {"after_version", after_version},
            {"checked_at", checked_at},
            {"backup", backup},
            {"issues", QJsonArray::fromStringList(issues)},
            {"warnings", QJsonArray::fromStringList(warnings)}};
}

std::optional<QString> pre_update_backup(const QString& target_version, const std::optional<QString>& backup_dir)
{
    // Taken first, so that it describes the data as they were before the snapshot work began. It
    // stands outside the try blocks: without an inventory there is nothing to compare later.
    const QJsonObject before = inventory();
    std::optional<QString> snapshot;
    try {
        const BackupService service;
        // Always inside the data folder: the configured backup folder may be what the upgrade
        // endangers.
        const QString folder = backup_dir ? *backup_dir : pre_update_folder();
        // The two false values leave out generated documents and product pictures whatever the
        // backup settings say. create_snapshot reports its own failures by returning nothing; the
        // catch covers the steps around it, such as constructing the service.
        snapshot = service.create_snapshot(folder, false, false);
    } catch (const std::exception& e) {
        qCWarning(lc_data_guard, "升级前备份失败：%s", qUtf8Printable(error_message(e)));
    }
    try {
        // Written even when the snapshot failed, with an empty "backup". The next start can then
        // still detect losses, and format_check words its steps for the case without a recorded
        // snapshot.
        _write_json(marker_path(), QJsonObject{{"target_version", target_version},
                                               {"created_at", _now()},
                                               {"backup", snapshot.value_or(QString())},
                                               {"before", before}});
    } catch (const std::exception& e) {
        qCWarning(lc_data_guard, "写升级标记失败：%s", qUtf8Printable(error_message(e)));
    }
    return snapshot;
}

bool take_inventory_before_database()
{
    // Cleared first, so that an inventory left from an earlier call cannot be compared when no
    // marker is waiting now.
    g_inventory_before_database.reset();
    const std::optional<QJsonObject> record = read_marker(marker_path());
    if (!record)
        return false;
    // The marker stays where it is; verify_after_update reads it again and removes it.
    g_inventory_before_database = inventory();
    return database_gone(record->value("before").toObject().value("db").toObject(),
                         g_inventory_before_database->value("db").toObject());
}

std::optional<UpdateCheck> verify_after_update(const QString& current_version)
{
    // Taken out before the marker is looked at, so a stored inventory serves one check at most,
    // even when that check ends early.
    const std::optional<QJsonObject> taken_at_start = std::exchange(g_inventory_before_database, std::nullopt);
    const QString marker = marker_path();
    const std::optional<QJsonObject> marker_record = read_marker(marker);
    if (!marker_record)
        return std::nullopt;
    const QJsonObject& record = *marker_record;
    const QJsonObject before = record.value("before").toObject();

    // Without a stored inventory the folder is examined now. If start-up has already made a new
    // empty database, a lost one then shows as counts falling to 0 instead of as a missing file.
    const QJsonObject after = taken_at_start ? *taken_at_start : inventory();
    auto [issues, warnings] = _compare(before, after);
    UpdateCheck check;
    // Warnings do not clear ok; format_check lists them under the success line as well.
    check.ok = issues.isEmpty();
    check.before_version = text_of(before.value("version"));
    check.after_version = current_version.isEmpty() ? text_of(after.value("version")) : current_version;
    check.checked_at = _now();
    check.backup = text_of(record.value("backup"));
    check.backup_time = shown_time(check.backup);
    check.issues = issues;
    check.warnings = warnings;
    // A result that cannot be stored is logged, and the caller still gets it to show.
    try {
        _write_json(last_check_path(), check.as_dict());
    } catch (const std::exception& e) {
        qCWarning(lc_data_guard, "写自检结果失败：%s", qUtf8Printable(error_message(e)));
    }
    // Removed only after the result was written. While both steps succeed, the snapshot's path is
    // in at least one of the two files at any moment, which recorded_pre_update_snapshots relies
    // on. A crash before this line just repeats the check at the next start.
    QFile::remove(marker);
    return check;
}

// Reads the files directly and not through read_marker, so asking for the snapshots never deletes
// a marker.
QStringList recorded_pre_update_snapshots()
{
    QStringList found;
    try {
        for (const QString& file : {marker_path(), last_check_path()}) {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // Text that does not parse gives an empty document, then an empty object and an empty
            // path, which is skipped like a snapshot that was never made.
            const QString snap = text_of(QJsonDocument::fromJson(f.readAll()).object().value("backup"));
            // Cleaned of doubled slashes and "." parts so that paths can be compared as text. A
            // folder named in both files is listed twice.
            if (!snap.isEmpty())
                found.append(QDir::cleanPath(snap));
        }
    } catch (const std::exception& e) {
        qCInfo(lc_data_guard, "读不出升级前备份的记录：%s", qUtf8Printable(error_message(e)));
    }
    return found;
}

std::pair<QStringList, QStringList> _compare(const QJsonObject& before, const QJsonObject& after)
{
    QStringList issues;
    QStringList warnings;
    const QJsonObject b_db = before.value("db").toObject();
    const QJsonObject a_db = after.value("db").toObject();
    // A lost database gives this single line; a further line for each table would only repeat it.
    if (database_gone(b_db, a_db)) {
        issues.append(QStringLiteral("业务数据库 vnk.db 不见了"));
    } else {
        const QJsonObject b_counts = b_db.value("counts").toObject();
        const QJsonObject a_counts = a_db.value("counts").toObject();
        // Driven by the earlier counts, so a table that appears only afterwards is not mentioned.
        for (const QString& table : ordered_keys(b_counts, COUNT_TABLES)) {
            const QJsonValue n = b_counts.value(table);
            if (!n.isDouble())
                continue;   // not countable before
            // Only a fall is reported: 120 customers becoming 118 is an issue, 120 becoming 125 is
            // not. A count that is missing or null afterwards is an issue of its own, even if it
            // was 0 before.
            const QJsonValue m = a_counts.value(table);
            if (!m.isDouble())
                issues.append(QStringLiteral("数据表 %1 读不出来（升级前有 %2 条）").arg(table, count_text(n)));
            else if (m.toDouble() < n.toDouble())
                issues.append(QStringLiteral("数据表 %1 从 %2 条变成 %3 条").arg(table, count_text(n), count_text(m)));
        }
    }
    const QJsonObject b_files = before.value("files").toObject();
    const QJsonObject a_files = after.value("files").toObject();
    // Same keys as inventory() writes; they only set the order of the warnings, and other recorded
    // names follow.
    QStringList file_order{QStringLiteral("app.ini")};
    for (const QString& name : CONFIG_FILES)
        file_order.append(QStringLiteral("config/") + name);
    for (const QString& key : ordered_keys(b_files, file_order)) {
        // A file that was already absent before the upgrade cannot have been lost by it.
        if (!is_true(b_files.value(key).toObject().value("exists")))
            continue;
        if (!is_true(a_files.value(key).toObject().value("exists")))
            warnings.append(QStringLiteral("配置文件 %1 不在了（相关设置可能回到默认值）").arg(key));
    }
    for (const auto& [key, label] : GUARDED_FOLDERS) {
        const QJsonObject b = before.value(key).toObject();
        const QJsonObject a = after.value(key).toObject();
        const double b_count = b.value("count").toDouble(0);
        // Folders that were missing or empty before have nothing to lose.
        if (!is_true(b.value("exists")) || b_count <= 0)
            continue;
        const double a_count = a.value("count").toDouble(0);
        // A folder that vanished has count 0, so 3 seals becoming 2 or none both warn, while 3
        // becoming 4 does not. In the line below, arg() fills only the literal; the label is put
        // in front afterwards.
        if (a_count < b_count)
            warnings.append(label + QStringLiteral("数量从 %1 个变成 %2 个")
                                        .arg(count_text(b.value("count")), count_text(QJsonValue(a_count))));
    }
    return {issues, warnings};
}

QString format_check(const UpdateCheck& check)
{
    QStringList lines;
    if (check.ok) {
        lines.append(QStringLiteral("已从 v") + (check.before_version.isEmpty() ? QStringLiteral("旧版本") : check.before_version)
                     + QStringLiteral(" 升级到 v") + check.after_version + QStringLiteral("，数据检查通过。"));
    } else {
        lines.append(QStringLiteral("升级后数据自检发现问题："));
        for (const QString& issue : check.issues)
            lines.append(QStringLiteral("· ") + issue);
        // An empty entry becomes a blank line when the lines are joined.
        lines.append(QString());
        // The steps follow the restore dialog, which lists the snapshot taken before the upgrade
        // with its time marked "（升级前）".
        lines.append(QStringLiteral("请先不要继续录入。按下面的顺序处理："));
        lines.append(QStringLiteral("1. 打开「设置 → 数据与备份 → 备份和恢复」，点「恢复备份…」；"));
        // Names the row to choose as exactly as the record allows. With no snapshot recorded, it
        // is the latest backup from before the upgrade; with one whose time cannot be read, the
        // newest row carrying the mark; otherwise the row with that very time and mark.
        if (check.backup.isEmpty())
            lines.append(QStringLiteral("2. 选中升级之前最近的一个备份，点「恢复」；"));
        else if (check.backup_time.isEmpty())
            lines.append(QStringLiteral("2. 选中备份时间后面标着「（升级前）」的最新一行，点「恢复」；"));
        else
            lines.append(QStringLiteral("2. 选中备份时间为「") + check.backup_time + PRE_UPDATE_MARK
                         + QStringLiteral("」的那一行，点「恢复」；"));
        lines.append(QStringLiteral("3. 恢复完成后，确认客户与单据数量正常；"));
        lines.append(QStringLiteral("4. 联系售后说明情况，不要自行重装或删库。"));
        if (!check.backup.isEmpty())
            lines.append(QStringLiteral("升级前的备份在：") + QDir::toNativeSeparators(check.backup));
    }
    // Outside both branches above, so warnings follow a passed check as well as a failed one.
    if (!check.warnings.isEmpty()) {
        lines.append(QString());
        lines.append(QStringLiteral("另外注意到："));
        for (const QString& w : check.warnings)
            lines.append(QStringLiteral("· ") + w);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace update
