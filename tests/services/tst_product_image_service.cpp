// Product pictures from links, against a real HTTP server on the loopback address: the fetch
// rules (http/https only, redirects checked and limited, capped body, time-outs), the
// synchronous download of an import's links, and the background service with its workers,
// failure marks and stop.
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSignalSpy>
#include <QtTest>

#include "database/sqlite_manager.h"
#include "services/product_image_service.h"
#include "support/db_fixture.h"
#include "support/picture_server.h"
#include "support/test_env.h"
#include "utils/products/image_utils.h"
#include "utils/products/picture_fetch.h"
#include "utils/products/product_import.h"

namespace {

// Turns the UTF-8 literals of this source into QString, so the Chinese names and messages below
// can be written as plain text.
QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// The temporary files of downloads still lying in the system's temp folder. The tests expect none
// after successes, failures and stops alike. The folder is shared, so a file with this prefix left
// by an earlier run fails them too.
QStringList temp_leftovers() { return QDir::temp().entryList({QStringLiteral("vnk_pic_*")}, QDir::Files); }

}  // namespace

// The tests share one picture, one loopback server and one data folder. Each test that needs the
// product table opens its own manager on that folder and empties the table first, because rows
// saved by one test would otherwise be pending work for the next.
class TestProductImageService : public QObject {
    Q_OBJECT

private:
    QString data_;
    // The PNG exactly as it lies on disk, read back after saving, so that a fetched body can be
    // compared byte for byte instead of pixel by pixel.
    QByteArray picture_;
    // Created only once the picture file exists, since the server is given its path.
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

    // A link starting with a slash is a path on the loopback server; the others are used as they
    // stand, which is how foreign schemes reach the fetch. The kind is the expected FetchError
    // kind.
    void fetch_rules_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("kind");   // "" : the picture comes back
        QTest::newRow("picture") << "/pic.png?x=1" << "";
        QTest::newRow("redirect followed") << "/redirect" << "";
        QTest::newRow("redirect to file refused") << "/to-file" << "URLError";
        QTest::newRow("endless redirects") << "/hop0" << "URLError";
        QTest::newRow("not found") << "/missing" << "HTTPError";
        QTest::newRow("endless body cut") << "/endless" << "ValueError";
        QTest::newRow("stalled body") << "/slow" << "TimeoutError";
        QTest::newRow("file link") << "file:///etc/hostname" << "URLError";
        QTest::newRow("ftp link") << "ftp://127.0.0.1/x.png" << "URLError";
    }
    void fetch_rules()
    {
        QFETCH(QString, link);
        QFETCH(QString, kind);
        const QString url = link.startsWith('/') ? server_->url(link) : link;
        picture_fetch::Limits limits;
        // The short wait keeps the stalled row quick, and the cap of 2 << 20 = 2097152 bytes ends
        // the endless body early. The test picture is far smaller, so the good rows stay below it.
        limits.wait_ms = 700;
        limits.max_bytes = 2 << 20;
        try {
            const QByteArray body = picture_fetch::fetch(url, limits);
            // Both wrong outcomes are caught: a body returned where an error was expected fails
            // here, and an error on a good row fails in the catch, where its kind is compared with
            // the empty text.
            QVERIFY2(kind.isEmpty(), qPrintable(QStringLiteral("expected %1").arg(kind)));
            QCOMPARE(body, picture_);
        } catch (const picture_fetch::FetchError& e) {
            QCOMPARE(e.kind, kind);
            QVERIFY(!e.message.isEmpty());
        }
    }

    void referer()
    {
        // Scheme, host and port are kept while path and query are dropped; a link without a scheme
        // and host gives no referer at all.
        QCOMPARE(picture_fetch::referer_of(QStringLiteral("https://img.x.com:8443/a/b.jpg?q=1")),
                 QStringLiteral("https://img.x.com:8443/"));
        QCOMPARE(picture_fetch::referer_of(QStringLiteral("a/b.jpg")), QString());
        // The suffix comes from the path alone, so "?x=1" does not count, and it is lower-cased. A
        // path without an extension falls back to ".jpg".
        QCOMPARE(product_import::_link_suffix(QStringLiteral("https://x/y/A.JPG?x=1")), QStringLiteral(".jpg"));
        QCOMPARE(product_import::_link_suffix(QStringLiteral("https://x/y/photo")), QStringLiteral(".jpg"));
        QCOMPARE(product_import::_link_suffix(QStringLiteral("https://x/y/p.WebP")), QStringLiteral(".webp"));
    }

    void synchronous_download()
    {
        // Every product starts with the picture name "before.png", so a later look at the name
        // tells whether the download replaced it. An empty path makes a product without a link.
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
        // Five products give one stored picture and three failures. The one without a link is in
        // neither number: it is skipped, not failed.
        QCOMPARE(count, 1);
        QVERIFY(list.at(0)->image != QStringLiteral("before.png"));
        QVERIFY(QFile::exists(image_utils::get_product_image_path(list.at(0)->image)));
        QCOMPARE(failures.size(), 3);
        QCOMPARE(failures.at(0), s("空图：ValueError 返回内容为空"));
        QVERIFY(failures.at(1).startsWith(s("文字：ValueError ")));
        QVERIFY(failures.at(2).startsWith(s("丢失：HTTPError ")));
        // A failed download must leave the product's earlier picture in place. The loop covers the
        // empty, text and missing answers, at positions 2 to 4.
        for (int i = 2; i < 5; ++i)
            QCOMPARE(list.at(i)->image, QStringLiteral("before.png"));
        // Progress counts links, not products: the total is 4 for five products, the count starts
        // at 1, and failed links are reported as well.
        QCOMPARE(calls, (QList<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        QVERIFY(temp_leftovers().isEmpty());

        calls.clear();
        // The third argument is the stop question. Answered yes from the start, it ends the run
        // before the first link: no picture, no failure and no progress call, although the list
        // still holds four links.
        const auto stopped = product_import::download_product_images(
            list, [&](int i, int n) { calls.append({i, n}); }, [] { return true; });
        QCOMPARE(stopped.first, 0);
        QVERIFY(stopped.second.isEmpty());
        QVERIFY(calls.isEmpty());
    }

    void background_service()
    {
        SQLiteManager manager(data_);
        manager.with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM products")); });
        const QStringList paths = {"/pic.png", "/redirect", "/to-file", "/missing", "/endless", "/text"};
        QList<Product> list;
        for (int i = 0; i < paths.size(); ++i) {
            Product p;
            p.name = QStringLiteral("P%1").arg(i);
            p.model = QStringLiteral("M%1").arg(i);
            p.image_url = server_->url(paths.at(i));
            list << p;
        }
        manager.save_products(list);
        // save_products fills in the ids of the list it is given, which is why they can be read
        // from the same objects afterwards.
        QList<qint64> ids;
        for (const Product& p : list)
            ids << *p.id;
        ProductImageService service(manager);
        service.limits.wait_ms = 2000;
        // The spies are attached before anything is queued, so no signal of a fast worker can be
        // missed.
        QSignalSpy drained(&service, &ProductImageService::drained);
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        vnk_test::LogCapture log;   // failures are logged
        service.queue_products();
        // Read before the event loop runs again, so no finished worker has yet made room. Six
        // links with one left waiting means that five workers run at once.
        QCOMPARE(service.running(), ProductImageService::MAX_WORKERS);
        QCOMPARE(service.queued(), 1);
        QVERIFY(drained.wait(60000));
        QVERIFY(service.idle());
        // The first two links bring the picture, one directly and one through a redirect; the
        // remaining four each report one failure.
        QCOMPARE(failed.size(), 4);
        for (int i = 0; i < paths.size(); ++i) {
            const QVariantMap state = manager.load_product_image_state(ids.at(i));
            const bool stored = i < 2;
            QCOMPARE(!state.value("image").toString().isEmpty(), stored);
            QCOMPARE(state.value("image_fail").toInt(), stored ? 0 : 1);
            if (stored) {
                // The recorded source is the product's own link, also for the redirected one, not
                // the address the redirect led to.
                QCOMPARE(state.value("image_src").toString(), server_->url(paths.at(i)));
                QVERIFY(QFile::exists(image_utils::get_product_thumb_path(state.value("image").toString())));
            }
        }
        // Failed products wait for the next run, which clears their marks and tries again.
        QVERIFY(manager.pending_image_targets().isEmpty());
        // The failure marks keep the four products out of the pending list. Once cleared, exactly
        // those four return; the two with a stored picture stay out.
        manager.reset_image_fail();
        QCOMPARE(manager.pending_image_targets().size(), 4);
        QVERIFY(temp_leftovers().isEmpty());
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
        // The test encodes the served picture with Qt itself, so this row exists only where Qt has
        // a WebP writer.
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp behind a .jpg link") << QByteArray("WEBP") << "/pic.jpg" << ".webp" << QByteArray("webp");
        // The three formats differ here: the link says JPEG, the server sends a GIF, and a PNG is
        // stored.
        QTest::newRow("gif is stored as png") << QByteArray() << "/pic.jpg" << ".png" << QByteArray("png");
    }
    void stored_suffix_follows_content()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, link);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, stored);
        // The served file has no extension, so save() has to be told the format and the name gives
        // no hint of the content.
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
        // Used for both download paths, which must store alike. A failed check returns from the
        // lambda only: the test is marked as failed but still goes on to the next part.
        const auto check = [&](const QString& name) {
            QVERIFY2(name.endsWith(suffix), qPrintable(name));
            // The format is detected from the file's bytes, so a JPEG stored under a .png name
            // would be noticed.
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
        // One default product, edited in place; saving gives it the id that is used to read its
        // state below.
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

    // Seven links that stall fill all five workers and leave two waiting, so stopping has to deal
    // with running and queued pictures at once.
    void stop_interrupts_workers()
    {
        SQLiteManager manager(data_);
        manager.with_conn([](Connection& c) { c.execute(QStringLiteral("DELETE FROM products")); });
        QList<Product> list;
        for (int i = 0; i < 7; ++i) {
            Product p;
            p.name = QStringLiteral("S%1").arg(i);
            p.model = QStringLiteral("S%1").arg(i);
            p.image_url = server_->url(QStringLiteral("/slow"));
            list << p;
        }
        manager.save_products(list);
        ProductImageService service(manager);
        QSignalSpy failed(&service, &ProductImageService::image_failed);
        service.queue_products();
        QCOMPARE(service.running(), 5);
        service.stop();
        // Checked straight after stop(), without running the event loop: the service must already
        // be idle when the call returns.
        QVERIFY(service.idle());
        // Delivers whatever the workers may have posted before they ended. Without this step a
        // late failure signal would stay in the event queue and the count of 0 would prove
        // nothing.
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        // Nothing was recorded: every picture is still pending.
        QCOMPARE(manager.pending_image_targets().size(), 7);
    }
};

VNK_TEST_MAIN(TestProductImageService)
#include "tst_product_image_service.moc"
