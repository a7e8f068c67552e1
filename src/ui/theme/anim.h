#pragma once

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QWidget;

// A short hint that a value on screen just changed: the widget dims at once to `low` and
// brightens back, reaching full opacity at 45 % of the eased time line (OutCubic) and holding it
// to the end. Each widget keeps one animation, reused by every pulse; its opacity effect lives
// only while a pulse runs and goes when it ends (an effect left on a widget draws it from a
// picture of its old size, so a label resized later shows its text cut); a new pulse restarts
// the running one.
QPropertyAnimation* flash(QWidget* widget, int duration = 320, double low = 0.45);

// The widget's opacity effect, installed on first use (replacing any other graphics effect) and
// installed afresh when something else has replaced it since.
QGraphicsOpacityEffect* opacity_effect(QWidget* widget);
