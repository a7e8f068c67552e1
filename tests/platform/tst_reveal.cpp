/*
 * Tests showing a file in the desktop's file manager over D-Bus, with a private bus daemon and a
 * fake file manager in place of the real desktop. A request goes from the test thread over the bus
 * to FakeFileManager on its own thread, and the answer comes back through the test's event loop to
 * the callback. The fake needs its own thread because it may block while holding an answer back.
 * The bus address must be in the environment before the session bus is first used. Each test
 * starts with the service registered, and the fallback tests withdraw it to see the folder opened
 * instead.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QUrl>
#include <QtTest>
#include <optional>

#include "platform/reveal.h"
#include "support/test_env.h"

// Stands in for the desktop's file manager: a peer of its own on a private session bus, served
// from its own thread, that can be told to hold its answer back.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QMutex mutex;
    // One entry per ShowItems call, holding that call's list of URIs. It is filled on the manager
    // thread and read on the test thread, so access goes through the mutex.
    QList<QStringList> shown;
    // Atomic because the test thread sets it while ShowItems reads it on the other thread without
    // taking the mutex.
    std::atomic<bool> hold{false};
    QSemaphore release;
    QList<QStringList> take()
    {
        QMutexLocker lock(&mutex);
        // Hands over the list and leaves an empty one, so a later take sees only newer calls.
        return std::exchange(shown, {});
    }
    qsizetype calls()
    {
        QMutexLocker lock(&mutex);
        return shown.size();
    }
public slots:
    // The slot's name and parameter types become the D-Bus method and its signature, so they must
    // stay as the caller sends them.
    void ShowItems(const QStringList& uris, const QString&)
    {
        {
            // The lock ends with this inner block. Held during the wait below, it would block
            // calls() on the test thread, which is how a test learns that the request has arrived.
            QMutexLocker lock(&mutex);
            shown.append(uris);
        }
        // The bus reply is sent when the slot returns, so waiting here is what delays the answer.
        if (hold)
            release.acquire();
    }
};

// Receives what the desktop would open when no file manager answers on the bus.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // The URL handler calls this slot by its name, given as the string open in setUrlHandler.
    void open(const QUrl& url) { urls.append(url); }
};

class TestReveal : public QObject {
    Q_OBJECT

    QProcess bus_;
    QByteArray address_;
    QThread manager_thread_;
    FakeFileManager* manager_ = nullptr;
    OpenedUrls opened_;
    QString dir_;

    // Name of the connection inside this process; connecting again under the same name gives back
    // the open connection, so serve can be called repeatedly.
    static inline const char* PEER = "fake-file-manager";

    // Registers or withdraws the fake on the bus and returns whether that worked. The work is done
    // on the manager's thread, which owns the connection and must already be running its event
    // loop.
    bool serve(bool on)
    {
        bool ok = false;
        // The blocking call makes it valid to capture ok and on by reference. Called from the
        // manager thread itself it would deadlock.
        QMetaObject::invokeMethod(
            manager_,
            [&] {
                QDBusConnection peer = QDBusConnection::connectToBus(QString::fromUtf8(address_), PEER);
                if (!on) {
                    peer.unregisterObject("/org/freedesktop/FileManager1");
                    ok = peer.unregisterService("org.freedesktop.FileManager1");
                    return;
                }
                // The object goes up before the service name, so a caller who sees the name also
                // finds the object.
                ok = peer.registerObject("/org/freedesktop/FileManager1", manager_, QDBusConnection::ExportAllSlots)
                     && peer.registerService("org.freedesktop.FileManager1");
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }

    // The outcome `done` received, waiting for it through the event loop.
    Result reveal(const QString& path)
    {
        std::optional<Result> got;
        reveal_in_explorer(path, this, [&](const Result& r) { got = r; });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000))
            return Result::failure("no answer");
        return *got;
    }

private slots:
    void initTestCase()
    {
        // A private session bus, so the test never talks to a real desktop.
        bus_.setProgram("dbus-daemon");
        // With --nofork the daemon stays the child process that bus_ can stop, and
        // --print-address=1 writes its address to standard output, where it is read below.
        bus_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1",
                           "--address=unix:path=" + vnk_test::temp_root() + "/bus"});
        bus_.start();
        QVERIFY(bus_.waitForStarted());
        QVERIFY(bus_.waitForReadyRead(5000));
        address_ = bus_.readLine().trimmed();
        QVERIFY(!address_.isEmpty());
        // Must come before the first sessionBus() call, because Qt opens that connection once and
        // keeps it for the process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        manager_ = new FakeFileManager;
        // Created without a parent, since an object with a parent can't be moved to another
        // thread.
        manager_->moveToThread(&manager_thread_);
        connect(&manager_thread_, &QThread::finished, manager_, &QObject::deleteLater);
        manager_thread_.start();

        dir_ = vnk_test::make_temp_dir("docs");
        QVERIFY(QDir().mkpath(dir_ + "/客户 A (2024)"));
        for (const char* f : {"bill.pdf", "客户 A (2024)/报价 单.pdf", "a \"quoted\" name.pdf"}) {
            QFile file(dir_ + '/' + QString::fromUtf8(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The relative paths in the data rows are resolved against this folder.
        QVERIFY(QDir::setCurrent(dir_));
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("file");
        // The connection is closed on its own thread, and before quit(), since the blocking call
        // needs that thread's event loop.
        QMetaObject::invokeMethod(manager_, [] { QDBusConnection::disconnectFromBus(PEER); },
                                  Qt::BlockingQueuedConnection);
        manager_thread_.quit();
        manager_thread_.wait();
        bus_.terminate();
        bus_.waitForFinished(5000);
    }
    void init()
    {
        manager_->take();
        opened_.urls.clear();
        QVERIFY(serve(true));
    }
    void cleanup()
    {
        // A permit is added only if a test ended with hold still set. An extra one would stay in
        // the semaphore and let the next held answer through at once.
        if (manager_->hold.exchange(false))
            manager_->release.release();   // never leave the file manager waiting
        serve(false);
    }

    void nothing_to_show_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("null") << QString() << "没有可定位的文件";
        QTest::newRow("blank") << " \t " << "没有可定位的文件";
        QTest::newRow("missing") << "gone.pdf" << "文件不存在，可能已被移动或删除";
        QTest::newRow("missing folder") << "/no/such/folder/x.pdf" << "文件不存在，可能已被移动或删除";
    }
    void nothing_to_show()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        bool called_inside = false;
        bool inside = true;
        // The callback records what inside was when it ran, so called_inside turns true only if it
        // is called before this function returns.
        reveal_in_explorer(path, this, [&](const Result&) { called_inside = inside; });
        inside = false;
        QVERIFY(!called_inside);   // the answer always comes from the event loop
        const Result r = reveal(path);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        // An unusable path is answered without asking the file manager.
        QVERIFY(manager_->take().isEmpty());
    }

    void the_file_manager_selects_the_item_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absolute") << "<dir>/bill.pdf" << "<dir>/bill.pdf";
        QTest::newRow("relative, with blanks around") << "  bill.pdf " << "<dir>/bill.pdf";
        QTest::newRow("dot segments") << "./客户 A (2024)/../bill.pdf" << "<dir>/bill.pdf";
        QTest::newRow("spaces and parentheses") << "客户 A (2024)/报价 单.pdf" << "<dir>/客户 A (2024)/报价 单.pdf";
        QTest::newRow("a folder") << "客户 A (2024)" << "<dir>/客户 A (2024)";
        QTest::newRow("a double quote in the name") << "a \"quoted\" name.pdf" << "<dir>/a \"quoted\" name.pdf";
    }
    void the_file_manager_selects_the_item()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        path.replace("<dir>", dir_);
        shown.replace("<dir>", dir_);
        const Result r = reveal(path);
        QVERIFY(r.ok);
        QCOMPARE(r.message, QStringLiteral("已在文件夹中定位到该文件"));
        const QList<QStringList> calls = manager_->take();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].size(), 1);
        // The URI is parsed and turned back into a path, so the test doesn't depend on which
        // characters are percent-encoded.
        const QUrl url(calls[0][0]);
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), shown);
    }

    // The call returns while the file manager is still busy with it: nothing waits on the
    // calling (GUI) thread, and the answer arrives once the file manager has replied.
    void a_slow_file_manager_does_not_hold_the_caller()
    {
        manager_->hold = true;
        std::optional<Result> got;
        reveal_in_explorer("bill.pdf", this, [&](const Result& r) { got = r; });
        QVERIFY(!got);
        QTRY_COMPARE(manager_->calls(), 1);   // it has the request and holds its answer
        // Gives an answer sent too early the chance to arrive before the check that there is none.
        QCoreApplication::processEvents();
        QVERIFY(!got);
        // Cleared before the permit is given, so later calls pass straight through and cleanup
        // adds no second permit.
        manager_->hold = false;
        manager_->release.release();
        QTRY_VERIFY(got.has_value());
        QVERIFY(got->ok);
        QCOMPARE(got->message, QStringLiteral("已在文件夹中定位到该文件"));
    }

    void an_answer_for_a_closed_page_goes_nowhere()
    {
        manager_->hold = true;
        bool called = false;
        auto* page = new QObject;
        reveal_in_explorer("bill.pdf", page, [&](const Result&) { called = true; });
        QTRY_COMPARE(manager_->calls(), 1);
        // Deleted only after the request has reached the file manager, so an answer is truly
        // outstanding at this point.
        delete page;
        manager_->hold = false;
        manager_->release.release();
        // Answers come back in the order of the requests: once a later one is in, the closed
        // page's answer has been delivered or dropped.
        QVERIFY(reveal("bill.pdf").ok);
        QVERIFY(!called);
    }

    // Without a file manager the folder is opened instead, and the message says just that.
    void without_a_file_manager_the_folder_is_opened()
    {
        serve(false);
        // Catches file URLs inside the test, so the desktop isn't asked to open anything.
        QDesktopServices::setUrlHandler("file", &opened_, "open");
        const Result r = reveal("客户 A (2024)/报价 单.pdf");
        // Removed before the checks, because a failed check returns from the test at once and
        // would leave the handler installed.
        QDesktopServices::unsetUrlHandler("file");
        QVERIFY(r.ok);
        QCOMPARE(r.message, QStringLiteral("已打开文件所在的文件夹"));
        QCOMPARE(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(dir_ + "/客户 A (2024)")});
    }

    void nothing_can_open_it()
    {
        serve(false);
        // With no URL handler the platform plugin refuses and logs this warning. The test also
        // fails if the expected message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^This plugin does not support QPlatformServices::openDocument"));
        const Result r = reveal("bill.pdf");
        QVERIFY(!r.ok);
        QVERIFY(r.message.startsWith(QStringLiteral("打开文件夹失败：")));
        // Some reason must follow the fixed prefix; its wording is left open.
        QVERIFY(r.message.size() > QStringLiteral("打开文件夹失败：").size());
    }
};

VNK_TEST_MAIN(TestReveal)
#include "tst_reveal.moc"
