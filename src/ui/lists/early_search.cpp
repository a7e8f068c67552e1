#include "ui/lists/early_search.h"

#include <QEvent>
#include <QLineEdit>
#include <QTimer>

EarlySearch::EarlySearch(QLineEdit* box, std::function<void()> search, qint64 longest_ns)
    : QObject(box), _box(box), _search(std::move(search)), _longest_ns(longest_ns)
{
    box->installEventFilter(this);
}

void EarlySearch::key_typed()
{
    _armed = _quick && _box && _box->isVisible();
}

bool EarlySearch::eventFilter(QObject* watched, QEvent* event)
{
    // The box's paint that shows the key: the search follows, once the window has drawn it.
    if (_armed && watched == _box.data() && event->type() == QEvent::Paint) {
        _armed = false;
        if (!_posted) {
            _posted = true;
            QTimer::singleShot(0, this, [this] { run(); });
        }
    }
    return false;
}

void EarlySearch::run()
{
    _posted = false;
    if (_quick)
        timed(_search);
}
