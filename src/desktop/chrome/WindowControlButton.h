#pragma once

#include "design/ColorScheme.h"

#include <QAbstractButton>

namespace zelm::desktop {

// One of the window buttons the frameless main window draws itself: a
// round button with the close, minimise, maximise or restore glyph in the
// design system's colours. Takes the keyboard focus by Tab only (a click
// leaves the focus where it was); Space, Enter and Return press it; the
// focus shows as a ring.
class WindowControlButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { close, minimize, maximize, restore };

    static constexpr int side = 24;
    static constexpr int discDiameter = 16;

    explicit WindowControlButton(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    // Changes the glyph and the accessible name (maximise <-> restore).
    void setKind(Kind kind);
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

    // What a screen reader says; also the tooltip.
    static QString accessibleNameOf(Kind kind);
    // The disc and glyph colours for a state, in `scheme`.
    struct Colors {
        QColor disc;
        QColor glyph;
    };
    static Colors colorsFor(Kind kind, ColorScheme scheme, bool hovered, bool pressed);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind m_kind;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_hovered = false;
};

} // namespace zelm::desktop
