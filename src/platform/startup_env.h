#pragma once
// What start-up prepares before any window exists: the debug switch with its one output
// function, the text environment, and the paths of resources and configuration files.

#include <QString>
#include <functional>

// True when VNK_DEBUG held exactly "1" when the program started (read once, never changed).
bool startup_debug();
// The rule itself: exactly "1" switches debug output on ("0", "true", " 1" do not).
bool debug_flag_from(const QByteArray& value);
// Writes `message` and a line break to standard output when startup_debug() is on; no prefix,
// no time. Nothing happens otherwise.
void debug_line(const QString& message);
// Tests: receives the lines instead of standard output and forces the switch (nullptr returns
// to standard output and the switch read at start).
void set_debug_sink_for_tests(std::function<void(const QString&)> sink);

// UTF-8 on the standard streams (where the platform needs switching) and the process locale
// "zh_CN.UTF-8"; when that fails, the user's default locale. Numbers always take the "C" form
// (pin_number_locale). Never fails.
void setup_encoding();
// Puts the C library's numeric conventions back to "C", so that no figure the program writes
// or reads with the C library takes a decimal comma from the user's locale. Qt's application
// object sets the whole locale from the environment when it is made: call this after it too.
void pin_number_locale();

// <resource base>/resources/<relative_path>, whether or not the file exists. Never fails: on an
// error the debug line "Error in resource_path: …" is written and relative_path is returned.
QString resource_path(const QString& relative_path);
// <data folder>/config/<relative_path> (the folder layout is created on the way). Never fails:
// on an error the debug line "Error in config_path: …" is written and relative_path is returned.
QString config_path(const QString& relative_path);
