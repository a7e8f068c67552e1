#pragma once
// The program's own look for what Qt builds by itself: message boxes, the input and progress
// boxes and Qt's file dialog. Their standard icons come from the house's line icons (an "i" in a
// circle, a triangle, a cross in a circle, a question mark in a circle; the file dialog's arrows,
// folders and files) in the theme's colours, the standard buttons of a dialog carry no platform
// pictures, and each such button takes the house's button look by its role ("确定" as the
// page dialogs' confirm button, the others as their secondary buttons). The open list of every
// drop-down shows its entries whole: the style opens a box's list over the box with scroll
// arrows at its ends, sized a few pixels short of the entries under the style sheet (three
// entries showed two and a half).
//
//   GuardedApplication app(argc, argv);
//   house_style::install(&app);   // once, before the first window
class QApplication;
class QComboBox;
class QPushButton;

namespace house_style {

// Puts the style over the application's current one; a second call changes nothing.
void install(QApplication* app);
// The house look of a dialog's standard button ("success" for a confirming role, "secondary"
// for the others) when it has none yet. Called for each button Qt's dialogs make.
void type_dialog_button(QPushButton* button);

// Holds the open list of `box` to the height of its entries (up to maxVisibleItems of them)
// before it opens, so the list around them grows to hold them.
void fit_popup_rows(QComboBox* box);

}  // namespace house_style
