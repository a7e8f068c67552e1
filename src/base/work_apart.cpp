#include "base/work_apart.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "base/prompt.h"

namespace work_apart {
namespace {

// How often the box's cancel button is looked at while the work runs.
constexpr int CANCEL_POLL_MS = 50;
// How long wait_briefly and wait_until wait right here before the box comes: the window does
// not paint meanwhile, so it stays under the longest pause a user should ever see (50 ms); a
// free database answers a save or a short read well within it.
constexpr int BRIEF_WAIT_MS = 40;
// How often wait_until looks whether what it waits for is done, while no box is up.
constexpr int DONE_POLL_MS = 2;

// The threads of the brief waits, kept for the program's life: a thread made for each wait cost
// the window its start and end (an event dispatcher made and dropped, and the heap of a thread
// gone before handed over, to be tidied first) on top of the work itself.
QThreadPool& brief_pool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setExpiryTimeout(-1);
        // A wait started inside another's box (a timer, a queued signal) takes a thread of its own.
        made->setMaxThreadCount(8);
        return made;
    }();
    return *pool;
}

bool on_application_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Boxes of this module up now (on the application's thread).
int g_boxes_up = 0;

bool run_behind(std::unique_ptr<Prompt::Progress> progress, bool cancellable,
                const std::function<void(const ProgressReport&, const CancelRequested&)>& work)
{
    const QScopedValueRollback up(g_boxes_up, g_boxes_up + 1);
    std::exception_ptr error;
    std::atomic_bool cancel{false};
    QEventLoop loop;
    Prompt::Progress* box = progress.get();
    const auto look_at_cancel = [&cancel, box, cancellable] {
        if (cancellable && box && box->was_cancelled())
            cancel.store(true);
    };
    // News from the worker reach the box on this thread, through the loop's queue; none can
    // arrive once the loop is gone, as the thread is waited for before.
    const ProgressReport report = [&loop, box, &look_at_cancel](const QString& text, int done, int total) {
        QMetaObject::invokeMethod(&loop, [box, text, done, total, &look_at_cancel] {
            if (!box)
                return;
            box->set_label(text);
            box->set_maximum(std::max(0, total));
            box->set_value(total > 0 ? std::clamp(done, 0, total) : 0);
            look_at_cancel();
        }, Qt::QueuedConnection);
    };
    const CancelRequested cancelled = [&cancel] { return cancel.load(); };
    QTimer poll;
    if (cancellable) {
        QObject::connect(&poll, &QTimer::timeout, &loop, look_at_cancel);
        poll.start(CANCEL_POLL_MS);
    }
    std::unique_ptr<QThread> thread(QThread::create([&work, &error, &report, &cancelled] {
        // Nothing may leave a thread's run(): the error is handed to the waiting caller.
        try {
            work(report, cancelled);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    // Queued (emitted on the worker): delivered inside exec() even when the work is done first.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    thread->wait();
    poll.stop();
    look_at_cancel();
    progress.reset();
    if (error)
        std::rethrow_exception(error);
    return cancel.load();
}

}  // namespace

bool run(QObject* parent, const QString& title, const QString& label, bool cancellable,
         const std::function<void(const ProgressReport&, const CancelRequested&)>& work)
{
    return run_behind(prompt().progress(parent, title, label, 0, cancellable), cancellable, work);
}

bool box_up() { return g_boxes_up > 0; }

void wait(QObject* parent, const QString& title, const QString& label, const std::function<void()>& work)
{
    if (!on_application_thread()) {
        work();
        return;
    }
    run(parent, title, label, false, [&work](const ProgressReport&, const CancelRequested&) { work(); });
}

void wait_briefly(QObject* parent, const QString& title, const QString& label, const std::function<void()>& work)
{
    if (!on_application_thread()) {
        work();
        return;
    }
    std::exception_ptr error;
    QSemaphore done;
    brief_pool().start([&work, &error, &done] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        done.release();
    });
    if (!done.tryAcquire(1, BRIEF_WAIT_MS))
        run_behind(prompt().waiting(parent, title, label, false), false,
                   [&done](const ProgressReport&, const CancelRequested&) { done.acquire(); });
    if (error)
        std::rethrow_exception(error);
}

bool wait_until(QObject* parent, const QString& title, const QString& label, const std::function<bool()>& done)
{
    if (done())
        return true;
    if (!on_application_thread()) {
        while (!done())
            QThread::msleep(DONE_POLL_MS);
        return true;
    }
    // A moment right here: nothing else of the window runs meanwhile.
    QElapsedTimer moment;
    moment.start();
    while (moment.elapsed() < BRIEF_WAIT_MS) {
        QThread::msleep(DONE_POLL_MS);
        if (done())
            return true;
    }
    const QScopedValueRollback up(g_boxes_up, g_boxes_up + 1);
    std::unique_ptr<Prompt::Progress> box = prompt().waiting(parent, title, label, true);
    QEventLoop loop;
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
        else if (box && box->was_cancelled()) {
            cancelled = true;
            loop.quit();
        }
    });
    poll.start(CANCEL_POLL_MS);
    loop.exec();
    poll.stop();
    box.reset();
    return !cancelled;
}

}  // namespace work_apart
