#pragma once
// Where the data folder is and what lies in it.
//
// The data folder holds every business record (database, settings, seals, documents, logs). It
// is resolved once, in a fixed order of sources (VNK_HOME, development run, the remembered
// pointer, "VNKData" beside the program folder, the old per-user folder), refused when it is
// unsafe (inside the program folder, on a network share, not writable) and then cached.
// Nothing here shows a dialog: refusals are DataDirError, warnings are notice texts; the
// start-up gate turns both into boxes.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/errors.h"

inline constexpr const char APP_ORG[] = "VNK";
inline constexpr const char APP_ID[] = "VNKQuote";
inline constexpr const char DATA_DIR_NAME[] = "VNKData";
inline constexpr const char DB_FILE_NAME[] = "vnk.db";
inline constexpr const char ENV_HOME[] = "VNK_HOME";
inline constexpr const char POINTER_VALUE[] = "DataDir";
inline constexpr const char DATA_NOTICE_NAME[] = "!!数据勿删.txt";
inline constexpr const char MIGRATED_NOTE_NAME[] = "数据已迁移.txt";
// The pointer on systems without a registry, in the per-user application folder.
inline constexpr const char POINTER_FILE_NAME[] = "location.json";
inline constexpr const char POINTER_KEY[] = "data_dir";
inline constexpr const char WRITE_PROBE_NAME[] = ".vnk_write_test";
// The name of a write probe of this call's own: WRITE_PROBE_NAME, "-", the process id, "-" and a
// random number. Two programs started at the same moment on one folder (or two threads) never
// meet on one probe file, so neither takes the other's for a folder it cannot write.
QString write_probe_name();
// The single-instance lock at the top of a data folder; it belongs to the running process and is
// never copied with the data.
inline constexpr const char LOCK_FILE_NAME[] = ".vnk.lock";
// Subfolders of every data folder, created in this order.
inline constexpr const char* const LAYOUT_SUBDIRS[] = {"data", "output", "logs", "config", "templates", "seals"};

// The text of the notice file at the top of the data folder (14 lines, "\n" line ends).
QString data_notice_text();
// The note left in a folder whose data were copied to `target`.
QString migration_note_text(const QString& target);

// A data folder that cannot be used. code() is one of "missing", "not_writable",
// "inside_program", "network", "migration_pending"; message() is the Chinese text the start-up
// gate shows; path() is the folder concerned (empty when none).
class DataDirError : public UserError {
public:
    DataDirError(const QString& code, const QString& message, const QString& path = {});
    const QString& code() const noexcept { return code_; }
    const QString& path() const noexcept { return path_; }

private:
    QString code_;
    QString path_;
};

struct PendingMigration {
    QString legacy;   // the old folder holding the data
    QString target;   // the new folder still to be filled
};

// --- Resolution -----------------------------------------------------------------------------

// The data folder, resolved on first use and cached. Raises DataDirError when resolution fails
// (kept as the pending issue; the next call resolves again).
QString get_writable_base_dir();
std::optional<DataDirError> pending_issue();
std::optional<PendingMigration> pending_migration();
// How the folder was chosen: "env", "source", "pointer", "sibling", "migrate", "created",
// "legacy", or what use_data_dir was given; empty while nothing is resolved.
QString resolved_source();
// Forgets the cached folder and resolves again; returns the error instead of raising it.
std::optional<DataDirError> retry_resolution();
// Adopts `directory` as the data folder at once and records it in the pointer. Tests nothing:
// callers test the folder first.
void use_data_dir(const QString& directory, const QString& source = QStringLiteral("pointer"));
// Adopts the old per-user folder (after a failed migration) and records it in the pointer.
void fallback_to_legacy(const QString& legacy);
// Hands over the collected warnings (cloud-sync folders) and empties the list.
QStringList pop_notices();
// The cloud-sync warning for a path; empty when none applies.
QString sync_hint(const QString& path);

// True when `directory` exists and holds "data/vnk.db".
bool looks_like_data_dir(const QString& directory);
// True when `child` is `parent` or lies below it (links resolved; case-insensitive on Windows).
bool is_inside(const QString& child, const QString& parent);
// A path written as a network share (two leading back or forward slashes); only the text counts.
bool is_network_path(const QString& path);

// The remembered data folder; empty when there is none. Never raises.
QString read_data_pointer();
// Records the data folder; false (with a warning logged) when that fails.
bool write_data_pointer(const QString& directory);

// True for the packaged program, false in a development run from the source tree.
bool is_frozen();
// The folder that holds the running executable.
QString get_frozen_dir();
// The per-user application folder: %APPDATA%/<app_name>, else <home>/AppData/Roaming/<app_name>.
QString get_user_data_dir(const QString& app_name = {});
QString get_app_name();
// The data folder of installations up to 1.9.91 (the per-user application folder).
QString get_legacy_data_dir();
// "VNKData" beside the program folder; empty when the program folder lies in the system
// temporary folder (a self-unpacking package), so that no data land in a temporary folder.
QString default_data_dir();

// --- Layout and migration --------------------------------------------------------------------

// Called with the name of each top-level entry before it is copied.
using MigrationProgress = std::function<void(const QString& entry_name)>;
// Copies `legacy` into `target` and verifies the copy (file count, database quick check,
// database present); leaves a note in the old folder on success. The database is copied through
// SQLite's online backup (a consistent copy while the program itself has it open); its
// write-ahead log, the single-instance lock and an earlier migration note are not copied. Never changes or deletes the
// old folder otherwise. Raises only FileError when the new folder cannot be created, or what
// the callback raises.
Result migrate_data(const QString& legacy, const QString& target, const MigrationProgress& progress = {});
// The data folder with its subfolders and notice file. Raises DataDirError (also
// "migration_pending" while a migration waits) and FileError when a folder cannot be created.
QString ensure_writable_layout();
// Makes the data folder the working directory; when it is not usable yet, a private start-up
// folder in the temporary folder (the error stays as the pending issue). Returns the folder.
QString set_working_directory();
// The read-only resource root: the program folder when packaged, else the project root.
QString get_resource_base_dir();
// "logos" and "seals" in the data folder, created when missing.
QString get_logos_dir();
QString get_seals_dir();
// Folders searched for fallback fonts: <resources root>/fonts, then <data folder>/fonts.
QStringList get_font_fallback_dirs();

// --- Test hooks ------------------------------------------------------------------------------

// Forces is_frozen() (nullopt returns to the build's own setting).
void set_frozen_for_tests(std::optional<bool> frozen);
// Makes get_resource_base_dir() answer `directory` (nullopt returns to the program's own
// folder): test programs live apart from the program and its resources.
void set_resource_base_dir_for_tests(std::optional<QString> directory);
// Forgets everything resolved, notices included.
void reset_runtime_paths_for_tests();
