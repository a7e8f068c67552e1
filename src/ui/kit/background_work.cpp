/*
 * Gives callers three ways into work_apart::run, which differ in whether the box can be cancelled
 * and in which callbacks the work receives.
 */
#include "ui/kit/background_work.h"

#include <QWidget>

void run_in_background(QWidget* parent, const QString& title, const QString& label, const std::function<void()>& work)
{
    // Capturing the caller's function by reference holds because the call returns only after the
    // work is done.
    run_in_background(parent, title, label, [&work](const ProgressReport&) { work(); });
}

void run_in_background(QWidget* parent, const QString& title, const QString& label,
                       const std::function<void(const ProgressReport&)>& work)
{
    work_apart::run(parent, title, label, false,
                    [&work](const ProgressReport& report, const CancelRequested&) { work(report); });
}

bool run_cancellable_in_background(QWidget* parent, const QString& title, const QString& label,
                                   const std::function<void(const ProgressReport&, const CancelRequested&)>& work)
{
    return work_apart::run(parent, title, label, true, work);
}
