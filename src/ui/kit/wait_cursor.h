#pragma once
#include <QGuiApplication>

// The wait cursor while the object lives, for work that holds the GUI thread for a moment
// (a save that waits for a busy database, a document drawn at once).
//
//   const WaitCursor waiting;
//   service->save(bill);
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
