#pragma once
// The unit box of a form offers the unit words the shop has stored besides the preset ones. They
// are read on a worker while the form is already up, so that another program holding the
// database never holds the window before the form opens:
//
//   ProductDialog dialog(&product, {}, this);
//   exec_reading_units(dialog, store, [&dialog](const QStringList& units) { dialog.add_units(units); });
#include <QStringList>
#include <functional>

class QComboBox;
class QDialog;
class SQLiteManager;

// Adds the words of `words` that `combo` lacks, at its end, in their order; what the box shows
// (a word typed too) stays.
void offer_words(QComboBox* combo, const QStringList& words);

// Runs `dialog` modally (exec) while the stored unit words are read on a worker, and returns what
// exec() returns. `land` gets them on this thread when they arrive while the dialog is open; a
// read that failed is logged and gives none. A read still waiting when the dialog closes is not
// waited for.
int exec_reading_units(QDialog& dialog, const SQLiteManager& store, const std::function<void(const QStringList&)>& land);
