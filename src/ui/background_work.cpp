#include "ui/background_work.h"

#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <exception>
#include <memory>

#include "utils/prompt.h"

void run_in_background(QWidget* parent, const QString& title, const QString& label, const std::function<void()>& work)
{
    std::exception_ptr error;
    std::unique_ptr<QThread> thread(QThread::create([&work, &error] {
        // Nothing may leave a thread's run(): the error is handed to the waiting caller.
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    {
        const auto progress = prompt().progress(parent, title, label, 0, false);
        QEventLoop loop;
        // Queued (emitted on the worker): delivered inside exec() even when the work is done first.
        QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        thread->start();
        loop.exec();
    }
    thread->wait();
    if (error)
        std::rethrow_exception(error);
}
