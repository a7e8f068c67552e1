#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/theme/theme_marks.h"

namespace {
QVariant stored(const char* key) { return vnk_test::user_setting(QLatin1String(key)); }
void put(const char* key, const QVariant& v) { vnk_test::set_user_setting(QLatin1String(key), v); }

QColor text_colour(const QWidget* w) { return w->palette().color(w->foregroundRole()); }
QColor text_of(const char* theme) { return QColor(get_theme_colors(QLatin1String(theme)).value("on_surface")); }

// A shown window, in the light theme, of three tab pages, each nesting twelve levels of widgets
// around one label at the bottom; every page has been on screen once, so every widget has its look.
struct PagedWindow {
    ThemeManager manager{qApp, 10};
    QWidget window;
    QTabWidget* pages = nullptr;
    QList<QLabel*> deepest;
    bool exposed = false;

    PagedWindow()
    {
        manager.apply_theme(QStringLiteral("light"), false);
        auto* layout = new QVBoxLayout(&window);
        pages = new QTabWidget;
        layout->addWidget(pages);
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
        for (int page = 2; page >= 0; --page)
            pages->setCurrentIndex(page);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
    }
};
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

    // A window of built pages nests widgets deeply: a switch restyles each widget in view once,
    // not once for every widget above it, and leaves the pages out of view alone; each of them,
    // down to its deepest widget, takes the new theme as it is shown, and a widget made after the
    // switch is drawn in it too.
    void a_switch_restyles_the_widgets_in_view_and_each_page_as_it_is_shown()
    {
        PagedWindow w;
        QVERIFY(w.exposed);
        const QColor dark = text_of("dark");
        {
            const vnk_test::RestyleCount restyles;
            w.manager.apply_theme(QStringLiteral("dark"), false);
            QVERIFY2(restyles.most() <= 1, qPrintable(QStringLiteral("a widget was restyled %1 times").arg(restyles.most())));
            QCOMPARE(restyles.of(w.deepest[0]), 1);
            QCOMPARE(restyles.of(w.deepest[1]), 0);
            QCOMPARE(restyles.of(w.deepest[2]), 0);
            QCOMPARE(restyles.of(w.pages->widget(1)), 0);
        }
        QCOMPARE(text_colour(w.deepest[0]), dark);
        for (int page = 1; page < 3; ++page) {
            const vnk_test::RestyleCount restyles;
            w.pages->setCurrentIndex(page);
            QCOMPARE(text_colour(w.deepest[page]), dark);
            QCOMPARE(restyles.of(w.deepest[page]), 1);
            QVERIFY(restyles.most() <= 1);
        }
        // Back and forth once more: a page restyled on showing is not restyled again.
        {
            const vnk_test::RestyleCount restyles;
            w.pages->setCurrentIndex(0);
            w.pages->setCurrentIndex(2);
            QCOMPARE(restyles.of(w.deepest[0]), 0);
            QCOMPARE(restyles.of(w.deepest[2]), 0);
        }
        QLabel fresh(QStringLiteral("新的"));
        fresh.ensurePolished();
        QCOMPARE(text_colour(&fresh), dark);
    }

    // Pages out of view take the new theme without being shown: in the background, each widget
    // once, while they stay out of view. Switching back before the background reached a page
    // leaves it as it should be, and the page in view follows at once.
    void pages_out_of_view_take_the_theme_unseen()
    {
        PagedWindow w;
        QVERIFY(w.exposed);
        const vnk_test::RestyleCount restyles;
        w.manager.apply_theme(QStringLiteral("dark"), false);
        for (int page = 1; page < 3; ++page)
            QVERIFY(theme_marks::waits(w.deepest[page]));
        QTRY_VERIFY(!theme_marks::waits(w.deepest[1]) && !theme_marks::waits(w.deepest[2]));
        for (int page = 1; page < 3; ++page) {
            QCOMPARE(text_colour(w.deepest[page]), text_of("dark"));
            QVERIFY(!w.deepest[page]->isVisible());
        }
        QCOMPARE(restyles.most(), 1);

        for (const char* theme : {"light", "dark", "light"})
            w.manager.apply_theme(QString::fromLatin1(theme), false);
        QCOMPARE(text_colour(w.deepest[0]), text_of("light"));
        w.pages->setCurrentIndex(1);
        QCOMPARE(text_colour(w.deepest[1]), text_of("light"));
        QTRY_VERIFY(!theme_marks::waits(w.deepest[2]));
        QCOMPARE(text_colour(w.deepest[2]), text_of("light"));
    }
};

VNK_WIDGET_TEST_MAIN(TestThemeManager)
#include "tst_theme_manager.moc"
