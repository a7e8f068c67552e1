#pragma once
// Long work started from a dialog or a page (a snapshot, a restore, an import) runs on a worker
// thread, so that the windows keep painting, while a modal progress box without a cancel button
// says what is going on:
//
//   run_in_background(this, QStringLiteral("立即备份"), QStringLiteral("正在备份…"), [&] { made = manager.backup_database(true); });
//   run_in_background(this, title, label, [&](const ProgressReport& report) { report(QStringLiteral("正在保存…"), n, total); });
//
// It returns once the work is done; an error the work raised is raised again here, on the calling
// (GUI) thread. The progress box stays up and blocks the other windows until then; the caller
// still keeps its own controls from starting the work twice meanwhile (a timer or a queued
// signal runs inside the wait too).
//
// Work that can stop part way asks for a box with a cancel button and looks at `cancelled`
// wherever stopping is safe:
//
//   const bool stopped = run_cancellable_in_background(this, title, label,
//       [&](const ProgressReport& report, const CancelRequested& cancelled) {
//           for (int i = 0; i < n && !cancelled(); ++i) { report(label, i, n); step(i); }
//       });

#include <QString>
#include <functional>

#include "base/work_apart.h"

class QWidget;

void run_in_background(QWidget* parent, const QString& title, const QString& label, const std::function<void()>& work);
void run_in_background(QWidget* parent, const QString& title, const QString& label,
                       const std::function<void(const ProgressReport&)>& work);
// The same behind a box with a cancel button. True when the user pressed it at any time while
// the box was up, also after the work last asked: the caller then drops what the work made.
bool run_cancellable_in_background(QWidget* parent, const QString& title, const QString& label,
                                   const std::function<void(const ProgressReport&, const CancelRequested&)>& work);
