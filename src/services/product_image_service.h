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
// A failed product is left alone for the rest of the run; the next run's kick_off clears the
// failure marks, so it is tried again then. stop() (also at application quit) interrupts the
// workers and waits for them; no thread is ever killed.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include "utils/products/picture_fetch.h"

class SQLiteManager;

// One download, on its own thread.
class ProductImageWorker : public QThread {
    Q_OBJECT
public:
    ProductImageWorker(qint64 id, QString url, picture_fetch::Limits limits, QObject* parent = nullptr);
    qint64 id() const { return _id; }

signals:
    // `name`: the stored picture's file name, or empty with `error` (Chinese) on failure.
    void finished_one(qint64 id, const QString& url, const QString& name, const QString& error);

protected:
    void run() override;

private:
    const qint64 _id;
    const QString _url;
    const picture_fetch::Limits _limits;
};

class ProductImageService : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_WORKERS = 5;

    // The program's service (made on first use, owned by the application object).
    static ProductImageService& service(SQLiteManager& manager);
    // The first call of a run clears old failure marks and queues every pending picture; later
    // calls do nothing.
    static void kick_off(SQLiteManager& manager);

    explicit ProductImageService(SQLiteManager& manager, QObject* parent = nullptr);
    ~ProductImageService() override;

    // Queues targets (maps with "id" and "image_url"); ids already queued or running are skipped.
    void enqueue(const QList<QVariantMap>& targets);
    // Queues the pending pictures of these products (all pending ones for an empty list).
    void queue_products(const QVariantList& ids = {});
    // Interrupts every worker and waits for it; the queue is dropped. The service accepts new
    // work afterwards.
    void stop();

    int queued() const { return int(_queue.size()); }
    int running() const { return int(_workers.size()); }
    bool idle() const { return _queue.isEmpty() && _workers.isEmpty(); }

    // Fetch limits of new workers (tests shorten them).
    picture_fetch::Limits limits{};

signals:
    void image_ready(qint64 id, const QString& name);
    void image_failed(qint64 id, const QString& message);
    // The queue ran empty and the last worker finished.
    void drained();

private:
    void _pump();
    void _on_finished(qint64 id, const QString& url, const QString& name, const QString& error);

    SQLiteManager& _manager;
    QList<QVariantMap> _queue;
    QSet<qint64> _known;
    QHash<qint64, QPointer<ProductImageWorker>> _workers;
};
