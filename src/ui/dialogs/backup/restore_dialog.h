#pragma once
// Picks one snapshot of the backup folder, or one taken before an upgrade (listed with them, its
// time marked "（升级前）" as the upgrade report names it), and brings the data folder back to it,
// after a snapshot of the current data by default (the way back from a wrong choice). Opened by
// the backup settings dialog:
//
//   RestoreDialog dialog(std::make_shared<BackupService>(), folder, this, on_restore);
//   dialog.exec();   // Accepted after a successful restore
//
// The restore runs on a worker thread behind a progress box; the window keeps painting.

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "services/backup/backup_service.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

class RestoreDialog : public QDialog {
    Q_OBJECT
public:
    RestoreDialog(std::shared_ptr<BackupService> service, const QString& backup_dir, QWidget* parent = nullptr,
                  std::function<void()> on_restored = {});

    std::shared_ptr<BackupService> service;
    const QString backup_dir;
    std::function<void()> on_restored;
    // The snapshots last listed, newest first; empty before the listing and after a failed one.
    // Those taken before an upgrade (in a folder of their own) are listed with the rest.
    QList<SnapshotItem> items;
    // The folders of the listed snapshots taken before an upgrade, whose time is marked
    // "（升级前）".
    QSet<QString> pre_update;

    QTableWidget* table = nullptr;
    QLabel* tip_label = nullptr;
    QCheckBox* safety_check = nullptr;
    QPushButton* restore_btn = nullptr;

    // Reads the snapshots and refills the table (the newest selected).
    void reload_items();
    // The entry held by the first cell of the current row; none without a current row.
    std::optional<SnapshotItem> selected_item() const;
    // The summary shown after a restore.
    static QString _result_text(const RestoreResult& stats);

public slots:
    void do_restore();

    // Ignored while a snapshot or a restore runs: it finishes first.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _update_state();
    void _add_pre_update_items();
    void _restore(const SnapshotItem& item);
    bool busy_ = false;
};
