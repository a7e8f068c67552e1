/*
 * Shows one message at a time in a label of constant line count, cutting the text to the current
 * width whenever it is painted. The calls that show or clear a note go through _show, which stores
 * the full text and raises the token that tells a timer whether its note is still the one shown.
 * The height depends on the line count, font and margins but not on the text, so it is fitted at
 * construction and on font or style changes, not in _show.
 */
#include "ui/widgets/status_note.h"

#include <QEvent>
#include <QPainter>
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
    return metrics.boundingRect(QRect(0, 0, 1000, 1 << 20), Qt::TextWordWrap, sample).height();
}

// `text` cut (with "…") to what `lines` lines of `width` pixels hold when wrapped.
QString fitted(const QString& text, const QFontMetrics& metrics, int width, int lines)
{
    const int room = lines_height(metrics, lines);
    const auto fits = [&](const QString& t) {
        // The rectangle is far higher than any note, so the result tells how high the wrapped text
        // is, not how much of it was let in.
        return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, t).height() <= room;
    };
    if (width <= 0 || fits(text))
        return text;
    // Searches for the longest prefix that fits with the ellipsis. If 6 of 10 characters fit,
    // `mid` goes 5, 8, 6, 7 and `low` ends at 6. Rounding `mid` up keeps `low = mid` from
    // repeating for ever.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(text.left(mid) + ELLIPSIS))
            low = mid;
        else
            high = mid - 1;
    }
    return text.left(low) + ELLIPSIS;
}

}  // namespace

StatusNote::StatusNote(int lines, QWidget* parent) : QLabel(parent), _lines(std::max(lines, 1))
{
    setProperty("type", QStringLiteral("muted"));
    setWordWrap(_lines > 1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _fit_height();
}

void StatusNote::flash(const QString& text, int ms)
{
    _show(text, false);
    const int token = _token;
    // No timer is ever stopped: an older one finds a newer token and leaves the note alone.
    QTimer::singleShot(ms, this, [this, token] {
        if (_token == token)
            _show(QString(), false);
    });
}

void StatusNote::fail(const QString& text)
{
    _show(text, true);
}

void StatusNote::hold(const QString& text)
{
    _show(text, false);
}

void StatusNote::clear_note()
{
    _show(QString(), false);
}

void StatusNote::_show(const QString& text, bool failing)
{
    // Raised for every note, failures and held ones included, so a timer left from an earlier
    // flash can't clear them.
    ++_token;
    _full = text;
    setToolTip(text);
    if (failing != _failing) {
        _failing = failing;
        setProperty("type", QString::fromLatin1(failing ? "noteDanger" : "muted"));
        // Changing the property alone does not apply the matching style sheet rule; the widget
        // must be polished again.
        style()->unpolish(this);
        style()->polish(this);
    }
    setText(text);
    // Sent last, so a listener already finds the new text and failure state.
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
    return fitted(_full, fontMetrics(), contentsRect().width(), _lines);
}

void StatusNote::paintEvent(QPaintEvent*)
{
    // The text is drawn here instead of by QLabel, which holds the full text and would draw it
    // uncut.
    QPainter painter(this);
    const int flags = int(alignment()) | (_lines > 1 ? int(Qt::TextWordWrap) : 0);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shown_text(), foregroundRole());
}

void StatusNote::_fit_height()
{
    const QMargins m = contentsMargins();
    const int need = lines_height(fontMetrics(), _lines) + m.top() + m.bottom() + 2 * margin();
    // Skips the call when nothing would change, which spares the layout around the note a needless
    // pass.
    if (height() != need || minimumHeight() != need)
        setFixedHeight(need);
}
