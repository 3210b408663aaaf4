#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

namespace zelm::sidebar {

// Empty space that moves its window when dragged (below the sidebar's last
// thread row). The window manager moves the window where it can; elsewhere
// the area follows the pointer itself. Presses end here: a click selects
// nothing.
class WindowDragArea final : public QWidget {
    Q_OBJECT
public:
    explicit WindowDragArea(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Where the pointer and the window were when a drag the area runs itself
    // began.
    struct ManualDrag {
        QPoint pointer;
        QPoint window;
    };
    std::optional<ManualDrag> m_drag;
};

} // namespace zelm::sidebar
