// The update check: version rules, manifests from files and from a loopback HTTP server, the
// record's derived values and where the manifest is looked for.
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>
#include <functional>

#include "base/version.h"
#include "platform/runtime_paths.h"
#include "settings/app_settings.h"
#include "support/test_env.h"
#include "update/update_check.h"
#include "update/update_endpoints.h"

#include "manifest_server.h"
#include "update_test_util.h"

using namespace update;

namespace {
// The message of the UpdateError `f` raises; empty when it raises none.
QString failure_of(const std::function<void()>& f)
{
    // Only UpdateError is caught, so an exception of another type still fails the test. The tables
    // below use an empty error text for success.
    try {
        f();
    } catch (const UpdateError& e) {
        return e.message();
    }
    return QString();
}

QString write_file(const QString& dir, const QString& name, const QByteArray& data)
{
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    // A short write ends the whole run, because a cut manifest would fail the check for a reason
    // that has nothing to do with the row under test.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

const QString VERSION_TEXT = QString::fromUtf8(VERSION);
}  // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

    QString dir_;   // the data folder (app.ini) and the manifests
    // Kept apart from dir_: an update.json in here outranks the configured addresses, and
    // manifest_file writes a file of that very name into dir_.
    QString program_dir_;

private slots:
    // Qt Test runs this before each test function and each data row, so every row starts with two
    // new folders, no address override and the normal time-out.
    void init()
    {
        dir_ = vnk_test::make_temp_dir(QStringLiteral("data"));
        program_dir_ = vnk_test::make_temp_dir(QStringLiteral("program"));
        // VNK_HOME is set before the reset, so that paths worked out after it come from the new
        // folder.
        qputenv("VNK_HOME", dir_.toUtf8());
        reset_runtime_paths_for_tests();
        set_resource_base_dir_for_tests(program_dir_);
        set_endpoint();
        // Zero brings back the check's own time-out; it does not mean giving up at once.
        set_timeout_for_tests(0);
    }
    // Runs after a failed row as well. The variables and overrides belong to the process, so one
    // left behind would change where later tests look for the manifest.
    void cleanup()
    {
        set_endpoint();
        set_timeout_for_tests(0);
        qunsetenv("VNK_UPDATE_MANIFEST");
        qunsetenv("VNK_DOWNLOAD_PAGE");
        qunsetenv("VNK_HOME");
        set_resource_base_dir_for_tests(std::nullopt);
        reset_runtime_paths_for_tests();
    }

    void compare_versions_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("expected");
        QTest::newRow("suffix after three groups") << "1.9.62-beta" << "1.9.62" << 0;
        QTest::newRow("build suffix") << "1.9.62+build5" << "1.9.62" << 0;
        QTest::newRow("leading v") << "v1.9.62" << "1.9.62" << 0;
        QTest::newRow("padded with zeros") << "2" << "2.0.0" << 0;
        QTest::newRow("fourth group dropped") << "2.0.27.9" << "2.0.27" << 0;
        QTest::newRow("leading zeros") << "1.09" << "1.9" << 0;
        // The digit runs count wherever they stand: 1.9-beta2 reads as 1.9.2 and is above 1.9.1.
        // In 1.9.62+build5 the 5 is a fourth run and is dropped, and in 1.9.62-beta the suffix
        // adds none.
        QTest::newRow("digits in a suffix count") << "1.9-beta2" << "1.9.1" << 1;
        QTest::newRow("capital V") << "V2.1" << "2.0.27" << 1;
        QTest::newRow("older patch") << "2.0.26" << "2.0.27" << -1;
        // Compared as text, "10.0" would come before "9.9".
        QTest::newRow("numeric, not textual") << "10.0" << "9.9" << 1;
        QTest::newRow("full-width digits") << "２.１" << "2.0.27" << 1;
        QTest::newRow("arabic-indic digits") << "٢.٠.٢٨" << "2.0.28" << 0;
        // This digit two lies outside the basic plane and takes two UTF-16 units in a QString, so
        // a reader going one QChar at a time would miss it.
        QTest::newRow("digits beyond the basic plane") << "\U0001D7D0.0.28" << "2.0.28" << 0;
        // The two differ only in the last digit. They do not fit 64 bits, and a double would round
        // both to the same value, so the digits themselves have to be compared.
        QTest::newRow("beyond 64 bits") << "1.99999999999999999999999" << "1.99999999999999999999998" << 1;
        // Here the longer run has to win: going digit by digit from the left, 1 against 9 would
        // give the wrong answer.
        QTest::newRow("long run against short") << "1.100000000000000000000" << "1.99" << 1;
    }
    void compare_versions()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, expected);
        // The namespace is needed, since inside the class the plain name finds this test method
        // first.
        QCOMPARE(update::compare_versions(left, right), expected);
        // Swapping the sides must turn the sign, so each row that expects 1 covers -1 as well.
        QCOMPARE(update::compare_versions(right, left), -expected);
    }

    void unreadable_versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("word") << "beta";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << " ";
    }
    void unreadable_versions()
    {
        QFETCH(QString, text);
        // The message quotes the text untrimmed, so the blank row expects a blank between the
        // quotes. A blank version in a manifest is trimmed first and gives '' instead.
        const QString expected = QStringLiteral("版本号无法识别：'") + text + "'";
        QCOMPARE(failure_of([&] { update::parse_version(text); }), expected);
        QCOMPARE(failure_of([&] { update::compare_versions("1.0", text); }), expected);
        // The record takes an unreadable version without complaint; the error comes when
        // has_update() compares.
        UpdateInfo info = info_of("2.0.27", text);
        QCOMPARE(failure_of([&] { info.has_update(); }), expected);
    }

    // One manifest file per row: what the check makes of it.
    void manifest_file_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<qint64>("size");
        // Two kinds of failure: the first message is for JSON that was read but holds no usable
        // version, the second for bytes that are not one JSON value.
        const QString missing = QStringLiteral("更新清单缺少 version 字段");
        const QString format = QStringLiteral("更新清单格式不对，请向售后索取新的清单文件");
        QTest::newRow("version only") << QByteArray(R"({"version": "2.0.28"})") << "" << "2.0.28" << "" << qint64(0);
        // The three bytes in front are the UTF-8 byte-order mark that some editors write. It is
        // not part of JSON, so it has to be skipped before parsing.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"version\": \"2.0.28\"}") << "" << "2.0.28" << ""
                                         << qint64(0);
        QTest::newRow("version as number") << QByteArray(R"({"version": 2.1})") << "" << "2.1" << "" << qint64(0);
        QTest::newRow("version zero text") << QByteArray(R"({"version": "0"})") << "" << "0" << "" << qint64(0);
        QTest::newRow("version trimmed") << QByteArray(R"({"version": " 2.0.28\n"})") << "" << "2.0.28" << "" << qint64(0);
        QTest::newRow("notes null") << QByteArray(R"({"version": "2.0.28", "notes": null})") << "" << "2.0.28" << ""
                                    << qint64(0);
        QTest::newRow("notes trimmed at the ends only")
            << QByteArray(R"({"version": "2.0.28", "notes": "  \n 第一行\n第二行 \n"})") << "" << "2.0.28"
            << "第一行\n第二行" << qint64(0);
        QTest::newRow("size as text") << QByteArray(R"({"version": "2", "size": "12345678"})") << "" << "2" << ""
                                      << qint64(12345678);
        // A size that cannot be read as a plain number becomes 0 and does not fail the check;
        // size_text() then shows nothing. The same goes for "1e6" below.
        QTest::newRow("size with unit") << QByteArray(R"({"version": "2", "size": "12 MB"})") << "" << "2" << "" << qint64(0);
        QTest::newRow("size fraction cut") << QByteArray(R"({"version": "2", "size": 12345678.9})") << "" << "2" << ""
                                           << qint64(12345678);
        QTest::newRow("size null") << QByteArray(R"({"version": "2", "size": null})") << "" << "2" << "" << qint64(0);
        QTest::newRow("size exponent text") << QByteArray(R"({"version": "2", "size": "1e6"})") << "" << "2" << ""
                                            << qint64(0);
        QTest::newRow("version empty") << QByteArray(R"({"version": ""})") << missing << "" << "" << qint64(0);
        // The number 0 counts as no version, although the text "0" is accepted above. An empty
        // text is missing too, while a blank one gets past that test and then fails as unreadable.
        QTest::newRow("version zero number") << QByteArray(R"({"version": 0})") << missing << "" << "" << qint64(0);
        QTest::newRow("no version") << QByteArray(R"({"notes": "x"})") << missing << "" << "" << qint64(0);
        // Valid JSON that is not an object is reported as lacking a version, not as a wrong
        // format.
        QTest::newRow("top-level array") << QByteArray(R"([{"version": "2.0.28"}])") << missing << "" << "" << qint64(0);
        QTest::newRow("top-level string") << QByteArray(R"("2.0.28")") << missing << "" << "" << qint64(0);
        QTest::newRow("version blank") << QByteArray(R"({"version": " "})") << "版本号无法识别：''" << "" << ""
                                       << qint64(0);
        QTest::newRow("version word") << QByteArray(R"({"version": "beta"})") << "版本号无法识别：'beta'" << "" << ""
                                      << qint64(0);
        // The minimum is checked while the manifest is read, so a bad one fails the whole check.
        // UpdateInfo::requires_update() on its own answers false for such a text.
        QTest::newRow("min_version word") << QByteArray(R"({"version": "2.0.28", "min_version": "abc"})")
                                          << "版本号无法识别：'abc'" << "" << "" << qint64(0);
        QTest::newRow("html") << QByteArray("<html><body>404</body></html>") << format << "" << "" << qint64(0);
        QTest::newRow("empty file") << QByteArray() << format << "" << "" << qint64(0);
        // The byte FF cannot occur in UTF-8. The manifest is refused; a replacement character must
        // not slip into the version.
        QTest::newRow("not utf-8") << QByteArray("{\"version\": \"2.0.\xFF\"}") << format << "" << "" << qint64(0);
        QTest::newRow("two values") << QByteArray("1, 2") << format << "" << "" << qint64(0);
    }
    void manifest_file()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        const QString path = write_file(dir_, QStringLiteral("update.json"), body);
        UpdateInfo info;
        QCOMPARE(failure_of([&] { info = check_for_update(path); }), error);
        // After a failure the assignment to info never took place, so there is nothing more to
        // compare.
        if (!error.isEmpty())
            return;
        QFETCH(QString, latest);
        QFETCH(QString, notes);
        QFETCH(qint64, size);
        QCOMPARE(info.current, VERSION_TEXT);
        QCOMPARE(info.latest, latest);
        QCOMPARE(info.notes, notes);
        QCOMPARE(info.size, size);
        // No row that succeeds gives these four fields, so a missing one must come out as an empty
        // text and not as an error.
        QCOMPARE(info.published, QString());
        QCOMPARE(info.download_url, QString());
        QCOMPARE(info.sha256, QString());
        QCOMPARE(info.min_version, QString());
    }

    void record_values()
    {
        UpdateInfo info = info_of("2.0.27", "2.0.28");
        QVERIFY(info.has_update());
        QCOMPARE(info.size_text(), QString());
        // has_update() compares anew at each call, so the same record can be given another latest
        // version and asked again.
        info.latest = "2.0.27";
        QVERIFY(!info.has_update());
        info.latest = "2.0.26";
        QVERIFY(!info.has_update());
        // The running version itself is a successful check, not a newer one.
        const QString path = write_file(dir_, "same.json", "{\"version\": \"" + VERSION_TEXT.toUtf8() + "\"}");
        QVERIFY(!check_for_update(path).has_update());
    }

    void size_text_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "";
        // One MB is 1048576 bytes here: 12345678 / 1048576 is about 11.77 and shows as 11.8. A
        // single byte still shows as 0.0 MB, while 0 stands for an unknown size and gives no text.
        QTest::newRow("one byte") << qint64(1) << "0.0 MB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("typical") << qint64(12345678) << "11.8 MB";
        QTest::newRow("150 MiB") << qint64(157286400) << "150.0 MB";
        QTest::newRow("no switch to GB") << qint64(1073741824) << "1024.0 MB";
    }
    void size_text()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        UpdateInfo info = info_of("1", "2");
        info.size = size;
        QCOMPARE(info.size_text(), text);
    }

    void requires_update_data()
    {
        QTest::addColumn<QString>("min_version");
        QTest::addColumn<bool>("below_minimum");
        // Each minimum is held against a current version of 2.0.27. An equal one is already met,
        // and 2.0 reads as 2.0.0, which is lower.
        QTest::newRow("above") << "2.1.0" << true;
        QTest::newRow("equal") << "2.0.27" << false;
        QTest::newRow("shorter, below") << "2.0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unreadable") << "abc" << false;
    }
    void requires_update()
    {
        QFETCH(QString, min_version);
        QFETCH(bool, below_minimum);
        UpdateInfo info = info_of("2.0.27", "2.0.28");
        info.min_version = min_version;
        QCOMPARE(info.requires_update(), below_minimum);
    }

    void local_sources_that_fail()
    {
        // The path exists but is a folder, which is treated like a missing file. The message names
        // only the last part of the path.
        QDir(dir_).mkdir("清单目录");
        QCOMPARE(failure_of([&] { check_for_update(dir_ + "/清单目录"); }), QStringLiteral("找不到更新清单：清单目录"));
        QCOMPARE(failure_of([&] { check_for_update(dir_ + "/nothing/update.json"); }),
                 QStringLiteral("找不到更新清单：update.json"));
        // A blank before the scheme makes a file path of it.
        QCOMPARE(failure_of([&] { check_for_update(" http://127.0.0.1:9/update.json"); }),
                 QStringLiteral("找不到更新清单：update.json"));
        // Nothing configured anywhere (the built-in address is empty in this build).
        QCOMPARE(failure_of([&] { check_for_update(); }), QStringLiteral("尚未配置更新地址"));
        // A manifest far beyond any real one is not read into memory.
        const QString big = write_file(dir_, "big.json", QByteArray(MAX_MANIFEST_BYTES + 10, ' '));
        // The content is nothing but blanks, so if it were parsed the wrong-format message would
        // come. The reading error shows that the size limit stopped it earlier.
        QVERIFY(failure_of([&] { check_for_update(big); }).startsWith(QStringLiteral("读不了更新清单：")));
    }

    // Walks down the order of the sources, strongest first: explicit argument, update.json in the
    // program folder, override, environment variable, setting, built-in address. The variable and
    // the setting are filled from the start, so each step down shows that a stronger source had
    // been hiding them.
    void manifest_source_order()
    {
        qputenv("VNK_UPDATE_MANIFEST", "  http://env.invalid/update.json ");
        app_settings()->setValue("update/manifest", " http://settings.invalid/update.json ");
        set_endpoint("http://override.invalid/update.json", "http://override.invalid/dl/");
        QCOMPARE(manifest_source(), QStringLiteral("http://override.invalid/update.json"));
        QCOMPARE(download_page(), QStringLiteral("http://override.invalid/dl/"));

        // A folder of that name in the program folder does not count...
        QDir(program_dir_).mkdir("update.json");
        QCOMPARE(manifest_source(), QStringLiteral("http://override.invalid/update.json"));
        QDir(program_dir_).rmdir("update.json");
        // ...a file wins over every address, an explicit source over the file.
        const QString local = write_file(program_dir_, "update.json", R"({"version": "3"})");
        QCOMPARE(manifest_source(), QFileInfo(local).absoluteFilePath());
        // An explicit source comes back exactly as given, leading blank included, whereas the
        // values from the environment and the settings are trimmed.
        QCOMPARE(manifest_source(" http://explicit.invalid/"), QStringLiteral(" http://explicit.invalid/"));
        // Without an argument the check goes through the same order, and so reads version 3 from
        // the file in the program folder.
        QCOMPARE(check_for_update().latest, QStringLiteral("3"));
        QFile::remove(local);

        // Setting only the manifest clears the download override too.
        set_endpoint("http://override.invalid/update.json");
        QCOMPARE(download_page(), QString());
        // A blank override counts as none, so the environment variable set at the top comes
        // through. The same rule lets the setting through when the variable is blank.
        set_endpoint("   ", "  ");
        QCOMPARE(manifest_source(), QStringLiteral("http://env.invalid/update.json"));
        qputenv("VNK_UPDATE_MANIFEST", "   ");
        QCOMPARE(manifest_source(), QStringLiteral("http://settings.invalid/update.json"));
        qputenv("VNK_DOWNLOAD_PAGE", " https://env.invalid/vnk/ ");
        QCOMPARE(download_page(), QStringLiteral("https://env.invalid/vnk/"));
        // With the setting removed, the override blank and the variable still blank, only the
        // built-in values are left.
        app_settings()->remove("update/manifest");
        qunsetenv("VNK_DOWNLOAD_PAGE");
        QCOMPARE(manifest_source(), builtin_manifest_url());
        QCOMPARE(download_page(), builtin_download_page());
        QCOMPARE(builtin_manifest_url(), QString());   // no update server is built in
    }

    void unusable_settings_store_is_skipped()
    {
        // Folders cannot be created under /proc, so app.ini has no place to live. Reading a
        // setting must then give an empty text, and the environment variable must still be used.
        qputenv("VNK_HOME", "/proc/vnk-no-such-folder");
        reset_runtime_paths_for_tests();
        QCOMPARE(_setting("manifest"), QString());
        qputenv("VNK_UPDATE_MANIFEST", "http://env.invalid/u.json");
        QCOMPARE(manifest_source(), QStringLiteral("http://env.invalid/u.json"));
    }

    // Against a real HTTP server on the loopback address.
    void over_http_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("timeout_ms");
        QTest::addColumn<QString>("error");   // exact, or a prefix ending in "："
        QTest::addColumn<QString>("latest");
        const QString down = QStringLiteral("连不上更新服务器：");
        QTest::newRow("valid") << "/valid" << 0 << "" << "9.9.9";
        QTest::newRow("byte-order mark") << "/bom" << 0 << "" << "2.0.28";
        QTest::newRow("redirect followed") << "/moved" << 0 << "" << "9.9.9";
        QTest::newRow("html page") << "/html" << 0 << "更新清单格式不对，请向售后索取新的清单文件" << "";
        // This expected text is just the common beginning, so the test asks only that some cause
        // follows it.
        QTest::newRow("redirect to a file") << "/to-file" << 0 << down << "";
        QTest::newRow("endless body") << "/endless" << 0 << down + "服务器返回的内容超过 1 MB，已停止读取" << "";
        // The message gives the limit in seconds: 300 ms reads as 0.3.
        QTest::newRow("never answers") << "/silent" << 300 << down + "等待超时（0.3 秒内没有完成）" << "";
        // One time-out for the whole check: a byte every 0.2 s never lets a per-read wait trip.
        QTest::newRow("drips a byte at a time") << "/drip" << 600 << down + "等待超时（0.6 秒内没有完成）" << "";
        // The failure is told in Chinese with the status code; the server's wording is not shown.
        QTest::newRow("not found") << "/missing" << 0 << down + "服务器返回了错误（状态码 404）" << "";
        QTest::newRow("reason phrase with markup") << "/html-reason" << 0 << down + "服务器返回了错误（状态码 404）" << "";
    }
    void over_http()
    {
        QFETCH(QString, path);
        QFETCH(int, timeout_ms);
        QFETCH(QString, error);
        QFETCH(QString, latest);
        // Each row has its own server process, killed when the object goes, so a silent or endless
        // answer cannot hold up the next row.
        ManifestServer server;
        QVERIFY(server.running());
        set_timeout_for_tests(timeout_ms);
        UpdateInfo info;
        const QString got = failure_of([&] { info = check_for_update(server.url(path)); });
        // The length check makes sure that something follows the colon; the fixed beginning alone
        // would not tell the user what went wrong.
        if (error.endsWith(QStringLiteral("：")))
            QVERIFY2(got.startsWith(error) && got.size() > error.size(), qPrintable(got));
        else
            QCOMPARE(got, error);
        if (error.isEmpty())
            QCOMPARE(info.latest, latest);
    }

    void http_details()
    {
        ManifestServer server;
        QVERIFY(server.running());
        const UpdateInfo info = check_for_update(server.url("/valid"));
        QCOMPARE(info.notes, QStringLiteral("修复若干问题\n- 更快"));
        QCOMPARE(info.published, QStringLiteral("2026-11-05"));
        QCOMPARE(info.download_url, QStringLiteral("https://example.invalid/setup.exe"));
        QCOMPARE(info.size_text(), QStringLiteral("11.8 MB"));
        // The request names itself, and the scheme counts in any letter case.
        QCOMPARE(check_for_update(server.url("/agent").replace("http://", "HTTP://")).notes,
                 QString::fromLatin1(USER_AGENT));
    }

    void https_never_falls_back_to_http()
    {
        ManifestServer server(true);
        // When openssl fails, the constructor returns before it starts the server and both ports
        // stay 0, so the test is skipped and not failed.
        if (!server.tls_running())
            QSKIP("no openssl to make a certificate");
        // This success gives the next check its meaning: the certificate is accepted, so /down
        // fails because of its redirect to plain http and not in the TLS handshake.
        QCOMPARE(check_for_update(server.tls_url("/valid")).latest, QStringLiteral("9.9.9"));   // trusted
        const QString got = failure_of([&] { check_for_update(server.tls_url("/down")); });
        QVERIFY2(got.startsWith(QStringLiteral("连不上更新服务器：")), qPrintable(got));
    }

    void interruption_ends_a_hanging_request()
    {
        ManifestServer server;
        QVERIFY(server.running());
        QString got;
        // The check blocks its caller, so it runs in a thread of its own while this one stays free
        // to interrupt it. The worker writes got, and it is read here only after wait() has
        // reported the thread's end, so no lock is needed.
        QThread* worker = QThread::create([&] { got = failure_of([&] { check_for_update(server.url("/silent")); }); });
        worker->start();
        QVERIFY(!worker->wait(200));   // hangs (its own time-out is 8 s)...
        worker->requestInterruption();
        QVERIFY(worker->wait(5000));   // ...until asked to stop
        delete worker;
        // The wording for a cancelled check, not the one for a time-out, shows that the
        // interruption ended the request.
        QCOMPARE(got, QStringLiteral("连不上更新服务器：检查已取消"));
    }
};

VNK_TEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
