/*
 * Gathers the store's commit notices into one signal per burst and lets each view reread when a
 * change touches its kinds. A notice may come from another thread, so it is posted to the hub's
 * thread, where a quiet timer runs; on its end the waiting change is taken and emitted. A follower
 * merges it into what is due, then reads at once if in sight, else at the next showing. A separate
 * thread looks for outside commits, its wake and stop flags guarded by one mutex.
 */
#include "ui/kit/store_follow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "base/guard.h"
#include "database/store/sqlite_manager.h"

Q_LOGGING_CATEGORY(lcStoreFollow, "store_follow")

// ---- the hub -------------------------------------------------------------------------------------

StoreFollow& StoreFollow::shared()
{
    // Owned by the application: it goes with it, before the store.
    static QPointer<StoreFollow> hub;
    // The pointer turns null once the application has deleted the hub, so no dangling reference is
    // handed out.
    if (!hub)
        hub = new StoreFollow();
    return *hub;
}

StoreFollow::StoreFollow() : QObject(QCoreApplication::instance())
{
    _quiet = new QTimer(this);
    _quiet->setSingleShot(true);
    connect(_quiet, &QTimer::timeout, this, [this] { guarded("StoreFollow::_quiet_timeout", [this] { _quiet_timeout(); }); });
}

StoreFollow::~StoreFollow() { _end(); }

void StoreFollow::start(SQLiteManager& store)
{
    // Later starts are just counted: the hub stays on the first store until the count is back to
    // 0.
    if (_users++ > 0)
        return;
    _store = &store;
    // Called on the committing thread, once per waiting change: only a post to this thread.
    QPointer<StoreFollow> self(this);
    _store->changes().set_listener([self] {
        QMetaObject::invokeMethod(
            self, [self] { if (self) guarded("StoreFollow::_arrived", [&] { self->_arrived(); }); }, Qt::QueuedConnection);
    });
    {
        // An earlier _end() left the flag true, which would end the new thread's loop at once.
        std::lock_guard lock(_look_mutex);
        _look_stop = false;
    }
    _looker = std::thread([this] { _look_loop(); });
}

void StoreFollow::stop()
{
    if (_users == 0 || --_users > 0)
        return;
    _end();
}

void StoreFollow::_end()
{
    // Set to 0 first, so an arrival still queued finds the hub not started and does nothing.
    _users = 0;
    _quiet->stop();
    if (_looker.joinable()) {
        {
            std::lock_guard lock(_look_mutex);
            _look_stop = true;
        }
        _look_wake.notify_all();
        // Joined with the mutex released, as the looker needs it to wake, and before the store is
        // let go, as a look still uses it.
        _looker.join();
    }
    // A stopped hub keeps nothing of the store: it may go before the hub (which the application
    // owns).
    if (SQLiteManager* store = std::exchange(_store, nullptr))
        store->changes().set_listener({});
}

void StoreFollow::_arrived()
{
    if (!started())
        return;
    if (!_quiet->isActive()) {
        _burst.start();
        _noted = _store->changes().noted_count();
    }
    _quiet->start(QUIET_MS);
}

void StoreFollow::_quiet_timeout()
{
    if (!_store)
        return;
    // More commits since the last tick: the burst goes on, unless it has gone on long enough.
    const quint64 noted = _store->changes().noted_count();
    // With fresh commits at every 120 ms tick, the eighth (960 ms) still waits and the ninth (1080
    // ms) flushes.
    if (noted != _noted && _burst.isValid() && _burst.elapsed() < LONGEST_MS) {
        _noted = noted;
        _quiet->start(QUIET_MS);
        return;
    }
    flush();
}

void StoreFollow::flush()
{
    _quiet->stop();
    _burst.invalidate();
    if (!_store)
        return;
    const StoreChange change = _store->changes().take();
    if (!change.empty())
        emit changed(change);
}

void StoreFollow::look_now()
{
    {
        std::lock_guard lock(_look_mutex);
        _look_asked = true;
    }
    _look_wake.notify_all();
}

void StoreFollow::_look_loop()
{
    StoreChanges* changes = &_store->changes();
    std::unique_lock lock(_look_mutex);
    while (!_look_stop) {
        _look_wake.wait_for(lock, std::chrono::milliseconds(LOOK_MS), [this] { return _look_stop || _look_asked; });
        if (_look_stop)
            break;
        // Cleared before the look, so a request made during it stays set and brings another look
        // without the wait.
        _look_asked = false;
        lock.unlock();
        // An exception leaving the thread's function would end the program; logged instead, the
        // next tick tries again.
        try {
            changes->look_outside();
        } catch (const std::exception& e) {
            qCInfo(lcStoreFollow, "look for other programs' commits failed: %s", e.what());
        } catch (...) {
            qCInfo(lcStoreFollow, "look for other programs' commits failed");
        }
        lock.lock();
    }
}

// ---- a view --------------------------------------------------------------------------------------

StoreFollower::StoreFollower(QWidget* view, StoreKinds kinds, Reread reread, Options options)
    : QObject(view), _view(view), _kinds(kinds), _reread(std::move(reread)), _options(options)
{
    view->installEventFilter(this);
    connect(&StoreFollow::shared(), &StoreFollow::changed, this,
            [this](const StoreChange& change) { guarded("StoreFollower::changed", [&] { _changed(change); }); });
}

void StoreFollower::_changed(const StoreChange& change)
{
    if (!change.touches(_kinds))
        return;
    // Merged before the visibility test, so changes add up while the view is hidden or busy.
    _due.merge(change);
    if (_view && _view->isVisible())
        read_due_now();
}

void StoreFollower::read_due_now()
{
    if (_due.empty())
        return;
    if (_options.busy && _options.busy()) {
        if (!_busy_retry) {
            _busy_retry = new QTimer(this);
            _busy_retry->setSingleShot(true);
            connect(_busy_retry, &QTimer::timeout, this, [this] {
                guarded("StoreFollower::busy_retry", [this] {
                    // If hidden by now, the change stays due for the next showing.
                    if (_view && _view->isVisible())
                        read_due_now();
                });
            });
        }
        _busy_retry->start(BUSY_RETRY_MS);
        return;
    }
    // Emptied before the callback runs, so a change arriving during the reread is kept for the
    // next one.
    _read(std::exchange(_due, StoreChange{}));
}

void StoreFollower::_read(StoreChange change)
{
    ++_rereads;
    _reread(change);
}

bool StoreFollower::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the view handles its own show event, which still reaches it.
    if (watched == _view && event->type() == QEvent::Show && !_due.empty()) {
        if (_options.entry_reads)
            clear_due();
        else
            guarded("StoreFollower::show", [&] { read_due_now(); });
    }
    return QObject::eventFilter(watched, event);
}
