#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace zelm {

// Posted on NotificationCenter::defaultCenter() at every state publication
// of the voice panel.
inline const QString desktopVoiceStateChangedNotification = QStringLiteral("zelm.desktopVoiceStateChanged");

// What the menu-bar item reads and drives of the voice-call panel. Main
// thread; its changes arrive as desktopVoiceStateChangedNotification.
class TrayVoicePanel {
public:
    virtual ~TrayVoicePanel() = default;

    // A call identifier exists.
    virtual bool hasSession() const = 0;
    // The call, when it belongs to the current web session and the user is
    // signed in; none otherwise.
    virtual std::optional<QUuid> menuCallID() const = 0;
    virtual bool muted() const = 0;
    virtual bool ending() const = 0;
    // As the voice page reports it, "connected" for one.
    virtual QString connectionState() const = 0;

    virtual void revealCall() = 0;
    virtual void toggleMuteFromMenu() = 0;
    virtual void endCall() = 0;

    // Until voice calls are installed: never a call.
    class Absent;
};

class TrayVoicePanel::Absent final : public TrayVoicePanel {
public:
    bool hasSession() const override { return false; }
    std::optional<QUuid> menuCallID() const override { return std::nullopt; }
    bool muted() const override { return false; }
    bool ending() const override { return false; }
    QString connectionState() const override { return {}; }
    void revealCall() override {}
    void toggleMuteFromMenu() override {}
    void endCall() override {}
};

} // namespace zelm
