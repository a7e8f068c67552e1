#pragma once
// The program's start once its application object exists, in the one order the program keeps:
// the gates (data folder, database structure, damaged file, user agreement) with the steps
// between them, the splash screen, the main window and its start-up dialogs, then the event loop.
// The process entry (src/main.cpp) runs it; so does a test that restarts the program, so that
// the restart follows whatever order the program's own start takes.
//
//     GuardedApplication app(argc, argv);
//     return run_program(app, process_clock);
//
// A refused gate gives exit code 0 (the gate has told the user why), a damaged data file 1
// after its box, a main window that cannot be built 1 after its box; otherwise the event loop's
// code. Errors of these steps are raised to the caller.
//
// VNK_STARTUP_BENCH=1 (for bench/bench_startup): no minimum splash time and no start-up dialogs;
// once the main window is shown and the event loop has gone idle, the timings are printed and
// the program quits. VNK_STARTUP_BENCH=pages: then also enters every page once, in navigation
// order, and prints how long each first entry took up to its first paint.

#include <QElapsedTimer>
#include <functional>

class MainWindow;
class QApplication;

// What a test that restarts the program does at two moments of the start; the program itself
// passes none.
struct StartHooks {
    // Once the application is dressed (its prompt, styles and translations), before the first
    // gate: the test puts its own prompt in place.
    std::function<void()> before_gates;
    // Once the main window is shown and its start-up dialogs have run, inside the event loop;
    // the start ends when the window closes.
    std::function<void(MainWindow&)> started;
    // False: the splash screen is not held up for its minimum time.
    bool hold_splash = true;
};

// Runs the start on `app` and then its event loop; `process_clock` was started first thing in
// the process (the bench's stage times count from it).
int run_program(QApplication& app, const QElapsedTimer& process_clock, const StartHooks& hooks = {});

// The process's last words when its start raised (called in the handler): the reason on
// standard output, the crash report on standard error. Gives the exit code 1.
int report_start_failure();
