#pragma once
// Long work that ends early when its thread is asked to stop (the window closing): an office
// conversion, a PDF drawn page by page, a contract's documents.
//
//   void MyWorker::run() {
//       const stop_request::OnInterruption stoppable;   // this thread's long work may be ended
//       page_images::convert(...);                       // raises STOPPED_MESSAGE on requestInterruption()
//   }
//
// With a guard alive on a thread, QThread::requestInterruption() on that thread makes the work
// that looks (requested(), or check() between two steps) end at its next step, within a fraction
// of a second. A thread without a guard runs its work to the end whatever it is asked.
#include <QString>

namespace stop_request {

// What a piece of work that was stopped raises (as UserError).
inline const QString STOPPED_MESSAGE = QStringLiteral("转换已取消");

class OnInterruption {
public:
    OnInterruption();
    ~OnInterruption();
    OnInterruption(const OnInterruption&) = delete;
    OnInterruption& operator=(const OnInterruption&) = delete;

private:
    bool before_;
};

// True when the calling thread has a guard and was asked to stop.
bool requested();
// Raises UserError(STOPPED_MESSAGE) when requested().
void check();

// A worker that was asked to stop and did not within its time is left running: its objects must
// then never be destroyed (that would abort the process), and the process ends without
// destroying them once its window has closed (main). Any thread.
void note_left_running();
bool any_left_running();

}  // namespace stop_request
