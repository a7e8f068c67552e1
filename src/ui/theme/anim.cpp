#include "ui/theme/anim.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace {
const QString EFFECT_NAME = QStringLiteral("_anim_opacity");
const QString ANIMATION_NAME = QStringLiteral("_anim_pulse");
}  // namespace

QGraphicsOpacityEffect* opacity_effect(QWidget* widget)
{
    // Found by name among the widget's children: when another effect replaced it, the widget
    // deleted it, so a stale pointer is never used.
    auto* effect = widget->findChild<QGraphicsOpacityEffect*>(EFFECT_NAME, Qt::FindDirectChildrenOnly);
    if (effect && widget->graphicsEffect() == effect)
        return effect;
    effect = new QGraphicsOpacityEffect(widget);
    effect->setObjectName(EFFECT_NAME);
    widget->setGraphicsEffect(effect);
    return effect;
}

QPropertyAnimation* flash(QWidget* widget, int duration, double low)
{
    QGraphicsOpacityEffect* effect = opacity_effect(widget);
    effect->setOpacity(low);
    auto* animation = widget->findChild<QPropertyAnimation*>(ANIMATION_NAME, Qt::FindDirectChildrenOnly);
    if (!animation) {
        animation = new QPropertyAnimation(widget);
        animation->setObjectName(ANIMATION_NAME);
        animation->setPropertyName(QByteArrayLiteral("opacity"));
        // The pulse over, the widget draws itself again: its effect goes (unless another effect
        // has taken its place meanwhile).
        QObject::connect(animation, &QAbstractAnimation::finished, widget, [widget] {
            auto* ours = widget->findChild<QGraphicsOpacityEffect*>(EFFECT_NAME, Qt::FindDirectChildrenOnly);
            if (ours && widget->graphicsEffect() == ours)
                widget->setGraphicsEffect(nullptr);
        });
    }
    animation->stop();
    animation->setTargetObject(effect);
    animation->setDuration(duration);
    animation->setKeyValues({});
    animation->setStartValue(low);
    animation->setKeyValueAt(0.45, 1.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->start();
    return animation;
}
