#pragma once

class QLabel;
class QPushButton;
class QString;
class QWidget;

// Labels and buttons whose look comes from the global style sheet's "type" rule: "heading",
// "title", "subheading", "muted", "info", "preview" for labels; "primary", "success",
// "secondary", "ghost" for buttons. The one way dialogs and pages make them.
//
//   root->addWidget(typed_label(QStringLiteral("登记收款"), "heading"));
//   QLabel* hint = wrapped_label(text, "muted");
//   QPushButton* save = typed_button(QStringLiteral("保存"), "success", 32);
QLabel* typed_label(const QString& text, const char* type, QWidget* parent = nullptr);
// The same with word wrap on, for a text that may be wider than its window.
QLabel* wrapped_label(const QString& text, const char* type, QWidget* parent = nullptr);
// A button at least `min_height` high and `min_width` wide (0: no minimum).
QPushButton* typed_button(const QString& text, const char* type, int min_height = 0, int min_width = 0,
                          QWidget* parent = nullptr);
// Made with the parent it is laid out in, a widget takes the page's style once; one moved into a
// styled parent afterwards is styled again, with everything inside it.
