#pragma once
// Long work started from a dialog or a page (a snapshot, a restore, an import) runs on a worker
// thread, so that the windows keep painting, while a modal progress box without a cancel button
// says what is going on:
//
//   run_in_background(this, QStringLiteral("立即备份"), QStringLiteral("正在备份…"), [&] { made = manager.backup_database(true); });
//   run_in_background(this, title, label, [&](const ProgressReport& report) { report(QStringLiteral("正在保存…"), n, total); });
//
// It returns once the work is done; an error the work raised is raised again here, on the calling
// (GUI) thread. The caller keeps its own controls from starting the work twice meanwhile (the
// progress box blocks the other windows, but it can be hidden with Esc).

#include <QString>
#include <functional>

class QWidget;

// Called by the work, from its thread, whenever it has news: the box then shows `label` and
// `done` of `total` (total 0: a busy bar without a figure).
using ProgressReport = std::function<void(const QString& label, int done, int total)>;

void run_in_background(QWidget* parent, const QString& title, const QString& label, const std::function<void()>& work);
void run_in_background(QWidget* parent, const QString& title, const QString& label,
                       const std::function<void(const ProgressReport&)>& work);
