#pragma once
// Long work started from a dialog (a snapshot, a restore) runs on a worker thread, so that the
// windows keep painting, while a modal progress box without a cancel button says what is going on:
//
//   run_in_background(this, QStringLiteral("立即备份"), QStringLiteral("正在备份…"), [&] { made = manager.backup_database(true); });
//
// It returns once the work is done; an error the work raised is raised again here, on the calling
// (GUI) thread. The caller keeps its own controls from starting the work twice meanwhile (the
// progress box blocks the other windows, but it can be hidden with Esc).

#include <QString>
#include <functional>

class QWidget;

void run_in_background(QWidget* parent, const QString& title, const QString& label, const std::function<void()>& work);
