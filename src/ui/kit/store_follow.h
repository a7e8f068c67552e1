#pragma once
// How the window follows the store (see database/store/store_changes.h): one hub hears every change
// the store tells (the program's own commits, another program's, a restore settled on any road)
// and says it once per burst; each page or open dialog that shows records of some kinds has a
// follower that reads them again, on the view's own worker as its other reads, while the view
// is in sight, else at its next showing, and only then.
//
//   StoreFollow::shared().start(get_shared_manager()); // the main window, once it is up
//   _follower = new StoreFollower(this, StoreKind::Products | StoreKind::Bills,
//                                 [this](const StoreChange& change) { reread(change); });
//
// The hub looks for other programs' commits every LOOK_MS on a thread of its own, never on the
// window's thread (such a look may wait a moment for a file another program holds), and so lets
// go of the watch's connection soon after the program's last use of the file whatever the
// window is doing.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "database/store/store_changes.h"

class QTimer;
class QWidget;
class SQLiteManager;

class StoreFollow : public QObject {
    Q_OBJECT
public:
    static constexpr int LOOK_MS = 250;
    // A burst of commits (an import in steps, a stock take) is told once no more came for
    // QUIET_MS, and LONGEST_MS after its first commit at the latest.
    static constexpr int QUIET_MS = 120;
    static constexpr int LONGEST_MS = 1000;

    // The one hub, made on the first call (on the window's thread); it hears a store once
    // started on it.
    static StoreFollow& shared();
    ~StoreFollow() override;

    // Starts hearing the store and looking for other programs' commits; the last stop() of as
    // many as start() ends both (a look under way is waited for). Each window that follows the
    // store starts it once and stops it once.
    void start(SQLiteManager& store);
    void stop();
    bool started() const { return _users > 0; }
    // Tells what is waiting now, without the wait for the burst's end (tests; a flow that has
    // just written and needs every view to follow before it goes on).
    void flush();
    // Looks for other programs' commits now instead of at the next tick.
    void look_now();

signals:
    // What changed since the last signal; never empty.
    void changed(const StoreChange& change);

private:
    StoreFollow();
    void _arrived();
    void _quiet_timeout();
    void _look_loop();

    void _end();

    SQLiteManager* _store = nullptr;
    int _users = 0;
    QTimer* _quiet = nullptr;
    QElapsedTimer _burst;
    quint64 _noted = 0;
    std::thread _looker;
    std::mutex _look_mutex;
    std::condition_variable _look_wake;
    bool _look_stop = false;
    bool _look_asked = false;
};

// What one view does with the store's changes. The follower lives as long as the view (its
// parent) and reads only what touches `kinds`.
class StoreFollower : public QObject {
    Q_OBJECT
public:
    using Reread = std::function<void(const StoreChange& change)>;
    struct Options {
        // The view reads everything by itself each time it is shown (the workbench, say): a
        // change waiting for its showing is dropped then instead of read once more.
        bool entry_reads = false;
        // The view is in the middle of a flow of its own (a save waiting for the store): the
        // change is read once the flow is over (looked at again every BUSY_RETRY_MS).
        std::function<bool()> busy{};
    };
    static constexpr int BUSY_RETRY_MS = 200;

    StoreFollower(QWidget* view, StoreKinds kinds, Reread reread, Options options);
    StoreFollower(QWidget* view, StoreKinds kinds, Reread reread) : StoreFollower(view, kinds, std::move(reread), {}) {}

    // What changed while the view was out of sight (empty: nothing); read at its next showing.
    const StoreChange& due() const { return _due; }
    // The view has just read everything by itself (F5): nothing is due any more.
    void clear_due() { _due = StoreChange{}; }
    // Reads what is due now, in sight or not (a flow that needs the view's records as stored).
    void read_due_now();
    // Rereads the view has made so far (tests and benches read it).
    int rereads() const { return _rereads; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _changed(const StoreChange& change);
    void _read(StoreChange change);

    QPointer<QWidget> _view;
    QTimer* _busy_retry = nullptr;
    const StoreKinds _kinds;
    const Reread _reread;
    const Options _options;
    StoreChange _due;
    int _rereads = 0;
};
