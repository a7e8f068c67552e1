// The real program, started as its own process: one process per data folder, and a remembered
// data folder that is gone is never replaced by an empty one.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "platform/data_location.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/scripted_prompt.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/help/eula_text.h"

namespace {
QString program() { return vnk_test::bin_dir() + QStringLiteral("/varnook"); }

void accept_agreement(const QString& data)
{
    vnk_test::write_file(data + "/app.ini", QByteArray("[eula]\nversion=") + EULA_VERSION + "\naccepted_at=2026-01-01T00:00:00\n");
}

// Starts the program on the data folder `data`.
bool start_on(QProcess& process, const QString& data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VNK_HOME", data);
    process.setProcessEnvironment(env);
    process.start(program(), {});
    return process.waitForStarted();
}
}  // namespace

class TestStartupProgram : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        data_location_detail::release_all_for_tests();
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void second_process_on_the_same_folder_is_refused()
    {
        const QString data = vnk_test::make_temp_dir("shop");
        accept_agreement(data);
        QProcess first;
        QVERIFY(start_on(first, data));
        // The gate has locked the folder once the lock file names the running program.
        QTRY_VERIFY_WITH_TIMEOUT(vnk_test::read_file(data + "/.vnk.lock").startsWith(QByteArray::number(first.processId())),
                                 20000);

        qputenv("VNK_HOME", data.toUtf8());
        reset_runtime_paths_for_tests();
        {
            ScriptedPrompt p;
            QVERIFY(!ensure_ready());
            QCOMPARE(p.asked().size(), 1);
            QCOMPARE(p.asked().first().title, QStringLiteral("程序已经在运行"));
            QVERIFY(p.asked().first().text.startsWith("「Varnook」已经打开了，请不要重复启动。"));
        }
        // Another folder is not affected.
        qputenv("VNK_HOME", vnk_test::make_temp_dir("other").toUtf8());
        {
            ScriptedPrompt p;
            QVERIFY(ensure_ready());
        }

        first.kill();
        QVERIFY(first.waitForFinished(10000));
        // A lock left behind by a program that is gone does not block the next start.
        QVERIFY(acquire_single_instance(data));
    }

    void missing_data_folder_is_never_replaced()
    {
        const QString root = vnk_test::make_temp_dir("machine");
        const QString gone = root + "/usb/VNKData";
        vnk_test::write_file(root + "/appdata/VNKQuote/location.json",
                             QStringLiteral("{\"data_dir\": \"%1\"}").arg(gone).toUtf8());
        const QString sibling = QDir(vnk_test::bin_dir() + "/..").absoluteFilePath("VNKData");
        const bool sibling_before = QFileInfo::exists(sibling);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("VNK_HOME");
        env.insert("APPDATA", root + "/appdata");
        env.insert("TMPDIR", root + "/tmp");
        QDir().mkpath(root + "/tmp");
        p.setProcessEnvironment(env);
        p.start(program(), {});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("启动时数据目录未就绪"), 20000);
        // The program now waits in a question (the issue box, or the choice of a found folder);
        // it must not lay out a folder before or while the question is up.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("dialog: "), 20000);
        QCOMPARE(p.state(), QProcess::Running);
        p.kill();
        QVERIFY(p.waitForFinished(10000));

        QVERIFY(!QFileInfo::exists(root + "/usb"));
        QCOMPARE(QFileInfo::exists(sibling), sibling_before);
        QDirIterator it(root, {"vnk.db"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(!it.hasNext());
        QVERIFY(vnk_test::read_file(root + "/appdata/VNKQuote/location.json").contains(gone.toUtf8()));
    }

    // The first start after an upgrade that lost the database: the marker the version before
    // left names a database of 120 customers, and there is none now. The loss is told at once,
    // before any first-run question (the program then waits in that box), as the database being
    // gone; the database start-up made meanwhile holds no sample company, customer or product.
    void database_lost_in_an_upgrade_is_told_first_and_not_seeded()
    {
        const QString data = vnk_test::make_temp_dir("upgraded");
        accept_agreement(data);
        vnk_test::write_file(data + "/update_pending.json", R"({
  "target_version": "2.0.27",
  "created_at": "2026-03-01 09:00:00",
  "backup": "",
  "before": {"at": "2026-03-01 09:00:00", "version": "2.0.26",
             "db": {"exists": true, "size": 90112, "mtime": 1772326800,
                    "counts": {"customers": 120, "products": 40, "bills": 300, "documents": 12}},
             "files": {}}
})");
        QProcess started;
        QVERIFY(start_on(started, data));
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += started.readAllStandardError()).contains("dialog: 升级完成，但数据需要核对"), 30000);
        const QString told = QString::fromUtf8(err);
        QCOMPARE(told.count("dialog: "), 1);   // nothing asked before it
        QCOMPARE(started.state(), QProcess::Running);
        started.kill();
        QVERIFY(started.waitForFinished(10000));

        const QJsonObject check = QJsonDocument::fromJson(vnk_test::read_file(data + "/update_last_check.json")).object();
        QCOMPARE(check.value("issues").toArray(), QJsonArray({"业务数据库 vnk.db 不见了"}));
        const QString db = data + "/data/vnk.db";
        QVERIFY(QFileInfo::exists(db));   // made for the window's pages
        for (const char* table : {"companies", "customers", "products"})
            QCOMPARE(vnk_test::query_value(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), 0);
    }
};

VNK_WIDGET_TEST_MAIN(TestStartupProgram)
#include "tst_startup_program.moc"
