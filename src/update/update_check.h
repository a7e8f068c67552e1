#pragma once
// The update check: the manifest "update.json" (in the program folder or on the update server),
// the version rules, and the record of what a manifest announces. It never downloads or installs
// anything; the user runs a new installer by hand.
//
//   const update::UpdateInfo info = update::check_for_update();   // blocking: worker threads only
//   if (info.has_update()) ... info.latest, info.notes, info.download_url ...
//
// Every failure is an UpdateError whose message is the Chinese text shown to the user as it is.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "base/errors.h"

namespace update {

class UpdateError : public UserError {
public:
    using UserError::UserError;
};

// Longest time (ms) one check may take over the network, from connecting to the last byte.
inline constexpr int TIMEOUT_MS = 8000;
// The failure of a check with nothing to read (no manifest beside the program, no address).
inline const QString NO_SOURCE_MESSAGE = QStringLiteral("尚未配置更新地址");
// How often (ms) a running request looks whether its thread was asked to stop.
inline constexpr int INTERRUPTION_POLL_MS = 20;
inline constexpr const char USER_AGENT[] = "vnk-update/1.0";
// A manifest is a few hundred bytes; a longer answer is cut off here and the check fails, so a
// broken or hostile server cannot fill the memory.
inline constexpr qint64 MAX_MANIFEST_BYTES = 1024 * 1024;

// What a manifest announces, with the running version beside it.
struct UpdateInfo {
    QString current;       // the running program's version
    QString latest;        // "version" of the manifest, trimmed
    QString notes;         // release notes (Markdown written in the manifest)
    QString published;     // release date as text, shown only
    QString download_url;  // download page or installer
    qint64 size = 0;       // installer size in bytes, 0 when not given
    QString sha256;        // carried, never verified: nothing is downloaded here
    QString min_version;   // advisory

    // latest is strictly newer than current. Raises UpdateError when either holds no digit.
    bool has_update() const;
    // The running version lies below min_version; false when min_version is empty or either
    // version cannot be read.
    bool requires_update() const;
    // "11.8 MB" (bytes / 1024 / 1024, one decimal); empty when size is 0.
    QString size_text() const;

    QVariantMap to_dict() const;
    static UpdateInfo from_dict(const QVariantMap& d);
    bool operator==(const UpdateInfo&) const = default;
};

// The first three runs of decimal digits (of any script, any length) of the text, each without
// leading zeros ("1.09-beta" → "1", "9"). Raises UpdateError "版本号无法识别：'<text>'" when the
// text holds no digit.
QStringList parse_version(const QString& text);
// 1 when left is newer, 0 when equal, -1 when older; missing parts count as 0 ("2" == "2.0.0").
// Both sides are parsed first; either failure raises its UpdateError.
int compare_versions(const QString& left, const QString& right);

// The manifest's JSON object read from `source` (an http(s) address, else a file path).
// Raises UpdateError, its message in Chinese (the technical detail goes to the log). A request
// runs until it ends, TIMEOUT_MS after it started, or an interruption requested on the calling
// thread (QThread::requestInterruption), checked every INTERRUPTION_POLL_MS.
QVariantMap _read_manifest(const QString& source);
// Reads the manifest of manifest_source(source) and builds the record; `current` is the running
// version. Raises UpdateError with the user's message.
UpdateInfo check_for_update(const QString& source = {});

// Tests: the network time-out in ms (0 or less: TIMEOUT_MS).
void set_timeout_for_tests(int ms);

}  // namespace update

Q_DECLARE_METATYPE(update::UpdateInfo)
