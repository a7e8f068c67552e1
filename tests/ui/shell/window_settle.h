#pragma once
#include <QCoreApplication>
#include <QtTest>

#include <QCheckBox>
#include <QTableWidget>
#include <memory>

#include "services/backup/backup_service.h"
#include "support_ui/ui_test_util.h"
#include "ui/dialogs/backup/restore_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_services.h"

namespace vnk_test {

// Until every read the window started has landed and been shown.
inline void settle(MainWindow& w)
{
    for (int round = 0; round < 3; ++round) {
        QTRY_VERIFY_WITH_TIMEOUT(busy_workers(&w) == 0, 60000);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    if (auto* receivables = w.built<ReceivableTab>(PageKey::RECEIVABLE))
        QTRY_VERIFY_WITH_TIMEOUT(!receivables->is_loading(), 60000);
}

// The backup settings of the window become the restore dialog over `backups`, which restores
// the snapshot `snap` as the user does: chosen, "恢复" pressed (the confirmation is the caller's
// prompt's), with the snapshot of the current data taken first when `safety`.
inline void restore_through_dialog(const QString& backups, const QString& snap, bool safety)
{
    shell_services().backup_settings_dialog = [backups, snap, safety](ConfigManager&, QWidget* parent,
                                                                     const std::function<void()>& on_restore) {
        RestoreDialog d(std::make_shared<BackupService>(), backups, parent, on_restore);
        d.show();
        for (int row = 0; row < d.items.size(); ++row)
            if (d.items[row].path == snap)
                d.table->selectRow(row);
        QVERIFY(d.safety_check->isChecked());   // the default
        d.safety_check->setChecked(safety);
        QTest::mouseClick(d.restore_btn, Qt::LeftButton);
    };
}

}  // namespace vnk_test
