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

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "records/record_util.h"

class QDoubleSpinBox;
class QVBoxLayout;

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

// A number box that never changes a figure it is given or typed. A spin box brings a figure it
// is given into its range (a price of 12,000,000.00 opens as 9,999,999.99 and is saved so when
// only the unit is edited) and drops the key that would take a typed figure past its maximum.
// Here the box holds every figure it is given, and typed ones up to TYPED_MAX; the limits stand
// beside it: while the figure is outside them the red hint() says so and acceptable() is false,
// so the form's save waits until the user lowers it (or cancels). A figure given outside the
// limits and left as it is stays acceptable: the form saves it as it was, and the hint says so.
//
//   price = new amount_limit::FigureLimit(price_spin, 0, MAX_PRICE, QStringLiteral("批发价"),
//                                         amount_limit::FigureLimit::Kind::Money, this);
//   price->give(line_price);                          // shown as it is
//   connect(price, &amount_limit::FigureLimit::changed, this, [=] { save->setEnabled(price->acceptable()); });
class FigureLimit : public QObject {
    Q_OBJECT
public:
    // Money compares to cents and names its limits as money ("¥9,999,999.99"); a quantity to three
    // decimals, in the quantity text ("99999").
    enum class Kind { Money, Quantity };

    // Takes `box` over (its range opens, below zero too unless the box shows a special text at
    // its floor; its value stays). `noun` names the figure in the hint ("批发价", "数量").
    FigureLimit(QDoubleSpinBox* box, double least, double most, QString noun, Kind kind, QObject* parent = nullptr);
    ~FigureLimit() override;

    // Shows `figure` as it is, however far outside the limits, and keeps it as the figure given.
    // A figure that is not finite is ignored.
    void give(double figure);
    // The figure given while the box still shows it (exactly as given, also beyond the box's
    // decimals), else the box's value.
    double value() const;
    // Within the limits, or still the figure given.
    bool acceptable() const;
    // The red hint that says why (hidden while the figure is within the limits); the form lays it
    // out near the box.
    QLabel* hint() const { return _hint; }
    QDoubleSpinBox* box() const { return _box; }
    // The hint's words before the most for a typed figure above it ("最多可登记 " gives
    // "最多可登记 ¥170.00"), in place of the noun's.
    void set_over_prefix(const QString& prefix);
    // A new layout of the box with the hint under it, for a form's row: the hidden hint takes no
    // room.
    QVBoxLayout* box_with_hint() const;

signals:
    // After every change of what the box shows (typed or given), the hint already refreshed.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _within(double figure) const;
    bool _untouched() const;
    // The hint follows the figure; `announce`: changed() is emitted.
    void _refresh(bool announce = true);
    QString _limit_text(double limit) const;

    QDoubleSpinBox* _box;
    const double _least;
    const double _most;
    const QString _noun;
    const Kind _kind;
    QPointer<QLabel> _hint;
    QString _over_prefix;
    std::optional<double> _given;
    double _shown = 0;   // what the box showed for the figure given
};

}  // namespace amount_limit
