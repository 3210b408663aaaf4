#pragma once

#include "core/Clock.h"
#include "voice/CompactVoiceContentView.h"
#include "voice/CompactVoiceModel.h"
#include "voice/VoicePanelEnvironment.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace zelm {
class MotionPreference;
}

namespace zelm::voice {

// The compact control's floating window: frameless, on top, never taking
// the application's activation on show; placed by the compositor on Wayland.
class CompactVoiceWindow final : public QWidget {
    Q_OBJECT
public:
    CompactVoiceWindow();
    // Told true when the window became active, false when it stopped being so.
    std::function<void(bool)> focusChanged;

protected:
    void changeEvent(QEvent *event) override;
};

// Drives the compact control: its model, window and content view.
class DesktopVoiceCompactPanel final : public VoiceCompactSurface {
public:
    // No feedback plays the control click. The views follow `motion`, the
    // desktop's reduce-motion preference, for as long as they live.
    DesktopVoiceCompactPanel(const CompactVoiceSnapshot &snapshot, CompactVoiceModel::Feedback feedback,
                             CompactVoiceModel::ActionHandler action, MotionPreference &motion,
                             std::function<QImage()> avatar = [] { return QImage(); },
                             Scheduler &scheduler = Scheduler::system());
    ~DesktopVoiceCompactPanel() override;

    void show(const CompactVoiceSnapshot &snapshot, std::optional<bool> dark) override;
    void hide() override;
    void close() override;
    void updateLevel(double level) override;
    bool hasKeyboardFocus() const override;

    CompactVoiceModel &model() { return m_model; }
    CompactVoiceWindow &window() { return *m_window; }
    CompactVoiceContentView &controls() { return *m_controls; }

    // Where the window was last left, kept between calls and launches.
    static inline const QString positionKey = QStringLiteral("ZelmLiveVoiceCompact");

private:
    void savePosition();

    CompactVoiceModel m_model;
    std::unique_ptr<CompactVoiceWindow> m_window;
    CompactVoiceContentView *m_controls = nullptr;
    std::function<QImage()> m_avatar;
};

} // namespace zelm::voice
