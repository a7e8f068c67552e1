/*
 * Runs reveal_in_explorer against a session bus started just for these tests and watches where its
 * request ends up. initTestCase starts the bus, points the process at it and creates the sample
 * files; init then puts the fake file manager on the bus before each test. With the fake present,
 * the request has to arrive as an item to select. Once a test takes the fake off the bus, the
 * request has to fall back to opening the folder through QDesktopServices. A blank or missing path
 * has to fail without reaching the fake.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include "support/test_env.h"
#include "utils/reveal.h"

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

// Receives what the desktop would open when no file manager answers on the bus.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

class TestReveal : public QObject {
    Q_OBJECT

    QProcess bus_;
    FakeFileManager manager_;
    OpenedUrls opened_;
    QString dir_;

    // Puts the fake on the bus or takes it off. The object is registered before the name, so a
    // caller who sees the name already finds something behind it.
    bool serve(bool on)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!on) {
            bus.unregisterObject("/org/freedesktop/FileManager1");
            return bus.unregisterService("org.freedesktop.FileManager1");
        }
        return bus.registerObject("/org/freedesktop/FileManager1", &manager_, QDBusConnection::ExportAllSlots)
               && bus.registerService("org.freedesktop.FileManager1");
    }

private slots:
    void initTestCase()
    {
        // A private session bus, so the test never talks to a real desktop.
        bus_.setProgram("dbus-daemon");
        // Without forking, the daemon stays the child that bus_ holds, so cleanupTestCase can end
        // it. The address goes to standard output, where the lines below read it.
        bus_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1",
                           "--address=unix:path=" + vnk_test::temp_root() + "/bus"});
        bus_.start();
        QVERIFY(bus_.waitForStarted());
        QVERIFY(bus_.waitForReadyRead(5000));
        const QByteArray address = bus_.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Has to be set before the first sessionBus() call, because Qt opens that shared
        // connection once and keeps using it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        dir_ = vnk_test::make_temp_dir("docs");
        QVERIFY(QDir().mkpath(dir_ + "/客户 A (2024)"));
        for (const char* f : {"bill.pdf", "客户 A (2024)/报价 单.pdf", "a \"quoted\" name.pdf"}) {
            QFile file(dir_ + '/' + QString::fromUtf8(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The relative paths in the test rows resolve against this folder.
        QVERIFY(QDir::setCurrent(dir_));
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("file");
        bus_.terminate();
        bus_.waitForFinished(5000);
    }
    void init()
    {
        manager_.shown.clear();
        opened_.urls.clear();
        QVERIFY(serve(true));
    }
    // Also runs after tests that took the fake off themselves, when there is nothing left to
    // unregister, so the result is not checked.
    void cleanup() { serve(false); }

    void nothing_to_show_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("null") << QString() << "没有可定位的文件";
        // Whitespace alone counts as no path at all and gets the same message as null, not the one
        // for a missing file.
        QTest::newRow("blank") << " \t " << "没有可定位的文件";
        QTest::newRow("missing") << "gone.pdf" << "文件不存在，可能已被移动或删除";
        QTest::newRow("missing folder") << "/no/such/folder/x.pdf" << "文件不存在，可能已被移动或删除";
    }
    void nothing_to_show()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        const Result r = reveal_in_explorer(path);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        QVERIFY(manager_.shown.isEmpty());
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
        const Result r = reveal_in_explorer(path);
        QVERIFY(r.ok);
        QCOMPARE(r.message, QStringLiteral("已在文件夹中定位到该文件"));
        QCOMPARE(manager_.shown.size(), 1);
        QCOMPARE(manager_.shown[0].size(), 1);
        // Parsing the URI and comparing local paths keeps the check independent of how spaces,
        // quotes and Chinese characters were percent-encoded.
        const QUrl url(manager_.shown[0][0]);
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), shown);
    }

    void without_a_file_manager_the_folder_is_opened()
    {
        serve(false);
        QDesktopServices::setUrlHandler("file", &opened_, "open");
        const Result r = reveal_in_explorer("客户 A (2024)/报价 单.pdf");
        // Unset before the checks, because a failed check returns at once and would leave the
        // handler in place for the next test.
        QDesktopServices::unsetUrlHandler("file");
        QVERIFY(r.ok);
        // The fallback opens the folder that holds the file, not the file itself.
        QCOMPARE(opened_.urls, QList<QUrl>{QUrl::fromLocalFile(dir_ + "/客户 A (2024)")});
    }

    void nothing_can_open_it()
    {
        serve(false);
        const Result r = reveal_in_explorer("bill.pdf");
        QVERIFY(!r.ok);
        QVERIFY(r.message.startsWith(QStringLiteral("打开文件夹失败：")));
        // The prefix alone is not enough; some reason has to follow it.
        QVERIFY(r.message.size() > QStringLiteral("打开文件夹失败：").size());
    }
};

VNK_TEST_MAIN(TestReveal)
#include "tst_reveal.moc"
