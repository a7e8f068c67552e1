/*
 * Takes toasts through their life: show_toast puts one on the anchor's window, a hold timer
 * starts, _fade_out closes it, and Toast::live() lists those still up. The tests call _fade_out
 * themselves instead of waiting for the timer, and run the animations to their end before
 * comparing places. The live list spans all windows, so a test's window, which owns its toasts,
 * has to be gone before the next test counts them.
 */
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

namespace {

// Lets a toast's hold time pass.
void let_go(Toast* toast, QWidget* root)
{
    // Closes the toast directly, without waiting for its hold timer. The toast is deleted once the
    // fade has run out, so the caller must not use its pointer afterwards.
    toast->_fade_out();
    vnk_test::finish_animations(root);
}

// The caller owns the window and the toasts are its children, so the end of a test's scope deletes
// both. The position checks count from the default 400 by 300.
std::unique_ptr<QWidget> window(int w = 400, int h = 300)
{
    auto win = std::make_unique<QWidget>();
    win->resize(w, h);
    win->show();
    return win;
}

}  // namespace

class TestToast : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
    // Objects given to deleteLater wait for an event loop that a test may not enter again; a null
    // receiver sends the pending deletions of all objects, so none reaches the next test.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void no_anchor_shows_nothing()
    {
        QCOMPARE(show_toast(nullptr, "已保存"), nullptr);
        QVERIFY(Toast::live().isEmpty());
    }

    void kinds_and_hold_times_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("shown_kind");
        QTest::addColumn<int>("hold");
        QTest::newRow("default") << "<none>" << -1.0 << "success" << 2400;
        QTest::newRow("unknown kind") << "foo" << 2400.0 << "info" << 2400;
        QTest::newRow("error") << "error" << 2400.0 << "error" << 2400;
        // A hold of 100 ms is raised to 600, and a fraction is dropped, not rounded: 1000.7 gives
        // 1000.
        QTest::newRow("too short") << "warning" << 100.0 << "warning" << 600;
        QTest::newRow("fraction cut") << "info" << 1000.7 << "info" << 1000;
    }
    void kinds_and_hold_times()
    {
        QFETCH(QString, kind);
        QFETCH(double, duration);
        QFETCH(QString, shown_kind);
        QFETCH(int, hold);
        auto win = window();
        Toast* t = kind == "<none>" ? show_toast(win.get(), "已保存") : show_toast(win.get(), "已保存", kind, duration);
        QVERIFY(t);
        QCOMPARE(t->kind(), shown_kind);
        QCOMPARE(t->hold_timer()->interval(), hold);
        QVERIFY(t->hold_timer()->isActive());
        QCOMPARE(t->parentWidget(), win.get());
        QCOMPARE(t->objectName(), QStringLiteral("toast"));
        // The icon is the kind's, in the kind's colour.
        auto* icon = t->findChildren<QLabel*>().first();
        // Looked up by the shown kind, so the row "foo" must carry the icon and colour of "info".
        // The comparison goes through QImage because QPixmap has no equality operator.
        const QPixmap expected = make_pixmap(Toast::KIND_ICON.value(shown_kind), 18,
                                             theme_color(Toast::KIND_COLOR.value(shown_kind)));
        QCOMPARE(icon->pixmap().toImage(), expected.toImage());
    }

    void toasts_stack_upwards_in_the_order_shown()
    {
        auto win = window();
        Toast* a = show_toast(win.get(), "第一条");
        Toast* b = show_toast(win.get(), "第二条");
        Toast* c = show_toast(win.get(), "第三条");
        QCOMPARE(a->graphicsEffect(), a->opacity_effect());
        vnk_test::finish_animations(win.get());
        QCOMPARE(a->opacity_effect()->opacity(), 1.0);
        // QRect::bottom() is y + height - 1, so the + 1 gives the first row below the toast. In a
        // window 300 high that is 300 - EDGE_MARGIN for the first toast; each later one ends
        // STACK_GAP above the one before.
        QCOMPARE(a->geometry().bottom() + 1, 300 - Toast::EDGE_MARGIN);
        QCOMPARE(b->geometry().bottom() + 1 + Toast::STACK_GAP, a->y());
        QCOMPARE(c->geometry().bottom() + 1 + Toast::STACK_GAP, b->y());
        QCOMPARE(a->x(), (400 - a->width()) / 2);
        QCOMPARE(Toast::live(), (QList<Toast*>{a, b, c}));
    }

    void when_the_oldest_goes_the_others_slide_down()
    {
        auto win = window();
        // Equal texts give equal sizes, so b can land exactly where a was and c where b was. The
        // QPointer turns null when a is deleted at the end of its fade.
        QPointer<Toast> a = show_toast(win.get(), "同样长的一条");
        Toast* b = show_toast(win.get(), "同样长的一条");
        Toast* c = show_toast(win.get(), "同样长的一条");
        vnk_test::finish_animations(win.get());
        const QPoint place_a = a->pos(), place_b = b->pos();
        a->_fade_out();
        QVERIFY(a->closing());
        a->_fade_out();  // a second request changes nothing
        vnk_test::finish_animations(win.get());
        QVERIFY(a.isNull());
        QCOMPARE(b->pos(), place_a);
        QCOMPARE(c->pos(), place_b);
        QCOMPARE(Toast::live(), (QList<Toast*>{b, c}));
    }

    void when_the_newest_goes_the_others_stay()
    {
        auto win = window();
        Toast* a = show_toast(win.get(), "一");
        Toast* b = show_toast(win.get(), "二");
        Toast* c = show_toast(win.get(), "三", "success", 600);
        vnk_test::finish_animations(win.get());
        const QPoint place_a = a->pos(), place_b = b->pos();
        let_go(c, win.get());
        QCOMPARE(a->pos(), place_a);
        QCOMPARE(b->pos(), place_b);
        // Finished animations must not pile up as children of a toast that stays.
        QCOMPARE(a->findChildren<QPropertyAnimation*>().size(), 0);
    }

    void a_toast_shown_while_another_fades_takes_its_place()
    {
        auto win = window();
        Toast* a = show_toast(win.get(), "一");
        vnk_test::finish_animations(win.get());
        const QPoint first_place = a->pos();
        a->_fade_out();
        Toast* b = show_toast(win.get(), "二");
        // Read before b's animations have run: this is the place b is heading for, and a, though
        // still fading, must no longer count in the stack.
        QCOMPARE(b->_stack_position(), first_place);
        vnk_test::finish_animations(win.get());
        QCOMPARE(b->pos(), first_place);
    }

    void windows_stack_independently()
    {
        auto one = window();
        // The heights differ so that each first toast has to rest on its own window's bottom edge;
        // b must not be stacked above a.
        auto two = window(300, 200);
        Toast* a = show_toast(one.get(), "一");
        Toast* b = show_toast(two.get(), "二");
        vnk_test::finish_animations(one.get());
        vnk_test::finish_animations(two.get());
        QCOMPARE(a->geometry().bottom() + 1, 300 - Toast::EDGE_MARGIN);
        QCOMPARE(b->geometry().bottom() + 1, 200 - Toast::EDGE_MARGIN);
    }

    void anchors_inside_a_window_show_on_the_window()
    {
        auto win = window();
        // The button sits two levels down. Qt clips a child widget to its parent, so a toast put
        // inside inner could be cut off.
        auto* inner = new QWidget(win.get());
        auto* button = new QPushButton("复制", inner);
        Toast* t = show_toast(button, "已复制");
        QCOMPARE(t->parentWidget(), win.get());
    }

    void a_toast_wider_than_its_window_starts_at_the_left_edge()
    {
        auto win = window(120, 100);
        Toast* t = show_toast(win.get(), "这是一条比窗口还要宽很多很多很多的提示文字");
        vnk_test::finish_animations(win.get());
        QVERIFY(t->width() > 120);
        // Centring alone would give a negative x, for example (120 - 200) / 2 = -40, and hide the
        // start of the text.
        QCOMPARE(t->x(), 0);
    }

    void clicks_pass_through_and_focus_stays()
    {
        auto win = window();
        auto* layout = new QVBoxLayout(win.get());
        auto* edit = new QLineEdit;
        auto* button = new QPushButton("底下的按钮");
        // Lets the button fill the room below the line edit, so that the toast at the bottom edge
        // lies over it; the contains() check further down confirms this before the click.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(edit);
        layout->addWidget(button);
        QApplication::setActiveWindow(win.get());
        edit->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        QSignalSpy clicked(button, &QPushButton::clicked);
        Toast* t = show_toast(edit, "已保存");
        vnk_test::finish_animations(win.get());
        QCOMPARE(QApplication::focusWidget(), edit);
        QVERIFY(button->geometry().contains(t->geometry().center()));
        // Through the window, as the window system delivers a click.
        QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, t->geometry().center());
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(t->focusPolicy(), Qt::NoFocus);
    }

    void a_window_closed_with_live_toasts_leaves_nothing_behind()
    {
        auto win = window();
        show_toast(win.get(), "一");
        show_toast(win.get(), "二");
        auto other = window();
        Toast* kept = show_toast(other.get(), "三");
        // Deleting the window takes its toasts along without a fade. They must leave the live list
        // on this path too, or it would hold dangling pointers.
        win.reset();
        QCOMPARE(Toast::live(), QList<Toast*>{kept});
        let_go(kept, other.get());
        QVERIFY(Toast::live().isEmpty());
    }
};

VNK_WIDGET_TEST_MAIN(TestToast)
#include "tst_toast.moc"
