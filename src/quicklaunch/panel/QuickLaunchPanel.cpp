/*
 * Opens, hides and tears down the launcher window, and connects what happens in it to the rest of
 * the program. In the desktop shell show() and toggle() hand over to the search panel; otherwise
 * show() starts the data source and builds a window whose view model and ViewActions call back
 * into the panel. Hiding keeps the window and its state, while destroying drops it and stops the
 * data source, so the next show() builds a new one. Attachments for a new window wait in
 * m_pendingImages and m_pendingFiles until buildWindow() takes them.
 */
#include "quicklaunch/panel/QuickLaunchPanel.h"

#include "quicklaunch/model/QuickLaunchPlacement.h"
#include "quicklaunch/model/QuickLaunchRecordingsSection.h"
#include "quicklaunch/views/QuickLaunchTextField.h"
#include "quicklaunch/views/QuickLaunchWindow.h"

#include "core/WiringAudit.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace zelm::quicklaunch {

namespace {
const Logger logger("quicklaunch");

// An unset function reads as false, so without isDesktopShell the panel uses its own window.
template <class F>
bool call(const F &f)
{
    return f && f();
}

// The screen the user is working on: the one under the pointer, else the
// primary one.
QScreen *launcherScreen()
{
    // No screen is found when the pointer lies outside them all. The primary screen can be null
    // too, which show() checks before placing the window.
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}
} // namespace

QStringList QuickLaunchPanel::Dependencies::missing() const
{
    // makeIndicators is not listed although buildWindow() passes it on, so leaving it unset is not
    // reported here.
    return MissingDependencies(QStringLiteral("QuickLaunchPanel"))
        .require("dataSource.client", dataSource.client)
        .require("dataSource.defaults", dataSource.defaults)
        .require("dataSource.scheduler", dataSource.scheduler)
        .require("dataSource.search", dataSource.search)
        .require("dataSource.logWarning", dataSource.logWarning)
        .require("dataSource.canStartRecording", dataSource.canStartRecording)
        .require("dataSource.approvalsBadgeCount", dataSource.approvalsBadgeCount)
        .require("dataSource.screenCaptureAvailable", dataSource.screenCaptureAvailable)
        .require("scheduler", scheduler)
        .require("defaults", defaults)
        .require("isDesktopShell", isDesktopShell)
        .require("isConnected", isConnected)
        .require("isSynced", isSynced)
        .require("captureAvailable", captureAvailable)
        .require("capture", capture)
        .require("openCaptureSettings", openCaptureSettings)
        .require("showMainWindow", showMainWindow)
        .require("navigateHome", navigateHome)
        .require("navigateToThread", navigateToThread)
        .require("navigateToPath", navigateToPath)
        .require("createAndOpenDocument", createAndOpenDocument)
        .require("startSignIn", startSignIn)
        .require("openExternalUrl", openExternalUrl)
        .require("copyText", copyText)
        .require("prefersDark", prefersDark)
        .require("newChat", newChat)
        .require("newTask", newTask)
        .require("track", track)
        .require("logError", logError)
        .require("tellUser", tellUser)
        .require("colorScheme", colorScheme)
        .require("shortcutFor", shortcutFor)
        .names();
}

// The panel's recorder, microphone and captures as its window's content
// drives them. The recorder reads idle while the desktop shell is the
// interface (its search panel shows the recording there). The window may
// outlive the panel by a turn: the panel is guarded, the recorder outlives
// both.
class QuickLaunchPanel::ViewActions final : public QuickLaunchViewActions {
public:
    // The recorder is bound directly instead of through the panel, so the calls that need just the
    // recorder still work once m_panel has become null.
    explicit ViewActions(QuickLaunchPanel &panel) : m_panel(&panel), m_recorder(panel.m_recorder) {}

    RecorderState recorderState() const override
    {
        // A panel that is gone reads as idle as well, so its window shows no recording in its last
        // turn.
        if (!m_panel || call(m_panel->m_deps.isDesktopShell))
            return RecorderState::idle;
        return m_recorder.state();
    }
    // The duration and the list pass straight through; the desktop shell check applies to the
    // state alone.
    double recordingDuration() const override { return m_recorder.durationSeconds(); }
    std::vector<QuickLaunchRecording> recordings() const override { return m_recorder.recordings(); }
    void togglePause() override { m_recorder.togglePause(); }
    void stopAndUpload() override { m_recorder.stopAndUpload(); }
    void cancelRecording() override { m_recorder.cancel(); }
    void retryUpload(const QString &id) override { m_recorder.retryUpload(id); }
    void discardRecording(const QString &id) override { m_recorder.discardRecording(id); }

    bool microphoneGranted() const override
    {
        // Without the panel there is no microphone object to ask, and the answer is not granted.
        return m_panel && m_panel->m_microphone.status() == MicrophoneAccess::granted;
    }
    void startRecordingAfterMicrophonePermission() override
    {
        if (m_panel)
            m_panel->continueRecordingAfterMicrophonePermission();
    }
    void dismissMicrophonePermission() override
    {
        if (m_panel)
            m_panel->dismissMicrophonePermission();
    }
    void openMicrophoneSettings() override
    {
        if (m_panel)
            m_panel->m_microphone.openSettings();
    }

    void captureFullScreen() override
    {
        if (m_panel)
            m_panel->performCapture(platform::CaptureMode::fullScreen);
    }
    void captureSelection() override
    {
        if (m_panel)
            m_panel->performCapture(platform::CaptureMode::selection);
    }

private:
    // Becomes null by itself when the panel is destroyed, so a method that reaches into the panel
    // has to test it first.
    QPointer<QuickLaunchPanel> m_panel;
    QuickLaunchRecorder &m_recorder;
};

QuickLaunchPanel::QuickLaunchPanel(Dependencies dependencies, QuickLaunchMicrophone &microphone,
                                   QuickLaunchRecorder &recorder, QuickLaunchSearchPanel &searchPanel, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_microphone(microphone)
    , m_recorder(recorder)
    , m_searchPanel(searchPanel)
{
    // Built from m_deps, since the constructor's parameter has already been moved from.
    m_dataSource = std::make_unique<QuickLaunchDataSource>(m_deps.dataSource);
    if (m_deps.colorScheme)
        m_scheme = m_deps.colorScheme();
    connectGuarded(&m_microphone, &QuickLaunchMicrophone::changed, this, logger, "QuickLaunchPanel.microphone",
                   [this] { microphoneChanged(); });
    // The timer needs a scheduler; without one m_microphoneWatch stays null.
    if (m_deps.scheduler)
        m_microphoneWatch = std::make_unique<ScopedTimer>(*m_deps.scheduler);
    // The panel listens to its own signal, so a path that shows the window starts the watch by
    // emitting visibilityChanged(true) and need not call it.
    connectGuarded(this, &QuickLaunchPanel::visibilityChanged, this, logger, "QuickLaunchPanel.watchMicrophone",
                   [this](bool visible) {
                       if (visible)
                           watchMicrophone();
                   });
}

QuickLaunchPanel::~QuickLaunchPanel()
{
    // Deleted at once and not on a later turn: the window points to the data source, which is
    // destroyed with the panel's members right after this body.
    if (m_window)
        delete m_window.data();
}

void QuickLaunchPanel::track(const QString &event, const Metadata &metadata)
{
    if (m_deps.track)
        m_deps.track(event, metadata);
}

QWidget *QuickLaunchPanel::window() const { return m_window.data(); }

bool QuickLaunchPanel::isVisible() const { return m_window && m_window->isVisible(); }

void QuickLaunchPanel::setColorScheme(ColorScheme scheme)
{
    // Kept even without a window, because buildWindow() gives the stored scheme to the next one.
    m_scheme = scheme;
    if (m_window)
        m_window->setColorScheme(scheme);
}

void QuickLaunchPanel::setReduceMotion(bool reduce)
{
    // Remembered for the same reason; buildWindow() applies it to a new view.
    m_reduceMotion = reduce;
    if (m_window)
        m_window->view().setReduceMotion(reduce);
}

void QuickLaunchPanel::buildWindow()
{
    // The order matters beyond display: the view model picks an interrupted recording by its
    // position in this list, so it must be the order the rows are shown in.
    auto partialIds = [this] {
        std::vector<QuickLaunchRecording> partials;
        for (const QuickLaunchRecording &r : m_recorder.recordings())
            if (r.isPartial)
                partials.push_back(r);
        // Newest first; recordings with equal times keep the recorder's order, so rows do not swap
        // places between two calls.
        std::stable_sort(partials.begin(), partials.end(), [](const auto &a, const auto &b) {
            return a.createdAt > b.createdAt;
        });
        QStringList ids;
        for (const QuickLaunchRecording &r : partials)
            ids << r.id;
        return ids;
    };
    // The callbacks that act on the panel hold this guarded pointer and do nothing once the panel
    // is gone.
    const QPointer<QuickLaunchPanel> self(this);
    QuickLaunchViewModel::Dependencies model;
    model.dataSource = m_dataSource.get();
    model.isSynced = m_deps.isSynced;
    model.isConnected = m_deps.isConnected;
    // A paused recording counts as active, as any state but idle does. The desktop shell hides it
    // here just as ViewActions::recorderState() does, so the command rows and the state agree.
    model.recordingActive = [this] {
        return !call(m_deps.isDesktopShell) && m_recorder.state() != RecorderState::idle;
    };
    model.showMicrophoneOnboarding = [self] { return self && self->m_microphone.showsOnboarding(); };
    model.partialRecordingIds = partialIds;
    // Left in the recorder's order, since the view model only tests whether an id is contained.
    model.openableRecordingIds = [this] {
        QStringList ids;
        for (const QuickLaunchRecording &r : m_recorder.recordings())
            if (QuickLaunchRecordingsSection::opensRecovery(r))
                ids << r.id;
        return ids;
    };
    model.onSelectResult = [self](const QuickLaunchResult &result, const QString &query,
                                  const std::vector<QuickLaunchPastedImage> &images,
                                  const std::vector<QuickLaunchDroppedFile> &files) {
        if (!self)
            return;
        // runSelection() takes bare images, so the ids that served to remove single attachments
        // are dropped here.
        std::vector<QImage> plain;
        for (const QuickLaunchPastedImage &image : images)
            plain.push_back(image.image);
        self->runSelection(result, query, plain, files);
    };
    model.onRecordingCommand = [self](int command) {
        // The view asks before a delete.
        if (self && self->m_window)
            self->m_window->view().performRecordingCommand(command);
    };
    model.onSignIn = [self] {
        if (!self)
            return;
        // The window is only scheduled for deletion, so the handler that led here can still return
        // into it.
        self->destroyPanel();
        if (self->m_deps.startSignIn)
            self->m_deps.startSignIn();
        self->track(QStringLiteral("spotlight_sign_in"));
    };
    model.close = [self] {
        if (self)
            self->destroyPanel();
    };
    // Must come before the move below, which empties the callbacks it checks.
    WiringAudit::shared().note(model.missing());
    // The exchange leaves the pending lists empty, so a later window does not receive the same
    // attachments again.
    auto viewModel = std::make_unique<QuickLaunchViewModel>(std::move(model), std::exchange(m_pendingImages, {}),
                                                            std::exchange(m_pendingFiles, {}));

    QuickLaunchView::Dependencies view;
    view.dataSource = m_dataSource.get();
    view.isSynced = m_deps.isSynced;
    view.tellUser = m_deps.tellUser;
    view.makeIndicators = m_deps.makeIndicators;
    view.captureAvailable = m_deps.captureAvailable;
    view.shortcutFor = m_deps.shortcutFor;

    // The window takes ownership of the actions and the view model. m_window only watches the
    // window, so destroyPanel() or the destructor has to delete it.
    m_window = new QuickLaunchWindow(std::move(view), std::make_unique<ViewActions>(*this), std::move(viewModel),
                                     m_scheme);
    m_window->view().setReduceMotion(m_reduceMotion);
    connectGuarded(m_window.data(), &QuickLaunchWindow::deactivated, this, logger, "QuickLaunchPanel.deactivated", [this] {
        // On a later turn, as a click elsewhere settles first; a show in
        // between (a capture coming back) wins.
        const std::uint64_t shows = m_shows;
        // Queued with the panel as context, so the call is dropped if the panel is destroyed
        // first.
        QMetaObject::invokeMethod(this, [this, shows] {
            callSafely(logger, "QuickLaunchPanel.hideOnDeactivate", [this, shows] {
                // A show since then makes the numbers differ: captured at 4, ensurePanelFocus()
                // counts to 5, and nothing is hidden. A window that is gone, already hidden or
                // active again needs no hiding either.
                if (shows != m_shows || !m_window || !m_window->isVisible() || m_window->isActiveWindow())
                    return;
                // Another program, or another window of ours, took the keyboard.
                QWindow *focus = QGuiApplication::focusWindow();
                // No focus window while the application is active does not count as elsewhere, so
                // the launcher stays open during such a gap.
                const bool elsewhere = QGuiApplication::applicationState() != Qt::ApplicationActive ||
                                       (focus && focus != m_window->windowHandle());
                if (elsewhere) {
                    logger.info(QStringLiteral("quick-launch panel hidden: the keyboard went to another window"));
                    // Hidden and not destroyed, so the query and attachments are there when show()
                    // brings the window back.
                    hide();
                }
            });
        }, Qt::QueuedConnection);
    });
}

void QuickLaunchPanel::refresh()
{
    // Without a window there is nothing to refresh; a new one reads its data when it is built.
    if (m_window)
        m_window->view().refreshSoon();
}

void QuickLaunchPanel::show()
{
    if (call(m_deps.isDesktopShell)) {
        m_searchPanel.show();
        return;
    }
    // Already open: it only comes to the front, with no signal, because the visibility does not
    // change.
    if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // A window hidden earlier returns with its query, attachments and position. hidePanel()
    // reported it as hidden, so the signal is due again.
    if (m_window) {
        ensurePanelFocus();
        Q_EMIT visibilityChanged(true);
        return;
    }
    // Started before the window is built, since the view model asks for rows in its constructor.
    // destroyPanel() is the counterpart that stops it.
    m_dataSource->start();
    buildWindow();
    // The width is set before the placement, which is worked out from the window's size.
    m_window->resize(QuickLaunchView::panelWidth, m_window->height());
    // With no screen at all the window is still shown, just not placed.
    if (QScreen *screen = launcherScreen()) {
        m_window->setScreen(screen);
        m_window->move(QuickLaunchPlacement::initialTopLeft(screen->availableGeometry(), m_window->size()));
    }
    ensurePanelFocus();
    logger.info(QStringLiteral("quick-launch panel opened"));
    track(QStringLiteral("spotlight_opened"));
    // Sent last, when the window is already shown, so a listener that asks isVisible() gets the
    // matching answer.
    Q_EMIT visibilityChanged(true);
}

void QuickLaunchPanel::ensurePanelFocus()
{
    if (!m_window)
        return;
    // Outdates a hide that an earlier deactivation has queued, so that one finds a different
    // number and gives up.
    ++m_shows;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_window->view().focusField();
    // The window manager may hand focus over a little later: try again.
    if (!m_deps.scheduler)
        return;
    // The retries hold this window and not the panel, so those meant for a destroyed window never
    // touch its successor.
    const QPointer<QuickLaunchWindow> window = m_window;
    for (int ms : {50, 150, 300})
        m_deps.scheduler->schedule(std::chrono::milliseconds(ms), guarded(logger, "QuickLaunchPanel.refocus", [window] {
                                       // A window hidden in the meantime must not take the
                                       // keyboard back.
                                       if (!window || !window->isVisible())
                                           return;
                                       if (!window->isActiveWindow())
                                           window->activateWindow();
                                       window->view().focusField();
                                   }));
}

void QuickLaunchPanel::refocusSearchField()
{
    // A hidden window is not brought up by this. Unlike ensurePanelFocus() it makes one attempt
    // and does not count as a show.
    if (!m_window || !m_window->isVisible())
        return;
    if (!m_window->isActiveWindow())
        m_window->activateWindow();
    m_window->view().focusField();
}

void QuickLaunchPanel::hide() { hidePanel(); }

void QuickLaunchPanel::hidePanel()
{
    // Read before hiding, as it is false afterwards. The signal is sent only for a real change,
    // while the window and the running data source are kept.
    const bool wasVisible = isVisible();
    if (m_window)
        m_window->hide();
    track(QStringLiteral("spotlight_closed"));
    if (wasVisible)
        Q_EMIT visibilityChanged(false);
}

void QuickLaunchPanel::destroyPanel()
{
    // Has to be read before m_window is cleared, because isVisible() goes through it.
    const bool wasVisible = isVisible();
    if (m_window) {
        QuickLaunchWindow *window = m_window.data();
        // Cleared before hide(), so that whatever runs during the hiding already sees a panel
        // without a window, and a nested destroyPanel() does not schedule the deletion twice.
        m_window.clear();
        window->hide();
        // Later: the call may come from inside the window's own handlers.
        window->deleteLater();
    }
    // This and stop() run even when there was no window, so the call can be repeated.
    m_pendingStart.reset();
    m_dataSource->stop();
    if (wasVisible) {
        track(QStringLiteral("spotlight_closed"));
        Q_EMIT visibilityChanged(false);
    }
}

void QuickLaunchPanel::toggle()
{
    // The desktop shell has a plain show and hide; the recording step below belongs to the
    // launcher's own window.
    if (call(m_deps.isDesktopShell)) {
        if (m_searchPanel.isVisible())
            m_searchPanel.hide();
        else
            m_searchPanel.show();
        return;
    }
    if (isVisible()) {
        // On an open launcher the toggle starts a recording when the recorder is idle. Otherwise
        // it only hides the window: the recorder is not told to stop, and the next toggle shows
        // the window again.
        const RecorderState state = m_recorder.state();
        if (state != RecorderState::idle)
            hidePanel();
        else
            startRecordingInPanel();
        return;
    }
    show();
}

void QuickLaunchPanel::resetForAuthenticationBoundary()
{
    // Both interfaces are torn down without asking which one is in use. The launcher is destroyed
    // and not just hidden, so no query or attachment is carried over.
    m_searchPanel.tearDown();
    destroyPanel();
}

void QuickLaunchPanel::navigateToPage(const QString &path)
{
    if (call(m_deps.isDesktopShell))
        m_searchPanel.hide();
    // Destroyed in either interface, as a launcher window may still exist from before.
    destroyPanel();
    // navigate() may refuse the path; the main window is shown and the event tracked all the same.
    navigate(path);
    showMainWindow();
    track(QStringLiteral("spotlight_open_page"), {{QStringLiteral("page"), path}, {QStringLiteral("source"), QStringLiteral("shortcut")}});
}

void QuickLaunchPanel::openWithFiles(std::vector<QuickLaunchPastedImage> images,
                                     std::vector<QuickLaunchDroppedFile> files, std::vector<RefusedAttachment> refused)
{
    // Stays 0 in the desktop shell, where the search panel applies its own limits.
    int beyondLimit = 0;
    if (call(m_deps.isDesktopShell)) {
        // The search panel holds files to its own limits and says so.
        m_searchPanel.openFiles(images, files);
    } else {
        // Refusals are settled before the check below, so the launcher opens only if something is
        // left to attach.
        refuseOversizedFiles(files, refused);
        if (!images.empty() || !files.empty()) {
            // A window takes pending attachments only while it is built. If the old one stayed,
            // show() would merely raise it and the files would go on waiting, so it is dropped
            // together with its query.
            destroyPanel();
            beyondLimit = keepWithinAttachmentLimit(images, files);
            // Both lists must be in place before show(), because buildWindow() empties them during
            // that call.
            m_pendingImages = std::move(images);
            m_pendingFiles = std::move(files);
            show();
        }
    }
    // What was left out is said once, after the launcher shows the rest.
    if (refused.empty() && beyondLimit == 0)
        return;
    logger.notice(QStringLiteral("opened files left out: %1 refused, %2 beyond the attachment limit")
                      .arg(refused.size())
                      .arg(beyondLimit));
    // Both reasons go into one message: with 2 files refused and 3 beyond the limit, the two texts
    // are joined by a space.
    QStringList leftOut;
    if (!refused.empty())
        leftOut << refusedAttachmentsText(refused);
    if (beyondLimit > 0)
        leftOut << attachmentsLeftOutText(beyondLimit);
    if (m_deps.tellUser)
        m_deps.tellUser(leftOut.join(QLatin1Char(' ')));
}

bool QuickLaunchPanel::runCreationShortcut(bool newTask)
{
    // False tells the caller that no row was run. A hidden window still has a model, but its rows
    // are not used.
    if (!m_window || !m_window->isVisible())
        return false;
    return m_window->model().selectCreationResult(newTask ? QuickLaunchResultKind::Type::NewTask
                                                          : QuickLaunchResultKind::Type::NewChat);
}

void QuickLaunchPanel::showMainWindow()
{
    if (m_deps.showMainWindow)
        m_deps.showMainWindow();
}

void QuickLaunchPanel::navigate(const QString &path)
{
    // The two home paths are matched exactly; a longer one such as "/assistant/x" goes on to the
    // check below.
    if (path == QLatin1String("/") || path == QLatin1String("/assistant")) {
        if (m_deps.navigateHome)
            m_deps.navigateHome();
        return;
    }
    // Anything that is not a path inside the web app stops here, and the log line leaves the path
    // out.
    if (!QuickLaunchDataSource::isInternalPath(path)) {
        logger.warning(QStringLiteral("launcher: not a path of the web app, not opened"));
        return;
    }
    if (m_deps.navigateToPath)
        m_deps.navigateToPath(path);
}

void QuickLaunchPanel::switchTheme()
{
    if (!m_deps.defaults)
        return;
    const QString key = QStringLiteral("appTheme");
    // The empty default matches neither theme, so a missing value takes the last branch.
    const QString stored = m_deps.defaults->stringValue(key, QString());
    QString next;
    // A stored theme flips to the other one. Any other value starts from the desktop's preference
    // and takes its opposite: nothing stored on a dark desktop gives "light". From then on a fixed
    // theme is stored.
    if (stored == QLatin1String("light"))
        next = QStringLiteral("dark");
    else if (stored == QLatin1String("dark"))
        next = QStringLiteral("light");
    else
        next = call(m_deps.prefersDark) ? QStringLiteral("light") : QStringLiteral("dark");
    // Only the setting changes here; m_scheme and an open window keep their colours until
    // setColorScheme() is called.
    m_deps.defaults->set(key, next);
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchPanel.cpp"
