#pragma once

class QApplication;
class QWidget;

// The mouse wheel never changes a value the user did not pick: spin boxes (date boxes among
// them), combo boxes and tab bars take the wheel only while they hold the keyboard focus, given
// by a click or Tab (the wheel itself no longer gives it). Otherwise the wheel goes on to the
// widgets around them, so the page or list under the pointer scrolls. What keeps its own wheel:
// scroll bars, tables and lists, an open combo list, a focused box.
//
//   GuardedApplication app(argc, argv);
//   wheel_guard::install(&app);   // once, before the first window
namespace wheel_guard {

// Installs the rule on the whole application; a second call changes nothing.
void install(QApplication* app);
// True for the kinds of widget the rule covers.
bool covers(const QWidget* widget);

}  // namespace wheel_guard
