#pragma once
// What the backup folder may be, as the backup settings and the first-start question tell the
// user.

#include <QString>

// The Chinese reason why `folder` cannot hold the snapshots, or an empty text when it can. A
// folder inside the output folder or the product pictures is refused: every snapshot copies those
// trees, so the backups would end up inside what they back up. A relative folder counts inside the
// data folder, as the snapshots take it. Raises the data-folder error when the data folder cannot
// be used.
QString backup_dir_refusal(const QString& folder);

// How the user knows the disk that holds the operating system: "C 盘" (the system drive's letter)
// on Windows, "根分区 /" elsewhere; the disk that is_system_drive_path tests for.
QString system_drive_label();
