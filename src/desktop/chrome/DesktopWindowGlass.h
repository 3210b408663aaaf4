#pragma once

#include <QWidget>

namespace zelm::desktop {

// The tint behind the main window's content: the window background colour
// at `backingOpacity`, shown wherever the content above is transparent.
// Never takes mouse events; follows light and dark palettes.
class DesktopGlassBackingView : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultOpacity = 0.35;

    explicit DesktopGlassBackingView(QWidget *parent = nullptr);

    double backingOpacity() const { return m_opacity; }
    void setBackingOpacity(double opacity);
    // The colour a repaint fills with.
    QColor tintColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    double m_opacity = defaultOpacity;
};

// The glass backing the root view places under all of its content. Linux
// has no system blur material: the glass is the tinted backing over a
// translucent window.
class DesktopWindowGlass {
public:
    static constexpr double glassOpacity = 0.5;
    static DesktopGlassBackingView *make(QWidget *parent = nullptr);
};

// Switches a top-level window between its system frame and the frameless
// desktop-shell chrome (the page draws the title-bar area) in place: the
// native window stays, with its place, size, state and stacking, and the
// window manager is told to take or give back its decorations. A window
// that may go frameless is made translucent before it first shows (the
// glass shows through where nothing paints; a native window's depth is
// chosen once).
class DesktopWindowFrame {
public:
    // The dynamic property the window carries while frameless; setting it
    // tells the window's event filters (a DynamicPropertyChange).
    static constexpr const char *framelessProperty = "zelmFrameless";

    // Before the window first shows: the translucent surface a frameless
    // window needs. Does nothing to a window that exists already.
    static void allowFrameless(QWidget &window);
    // Asking for frameless does nothing once the window requires the
    // system frame.
    static void setFrameless(QWidget &window, bool frameless);
    static bool isFrameless(const QWidget &window);
    // For good: the window keeps (or takes back) the system frame, as when
    // the window manager cannot move or resize a frameless window.
    static void requireSystemFrame(QWidget &window);
    static bool requiresSystemFrame(const QWidget &window);
};

} // namespace zelm::desktop
