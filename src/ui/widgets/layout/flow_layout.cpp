#include "ui/widgets/layout/flow_layout.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int margin, int hspacing, int vspacing)
    : QLayout(parent), _hspacing(hspacing), _vspacing(vspacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.append(item); }

int FlowLayout::count() const { return static_cast<int>(_items.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return _do_layout(QRect(0, 0, width, 0), true); }

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _do_layout(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::horizontalSpacing() const
{
    return _hspacing >= 0 ? _hspacing : _style_spacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return _vspacing >= 0 ? _vspacing : _style_spacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::_style_spacing(QStyle::PixelMetric metric) const
{
    QObject* p = parent();
    if (!p)
        return 6;
    if (p->isWidgetType()) {
        auto* w = static_cast<QWidget*>(p);
        return w->style()->pixelMetric(metric, nullptr, w);
    }
    return static_cast<QLayout*>(p)->spacing();
}

int FlowLayout::_do_layout(const QRect& rect, bool test_only) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int row_height = 0;
    for (QLayoutItem* item : _items) {
        const QSize hint = item->sizeHint();
        // right() is the last pixel column inside, so right() + 1 is left + width.
        if (x + hint.width() > area.right() + 1 && row_height > 0) {
            x = area.x();
            y += row_height + verticalSpacing();
            row_height = 0;
        }
        if (!test_only)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + horizontalSpacing();
        row_height = std::max(row_height, hint.height());
    }
    return y + row_height - rect.y() + m.bottom();
}

int FlowLayout::one_row_width() const
{
    const QMargins m = contentsMargins();
    int width = m.left() + m.right();
    for (QLayoutItem* item : _items)
        width += item->sizeHint().width();
    return width + std::max<int>(_items.size() - 1, 0) * horizontalSpacing();
}

namespace {

QWidget* follow_width(QWidget* widget, QSizePolicy::Policy vertical)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setHeightForWidth(true);
    policy.setVerticalPolicy(vertical);
    widget->setSizePolicy(policy);
    return widget;
}

// Holds a container's least height at the rows its flow wraps to at the width it has now: a
// box layout hands a wrapping row its height at that width whatever the page's least height
// says, so a page that counted one row would squeeze the widgets beside it by the rows added.
class WrappedRows : public QObject {
public:
    using QObject::QObject;

    static void fit(QWidget* w)
    {
        // Not before the widget is shown and laid out: the width of a widget not yet placed says
        // nothing of the rows it will wrap to.
        if (!w->isVisible() || !w->layout() || !w->layout()->hasHeightForWidth() || w->width() <= 0)
            return;
        const int need = w->heightForWidth(w->width());
        if (need > 0 && w->minimumHeight() != need)
            w->setMinimumHeight(need);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
            fit(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

QWidget* keep_height_for_width(QWidget* widget) { return follow_width(widget, QSizePolicy::Minimum); }

QWidget* wrap_within_page(QWidget* widget)
{
    follow_width(widget, QSizePolicy::Preferred);
    widget->installEventFilter(new WrappedRows(widget));
    return widget;
}
