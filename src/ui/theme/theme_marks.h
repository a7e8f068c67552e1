#pragma once
// The theme each widget is drawn in, as its THEME_MARK property. The application's sheet holds
// the rules of every theme, each for the widgets marked with it (get_app_qss), so a switch of
// theme keeps the sheet: it marks every widget with the new theme and restyles the widgets in
// view at once, widget by widget. Those out of view (the pages not shown, closed dialogs kept for
// later, drop-down lists, pop-ups) take their new look in the background, a few milliseconds at a
// time, or as they are shown, whichever comes first. A new sheet instead restyles every
// widget of the program twice over, hidden ones included, in one go.
//
//   theme_marks::install(app);              // widgets made from now on carry the theme in force
//   theme_marks::set_theme("dark", true);   // a switch
class QApplication;
class QString;
class QWidget;

namespace theme_marks {

// Marks every widget from the moment it is made with the theme in force then (before its own
// constructor asks the style anything). A second call changes nothing.
void install(QApplication* app);
// The theme in force (empty before the first set_theme).
QString theme();
// Makes `theme` the theme in force and marks every widget with it. With `restyle`, every widget
// whose mark changed and which has been styled before takes its new look: those in view now, the
// others soon after. Without, the caller restyles (a new application sheet does).
void set_theme(const QString& theme, bool restyle);
// True while `widget` (out of view) waits for its new look.
bool waits(const QWidget* widget);

}  // namespace theme_marks
