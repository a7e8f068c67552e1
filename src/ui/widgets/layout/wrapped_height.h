#pragma once

class QWidget;

// Keeps a window at least as tall as its layout needs at its current width. Word-wrapped labels
// make a layout's height depend on its width, which a window's minimum size does not follow:
// without this, a dialog sized before its style sheet took effect, or whose wrapped texts grow
// later (a status line filled in, a hint appearing), lays its rows over each other. The keeper
// is a child of `window` and checks at every show, resize and layout change; it never asks for
// more than the screen's available height.
void keep_wrapped_height(QWidget* window);
