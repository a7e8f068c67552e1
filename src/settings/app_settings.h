#pragma once
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

// Small per-machine values (user agreement, first-use guide, backup reminder, print
// preferences, update-check state). Normally they live in the platform's native per-user
// store; while VNK_HOME names the data folder they travel with the data in "app.ini" there.
//
// A new object on every call, so none is shared between threads. With VNK_HOME set, a data
// folder that cannot be resolved raises DataDirError. In the INI form every value reads back
// as text ("true", "3"): readers convert and fall back to their default.
std::unique_ptr<QSettings> app_settings();

// The native per-user store of this application, where the interface keeps its own
// preferences (theme, fonts, splitter positions, ...) whatever VNK_HOME says.
std::unique_ptr<QSettings> native_settings();

// Whether the output folder opens after a contract or quotation is generated: a per-machine
// switch kept in native_settings() (never in "app.ini"), on unless stored off.
inline const QString KEY_OPEN_FOLDER_AFTER_GENERATE = QStringLiteral("open_folder_after_generate");
// The stored switch as a flag: a text is off exactly when, trimmed and in lower case, it is
// "false", "0" or empty; any other value is its truth value.
bool auto_open_flag(const QVariant& stored);
