/*
 * Shows one message at a time in a label whose height follows from the font and a line count. The
 * calls that show or clear a note all pass through _show, which stores the full text, raises the
 * token and fits the height. The cut is made at paint time, so it follows the width the note has
 * then. While _whole is set nothing is cut and the height comes from the wrapped text, so a change
 * of that flag must be followed by _fit_height.
 */
#include "ui/widgets/look/status_note.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace {

const QString ELLIPSIS = QStringLiteral("…");

// The height `lines` lines of wrapped text take, measured as the text itself is.
int lines_height(const QFontMetrics& metrics, int lines)
{
    const QString sample = QStringList(lines, QStringLiteral("国")).join(QLatin1Char('\n'));
    // Measured as one block, so the spacing between lines counts too; a single height times
    // `lines` would miss it.
    return metrics.boundingRect(QRect(0, 0, 1000, 1 << 20), Qt::TextWordWrap, sample).height();
}

QRect wrapped_rect(const QFontMetrics& metrics, int width, const QString& text)
{
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
}

// A character of a run that is read as one piece: Latin letters, digits and the signs of
// figures and numbers.
bool in_figure(QChar c)
{
    static const QString SIGNS = QStringLiteral("¥￥$,.-_/:%+#");
    const char16_t u = c.unicode();
    // Chinese characters count as letters as well; the bound at 0x2E80 keeps them out, or a whole
    // Chinese sentence would be one run with no place to cut.
    return (u < 0x2E80 && c.isLetterOrNumber()) || SIGNS.contains(c);
}

}  // namespace

namespace status_text {

int wrapped_lines(const QString& text, const QFontMetrics& metrics, int width)
{
    if (text.isEmpty() || width <= 0)
        return 1;
    const int one = lines_height(metrics, 1);
    // What each further line adds to the height; at least 1, since it is a divisor below.
    const int step = std::max(1, lines_height(metrics, 2) - one);
    const int height = wrapped_rect(metrics, width, text).height();
    // Rounds a part line up. With one = 16 and step = 18, a height of 52 gives (36 + 17) / 18 = 2
    // further lines, so 3.
    return 1 + std::max(0, (height - one + step - 1) / step);
}

QString fitted(const QString& text, const QFontMetrics& metrics, int width, int lines)
{
    const int room = lines_height(metrics, lines);
    const auto fits = [&](const QString& t) {
        const QRect r = wrapped_rect(metrics, width, t);
        // Word wrap leaves an over-long word unbroken and the rectangle grows wider than asked, so
        // the height alone would let it pass.
        return r.height() <= room && r.width() <= width;
    };
    if (width <= 0 || fits(text))
        return text;
    // Where the text may be cut: never between two characters of one figure.
    QList<qsizetype> cuts;
    // For "共¥105元" the cuts are 0, 1 and 5: before the amount or after it, not within it.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (i == 0 || !(in_figure(text.at(i - 1)) && in_figure(text.at(i))))
            cuts.append(i);
    // Finds the last cut that still fits with the ellipsis added. `mid` is rounded up because `low
    // = mid` would otherwise loop for ever once high is low + 1. Cut 0 is not tested: when no
    // other fits, the ellipsis stands alone.
    qsizetype low = 0;
    qsizetype high = cuts.size() - 1;
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(text.left(cuts.at(mid)).trimmed() + ELLIPSIS))
            low = mid;
        else
            high = mid - 1;
    }
    return text.left(cuts.at(low)).trimmed() + ELLIPSIS;
}

}  // namespace status_text

StatusNote::StatusNote(int lines, QWidget* parent) : QLabel(parent), _lines(std::max(lines, 1))
{
    setProperty("type", QStringLiteral("muted"));
    setWordWrap(_lines > 1);
    // The layout alone decides the width, so a long note can't widen the page.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _fit_height();
}

void StatusNote::flash(const QString& text, int ms)
{
    _show(text, false, false);
    // Read after _show has raised it, so it stands for this very note.
    const int token = _token;
    // No timer is ever stopped: an older one finds a newer token and leaves the note alone.
    QTimer::singleShot(ms, this, [this, token] {
        if (_token == token)
            _show(QString(), false, false);
    });
}

void StatusNote::flash_whole(const QString& text, int ms)
{
    flash(text, ms);
    // Set after flash, because _show inside it resets the flag. When the time is up _show resets
    // it again and the height falls back.
    _whole = true;
    _fit_height();
    update();
}

void StatusNote::fail(const QString& text)
{
    _show(text, true, true);
}

void StatusNote::hold(const QString& text)
{
    _show(text, false, false);
}

void StatusNote::clear_note()
{
    _show(QString(), false, false);
}

void StatusNote::_show(const QString& text, bool failing, bool whole)
{
    ++_token;
    _full = text;
    _whole = whole;
    setToolTip(text);
    if (failing != _failing) {
        _failing = failing;
        setProperty("type", QString::fromLatin1(failing ? "noteDanger" : "muted"));
        // A style sheet rule that selects on a property is not applied again when the property
        // changes; the widget has to be polished anew.
        style()->unpolish(this);
        style()->polish(this);
    }
    setText(text);
    _fit_height();
    emit changed();
}

QSize StatusNote::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(_full), height()};
}

QSize StatusNote::minimumSizeHint() const
{
    return {0, height()};
}

void StatusNote::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _fit_height();
    }
}

QString StatusNote::shown_text() const
{
    if (_whole)
        return _full;
    return status_text::fitted(_full, fontMetrics(), contentsRect().width(), _lines);
}

void StatusNote::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // A whole text takes more lines on a narrower note.
    if (_whole)
        _fit_height();
}

int StatusNote::_lines_now() const
{
    if (!_whole || _full.isEmpty())
        return _lines;
    // A short whole text keeps the note's own line count, so the note can grow but not shrink
    // below it.
    return std::max(_lines, status_text::wrapped_lines(_full, fontMetrics(), contentsRect().width()));
}

void StatusNote::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A whole text on a one-line note still wraps once it needs more lines.
    const int flags = int(alignment()) | (_lines_now() > 1 ? int(Qt::TextWordWrap) : 0);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shown_text(), foregroundRole());
}

void StatusNote::_fit_height()
{
    const QMargins m = contentsMargins();
    const int need = lines_height(fontMetrics(), _lines_now()) + m.top() + m.bottom() + 2 * margin();
    // In a whole note setFixedHeight leads back here through resizeEvent; the test ends that round
    // once the height is right.
    if (height() != need || minimumHeight() != need)
        setFixedHeight(need);
}
