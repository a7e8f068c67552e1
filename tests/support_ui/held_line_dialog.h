#pragma once
// A page's line dialog opened while another program holds the database: the registered units
// must be read on a worker while the dialog is already up, and join its list once the file is
// free, keeping what was typed meanwhile.
#include <QString>
#include <QStringList>

#include <functional>

class ItemEditDialog;

namespace vnk_test {

struct HeldLineDialog {
    QStringList on_window_thread;   // statements the window's own thread ran while it opened
    bool loading = false;           // `stored_unit` not offered yet while the file was held
    bool served = false;            // the event loop went on while the dialog waited
    bool landed = false;            // once free, `stored_unit` offered and `typed` kept
};

// Holds `db_file`, runs `open` (which shows the page's ItemEditDialog), types `typed` as the
// unit, frees the file, waits for `stored_unit` (a unit registered in the store) and saves.
HeldLineDialog open_line_dialog_held(const QString& db_file, const QString& stored_unit, const QString& typed,
                                     const std::function<void()>& open);

}  // namespace vnk_test
