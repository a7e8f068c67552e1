#pragma once
#include <QString>
#include <functional>

#include "base/errors.h"

class QObject;

// Shows a file (or a folder) selected in the system file manager, without opening it:
//
//   reveal_in_explorer(path, this, [this](const Result& r) { show_toast(r.message); });
//
// It returns at once and never waits for the file manager on the calling thread; `done` gets the
// outcome later from the event loop of `context`'s thread (never from inside this call, and not
// at all once `context` is gone). The message is meant for the user and says what happened:
//   "没有可定位的文件" (no path), "文件不存在，可能已被移动或删除" (nothing there),
//   "已在文件夹中定位到该文件" (the file manager shows it selected),
//   "已打开文件所在的文件夹" (no file manager could select it; its folder was opened instead),
//   "打开文件夹失败：…" (nothing could be started).
// The path never becomes part of a command line: the file manager is asked through its own
// interface (D-Bus on Linux, the shell call on Windows).
using RevealDone = std::function<void(const Result& outcome)>;
void reveal_in_explorer(const QString& path, QObject* context, RevealDone done);

// Opens a file with its default program, or a folder in the file manager, through the desktop:
//
//   const Result r = open_with_system(path);
//   if (!r.ok) show_message(this, "打开文件", r.message, {.icon = "warning"});
//
// Every open of a file or folder the user asked for goes through here, so a failure always has
// words: "文件不存在，可能已被移动或删除" (nothing there), "打开文件失败：系统没有可以打开这个文件
// 的程序", "打开文件夹失败：系统没有可用的文件管理器".
Result open_with_system(const QString& path);
