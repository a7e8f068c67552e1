// The about box: the two time formats (exact halves to the even digit), the plain-text summary,
// the table's fixed height, the logo's choice among the resource files, and where its buttons
// lead with and without the main window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

#include "platform/runtime_paths.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/help/about_dialog.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/widgets/layout/screen_room.h"

using namespace about;

using LogoFiles = QList<std::tuple<QString, int, QColor>>;
Q_DECLARE_METATYPE(LogoFiles)

namespace {

// A resource root whose "resources" folder holds the named pictures: a colour fills a sound
// picture of that size, an invalid colour writes bytes that are no picture.
QString root_with_logos(const LogoFiles& files)
{
    const QString root = vnk_test::make_temp_dir("logo");
    QDir(root).mkpath("resources");
    for (const auto& [name, size, colour] : files) {
        const QString path = QDir(root).filePath("resources/" + name);
        if (!colour.isValid()) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write("not a picture");
            continue;
        }
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(colour);
        image.save(path, name.endsWith(".ico") ? "ICO" : "PNG");
    }
    set_resource_base_dir_for_tests(root);
    return root;
}

}  // namespace

class TestAboutDialog : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { set_resource_base_dir_for_tests(std::nullopt); }

    void seconds_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "不到 0.01 秒";
        QTest::newRow("9.99") << 9.99 << "不到 0.01 秒";
        QTest::newRow("10") << 10.0 << "0.01 秒";
        QTest::newRow("25") << 25.0 << "0.03 秒";   // 0.025 is stored a little above the half
        QTest::newRow("45") << 45.0 << "0.04 秒";
        QTest::newRow("125, half to even") << 125.0 << "0.12 秒";
        QTest::newRow("999 stays under a second") << 999.0 << "1.00 秒";
        QTest::newRow("1000") << 1000.0 << "1.0 秒";
        QTest::newRow("1050") << 1050.0 << "1.1 秒";
        QTest::newRow("1250, half to even") << 1250.0 << "1.2 秒";
        QTest::newRow("2186") << 2186.0 << "2.2 秒";
    }
    void seconds()
    {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(format_seconds(ms), text);
    }

    void feel_data()
    {
        QTest::addColumn<double>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << 999.0 << "无感秒开";
        QTest::newRow("999.9") << 999.9 << "无感秒开";
        QTest::newRow("1000") << 1000.0 << "约 1 秒";
        QTest::newRow("1499") << 1499.0 << "约 1 秒";
        QTest::newRow("1500") << 1500.0 << "约 2 秒";
        QTest::newRow("1800") << 1800.0 << "约 2 秒";
        QTest::newRow("2500, half to even") << 2500.0 << "约 2 秒";
        QTest::newRow("3500") << 3500.0 << "约 4 秒";
    }
    void feel()
    {
        QFETCH(double, ms);
        QFETCH(QString, text);
        QCOMPARE(format_feel(ms), text);
    }

    void summary_lines()
    {
        const QStringList lines = body_text().split('\n');
        QCOMPARE(lines.size(), 37);
        QVERIFY(!body_text().endsWith('\n'));
        QCOMPARE(lines[0], INTRO_TEXT);
        QCOMPARE(lines[9], QString("无感秒开"));
        QCOMPARE(lines.mid(10, 3), (QStringList{"打开软件", "2.2 秒", "约 2 秒"}));
        QCOMPARE(lines.mid(34, 3), (QStringList{"拼音搜索（第一次用）", "1.6 秒", "约 2 秒"}));
    }

    // The table shows every row at its fixed height; a small window scrolls the body instead.
    void table_and_window()
    {
        vnk_test::use_built_resources();
        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("关于 Varnook"));
        QVERIFY(vnk_test::label_with_text(&dialog, "VNK QUOTE\u3000\u00B7\u3000版本 2.0.27"));
        QTableWidget* table = dialog.stress_table;
        QCOMPARE(table->rowCount(), 9);
        QCOMPARE(table->height(), table->horizontalHeader()->sizeHint().height() + 238);
        QCOMPARE(table->item(1, 1)->text(), QString("0.08 秒"));
        QCOMPARE(table->item(1, 2)->text(), QString("无感秒开"));
        QCOMPARE(table->item(0, 2)->text(), QString("约 2 秒"));
        QVERIFY(table->item(1, 2)->foreground().color() != table->item(0, 2)->foreground().color());
        QCOMPARE(table->item(3, 0)->flags(), Qt::ItemIsEnabled);
        dialog.resize(620, 520);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!table->verticalScrollBar()->isVisible());
        auto* area = dialog.findChild<QScrollArea*>();
        QVERIFY(area && area->verticalScrollBar()->maximum() > 0);
        QVERIFY(!dialog.findChild<QLabel*>("aboutLogo")->isHidden());
        dialog.resize(780, 750);
        QVERIFY(vnk_test::save_gallery(&dialog, "about_dialog"));
    }

    // The box and the manual open within the screen's available room with their title bars
    // (780 x 750 and 980 x 720 do not fit a 1280 x 720 or, with a task bar, a 1366 x 768 screen);
    // never larger than they ask for.
    void opens_within_the_screen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("about");
        QTest::addColumn<QSize>("manual");
        QTest::newRow("1280 x 720, task bar") << QRect(0, 0, 1280, 680) << QSize(780, 640) << QSize(980, 640);
        QTest::newRow("1366 x 768, task bar") << QRect(0, 0, 1366, 728) << QSize(780, 688) << QSize(980, 688);
        QTest::newRow("1920 x 1080, task bar") << QRect(0, 0, 1920, 1040) << QSize(780, 750) << QSize(980, 720);
        QTest::newRow("no screen known") << QRect() << QSize(780, 750) << QSize(980, 720);
    }
    void opens_within_the_screen()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, about);
        QFETCH(QSize, manual);
        QCOMPARE(screen_room::within({780, 750}, available), about);
        QCOMPARE(screen_room::within({980, 720}, available), manual);
        // The real boxes on the screen of this run.
        vnk_test::use_built_resources();
        const QRect room = screen_room::available_for(nullptr);
        QVERIFY(!room.isEmpty());
        AboutDialog box;
        QCOMPARE(box.size(), screen_room::within({780, 750}, room));
        QVERIFY(box.minimumHeight() <= room.height() - screen_room::FRAME_HEIGHT);
        ManualDialog viewer(nullptr, QString());
        QCOMPARE(viewer.size(), screen_room::within({980, 720}, room));
        if (available.isEmpty()) {   // once: the box as it opens on this screen, for a person to look at
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            QVERIFY(vnk_test::save_gallery(&box, QStringLiteral("about_dialog_opened")));
        }
    }

    // The PNGs before the ICO; a picture that does not load is passed over.
    void logo_choice_data()
    {
        QTest::addColumn<LogoFiles>("files");
        QTest::addColumn<QColor>("shown");   // invalid: no logo
        using F = std::tuple<QString, int, QColor>;
        QTest::newRow("256 first") << QList<F>{{"icon_256.png", 256, Qt::red}, {"icon_128.png", 128, Qt::blue}}
                                   << QColor(Qt::red);
        QTest::newRow("damaged 256") << QList<F>{{"icon_256.png", 256, QColor()}, {"icon_128.png", 128, Qt::blue},
                                                 {"icon.png", 64, Qt::green}}
                                     << QColor(Qt::blue);
        QTest::newRow("only the icon file") << QList<F>{{"icon.ico", 16, Qt::green}} << QColor(Qt::green);
        QTest::newRow("none") << QList<F>{} << QColor();
    }
    void logo_choice()
    {
        QFETCH(LogoFiles, files);
        QFETCH(QColor, shown);
        root_with_logos(files);
        const QPixmap logo = find_logo(88);
        QCOMPARE(logo.isNull(), !shown.isValid());
        AboutDialog dialog;
        QCOMPARE(dialog.findChild<QLabel*>("aboutLogo")->isHidden(), !shown.isValid());
        if (!shown.isValid())
            return;
        QCOMPARE(logo.size(), QSize(88, 88));
        QCOMPARE(logo.toImage().pixelColor(44, 44).rgb(), shown.rgb());
    }

    // Without the main window the notices button only closes the box; the manual button closes
    // it and opens the manual at its first chapter.
    void buttons_without_main_window()
    {
        vnk_test::use_built_resources();
        AboutDialog dialog;
        dialog.show();
        QTest::mouseClick(vnk_test::button_with_text(&dialog, "开源许可声明"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        AboutDialog again;
        again.show();
        QString first_chapter;
        vnk_test::on_dialog<ManualDialog>([&](ManualDialog* manual) {
            first_chapter = manual->chapter_list->currentItem()->text();
            manual->accept();
        });
        QTest::mouseClick(vnk_test::button_with_text(&again, "使用说明书"), Qt::LeftButton);
        QVERIFY(!again.isVisible());
        QVERIFY(first_chapter.contains("第一次使用"));
        QCOMPARE(vnk_test::button_with_text(&again, "使用说明书")->toolTip(), QString("打开完整使用说明书"));
    }
};

VNK_WIDGET_TEST_MAIN(TestAboutDialog)
#include "tst_about_dialog.moc"
