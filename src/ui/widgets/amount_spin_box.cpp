/*
 * A two-decimal spin box that also reads amounts typed with commas, by giving the base class a
 * comma-free copy of the text.
 */
#include "ui/widgets/amount_spin_box.h"

#include "utils/text/text_util.h"

AmountSpinBox::AmountSpinBox(QWidget* parent) : QDoubleSpinBox(parent) { setDecimals(2); }

std::optional<QString> AmountSpinBox::_plain(const QString& text) const
{
    // The prefix and suffix come off so that the comma rule sees the number alone, and go back on
    // for the base class.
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
    // Text that cannot be read keeps the present value instead of becoming 0.
    return plain ? QDoubleSpinBox::valueFromText(*plain) : value();
}

QValidator::State AmountSpinBox::validate(QString& text, int& pos) const
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QChar(0xFF0C)))
        return QDoubleSpinBox::validate(text, pos);
    // The typed text stays as typed; only what it is read as follows the comma rule.
    std::optional<QString> plain = _plain(text);
    // Intermediate rather than Invalid, so the key is not refused and typing can go on.
    if (!plain)
        return QValidator::Intermediate;
    // The base class gets a position inside the copy; the caller's cursor stays put, as its text
    // does.
    int plain_pos = int(plain->size());
    const QValidator::State state = QDoubleSpinBox::validate(*plain, plain_pos);
    return state == QValidator::Invalid ? QValidator::Invalid : state;
}
