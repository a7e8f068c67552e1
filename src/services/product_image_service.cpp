/*
 * Keeps a queue of products awaiting a picture and gives each download its own thread. A target
 * enters through enqueue, _pump starts a worker once a slot is free, and the worker's result comes
 * back as a queued signal to _on_finished, which updates the database and pumps again. An id stays
 * in _known from enqueue until its result is handled, which keeps a product from being downloaded
 * twice at once. The queue and both id tables have no lock, so they rely on use from the service's
 * own thread.
 */
#include "services/product_image_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include "database/sqlite_manager.h"
#include "utils/errors.h"
#include "utils/products/image_utils.h"
#include "utils/products/product_import.h"
#include "utils/image_guard.h"

Q_LOGGING_CATEGORY(lcProductImageService, "product_image_service")

namespace {
ProductImageService* g_service = nullptr;
bool g_kicked_off = false;
}  // namespace

// ---- worker ------------------------------------------------------------------------------------

ProductImageWorker::ProductImageWorker(qint64 id, QString url, picture_fetch::Limits limits, QObject* parent)
    : QThread(parent), _id(id), _url(std::move(url)), _limits(limits)
{
}

// Exceptions end here as an error text, because one leaving run() would terminate the program.
void ProductImageWorker::run()
{
    QString name, error;
    try {
        const QByteArray body = picture_fetch::fetch(_url, _limits, [this] { return isInterruptionRequested(); });
        if (body.isEmpty())
            throw UserError(QStringLiteral("返回内容为空"));
        const image_guard::Decoded decoded = image_guard::load_image_data(body);
        if (!decoded.ok())
            throw UserError(decoded.error);
        // Spares the write after a stop; the second check below catches a stop that arrives during
        // the save.
        if (!isInterruptionRequested())
            name = image_utils::save_downloaded_image(body, decoded.image);
    } catch (const picture_fetch::FetchError& e) {
        error = e.message;
    } catch (const std::exception& e) {
        error = error_message(e);
    } catch (...) {
        error = QStringLiteral("未知错误");
    }
    if (isInterruptionRequested()) {
        // Stopped: nothing is recorded, and a picture stored meanwhile is not kept.
        image_utils::remove_product_image(name);
        return;
    }
    emit finished_one(_id, _url, name, error);
}

// ---- service -----------------------------------------------------------------------------------

ProductImageService& ProductImageService::service(SQLiteManager& manager)
{
    // `manager` counts only on the call that creates the service; later calls return the existing
    // one whatever they pass.
    if (!g_service) {
        g_service = new ProductImageService(manager, QCoreApplication::instance());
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
    // Must come before the queueing, so that products marked failed in an earlier run count as
    // pending again.
    manager.reset_image_fail();
    s.queue_products();
}

ProductImageService::ProductImageService(SQLiteManager& manager, QObject* parent) : QObject(parent), _manager(manager) {}

// Workers have no parent, and destroying a QThread that still runs aborts the program.
ProductImageService::~ProductImageService() { stop(); }

void ProductImageService::enqueue(const QList<QVariantMap>& targets)
{
    for (const QVariantMap& t : targets) {
        const qint64 id = t.value(QStringLiteral("id")).toLongLong();
        const QString url = t.value(QStringLiteral("image_url")).toString();
        // A missing id reads as 0 and is skipped too. Ids 7, 7, 9 queue 7 and 9.
        if (id <= 0 || url.isEmpty() || _known.contains(id))
            continue;
        _known.insert(id);
        _queue.append(t);
    }
    _pump();
}

void ProductImageService::queue_products(const QVariantList& ids)
{
    enqueue(_manager.pending_image_targets(ids));
}

void ProductImageService::stop()
{
    _queue.clear();
    const auto workers = _workers;
    for (const auto& w : workers)
        if (w)
            w->requestInterruption();
    // Waiting starts only after all workers were interrupted, so they wind down side by side, not
    // one after another.
    for (const auto& w : workers) {
        if (!w)
            continue;
        w->wait();
        delete w.data();
    }
    _workers.clear();
    _known.clear();
}

void ProductImageService::_pump()
{
    // With seven targets five start and two stay queued; a slot frees up only when _on_finished
    // takes its worker out.
    while (!_queue.isEmpty() && _workers.size() < MAX_WORKERS) {
        const QVariantMap t = _queue.takeFirst();
        const qint64 id = t.value(QStringLiteral("id")).toLongLong();
        auto* worker = new ProductImageWorker(id, t.value(QStringLiteral("image_url")).toString(), limits);
        connect(worker, &ProductImageWorker::finished_one, this, &ProductImageService::_on_finished,
                Qt::QueuedConnection);
        _workers.insert(id, worker);
        worker->start();
    }
}

void ProductImageService::_on_finished(qint64 id, const QString& url, const QString& name, const QString& error)
{
    if (ProductImageWorker* w = _workers.take(id)) {
        // The signal is sent from inside run(), so the thread may not have ended yet.
        w->wait();
        w->deleteLater();
    }
    // Released before the signals below, so a slot may queue the same product again.
    _known.remove(id);
    try {
        if (!name.isEmpty()) {
            const QVariantMap before = _manager.load_product_image_state(id);
            if (before.isEmpty()) {
                // The product went while its picture was on the way.
                image_utils::remove_product_image(name);
            } else {
                _manager.set_product_image(id, name);
                const QString old = before.value(QStringLiteral("image")).toString();
                // The old file goes only after the new name is recorded; an equal name is the
                // picture just stored.
                if (!old.isEmpty() && old != name)
                    image_utils::remove_product_image(old);
                emit image_ready(id, name);
            }
        } else {
            qCWarning(lcProductImageService).noquote() << "picture download failed for product" << id << url << error;
            _manager.mark_image_failed({id});
            emit image_failed(id, error);
        }
    } catch (const std::exception& e) {
        qCWarning(lcProductImageService).noquote() << "recording a picture failed:" << error_message(e);
    }
    // Reached after a logged database error too, so one bad record does not stall the queue.
    _pump();
    if (idle())
        emit drained();
}
