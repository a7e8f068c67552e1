#include "ui/widgets/layout/wrapped_height.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

class WrappedHeightKeeper : public QObject {
public:
    explicit WrappedHeightKeeper(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && !busy_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
            fit();
        return false;
    }

private:
    void fit()
    {
        QLayout* layout = window_->layout();
        if (!layout || !layout->hasHeightForWidth())
            return;
        busy_ = true;
        int need = layout->totalHeightForWidth(window_->width());
        // Never taller than the screen: a window that does not fit there scrolls or shrinks its
        // lists rather than hide its buttons below the screen's edge.
        if (const QScreen* screen = window_->screen())
            need = std::min(need, screen->availableGeometry().height());
        // A floor the window set itself (setMinimumSize) stays: the keeper only raises it.
        if (window_->minimumHeight() != raised_)
            own_floor_ = window_->minimumHeight();
        raised_ = std::max(own_floor_, need);
        window_->setMinimumHeight(raised_);
        if (window_->height() < raised_)
            window_->resize(window_->width(), raised_);
        busy_ = false;
    }

    QWidget* window_;
    bool busy_ = false;
    int own_floor_ = 0;   // the window's own minimum height
    int raised_ = -1;     // the minimum height the keeper set last
};

}  // namespace

void keep_wrapped_height(QWidget* window)
{
    if (window)
        new WrappedHeightKeeper(window);
}
