#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <optional>

namespace zelm::desktop {

// Lets the user move a frameless window by the top 24 px of its content
// until the page takes over the chrome: a left press there arms, a drag of
// 4 px or more ends the press for the content and hands the move to the
// window system (QWindow::startSystemMove); a double-click there maximises
// or restores the window. An application-wide event filter; main thread.
class WindowDragMonitor final : public QObject {
    Q_OBJECT
public:
    static constexpr double stripHeight = 24;
    static constexpr double dragThreshold = 4;
    // The window's buttons (close, minimise, maximise) sit in this leading
    // band (desktop::WindowControls).
    static constexpr double keepOutMaxX = 80;

    explicit WindowDragMonitor(QObject *parent = nullptr);
    ~WindowDragMonitor() override;

    static WindowDragMonitor &shared();

    void start();
    void stop();
    bool isRunning() const { return m_running; }
    bool isArmed() const { return m_pending.has_value(); }

    // The event logic: true consumes the event.
    bool handle(QWindow *window, QEvent *event);

    // Replaceable so the logic can run without moving real windows.
    std::function<void(QWindow &, QPointF pressPosition)> performDragEffect;
    std::function<void(QWindow &, QPointF position)> releaseGestureEffect;
    std::function<void(QWindow &)> zoomEffect;

    static bool isEligible(const QWindow &window);
    // `location` with its origin at the window's top-left.
    static bool isInTopStrip(QPointF location, double stripHeight, double keepOutMaxX);
    static bool exceedsThreshold(QPointF from, QPointF to, double threshold);
    // A left-button release at `position` for the window's content.
    static void sendSyntheticMouseUp(QWindow &window, QPointF position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pending {
        QPointer<QWindow> window;
        QPointF position;
    };
    bool m_running = false;
    std::optional<Pending> m_pending;
    bool m_releasing = false;
};

} // namespace zelm::desktop
