#pragma once
// The keys of the program's edit forms (a customer, a supplier, a product, a document line, a
// payment, an expense, a count, the print, freight and backup settings): Enter runs the form's
// main action whatever button comes first in it, and Esc, the window's close button or "取消"
// over changes ask before anything typed is dropped.
//
//   form_guard::watch(this, save_button, cancel_button);   // at the end of the constructor
//
// What the form shows when it first comes on screen counts as unchanged: its line edits, text
// boxes, lists, spin and date boxes and check marks are compared with that; a table cell still
// being edited is put into its table first, as leaving the cell would. The question offers
// "保存" (the main button, as if pressed: the form closes through its own save when that goes
// through), "不保存" and "取消" (the default, and the answer to Esc). The form's own reject()
// asks nothing: code that closes a form means it.
#include <functional>

class QAbstractButton;
class QDialog;
class QPushButton;

namespace form_guard {

// `main` becomes the form's default button (Enter presses it, also from a line edit); `cancel`
// (when given) asks as Esc does before it closes the form. `also`, when given, tells of changes
// the inputs do not show (counts typed into a table's model).
void watch(QDialog* form, QPushButton* main, QAbstractButton* cancel = nullptr, std::function<bool()> also = {});
// The inputs as they are now count as unchanged (a form that stored what it shows and stays open).
void mark_unchanged(QDialog* form);
// An input differs from what counts as unchanged.
bool changed(const QDialog* form);
// Whether the form may close without its main action: true when nothing changed or the user
// chose "不保存"; false after "取消", and after "保存" (the main button was pressed).
bool may_close(QDialog* form);

}  // namespace form_guard
