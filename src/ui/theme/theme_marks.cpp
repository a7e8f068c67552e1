#include "ui/theme/theme_marks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include "ui/theme/styles.h"

namespace theme_marks {
namespace {

QString& theme_in_force()
{
    static QString theme;
    return theme;
}

// Gives `widget` the theme in force; true when its mark changed.
bool mark(QObject* widget)
{
    const QString& theme = theme_in_force();
    if (theme.isEmpty() || widget->property(THEME_MARK).toString() == theme)
        return false;
    widget->setProperty(THEME_MARK, theme);
    return true;
}

// What the sheet's style does to every widget when its sheet changes: it reads the widget's rules
// afresh (palette, font, geometry) and the widget hears of the change (a repaint, a new size).
void restyle(QWidget* widget)
{
    widget->style()->polish(widget);
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(widget, &change);
}

// Marks each widget as it is made: QWidget's constructor sends it a Create event before the
// constructor of its class runs.
class Marker : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A widget being made has no mark yet.
        if (event->type() == QEvent::Create && watched->isWidgetType() && !theme_in_force().isEmpty())
            watched->setProperty(THEME_MARK, theme_in_force());
        return false;
    }
};

// The widgets out of view that wait for their new look. Each takes it as it is shown (the Show
// event comes before its first paint); meanwhile the event loop restyles them in the background,
// a few milliseconds at a time, parents first, so the pages are ready before they are entered
// and no click waits long behind them.
class Waiting : public QObject {
public:
    explicit Waiting(QObject* parent) : QObject(parent)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &Waiting::work);
    }

    void add(QWidget* widget)
    {
        if (waits(widget))
            return;
        widget->setProperty(WAITING, true);
        widget->installEventFilter(this);
        queue_.append(widget);
        timer_.start();
    }

    static bool waits(const QWidget* widget) { return widget->property(WAITING).toBool(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            finish(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static constexpr char WAITING[] = "_vnk_theme_waits";
    // One background slice: short beside a frame.
    static constexpr qint64 SLICE_NS = 4'000'000;

    void finish(QWidget* widget)
    {
        widget->removeEventFilter(this);
        widget->setProperty(WAITING, QVariant());
        restyle(widget);
    }

    void work()
    {
        QElapsedTimer clock;
        clock.start();
        while (next_ < queue_.size() && clock.nsecsElapsed() < SLICE_NS) {
            const QPointer<QWidget> widget = queue_.at(next_++);
            if (widget && waits(widget))
                finish(widget);
        }
        if (next_ < queue_.size()) {
            timer_.start();
        } else {
            queue_.clear();
            next_ = 0;
        }
    }

    QList<QPointer<QWidget>> queue_;
    qsizetype next_ = 0;
    QTimer timer_;
};

Waiting* waiting()
{
    static auto* filter = new Waiting(qApp);
    return filter;
}

// Marks `widget` and the widgets inside it (other windows aside: they are visited as windows),
// parents before their children, as a sheet restyles them.
void follow(QWidget* widget, bool restyle_now)
{
    if (mark(widget) && restyle_now && widget->testAttribute(Qt::WA_WState_Polished)) {
        if (widget->isVisible())
            restyle(widget);
        else
            waiting()->add(widget);
    }
    // A restyle runs the widget's own handlers, which may add or remove children: the list is
    // taken after it, and a child gone meanwhile is passed over.
    QList<QPointer<QWidget>> children;
    for (QObject* child : widget->children()) {
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            children.append(static_cast<QWidget*>(child));
    }
    for (const QPointer<QWidget>& child : std::as_const(children)) {
        if (child)
            follow(child, restyle_now);
    }
}

}  // namespace

void install(QApplication* app)
{
    static bool installed = false;
    if (!app || installed)
        return;
    installed = true;
    app->installEventFilter(new Marker(app));
}

QString theme() { return theme_in_force(); }

void set_theme(const QString& theme, bool restyle)
{
    theme_in_force() = theme;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() != Qt::Desktop)
            follow(window, restyle);
    }
}

bool waits(const QWidget* widget) { return widget && Waiting::waits(widget); }

}  // namespace theme_marks
