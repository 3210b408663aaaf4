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
// desktop-shell chrome (the page draws the title-bar area), keeping its
// geometry and visibility; a frameless window gets a translucent background
// so the glass shows through.
class DesktopWindowFrame {
public:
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
