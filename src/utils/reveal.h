#pragma once
#include <QString>

#include "utils/errors.h"

// Shows a file (or a folder) selected in the system file manager, without opening it, and
// returns at once. The message is meant for the user:
//   "没有可定位的文件" (no path), "文件不存在，可能已被移动或删除" (nothing there),
//   "打开文件夹失败：…" (no file manager could be started), "已在文件夹中定位到该文件" (done).
// The path never becomes part of a command line: the file manager is asked through its own
// interface (D-Bus on Linux, the shell call on Windows); on Linux, when no file manager answers,
// the folder holding the file is opened through the desktop instead.
Result reveal_in_explorer(const QString& path);
