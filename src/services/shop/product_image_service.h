#pragma once
// The background download of product pictures: a queue of {id, image_url} targets worked off by
// at most five worker threads. Each worker fetches one link (picture_fetch rules: http/https
// only, limited redirects, capped body and time), decodes the picture under the pixel cap and
// puts it into the picture store; the service then records it on the GUI thread
// (set_product_image) or marks the product failed (mark_image_failed), and says so by signal.
//
//   ProductImageService::kick_off(get_shared_manager());          // once per run: what is pending
//   ProductImageService::service(get_shared_manager()).queue_products(ids);   // after an import
//
// A failed download is recorded with its reason (in Chinese, also written to the log folder's
// "picture_downloads.log"). A failure that may mend itself (a time-out, a refused connection, a
// server error) is tried again while the program runs, after growing pauses (RETRY_PAUSES_MS:
// half a minute up to ten minutes), and when those are used up it is recorded and tried again
// at the next starts, a bounded number of times (SQLiteManager::IMAGE_TRIES, one a run); any
// other failure (a missing page, a body over the cap, a bomb, a broken picture) is recorded at
// once and waits until the user asks again ("刷新图片", reset_image_fail). stop() (also at
// application quit) interrupts the workers and waits for them and drops the pauses; no thread
// is ever killed.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <memory>

#include "products/picture_fetch.h"

class LogFile;
class SQLiteManager;

// Why a download failed: the Chinese reason shown to the user, whether trying again later makes
// sense, and what the log adds (the link's own details, the network layer's text).
struct DownloadFailure {
    QString reason;
    bool transient = false;
    QString detail;
};

// What a download's worker recorded in the store (on its own thread: another program holding
// the database never holds the window).
enum class DownloadRecord {
    Stored,        // the picture is the product's now
    Gone,          // the product went while its picture was on the way: the file is removed
    Paused,        // a failure that may mend, tried again later in this run: nothing recorded
    Failed,        // the failure is recorded with its reason
    NotRecorded,   // the store could not be written (logged)
};

// One download, on its own thread, which then records the outcome in the store.
class ProductImageWorker : public QThread {
    Q_OBJECT
public:
    // `may_pause`: a failure that may mend is not recorded but left for a try later in this run.
    ProductImageWorker(SQLiteManager& manager, qint64 id, QString url, picture_fetch::Limits limits, bool may_pause,
                       QObject* parent = nullptr);
    qint64 id() const { return _id; }

signals:
    // `name`: the stored picture's file name, or empty with the failure (see DownloadFailure);
    // `retried`: a recorded failure is tried again at the next start.
    void finished_one(qint64 id, const QString& url, const QString& name, const QString& reason, bool transient,
                      const QString& detail, DownloadRecord record, bool retried);

protected:
    void run() override;

private:
    DownloadRecord _record(const QString& name, const DownloadFailure& failure, bool& retried) const;

    SQLiteManager& _manager;
    const qint64 _id;
    const QString _url;
    const picture_fetch::Limits _limits;
    const bool _may_pause;
};

class ProductImageService : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_WORKERS = 5;
    // The pauses before the tries of a link within a run after a failure that may mend, each
    // four times the last up to ten minutes; a link is tried this many times more in a run.
    static inline const QList<int> RETRY_PAUSES_MS = {30'000, 120'000, 480'000, 600'000};

    // The program's service (made on first use, owned by the application object).
    static ProductImageService& service(SQLiteManager& manager);
    // The first call of a run puts the failures that may have mended back in the queue (see
    // above) and queues every pending picture; later calls do nothing.
    static void kick_off(SQLiteManager& manager);

    explicit ProductImageService(SQLiteManager& manager, QObject* parent = nullptr);
    ~ProductImageService() override;

    // Queues targets (maps with "id" and "image_url"); ids already queued or running are not
    // queued twice. Returns the ids whose result is now to come (queued or running).
    QList<qint64> enqueue(const QList<QVariantMap>& targets);
    // Queues the pending pictures of these products (all pending ones for an empty list).
    QList<qint64> queue_products(const QVariantList& ids = {});
    // Interrupts every worker and waits for it; the queue is dropped. The service accepts new
    // work afterwards.
    void stop();

    int queued() const { return int(_queue.size()); }
    int running() const { return int(_workers.size()); }
    bool idle() const { return _queue.isEmpty() && _workers.isEmpty(); }
    // Links waiting for their pause to end before they are tried again in this run.
    int waiting() const { return int(_pauses.size()); }

    // Fetch limits of new workers (tests shorten them).
    picture_fetch::Limits limits{};
    // The pauses of the tries within a run (tests shorten them; empty: none within a run).
    QList<int> retry_pauses_ms = RETRY_PAUSES_MS;

signals:
    void image_ready(qint64 id, const QString& name);
    // `reason` in Chinese; `retried`: the link is tried again by itself (later in this run, or
    // at the next start).
    void image_failed(qint64 id, const QString& reason, bool retried);
    // The queue ran empty and the last worker finished (links waiting for a pause may follow).
    void drained();

private:
    static constexpr char LOG_FILE_NAME[] = "picture_downloads.log";
    static constexpr qint64 LOG_MAX_BYTES = 1'000'000;
    static constexpr int LOG_BACKUPS = 3;

    void _pump();
    void _on_finished(qint64 id, const QString& url, const QString& name, const QString& reason, bool transient,
                      const QString& detail, DownloadRecord record, bool retried);
    // The failure in the log folder's picture log (and this module's log category); `again`
    // says when the link is tried again.
    void _log_failure(qint64 id, const QString& url, const QString& reason, const QString& again, const QString& detail);
    // Whether a link has tries left in this run after a failure that may mend.
    bool _may_pause(qint64 id) const { return _run_retries.value(id, 0) < retry_pauses_ms.size(); }
    // A failure that may mend, of a link with tries left in this run: tried again after the next
    // pause, if the product still waits for that picture then (asked of the store on a worker).
    void _pause_before_retry(qint64 id);
    void _drop_pause(qint64 id);

    SQLiteManager& _manager;
    std::shared_ptr<LogFile> _log;
    QList<QVariantMap> _queue;
    QSet<qint64> _known;
    QHash<qint64, QPointer<ProductImageWorker>> _workers;
    QHash<qint64, int> _run_retries;                 // tries after a pause so far this run, by product
    QHash<qint64, QPointer<QTimer>> _pauses;         // the pause each waiting link is in
};
