#pragma once
// Where the update manifest is read from and which download page the user is sent to.
//
// Each address is resolved afresh at every use, first non-empty wins: a runtime override
// (set_endpoint), the environment (VNK_UPDATE_MANIFEST / VNK_DOWNLOAD_PAGE), the settings
// ("update/manifest" / "update/download" in app_settings) and the built-in address. For the
// manifest, an explicit source and a file "update.json" in the program folder come first: a
// customer handed a new installer with its manifest sees that version even while the server
// still lists an older one. Nothing here raises.

#include <QString>
#include <optional>

namespace update {

inline constexpr const char MANIFEST_FILENAME[] = "update.json";
// Scheme and host of the update server, fixed when a release is built. Empty in this build:
// online checking is then simply not configured.
inline constexpr const char UPDATE_SERVER[] = "";
QString builtin_manifest_url();   // UPDATE_SERVER + "/vnk/update.json", or empty
QString builtin_download_page();  // UPDATE_SERVER + "/vnk/", or empty

// Sets both overrides for this process (each trimmed); empty texts clear them.
void set_endpoint(const QString& manifest = {}, const QString& download = {});
// "update/<name>" of the application settings, trimmed; empty on any failure.
QString _setting(const QString& name);
QString download_page();
// `base_dir` (default: the program's resource folder) joined with "update.json"; not tested.
QString local_manifest_path(const std::optional<QString>& base_dir = std::nullopt);
// `explicit_source` unchanged when not empty; else the local manifest when it is a regular file;
// else the manifest address (possibly empty: nothing configured).
QString manifest_source(const QString& explicit_source = {});
// A source read over the network: it begins with "http://" or "https://" in any letter case
// (nothing trimmed: a leading blank makes it a file path).
bool is_online_source(const QString& source);

}  // namespace update
