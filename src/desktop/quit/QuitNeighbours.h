#pragma once

// What a quit needs of subsystems that live elsewhere. Each comes with the
// honest stand-in used where the app has none: no recording, no queued
// uploads, no voice call, no onboarding sheet, no pending restart. Main
// thread, never throws.

#include "desktop/quit/TerminateReply.h"

#include <QCoro/QCoroTask>

#include <QUuid>

#include <functional>
#include <optional>

namespace zelm::desktop {

// The recording session.
class RecordingSession {
public:
    virtual ~RecordingSession() = default;
    // The recorder is recording or paused.
    virtual bool isRecording() const = 0;
    // The recorder is in its idle state.
    virtual bool isRecorderIdle() const = 0;
    // Stops the recording and hands it to the upload queue; returns at once.
    virtual void stopAndUpload() = 0;

    class None;
};

class RecordingSession::None final : public RecordingSession {
public:
    bool isRecording() const override { return false; }
    bool isRecorderIdle() const override { return true; }
    void stopAndUpload() override {}
};

// The local queue of recordings waiting to be uploaded.
class LocalRecordingQueue {
public:
    virtual ~LocalRecordingQueue() = default;
    // Entries recording, uploading, or pending and retriable automatically.
    virtual bool hasInFlightUploadWork() const = 0;
    virtual int inFlightUploadCount() const = 0;
    // Recovers stuck uploads, then (with a synchronised session and a
    // network) starts every automatically retriable one.
    virtual QCoro::Task<void> retryAllPending() = 0;

    class Empty;
};

class LocalRecordingQueue::Empty final : public LocalRecordingQueue {
public:
    bool hasInFlightUploadWork() const override { return false; }
    int inFlightUploadCount() const override { return 0; }
    QCoro::Task<void> retryAllPending() override { co_return; }
};

// The voice-call panel.
class VoicePanelControl {
public:
    virtual ~VoicePanelControl() = default;
    // A call identifier exists.
    virtual bool hasSession() const = 0;
    // Ends the call and removes the panel.
    virtual void tearDown() = 0;

    class Absent;
};

class VoicePanelControl::Absent final : public VoicePanelControl {
public:
    bool hasSession() const override { return false; }
    void tearDown() override {}
};

// The permissions onboarding sheet's part in a quit.
class OnboardingSheetQuit {
public:
    virtual ~OnboardingSheetQuit() = default;
    // An attempt identifier while the sheet is shown, else none.
    virtual std::optional<QUuid> beginTermination() = 0;
    virtual void didDecideTermination(TerminateReply reply, std::optional<QUuid> attempt) = 0;
    virtual void didReplyToTermination(bool terminate) = 0;

    class NotShown;
};

class OnboardingSheetQuit::NotShown final : public OnboardingSheetQuit {
public:
    std::optional<QUuid> beginTermination() override { return std::nullopt; }
    void didDecideTermination(TerminateReply, std::optional<QUuid>) override {}
    void didReplyToTermination(bool) override {}
};

// The restart-to-apply coordinator's part in a quit: it may change the
// answer while a relaunch is pending.
class RestartQuit {
public:
    virtual ~RestartQuit() = default;
    virtual TerminateReply didDecideTermination(TerminateReply reply) = 0;
    // Settles a deferred answer: `answer` receives whether to terminate.
    virtual void replyToTermination(bool proceed, std::function<void(bool)> answer) = 0;
    // Arms a prepared relaunch.
    virtual void applicationWillTerminate() = 0;

    class Idle;
};

class RestartQuit::Idle final : public RestartQuit {
public:
    TerminateReply didDecideTermination(TerminateReply reply) override { return reply; }
    void replyToTermination(bool proceed, std::function<void(bool)> answer) override
    {
        if (answer)
            answer(proceed);
    }
    void applicationWillTerminate() override {}
};

} // namespace zelm::desktop
