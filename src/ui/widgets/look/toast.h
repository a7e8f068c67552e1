#pragma once
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

class QGraphicsOpacityEffect;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QTimer;

// A short notice in place of a blocking success box: shown at the bottom centre of a window,
// it fades and slides in, holds, fades out and deletes itself. Toasts of one window stack
// upwards in the order shown (the newest on top); when one goes, those above it slide down.
// It takes no clicks and never the keyboard focus. Create toasts only through show_toast().
class Toast : public QFrame {
    Q_OBJECT
public:
    static inline const QHash<QString, QString> KIND_ICON{
        {QStringLiteral("success"), QStringLiteral("circle-check")},
        {QStringLiteral("info"), QStringLiteral("info-circle")},
        {QStringLiteral("warning"), QStringLiteral("alert-triangle")},
        {QStringLiteral("error"), QStringLiteral("alert-circle")},
    };
    static inline const QHash<QString, QString> KIND_COLOR{
        {QStringLiteral("success"), QStringLiteral("success")},
        {QStringLiteral("info"), QStringLiteral("info")},
        {QStringLiteral("warning"), QStringLiteral("warning")},
        {QStringLiteral("error"), QStringLiteral("danger")},
    };
    static constexpr int EDGE_MARGIN = 24;
    static constexpr int STACK_GAP = 8;
    static constexpr int SLIDE_PX = 8;
    static constexpr int FADE_MS = 160;
    static constexpr int HOLD_MS = 2400;
    static constexpr int MIN_HOLD_MS = 600;

    // Built hidden and transparent. An unknown kind becomes "info"; the hold time is cut to
    // whole milliseconds and raised to at least 600.
    explicit Toast(const QString& text, const QString& kind = QStringLiteral("success"),
                   QWidget* parent = nullptr, double duration = HOLD_MS);
    ~Toast() override;

    // Joins the stack of its window and starts its life: entry, hold, fade-out.
    void show_at_bottom();

    QString kind() const { return _kind; }
    int duration() const { return _duration; }
    bool closing() const { return _closing; }
    QTimer* hold_timer() const { return _hold; }
    QGraphicsOpacityEffect* opacity_effect() const { return _opacity; }

    // Every toast shown and not yet disposed, oldest first, all windows together.
    static QList<Toast*> live();

    // The steps of a toast's life (public so that tests can drive them without waiting).
    QPoint _stack_position() const;
    void _run_enter(const QPoint& target);
    void _fade_out();
    void _dispose();
    void _relayout_siblings();

private:
    static QList<QPointer<Toast>> _live;

    QString _kind;
    int _duration = HOLD_MS;
    bool _closing = false;
    QGraphicsOpacityEffect* _opacity = nullptr;
    QTimer* _hold = nullptr;
    QPointer<QPropertyAnimation> _enter_slide;
};

// Shows `text` as a toast on the window holding `anchor` and returns it at once; null (and
// nothing shown) when `anchor` is null. `kind` is "success", "info", "warning" or "error".
Toast* show_toast(QWidget* anchor, const QString& text, const QString& kind = QStringLiteral("success"),
                  double duration = Toast::HOLD_MS);
