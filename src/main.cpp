// The program's entry: what must come before the application object (the locale, the debug
// switch, the working folder, the crash log, the text encoding), then the start itself
// (src/ui/shell/program_start.h: the gates, the splash screen, the main window, the event loop).
//
// An error in these steps ends the process with exit code 1 after its report; otherwise the exit
// code is the start's (see run_program).

#include <QElapsedTimer>

#include "platform/runtime_paths.h"
#include "platform/startup_env.h"
#include "platform/translations.h"
#include "ui/shell/crash_box.h"
#include "ui/shell/program_start.h"

int main(int argc, char** argv)
{
    // Before anything touches QLocale: Qt reads the system locale once.
    use_chinese_locale();
    QElapsedTimer process_clock;
    process_clock.start();
    startup_debug();   // the debug switch is read once, before anything else
    try {
        set_working_directory();
    } catch (...) {
        // Start-up goes on with the working directory it had.
    }
    install_crash_log();

    try {
        setup_encoding();
        GuardedApplication app(argc, argv);
        return run_program(app, process_clock);
    } catch (...) {
        return report_start_failure();
    }
}
