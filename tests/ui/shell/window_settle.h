#pragma once
#include <QCoreApplication>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "ui/page_keys.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/shell/main_window.h"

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

}  // namespace vnk_test
