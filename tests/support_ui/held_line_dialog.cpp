/*
 * Opens a dialog while the database is held and records in HeldLineDialog how it behaved before
 * and after the release. The callback given to on_dialog does the checking, so it is set up before
 * open() runs, and its findings count only if it has run by the time open() returns.
 */
#include "support_ui/held_line_dialog.h"

#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <optional>

#include "support/db_fixture.h"
#include "support/sql_trace.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "ui/dialogs/entry/item_edit_dialog.h"

namespace vnk_test {

HeldLineDialog open_line_dialog_held(const QString& db_file, const QString& stored_unit, const QString& typed,
                                     const std::function<void()>& open)
{
    HeldLineDialog seen;
    StatementLog log;
    std::optional<HeldDatabase> held(std::in_place, db_file);
    log.clear();
    on_dialog<ItemEditDialog>([&](ItemEditDialog* d) {
        seen.on_window_thread = log.gui_thread_statements();
        // findText() gives -1 for a missing entry.
        seen.loading = vnk_test::probe(d).unit_combo->findText(stored_unit) < 0;
        bool fired = false;
        // A zero timer fires only when the event loop turns.
        QTimer::singleShot(0, d, [&fired] { fired = true; });
        seen.served = QTest::qWaitFor([&] { return fired; }, 1000);
        vnk_test::probe(d).unit_combo->setCurrentText(typed);
        // Released only after typing, so the units arrive over typed text.
        held.reset();
        seen.landed = QTest::qWaitFor([&] { return vnk_test::probe(d).unit_combo->findText(stored_unit) >= 0; }, 30000)
                      && vnk_test::probe(d).unit_combo->currentText() == typed;
        QTest::mouseClick(vnk_test::probe(d).save_button, Qt::LeftButton);
    });
    open();
    return seen;
}

}  // namespace vnk_test
