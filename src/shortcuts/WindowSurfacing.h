#pragma once

#include <QRect>

class QScreen;
class QWidget;

namespace zelm::shortcuts {

// The screen under the pointer, else the primary screen.
QScreen *screenUnderPointer();

// Where `frame` goes on a screen whose available area is `available`:
// centred, shrunk to fit. (The caller leaves a window already on that screen
// where it is.)
QRect placedFrame(const QRect &frame, const QRect &available);

// Centres `window` on `screen` unless it is already there (see placedFrame).
void placeWindow(QWidget *window, QScreen *screen);

// Brings `window` to the front on `screen`: placed, then brought forward
// (bringWindowForward).
void surfaceWindow(QWidget *window, QScreen *screen);

} // namespace zelm::shortcuts
