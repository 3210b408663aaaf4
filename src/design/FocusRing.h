#pragma once

#include "design/ColorScheme.h"

#include <QRectF>
#include <Qt>

class QFocusEvent;
class QPainter;
class QWidget;

namespace zelm {

// The keyboard focus ring of a control that draws itself: a 2-point stroke
// in the design's accent colour just inside the control's face, following
// its corner radius. Shown only while the control has focus that came from
// the keyboard (Tab, Backtab, a shortcut, or Tab pressed on it), as the widget style does for its
// own controls: a click or the program gives focus without a ring, and the
// window coming back keeps what it was. The control feeds its focus-in
// events here and paints the ring last.
class FocusRing {
public:
    static constexpr qreal width = 2.0;

    // Call from the control's focusInEvent.
    void focusIn(const QFocusEvent &event);
    // Call from the control's focusNextPrevChild: Tab pressed while it has
    // focus, also when there is nowhere else to go and focus stays.
    void tabPressed(QWidget &widget);
    // `widget` (the control) has focus that came from the keyboard.
    bool shows(const QWidget &widget) const;
    // Strokes the ring over the widget's rect when it shows.
    void paintIfShown(QPainter &painter, const QWidget &widget, qreal radius, ColorScheme scheme) const;

    // Strokes a ring inside `face`, whose corners have `radius`.
    static void paint(QPainter &painter, const QRectF &face, qreal radius, ColorScheme scheme);

private:
    bool m_fromKeyboard = false;
};

} // namespace zelm
