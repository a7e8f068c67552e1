#include "ui/kit/worker_read.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

namespace {

// Holds the trims asked for until the user's keys and clicks have paused; lives on the
// application's thread, as its child.
class GiveBackGate : public QObject {
public:
    explicit GiveBackGate(QCoreApplication* app) : QObject(app)
    {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, [this] { _due(); });
        app->installEventFilter(this);
    }

    static GiveBackGate* of(QCoreApplication* app)
    {
        static QPointer<GiveBackGate> gate;
        if (!gate)
            gate = new GiveBackGate(app);
        return gate;
    }

    void ask()
    {
        // The wait starts at the ask too: the work that freed the memory has just ended.
        _quiet.start();
        if (!_timer.isActive())
            _timer.start(GIVE_BACK_QUIET_MS);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            if (_timer.isActive())
                _quiet.start();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void _due()
    {
        const qint64 left = GIVE_BACK_QUIET_MS - _quiet.elapsed();
        if (left > 0) {
            _timer.start(int(left));
            return;
        }
        (void)QtConcurrent::run(release_pool(), [] { return_free_memory(); });
    }

    QTimer _timer;
    QElapsedTimer _quiet;   // since the last key or click (or ask) while a trim waits
};

}  // namespace

void give_back_free_memory()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return_free_memory();
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        GiveBackGate::of(app)->ask();
        return;
    }
    QMetaObject::invokeMethod(
        app, [app] { GiveBackGate::of(app)->ask(); }, Qt::QueuedConnection);
}
