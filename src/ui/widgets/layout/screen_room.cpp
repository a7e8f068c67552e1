/*
 * Finds the screen area for a window, clamps sizes to it less the frame allowance, and applies the
 * result to both least and opening size.
 */
#include "ui/widgets/layout/screen_room.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace screen_room {

QSize within(const QSize& wanted, const QRect& available)
{
    if (available.isEmpty())
        return wanted;
    // In a 1366 x 768 area, 780 x 750 becomes 780 x 728. The inner max keeps the upper bound at 1
    // or more, as std::clamp needs.
    return {std::clamp(wanted.width(), 1, std::max(available.width() - FRAME_WIDTH, 1)),
            std::clamp(wanted.height(), 1, std::max(available.height() - FRAME_HEIGHT, 1))};
}

QRect available_for(const QWidget* window)
{
    const QWidget* parent = window ? window->parentWidget() : nullptr;
    const QScreen* screen = parent ? parent->window()->screen() : window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void open_within(QWidget* window, const QSize& wanted, const QSize& minimum)
{
    const QRect room = available_for(window);
    window->setMinimumSize(within(minimum, room));
    window->resize(within(wanted, room));
}

}  // namespace screen_room
