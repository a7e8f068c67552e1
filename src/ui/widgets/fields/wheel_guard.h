#pragma once

class QApplication;
class QWidget;

// The mouse wheel never changes a value the user did not pick: spin boxes (date boxes among
// them), combo boxes and tab bars take the wheel only while they hold the keyboard focus that
// the user's own click or Tab gave them. The wheel itself no longer gives the focus, and a box
// a dialog focuses on opening waits for that click or Tab. Otherwise the wheel goes on to the
// widgets around them, so the page or list under the pointer scrolls. What keeps its own wheel:
// scroll bars, tables and lists, an open combo list, a box the user went into.
//
//   GuardedApplication app(argc, argv);
//   wheel_guard::install(&app);   // once, before the first window
namespace wheel_guard {

// Installs the rule on the whole application; a second call changes nothing.
void install(QApplication* app);
// True for the kinds of widget the rule covers.
bool covers(const QWidget* widget);

}  // namespace wheel_guard
