// The splash card and the decisions of the start-up routine.
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include "platform/runtime_paths.h"
#include "platform/startup_env.h"
#include "support/file_helpers.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/shell/splash_screen.h"
#include "ui/shell/startup_steps.h"

// Checks the splash card and the small start-up decisions against fixed sizes, pixels, texts and
// return values. Cases that depend on pictures first call use_icons, which fills a new resource
// folder and points the program at it, so it has to run before the SplashScreen is constructed or
// the icon file is looked up. The resource folder is process-wide state, and cleanup puts the
// built resources back after each case.
class TestSplashScreen : public QObject {
    Q_OBJECT

    QString root_;

    void use_icons(const QMap<QString, QImage>& icons, const QStringList& junk = {})
    {
        root_ = vnk_test::make_temp_dir("res");
        QDir().mkpath(root_ + "/resources");
        for (auto it = icons.cbegin(); it != icons.cend(); ++it)
            QVERIFY(it.value().save(root_ + "/resources/" + it.key()));
        // These files exist under a valid icon name but cannot be decoded, so a choice made by
        // file existence alone would be caught out.
        for (const QString& name : junk)
            vnk_test::write_file(root_ + "/resources/" + name, "not a picture");
        set_resource_base_dir_for_tests(root_);
    }

    static QImage picture(int w, int h, QColor c = Qt::red)
    {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(c);
        return img;
    }

private slots:
    void cleanup() { vnk_test::use_built_resources(); }

    // The icon is fitted into a 96 by 96 box at (302, 26), centred across the 700 wide card: (700
    // - 96) / 2 = 302. A 200x100 picture becomes 96x48 and moves down by (96 - 48) / 2 = 24, to y
    // = 50.
    void icon_placement_data()
    {
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<QRect>("drawn");
        QTest::newRow("wide") << QSize(200, 100) << QRect(302, 50, 96, 48);
        QTest::newRow("square") << QSize(512, 512) << QRect(302, 26, 96, 96);
        QTest::newRow("small is enlarged") << QSize(32, 32) << QRect(302, 26, 96, 96);
    }
    void icon_placement()
    {
        QFETCH(QSize, icon);
        QFETCH(QRect, drawn);
        use_icons({{"icon_512.png", picture(icon.width(), icon.height())}});
        SplashScreen s;
        QCOMPARE(s.size(), QSize(700, 400));
        QCOMPARE(s.icon_rect(), drawn);
        const QImage img = vnk_test::render(&s);
        QCOMPARE(QColor(img.pixel(drawn.center())), QColor(Qt::red));
        // The white badge around the icon.
        QVERIFY(QColor(img.pixel(350, 21)).lightness() > 230);
        // Exactly stay-on-top and frameless: the splash-screen window type is replaced.
        QCOMPARE(s.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        QCOMPARE(s.windowType(), Qt::Window);
    }

    void icon_fallbacks()
    {
        // An unreadable first candidate: the next one is used.
        use_icons({{"icon.png", picture(64, 64, Qt::green)}}, {"icon_512.png"});
        {
            SplashScreen s;
            QCOMPARE(s.app_icon.size(), QSize(64, 64));
        }
        // No icon at all: no badge, the texts stay where they are.
        use_icons({});
        SplashScreen s;
        QVERIFY(s.app_icon.isNull());
        QCOMPARE(s.icon_rect(), QRect());
        const QImage img = vnk_test::render(&s);
        // The pixel that icon_placement finds nearly white, 5 above the icon box, shows the bare
        // card here, which proves the badge is left out.
        QCOMPARE(QColor(img.pixel(350, 21)), QColor(0x4D, 0x73, 0xCC));   // the card's blue
        QCOMPARE(QColor(img.pixel(350, 380)), QColor(0x4D, 0x73, 0xCC));
        QCOMPARE(qAlpha(img.pixel(1, 398)), 0);   // outside the rounded corner
    }

    void progress_ticks()
    {
        use_icons({});
        SplashScreen s;
        // With the timer stopped, only the calls below advance the progress, so n equals the
        // number of ticks.
        s.timer->stop();
        QCOMPARE(s.loading_label->text(), QStringLiteral("正在加载..."));
        QCOMPARE(s.timer->interval(), 45);
        const QMap<int, QString> at{{1, "正在初始化系统..."}, {19, "正在初始化系统..."}, {20, "正在加载资源文件..."},
                                    {40, "正在准备数据..."},   {60, "正在配置界面..."},   {79, "正在配置界面..."},
                                    {80, "即将完成..."},       {95, "即将完成..."},       {200, "即将完成..."}};
        // Tick 95 reaches the cap, and ticks 96 to 200 must leave both the value and the last text
        // unchanged.
        for (int n = 1; n <= 200; ++n) {
            s.update_progress();
            QCOMPARE(s.progress, std::min(n, 95));
            QCOMPARE(s.progress_bar->value(), std::min(n, 95));
            if (at.contains(n))
                QCOMPARE(s.loading_label->text(), at.value(n));
        }
        QVERIFY(!s.progress_bar->isTextVisible());
    }

    // Each limit is tested from both sides: 2800 gives 11 but 2799 gives 10. A width of 0 falls
    // into the smallest size.
    void base_font_size_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pt");
        QTest::newRow("2800") << 2800 << 11;
        QTest::newRow("2799") << 2799 << 10;
        QTest::newRow("2200") << 2200 << 10;
        QTest::newRow("2199") << 2199 << 9;
        QTest::newRow("no screen") << 0 << 9;
    }
    void base_font_size()
    {
        QFETCH(int, width);
        QFETCH(int, pt);
        QCOMPARE(base_font_pt_for(width), pt);
    }

    void theme_and_splash_time()
    {
        QCOMPARE(theme_for_start("dark"), QStringLiteral("dark"));
        QCOMPARE(theme_for_start("purple"), QStringLiteral("light"));
        QCOMPARE(theme_for_start(""), QStringLiteral("light"));
        // 1.5 seconds gone leaves 3000 ms, so the splash time is 4.5 seconds. The result is not
        // clamped: 6.0 gives a negative number, and half a millisecond left gives 0.
        QCOMPARE(splash_remain_ms(1.5), 3000);
        QVERIFY(splash_remain_ms(6.0) < 0);
        QCOMPARE(splash_remain_ms(4.4995), 0);
    }

    void window_icon_choice()
    {
        use_icons({{"icon.ico", picture(16, 16)}});
        QCOMPARE(window_icon_file(), root_ + "/resources/icon.ico");
        // With both files present the 512 picture wins over icon.png.
        use_icons({{"icon.png", picture(16, 16)}, {"icon_512.png", picture(16, 16)}});
        QCOMPARE(window_icon_file(), root_ + "/resources/icon_512.png");
        use_icons({});
        QCOMPARE(window_icon_file(), QString());
    }
};

VNK_WIDGET_TEST_MAIN(TestSplashScreen)
#include "tst_splash_screen.moc"
