// Product pictures from links, against a real HTTP server on the loopback address: the fetch
// rules (http/https only, redirects checked and limited, capped body, time-outs), the
// synchronous download of an import's links, and the background service with its workers,
// failure marks and stop.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

#include "database/store/sqlite_manager.h"
#include "products/image_utils.h"
#include "products/picture_fetch.h"
#include "products/product_import.h"
#include "services/shop/product_image_service.h"
#include "support/db_fixture.h"
#include "support/picture_server.h"
#include "support/sql_trace.h"
#include "support/test_env.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

QStringList temp_leftovers() { return QDir::temp().entryList({QStringLiteral("vnk_pic_*")}, QDir::Files); }

// The store's catalogue replaced by one product per link, named and coded `prefix` + its place.
QList<Product> linked_products(SQLiteManager& manager, const QString& prefix, const QStringList& links)
{
    manager.with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM products")); });
    QList<Product> list;
    for (int i = 0; i < links.size(); ++i) {
        Product p;
        p.name = prefix + QString::number(i);
        p.model = prefix + QString::number(i);
        p.image_url = links.at(i);
        list << p;
    }
    manager.save_products(list);
    return list;
}

}  // namespace

class TestProductImageService : public QObject {
    Q_OBJECT

private:
    QString data_;
    QByteArray picture_;
    std::unique_ptr<PictureServer> server_;

private slots:
    void initTestCase()
    {
        data_ = vnk_test::make_data_folder();
        const QString pic = QDir(vnk_test::make_temp_dir(QStringLiteral("pic"))).filePath(QStringLiteral("pic.png"));
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        QVERIFY(img.save(pic, "PNG"));
        QFile f(pic);
        QVERIFY(f.open(QIODevice::ReadOnly));
        picture_ = f.readAll();
        server_ = std::make_unique<PictureServer>(pic);
        QVERIFY2(server_->ok(), "the loopback picture server did not start");
    }
    void cleanupTestCase() { server_.reset(); }

    // Each failure as the user reads it (in Chinese, the same for every link that failed so,
    // never the network layer's English) and whether it may mend itself.
    void fetch_rules_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("kind");   // "" : the picture comes back
        QTest::addColumn<bool>("transient");
        QTest::addColumn<QString>("message");
        QTest::newRow("picture") << "/pic.png?x=1" << "" << false << "";
        QTest::newRow("redirect followed") << "/redirect" << "" << false << "";
        QTest::newRow("redirect to file refused")
            << "/to-file" << "URLError" << false << s("网站要跳转到 http/https 以外的地址，已拒绝");
        QTest::newRow("endless redirects") << "/hop0" << "URLError" << false << s("网站跳转次数过多");
        QTest::newRow("not found") << "/missing" << "HTTPError" << false << s("服务器返回 404（图片不存在）");
        QTest::newRow("server busy") << "/busy" << "HTTPError" << true << s("服务器返回 503（网站暂时出错）");
        QTest::newRow("endless body cut") << "/endless" << "ValueError" << false << s("图片超过 2MB，已放弃");
        QTest::newRow("gzip bomb") << "/bomb" << "URLError" << false << s("图片数据损坏，或者解压后大得不正常，已放弃");
        QTest::newRow("stalled body") << "/slow" << "TimeoutError" << true << s("下载超时");
        QTest::newRow("connection refused")
            << PictureServer::closed_url("/x.png") << "URLError" << true << s("连不上图片服务器（连接被拒绝）");
        QTest::newRow("file link") << "file:///etc/hostname" << "URLError" << false << s("只支持 http 或 https 开头的图片链接");
        QTest::newRow("ftp link") << "ftp://127.0.0.1/x.png" << "URLError" << false << s("只支持 http 或 https 开头的图片链接");
    }
    void fetch_rules()
    {
        QFETCH(QString, link);
        QFETCH(QString, kind);
        QFETCH(bool, transient);
        QFETCH(QString, message);
        const QString url = link.startsWith('/') ? server_->url(link) : link;
        picture_fetch::Limits limits;
        limits.wait_ms = 700;
        limits.max_bytes = 2 << 20;
        try {
            const QByteArray body = picture_fetch::fetch(url, limits);
            QVERIFY2(kind.isEmpty(), qPrintable(QStringLiteral("expected %1").arg(kind)));
            QCOMPARE(body, picture_);
        } catch (const picture_fetch::FetchError& e) {
            QCOMPARE(e.kind, kind);
            QCOMPARE(e.message, message);
            QCOMPARE(e.transient, transient);
            QVERIFY(!e.detail.isEmpty());   // the link concerned, for the log
        }
    }

    void referer()
    {
        QCOMPARE(picture_fetch::referer_of(QStringLiteral("https://img.x.com:8443/a/b.jpg?q=1")),
                 QStringLiteral("https://img.x.com:8443/"));
        QCOMPARE(picture_fetch::referer_of(QStringLiteral("a/b.jpg")), QString());
        QCOMPARE(product_import::_link_suffix(QStringLiteral("https://x/y/A.JPG?x=1")), QStringLiteral(".jpg"));
        QCOMPARE(product_import::_link_suffix(QStringLiteral("https://x/y/photo")), QStringLiteral(".jpg"));
        QCOMPARE(product_import::_link_suffix(QStringLiteral("https://x/y/p.WebP")), QStringLiteral(".webp"));
    }

    void synchronous_download()
    {
        const auto make = [&](const QString& name, const QString& path) {
            auto p = std::make_shared<Product>();
            p->name = name;
            p->image_url = path.isEmpty() ? QString() : server_->url(path);
            p->image = QStringLiteral("before.png");
            return p;
        };
        const QList<std::shared_ptr<Product>> list = {make(s("花洒"), "/pic.png"), make(s("无链接"), ""),
                                                      make(s("空图"), "/empty"), make(s("文字"), "/text"),
                                                      make(s("丢失"), "/missing")};
        QList<std::pair<int, int>> calls;
        vnk_test::LogCapture log;   // the text answer is logged as no picture
        const auto [count, failures] =
            product_import::download_product_images(list, [&](int i, int n) { calls.append({i, n}); });
        QCOMPARE(count, 1);
        QVERIFY(list.at(0)->image != QStringLiteral("before.png"));
        QVERIFY(QFile::exists(image_utils::get_product_image_path(list.at(0)->image)));
        QCOMPARE(failures.size(), 3);
        QCOMPARE(failures.at(0), s("空图：ValueError 返回内容为空"));
        QVERIFY(failures.at(1).startsWith(s("文字：ValueError ")));
        QVERIFY(failures.at(2).startsWith(s("丢失：HTTPError ")));
        for (int i = 2; i < 5; ++i)
            QCOMPARE(list.at(i)->image, QStringLiteral("before.png"));
        QCOMPARE(calls, (QList<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        QVERIFY(temp_leftovers().isEmpty());

        calls.clear();
        const auto stopped = product_import::download_product_images(
            list, [&](int i, int n) { calls.append({i, n}); }, [] { return true; });
        QCOMPARE(stopped.first, 0);
        QVERIFY(stopped.second.isEmpty());
        QVERIFY(calls.isEmpty());
    }

    void background_service()
    {
        SQLiteManager manager(data_);
        const QStringList paths = {"/pic.png", "/redirect", "/to-file", "/missing", "/endless", "/text"};
        QStringList links;
        for (const QString& path : paths)
            links << server_->url(path);
        const QList<Product> list = linked_products(manager, QStringLiteral("P"), links);
        QList<qint64> ids;
        for (const Product& p : list)
            ids << *p.id;
        ProductImageService service(manager);
        service.limits.wait_ms = 2000;
        QSignalSpy drained(&service, &ProductImageService::drained);
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        vnk_test::LogCapture log;   // failures are logged
        service.queue_products();
        QCOMPARE(service.running(), ProductImageService::MAX_WORKERS);
        QCOMPARE(service.queued(), 1);
        QVERIFY(drained.wait(60000));
        QVERIFY(service.idle());
        QCOMPARE(failed.size(), 4);
        for (int i = 0; i < paths.size(); ++i) {
            const QVariantMap state = manager.load_product_image_state(ids.at(i));
            const bool stored = i < 2;
            QCOMPARE(!state.value("image").toString().isEmpty(), stored);
            QCOMPARE(state.value("image_fail").toInt(), stored ? 0 : 1);
            if (stored) {
                QCOMPARE(state.value("image_src").toString(), server_->url(paths.at(i)));
                QVERIFY(QFile::exists(image_utils::get_product_thumb_path(state.value("image").toString())));
            }
        }
        // None of these failures mends by itself: the next start leaves them alone, until the
        // user asks again.
        QVERIFY(manager.pending_image_targets().isEmpty());
        QCOMPARE(manager.resume_image_retries(), 0);
        QVERIFY(manager.pending_image_targets().isEmpty());
        const auto failures = manager.image_failures();
        QCOMPARE(failures.value(ids.at(3)).reason, s("服务器返回 404（图片不存在）"));
        QCOMPARE(failures.value(ids.at(3)).retried, false);
        QCOMPARE(failures.value(ids.at(4)).reason, s("图片超过 20MB，已放弃"));
        manager.reset_image_fail();
        QCOMPARE(manager.pending_image_targets().size(), 4);
        QVERIFY(manager.image_failures().isEmpty());
        QVERIFY(temp_leftovers().isEmpty());
    }

    // Only failures that may mend are tried again at later starts, each link a bounded number
    // of times; a link that worked on a retry is stored; every failure is in the log with its
    // reason and link.
    void retries_at_later_starts()
    {
        SQLiteManager manager(data_);
        const QStringList links = {server_->url("/flaky?run=retries"), server_->url("/busy"),
                                   PictureServer::closed_url("/x.png"), server_->url("/missing"), server_->url("/bomb")};
        const QList<Product> list = linked_products(manager, QStringLiteral("R"), links);
        const auto id = [&](int i) { return *list.at(i).id; };
        ProductImageService service(manager);
        service.limits.wait_ms = 2000;
        service.retry_pauses_ms = {};   // the tries of later starts alone (those within a run: below)
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        QSignalSpy drained(&service, &ProductImageService::drained);
        vnk_test::LogCapture log;
        // What each start queues, as kick_off does it: the failures with tries left, then
        // everything pending.
        QList<QList<qint64>> queued;
        for (int start = 1; start <= 4; ++start) {
            if (start > 1)
                manager.resume_image_retries();
            const QList<qint64> coming = service.queue_products();
            queued << coming;
            if (!coming.isEmpty())
                QVERIFY(drained.wait(60000));
        }
        QCOMPARE(queued, (QList<QList<qint64>>{{id(0), id(1), id(2), id(3), id(4)},
                                                {id(0), id(1), id(2)},
                                                {id(1), id(2)},
                                                {}}));
        QVERIFY(!manager.load_product_image_state(id(0)).value("image").toString().isEmpty());
        const auto failures = manager.image_failures();
        QCOMPARE(failures.keys().size(), 4);
        QCOMPARE(failures.value(id(1)).reason, s("服务器返回 503（网站暂时出错）"));
        QCOMPARE(failures.value(id(2)).reason, s("连不上图片服务器（连接被拒绝）"));
        QCOMPARE(failures.value(id(4)).reason, s("图片数据损坏，或者解压后大得不正常，已放弃"));
        for (int i : {1, 2, 3, 4})
            QCOMPARE(failures.value(id(i)).retried, false);   // tries used up, or never worth one
        // The signal told whether the link would be tried again: the first two failures of the
        // busy link said yes, the third no.
        QList<bool> busy_retried;
        for (const QList<QVariant>& args : std::as_const(failed))
            if (args.at(0).toLongLong() == id(1))
                busy_retried << args.at(2).toBool();
        QCOMPARE(busy_retried, (QList<bool>{true, true, false}));

        QFile file(QDir(data_).filePath(QStringLiteral("logs/picture_downloads.log")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(s("商品 %1 的图片下载失败：服务器返回 404（图片不存在）").arg(id(3))), qPrintable(text));
        QVERIFY(text.contains(links.at(3)));
        QCOMPARE(text.count(s("商品 %1 的图片下载失败").arg(id(1))), 3);
        QVERIFY(text.contains(s("商品 %1 的图片下载失败：图片数据损坏").arg(id(4))));
    }

    // While the program runs, a link that failed in a way that may mend is tried again after
    // growing pauses: a server answering 503 three times and then the picture gives the picture
    // without a restart or a click; a missing page (404) is asked for once only.
    void retries_while_running()
    {
        SQLiteManager manager(data_);
        const QString flaky = QStringLiteral("/flaky3?run=%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QString missing = QStringLiteral("/missing?run=%1").arg(QDateTime::currentMSecsSinceEpoch());
        const QList<Product> list = linked_products(manager, QStringLiteral("W"), {server_->url(flaky), server_->url(missing)});
        const qint64 busy = *list.at(0).id;
        const qint64 gone = *list.at(1).id;
        ProductImageService service(manager);
        service.retry_pauses_ms = {50, 200, 800, 800};
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        QSignalSpy ready(&service, &ProductImageService::image_ready);
        vnk_test::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> when;   // when each try of the busy link ended, ms from the start
        connect(&service, &ProductImageService::image_failed, this, [&](qint64 id) {
            if (id == busy)
                when << clock.elapsed();
        });
        service.queue_products();
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCOMPARE(ready.first().at(0).toLongLong(), busy);
        QVERIFY(!manager.load_product_image_state(busy).value("image").toString().isEmpty());
        // Three failures, each told as one that will be tried again, with the pauses between.
        QList<bool> busy_retried;
        for (const QList<QVariant>& args : std::as_const(failed))
            if (args.at(0).toLongLong() == busy)
                busy_retried << args.at(2).toBool();
        QCOMPARE(busy_retried, (QList<bool>{true, true, true}));
        QCOMPARE(when.size(), 3);
        // Each try waited out its pause (a coarse timer may fire a little early).
        QVERIFY2(when[1] - when[0] >= 45 && when[2] - when[1] >= 180,
                 qPrintable(QStringLiteral("tries ended at %1, %2, %3 ms").arg(when[0]).arg(when[1]).arg(when[2])));
        QVERIFY(!manager.image_failures().contains(busy));
        // The missing picture: failed for good at once, asked for once.
        QCOMPARE(manager.image_failures().value(gone).reason, s("服务器返回 404（图片不存在）"));
        QCOMPARE(manager.image_failures().value(gone).retried, false);
        QCOMPARE(service.waiting(), 0);
        QCOMPARE(picture_fetch::fetch(server_->url("/seen?" + missing)), QByteArray("1"));
        QCOMPARE(picture_fetch::fetch(server_->url("/seen?" + flaky)), QByteArray("4"));
        service.stop();
    }

    // A download's outcome goes into the store on the download's own thread, never the
    // application's: while another program keeps the database to itself, the event loop keeps
    // serving; once the database is free the outcome is recorded.
    void outcomes_recorded_off_the_application_thread_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("stored");   // false: recorded as failed
        QTest::newRow("picture") << "/pic.png?held=1" << true;
        QTest::newRow("missing picture") << "/missing" << false;
        QTest::newRow("server busy, tried again after a pause") << "/busy" << false;
    }
    void outcomes_recorded_off_the_application_thread()
    {
        QFETCH(QString, link);
        QFETCH(bool, stored);
        SQLiteManager manager(data_);
        const QList<Product> list = linked_products(manager, QStringLiteral("H"), {server_->url(link)});
        const qint64 id = *list.at(0).id;
        ProductImageService service(manager);
        service.retry_pauses_ms = {20};
        vnk_test::LogCapture log;
        vnk_test::StatementLog statements;
        std::optional<vnk_test::HeldDatabase> held(std::in_place, manager.db_file);
        statements.clear();
        service.enqueue({QVariantMap{{"id", id}, {"image_url", server_->url(link)}}});
        // The store is asked (and waits for the other program) while timers still run here.
        QVERIFY(QTest::qWaitFor([&] { return !statements.statements().isEmpty(); }, 30000));
        bool fired = false;
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QVERIFY(QTest::qWaitFor([&] { return fired; }, 1000));
        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(service.idle() && service.waiting() == 0, 60000);
        QStringList on_application_thread = statements.gui_thread_statements();
        on_application_thread.removeOne(QStringLiteral("ROLLBACK"));   // the other program letting go
        QVERIFY2(on_application_thread.isEmpty(), qPrintable(on_application_thread.join('\n')));
        const QVariantMap state = manager.load_product_image_state(id);
        QCOMPARE(!state.value("image").toString().isEmpty(), stored);
        QCOMPARE(manager.image_failures().contains(id), !stored);
        service.stop();
    }

    // A link whose tries within the run are used up is recorded as failed, and tried again at
    // the next start; a pause still running when the service stops sends nothing more.
    void tries_within_a_run_are_bounded()
    {
        SQLiteManager manager(data_);
        const QList<Product> list = linked_products(manager, QStringLiteral("B"), {server_->url("/busy")});
        const qint64 busy = *list.at(0).id;
        ProductImageService service(manager);
        service.retry_pauses_ms = {20, 40};
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        vnk_test::LogCapture log;
        service.queue_products();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 3, 30000);
        QCOMPARE(failed.at(2).at(2).toBool(), true);   // the next start tries again
        QTRY_VERIFY(manager.image_failures().contains(busy));
        QCOMPARE(service.waiting(), 0);
        QVERIFY(service.idle());

        // A pause cut short by stop(): nothing is fetched after it.
        manager.reset_image_fail({QVariant(busy)});
        service.retry_pauses_ms = {100000};
        service.queue_products();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 4, 30000);
        QCOMPARE(service.waiting(), 1);
        service.stop();
        QCOMPARE(service.waiting(), 0);
        QVERIFY(!manager.image_failures().contains(busy));   // still waits for its picture
    }

    // The start of a run puts back what may mend and what an older version marked (which kept
    // no reason): not the failures that wait for the user.
    void start_of_a_run()
    {
        SQLiteManager& manager = get_shared_manager();
        QStringList links;
        for (int i = 0; i < 3; ++i)
            links << server_->url(QStringLiteral("/pic.png?k=%1").arg(i));
        const QList<Product> list = linked_products(manager, QStringLiteral("K"), links);
        manager.mark_image_failed({*list.at(0).id, *list.at(1).id, *list.at(2).id});
        manager.record_image_failure(*list.at(0).id, s("下载超时"), true);
        manager.record_image_failure(*list.at(1).id, s("服务器返回 404（图片不存在）"), false);
        // list[2]: marked failed by an older version: no reason, no tries.
        ProductImageService& service = ProductImageService::service(manager);
        QSignalSpy drained(&service, &ProductImageService::drained);
        QSignalSpy ready(&service, &ProductImageService::image_ready);
        // What the window does a few seconds after it is up: none of it on the window's thread.
        vnk_test::StatementLog statements;
        ProductImageService::kick_off(manager);
        QVERIFY(drained.wait(30000));
        QVERIFY2(statements.gui_thread_statements().isEmpty(), qPrintable(statements.gui_thread_statements().join('\n')));
        QList<qint64> stored;
        for (const QList<QVariant>& args : std::as_const(ready))
            stored << args.at(0).toLongLong();
        std::sort(stored.begin(), stored.end());
        QCOMPARE(stored, (QList<qint64>{*list.at(0).id, *list.at(2).id}));
        QCOMPARE(manager.image_failures().keys(), QList<qint64>{*list.at(1).id});
        ProductImageService::kick_off(manager);   // once per run
        QVERIFY(service.idle());
        service.stop();
    }

    // The stored picture's suffix follows what the server sent, never the link: a link without
    // an extension, or with a wrong one, still gives a file that says what it holds.
    void stored_suffix_follows_content_data()
    {
        QTest::addColumn<QByteArray>("format");   // "" : a GIF, which Qt cannot write
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("stored");   // the format of the stored bytes
        QTest::newRow("png behind a link without extension") << QByteArray("PNG") << "/picture" << ".png" << QByteArray("png");
        QTest::newRow("jpeg behind a .png link") << QByteArray("JPEG") << "/pic.png" << ".jpg" << QByteArray("jpeg");
        QTest::newRow("jpeg without extension") << QByteArray("JPEG") << "/picture?id=7" << ".jpg" << QByteArray("jpeg");
        QTest::newRow("bmp without extension") << QByteArray("BMP") << "/picture" << ".bmp" << QByteArray("bmp");
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp behind a .jpg link") << QByteArray("WEBP") << "/pic.jpg" << ".webp" << QByteArray("webp");
        QTest::newRow("gif is stored as png") << QByteArray() << "/pic.jpg" << ".png" << QByteArray("png");
    }
    void stored_suffix_follows_content()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, link);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, stored);
        const QString file = QDir(vnk_test::make_temp_dir(QStringLiteral("served"))).filePath(QStringLiteral("served"));
        if (format.isEmpty()) {
            // A 1 × 1 GIF.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b"));
        } else {
            QImage img(40, 30, QImage::Format_RGB32);
            img.fill(Qt::darkCyan);
            QVERIFY(img.save(file, format.constData()));
        }
        PictureServer server(file);
        QVERIFY(server.ok());
        const auto check = [&](const QString& name) {
            QVERIFY2(name.endsWith(suffix), qPrintable(name));
            QCOMPARE(QImageReader::imageFormat(image_utils::get_product_image_path(name)), stored);
            QVERIFY(QFile::exists(image_utils::get_product_thumb_path(name)));
        };

        // The synchronous download of an import's links.
        auto product = std::make_shared<Product>();
        product->name = s("无后缀");
        product->image_url = server.url(link);
        const auto [count, failures] = product_import::download_product_images({product});
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        QCOMPARE(count, 1);
        check(product->image);

        // The background service.
        SQLiteManager manager(data_);
        manager.with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM products")); });
        QList<Product> list(1);
        list[0].name = s("无后缀");
        list[0].image_url = server.url(link);
        manager.save_products(list);
        ProductImageService service(manager);
        QSignalSpy drained(&service, &ProductImageService::drained);
        service.queue_products();
        QVERIFY(drained.wait(30000));
        check(manager.load_product_image_state(*list[0].id).value("image").toString());
        QVERIFY(temp_leftovers().isEmpty());
    }

    void stop_interrupts_workers()
    {
        SQLiteManager manager(data_);
        linked_products(manager, QStringLiteral("S"), QStringList(7, server_->url(QStringLiteral("/slow"))));
        ProductImageService service(manager);
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        service.queue_products();
        QCOMPARE(service.running(), 5);
        service.stop();
        QVERIFY(service.idle());
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        // Nothing was recorded: every picture is still pending.
        QCOMPARE(manager.pending_image_targets().size(), 7);
    }
};

VNK_TEST_MAIN(TestProductImageService)
#include "tst_product_image_service.moc"
