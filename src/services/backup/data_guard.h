#pragma once
// Guards the data across an upgrade. Before the user leaves to install a new version,
// pre_update_backup takes a snapshot and leaves the marker "update_pending.json" with an
// inventory of the data folder (existence and counts only, never content); the first start
// afterwards, verify_after_update takes a new inventory, compares it and reports what went
// missing, together with the way back (the snapshot).
//
//   update::pre_update_backup(info.latest);                  // the update dialog, before the browser
//   if (auto check = update::verify_after_update())          // the window, after start-up
//       show(update::format_check(*check));

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace update {

inline constexpr const char MARKER_NAME[] = "update_pending.json";
inline constexpr const char LAST_CHECK_NAME[] = "update_last_check.json";
inline const QStringList COUNT_TABLES = {"customers", "products", "bills", "documents"};
inline const QStringList CONFIG_FILES = {"company.json", "settings.ini"};
// The counted folders of the data folder with the words the report uses for them.
inline const QList<std::pair<QString, QString>> GUARDED_FOLDERS = {
    {"seals", "印章"}, {"logos", "公司 LOGO"}, {"templates", "自定义模板"}, {"output", "已生成的单据文件"}};

// What the restore dialog writes after the time of a snapshot taken before an upgrade; the
// report's steps name it.
inline const QString PRE_UPDATE_MARK = QStringLiteral("（升级前）");

// The data folder; raises DataDirError when none can be resolved.
QString data_root();
// Where pre_update_backup puts its snapshot when given no folder: "backups" in the data folder,
// apart from the configured backup folder (which the upgrade may be what endangers).
QString pre_update_folder();
// The snapshot folders the guard recorded as taken before an upgrade (named by the waiting marker
// and by the last check). Never raises; empty when none.
QStringList recorded_pre_update_snapshots();
QString marker_path();
QString last_check_path();
// Local time "yyyy-MM-dd HH:mm:ss" from the program clock.
QString _now();

// {exists, size, mtime} of a file (links followed), or {exists: false}.
QJsonObject _file_fingerprint(const QString& path);
// {exists, count, size} of every regular file below a folder at any depth (links to folders
// are not entered); {false, 0, 0} when the path is no folder.
QJsonObject _folder_fingerprint(const QString& path);
// Row counts of COUNT_TABLES read through a read-only connection (nothing is ever created or
// written); a table that cannot be counted is null; empty when the file is missing or will not open.
QJsonObject _db_counts(const QString& path);
// The inventory of the data folder now.
QJsonObject inventory();

// Writes `payload` as indented UTF-8 JSON (characters kept, no escapes, no final line feed)
// atomically, creating the parent folders. Members are written in the order the guard's records
// define (unknown ones after them, by name). Raises on failure; the old file then stays as it was.
void _write_json(const QString& path, const QJsonObject& payload);
// The text _write_json writes.
QByteArray json_text(const QJsonObject& payload);

struct UpdateCheck {
    bool ok = true;
    QString before_version;
    QString after_version;
    QString checked_at;
    QString backup;
    QStringList issues;
    QStringList warnings;
    // The time the restore dialog shows for `backup` (not stored; empty when it cannot be read).
    QString backup_time;

    QJsonObject as_dict() const;
};

// Snapshot (database, configuration, seals, logos, templates; no pictures, no documents) into
// `backup_dir` or "backups" of the data folder, then the marker. Returns the snapshot folder, or
// nothing when the snapshot failed. Only the first inventory raises; everything else is logged.
std::optional<QString> pre_update_backup(const QString& target_version = {},
                                         const std::optional<QString>& backup_dir = std::nullopt);
// Start-up, before anything opens or creates the database: when an upgrade marker waits, takes
// now the inventory the next verify_after_update compares with, so that a database the upgrade
// lost is seen missing, not as the new empty one start-up is about to make. True when the
// database the marker recorded is gone. Raises DataDirError like inventory().
bool take_inventory_before_database();
// Consumes the marker: nothing when there is none or it is unreadable or not a well-formed record
// (it is deleted then). Otherwise compares (with the inventory taken at start-up, when there is
// one), writes "update_last_check.json" and returns the result.
std::optional<UpdateCheck> verify_after_update(const QString& current_version = {});
// (issues, warnings) between two inventories.
std::pair<QStringList, QStringList> _compare(const QJsonObject& before, const QJsonObject& after);
// The report for the user.
QString format_check(const UpdateCheck& check);

}  // namespace update
