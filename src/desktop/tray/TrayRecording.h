#pragma once

#include "desktop/tray/TrayRecorderState.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace zelm {

// What the menu-bar item reads and drives of the recording session, its
// recorder and the transcript overlay. Main thread.
class TrayRecording : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual TrayRecorderState state() const = 0;
    // Seconds recorded so far, paused time excluded.
    virtual double duration() const = 0;
    // The running recording; none when there is none.
    virtual std::optional<QUuid> menuRecordingID() const = 0;
    virtual bool isStarting() const = 0;
    virtual bool isStopping() const = 0;

    virtual void startRecordingWithPermissions() = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancelRecording() = 0;
    virtual void showTranscript() = 0;
    virtual void hideTranscript() = 0;

    // The recording the shared tray item shows, installed by the app before
    // the tray is made; none until then.
    static void installShared(TrayRecording &recording);
    static TrayRecording *shared();

    // Until recording is installed: always idle; starting one says so in
    // the log and does nothing.
    class Absent;

Q_SIGNALS:
    // The state, the running recording, or the starting or stopping flag
    // changed (not the duration, which is read on every tick).
    void changed();
};

class TrayRecording::Absent final : public TrayRecording {
    Q_OBJECT
public:
    using TrayRecording::TrayRecording;

    TrayRecorderState state() const override { return TrayRecorderState::Idle; }
    double duration() const override { return 0; }
    std::optional<QUuid> menuRecordingID() const override { return std::nullopt; }
    bool isStarting() const override { return false; }
    bool isStopping() const override { return false; }
    void startRecordingWithPermissions() override;
    void togglePause() override {}
    void stopAndUpload() override {}
    void cancelRecording() override {}
    void showTranscript() override {}
    void hideTranscript() override {}
};

} // namespace zelm
