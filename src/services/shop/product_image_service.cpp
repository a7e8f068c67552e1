/*
 * Fetches product pictures on background threads and stores each outcome. Targets enter through
 * enqueue, _pump turns them into at most MAX_WORKERS threads, and each worker fetches, decodes,
 * saves and records its own result before signalling. That signal is queued back to the service's
 * thread, where _on_finished frees the slot, reports the outcome and pumps again. The queue, the
 * id tables and the pauses belong to that thread alone, so they carry no locks; workers get what
 * they need as constructor arguments.
 */
#include "services/shop/product_image_service.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include "base/clock.h"
#include "base/errors.h"
#include "base/image_guard.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "products/image_utils.h"
#include "products/product_import.h"
#include "settings/log_manager.h"

Q_LOGGING_CATEGORY(lcProductImageService, "product_image_service")

namespace {
// Owned by the application object; the destroyed handler in service() resets it, so it does not
// dangle after the service is deleted.
ProductImageService* g_service = nullptr;
bool g_kicked_off = false;
}  // namespace

// ---- worker ------------------------------------------------------------------------------------

ProductImageWorker::ProductImageWorker(SQLiteManager& manager, qint64 id, QString url, picture_fetch::Limits limits,
                                       bool may_pause, QObject* parent)
    : QThread(parent), _manager(manager), _id(id), _url(std::move(url)), _limits(limits), _may_pause(may_pause)
{
}

// Runs on the worker's thread. `retried` is written only when a failure is recorded, so the caller
// must initialise it.
DownloadRecord ProductImageWorker::_record(const QString& name, const DownloadFailure& failure, bool& retried) const
{
    try {
        if (!name.isEmpty()) {
            const QVariantMap before = _manager.load_product_image_state(_id);
            if (before.isEmpty()) {
                image_utils::remove_product_image(name);
                return DownloadRecord::Gone;
            }
            // The row is switched to the new picture before the old file goes: if this call
            // throws, the old file is still on disk.
            _manager.set_product_image(_id, name);
            const QString old = before.value(QStringLiteral("image")).toString();
            // When the new picture has the same file name as the old one, removing the old would
            // delete the picture just stored.
            if (!old.isEmpty() && old != name)
                image_utils::remove_product_image(old);
            return DownloadRecord::Stored;
        }
        if (failure.transient && _may_pause)
            return DownloadRecord::Paused;   // not recorded yet: the product still waits for it
        retried = _manager.record_image_failure(_id, failure.reason, failure.transient);
        return DownloadRecord::Failed;
    } catch (const std::exception& e) {
        qCWarning(lcProductImageService).noquote() << "recording a picture failed:" << error_message(e);
        return DownloadRecord::NotRecorded;
    }
}

// Ends with either a file name or a failure filled in, unless it was interrupted. Empty and
// undecodable bodies are thrown as UserError and caught below as final failures; only a fetch
// error marked transient or a failed save can be tried again.
void ProductImageWorker::run()
{
    QString name;
    DownloadFailure failure;
    try {
        const QByteArray body = picture_fetch::fetch(_url, _limits, [this] { return isInterruptionRequested(); });
        if (body.isEmpty())
            throw UserError(QStringLiteral("返回内容为空"));
        const image_guard::Decoded decoded = image_guard::load_image_data(body);
        if (!decoded.ok())
            throw UserError(decoded.error);
        // An interruption here leaves both name and failure empty; the check after the handlers
        // returns before that could be recorded as a failure without a reason.
        if (!isInterruptionRequested()) {
            try {
                name = image_utils::save_downloaded_image(body, decoded.image);
            } catch (const std::exception& e) {
                // The picture is fine; this computer could not keep it (disk full, a folder in
                // the way): worth another try later.
                failure = {QStringLiteral("图片存不进商品图片文件夹"), true, error_message(e)};
            }
        }
    } catch (const picture_fetch::FetchError& e) {
        failure = {e.message, e.transient, e.detail};
    } catch (const UserError& e) {
        failure = {e.message(), false, QString()};
    } catch (const std::exception& e) {
        failure = {QStringLiteral("下载失败"), false, error_message(e)};
    } catch (...) {
        failure = {QStringLiteral("下载失败"), false, QStringLiteral("unknown error")};
    }
    if (isInterruptionRequested()) {
        // Stopped: nothing is recorded, and a picture stored meanwhile is not kept.
        image_utils::remove_product_image(name);
        // No signal is sent: stop() waits for the thread and clears the tables itself.
        return;
    }
    bool retried = false;
    const DownloadRecord record = _record(name, failure, retried);
    emit finished_one(_id, _url, name, failure.reason, failure.transient, failure.detail, record, retried);
}

// ---- service -----------------------------------------------------------------------------------

ProductImageService& ProductImageService::service(SQLiteManager& manager)
{
    // Only the first call uses `manager`; later calls return the existing service with the manager
    // it was made with.
    if (!g_service) {
        g_service = new ProductImageService(manager, QCoreApplication::instance());
        // Stops the threads when the event loop ends, without waiting for the application object
        // to delete its children.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, g_service,
                         [] { g_service->stop(); });
        QObject::connect(g_service, &QObject::destroyed, [] { g_service = nullptr; });
    }
    return *g_service;
}

void ProductImageService::kick_off(SQLiteManager& manager)
{
    if (g_kicked_off)
        return;
    g_kicked_off = true;
    ProductImageService& s = service(manager);
    // The store is asked on a worker (another program holding the database must not hold the
    // window meanwhile); the queue is filled on the service's thread. Only failures that may have
    // mended themselves are tried again, each link a bounded number of times; the others wait
    // for the user's "刷新图片".
    auto* asked = new QFutureWatcher<QList<QVariantMap>>(&s);
    // Connected before setFuture, so a read that finishes at once is not missed.
    QObject::connect(asked, &QFutureWatcherBase::finished, &s, [asked, &s] {
        asked->deleteLater();
        s.enqueue(asked->result());
    });
    asked->setFuture(QtConcurrent::run([&manager] {
        try {
            // Must come before the read below, so that failures put back in the queue are among
            // the pending targets. If it fails, the ordinary pending pictures are still fetched.
            manager.resume_image_retries();
        } catch (const std::exception& e) {
            qCWarning(lcProductImageService).noquote() << "failed pictures not put back in the queue:" << error_message(e);
        }
        try {
            return manager.pending_image_targets();
        } catch (const std::exception& e) {
            qCWarning(lcProductImageService).noquote() << "pictures to fetch not read:" << error_message(e);
            return QList<QVariantMap>{};
        }
    }));
}

ProductImageService::ProductImageService(SQLiteManager& manager, QObject* parent) : QObject(parent), _manager(manager) {}

ProductImageService::~ProductImageService() { stop(); }

QList<qint64> ProductImageService::enqueue(const QList<QVariantMap>& targets)
{
    QList<qint64> coming;
    for (const QVariantMap& t : targets) {
        const qint64 id = t.value(QStringLiteral("id")).toLongLong();
        const QString url = t.value(QStringLiteral("image_url")).toString();
        if (id <= 0 || url.isEmpty())
            continue;
        // Added before the duplicate test, since a result is coming either way: with 7 running and
        // 8 new, the answer is [7, 8] but only 8 joins the queue.
        coming.append(id);
        // Asked for now (an import, "刷新图片"): a pause still running for the link ends.
        _drop_pause(id);
        // Covers queued and running ids only. A link in its pause is not in this set, so asking
        // for it ends the pause and queues it at once; its count of tries in _run_retries carries
        // on.
        if (_known.contains(id))
            continue;
        _known.insert(id);
        _queue.append(t);
    }
    _pump();
    return coming;
}

QList<qint64> ProductImageService::queue_products(const QVariantList& ids)
{
    // Unlike kick_off, this asks the store on the caller's thread and catches nothing.
    return enqueue(_manager.pending_image_targets(ids));
}

// The queue and the pauses go first so that nothing new starts. All workers are interrupted before
// the first wait, so they wind down side by side rather than one after another.
void ProductImageService::stop()
{
    _queue.clear();
    for (const QPointer<QTimer>& pause : std::as_const(_pauses))
        delete pause.data();
    _pauses.clear();
    _run_retries.clear();
    const auto workers = _workers;
    for (const auto& w : workers)
        if (w)
            w->requestInterruption();
    for (const auto& w : workers) {
        if (!w)
            continue;
        // Destroying a QThread that is still running aborts the program, so the wait must precede
        // the delete.
        w->wait();
        delete w.data();
    }
    _workers.clear();
    // Without this, ids dropped here would count as queued and later calls of enqueue would skip
    // them.
    _known.clear();
}

void ProductImageService::_pump()
{
    // With 8 targets and 5 slots, five start now and three stay queued; each finished worker
    // brings another call that starts the next.
    while (!_queue.isEmpty() && _workers.size() < MAX_WORKERS) {
        const QVariantMap t = _queue.takeFirst();
        const qint64 id = t.value(QStringLiteral("id")).toLongLong();
        // The limits and the may-pause answer are fixed here, on the service's thread, so the
        // worker does not read tables that may change meanwhile. The worker has no parent:
        // _on_finished or stop() deletes it.
        auto* worker = new ProductImageWorker(_manager, id, t.value(QStringLiteral("image_url")).toString(), limits,
                                              _may_pause(id));
        connect(worker, &ProductImageWorker::finished_one, this, &ProductImageService::_on_finished,
                Qt::QueuedConnection);
        _workers.insert(id, worker);
        worker->start();
    }
}

void ProductImageService::_log_failure(qint64 id, const QString& url, const QString& reason, const QString& again,
                                       const QString& detail)
{
    // The texts go in through one arg call because links often hold sequences such as %20, which a
    // further chained arg would take for a place marker.
    const QString text = QStringLiteral("商品 %1 的图片下载失败：%2（%3）；链接：%4%5")
                             .arg(id)
                             .arg(reason, again, url, detail.isEmpty() || detail == url ? QString() : QStringLiteral("；") + detail);
    qCInfo(lcProductImageService).noquote() << text;
    try {
        // Opened at the first failure and kept. If opening throws, _log stays empty and the next
        // failure tries again.
        if (!_log) {
            const QString dir = get_log_dir();
            make_dirs(dir);
            _log = LogFile::open(QDir(dir).filePath(QString::fromLatin1(LOG_FILE_NAME)), LOG_MAX_BYTES, LOG_BACKUPS);
        }
        const QString stamp = clock_now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        if (!_log->write(stamp + QStringLiteral(" - product_image_service - WARNING - ") + text))
            qCInfo(lcProductImageService) << "the picture log could not be written" << _log->file_name();
    } catch (const std::exception& e) {
        qCInfo(lcProductImageService).noquote() << "no picture log:" << error_message(e);
    }
}

void ProductImageService::_on_finished(qint64 id, const QString& url, const QString& name, const QString& reason,
                                       bool /*transient: the worker decided with it*/, const QString& detail,
                                       DownloadRecord record, bool retried)
{
    // The signal is sent from inside run(), so the thread may not have ended yet and is waited for
    // before deletion. The entry can be missing once stop() has emptied the table.
    if (ProductImageWorker* w = _workers.take(id)) {
        w->wait();
        w->deleteLater();
    }
    // Done before any signal goes out, so a slot that queues the same product again is not turned
    // away as a duplicate.
    _known.remove(id);
    switch (record) {
    case DownloadRecord::Stored:
        _run_retries.remove(id);
        emit image_ready(id, name);
        break;
    case DownloadRecord::Gone:
    // Neither case emits image_ready or image_failed, so listeners must not count on one signal
    // per queued id.
    case DownloadRecord::NotRecorded:
        _run_retries.remove(id);
        break;
    case DownloadRecord::Paused:
        _log_failure(id, url, reason, QStringLiteral("稍后自动再试"), detail);
        _pause_before_retry(id);
        emit image_failed(id, reason, true);
        break;
    case DownloadRecord::Failed:
        _run_retries.remove(id);
        _log_failure(id, url, reason,
                     retried ? QStringLiteral("下次启动会再试") : QStringLiteral("等用户点「刷新图片」再试"), detail);
        emit image_failed(id, reason, retried);
        break;
    }
    // Pumped before the idle test, so drained is emitted only when no queued target could take the
    // freed slot.
    _pump();
    if (idle())
        emit drained();
}

void ProductImageService::_pause_before_retry(qint64 id)
{
    // The worker was told it may pause only while tries were left (see _may_pause).
    const int done = _run_retries.value(id, 0);
    // With the default pauses, counts 0, 1, 2 and 3 wait 30, 120, 480 and 600 seconds. The count
    // is then 4, _may_pause says no, and a fifth failed fetch is recorded.
    _run_retries.insert(id, done + 1);
    _drop_pause(id);
    auto* pause = new QTimer(this);
    pause->setSingleShot(true);
    pause->setInterval(retry_pauses_ms.value(done, 0));
    connect(pause, &QTimer::timeout, this, [this, id, pause] {
        // The link as the product holds it now: none when the picture came another way, the
        // product went, or its link changed to nothing. The store is asked on a worker; the
        // pause stays listed until the answer is in.
        auto* asked = new QFutureWatcher<QList<QVariantMap>>(this);
        connect(asked, &QFutureWatcherBase::finished, this, [this, id, pause, asked] {
            asked->deleteLater();
            // `pause` may already be deleted here, so it is only compared, not dereferenced, until
            // the table confirms it is still the current one.
            if (_pauses.value(id) != pause)
                return;   // asked for meanwhile (an import, "刷新图片") or stopped
            _pauses.remove(id);
            pause->deleteLater();
            const QList<QVariantMap> target = asked->result();
            // A failed read also gives an empty list, so the link then leaves this run's retries
            // with its count cleared.
            if (target.isEmpty())
                _run_retries.remove(id);
            else
                enqueue(target);
        });
        // The task captures the store and not `this`, because it may still be running when the
        // service is deleted. The store has to outlive it.
        SQLiteManager* store = &_manager;
        asked->setFuture(QtConcurrent::run([store, id] {
            try {
                return store->pending_image_targets({QVariant(id)});
            } catch (const std::exception& e) {
                qCWarning(lcProductImageService).noquote() << "a picture not tried again:" << error_message(e);
                return QList<QVariantMap>{};
            }
        }));
    });
    _pauses.insert(id, pause);
    pause->start();
}

void ProductImageService::_drop_pause(qint64 id)
{
    // Deleted at once rather than later, so its timeout can no longer fire.
    if (const QPointer<QTimer> pause = _pauses.take(id))
        delete pause.data();
}
