#pragma once

#include "desktop/tray/TrayBadge.h"
#include "desktop/tray/TrayRecording.h"
#include "desktop/tray/TrayVoicePanel.h"
#include "core/NotificationCenter.h"

#include <QStringList>

namespace zelm::test {

// The recording session as the menu sees it, driven by the test; every
// operation is written to `calls`.
class FakeRecording final : public TrayRecording {
    Q_OBJECT
public:
    TrayRecorderState state() const override { return m_state; }
    double duration() const override { return m_duration; }
    std::optional<QUuid> menuRecordingID() const override { return m_id; }
    bool isStarting() const override { return m_starting; }
    bool isStopping() const override { return m_stopping; }
    void startRecordingWithPermissions() override { calls << QStringLiteral("start"); }
    void togglePause() override { calls << QStringLiteral("togglePause"); }
    void stopAndUpload() override { calls << QStringLiteral("stopAndUpload"); }
    void cancelRecording() override { calls << QStringLiteral("cancel"); }
    void showTranscript() override { calls << QStringLiteral("showTranscript"); }
    void hideTranscript() override { calls << QStringLiteral("hideTranscript"); }

    void begin(double seconds = 0)
    {
        // Each begin() makes a new id, so calling it twice replaces one recording with another.
        // The starting and stopping flags are left alone.
        m_id = QUuid::createUuid();
        m_duration = seconds;
        m_state = TrayRecorderState::Recording;
        Q_EMIT changed();
    }
    void setState(TrayRecorderState state)
    {
        m_state = state;
        // Only Idle drops the id; a paused recording keeps it and so remains the same recording.
        if (state == TrayRecorderState::Idle)
            m_id.reset();
        Q_EMIT changed();
    }
    void setStarting(bool starting)
    {
        // Neither the state nor the id changes, so a starting recorder still reports Idle without
        // a recording.
        m_starting = starting;
        Q_EMIT changed();
    }
    void setStopping(bool stopping)
    {
        m_stopping = stopping;
        Q_EMIT changed();
    }
    // The duration moves without a change notification, as a recorder's does.
    void setDuration(double seconds) { m_duration = seconds; }

    QStringList calls;

private:
    TrayRecorderState m_state = TrayRecorderState::Idle;
    double m_duration = 0;
    std::optional<QUuid> m_id;
    bool m_starting = false;
    bool m_stopping = false;
};

// The voice panel: publishes every change on the notification center.
class FakeVoicePanel final : public TrayVoicePanel {
public:
    // The center is held by reference and must outlive the panel.
    explicit FakeVoicePanel(NotificationCenter &center) : m_center(center) {}

    // Derived from the id, so the two cannot disagree.
    bool hasSession() const override { return m_callID.has_value(); }
    std::optional<QUuid> menuCallID() const override { return m_callID; }
    bool muted() const override { return m_muted; }
    bool ending() const override { return m_ending; }
    QString connectionState() const override { return m_connection; }
    void revealCall() override { calls << QStringLiteral("reveal ") + id(); }
    void toggleMuteFromMenu() override { calls << QStringLiteral("mute ") + id(); }
    void endCall() override { calls << QStringLiteral("end ") + id(); }

    void startCall(const QString &connection = QStringLiteral("connected"))
    {
        // A new call never inherits the mute or ending flag of the one before.
        m_callID = QUuid::createUuid();
        m_connection = connection;
        m_muted = false;
        m_ending = false;
        publish();
    }
    void setMuted(bool muted)
    {
        m_muted = muted;
        publish();
    }
    void setEnding(bool ending)
    {
        m_ending = ending;
        publish();
    }
    void finishCall()
    {
        // The mute flag and connection text stay until the next startCall().
        m_callID.reset();
        m_ending = false;
        publish();
    }
    // The first eight hex digits of the UUID, enough to tell calls apart in the log, or "none"
    // without a call.
    QString id() const { return m_callID ? m_callID->toString(QUuid::WithoutBraces).left(8) : QStringLiteral("none"); }

    QStringList calls;

private:
    // The post carries no values; listeners ask the getters, so fields must be set before it.
    void publish() { m_center.post(desktopVoiceStateChangedNotification); }

    NotificationCenter &m_center;
    std::optional<QUuid> m_callID;
    bool m_muted = false;
    bool m_ending = false;
    QString m_connection;
};

class FakeBadge final : public TrayBadge {
    Q_OBJECT
public:
    int badgeCount() const override { return m_count; }
    void setCount(int count)
    {
        m_count = count;
        // Sent even when the count is unchanged, which lets a test check that repeats are ignored.
        Q_EMIT badgeCountChanged(count);
    }

private:
    int m_count = 0;
};

} // namespace zelm::test
