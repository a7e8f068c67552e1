#pragma once
// The room a window opens in: the available area of its screen (task bars and docks left out)
// less what the window's frame takes. A dialog that would be taller than a laptop's screen opens
// within it, its buttons in reach, and scrolls inside instead.
//
//   screen_room::open_within(this, {780, 750}, {620, 520});   // size and least size
#include <QRect>
#include <QSize>

class QWidget;

namespace screen_room {

// Room kept for the title bar and borders of a window whose frame is not known yet.
inline constexpr int FRAME_WIDTH = 16;
inline constexpr int FRAME_HEIGHT = 40;

// `wanted` bounded by `available` less the frame, never below 1 x 1; `wanted` for an empty area.
QSize within(const QSize& wanted, const QRect& available);
// The available area of the screen `window` opens on (its parent window's, else its own, else
// the primary one); empty when there is no screen.
QRect available_for(const QWidget* window);
// Gives `window` the least size `minimum` and the size `wanted`, each bounded by that room.
void open_within(QWidget* window, const QSize& wanted, const QSize& minimum);

}  // namespace screen_room
