// The two panes of a page: one above the other in a splitter while the height holds both at
// their minimum heights, each in a tab of its own below that; the minimum asked of the page, the
// keyboard kept across a switch, a hidden pane brought forward when one of its widgets takes the
// keyboard, and the splitter's sizes kept in the settings.
#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "support_ui/widget_test_main.h"
#include "ui/widgets/layout/split_or_tabs.h"

namespace {

// A pane of a fixed minimum height with a line edit in it.
QWidget* pane(int min_height, QLineEdit** edit)
{
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    *edit = new QLineEdit;
    lay->addWidget(*edit);
    w->setMinimumHeight(min_height);
    return w;
}

struct Panes {
    QWidget window;
    QLineEdit* top_edit = nullptr;
    QLineEdit* bottom_edit = nullptr;
    SplitOrTabs* panes = nullptr;
    Panes()
    {
        auto* lay = new QVBoxLayout(&window);
        lay->setContentsMargins(0, 0, 0, 0);
        panes = new SplitOrTabs(pane(300, &top_edit), QStringLiteral("开单"), pane(200, &bottom_edit),
                                QStringLiteral("历史单据"));
        lay->addWidget(panes);
    }
    void show_at(int height)
    {
        window.resize(800, height);
        window.show();
        QApplication::setActiveWindow(&window);
        (void)QTest::qWaitForWindowActive(&window);
        QCoreApplication::processEvents();
    }
};

}  // namespace

class TestSplitOrTabs : public QObject {
    Q_OBJECT

private slots:
    void mode_by_height_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("tabbed");
        // 300 + 200 and the handle.
        QTest::newRow("room for both") << 700 << false;
        QTest::newRow("exactly both") << -1 << false;
        QTest::newRow("one pixel short") << -2 << true;
        QTest::newRow("a laptop's height") << 400 << true;
    }
    void mode_by_height()
    {
        QFETCH(int, height);
        QFETCH(bool, tabbed);
        Panes p;
        const int need = p.panes->split_need();
        QCOMPARE(need, 500 + p.panes->splitter()->handleWidth());
        p.show_at(height == -1 ? need : height == -2 ? need - 1 : height);
        QCOMPARE(p.panes->tabbed(), tabbed);
        QCOMPARE(p.panes->tabs()->isVisible(), tabbed);
        QCOMPARE(p.panes->splitter()->isVisible(), !tabbed);
        // The page is never asked for the splitter's height: the tabs' minimum serves both.
        QVERIFY(p.panes->minimumSizeHint().height() < need);
        QVERIFY(p.panes->minimumSizeHint().height() >= 300);
        if (tabbed) {
            QCOMPARE(p.panes->tabs()->count(), 2);
            QCOMPARE(p.panes->tabs()->tabText(1), QStringLiteral("历史单据"));
            QVERIFY(p.top_edit->isVisible() && !p.bottom_edit->isVisible());
            QVERIFY(p.panes->pane_shown(p.top_edit) && !p.panes->pane_shown(p.bottom_edit));
            p.panes->tabs()->setCurrentIndex(1);
            QVERIFY(p.bottom_edit->isVisible() && !p.top_edit->isVisible());
            QVERIFY(p.panes->pane(1)->height() >= 200);
        } else {
            QVERIFY(p.top_edit->isVisible() && p.bottom_edit->isVisible());
            QVERIFY(p.panes->pane_shown(p.bottom_edit));
        }
    }

    // Growing and shrinking the window moves the panes back and forth; the keyboard stays where
    // it was, the splitter gets its sizes back.
    // A pane that needs less as a tab than in the splitter (a form that drops its separators
    // as a tab) at a height between the two needs: the panes stay tabs, never taking turns.
    void a_pane_smaller_as_a_tab_keeps_the_tabs()
    {
        Panes p;
        QWidget* top = p.panes->pane(0);
        connect(p.panes, &SplitOrTabs::tabbed_changed, top, [top](bool tabbed) { top->setMinimumHeight(tabbed ? 250 : 300); });
        QSignalSpy changes(p.panes, &SplitOrTabs::tabbed_changed);
        const int between = 250 + 200 + p.panes->splitter()->handleWidth() + 20;
        p.show_at(between);
        QTRY_VERIFY(p.panes->tabbed());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(p.panes->tabbed());
        QCOMPARE(changes.size(), 1);
        // Given the room both need in the splitter, they go back to it.
        p.window.resize(800, 300 + 200 + p.panes->splitter()->handleWidth());
        QTRY_VERIFY(!p.panes->tabbed());
    }

    void switching_keeps_focus_and_sizes()
    {
        Panes p;
        p.show_at(800);
        p.panes->splitter()->setSizes({450, 350});
        const QList<int> sizes = p.panes->splitter()->sizes();
        QCOMPARE(sizes[0] - sizes[1], 100);
        p.bottom_edit->setFocus();
        QTRY_VERIFY(p.bottom_edit->hasFocus());
        QSignalSpy switched(p.panes, &SplitOrTabs::tabbed_changed);
        p.window.resize(800, 420);
        QTRY_VERIFY(p.panes->tabbed());
        QCOMPARE(switched.count(), 1);
        QVERIFY(p.bottom_edit->hasFocus());
        QCOMPARE(p.panes->tabs()->currentIndex(), 1);
        p.window.resize(800, 800);
        QTRY_VERIFY(!p.panes->tabbed());
        QCOMPARE(switched.count(), 2);
        QVERIFY(p.bottom_edit->hasFocus());
        QCOMPARE(p.panes->splitter()->sizes(), sizes);
    }

    // A widget of the hidden tab that takes the keyboard (the window's Ctrl+F) brings it forward.
    void focus_brings_its_tab()
    {
        Panes p;
        p.show_at(400);
        QVERIFY(p.panes->tabbed());
        QCOMPARE(p.panes->tabs()->currentIndex(), 0);
        p.bottom_edit->setFocus();
        QTRY_COMPARE(p.panes->tabs()->currentIndex(), 1);
        QTRY_VERIFY(p.bottom_edit->hasFocus());
        p.panes->show_pane_of(p.top_edit);
        QCOMPARE(p.panes->tabs()->currentIndex(), 0);
    }

    // The sizes follow the page's rule while the user has not chosen: at every height, until a
    // drag of the handle; sizes found in the settings are the user's too.
    void sizes_by_rule_until_chosen()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        Panes p;
        QList<int> rooms;
        // The second pane keeps 250, the first gets the rest.
        p.panes->fit_sizes([&rooms](int room) {
            rooms << room;
            return QList<int>{room - 250, 250};
        });
        p.panes->keep_sizes(&settings, QStringLiteral("layout/panes"));
        p.show_at(800);
        QSplitter* splitter = p.panes->splitter();
        const int handle = splitter->handleWidth();
        QTRY_COMPARE(splitter->sizes(), (QList<int>{800 - handle - 250, 250}));
        QCOMPARE(rooms.last(), 800 - handle);
        QVERIFY(!p.panes->sizes_chosen());
        p.window.resize(800, 700);
        QTRY_COMPARE(splitter->sizes(), (QList<int>{700 - handle - 250, 250}));
        // An answer of another count is not applied: the splitter shares the growth itself.
        p.panes->fit_sizes([](int) { return QList<int>{100}; });
        p.window.resize(800, 720);
        QTRY_COMPARE(splitter->height(), 720);
        QVERIFY(splitter->sizes().last() > 250);
        QVERIFY(splitter->sizes().first() > 700 - handle - 250);
        p.panes->fit_sizes([](int room) { return QList<int>{room - 250, 250}; });
        QCOMPARE(splitter->sizes(), (QList<int>{720 - handle - 250, 250}));
        QTest::mousePress(splitter->handle(1), Qt::LeftButton, {}, QPoint(5, 2));
        QTest::mouseMove(splitter->handle(1), QPoint(5, -40));
        QTest::mouseRelease(splitter->handle(1), Qt::LeftButton, {}, QPoint(5, -40));
        QTRY_VERIFY(p.panes->sizes_chosen());
        const QList<int> dragged = splitter->sizes();
        QVERIFY(dragged.last() > 250);
        p.window.resize(800, 760);
        QTRY_COMPARE(splitter->height(), 760);
        QVERIFY(splitter->sizes().last() != 250);

        // Stored sizes win over the rule from the start.
        Panes again;
        again.panes->fit_sizes([](int room) { return QList<int>{room - 250, 250}; });
        again.panes->keep_sizes(&settings, QStringLiteral("layout/panes"));
        again.show_at(720);
        QTRY_VERIFY(again.panes->sizes_chosen());
        QCOMPARE(again.panes->splitter()->sizes(), dragged);
    }

    void sizes_kept_in_the_settings()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        {
            Panes p;
            p.panes->keep_sizes(&settings, QStringLiteral("layout/panes"));
            p.show_at(800);
            QSplitter* splitter = p.panes->splitter();
            // A drag of the handle.
            QTest::mousePress(splitter->handle(1), Qt::LeftButton, {}, QPoint(5, 2));
            QTest::mouseMove(splitter->handle(1), QPoint(5, -40));
            QTest::mouseRelease(splitter->handle(1), Qt::LeftButton, {}, QPoint(5, -40));
            QTRY_VERIFY(settings.contains(QStringLiteral("layout/panes")));
            QCOMPARE(settings.value(QStringLiteral("layout/panes")).toString(),
                     QStringLiteral("%1,%2").arg(splitter->sizes()[0]).arg(splitter->sizes()[1]));
        }
        Panes again;
        const int room = 800 - again.panes->splitter()->handleWidth();
        const QList<int> stored{320, room - 320};
        settings.setValue(QStringLiteral("layout/panes"), QStringLiteral("320,%1").arg(room - 320));
        again.panes->keep_sizes(&settings, QStringLiteral("layout/panes"));
        again.show_at(800);
        QTRY_COMPARE(again.panes->splitter()->sizes(), stored);
        // Unusable text is left alone and changes nothing.
        settings.setValue(QStringLiteral("layout/panes"), QStringLiteral("320"));
        Panes third;
        third.panes->keep_sizes(&settings, QStringLiteral("layout/panes"));
        third.show_at(800);
        QVERIFY(third.panes->splitter()->sizes() != stored);
        QCOMPARE(settings.value(QStringLiteral("layout/panes")).toString(), QStringLiteral("320"));
    }
};

VNK_WIDGET_TEST_MAIN(TestSplitOrTabs)
#include "tst_split_or_tabs.moc"
