/*
 * Wires one recorder, session, dictation and transcript overlay together and hands them to the
 * rest of the app through small adapters. The service object owns these pieces; the session gets
 * pointers to the recorder and transcriber plus a set of callbacks that reach the app's shared
 * services when called. Commands from the tray, the shortcuts and the web page all end in the same
 * session, and state flows back from the recorder's and store's signals as bare "changed" notices,
 * after which the listener reads the values again. Parts are built from the recorder outwards and
 * taken down in the reverse direction, because the outer ones hold plain references to the inner
 * ones.
 */
#include "app/recording/RecordingServices.h"

#include "app/notifications/NotificationServices.h"
#include "app/permissions/PermissionServices.h"
#include "app/recording/WebEngineDictationPage.h"
#include "app/shortcuts/ShortcutServices.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/WiringAudit.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "design/Appearance.h"
#include "desktop/chrome/RecordToolbarButton.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/state/DesktopUIState.h"
#include "platform/shell/TaskbarIcon.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/capture/SystemAudioCapture.h"
#include "recording/dictation/ComposerDictation.h"
#include "recording/overlay/TranscriptOverlay.h"
#include "recording/overlay/TranscriptPanel.h"
#include "recording/session/RecordingSession.h"
#include "recording/speech/SpeechTranscriber.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"
#include "webview/policy/WebAppOrigin.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QWebEngineView>

namespace zelm::app {

namespace {
const Logger logger("recording");

using Access = recording::RecordingSession::Access;

// The switch has no default, so a compiler that checks enum switches can point here when a status
// is added. Whatever is not matched ends as unknown, never as granted.
Access fromStatus(platform::PermissionStatus status)
{
    switch (status) {
    case platform::PermissionStatus::granted: return Access::granted;
    case platform::PermissionStatus::denied: return Access::denied;
    case platform::PermissionStatus::unknown: break;
    }
    return Access::unknown;
}

// Inverse of fromStatus: each of the three values survives a round trip, so a status the session
// stores reads back as the same access.
platform::PermissionStatus toStatus(Access access)
{
    switch (access) {
    case Access::granted: return platform::PermissionStatus::granted;
    case Access::denied: return platform::PermissionStatus::denied;
    case Access::unknown: break;
    }
    return platform::PermissionStatus::unknown;
}

// Every permission read and write in this code goes through this one manager, so what the session
// stores is what later checks and other readers of the manager work from.
permissions::PermissionsManager &permissionsModel()
{
    return PermissionServices::shared().manager();
}

// Quit, launch and activation read the session through this.
class LifecycleRecording final : public RecordingSession {
public:
    // The base class is this namespace's own RecordingSession interface, while the qualified
    // recording::RecordingSession is the real session. Only a reference is held, so this adapter
    // has to be destroyed before the session.
    explicit LifecycleRecording(recording::RecordingSession &session) : m_session(session) {}
    bool isRecording() const override { return m_session.isRecording(); }
    bool isRecorderIdle() const override
    {
        // Reads the recorder rather than the session: a paused recorder is not idle here, whatever
        // isRecording() answers.
        return m_session.recorder().state() == recording::AudioRecorder::State::idle;
    }
    void stopAndUpload() override { m_session.stopAndUpload(); }

private:
    recording::RecordingSession &m_session;
};

// The tray's view of a recording. It caches nothing: each getter asks the session or recorder
// again, so the tray only needs to be told that something changed. It refers to both the session
// and the overlay and must go before either.
class SessionTrayRecording final : public TrayRecording {
public:
    SessionTrayRecording(recording::RecordingSession &session, recording::TranscriptOverlay &overlay)
        : m_session(session), m_overlay(overlay)
    {
        // Two sources feed the one changed() signal, because state() and duration() come from the
        // recorder while isStarting(), isStopping() and the menu's recording come from the
        // session. Listening to one alone could leave some of the tray's rows stale.
        connectGuarded(&session, &recording::RecordingSession::changed, this, logger, "TrayRecording::session",
                       [this] { Q_EMIT changed(); });
        connectGuarded(&session.recorder(), &recording::AudioRecorder::stateChanged, this, logger,
                       "TrayRecording::recorder", [this](recording::AudioRecorder::State) { Q_EMIT changed(); });
    }

    TrayRecorderState state() const override
    {
        switch (m_session.recorder().state()) {
        case recording::AudioRecorder::State::recording: return TrayRecorderState::Recording;
        case recording::AudioRecorder::State::paused: return TrayRecorderState::Paused;
        case recording::AudioRecorder::State::idle: break;
        }
        return TrayRecorderState::Idle;
    }
    double duration() const override { return m_session.recorder().duration(); }
    std::optional<QUuid> menuRecordingID() const override { return m_session.menuRecordingID(); }
    bool isStarting() const override { return m_session.isStarting(); }
    bool isStopping() const override { return m_session.isStopping(); }
    void startRecordingWithPermissions() override { m_session.startRecordingWithPermissions(); }
    void togglePause() override { m_session.togglePause(); }
    void stopAndUpload() override { m_session.stopAndUpload(); }
    void cancelRecording() override { m_session.cancelRecording(); }
    void showTranscript() override { m_overlay.show(); }
    void hideTranscript() override { m_overlay.hide(); }

private:
    recording::RecordingSession &m_session;
    recording::TranscriptOverlay &m_overlay;
};

void showAlert(const QString &text, const QString &informativeText)
{
    // Not a nested loop: the window under it may close while it is up.
    auto *box = new QMessageBox(QMessageBox::Warning, text, text, QMessageBox::Ok, QApplication::activeWindow());
    // No pointer to the box is kept, so it has to free itself when closed. If the active window
    // that parents it is destroyed first, Qt deletes the box along with it; with no active window
    // it has no parent.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(informativeText);
    // open() returns at once, so the caller carries on while the alert is still showing and learns
    // nothing of when it was dismissed.
    box->open();
}

// Builds the session's links to the app. The recorder and transcriber are passed on as raw
// pointers, so both must outlive the session. The other services are looked up inside the
// callbacks, at the time of each call, so building this struct does not itself reach for them.
recording::RecordingSession::Dependencies sessionDependencies(recording::AudioRecorder &recorder,
                                                              recording::SpeechTranscriber &transcriber,
                                                              std::function<bool()> hasVoiceCall)
{
    recording::RecordingSession::Dependencies deps;
    deps.recorder = &recorder;
    deps.transcriber = &transcriber;
    deps.makeSystemAudioCapture = [] { return std::make_unique<recording::SystemAudioCapture>(); };
    deps.finalizeRecording = [](const QString &id, double durationMs, const std::optional<QString> &transcript) {
        recording::LocalRecordingStore::shared().finalizeRecording(id, durationMs, transcript);
    };
    deps.startUpload = [](const QString &id) { recording::LocalRecordingStore::shared().startUpload(id); };
    deps.beginUploadNavigation = [](const QString &id) { recording::RecordingUploadNavigation::shared().begin(id); };
    deps.isMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    // Moved, so the parameter must not be used after this point.
    deps.hasVoiceCall = std::move(hasVoiceCall);
    deps.isConnected = [] { return auth::NetworkMonitor::shared().isConnected(); };
    deps.showAlert = showAlert;
    deps.notifyUser = [](const QString &title, const QString &body) {
        NotificationServices::shared().manager().send(title, body);
    };
    deps.checkMicrophone = [] { return fromStatus(permissionsModel().checkMicrophone()); };
    // There is no per-application grant on this computer: an input that
    // appears is access given.
    deps.requestMicrophoneAccess = []() -> QCoro::Task<bool> {
        // Nothing is awaited, so the answer is the current status and no prompt is shown. Both
        // denied and unknown give false. The lambda captures nothing, which matters for a
        // coroutine: captures live in the lambda object and not in the coroutine's frame.
        co_return permissionsModel().checkMicrophone() == platform::PermissionStatus::granted;
    };
    deps.storeMicrophoneStatus = [](Access access) { permissionsModel().setMicrophoneStatus(toStatus(access)); };
    deps.promptForMicrophone = [] { permissionsModel().promptForMicrophoneIfNeeded(); };
    deps.storeSystemAudioStatus = [](Access access) { permissionsModel().setSystemAudioStatus(toStatus(access)); };
    deps.storeSpeechRecognitionStatus = [](Access access) {
        permissionsModel().setSpeechRecognitionStatus(toStatus(access));
    };
    deps.setTaskbarRecording = [](bool recording) { TaskbarIcon::shared().setRecording(recording); };
    deps.track = [](const QString &name, const QMap<QString, QString> &metadata) {
        telemetry::Analytics::shared().track(name, metadata);
    };
    // Two levels come out of this: error stays Error, and any other level is logged as Warn.
    deps.log = [](const QString &message, recording::RecordingSession::LogLevel level) {
        telemetry::Analytics::shared().log(message,
                                           level == recording::RecordingSession::LogLevel::error
                                               ? telemetry::Analytics::LogLevel::Error
                                               : telemetry::Analytics::LogLevel::Warn,
                                           QStringLiteral("recording"));
    };
    deps.reportError = [](const QString &description, const QMap<QString, QString> &tags, const QVariantMap &extras) {
        telemetry::CrashReporter::shared().captureError(description, tags, extras);
    };
    // Has to stay after the last assignment, since a callback set below this line would be noted
    // as missing although the session receives it.
    WiringAudit::shared().note(deps.missing());
    return deps;
}
} // namespace

// The recorder and transcriber are made in the initialiser list because the body dereferences both
// to build the session.
RecordingServices::RecordingServices()
    : m_recorder(std::make_unique<recording::AudioRecorder>()),
      m_transcriber(std::make_unique<recording::SpeechTranscriber>())
{
    // The lambda captures this instead of copying m_hasVoiceCall, so the session's question is
    // answered by whatever the member holds at that moment, even if it is replaced after
    // construction.
    m_session = std::make_unique<recording::RecordingSession>(sessionDependencies(*m_recorder, *m_transcriber, [this] { return m_hasVoiceCall(); }));
    // Dictation gets a transcriber of its own, so it does not share one with a recording's
    // session.
    m_dictationTranscriber = std::make_unique<recording::SpeechTranscriber>();
    recording::ComposerDictation::Dependencies dictation;
    dictation.transcriber = m_dictationTranscriber.get();
    // A yes or no is all that arrives here, so dictation stores granted or denied and never puts
    // the status back to unknown.
    dictation.storeSpeechRecognition = [](bool authorized) {
        permissionsModel().setSpeechRecognitionStatus(authorized ? platform::PermissionStatus::granted
                                                                 : platform::PermissionStatus::denied);
    };
    // Must come before the move on the next line, which leaves the struct's contents unspecified.
    WiringAudit::shared().note(dictation.missing());
    m_dictation = std::make_unique<recording::ComposerDictation>(std::move(dictation));
    m_overlay = std::make_unique<recording::TranscriptOverlay>(*m_session);
    Appearance &appearance = Appearance::shared();
    // The signal connected below reports only later changes, so the present scheme is applied by
    // hand first.
    m_overlay->setColorScheme(appearance.colorScheme());
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, this, logger, "RecordingServices::scheme",
                   [this](ColorScheme scheme) { m_overlay->setColorScheme(scheme); });
    // The two adapters come last, since they bind references to the session and, for the tray, the
    // overlay.
    m_lifecycle = std::make_unique<LifecycleRecording>(*m_session);
    m_tray = std::make_unique<SessionTrayRecording>(*m_session, *m_overlay);
}

RecordingServices::~RecordingServices()
{
    // Teardown order matters. The overlay is hidden while the session behind it still exists, then
    // the adapters go, then the overlay, dictation and finally the session. The recorder and both
    // transcribers are not reset here: as members they live until this body has finished, so the
    // pointers held by the session and the dictation stay valid throughout.
    m_overlay->hide();
    m_tray.reset();
    m_lifecycle.reset();
    m_overlay.reset();
    m_dictation.reset();
    m_session.reset();
}

RecordingServices &RecordingServices::shared()
{
    return ServiceRoot::current().instance<RecordingServices>([] { return std::make_unique<RecordingServices>(); });
}

// Does nothing for a null window or one that is not a QMainWindow, and openRecorder is then
// dropped. Otherwise the button becomes a child of the window's menu bar, which Qt creates on
// request if there is none yet, and is deleted with it.
void RecordingServices::installToolbarButton(QWidget *window, std::function<void()> openRecorder)
{
    auto *mainWindow = qobject_cast<QMainWindow *>(window);
    if (!mainWindow)
        return;
    QMenuBar *titleBar = mainWindow->menuBar();
    auto *button = new desktop::RecordToolbarButton(*m_recorder, std::move(openRecorder), titleBar);
    Appearance &appearance = Appearance::shared();
    button->setColorScheme(appearance.colorScheme());
    // The button itself is the receiver, not this service, since the lambda uses the button's
    // pointer and the button may go away with its window first.
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, button, logger, "RecordingServices::buttonScheme",
                   [button](ColorScheme scheme) { button->setColorScheme(scheme); });
    titleBar->setCornerWidget(button, Qt::TopRightCorner);
}

bool RecordingServices::dictationAvailable() const
{
    // Asks the transcriber used for dictation, not the one that belongs to the recording session.
    return m_dictationTranscriber->isAvailable();
}

namespace {

// What the global shortcuts read of the recording session and start on it.
class RecorderForShortcuts final : public ShortcutRecorder {
public:
    // Looks the service up on each call instead of keeping a reference as the tray's adapter does,
    // so this object can be created before RecordingServices exists.
    shortcuts::HotkeyRecorderState state() const override
    {
        switch (RecordingServices::shared().recorder().state()) {
        case recording::AudioRecorder::State::recording: return shortcuts::HotkeyRecorderState::recording;
        case recording::AudioRecorder::State::paused: return shortcuts::HotkeyRecorderState::paused;
        case recording::AudioRecorder::State::idle: break;
        }
        return shortcuts::HotkeyRecorderState::idle;
    }
    void startWithPermissions() override { RecordingServices::shared().session().startRecordingWithPermissions(); }
};

} // namespace

void installRecordingBridge()
{
    // The shortcuts receive a plain pointer; the object belongs to the ServiceRoot, not to them.
    setShortcutRecorder(
        &ServiceRoot::current().instance<RecorderForShortcuts>([] { return std::make_unique<RecorderForShortcuts>(); }));
    // No optional reload while a recording or a dictation is under way.
    RecordingServices &shared = RecordingServices::shared();
    // Any one condition is enough to report work. Starting and stopping are asked separately from
    // recording, so the moments on either side of a recording count too; with the session quiet, a
    // dictation in any state but idle still answers true.
    desktop::DesktopReloadCoordinator::shared().addNativeWorkCheck(&shared, [&shared] {
        const recording::RecordingSession &session = shared.session();
        return session.isRecording() || session.isStarting() || session.isStopping()
               || shared.dictation().state() != recording::ComposerDictation::State::idle;
    });
}

// The callback carries no data: the listener reads state, duration and recovery again when called.
// A null context or an empty function makes no connection, because calling an empty std::function
// would throw.
void RecordingServices::observeRecordingState(QObject *context, std::function<void()> changed)
{
    if (!context || !changed)
        return;
    connectGuarded(m_recorder.get(), &recording::AudioRecorder::stateChanged, context, logger,
                   "RecordingServices::stateChanged", [changed] { changed(); });
    // The store is watched as well because recoveryAvailable() is answered from it, and that can
    // change while the recorder's state does not.
    connectGuarded(&recording::LocalRecordingStore::shared(), &recording::LocalRecordingStore::recordingsChanged, context,
                   logger, "RecordingServices::recordingsChanged", [changed] { changed(); });
}

bool RecordingServices::recoveryAvailable() { return recording::LocalRecordingStore::shared().hasRecoverableRecordings(); }

webview::BridgeRecorderState RecordingTabBridge::state() const
{
    switch (RecordingServices::shared().recorder().state()) {
    case recording::AudioRecorder::State::recording: return webview::BridgeRecorderState::recording;
    case recording::AudioRecorder::State::paused: return webview::BridgeRecorderState::paused;
    case recording::AudioRecorder::State::idle: break;
    }
    return webview::BridgeRecorderState::idle;
}

// The recorder's value is passed on without conversion, the same number the tray reads.
double RecordingTabBridge::durationSeconds() const { return RecordingServices::shared().recorder().duration(); }

bool RecordingTabBridge::recoveryAvailable() const { return RecordingServices::recoveryAvailable(); }

void RecordingTabBridge::observe(QObject *context, std::function<void()> changed)
{
    RecordingServices::shared().observeRecordingState(context, std::move(changed));
}

// Same entry point as the tray and the shortcuts, so a start from the page goes through the same
// permission steps.
void RecordingTabBridge::startHeadless() { RecordingServices::shared().session().startRecordingWithPermissions(); }

void RecordingTabBridge::togglePause() { RecordingServices::shared().session().togglePause(); }

void RecordingTabBridge::stopAndUpload() { RecordingServices::shared().session().stopAndUpload(); }

void RecordingTabBridge::cancel() { RecordingServices::shared().session().cancelRecording(); }

// Affects the overlay only; the recording carries on.
void RecordingTabBridge::hideTranscriptOverlay() { RecordingServices::shared().overlay().hide(); }

bool DictationTabBridge::available() const { return RecordingServices::shared().dictationAvailable(); }

bool DictationTabBridge::targets(const QObject *view) const
{
    // Without the null check, a null view would match whenever the dictation has no view of its
    // own.
    return view && RecordingServices::shared().dictation().view() == view;
}

void DictationTabBridge::start(QObject *view)
{
    std::unique_ptr<WebEngineDictationPage> page = WebEngineDictationPage::of(view, webview::WebAppOrigin::build());
    if (!page)
        logger.notice(QStringLiteral("dictation refused: the asking page is not of the web app's origin"));
    RecordingServices::shared().dictation().start(std::move(page));
}

// Neither this nor cancel() takes a view, so they act on the one shared dictation whichever page
// asks; targets() tells a caller whether it is theirs.
void DictationTabBridge::stop() { RecordingServices::shared().dictation().stop(); }

void DictationTabBridge::cancel() { RecordingServices::shared().dictation().cancel(); }

} // namespace zelm::app

#include "moc_RecordingServices.cpp"
