#pragma once
// The status note of a page: one or two lines saying what an action did, beside or under the
// buttons that caused it. It keeps its height whatever it says (a note too long for its lines
// ends in "…", the whole text in its tooltip), so nothing around it moves while it shows. A
// note goes after its time; a failure (a bill saved but not printed) is drawn in the danger
// colour and stays until the next note replaces it, so it is not missed.
//
//   status = new StatusNote(2);              // two lines
//   status->flash(QStringLiteral("已刷新"), 3200);
//   status->fail(QStringLiteral("已保存 KD…（打印失败：…）"));
#include <QLabel>
#include <QString>

class StatusNote : public QLabel {
    Q_OBJECT
public:
    explicit StatusNote(int lines = 1, QWidget* parent = nullptr);

    // Shows `text` for `ms` milliseconds, unless another note comes first; "" clears.
    void flash(const QString& text, int ms);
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
    int lines() const { return _lines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The note's text changed (shown, replaced or gone).
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _show(const QString& text, bool failing);
    void _fit_height();

    int _lines;
    QString _full;
    bool _failing = false;
    int _token = 0;
};
