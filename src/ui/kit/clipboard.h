#pragma once
#include <QString>
#include <QStringList>

#include <functional>

class QClipboard;
class QMimeData;
class QWidget;

// Puts finished files on the system clipboard as files (a list of local-file URLs and nothing
// else), so they paste into a chat window or an e-mail as attachments. Skips empty entries,
// folders, missing files and repeats of the same absolute path. Tells the outcome in a toast on
// `widget` (none when it is null) and returns true only when the clipboard was seen to hold the
// files afterwards: a clipboard that another program holds must not pass for a copy.
bool copy_files_to_clipboard(QWidget* widget, const QStringList& paths, const QString& hint = QString());

// How the data reaches the clipboard; replaced by tests to act as a clipboard held elsewhere.
using ClipboardHandover = std::function<void(QClipboard*, QMimeData*)>;
void set_clipboard_handover_for_tests(ClipboardHandover handover);
