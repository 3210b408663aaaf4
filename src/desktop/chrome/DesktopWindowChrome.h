#pragma once

#include "design/ColorScheme.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

class QMenuBar;
class QWidget;

namespace zelm::desktop {

class WindowControls;

// What a frameless main window draws and handles in place of the system's
// title bar and edges:
// - the close, minimise and maximise buttons at the title bar's leading
//   end (the 80 px the drag strip keeps free);
// - the title bar (the window's menu bar) as a drag strip: a drag from its
//   empty part moves the window (QWindow::startSystemMove), a double-click
//   maximises or restores it;
// - an invisible margin of `resizeMargin` px along the edges and corners:
//   the pointer shows the resize cursor there and a press resizes the
//   window through the window manager (QWindow::startSystemResize);
// - the title bar in the design system's colours for the colour scheme.
// While the window keeps its system frame all of it stays out of the way.
//
// When the window manager cannot move or resize on request (asked through
// `windowManagerMovesAndResizes` when the window goes frameless, or a move
// or resize refused), the window falls back to the system's frame for good
// (DesktopWindowFrame::requireSystemFrame) and the buttons hide.
// Main thread; a child of the window.
class DesktopWindowChrome final : public QObject {
    Q_OBJECT
public:
    static constexpr int resizeMargin = 5;

    DesktopWindowChrome(QWidget &window, QMenuBar &titleBar, std::function<bool()> windowManagerMovesAndResizes);
    ~DesktopWindowChrome() override;

    WindowControls *controls() const { return m_controls; }
    // Frameless with the app's own buttons shown.
    bool drawsOwnFrame() const;
    bool fellBack() const { return m_fellBack; }
    void setColorScheme(ColorScheme scheme);

    // The edges a press at `position` (window coordinates) resizes in a
    // window of `size`; none away from the edges.
    static Qt::Edges edgesAt(QPointF position, QSize size, int margin);
    static Qt::CursorShape cursorFor(Qt::Edges edges);

    // Replaceable so the logic can run without a window manager; each
    // answers whether the window system took the request.
    std::function<bool(QWindow &, Qt::Edges)> resizeEffect;
    std::function<bool(QWindow &)> moveEffect;

Q_SIGNALS:
    // Once, when the window gave its own frame up for the system's.
    void fellBackToSystemFrame();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void scheduleFallBack(const QString &reason);
    bool handleWindowEvent(QEvent *event);
    bool handleTitleBarEvent(QEvent *event);
    bool handlesEdges() const;
    void setEdgeCursor(std::optional<Qt::CursorShape> shape);
    void applyTitleBarColors();

    QPointer<QWidget> m_window;
    QPointer<QMenuBar> m_titleBar;
    // The same bar as an object, for identity checks during its destruction.
    QPointer<QObject> m_titleBarObject;
    std::function<bool()> m_windowManagerMovesAndResizes;
    WindowControls *m_controls = nullptr;
    QPointer<QWindow> m_handle;
    std::optional<Qt::CursorShape> m_cursor;
    std::optional<QPointF> m_titleBarPress;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_nativeMenuBar = true;
    bool m_fellBack = false;
    bool m_fallBackPending = false;
    bool m_askedWindowManager = false;
};

} // namespace zelm::desktop
