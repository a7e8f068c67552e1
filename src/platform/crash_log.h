#pragma once
// The crash log: the last record of an error that nothing else handled. Each such error writes
// its own file "startup_error_<local time %Y%m%d_%H%M%S>.log" into the "logs" folder of the
// data folder, or of the private start-up folder in the system's temporary folder while the data
// folder cannot be laid out.
// The name is kept for failures long after start-up. A second failure within the same second
// gets "_2", "_3" … before ".log", so no earlier report is ever overwritten.
//
// Writing is kept to plain file calls so that it also works from a terminate handler; showing
// the box is left to the caller (src/ui/shell/crash_box.h), which does it only from a normal context.

#include <QString>

// The report of one error: the call stack (outermost call first, one frame a line), then a last
// line with the error's type and message. `cause`, when given, is the report of an earlier
// error during whose handling this one arose; it comes first, joined by a line that says so.
QString crash_report(const QString& type, const QString& message, const QString& stack,
                     const QString& cause = {});
// The current call stack as text, one frame a line, outermost first; the innermost `skip`
// frames (the capturing code itself) are left out. Best effort: empty when unavailable.
QString capture_stack(int skip = 1);
// The demangled type name of the exception being handled; empty outside a handler.
QString current_exception_type();

// The folder the crash log goes to: "<data folder>/logs" as ensure_writable_layout gives it, or,
// when that call fails in any way, "logs" in the start-up folder private to this user inside
// the system's temporary folder. Creates the folder (with parents); empty when
// it cannot be created (no second place is tried).
QString crash_log_dir();
// Writes `report` (UTF-8, platform line ends) to a new crash log file and returns its path;
// empty when nothing could be written. Never raises.
QString write_crash_log(const QString& report);

// The crash box: title and text. Before the main window is up they say the program cannot
// start; once it is up (mark_program_running), that the step just taken did not finish while
// the program goes on.
QString crash_box_title();
QString crash_box_text(const QString& message, const QString& log_path);
// The main window is on screen (true) or not yet (false, the start).
void mark_program_running(bool running = true);
