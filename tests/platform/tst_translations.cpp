/*
 * Checks the Chinese button texts at two levels. One test calls ButtonTextTranslator directly,
 * wrapped around the official qtbase_zh_CN catalogue and then around nothing; the others install
 * the translators into the application and ask QCoreApplication for texts. The debug sink, the
 * folder list and the installed translators are process-wide, so init() and cleanup() bracket each
 * test and data row, and debug_ holds the lines of the current row alone.
 */
#include <QtTest>

#include "platform/startup_env.h"
#include "platform/translations.h"
#include "support/test_env.h"

// Qt's Chinese texts and the Yes/No override.
class TestTranslations : public QObject {
    Q_OBJECT

    QStringList debug_;

private slots:
    void init()
    {
        debug_.clear();
        set_debug_sink_for_tests([this](const QString& line) { debug_.append(line); });
    }
    void cleanup()
    {
        // QtTest runs this after a failed row too, so no translator or replaced folder list leaks
        // into the next one. The sink's lambda captures this and has to be dropped before the
        // object goes.
        remove_translations_for_tests();
        set_translation_dirs_for_tests(std::nullopt);
        set_debug_sink_for_tests(nullptr);
    }

    void overrides_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("disambiguation");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("with_official");   // "*" : the official answer, whatever it is
        QTest::addColumn<QString>("without_official");  // "null": a null string
        QTest::newRow("yes") << QByteArray("QPlatformTheme") << QByteArray("&Yes") << QByteArray() << -1 << "确认" << "确认";
        // Extra arguments must not defeat the override: "x" and 3 give the same text as the plain
        // lookup above.
        QTest::newRow("yes with extras") << QByteArray("QPlatformTheme") << QByteArray("&Yes") << QByteArray("x") << 3 << "确认" << "确认";
        QTest::newRow("no") << QByteArray("QPlatformTheme") << QByteArray("&No") << QByteArray() << -1 << "取消" << "取消";
        QTest::newRow("ok is official") << QByteArray("QPlatformTheme") << QByteArray("OK") << QByteArray() << -1 << "确定" << "null";
        QTest::newRow("yes elsewhere not overridden") << QByteArray("QDialogButtonBox") << QByteArray("&Yes") << QByteArray() << -1 << "*" << "null";
        QTest::newRow("unknown") << QByteArray("Nowhere") << QByteArray("Nothing") << QByteArray() << -1 << "null" << "null";
        // Qt 6 asks for the file dialogs' types under a context the translation knows by its old name.
        QTest::newRow("folder type under its moved context")
            << QByteArray("QAbstractFileIconProvider") << QByteArray("Folder") << QByteArray("All other platforms") << -1
            << "文件夹" << "null";
        QTest::newRow("drive type under its moved context")
            << QByteArray("QAbstractFileIconProvider") << QByteArray("Drive") << QByteArray() << -1 << "驱动器" << "null";
    }
    void overrides()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, disambiguation);
        QFETCH(int, n);
        QFETCH(QString, with_official);
        QFETCH(QString, without_official);
        // An empty column becomes a null pointer, the form of a lookup without disambiguation.
        // Otherwise the pointer refers to the local QByteArray, which outlives both translate()
        // calls.
        const char* dis = disambiguation.isEmpty() ? nullptr : disambiguation.constData();

        QTranslator official;
        QVERIFY(official.load("qtbase_zh_CN", translation_dirs().value(0)));
        // Built from the address of official, which is declared first and therefore destroyed
        // after it.
        ButtonTextTranslator over(&official);
        const QString got = over.translate(context, source, dis, n);
        if (with_official == "null")
            QVERIFY(got.isNull());
        else if (with_official == "*")
            QCOMPARE(got, official.translate(context, source, dis, n));
        else
            QCOMPARE(got, with_official);

        ButtonTextTranslator alone(nullptr);
        const QString bare = alone.translate(context, source, dis, n);
        if (without_official == "null")
            QVERIFY(bare.isNull());   // never an empty text: that would blank Qt's buttons
        else
            QCOMPARE(bare, without_official);
    }

    void install_with_official()
    {
        QVERIFY(install_translations(QCoreApplication::instance()));
        // The official catalogue plus the override; without the catalogue
        // install_without_official() expects 1.
        QCOMPARE(installed_translators().size(), 2);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("确认"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("保存"));
        // Comparing the whole list also proves that nothing else was logged.
        QCOMPARE(debug_, QStringList({"已加载中文翻译: " + QDir(translation_dirs().first()).filePath("qtbase_zh_CN.qm")}));
    }

    void install_without_official_data()
    {
        QTest::addColumn<QStringList>("dirs");
        QTest::newRow("empty path") << QStringList();
        QTest::newRow("missing folder") << QStringList({"/nonexistent/translations"});
        QTest::newRow("folder without file") << QStringList({vnk_test::make_temp_dir("tr")});
    }
    void install_without_official()
    {
        QFETCH(QStringList, dirs);
        set_translation_dirs_for_tests(dirs);
        // False means the official catalogue was not found, not that nothing was installed: the
        // override translator still answers for &Yes.
        QVERIFY(!install_translations(QCoreApplication::instance()));
        QCOMPARE(installed_translators().size(), 1);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("确认"));
        // The override returns a null string here, so QCoreApplication falls back to the source
        // text. An empty but non-null string would be taken as the translation.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));
        QCOMPARE(debug_, QStringList({"未找到 Qt 中文翻译文件，Qt 内置按钮将保持英文"}));
    }
};

VNK_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
