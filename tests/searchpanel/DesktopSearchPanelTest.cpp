// The search panel against the stand-in web application in a real Chromium
// page (offscreen): readiness, the page's actions, the relay with a main
// document, files and captures reaching the page, and the window's looks.
#include "OffscreenPage.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "VirtualScheduler.h"
#include "WidgetShots.h"

#include "platform/capture/ScreenCaptureManager.h"
#include "searchpanel/DesktopSearchPanel.h"
#include "searchpanel/DesktopSearchWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <chrono>

namespace zelm::searchpanel {

using namespace std::chrono_literals;
namespace {

using standin::StandInWebPages;
using webview::test::evaluateAndWait;
using webview::test::loadAndWait;
using webview::test::pumpUntil;

QCoro::Task<QUrl> answerWith(QUrl url)
{
    co_return url;
}

QCoro::Task<QUrl> failWith(QString message)
{
    throw std::runtime_error(message.toStdString());
    co_return QUrl();
}

// A capture backend that answers what the test sets.
class ScriptedCapture final : public platform::ScreenCapture {
public:
    platform::CaptureOutcome next;
    int captures = 0;
    bool isAvailable() const override { return true; }
    QCoro::Task<platform::CaptureOutcome> capture(platform::CaptureMode) override
    {
        ++captures;
        platform::CaptureOutcome outcome = next;
        co_return outcome;
    }
    QString backendName() const override { return QStringLiteral("scripted"); }
};

// A recorder in the state the test sets, noting what it was asked.
class ScriptedRecorder final : public SearchPanelRecorder {
public:
    recording::AudioRecorder::State state() const override { return current; }
    double durationSeconds() const override { return seconds; }
    bool recoveryAvailable() const override { return false; }
    void observe(QObject *, std::function<void()> changed) override { watcher = std::move(changed); }
    void startRecording() override { calls << QStringLiteral("start"); }
    void togglePause() override { calls << QStringLiteral("togglePause"); }
    void stopAndUpload() override { calls << QStringLiteral("stop"); }
    void cancelRecording() override { calls << QStringLiteral("cancel"); }
    void showTranscript() override { calls << QStringLiteral("showTranscript"); }
    void hideTranscript() override { calls << QStringLiteral("hideTranscript"); }
    recording::AudioRecorder::State current = recording::AudioRecorder::State::idle;
    double seconds = 0;
    QStringList calls;
    std::function<void()> watcher;
};

class DesktopSearchPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        pages = std::make_unique<StandInWebPages>(server);
        origin = pages->origin().toString(QUrl::FullyEncoded);
        auto backend = std::make_unique<ScriptedCapture>();
        capture = backend.get();
        platform::ScreenCaptureManager::Hooks hooks;
        hooks.track = [this](const QString &name, const QMap<QString, QString> &) { tracked << name; };
        captureManager = std::make_unique<platform::ScreenCaptureManager>(std::move(backend), std::move(hooks));
        mainPage = std::make_unique<QWebEnginePage>(&profile);
        handover = pages->url(QStringLiteral("/desktop-search"));
    }

    void TearDown() override
    {
        panel.reset();
        // Cancelled tasks end through their scheduler.
        virtualTime.runDue();
        // Relay retries still waiting wake cancelled on the next turns.
        zelm::test::drainQueued(&virtualTime);
        // Windows of panels torn down earlier go before the profile.
        webview::test::runDeferredDeletes();
        mainPage.reset();
        captureManager.reset();
        pages.reset();
    }

    SearchPanelEnvironment environment()
    {
        SearchPanelEnvironment env;
        env.webOrigin = origin;
        env.isMessaging = [this] { return messaging; };
        env.isSignedIn = [this] { return signedIn; };
        env.webSessionGeneration = [this] { return generation; };
        env.authenticatedURL = [this](QString) {
            return handoverError.isEmpty() ? answerWith(handover) : failWith(handoverError);
        };
        env.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
        env.profile = [this] { return &profile; };
        env.storedTheme = [this] { return theme; };
        env.systemIsDark = [] { return false; };
        env.setTheme = [this](const QString &t) {
            theme = t;
            panel->applyTheme(t);
        };
        env.showMainWindow = [this] { ++mainWindowShown; };
        env.mainDocumentPage = [this] { return mainPage.get(); };
        env.mainDocumentGeneration = [] { return qint64(1); };
        env.mainDocumentStartupReady = [] { return true; };
        env.capture = captureManager.get();
        env.showFileAlert = [this](QWidget *, const QString &message) { alerts << message; };
        return env;
    }

    void makePanel() { panel = std::make_unique<DesktopSearchPanel>(environment(), recorder); }

    QWebEnginePage &searchPage() { return *panel->webView()->page(); }

    QVariant inPanel(const QString &script) { return evaluateAndWait(searchPage(), script).value_or(QVariant()); }

    void showReady()
    {
        makePanel();
        panel->show();
        ASSERT_TRUE(panel->isVisible());
        ASSERT_TRUE(pumpUntil([&] { return panel->isReady() && panel->filesReady(); }));
    }

    QJsonArray receivedFiles()
    {
        return QJsonDocument::fromJson(inPanel(QStringLiteral("JSON.stringify(window.__standin.files)")).toString().toUtf8())
            .array();
    }

    int eventCount(QWebEnginePage &page, const QString &name)
    {
        return evaluateAndWait(page, QStringLiteral("window.__standin.count('%1')").arg(name)).value_or(0).toInt();
    }

    standin::StandInBackend server;
    std::unique_ptr<StandInWebPages> pages;
    QString origin;
    QWebEngineProfile profile;
    std::unique_ptr<QWebEnginePage> mainPage;
    ScriptedCapture *capture = nullptr;
    std::unique_ptr<platform::ScreenCaptureManager> captureManager;
    // For the tests that run the panel's timers in virtual time.
    VirtualScheduler virtualTime;
    ScriptedRecorder recorder;
    std::unique_ptr<DesktopSearchPanel> panel;
    QUrl handover;
    QString handoverError;
    bool messaging = true;
    bool signedIn = true;
    quint64 generation = 7;
    QString theme = QStringLiteral("light");
    int mainWindowShown = 0;
    QStringList alerts;
    QStringList tracked;
};

// Hidden while active and shown again before the window manager moved the
// focus away, the panel gets that late deactivation first: it must not
// hide the panel the user just summoned.
TEST(DesktopSearchWindow, OnlyLosingAnActivationHadSinceShownCountsAsDeactivation)
{
    DesktopSearchWindow window;
    int deactivations = 0;
    QObject::connect(&window, &DesktopSearchWindow::deactivated, [&] { ++deactivations; });
    const auto send = [&](QEvent::Type type) {
        QEvent event(type);
        QCoreApplication::sendEvent(&window, &event);
    };

    window.show();
    send(QEvent::WindowActivate);
    send(QEvent::WindowDeactivate);
    EXPECT_EQ(deactivations, 1);

    window.hide();
    window.show();
    send(QEvent::WindowDeactivate); // the focus leaving the window hidden before
    EXPECT_EQ(deactivations, 1);
    send(QEvent::WindowActivate);
    send(QEvent::WindowDeactivate);
    EXPECT_EQ(deactivations, 2);
    send(QEvent::WindowDeactivate);
    EXPECT_EQ(deactivations, 2);
}

// The window manager can move the focus away and straight back when the
// panel is summoned again just after it closed: only an activation lost
// for longer than the settling time hides the panel.
TEST_F(DesktopSearchPanelTest, OnlyAnActivationLostForTheSettlingTimeHidesThePanel)
{
    VirtualScheduler &scheduler = virtualTime;
    SearchPanelEnvironment env = environment();
    env.scheduler = &scheduler;
    panel = std::make_unique<DesktopSearchPanel>(std::move(env), recorder);
    QWidget other;
    other.show();
    const auto activate = [](QWidget *window) {
        window->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    };
    panel->show();
    QWidget *window = panel->webView()->window();
    ASSERT_NO_FATAL_FAILURE(activate(window));

    // Away and back within the settling time: the panel stays.
    ASSERT_NO_FATAL_FAILURE(activate(&other));
    scheduler.advance(DesktopSearchPanel::focusSettleDelay / 2);
    ASSERT_NO_FATAL_FAILURE(activate(window));
    scheduler.advance(DesktopSearchPanel::focusSettleDelay);
    EXPECT_TRUE(panel->isVisible());

    // Closed and summoned again: the loss from before the close is forgotten.
    ASSERT_NO_FATAL_FAILURE(activate(&other));
    panel->hide();
    panel->show();
    scheduler.advance(DesktopSearchPanel::focusSettleDelay * 2);
    EXPECT_TRUE(panel->isVisible());

    // Away for good: the panel hides once the focus has settled.
    ASSERT_NO_FATAL_FAILURE(activate(window));
    ASSERT_NO_FATAL_FAILURE(activate(&other));
    EXPECT_TRUE(panel->isVisible());
    scheduler.advance(DesktopSearchPanel::focusSettleDelay);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(DesktopSearchPanelTest, ShowsTheSearchPageSignedInAndLooksRightLightAndDark)
{
    showReady();
    DesktopSearchWindow *window = panel->window();
    EXPECT_FALSE(window->isLoadingShown());
    EXPECT_EQ(window->width(), std::min(720, QGuiApplication::primaryScreen()->availableGeometry().width() - 48));
    EXPECT_EQ(inPanel(QStringLiteral("window.__zelmDesktopSearchPanel === true && "
                                     "window.__zelmDesktopCapabilities.desktopSearchPanel === true && "
                                     "window.__zelmNativeSessionToken === 'session-token' && "
                                     "typeof window.__zelmDesktopContinuityDocumentID === 'string'")),
              QVariant(true));
    EXPECT_TRUE(pumpUntil([&] { return inPanel(QStringLiteral("window.__zelmDesktopSearchVisible")) == QVariant(true); }));
    EXPECT_GE(eventCount(searchPage(), QStringLiteral("zelm:desktop-search-focus")), 1);
    // Chromium hands its first frame over a moment after the page is ready.
    EXPECT_TRUE(pumpUntil([&] {
        // Until then the window is one flat colour.
        const QImage frame = window->grab().toImage();
        const QRgb corner = frame.pixel(0, 0);
        for (int y = 0; y < frame.height(); y += 4)
            for (int x = 0; x < frame.width(); x += 4)
                if (frame.pixel(x, y) != corner)
                    return true;
        return false;
    }));
    const QString shots = QStringLiteral(ZELM_SHOTS_DIR);
    const QImage light = test::saveWidgetShot(*window, QStringLiteral("search-panel-light"), shots);
    EXPECT_FALSE(light.isNull());

    theme = QStringLiteral("dark");
    panel->applyTheme(theme);
    EXPECT_TRUE(pumpUntil([&] {
        return inPanel(QStringLiteral("document.documentElement.classList.contains('dark')")) == QVariant(true);
    }));
    EXPECT_EQ(inPanel(QStringLiteral("localStorage.getItem('theme')")), QVariant(QStringLiteral("dark")));
    // The dark frame reaches the window a moment after the page switched.
    EXPECT_TRUE(pumpUntil([&] {
        const QImage frame = window->grab().toImage();
        return frame.pixelColor(frame.width() / 2, frame.height() - 20) !=
               light.pixelColor(light.width() / 2, light.height() - 20);
    }));
    const QImage dark = test::saveWidgetShot(*window, QStringLiteral("search-panel-dark"), shots);
    EXPECT_NE(light.pixelColor(light.width() / 2, light.height() - 20),
              dark.pixelColor(dark.width() / 2, dark.height() - 20));
}

TEST_F(DesktopSearchPanelTest, AWrongHandoverAddressOrAFailedHandoverShowsTheFailureText)
{
    handover = pages->url(QStringLiteral("/sign-in"));
    makePanel();
    panel->show();
    ASSERT_TRUE(pumpUntil([&] { return panel->window()->loadingText() == DesktopSearchPanel::failureText; }));
    EXPECT_TRUE(panel->window()->isLoadingShown());
    EXPECT_FALSE(panel->isReady());
    const QString shots = QStringLiteral(ZELM_SHOTS_DIR);
    test::saveWidgetShot(*panel->window(), QStringLiteral("search-panel-failure"), shots);

    // "Try again" with a working hand-over loads the page.
    handover = pages->url(QStringLiteral("/desktop-search"));
    panel->window()->retryButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return panel->isReady(); }));
    EXPECT_FALSE(panel->window()->isLoadingShown());

    handoverError = QStringLiteral("network down");
    panel->tearDown();
    panel->show();
    ASSERT_TRUE(pumpUntil([&] { return panel->window() && panel->window()->loadingText() == DesktopSearchPanel::failureText; }));
}

TEST_F(DesktopSearchPanelTest, ReadinessResetsOnlyWhenTheMainFrameLoadsAnew)
{
    showReady();
    const qint64 document = panel->documentGeneration();
    // An in-page route change keeps the document ready.
    inPanel(QStringLiteral("history.pushState({}, '', '/desktop-search?q=1'); true"));
    // A round trip through the page: what the route change reported has arrived.
    inPanel(QStringLiteral("0"));
    EXPECT_TRUE(panel->isReady());
    EXPECT_EQ(panel->documentGeneration(), document);
    // A reload starts a new document, which reports ready again.
    searchPage().triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(pumpUntil([&] { return panel->documentGeneration() > document; }));
    ASSERT_TRUE(pumpUntil([&] { return panel->isReady(); }));
}

// Its renderer ended, again and again: each time the panel loads its page
// in fresh web contents, never in the frame its renderer left behind (the
// engine's script channel to that frame leads nowhere, and a later frame at
// its address would inherit it), and each new document comes with its
// scripts and its bridge.
TEST_F(DesktopSearchPanelTest, AfterEachEndOfItsRendererThePageComesBackInFreshContentsWithItsBridge)
{
    showReady();
    QWebEnginePage &page = searchPage();
    const std::shared_ptr<int> discarded = webview::test::countDiscards(page);
    for (int end = 1; end <= 6; ++end) {
        SCOPED_TRACE(end);
        const qint64 document = panel->documentGeneration();
        const qint64 pid = page.renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(pumpUntil([&] { return panel->documentGeneration() > document && panel->isReady(); }, 30s))
            << "the page came back without its bridge";
        EXPECT_EQ(*discarded, end) << "loaded again in the contents the renderer left";
        EXPECT_EQ(inPanel(QStringLiteral("typeof window.webkit")).toString(), QStringLiteral("object"));
        EXPECT_NE(page.renderProcessPid(), pid);
    }
}

// A new deployment: the page asks for a reload, the reload coordinator
// grants it, and the page comes back signed in, with the session's bearer
// on the same address and no new hand-over.
TEST_F(DesktopSearchPanelTest, AReloadThePageAskedForCarriesTheSessionsBearer)
{
    std::function<void()> grantedReload;
    std::function<bool()> stillCurrent;
    QStringList asked;
    SearchPanelEnvironment env = environment();
    env.requestOptionalReload = [&](QWebEngineView *, const QString &documentID, std::function<bool()> isCurrent,
                                    std::function<void()> reload) {
        asked << documentID;
        stillCurrent = std::move(isCurrent);
        grantedReload = std::move(reload);
    };
    panel = std::make_unique<DesktopSearchPanel>(std::move(env), recorder);
    panel->show();
    ASSERT_TRUE(pumpUntil([&] { return panel->isReady(); }));
    // The hand-over's address, as the panel first loaded it.
    inPanel(QStringLiteral("history.replaceState({}, '', '/desktop-search?q=hello'); true"));

    inPanel(QStringLiteral("window.webkit.messageHandlers.callNative.postMessage({action: 'desktopRequestReload', "
                           "documentID: 'doc-1', reason: 'deployment_update'}); true"));
    ASSERT_TRUE(pumpUntil([&] { return grantedReload != nullptr; }));
    EXPECT_EQ(asked, QStringList{QStringLiteral("doc-1")});
    ASSERT_TRUE(stillCurrent());

    const std::size_t before = pages->documentRequests().size();
    const qint64 document = panel->documentGeneration();
    grantedReload();
    ASSERT_TRUE(pumpUntil([&] { return panel->documentGeneration() > document && panel->isReady(); }));
    const std::vector<standin::HttpRequest> documents = pages->documentRequests();
    ASSERT_GT(documents.size(), before);
    const standin::HttpRequest &reload = documents.back();
    EXPECT_EQ(StandInWebPages::bearerOf(reload), std::optional<QString>(QStringLiteral("session-token")));
    EXPECT_EQ(reload.path(), QByteArray("/desktop-search"));
    EXPECT_TRUE(reload.target.contains("q=hello")) << reload.target.toStdString();
}

TEST_F(DesktopSearchPanelTest, HeightChangesKeepTheTopEdgeAndNavigationAwayIsRefused)
{
    showReady();
    const QRect before = panel->window()->geometry();
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchHeight', height: '300'})"));
    ASSERT_TRUE(pumpUntil([&] { return panel->window()->height() == 300; }));
    EXPECT_EQ(panel->window()->y(), before.y());
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchHeight', height: '100'})"));
    ASSERT_TRUE(pumpUntil([&] { return panel->window()->height() == 160; }));
    EXPECT_EQ(panel->window()->y(), before.y());
    // A number instead of text is refused whole.
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchHeight', height: 400})"));
    // A later valid height shows the refused one has been handled before it.
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchHeight', height: '170'})"));
    ASSERT_TRUE(pumpUntil([&] { return panel->window()->height() == 170; }));
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchHeight', height: '100'})"));
    ASSERT_TRUE(pumpUntil([&] { return panel->window()->height() == 160; }));

    // The page may not leave /desktop-search.
    inPanel(QStringLiteral("location.href = '/messages'; true"));
    ASSERT_TRUE(pumpUntil([&] { return panel->window()->loadingText() == DesktopSearchPanel::failureText; }));
    EXPECT_TRUE(panel->webView()->url().path() == QStringLiteral("/desktop-search"));
    // The refused load leaves the page that stays ready.
    inPanel(QStringLiteral("0"));
    EXPECT_TRUE(panel->isReady());

    // Ctrl+K in the page closes the panel.
    inPanel(QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true})); true"));
    ASSERT_TRUE(pumpUntil([&] { return !panel->isVisible(); }));
}

// The page's recording clock runs with the recorder (whole seconds), and
// its transcript action hides the panel and opens the transcript window.
TEST_F(DesktopSearchPanelTest, ThePageSeesTheRecordingClockAndOpensTheTranscript)
{
    recorder.current = recording::AudioRecorder::State::recording;
    recorder.seconds = 12.7;
    showReady();
    const auto lastState = [&] {
        return inPanel(QStringLiteral("(function () { var e = window.__standin.events.filter(function (e) {"
                                      " return e.name === 'zelm:native-recording-state'; }).pop();"
                                      " return e ? e.detail : ''; })()"))
            .toString();
    };
    inPanel(QStringLiteral("window.__standin.post({action: 'getRecordingState'})"));
    EXPECT_TRUE(pumpUntil([&] {
        return lastState() == QStringLiteral("{\"state\":\"recording\",\"durationMs\":12000,\"recoveryAvailable\":false}");
    })) << lastState().toStdString();

    inPanel(QStringLiteral("window.__standin.post({action: 'desktopRecordingTranscript'})"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.calls.contains(QStringLiteral("showTranscript")); }));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("showTranscript")});
}

TEST_F(DesktopSearchPanelTest, ACaptureReachesThePageAndACancelledOneBringsThePanelBack)
{
    showReady();
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 220));
    capture->next = platform::CaptureOutcome{image, std::nullopt};
    inPanel(QStringLiteral("window.__standin.post({action: 'captureSelection'})"));
    ASSERT_TRUE(pumpUntil([&] { return capture->captures == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return receivedFiles().size() == 1; }));
    const QJsonObject file = receivedFiles().at(0).toObject();
    EXPECT_EQ(file.value("name").toString(), QStringLiteral("Screenshot.png"));
    EXPECT_EQ(file.value("mimeType").toString(), QStringLiteral("image/png"));
    EXPECT_GT(file.value("size").toInt(), 0);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(tracked.contains(QStringLiteral("screen_capture_completed")));
    ASSERT_TRUE(pumpUntil([&] { return panel->pendingFiles().isEmpty() && !panel->hasFileInFlight(); }));
    EXPECT_FALSE(panel->blocksDocumentReplacement() && !panel->isVisible());

    // Cancelled: the panel comes back with no alert and no file.
    capture->next = platform::CaptureOutcome::failed(platform::CaptureError::cancelled);
    inPanel(QStringLiteral("window.__standin.post({action: 'captureFullScreen'})"));
    ASSERT_TRUE(pumpUntil([&] { return capture->captures == 2 && panel->isVisible(); }));
    inPanel(QStringLiteral("0"));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(receivedFiles().size(), 1);

    // An error is an alert, not a silent return.
    capture->next = platform::CaptureOutcome::failed(platform::CaptureError::captureFailed);
    inPanel(QStringLiteral("window.__standin.post({action: 'captureFullScreen'})"));
    ASSERT_TRUE(pumpUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts.front(), QStringLiteral("Failed to capture the screen."));
}

TEST_F(DesktopSearchPanelTest, ATwentyMebibyteFilePassesAndOneByteMoreIsRefused)
{
    showReady();
    QTemporaryDir dir;
    const auto write = [&](const QString &name, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return file.fileName();
    };
    const QString fits = write(QStringLiteral("fits.bin"), SearchFileQueue::maxFileBytes);
    const QString over = write(QStringLiteral("over.bin"), SearchFileQueue::maxFileBytes + 1);
    const QString small = write(QStringLiteral("notes.txt"), 12);
    panel->openFiles(QStringList{fits, over, small});
    EXPECT_EQ(alerts, QStringList{SearchFileTransfer::transferLimitText});
    ASSERT_TRUE(pumpUntil([&] { return receivedFiles().size() == 2; }, 60s));
    const QJsonArray files = receivedFiles();
    EXPECT_EQ(files.at(0).toObject().value("name").toString(), QStringLiteral("fits.bin"));
    EXPECT_EQ(files.at(0).toObject().value("size").toInt(), SearchFileQueue::maxFileBytes);
    EXPECT_EQ(files.at(1).toObject().value("name").toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(files.at(1).toObject().value("mimeType").toString(), QStringLiteral("text/plain"));
    ASSERT_TRUE(pumpUntil([&] { return panel->pendingFiles().isEmpty(); }));
}

TEST_F(DesktopSearchPanelTest, AChoiceReachesTheMainDocumentAndItsResultComesBack)
{
    ASSERT_TRUE(loadAndWait(*mainPage, pages->url(QStringLiteral("/desktop"))));
    evaluateAndWait(*mainPage, QStringLiteral("window.__standin.listen('zelm:desktop-search-intent')"));
    showReady();
    panel->updateContext(QStringLiteral("{\"owner\":\"o-1\", \"revision\":\"r-2\"}"));
    ASSERT_TRUE(pumpUntil([&] { return eventCount(searchPage(), QStringLiteral("zelm:desktop-search-context")) >= 1; }));

    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchNavigate', path: '/approvals'})"));
    ASSERT_TRUE(pumpUntil([&] { return eventCount(*mainPage, QStringLiteral("zelm:desktop-search-intent")) >= 1; }));
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(panel->pendingSelectionID().has_value());
    const QJsonObject intent = QJsonDocument::fromJson(
        evaluateAndWait(*mainPage, QStringLiteral("window.__standin.events.filter(e => e.name === "
                                                  "'zelm:desktop-search-intent')[0].detail"))
            ->toString().toUtf8()).object();
    EXPECT_EQ(intent.value("action").toString(), QStringLiteral("navigate"));
    EXPECT_EQ(intent.value("path").toString(), QStringLiteral("/approvals"));
    EXPECT_EQ(intent.value("owner").toString(), QStringLiteral("o-1"));
    EXPECT_EQ(intent.value("requestId").toString(), *panel->pendingSelectionID());
    EXPECT_TRUE(panel->blocksDocumentReplacement());

    // A summon while the choice is pending brings the main window instead.
    const int shown = mainWindowShown;
    panel->show();
    EXPECT_EQ(mainWindowShown, shown + 1);
    EXPECT_FALSE(panel->isVisible());

    // A result for another request changes nothing; a terminal one ends it.
    panel->deliverResult(QStringLiteral("{\"requestId\":\"other\",\"status\":\"cancelled\"}"));
    EXPECT_TRUE(panel->pendingSelectionID().has_value());
    panel->deliverResult(QStringLiteral("{\"requestId\":\"%1\",\"status\":\"cancelled\"}").arg(*panel->pendingSelectionID()));
    EXPECT_FALSE(panel->pendingSelectionID().has_value());
    EXPECT_TRUE(panel->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return eventCount(searchPage(), QStringLiteral("zelm:desktop-search-result")) == 1; }));

    // A choice whose main document goes away ends, and the page hears it failed.
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchNavigate', path: '/home'})"));
    ASSERT_TRUE(pumpUntil([&] { return panel->pendingSelectionID().has_value(); }));
    panel->mainDocumentChanged();
    EXPECT_FALSE(panel->pendingSelectionID().has_value());
}

// A choice handed to the main document only moves the window out of the
// way: the panel still counts as shown until the answer. An accepted answer
// hides it once (signal, page and main document told) and freezes its page;
// any other answer brings it back without a second "shown"; a choice whose
// document went leaves it as it was, its page frozen, until it is closed.
TEST_F(DesktopSearchPanelTest, AnAcceptedChoiceHidesThePanelOnceAndFreezesItsPage)
{
    ASSERT_TRUE(loadAndWait(*mainPage, pages->url(QStringLiteral("/desktop"))));
    evaluateAndWait(*mainPage, QStringLiteral("window.__standin.listen('zelm:desktop-search-intent');"
                                              "window.__standin.listen('zelm:desktop-search-context-request')"));
    makePanel();
    QList<bool> signalled;
    QObject::connect(panel.get(), &DesktopSearchPanel::visibilityChanged, [&](bool visible) { signalled << visible; });
    panel->show();
    ASSERT_TRUE(pumpUntil([&] { return panel->isReady() && panel->filesReady(); }));
    // A round trip through the main document: the context requests sent so far were answered.
    evaluateAndWait(*mainPage, QStringLiteral("0"));
    panel->updateContext(QStringLiteral("{\"owner\":\"o-1\", \"revision\":\"r-2\"}"));
    ASSERT_TRUE(pumpUntil([&] { return eventCount(searchPage(), QStringLiteral("zelm:desktop-search-context")) >= 1; }));
    // The visibility events a document saw, in order, as "tf…".
    const auto visibilitySeen = [&](QWebEnginePage &page) {
        return evaluateAndWait(page, QStringLiteral("window.__standin.events.filter(e => e.name === "
                                                    "'zelm:desktop-search-visibility')"
                                                    ".map(e => JSON.parse(e.detail).visible ? 't' : 'f').join('')"))
            .value_or(QVariant())
            .toString()
            .toStdString();
    };
    const auto choose = [&](const QString &path) {
        const int intents = eventCount(*mainPage, QStringLiteral("zelm:desktop-search-intent"));
        inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchNavigate', path: '%1'})").arg(path));
        ASSERT_TRUE(pumpUntil(
            [&] { return eventCount(*mainPage, QStringLiteral("zelm:desktop-search-intent")) == intents + 1; }));
        ASSERT_TRUE(panel->pendingSelectionID().has_value());
    };
    const auto answer = [&](const char *status) {
        panel->deliverResult(QStringLiteral("{\"requestId\":\"%1\",\"status\":\"%2\"}")
                                 .arg(*panel->pendingSelectionID(), QLatin1String(status)));
    };

    // Handed over: the window is out of the way, but nothing is told "hidden" and the page runs on.
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("/approvals")));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(signalled, (QList<bool>{true}));
    EXPECT_EQ(visibilitySeen(searchPage()), "t");
    EXPECT_TRUE(visibilitySeen(*mainPage).ends_with('t')) << visibilitySeen(*mainPage);
    EXPECT_FALSE(panel->isPageFrozen());

    // Accepted: hidden once, everywhere, and the page, which has its result, is frozen
    // (a frozen page answers nothing: what it saw is read once it is shown again).
    answer("accepted");
    EXPECT_EQ(signalled, (QList<bool>{true, false}));
    ASSERT_TRUE(pumpUntil([&] { return panel->isPageFrozen(); }));
    EXPECT_TRUE(visibilitySeen(*mainPage).ends_with('f')) << visibilitySeen(*mainPage);
    // Hidden already: a close tells no one again.
    panel->hide();
    EXPECT_EQ(signalled, (QList<bool>{true, false}));
    EXPECT_EQ(panel->heldScriptCount(), 0u);
    panel->show();
    EXPECT_EQ(signalled, (QList<bool>{true, false, true}));
    EXPECT_EQ(visibilitySeen(searchPage()), "tft");
    EXPECT_EQ(eventCount(searchPage(), QStringLiteral("zelm:desktop-search-result")), 1);

    // Cancelled: the window comes back to a panel that never stopped being shown.
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("/tasks")));
    answer("cancelled");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(signalled, (QList<bool>{true, false, true}));
    EXPECT_EQ(eventCount(searchPage(), QStringLiteral("zelm:desktop-search-result")), 2);

    // Its main document gone: the page hears the choice failed and is frozen; nothing is told "hidden"
    // until the panel is closed.
    ASSERT_NO_FATAL_FAILURE(choose(QStringLiteral("/home")));
    const std::string pageSawBefore = visibilitySeen(searchPage());
    EXPECT_TRUE(pageSawBefore.ends_with('t')) << pageSawBefore;
    panel->mainDocumentChanged();
    ASSERT_TRUE(pumpUntil([&] { return panel->isPageFrozen(); }));
    EXPECT_EQ(signalled, (QList<bool>{true, false, true}));
    EXPECT_EQ(panel->heldScriptCount(), 0u);
    EXPECT_TRUE(visibilitySeen(*mainPage).ends_with('t')) << visibilitySeen(*mainPage);
    panel->hide();
    EXPECT_EQ(signalled, (QList<bool>{true, false, true, false}));
    EXPECT_EQ(panel->heldScriptCount(), 1u);
    EXPECT_TRUE(visibilitySeen(*mainPage).ends_with('f')) << visibilitySeen(*mainPage);
    panel->hide();
    EXPECT_EQ(signalled, (QList<bool>{true, false, true, false}));
    panel->show();
    EXPECT_EQ(signalled, (QList<bool>{true, false, true, false, true}));
    EXPECT_EQ(visibilitySeen(searchPage()), pageSawBefore + "ft");
    EXPECT_EQ(eventCount(searchPage(), QStringLiteral("zelm:desktop-search-delivery-failed")), 1);
    panel->hide();
    EXPECT_EQ(signalled, (QList<bool>{true, false, true, false, true, false}));
}

TEST_F(DesktopSearchPanelTest, AStaleSessionDropsMessagesAndTheNextShowRebuilds)
{
    showReady();
    generation = 8;
    EXPECT_FALSE(panel->isCurrentSession());
    inPanel(QStringLiteral("window.__standin.post({action: 'desktopSearchClose'})"));
    // A round trip through the page: the close has reached the panel.
    inPanel(QStringLiteral("0"));
    EXPECT_TRUE(panel->isVisible());
    panel->hide();
    panel->show();
    EXPECT_TRUE(panel->isCurrentSession());
    ASSERT_TRUE(pumpUntil([&] { return panel->isReady(); }));

    messaging = false;
    panel->tearDown();
    const int shown = mainWindowShown;
    panel->show();
    EXPECT_EQ(mainWindowShown, shown + 1);
    EXPECT_EQ(panel->window(), nullptr);
}

// Hidden with nothing to do, the panel's page is frozen (its renderer runs
// none of its tasks); what the app pushes meanwhile waits, latest per kind,
// and reaches the page when it is shown, which then answers its bridge.
TEST_F(DesktopSearchPanelTest, AHiddenPageIsFrozenAndGetsWhatWasPushedMeanwhileWhenShown)
{
    showReady();
    EXPECT_FALSE(panel->isPageFrozen());
    inPanel(QStringLiteral("window.__lifecycle = [];"
                           "document.addEventListener('freeze', () => window.__lifecycle.push('freeze'));"
                           "document.addEventListener('resume', () => window.__lifecycle.push('resume')); true"));
    const int voiceBefore = eventCount(searchPage(), QStringLiteral("zelm:desktop-voice-state"));

    panel->hide();
    ASSERT_TRUE(pumpUntil([&] { return panel->isPageFrozen(); }));
    EXPECT_EQ(searchPage().lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    EXPECT_FALSE(searchPage().isVisible());

    theme = QStringLiteral("dark");
    panel->applyTheme(theme);
    panel->updateVoiceState(QStringLiteral("{\"callId\":\"c-1\",\"live\":true}"));
    panel->updateVoiceState(QStringLiteral("{\"callId\":\"c-1\",\"live\":false}"));
    EXPECT_EQ(panel->heldScriptCount(), 2u);
    // A frozen page answers nothing: what the pushes queued is all there is.
    zelm::test::drainQueued(&virtualTime);
    EXPECT_EQ(searchPage().lifecycleState(), QWebEnginePage::LifecycleState::Frozen);

    QElapsedTimer shown;
    shown.start();
    panel->show();
    EXPECT_EQ(searchPage().lifecycleState(), QWebEnginePage::LifecycleState::Active);
    EXPECT_EQ(panel->heldScriptCount(), 0u);
    // Shown again, the page answers its bridge at once.
    const int recordingBefore = eventCount(searchPage(), QStringLiteral("zelm:native-recording-state"));
    inPanel(QStringLiteral("window.__standin.post({action: 'getRecordingState'})"));
    ASSERT_TRUE(pumpUntil([&] {
        return eventCount(searchPage(), QStringLiteral("zelm:native-recording-state")) == recordingBefore + 1;
    }));
    std::printf("[ shown ] hidden frozen page to a bridge round trip: %lld ms\n", (long long)shown.elapsed());

    EXPECT_EQ(inPanel(QStringLiteral("document.documentElement.classList.contains('dark')")), QVariant(true));
    EXPECT_EQ(eventCount(searchPage(), QStringLiteral("zelm:desktop-voice-state")), voiceBefore + 1);
    EXPECT_EQ(inPanel(QStringLiteral("window.__standin.events.filter(e => e.name === 'zelm:desktop-voice-state')"
                                     ".pop().detail")),
              QVariant(QStringLiteral("{\"callId\":\"c-1\",\"live\":false}")));
    EXPECT_EQ(inPanel(QStringLiteral("window.__lifecycle.join(',')")), QVariant(QStringLiteral("freeze,resume")));
    EXPECT_EQ(inPanel(QStringLiteral("window.__zelmDesktopSearchVisible")), QVariant(true));
}

// A file still on its way keeps a hidden page running until it is taken.
TEST_F(DesktopSearchPanelTest, APageTakingAFileIsNotFrozenUntilTheFileIsTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("note.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    showReady();
    panel->openFiles(QStringList{path});
    panel->hide();
    ASSERT_TRUE(pumpUntil([&] { return receivedFiles().size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return !panel->hasFileInFlight() && panel->pendingFiles().isEmpty(); }));
    ASSERT_TRUE(pumpUntil([&] { return panel->isPageFrozen(); }));
}

} // namespace
} // namespace zelm::searchpanel
