#pragma once
// Work a thread must wait for, run on a worker so that the application's thread keeps serving
// its event loop meanwhile (windows paint, timers run) while a modal progress box of the
// installed prompt says what is going on. The interface's own helpers (ui/kit/background_work.h)
// are built on it; the core uses wait() where a save must wait for a snapshot:
//
//   work_apart::wait(nullptr, QStringLiteral("自动备份"), QStringLiteral("正在备份…"), [&] { take_snapshot(); });
//
// An error the work raised is raised again on the calling thread.
#include <QString>
#include <functional>

class QObject;

// Called by the work, from its thread, whenever it has news: the box then shows `label` and
// `done` of `total` (total 0: a busy bar without a figure).
using ProgressReport = std::function<void(const QString& label, int done, int total)>;
// Asked by the work, from its thread: whether the user has pressed the box's cancel button.
using CancelRequested = std::function<bool()>;

namespace work_apart {

// Runs `work` on a worker behind the box (with a cancel button when `cancellable`) and returns
// once it is done: true when the user pressed cancel at any time while the box was up.
bool run(QObject* parent, const QString& title, const QString& label, bool cancellable,
         const std::function<void(const ProgressReport&, const CancelRequested&)>& work);

// A read the caller needs at once (a figure a save or a list needs now): on the application's
// thread `work` runs on a worker, waited for right here for a moment at most (a free database
// answers within it), then behind the box without a cancel button, so that a database another
// program holds never freezes the windows. Elsewhere `work` runs right here.
void wait_briefly(QObject* parent, const QString& title, const QString& label, const std::function<void()>& work);

// Waits for work already running elsewhere (a page's read in flight) that the caller cannot go
// on without: a moment right here, then behind a busy box with a cancel button while the
// application's thread serves its event loop. `done` is asked on this thread. False when the
// user cancelled before it was done (the work goes on by itself). Off the application's thread
// it simply waits.
bool wait_until(QObject* parent, const QString& title, const QString& label, const std::function<bool()>& done);

// Whether a box of this module is up now (the application's thread): a question asked then
// would stand over work under way.
bool box_up();

// On the application's thread: run() without a cancel button. On any other thread, or without
// an application object, `work` runs right here: nothing waits there for its events.
void wait(QObject* parent, const QString& title, const QString& label, const std::function<void()>& work);

}  // namespace work_apart
