#pragma once
// The silent background check: one attempt shortly after start, then a wake-up every 6 hours,
// each passing the gate (switch on, no check running, 24 hours since the last attempt). A newer
// version that the user did not skip is reported through found(); failures only reach the log.
//
//   auto* watcher = new update::UpdateWatcher(window);
//   connect(watcher, &update::UpdateWatcher::found, window, &Window::on_update);
//   watcher->start();  ...  watcher->stop();   // when the window closes
//
// UpdateCheckThread reads one manifest off the GUI thread; the update dialog uses it as well, so
// both checks share time-out and messages. A check thread is never terminated: an interruption
// request aborts its request, and whoever owns it waits for it to end.

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <optional>

#include "update/update_check.h"

namespace update {

class UpdateCheckThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateCheckThread(const QString& source, QObject* parent = nullptr);
    const QString& source() const { return _source; }

signals:
    void finished_ok(const update::UpdateInfo& info);
    void failed(const QString& message);

protected:
    void run() override;

private:
    QString _source;
};

// Interrupts `thread` and waits up to `wait_ms` for it. A thread still running then is handed
// over to itself (no parent, deleted once it ends), so that no owner ever destroys it running.
// Returns true when it has ended.
bool stop_check_thread(UpdateCheckThread* thread, int wait_ms);

class UpdateWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int START_DELAY_MS = 3000;
    static constexpr int TICK_MS = 6 * 60 * 60 * 1000;

    explicit UpdateWatcher(QObject* parent = nullptr);
    ~UpdateWatcher() override;

    void start();
    // Stops the timers; a running check is interrupted and waited for (at most about 3.5 s).
    void stop();
    // The gate; `now` in seconds since the epoch (default: the program clock).
    bool _allowed(std::optional<double> now = std::nullopt) const;
    void maybe_check();
    // Starts a check at once (no gate); nothing while one runs. With no manifest source it only
    // reports the failure: nothing is read and no check time is recorded.
    void check_now();

    UpdateCheckThread* current_thread() const { return _thread; }
    const QTimer& first_timer() const { return _first; }
    const QTimer& tick_timer() const { return _timer; }

signals:
    void found(const update::UpdateInfo& info);
    void checked(const update::UpdateInfo& info);
    void failed(const QString& message);

private:
    void _on_ok(const update::UpdateInfo& info);
    void _on_failed(const QString& message);
    bool running() const { return _thread && _thread->isRunning(); }

    QPointer<UpdateCheckThread> _thread;
    QTimer _first;   // the single attempt START_DELAY_MS after start
    QTimer _timer;   // the wake-up every TICK_MS
};

}  // namespace update
