#pragma once

#include "design/ColorScheme.h"
#include "desktop/chrome/WindowControlButton.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace zelm::desktop {

// Close, minimise and maximise (restore while maximised) for a frameless
// window, left to right in the 80 px band the drag strip keeps free. The
// buttons act on `window`; the window's owner sets what close means (the
// main window routes it as the window manager's close button).
class WindowControls final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 80;
    static constexpr int leadingMargin = 4;
    static constexpr int spacing = 2;

    explicit WindowControls(QWidget &window, QWidget *parent = nullptr);

    WindowControlButton *closeButton() const { return m_close; }
    WindowControlButton *minimizeButton() const { return m_minimize; }
    WindowControlButton *maximizeButton() const { return m_maximize; }

    void setColorScheme(ColorScheme scheme);

    // The window's state shown on the maximise button.
    void refreshState();

    // Replaceable so tests can see the requests without a window manager.
    std::function<void(QWidget &)> closeEffect;
    std::function<void(QWidget &)> minimizeEffect;
    std::function<void(QWidget &)> toggleMaximizedEffect;

    // Shows `window` maximised, or normal when it is maximised.
    static void toggleMaximized(QWidget &window);
    // The default close: QWidget::close.
    static void requestClose(QWidget &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    WindowControlButton *m_close;
    WindowControlButton *m_minimize;
    WindowControlButton *m_maximize;
};

} // namespace zelm::desktop
