#pragma once
// The status note of a page: one or two lines saying what an action did, beside or under the
// buttons that caused it. It keeps its height whatever it says (a note too long for its lines
// ends in "…", the whole text in its tooltip), so nothing around it moves while it shows; the
// cut falls between words, never inside a figure or a number ("¥1,05…" would read as another
// amount). A note goes after its time. A failure (a bill saved but not printed) and a note that
// must be read whole (the number a bill was saved under) are never cut: the note grows to the
// lines they need. A failure is drawn in the danger colour and stays until the next note
// replaces it, so it is not missed.
//
//   status = new StatusNote(2);              // two lines
//   status->flash(QStringLiteral("已刷新"), 3200);
//   status->fail(QStringLiteral("没有打印：…。已保存 KD…"));
#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace status_text {
// `text` cut (with "…") to what `lines` lines of `width` pixels hold (one line: no wrapping). The
// cut falls at a space or between two characters of Chinese text, never inside a run of Latin
// letters, digits and the signs figures are written with (¥ , . - / : %), so a number or an
// amount is shown whole or not at all.
QString fitted(const QString& text, const QFontMetrics& metrics, int width, int lines);
// The lines `text` takes wrapped at `width` pixels.
int wrapped_lines(const QString& text, const QFontMetrics& metrics, int width);
}  // namespace status_text

class StatusNote : public QLabel {
    Q_OBJECT
public:
    explicit StatusNote(int lines = 1, QWidget* parent = nullptr);

    // Shows `text` for `ms` milliseconds, unless another note comes first; "" clears.
    void flash(const QString& text, int ms);
    // The same, never cut: the note grows to the lines `text` needs while it shows.
    void flash_whole(const QString& text, int ms);
    // Shows `text` as a failure until the next note.
    void fail(const QString& text);
    // Shows `text` until the next note (a state that lasts: "正在读取商品库…").
    void hold(const QString& text);
    // Takes the note away.
    void clear_note();
    // The whole text of the note shown ("" when none); text() gives the same.
    const QString& full_text() const { return _full; }
    // What the note draws: its text cut to its lines at its width.
    QString shown_text() const;
    bool failing() const { return _failing; }
    // The note shows its whole text (a failure, a note flashed whole), however many lines.
    bool whole() const { return _whole; }
    int lines() const { return _lines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The note's text changed (shown, replaced or gone).
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _show(const QString& text, bool failing, bool whole);
    void _fit_height();
    // The lines the note takes now: its own, or more for a whole text at its width.
    int _lines_now() const;

    int _lines;
    QString _full;
    bool _failing = false;
    bool _whole = false;
    int _token = 0;
};
