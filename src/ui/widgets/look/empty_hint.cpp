/*
 * Lays a label over an item view's viewport and shows it while the model has no top-level rows.
 * Model signals lead to refresh(), which asks for the text and sets visibility, while an event
 * filter on the viewport keeps the label's size in step.
 */
#include "ui/widgets/look/empty_hint.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>

#include "base/guard.h"

EmptyHint::EmptyHint(QAbstractItemView* view, std::function<QString()> text)
    : QLabel(view->viewport()), _view(view), _text(std::move(text))
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setProperty("type", QStringLiteral("emptyText"));
    // Clicks and wheel turns over the hint reach the viewport beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMargin(16);
    hide();
    view->viewport()->installEventFilter(this);
    if (QAbstractItemModel* model = view->model()) {
        const auto again = [this] { guarded("EmptyHint::refresh", [&] { refresh(); }); };
        connect(model, &QAbstractItemModel::modelReset, this, again);
        connect(model, &QAbstractItemModel::rowsInserted, this, again);
        connect(model, &QAbstractItemModel::rowsRemoved, this, again);
        connect(model, &QAbstractItemModel::layoutChanged, this, again);
    }
    refresh();
}

void EmptyHint::refresh()
{
    const QAbstractItemModel* model = _view->model();
    const bool empty = !model || model->rowCount() == 0;
    if (empty)
        setText(_text ? _text() : QString());
    setGeometry(_view->viewport()->rect());
    // An empty text keeps the label hidden even when there are no rows.
    setVisible(empty && !text().isEmpty());
}

bool EmptyHint::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view->viewport() && event->type() == QEvent::Resize)
        setGeometry(_view->viewport()->rect());
    return QLabel::eventFilter(watched, event);
}
