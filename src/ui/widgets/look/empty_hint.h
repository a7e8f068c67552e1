#pragma once
// The hint over a table that shows no rows ("还没有……", "没有匹配的……"), in the style sheet's
// empty-list text, as the record list pages show theirs. It follows the table's model and the
// size of its viewport; the text is asked for whenever the table turns empty, so a page can
// tell "nothing yet" from "nothing found".
//
//   new EmptyHint(history_table, [this] { return search_empty() ? NOTHING_YET : NOTHING_FOUND; });
#include <QLabel>

#include <functional>

class QAbstractItemView;

class EmptyHint : public QLabel {
    Q_OBJECT
public:
    // A child of the view's viewport; the view's model must be set already.
    EmptyHint(QAbstractItemView* view, std::function<QString()> text);
    // Shows or hides the hint for the rows the model holds now.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* _view;
    std::function<QString()> _text;
};
