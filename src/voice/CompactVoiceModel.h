#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>

namespace zelm::voice {

// One call at one moment, as the compact control shows it.
struct CompactVoiceSnapshot {
    QUuid callID;
    QString status;
    bool muted = false;
    bool live = false;
    bool ending = false;
    bool failed = false;
    bool canRetry = false;
    bool operator==(const CompactVoiceSnapshot &) const = default;
};

// Left to right, also the keyboard order.
enum class CompactVoiceControl { microphone, nimbet, end };
inline constexpr std::array allCompactVoiceControls{CompactVoiceControl::microphone, CompactVoiceControl::nimbet,
                                                    CompactVoiceControl::end};

enum class CompactVoiceAction { toggleMute, returnToCall, retry, end };

enum class CompactVoicePresentation { hidden, compact };

// Whether the compact control belongs on screen: never before the call
// started or while it ends; a composer call only while the app is in the
// background or the control itself has the keyboard.
CompactVoicePresentation compactPresentation(bool hasSession, bool ending, bool appActive,
                                             const std::optional<QString> &origin, bool compactHasFocus);

// The compact control's observable state. Every setter notifies only on a
// real change. Main thread.
class CompactVoiceModel : public QObject {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(const QUuid &, CompactVoiceAction)>;
    using Feedback = std::function<void()>;

    explicit CompactVoiceModel(CompactVoiceSnapshot snapshot, QObject *parent = nullptr);

    const CompactVoiceSnapshot &snapshot() const { return m_snapshot; }
    double level() const { return m_level; }
    const QImage &avatar() const { return m_avatar; }
    std::optional<CompactVoiceControl> hovered() const { return m_hovered; }
    std::optional<CompactVoiceControl> pressed() const { return m_pressed; }
    std::optional<CompactVoiceControl> focused() const { return m_focused; }
    bool keyboardFocusActive() const { return m_keyboardFocusActive; }

    void setSnapshot(const CompactVoiceSnapshot &snapshot);
    void setLevel(double level);
    void setAvatar(const QImage &avatar);
    void setHovered(std::optional<CompactVoiceControl> control);
    void setPressed(std::optional<CompactVoiceControl> control);
    void setFocused(std::optional<CompactVoiceControl> control);
    void setKeyboardFocusActive(bool active);

    QString status() const;
    bool canMute() const;
    bool enabled(CompactVoiceControl control) const;
    CompactVoiceAction actionFor(CompactVoiceControl control) const;
    // Feedback then the action, with the call shown now; nothing when the
    // control is disabled. True when it acted.
    bool activate(CompactVoiceControl control, const Feedback &feedback, const ActionHandler &action) const;

    // 0 when not live or failed; steady 0.1 with reduced motion; else
    // 0.08 rising to 0.20 with the level.
    double activityRingOpacity(bool reduceMotion) const;

signals:
    void changed();

private:
    template <class T> void assign(T &field, const T &value);

    CompactVoiceSnapshot m_snapshot;
    double m_level = 0;
    QImage m_avatar;
    std::optional<CompactVoiceControl> m_hovered;
    std::optional<CompactVoiceControl> m_pressed;
    std::optional<CompactVoiceControl> m_focused;
    bool m_keyboardFocusActive = false;
};

} // namespace zelm::voice
