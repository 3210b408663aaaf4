#pragma once

#include "design/ColorScheme.h"

#include <QAbstractButton>

#include <functional>

namespace zelm::recording {
class AudioRecorder;
}

namespace zelm::desktop {

// The recording-in-progress control of the window's header: a red dot and
// the running time. Hidden (taking no space) while the recorder is idle;
// the time stands still while paused. Clicking opens the recorder.
class RecordToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordToolbarButton(recording::AudioRecorder &recorder, std::function<void()> openRecorder,
                                 QWidget *parent = nullptr);

    void setColorScheme(ColorScheme scheme);
    QSize sizeHint() const override;

    // Whole seconds as "m:ss"; minutes are not folded into hours.
    static QString formattedDuration(double seconds);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void follow();
    QFont durationFont() const;

    recording::AudioRecorder &m_recorder;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_hovered = false;
};

} // namespace zelm::desktop
