/*
 * Drives flash(), an opacity pulse on a widget, without waiting for real time: a test starts a
 * pulse, moves the returned animation to a chosen millisecond and reads the opacity back from the
 * widget's graphics effect. The cases follow both objects through their lives. The effect goes
 * when its pulse ends, the animation stays with the label and serves the next pulse, and a foreign
 * effect is replaced or kept depending on whether it was there before the pulse or came during it.
 */
#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QtTest>

#include "support_ui/widget_test_main.h"
#include "ui/theme/anim.h"

namespace {
double opacity_of(QWidget* w)
{
    // Without an effect the widget is drawn as it is: at full opacity.
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}
// Looks at direct children alone. cast() gives null for an object of another type, so subclasses
// of `type` count too.
int count_children(QWidget* w, const QMetaObject& type)
{
    int n = 0;
    for (QObject* child : w->children())
        n += type.cast(child) != nullptr;
    return n;
}
}  // namespace

class TestAnim : public QObject {
    Q_OBJECT
private slots:
    // Opacity along the eased time line: full at 45 % of the eased progress (about 58 ms of 320).
    void pulse_curve_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("opacity");
        // The rows fit a cubic ease-out. At 30 ms the eased progress is 1 - (1 - 30/320)^3 =
        // 0.256, which is 0.568 of the way to 0.45, so the opacity is 0.45 + 0.55 * 0.568 = 0.76.
        QTest::newRow("start") << 0.45 << 0 << 0.45;
        QTest::newRow("30 ms") << 0.45 << 30 << 0.7626;
        QTest::newRow("58 ms") << 0.45 << 58 << 1.0;
        QTest::newRow("200 ms") << 0.45 << 200 << 1.0;
        QTest::newRow("low 0.2 start") << 0.2 << 0 << 0.2;
        QTest::newRow("low 0.2, 30 ms") << 0.2 << 30 << 0.6546;
        QTest::newRow("low 0.2, 60 ms") << 0.2 << 60 << 1.0;
    }
    void pulse_curve()
    {
        QFETCH(double, low);
        QFETCH(int, ms);
        QFETCH(double, opacity);
        QLabel label("1,234.00 元");
        QPropertyAnimation* a = flash(&label, 320, low);
        // The low value has to be in place as soon as flash() returns, before the event loop runs.
        QCOMPARE(opacity_of(&label), low);
        QCOMPARE(a->state(), QAbstractAnimation::Running);
        a->setCurrentTime(ms);
        QVERIFY2(qAbs(opacity_of(&label) - opacity) < 0.002,
                 qPrintable(QString::number(opacity_of(&label))));
        a->setCurrentTime(320);
        QCOMPARE(a->state(), QAbstractAnimation::Stopped);
        QCOMPARE(opacity_of(&label), 1.0);
        // Over, the pulse leaves no effect on the widget.
        QVERIFY(!label.graphicsEffect());
    }

    void pulses_reuse_one_animation_and_leave_nothing()
    {
        QLabel label("0.00");
        QPropertyAnimation* first = flash(&label);
        auto* effect = label.graphicsEffect();
        first->setCurrentTime(100);
        QPropertyAnimation* second = flash(&label);
        // A new pulse restarts at once from the low value, on the same effect and animation.
        QCOMPARE(second, first);
        QCOMPARE(label.graphicsEffect(), effect);
        QCOMPARE(opacity_of(&label), 0.45);
        QCOMPARE(second->currentTime(), 0);
        QCOMPARE(second->state(), QAbstractAnimation::Running);
        // Repeated full pulses show that nothing piles up: afterwards the label has no effect and
        // still a single animation.
        for (int i = 0; i < 50; ++i)
            flash(&label)->setCurrentTime(320);
        QVERIFY(!label.graphicsEffect());
        QCOMPARE(count_children(&label, QGraphicsOpacityEffect::staticMetaObject), 0);
        QCOMPARE(count_children(&label, QPropertyAnimation::staticMetaObject), 1);
        QCOMPARE(opacity_of(&label), 1.0);
    }

    void an_effect_put_on_during_a_pulse_stays()
    {
        // Another effect set while a pulse runs is the widget's own: the pulse's end leaves it.
        QLabel label("0.00");
        QPropertyAnimation* a = flash(&label);
        QPointer<QGraphicsBlurEffect> blur = new QGraphicsBlurEffect;
        // The label deletes its opacity effect here, so the animation loses its target in
        // mid-pulse and must still be usable on the next line.
        label.setGraphicsEffect(blur);
        a->setCurrentTime(320);
        QCOMPARE(label.graphicsEffect(), blur.data());
    }

    void another_effect_is_replaced()
    {
        QLabel label("0.00");
        QPointer<QGraphicsBlurEffect> blur = new QGraphicsBlurEffect;
        label.setGraphicsEffect(blur);
        QPropertyAnimation* a = flash(&label);
        QVERIFY(qobject_cast<QGraphicsOpacityEffect*>(label.graphicsEffect()));
        // setGraphicsEffect() deletes the effect it replaces, so the blur cannot come back after
        // the pulse.
        QVERIFY(blur.isNull());
        a->setCurrentTime(320);
        QVERIFY(!label.graphicsEffect());
    }

    void an_effect_replaced_later_is_installed_afresh()
    {
        QLabel label("0.00");
        flash(&label);
        label.setGraphicsEffect(new QGraphicsBlurEffect);  // deletes the opacity effect
        QPropertyAnimation* a = flash(&label);
        QVERIFY(qobject_cast<QGraphicsOpacityEffect*>(label.graphicsEffect()));
        // The kept animation has to be pointed at the new effect, because its former target was
        // deleted with the blur's arrival.
        QCOMPARE(a->targetObject(), label.graphicsEffect());
        a->setCurrentTime(320);
        QCOMPARE(opacity_of(&label), 1.0);
        QVERIFY(!label.graphicsEffect());
        QCOMPARE(count_children(&label, QPropertyAnimation::staticMetaObject), 1);
    }
};

VNK_WIDGET_TEST_MAIN(TestAnim)
#include "tst_anim.moc"
