#pragma once

#include "design/ColorScheme.h"

#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QWindow;

namespace zelm::recording {

// The floating window of the live transcript: a header with the logo, the
// title and a close button, the transcript, and discard, pause or resume,
// and done. Frameless, on top, shown without activating the app; Escape
// closes it. Its background moves it, its edges resize it, and the top of
// the transcript fades out. Main thread.
class TranscriptPanel : public QWidget {
    Q_OBJECT
public:
    // What the buttons and Escape do; each optional: an empty one does
    // nothing.
    struct Actions {
        // Optional: the close button and Escape.
        std::function<void()> close;
        // Optional: "Discard".
        std::function<void()> discard;
        // Optional: pause or resume.
        std::function<void()> togglePause;
        // Optional: "Done".
        std::function<void()> done;
    };

    static constexpr int defaultWidth = 520;
    static constexpr int defaultHeight = 360;
    static constexpr int cornerRadius = 14;
    static constexpr int minimumWidth = 320;
    static constexpr int minimumHeight = 200;
    // How far in from the window's edge a press resizes it.
    static constexpr int resizeBorder = 5;
    // The share of the transcript's height, from its top, that fades out.
    static constexpr double fadedTop = 0.08;

    explicit TranscriptPanel(Actions actions, QWidget *parent = nullptr);

    // The finalised text (already formatted) and the current hypothesis.
    void setTranscript(const QString &formatted, const QString &volatileText);
    void setPaused(bool paused);
    void setColorScheme(ColorScheme scheme);

    QString displayText() const;
    QString pauseButtonText() const;

    // Starts a move of the window run by the window system (a Wayland
    // compositor moves no window on request); by default
    // QWindow::startSystemMove. Optional: empty, or false (the window
    // system runs no such move), and the panel moves itself with the pointer.
    std::function<bool(QWindow &)> moveEffect;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void restyle();
    void renderTranscript();

    Actions m_actions;
    ColorScheme m_scheme = ColorScheme::light;
    QString m_formatted;
    QString m_volatile;
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_text = nullptr;
    QList<QWidget *> m_dividers;
    QPushButton *m_discard = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_done = nullptr;
    // The edges a press near them resizes (none inside).
    Qt::Edges edgesAt(const QPoint &point) const;

    QPoint m_dragOffset;
    // A press on the background that may become a move, and whether the
    // panel moves itself for it.
    bool m_movePressed = false;
    bool m_movingItself = false;
    // A resize the window system does not run for us: from where, what.
    Qt::Edges m_resizing;
    QRect m_resizeStart;
    QPoint m_resizePress;
};

} // namespace zelm::recording
