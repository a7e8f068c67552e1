#include "ui/widgets/fields/amount_spin_box.h"

#include "text/text_util.h"

#include <algorithm>

AmountSpinBox::AmountSpinBox(QWidget* parent) : QDoubleSpinBox(parent) { setDecimals(2); }

std::optional<QString> AmountSpinBox::_plain(const QString& text) const
{
    QString core = text;
    if (!prefix().isEmpty() && core.startsWith(prefix()))
        core.remove(0, prefix().size());
    if (!suffix().isEmpty() && core.endsWith(suffix()))
        core.chop(suffix().size());
    const std::optional<QString> plain = without_number_commas(strip_ws(core));
    if (!plain)
        return std::nullopt;
    return prefix() + *plain + suffix();
}

double AmountSpinBox::valueFromText(const QString& text) const
{
    const std::optional<QString> plain = _plain(text);
    return plain ? QDoubleSpinBox::valueFromText(*plain) : value();
}

QValidator::State AmountSpinBox::validate(QString& text, int& pos) const
{
    // Plain ASCII without a comma is the box's own affair; commas and full-width digits or signs
    // follow the one number rule (1,200 and １，２００ alike).
    if (!text.contains(QLatin1Char(',')) && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return QDoubleSpinBox::validate(text, pos);
    // The typed text stays as typed; only what it is read as follows the comma rule.
    std::optional<QString> plain = _plain(text);
    if (!plain)
        return QValidator::Intermediate;
    int plain_pos = int(plain->size());
    const QValidator::State state = QDoubleSpinBox::validate(*plain, plain_pos);
    return state == QValidator::Invalid ? QValidator::Invalid : state;
}
