#pragma once
// The program's last line of defence, installed at the very start of main and kept for the
// whole run. An error that escapes a slot, an event handler or a worker thread's run() (all
// entry points go through `guarded` or through the application's event delivery below) writes
// its crash log (platform/crash_log.h) and is then shown in a critical box. The box is always
// shown later, from the GUI thread's event loop, never from inside the failing call: that call
// may hold locks or be half-way through a paint. An error that ends the process through
// std::terminate only writes the log; no window is opened from a terminate handler.
//
// VNK_NO_CRASH_BOX=1 switches the box off (headless tests); the log is still written.

#include <QApplication>

// Installs the handlers (crash handler of `guarded`, std::terminate). Call once, first in main.
void install_crash_log();

// Records one escaped error: log file now, box later. `where` names the entry point; the error
// being handled (if any) gives the type. Never raises.
void handle_unhandled_error(const QString& where, const QString& message);

// The program's application object: event delivery that keeps an exception from leaving an
// event handler (it is recorded as above and the program goes on).
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
