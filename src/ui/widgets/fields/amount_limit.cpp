#include "ui/widgets/fields/amount_limit.h"

#include <QDoubleSpinBox>
#include <QLabel>

#include <QEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/money.h"
#include "text/text_util.h"
#include "ui/widgets/look/typed_widgets.h"

namespace amount_limit {

void open_box(QDoubleSpinBox* box) { box->setRange(0, TYPED_MAX); }

QLabel* hint_label()
{
    QLabel* hint = typed_label(QString(), "danger");
    hint->setTextFormat(Qt::PlainText);
    hint->setVisible(false);
    return hint;
}

std::optional<QString> over_text(double amount, double most, const QString& prefix)
{
    if (round2(amount) <= round2(most))
        return std::nullopt;
    return prefix + money_text(round2(most));
}

bool show_hint(QLabel* hint, double amount, double most, const QString& prefix)
{
    const std::optional<QString> text = over_text(amount, most, prefix);
    if (text)
        hint->setText(*text);
    hint->setVisible(text.has_value());
    return text.has_value();
}

FigureLimit::FigureLimit(QDoubleSpinBox* box, double least, double most, QString noun, Kind kind, QObject* parent)
    : QObject(parent), _box(box), _least(least), _most(most), _noun(std::move(noun)), _kind(kind), _hint(hint_label())
{
    // Wide enough to type past the limits, so that the figure typed stays (a minus too) and the
    // hint speaks; a box that shows a special text at its floor keeps that floor.
    const double value = box->value();
    const bool keep_floor = least >= 0 && !box->specialValueText().isEmpty();
    box->setRange(keep_floor ? box->minimum() : std::min(least, -TYPED_MAX), std::max(most, TYPED_MAX));
    box->setValue(value);
    connect(box, &QDoubleSpinBox::valueChanged, this, [this] { _refresh(); });
    _hint->installEventFilter(this);
    _refresh();
}

bool FigureLimit::eventFilter(QObject* watched, QEvent* event)
{
    // Laid out at last: the hint shows what it says by now.
    if (watched == _hint && event->type() == QEvent::ParentChange && _hint->parentWidget())
        _hint->setVisible(!_hint->text().isEmpty());
    return QObject::eventFilter(watched, event);
}

FigureLimit::~FigureLimit()
{
    // Never laid out: nothing else owns it.
    if (_hint && !_hint->parentWidget())
        delete _hint.data();
}

void FigureLimit::give(double figure)
{
    if (!std::isfinite(figure))
        return;
    const double before = _box->value();
    {
        const QSignalBlocker quiet(_box);
        if (figure < _box->minimum())
            _box->setMinimum(figure);
        if (figure > _box->maximum())
            _box->setMaximum(figure);
        _box->setValue(figure);
    }
    _given = figure;
    _shown = _box->value();
    // As the box's own signal: told only when what it shows changed.
    _refresh(_shown != before);
}

void FigureLimit::set_over_prefix(const QString& prefix)
{
    _over_prefix = prefix;
    _refresh(false);
}

QVBoxLayout* FigureLimit::box_with_hint() const
{
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(_box);
    column->addWidget(_hint);
    return column;
}

bool FigureLimit::_untouched() const { return _given && _box->value() == _shown; }

double FigureLimit::value() const { return _untouched() ? *_given : _box->value(); }

bool FigureLimit::_within(double figure) const
{
    if (_kind == Kind::Money)
        return round2(figure) >= round2(_least) && round2(figure) <= round2(_most);
    return round_qty(figure) >= round_qty(_least) && round_qty(figure) <= round_qty(_most);
}

bool FigureLimit::acceptable() const { return _untouched() || _within(_box->value()); }

QString FigureLimit::_limit_text(double limit) const
{
    return _kind == Kind::Money ? money_text(round2(limit)) : qty_text(limit);
}

void FigureLimit::_refresh(bool announce)
{
    const double figure = value();
    QString text;
    if (!_within(figure)) {
        const bool over = figure > _most;
        // A quantity whose least is its smallest step must only be above zero.
        const bool above_zero = !over && _kind == Kind::Quantity && _least > 0 && _least <= 0.001;
        if (!_untouched())
            text = over         ? (_over_prefix.isEmpty() ? _noun + QStringLiteral("最多可填 ") : _over_prefix)
                                      + _limit_text(_most)
                   : above_zero ? _noun + QStringLiteral("要大于 0")
                   : _least == 0 ? _noun + QStringLiteral("不能是负数")
                                 : _noun + QStringLiteral("最少可填 ") + _limit_text(_least);
        else
            text = QStringLiteral("原来的") + _noun
                   + (over         ? QStringLiteral("超过可填的 ") + _limit_text(_most)
                      : above_zero ? QStringLiteral("不大于 0")
                                   : QStringLiteral("低于可填的 ") + _limit_text(_least))
                   + QStringLiteral("，不改就按原样保存");
    }
    _hint->setText(text);
    // A hint not laid out yet stays hidden: shown without a parent it would be a window.
    if (_hint->parentWidget() || text.isEmpty())
        _hint->setVisible(!text.isEmpty());
    if (announce)
        emit changed();
}

}  // namespace amount_limit
