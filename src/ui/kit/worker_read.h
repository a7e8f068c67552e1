#pragma once
// A page's read of a large list on a worker thread, one at a time, its result handed back on the
// page's own thread. The page stays usable meanwhile and keeps what it showed until the result
// lands:
//
//   _catalogue_read.start([store] { return store->load_products(); },
//                         [this](QList<Product> products) { _show(std::move(products)); });
//
// settle() lands a running read at once (a save that needs the newest list); drop() forgets it
// (its result never lands) and waits for the worker, so nothing outlives the page; forget() does
// not wait, for a read that needs nothing of the page.
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QScopeGuard>
#include <QSemaphore>
#include <QtConcurrent/QtConcurrentRun>

#include "base/work_apart.h"
#include "platform/memory_guard.h"
#include "platform/platform.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Lets go of `value` on a worker thread: freeing a list of a large shop's records takes the GUI
// thread tens of milliseconds. Only for plain data that any thread may destroy (no widgets,
// pixmaps or objects with a thread of their own); call it once the page holds no other
// reference, so the last one goes there. `give_back`: then the heap's free pages go back to the
// system (a read of a large shop leaves hundreds of megabytes freed but kept by the heap).
// The one thread the releases run on: a read the user waits for never queues behind them on the
// shared workers (two on a two-core machine). Owned by the application, which waits for it as it
// goes; the shared workers when there is no application.
// Gives every thread of the idle `pool` the lower weight of lower_current_thread_priority() and
// keeps them for the program's life, so that no thread of it comes later at the normal weight:
// on a two-core machine the window's thread then gets a processor as soon as it has work, not
// after the reads and releases of the pages.
inline void lower_pool_threads(QThreadPool* pool)
{
    pool->setExpiryTimeout(-1);
    const int n = pool->maxThreadCount();
    auto lowered = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < n; ++i)
        pool->start([lowered, go] {
            lower_current_thread_priority();
            lowered->release();
            go->acquire();   // held until each thread of the pool has taken one
        });
    // A thread busy with work already started takes its turn when that ends (the window is not
    // held for it).
    lowered->tryAcquire(n, 100);
    go->release(n);
}

inline QThreadPool* release_pool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return QThreadPool::globalInstance();
        pool = new QThreadPool(app);
        pool->setMaxThreadCount(1);
        pool->setObjectName(QStringLiteral("release_pool"));
        lower_pool_threads(pool);
    }
    return pool;
}

// Gives the heap's free pages back to the system on the releases' thread, after the releases
// already asked for, once the user has left the keyboard and the mouse alone for
// GIVE_BACK_QUIET_MS (asks meanwhile come to one trim). Trimming a heap that held a large
// shop's lists takes tens of milliseconds, up to a tenth of a second, which the window's thread
// must never spend; and wherever it runs it holds the heap of the window's thread as long, so
// that the window waits for it at its next allocation: a trim while the user types on any page
// holds up a keystroke's answer. Callable from any thread; without an application it trims
// there and then.
void give_back_free_memory();
inline constexpr int GIVE_BACK_QUIET_MS = 2000;

template <class T>
void release_on_worker(T&& value, bool give_back = false)
{
    (void)QtConcurrent::run(release_pool(), [gone = std::forward<T>(value), give_back]() mutable {
        { std::decay_t<T> last = std::move(gone); }
        if (give_back)
            give_back_free_memory();
    });
}

template <class T>
class WorkerRead {
public:
    explicit WorkerRead(QObject* owner) : owner_(owner) {}
    ~WorkerRead() { drop(); }
    WorkerRead(const WorkerRead&) = delete;
    WorkerRead& operator=(const WorkerRead&) = delete;

    bool running() const { return watcher_ != nullptr; }
    // No read in flight, or the running one is done and lands at the next turn (or settle()).
    bool ready() const { return !watcher_ || watcher_->future().isFinished(); }

    // Starts `read` on a worker (dropping a read still running); `land` gets its result on the
    // owner's thread. `land` may start the next read.
    void start(std::function<T()> read, std::function<void(T)> land)
    {
        drop();
        auto* watcher = new QFutureWatcher<T>(owner_);
        watcher_ = watcher;
        land_ = std::move(land);
        done_ = std::make_shared<QSemaphore>(0);
        QObject::connect(watcher, &QFutureWatcherBase::finished, owner_, [this, watcher] { arrived(watcher); });
        watcher->setFuture(QtConcurrent::run([read = std::move(read), done = done_] {
            const auto ended = qScopeGuard([&done] { done->release(); });
            return read();
        }));
    }

    // A wait, for another thread (behind a progress box), until the running read's work has
    // ended; its result still lands on the owner's thread (the loop, or settle() after the
    // wait). Returns at once when no read runs. Not a wait on the future: the landing takes the
    // result out of it, and a thread still waiting on it then would wait for good.
    std::function<void()> wait_for_work() const
    {
        return [done = watcher_ ? done_ : nullptr] {
            if (done) {
                done->acquire();
                done->release();
            }
        };
    }

    // Waits for the running read, if any, and lands its result now.
    void settle()
    {
        if (QFutureWatcher<T>* watcher = watcher_) {
            watcher->waitForFinished();
            arrived(watcher);
        }
    }

    // settle() for a flow on the window's thread: the window keeps answering while the read
    // ends (behind a box with a cancel button after a moment), then the result lands; a read
    // its landing starts is waited for too. False when the user cancelled (the read goes on and
    // lands by itself).
    bool settle_answering(const QString& title, const QString& label)
    {
        while (running()) {
            if (!work_apart::wait_until(owner_, title, label, [this] { return ready(); }))
                return false;
            settle();
        }
        return true;
    }

    // Forgets a running read without waiting for it: only for a read that touches nothing of
    // the owner (its result is let go of on the worker).
    void forget()
    {
        if (QFutureWatcher<T>* watcher = std::exchange(watcher_, nullptr)) {
            watcher->disconnect(owner_);
            QFuture<T> future = watcher->future();
            watcher->setFuture(QFuture<T>());
            watcher->deleteLater();
            (void)QtConcurrent::run([future = std::move(future)]() mutable {
                future.waitForFinished();
                future = QFuture<T>();
            });
        }
        land_ = nullptr;
    }

    void drop()
    {
        if (QFutureWatcher<T>* watcher = std::exchange(watcher_, nullptr)) {
            watcher->disconnect(owner_);
            watcher->waitForFinished();
            watcher->deleteLater();
        }
        land_ = nullptr;
    }

private:
    void arrived(QFutureWatcher<T>* watcher)
    {
        if (watcher != watcher_)
            return;   // landed already by settle(), or dropped
        watcher_ = nullptr;
        watcher->disconnect(owner_);
        watcher->deleteLater();
        std::function<void(T)> land = std::exchange(land_, nullptr);
        // Taken from the future, not copied: a list the future kept a share of would be copied
        // whole on this thread at its first change.
        if (land)
            land(watcher->future().takeResult());
    }

    QObject* owner_;
    QFutureWatcher<T>* watcher_ = nullptr;
    std::function<void(T)> land_;
    std::shared_ptr<QSemaphore> done_;   // released when the running read's work has ended
};
