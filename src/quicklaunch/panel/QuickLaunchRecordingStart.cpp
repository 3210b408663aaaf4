// Starting a recording from the launcher, and screen captures into it.
#include "quicklaunch/panel/QuickLaunchPanel.h"

#include "quicklaunch/views/QuickLaunchWindow.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::quicklaunch {

namespace {
// A recording start is kept as one pending attempt with its own id in m_pendingStart, and it moves
// through startRecording, continueRecordingStart, beginRecording and recordingDidStart. Steps that
// resume later compare their copy with the pending one, so an attempt that was replaced or
// dismissed ends quietly. An attempt held up by the microphone resumes through microphoneChanged
// or from the prompt, and goes through the checks again from continueRecordingStart. A capture
// hides the launcher, waits for the picture in a coroutine, then puts the image into the window or
// brings back the launcher it hid.
const Logger logger("quicklaunch");
using namespace std::chrono_literals;
constexpr Duration microphoneWatchInterval = 1s;
} // namespace

// Callbacks and coroutines hold copies of an attempt, so the id decides whether a copy still
// counts. With nothing pending, no copy is current.
bool QuickLaunchPanel::isCurrent(const PendingStart &attempt) const
{
    return m_pendingStart && m_pendingStart->id == attempt.id;
}

void QuickLaunchPanel::showIfHidden()
{
    if (!isVisible())
        show();
}

void QuickLaunchPanel::startRecordingInPanel()
{
    if (m_deps.isDesktopShell && m_deps.isDesktopShell()) {
        m_searchPanel.startRecording();
        return;
    }
    startRecording(StartRoute::requestedPanel);
}

void QuickLaunchPanel::startRecording(StartRoute route)
{
    // Shown before canStart is asked, so a requested panel opens even when the recorder refuses.
    if (route == StartRoute::requestedPanel)
        showIfHidden();
    if (!m_recorder.canStart())
        return;
    const PendingStart attempt{QUuid::createUuid(), route};
    m_dataSource->setRecordingStartError(std::nullopt);
    // Replaces any earlier attempt, whose late callbacks then fail isCurrent. It must be set
    // before the next call, which returns at once for an attempt that is not pending.
    m_pendingStart = attempt;
    continueRecordingStart(attempt);
}

void QuickLaunchPanel::continueRecordingStart(PendingStart attempt)
{
    if (!isCurrent(attempt))
        return;
    // An unset isConnected counts as connected. Without a connection the attempt is dropped, not
    // kept for later.
    if (m_deps.isConnected && !m_deps.isConnected()) {
        m_pendingStart.reset();
        showIfHidden();
        return;
    }
    // The recorder may have left idle while the attempt waited for the microphone. That counts as
    // started, so the launcher closes or stays by the attempt's route and start is not called a
    // second time.
    if (m_recorder.state() != RecorderState::idle) {
        recordingDidStart(attempt);
        return;
    }
    const MicrophoneAccess access = m_microphone.check();
    switch (access) {
    case MicrophoneAccess::granted:
        beginRecording(attempt);
        break;
    case MicrophoneAccess::denied:
        // The attempt waits for the user in the permission prompt.
        m_pendingStart->waitingForMicrophone = true;
        m_microphone.promptIfNeeded();
        showIfHidden();
        // Comes after showIfHidden because watchMicrophone does nothing while the launcher is
        // hidden.
        watchMicrophone();
        track(QStringLiteral("spotlight_recording_blocked_no_mic"));
        break;
    case MicrophoneAccess::unknown:
        detach(askMicrophoneThenContinue(attempt), logger, "QuickLaunchPanel::askMicrophoneThenContinue");
        break;
    }
}

QCoro::Task<void> QuickLaunchPanel::askMicrophoneThenContinue(PendingStart attempt)
{
    // Taken before the wait, since the panel can be destroyed during it. Afterwards life is tested
    // first, because isCurrent already reads a member.
    const TaskLife life = m_guard.life();
    auto asking = m_microphone.requestAccess();
    co_await asking;
    if (!life || !isCurrent(attempt))
        co_return;
    // Writes the status only when it differs. The attempt is not marked as waiting at this point,
    // so a microphoneChanged call in between does not resume it; the call at the end of this
    // function does.
    const MicrophoneAccess now = m_microphone.check();
    if (m_microphone.status() != now)
        m_microphone.storeStatus(now);
    // Still unknown after asking: treated as refused rather than asked forever.
    if (m_microphone.check() == MicrophoneAccess::unknown) {
        m_pendingStart->waitingForMicrophone = true;
        m_microphone.promptIfNeeded();
        showIfHidden();
        watchMicrophone();
        track(QStringLiteral("spotlight_recording_blocked_no_mic"));
        co_return;
    }
    // Goes through the checks from the top, as the connection and the recorder may have changed
    // while the user was answering.
    continueRecordingStart(attempt);
}

void QuickLaunchPanel::beginRecording(PendingStart attempt)
{
    if (!isCurrent(attempt))
        return;
    if (!m_recorder.canStart())
        return;
    // The recorder outlives the panel and may report after it is gone, so the callbacks hold a
    // QPointer instead of a bare this.
    const QPointer<QuickLaunchPanel> self(this);
    const bool accepted = m_recorder.start(
        [self, attempt] {
            if (self)
                self->recordingDidStart(attempt);
        },
        [self, attempt](const QString &error) {
            // A failure of a replaced or dismissed attempt must not clear the newer one or show
            // its error. The success callback leaves this test to recordingDidStart.
            if (!self || !self->isCurrent(attempt))
                return;
            self->m_pendingStart.reset();
            self->m_dataSource->setRecordingStartError(error);
            self->showIfHidden();
        });
    // Counts accepted starts; one that is accepted and fails later is counted too.
    if (accepted)
        track(QStringLiteral("spotlight_start_recording"));
}

void QuickLaunchPanel::recordingDidStart(PendingStart attempt)
{
    if (!isCurrent(attempt))
        return;
    // Cleared first, so a second report for the same attempt returns at the check above.
    m_pendingStart.reset();
    // The microphone prompt has done its part (a start it held up may go on
    // by itself once a microphone appears): it no longer covers the recording.
    if (m_microphone.showsOnboarding())
        m_microphone.dismissOnboarding();
    // Asked again here because the interface may have changed since the start was requested; the
    // search panel then takes over from the launcher.
    if (m_deps.isDesktopShell && m_deps.isDesktopShell()) {
        hide();
        m_searchPanel.show();
        return;
    }
    // A start chosen from a row closes the launcher only now, once recording runs. One that asked
    // for the panel keeps it open.
    if (attempt.route == StartRoute::menuSelection)
        destroyPanel();
    else
        showIfHidden();
}

void QuickLaunchPanel::continueRecordingAfterMicrophonePermission()
{
    m_microphone.dismissOnboarding();
    // A held-up attempt keeps its id and route. With none pending, this is a new start that keeps
    // the panel.
    if (m_pendingStart)
        continuePendingRecordingAfterMicrophonePermission();
    else
        startRecording(StartRoute::requestedPanel);
}

void QuickLaunchPanel::continuePendingRecordingAfterMicrophonePermission()
{
    if (!m_pendingStart)
        return;
    // Cleared before continuing so that another status change does not resume the attempt twice.
    // If access is still denied, continueRecordingStart sets it again.
    m_pendingStart->waitingForMicrophone = false;
    continueRecordingStart(*m_pendingStart);
}

void QuickLaunchPanel::dismissMicrophonePermission()
{
    // With the attempt gone, a microphone found later starts nothing.
    m_pendingStart.reset();
    m_microphone.dismissOnboarding();
}

void QuickLaunchPanel::recorderChanged()
{
    if (m_window)
        m_window->view().recorderChanged();
}

void QuickLaunchPanel::microphoneChanged()
{
    // The prompt shows the new status (its green line, "Start Recording").
    if (m_window)
        m_window->view().refreshNow();
    // A start held up by the permission goes on once access is granted.
    if (m_microphone.status() == MicrophoneAccess::granted && m_pendingStart && m_pendingStart->waitingForMicrophone)
        continuePendingRecordingAfterMicrophonePermission();
    watchMicrophone();
}

void QuickLaunchPanel::watchMicrophone()
{
    // Nothing tells the app that a microphone was plugged in (the desktop
    // has no grant to announce): while the prompt asks for one, look.
    if (!m_microphoneWatch || m_microphoneWatch->isActive() || !isVisible() || !m_microphone.showsOnboarding())
        return;
    // Each tick looks once and arms the next, so a microphone plugged in is noticed after about a
    // second. The chain ends by itself when the launcher is hidden or the prompt closes.
    m_microphoneWatch->start(microphoneWatchInterval, guarded(logger, "QuickLaunchPanel.microphoneWatch", [this] {
                                 if (!isVisible() || !m_microphone.showsOnboarding())
                                     return;
                                 const MicrophoneAccess now = m_microphone.check();
                                 // Stored, the prompt and a waiting start follow.
                                 if (now != m_microphone.status())
                                     m_microphone.storeStatus(now);
                                 watchMicrophone();
                             }));
}

void QuickLaunchPanel::performCapture(platform::CaptureMode mode)
{
    if (m_deps.isDesktopShell && m_deps.isDesktopShell()) {
        m_searchPanel.capture(mode);
        return;
    }
    // An unset captureAvailable counts as available, while an unset capture never does.
    if (!m_deps.capture || (m_deps.captureAvailable && !m_deps.captureAvailable())) {
        destroyPanel();
        if (m_deps.openCaptureSettings)
            m_deps.openCaptureSettings();
        track(QStringLiteral("spotlight_capture_permission_denied"));
        return;
    }
    // A capture that brings nothing back brings back the launcher it hid.
    const bool wasVisible = isVisible();
    hidePanel();
    detach(captureInto(mode, wasVisible), logger, "QuickLaunchPanel::captureInto");
}

QCoro::Task<void> QuickLaunchPanel::captureInto(platform::CaptureMode mode, bool hidLauncher)
{
    const TaskLife life = m_guard.life();
    // The hidden panel must be off the screen before the whole screen is taken.
    if (mode == platform::CaptureMode::fullScreen && m_deps.scheduler)
        co_await sleep(*m_deps.scheduler, 200ms, life.token());
    auto capturing = m_deps.capture(mode);
    platform::CaptureOutcome outcome = co_await capturing;
    if (!life)
        co_return;
    if (outcome.succeeded()) {
        // The window can be destroyed while the capture runs, for example by a sign-out. The image
        // then opens a launcher of its own instead of being lost. A successful capture shows the
        // launcher even if it was hidden before.
        if (m_window) {
            m_window->view().injectImage(outcome.image);
            show();
        } else {
            openWithFiles({{QUuid::createUuid(), outcome.image}}, {});
        }
        track(QStringLiteral("spotlight_capture"),
              {{QStringLiteral("mode"), mode == platform::CaptureMode::fullScreen ? QStringLiteral("full_screen")
                                                                        : QStringLiteral("selection")}});
    } else if (outcome.error == platform::CaptureError::cancelled) {
        track(QStringLiteral("spotlight_capture_cancelled"));
        if (hidLauncher && m_window)
            show();
    } else {
        // An outcome that failed without naming an error is reported as captureFailed.
        const QString reason = platform::describe(outcome.error.value_or(platform::CaptureError::captureFailed));
        if (m_deps.logError)
            m_deps.logError(QStringLiteral("Screen capture failed: ") + reason);
        if (hidLauncher && m_window)
            show();
        if (m_deps.tellUser)
            m_deps.tellUser(reason);
    }
}

} // namespace zelm::quicklaunch
