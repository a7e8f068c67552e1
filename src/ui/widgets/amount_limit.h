#pragma once
// Amount boxes that keep what is typed above the most that may be entered. A spin box whose
// maximum is that most drops the key that would pass it: "500" typed where ¥170 is owed leaves
// "50", and a smaller amount than typed is registered without a word. Here the box takes any
// amount, and while the amount is above the most a red hint names the most; the caller disables
// the button that would take the amount meanwhile.
//
//   amount_limit::open_box(amount_spin);                                 // when building
//   const bool over = amount_limit::show_hint(hint, amount_spin->value(), due, PAYMENT_HINT);
//   confirm_button->setEnabled(due > 0 && !over);                         // at every change

#include <QString>

#include <optional>

#include "models/record_util.h"

class QDoubleSpinBox;
class QLabel;

namespace amount_limit {

// The largest amount a box takes: far above any amount of a shop, and exact with two decimals;
// the largest a bill holds, so that any bill can be received in full.
inline constexpr double TYPED_MAX = MAX_DOCUMENT_AMOUNT;
// The hint's words before the amount, for a payment box.
inline const QString PAYMENT_HINT = QStringLiteral("最多可登记 ");

// Lets `box` take every amount from 0 to TYPED_MAX.
void open_box(QDoubleSpinBox* box);
// A hidden red hint label (type "danger") for show_hint.
QLabel* hint_label();
// While the amount is above the most (both to cents): `prefix` and the most as money
// ("最多可登记 ¥170.00"); none otherwise.
std::optional<QString> over_text(double amount, double most, const QString& prefix);
// over_text shown in `hint`, which is hidden when there is none; true while the amount is above.
bool show_hint(QLabel* hint, double amount, double most, const QString& prefix);

}  // namespace amount_limit
