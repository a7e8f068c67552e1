#pragma once
// The line edits of the record forms (customer, supplier): each takes at most its form's number
// of characters when typed or pasted, yet shows a stored value whole, even one longer than the
// form takes (from a workbook import or older data), so that saving without touching the field
// stores exactly what was loaded. Once the user's text fits the form's limit again, that limit is
// back in force.
//
//   QLineEdit* name = limited_line_edit(100);
//   show_stored(name, customer.name);
class QLineEdit;
class QString;

QLineEdit* limited_line_edit(int limit);
// The form's own limit of an edit made by limited_line_edit.
int form_limit(const QLineEdit* edit);
// Shows a stored value whole (the edit's limit is raised to its length when needed).
void show_stored(QLineEdit* edit, const QString& value);
// Shows a value under the form's limit: a longer one is cut to it.
void show_limited(QLineEdit* edit, const QString& value);
