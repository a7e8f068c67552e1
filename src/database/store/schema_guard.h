#pragma once
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QObject;

// The start-up refusal of a database written by a newer structure version. The structure
// version is SQLite's user version in the file header; it rises only when the tables change.

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr const char STATUS_MISSING[] = "missing";
inline constexpr const char STATUS_OK[] = "ok";
inline constexpr const char STATUS_PENDING[] = "pending";
inline constexpr const char STATUS_TOO_NEW[] = "too_new";
inline constexpr const char DB_META_TABLE[] = "db_meta";

// Raised by the start-up initialisation before it writes anything to a newer database.
class DatabaseTooNewError : public std::runtime_error {
public:
    DatabaseTooNewError(int db_version, int supported = SCHEMA_VERSION, std::optional<QString> db_path = std::nullopt,
                        const QString& created_by = {});
    int db_version;
    int supported;
    std::optional<QString> db_path;
    QString created_by;
    QString message() const;
};

struct SchemaInspection {
    int db_version = 0;
    QString status;
    QString created_by;
};

// The file's user version; 0 when it does not exist or cannot be read (never an error).
int read_db_version(const QString& db_path);
// The "app_version" of db_meta; "" when the file, table or row is missing or unreadable.
QString read_created_by(const QString& db_path);
// (version, status, created_by) of the given database, or of the data folder's database
// (whose path resolution may fail with the data-folder error).
SchemaInspection inspect(const std::optional<QString>& db_path = std::nullopt);
// The explanation shown to the user for a database that is too new.
QString explain_too_new(int db_version, const QString& created_by, const QString& db_path);
// The start-up gate: false only for a database that is too new, after the user has seen the
// explanation (asked through the prompt interface); true otherwise. Writes nothing.
bool ensure_schema_compatible(QObject* parent = nullptr);

// How the gate opens the data folder in the file manager, true when it was opened (tests record
// the request and answer for the desktop).
void set_schema_gate_folder_opener(std::function<bool(const QString& folder)> opener);
