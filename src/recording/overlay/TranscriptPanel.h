#pragma once

#include "design/ColorScheme.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace zelm::recording {

// The floating window of the live transcript: a header with the logo, the
// title and a close button, the transcript, and discard, pause or resume,
// and done. Frameless, on top, shown without activating the app; Escape
// closes it. Main thread.
class TranscriptPanel : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> close;
        std::function<void()> discard;
        std::function<void()> togglePause;
        std::function<void()> done;
    };

    static constexpr int defaultWidth = 520;
    static constexpr int defaultHeight = 360;
    static constexpr int cornerRadius = 14;

    explicit TranscriptPanel(Actions actions, QWidget *parent = nullptr);

    // The finalised text (already formatted) and the current hypothesis.
    void setTranscript(const QString &formatted, const QString &volatileText);
    void setPaused(bool paused);
    void setColorScheme(ColorScheme scheme);

    QString displayText() const;
    QString pauseButtonText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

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
    QPoint m_dragOffset;
};

} // namespace zelm::recording
