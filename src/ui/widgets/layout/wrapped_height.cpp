#include "ui/widgets/layout/wrapped_height.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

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
        const int need = layout->totalHeightForWidth(window_->width());
        window_->setMinimumHeight(need);
        if (window_->height() < need)
            window_->resize(window_->width(), need);
        busy_ = false;
    }

    QWidget* window_;
    bool busy_ = false;
};

}  // namespace

void keep_wrapped_height(QWidget* window)
{
    if (window)
        new WrappedHeightKeeper(window);
}
