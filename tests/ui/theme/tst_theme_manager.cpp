#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {
QVariant stored(const char* key) { return vnk_test::user_setting(QLatin1String(key)); }
void put(const char* key, const QVariant& v) { vnk_test::set_user_setting(QLatin1String(key), v); }
}  // namespace

class TestThemeManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { vnk_test::use_built_resources(); }
    void init()
    {
        put("theme", QVariant());
        put("base_font_pt", QVariant());
        qApp->setStyleSheet(QStringLiteral("QWidget {}"));
        QApplication::setPalette(QPalette());
    }

    void construction_loads_the_saved_theme_data()
    {
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<QString>("current");
        QTest::newRow("none") << QVariant() << "light";
        QTest::newRow("indigo") << QVariant("indigo") << "indigo";
        QTest::newRow("unknown") << QVariant("purple") << "light";
        QTest::newRow("wrong case") << QVariant("DARK") << "light";
    }
    void construction_loads_the_saved_theme()
    {
        QFETCH(QVariant, saved);
        QFETCH(QString, current);
        put("theme", saved);
        ThemeManager manager(qApp, 10);
        QCOMPARE(manager.current_theme, current);
        // Construction applies and writes nothing: a bad value stays until the next saving apply.
        QCOMPARE(stored("theme"), saved);
        QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget {}"));
    }

    void base_size_comes_from_the_argument_or_the_store_data()
    {
        QTest::addColumn<int>("argument");  // -1: none given
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<int>("base");
        QTest::newRow("none, nothing saved") << -1 << QVariant() << 11;
        QTest::newRow("zero, nothing saved") << 0 << QVariant() << 11;
        QTest::newRow("zero, saved 13") << 0 << QVariant(13) << 13;
        QTest::newRow("given wins") << 10 << QVariant(13) << 10;
        QTest::newRow("saved text") << -1 << QVariant("abc") << 11;
    }
    void base_size_comes_from_the_argument_or_the_store()
    {
        QFETCH(int, argument);
        QFETCH(QVariant, saved);
        QFETCH(int, base);
        put("base_font_pt", saved);
        ThemeManager manager(nullptr, argument < 0 ? std::nullopt : std::optional<int>(argument));
        QCOMPARE(manager.base_font_pt, base);
    }

    void apply_theme_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("argument");  // "<null>": no argument
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("with_app");
        QTest::addColumn<QString>("applied");
        QTest::newRow("no argument re-applies and rewrites") << "indigo" << "<null>" << true << true << "indigo";
        QTest::newRow("unknown name") << "dark" << "purple" << true << true << "light";
        QTest::newRow("names match exactly") << "dark" << "Dark" << true << true << "light";
        QTest::newRow("empty name") << "dark" << "" << true << true << "light";
        QTest::newRow("dark without saving") << "light" << "dark" << false << true << "dark";
        QTest::newRow("no application") << "light" << "indigo" << true << false << "indigo";
    }
    void apply_theme()
    {
        QFETCH(QString, saved);
        QFETCH(QString, argument);
        QFETCH(bool, save);
        QFETCH(bool, with_app);
        QFETCH(QString, applied);
        put("theme", saved);
        ThemeManager manager(with_app ? qApp : nullptr, 10);
        // Something else in the store shows whether this call wrote it.
        put("theme", "sentinel");

        const QString arg = argument == QLatin1String("<null>") ? QString() : argument;
        QCOMPARE(manager.apply_theme(arg, save), applied);
        QCOMPARE(manager.current_theme, applied);
        QCOMPARE(stored("theme").toString(), save ? applied : QStringLiteral("sentinel"));
        // Colour lookups follow the store, so after a saving switch they follow the new theme.
        QCOMPARE(theme_color("primary"), get_theme_colors(save ? applied : "light").value("primary"));

        const ThemeColors& c = get_theme_colors(applied);
        if (with_app) {
            QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(c.value("background")));
            QVERIFY(qApp->styleSheet().contains(c.value("surface_alt")));
            QCOMPARE(QApplication::font().pointSize(), 10);
        } else {
            QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget {}"));
        }
    }

    // A window of built pages nests widgets deeply: a switch restyles each widget a bounded
    // number of times, not once for every widget above it, and every one of them, hidden pages
    // included, takes the new theme.
    void a_switch_restyles_each_widget_of_a_deep_window_at_most_twice()
    {
        ThemeManager manager(qApp, 10);
        manager.apply_theme(QStringLiteral("light"), false);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* pages = new QTabWidget;
        layout->addWidget(pages);
        QList<QLabel*> deepest;
        for (int page = 0; page < 3; ++page) {
            QWidget* holder = new QWidget;
            pages->addTab(holder, QStringLiteral("页 %1").arg(page));
            for (int level = 0; level < 12; ++level) {
                auto* box = new QVBoxLayout(holder);
                box->addWidget(new QLabel(QStringLiteral("第 %1 层").arg(level)));
                auto* inner = new QWidget;
                box->addWidget(inner);
                holder = inner;
            }
            auto* label = new QLabel(QStringLiteral("最里面"));
            (new QVBoxLayout(holder))->addWidget(label);
            deepest << label;
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        int most = 0;
        {
            const vnk_test::RestyleCount restyles;
            manager.apply_theme(QStringLiteral("dark"), false);
            most = restyles.most();
        }
        QVERIFY2(most <= 2, qPrintable(QStringLiteral("a widget was restyled %1 times").arg(most)));
        QLabel fresh(QStringLiteral("新的"));
        fresh.ensurePolished();
        for (QLabel* label : std::as_const(deepest))
            QCOMPARE(label->palette().color(label->foregroundRole()), fresh.palette().color(fresh.foregroundRole()));
        QCOMPARE(fresh.palette().color(fresh.foregroundRole()), QColor(get_theme_colors("dark").value("on_surface")));
    }
};

VNK_WIDGET_TEST_MAIN(TestThemeManager)
#include "tst_theme_manager.moc"
