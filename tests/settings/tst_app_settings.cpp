/*
 * Checks which store app_settings() opens, depending on VNK_HOME: the native one when it is unset
 * or empty, app.ini inside the folder it names, or an exception when that folder cannot be made.
 * The environment, the runtime paths and the native store belong to the whole process, so each
 * test sets the variable before its first call and cleanup() undoes all three.
 */
#include <QtTest>

#include "platform/runtime_paths.h"
#include "settings/app_settings.h"
#include "support/test_env.h"

class TestAppSettings : public QObject {
    Q_OBJECT

    QString native_file() const
    {
        // Where QSettings keeps its native user file on Linux: organisation as folder, application
        // as file name.
        return qEnvironmentVariable("XDG_CONFIG_HOME") + "/VNK/VNKQuote.conf";
    }

private slots:
    void cleanup()
    {
        // The variable goes before the paths are reset, so they cannot be worked out from the old
        // folder again. Clearing the native store keeps one row's value from satisfying the next.
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
        native_settings()->clear();
    }

    void native_store_without_home_data()
    {
        QTest::addColumn<bool>("set_empty");
        QTest::newRow("unset") << false;
        QTest::newRow("set to empty text") << true;
    }

    void native_store_without_home()
    {
        QFETCH(bool, set_empty);
        if (set_empty)
            qputenv("VNK_HOME", "");
        {
            auto s = app_settings();
            s->setValue("onboarding/done", "1");
            s->sync();
            QCOMPARE(s->status(), QSettings::NoError);
        }
        // Opened by organisation and application name, without app_settings(), to show that the
        // value really reached the native store.
        QSettings direct(QSettings::NativeFormat, QSettings::UserScope, "VNK", "VNKQuote");
        QCOMPARE(direct.value("onboarding/done").toString(), QString("1"));
        QVERIFY(QFileInfo(native_file()).isFile());
        QCOMPARE(native_settings()->fileName(), app_settings()->fileName());
    }

    void portable_store_in_data_folder()
    {
        const QString home = vnk_test::make_temp_dir("portable");
        qputenv("VNK_HOME", home.toUtf8());
        const QString ini = home + "/app.ini";
        {
            auto s = app_settings();
            QCOMPARE(s->fileName(), ini);
            s->setValue("print/skip_dialog", true);
            s->setValue("backup_nudge/count", 3);
            QVERIFY(!QFile::exists(ini));   // created by the first write that is stored
            // a second object sees the value before anything is stored
            auto other = app_settings();
            QCOMPARE(other->value("backup_nudge/count").toInt(), 3);
            s->sync();
            QVERIFY(QFile::exists(ini));
        }
        auto again = app_settings();
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Looks at the raw text, because a reader could also be served from values held in memory.
        QVERIFY2(text.contains("[print]\nskip_dialog=true\n"), text.constData());
        QCOMPARE(again->value("print/skip_dialog").toString(), QString("true"));
        QCOMPARE(again->value("backup_nudge/count").toString(), QString("3"));
        // the native store is left alone, and the two stores do not see each other
        QVERIFY(!native_settings()->contains("print/skip_dialog"));
        // The other direction: a value in the native store must not show through as a fallback.
        native_settings()->setValue("eula/version", "9");
        QVERIFY(!app_settings()->contains("eula/version"));
        QVERIFY(!QFileInfo::exists(home + "/config/app.ini"));
    }

    void unusable_home_raises()
    {
        const QString dir = vnk_test::make_temp_dir("blocked");
        QFile f(dir + "/file");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The path leads through a regular file, so the folder cannot be created whatever rights
        // the user has.
        qputenv("VNK_HOME", (dir + "/file/VNKData").toUtf8());
        QVERIFY_THROWS_EXCEPTION(DataDirError, app_settings());
    }
};

VNK_TEST_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
