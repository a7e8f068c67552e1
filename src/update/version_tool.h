#pragma once
// The developers' version tool. It works on the source tree, never on the data folder, and the
// running program never calls it: `tools/bump_version` is the command that runs it.
//
// The version source file holds a line `VERSION = "x.y.z"` in its first column (app_version.txt,
// which the build reads). The project root is the folder two levels above that file; the time
// of the last automatic bump is kept in "<root>/data/.version_bump_time".

#include <QString>

// The version source file the tool works on (the build's own app_version.txt unless a test
// points it elsewhere; an empty text returns to the build's own).
QString version_source_file();
void set_version_source_file(const QString& path);

// The version written in the version source file; empty when it has no VERSION line.
QString read_version_file();

// Raises the current version by the version rule (patch + 1; a patch of 100 or more carries into
// the minor number, a minor number of 10 or more then carries into the major number), makes it
// the process's current version, rewrites every `VERSION = "…"` line of the version source file
// and returns the new text. Read and write failures raise FileError (the process already has the
// new version by then); a malformed current version raises before anything changes.
QString bump_version();
// Bumps and stamps the time only when a source file changed after the last automatic bump;
// returns the current version either way.
QString auto_bump();

// The folder that holds the source folder (two levels above the version source file).
QString get_project_root();
// "<root>/data/.version_bump_time"; creates the "data" folder when missing (FileError).
QString get_stamp_file_path();
// Seconds since the epoch of the last automatic bump; 0 when the stamp is missing or unreadable.
double get_last_bump_time();
// Writes the current time into the stamp file (FileError on failure).
void set_last_bump_time();
// True when a source file (".cpp", ".h") under the source folder, other than any file named
// like the version source file, was modified after the last automatic bump. Folders named
// like the tool chain's cache folder are skipped, and links to folders are not followed.
bool should_bump();

inline constexpr const char VERSION_STAMP_NAME[] = ".version_bump_time";
inline constexpr const char SOURCE_CACHE_DIR_NAME[] = ".cache";
