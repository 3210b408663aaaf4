#pragma once

#include "app/lifecycle/LifecycleNeighbours.h"
#include "desktop/tray/TrayRecording.h"
#include "webview/tab/DictationBridge.h"
#include "webview/tab/RecorderBridge.h"

#include <QObject>

class QWidget;

#include <functional>
#include <memory>

namespace zelm::recording {
class AudioRecorder;
class ComposerDictation;
class RecordingSession;
class SpeechTranscriber;
class TranscriptOverlay;
} // namespace zelm::recording

namespace zelm::app {

// Recording in the running app: the recorder with the computer's sound and
// the live transcriber under the session, the transcript overlay, dictation
// into the web composer, and what the tray, quit, launch and the page see of
// them. One per process (a ServiceRoot instance). Main thread.
class RecordingServices : public QObject {
    Q_OBJECT
public:
    RecordingServices();
    ~RecordingServices() override;

    static RecordingServices &shared();

    recording::RecordingSession &session() { return *m_session; }
    recording::ComposerDictation &dictation() { return *m_dictation; }
    recording::TranscriptOverlay &overlay() { return *m_overlay; }
    recording::AudioRecorder &recorder() { return *m_recorder; }
    // What quit, launch and activation use.
    RecordingSession &lifecycle() { return *m_lifecycle; }
    // What the tray item shows and drives.
    TrayRecording &tray() { return *m_tray; }
    // The running recording's time at the right of `window`'s title bar (its
    // menu bar); a click runs `openRecorder` (the app opens the quick-launch
    // panel, whose recording section drives it). Nothing for a widget that is
    // not a main window.
    void installToolbarButton(QWidget *window, std::function<void()> openRecorder);
    // Calls `changed` whenever the recorder's state or the recordings
    // awaiting recovery change, until `context` goes: what the pages that
    // show the recording follow.
    void observeRecordingState(QObject *context, std::function<void()> changed);
    // Recordings cut short that the recovery menu offers.
    static bool recoveryAvailable();
    // The speech model is installed: the page may offer dictation.
    bool dictationAvailable() const;
    // Whether a live voice call holds the microphone (none until set).
    void setHasVoiceCall(std::function<bool()> hasVoiceCall) { m_hasVoiceCall = std::move(hasVoiceCall); }

private:
    std::unique_ptr<recording::AudioRecorder> m_recorder;
    std::unique_ptr<recording::SpeechTranscriber> m_transcriber;
    std::unique_ptr<recording::RecordingSession> m_session;
    std::unique_ptr<recording::SpeechTranscriber> m_dictationTranscriber;
    std::unique_ptr<recording::ComposerDictation> m_dictation;
    std::unique_ptr<recording::TranscriptOverlay> m_overlay;
    std::unique_ptr<RecordingSession> m_lifecycle;
    std::unique_ptr<TrayRecording> m_tray;
    std::function<bool()> m_hasVoiceCall = [] { return false; };
};

// The global shortcuts read and start the recording session from here; the
// reload coordinator waits while a recording or a dictation is under way.
void installRecordingBridge();

// The page's recorder: the shared recording session and transcript window.
class RecordingTabBridge final : public webview::RecorderBridge {
public:
    webview::BridgeRecorderState state() const override;
    double durationSeconds() const override;
    bool recoveryAvailable() const override;
    void observe(QObject *context, std::function<void()> changed) override;
    void startHeadless() override;
    void togglePause() override;
    void stopAndUpload() override;
    void cancel() override;
    void hideTranscriptOverlay() override;
};

// The page's dictation, into a web view of the web app's origin only.
class DictationTabBridge final : public webview::DictationBridge {
public:
    bool available() const override;
    bool targets(const QObject *view) const override;
    void start(QObject *view) override;
    void stop() override;
    void cancel() override;
};

} // namespace zelm::app
