#include "ui/background_work.h"

#include <QEventLoop>
#include <algorithm>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <exception>
#include <memory>

#include "utils/prompt.h"

void run_in_background(QWidget* parent, const QString& title, const QString& label, const std::function<void()>& work)
{
    run_in_background(parent, title, label, [&work](const ProgressReport&) { work(); });
}

void run_in_background(QWidget* parent, const QString& title, const QString& label,
                       const std::function<void(const ProgressReport&)>& work)
{
    std::exception_ptr error;
    QEventLoop loop;
    std::unique_ptr<Prompt::Progress> progress = prompt().progress(parent, title, label, 0, false);
    Prompt::Progress* box = progress.get();
    // News from the worker reach the box on this thread, through the loop's queue; none can
    // arrive once the loop is gone, as the thread is waited for before.
    const ProgressReport report = [&loop, box](const QString& text, int done, int total) {
        QMetaObject::invokeMethod(&loop, [box, text, done, total] {
            if (!box)
                return;
            box->set_label(text);
            box->set_maximum(std::max(0, total));
            box->set_value(total > 0 ? std::clamp(done, 0, total) : 0);
        }, Qt::QueuedConnection);
    };
    std::unique_ptr<QThread> thread(QThread::create([&work, &error, &report] {
        // Nothing may leave a thread's run(): the error is handed to the waiting caller.
        try {
            work(report);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    // Queued (emitted on the worker): delivered inside exec() even when the work is done first.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    thread->wait();
    progress.reset();
    if (error)
        std::rethrow_exception(error);
}
