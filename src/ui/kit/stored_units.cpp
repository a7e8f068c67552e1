#include "ui/kit/stored_units.h"

#include <QComboBox>
#include <QDialog>
#include <QLoggingCategory>

#include "base/errors.h"
#include "base/guard.h"
#include "database/store/sqlite_manager.h"
#include "ui/kit/worker_read.h"

Q_LOGGING_CATEGORY(lcStoredUnits, "stored_units")

void offer_words(QComboBox* combo, const QStringList& words)
{
    const QString shown = combo->currentText();
    for (const QString& word : words)
        if (combo->findText(word, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
            combo->addItem(word);
    // An empty box takes its first word as it is filled: it keeps showing what it showed.
    if (combo->currentText() != shown)
        combo->setCurrentText(shown);
}

int exec_reading_units(QDialog& dialog, const SQLiteManager& store, const std::function<void(const QStringList&)>& land)
{
    const SQLiteManager* db = &store;
    WorkerRead<QStringList> units(&dialog);
    units.start(
        [db] {
            try {
                return db->load_product_units();
            } catch (const std::exception& e) {
                qCWarning(lcStoredUnits).noquote() << "reading the units failed:" << error_message(e);
                return QStringList();
            }
        },
        [&land](QStringList stored) { guarded("exec_reading_units", [&] { land(stored); }); });
    const int result = dialog.exec();
    // Still waiting for the database: the read holds nothing of the dialog, it ends on its own.
    units.forget();
    return result;
}
