// The call page in a real Chromium page (Qt WebEngine, offscreen) against
// the stand-in web application: seed, bridge, start, mute and end.
#include "FakeVoiceWorld.h"
#include "OffscreenPage.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "Wait.h"
#include "voice/VoicePageHost.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <signal.h>
#include <chrono>

using namespace zelm;
using namespace zelm::voice;
using namespace zelm::voice::testing;
using webview::test::evaluateAndWait;
using webview::test::pumpUntil;

namespace {

using namespace std::chrono_literals;

// Allows every navigation: the seed script alone decides what a document sees.
class OpenEvents final : public VoiceDocumentEvents {
public:
    bool decideNavigation(const QUrl &, bool) override { return true; }
    void navigationStarted() override {}
    void navigationCommitted() override {}
    void navigationFailed(bool) override {}
    void processEnded() override {}
    void pageMessage(const QUrl &, bool, const webview::BridgeBody &) override {}
    void mediaRequested(const QUrl &, bool, bool, std::function<void(bool)> decide) override { decide(false); }
};

} // namespace

class VoiceCallPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(foreignServer.listen());
        pages = std::make_unique<standin::StandInWebPages>(server);
        pages->addPage("/desktop-voice", "voice");
        pages->addPage("/messages", "desktop");
        foreignPages = std::make_unique<standin::StandInWebPages>(foreignServer);
        foreignPages->addPage("/desktop-voice", "voice");
    }

    VoiceDocumentSeed seed() const
    {
        return VoiceDocumentSeed{pages->origin().toString(QUrl::StripTrailingSlash), QStringLiteral("root-token"),
                                 QStringLiteral("dark")};
    }

    QVariant eval(QWebEnginePage &page, const QString &script)
    {
        return evaluateAndWait(page, script).value_or(QVariant());
    }

    bool loadInto(QWebEnginePage &page, const QUrl &url)
    {
        std::optional<bool> finished;
        auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { finished = ok; });
        page.load(url);
        const bool done = pumpUntil([&] { return finished.has_value(); }, 60s);
        QObject::disconnect(connection);
        return done && *finished;
    }

    // Passes everything on to the controller and counts the navigations
    // the page asked to make.
    class CountingEvents final : public VoiceDocumentEvents {
    public:
        explicit CountingEvents(VoiceDocumentEvents &to) : m_to(to) {}
        bool decideNavigation(const QUrl &url, bool mainFrame) override
        {
            const bool allowed = m_to.decideNavigation(url, mainFrame);
            decisions.emplace_back(url, allowed);
            return allowed;
        }
        void navigationStarted() override { m_to.navigationStarted(); }
        void navigationCommitted() override { m_to.navigationCommitted(); }
        void navigationFailed(bool superseded) override { m_to.navigationFailed(superseded); }
        void processEnded() override { m_to.processEnded(); }
        void pageMessage(const QUrl &frameUrl, bool mainFrame, const webview::BridgeBody &body) override
        {
            m_to.pageMessage(frameUrl, mainFrame, body);
        }
        void mediaRequested(const QUrl &frameUrl, bool mainFrame, bool microphoneOnly,
                            std::function<void(bool)> decide) override
        {
            m_to.mediaRequested(frameUrl, mainFrame, microphoneOnly, std::move(decide));
        }
        std::vector<std::pair<QUrl, bool>> decisions;

    private:
        VoiceDocumentEvents &m_to;
    };

    // A controller whose call page is a real page on the stand-in.
    std::unique_ptr<DesktopVoicePanel> makePanel(FakeVoiceWorld &world, std::optional<QUrl> webOrigin = std::nullopt)
    {
        const QUrl origin = webOrigin.value_or(pages->origin());
        QUrl voice = origin;
        voice.setPath(QStringLiteral("/desktop-voice"));
        VoicePanelEnvironment env = world.environment();
        env.webOrigin = [origin] { return origin; };
        env.makeDocument = [this](const VoiceDocumentSeed &seed, VoiceDocumentEvents &events) {
            counting = std::make_unique<CountingEvents>(events);
            auto document = std::make_unique<VoicePageHost>(&profile, seed, *counting);
            host = document.get();
            return std::unique_ptr<VoiceCallDocument>(std::move(document));
        };
        env.authenticatedUrl = [voice](QString) -> QCoro::Task<std::optional<QUrl>> {
            const QUrl url = voice;
            co_return url;
        };
        return std::make_unique<DesktopVoicePanel>(std::move(env));
    }

    // The page asks for the microphone as the call does and keeps the
    // stream under `name`; the answer is the track's state or the error.
    std::string captureInPage(QWebEnginePage &page, const QString &name)
    {
        eval(page, QStringLiteral("window.%1 = 'pending'; navigator.mediaDevices.getUserMedia({audio: true})"
                                  ".then(s => { window.%1 = s; }, e => { window.%1 = e.name; }); true")
                       .arg(name));
        std::string state;
        pumpUntil([&] {
            state = trackState(page, name);
            return state != "pending";
        });
        return state;
    }
    // "live" or "ended" for a kept stream's tracks, else what was kept.
    std::string trackState(QWebEnginePage &page, const QString &name)
    {
        return eval(page, QStringLiteral("(v => v instanceof MediaStream ? v.getAudioTracks().map(t => t.readyState)"
                                         ".join(',') : String(v))(window.%1)")
                              .arg(name))
            .toString()
            .toStdString();
    }

    // Waits until the page asked for one more navigation and the engine is
    // done with it (a refused one ends the load it started).
    bool navigationSettled(std::size_t decisionsBefore)
    {
        return pumpUntil([&] { return counting && counting->decisions.size() > decisionsBefore; })
            && pumpUntil([&] { return !host->page()->isLoading(); });
    }

    VoicePageHost *host = nullptr;
    std::unique_ptr<CountingEvents> counting;
    QWebEngineProfile profile;
    standin::StandInBackend server;
    standin::StandInBackend foreignServer;
    std::unique_ptr<standin::StandInWebPages> pages;
    std::unique_ptr<standin::StandInWebPages> foreignPages;
};

TEST_F(VoiceCallPage, TokenReachesOnlyTheVoicePageOfTheWebOrigin)
{
    OpenEvents events;
    VoicePageHost host(&profile, seed(), events);
    ASSERT_TRUE(loadInto(*host.page(), pages->url(QStringLiteral("/desktop-voice"))));
    EXPECT_EQ(eval(*host.page(), QStringLiteral("window.__standin.seed.token")).toString(), QStringLiteral("root-token"));
    EXPECT_EQ(eval(*host.page(), QStringLiteral("window.__standin.seed.voicePanel")).toBool(), true);
    EXPECT_EQ(eval(*host.page(), QStringLiteral("localStorage.getItem('theme')")).toString(), QStringLiteral("dark"));

    // Another origin: continuity only, no seed values.
    ASSERT_TRUE(loadInto(*host.page(), foreignPages->url(QStringLiteral("/desktop-voice"))));
    EXPECT_TRUE(eval(*host.page(), QStringLiteral("window.__standin.seed.token === null")).toBool());
    EXPECT_FALSE(eval(*host.page(), QStringLiteral("window.__standin.seed.isWebView")).toBool());
    EXPECT_TRUE(eval(*host.page(), QStringLiteral("window.__standin.seed.continuity")).toBool());

    // The web origin but another document: no token either.
    ASSERT_TRUE(loadInto(*host.page(), pages->url(QStringLiteral("/messages"))));
    EXPECT_TRUE(eval(*host.page(), QStringLiteral("window.__zelmNativeSessionToken === undefined")).toBool());
}

TEST_F(VoiceCallPage, EmptyTokenSeedsNoToken)
{
    OpenEvents events;
    VoiceDocumentSeed empty = seed();
    empty.token.clear();
    VoicePageHost host(&profile, empty, events);
    ASSERT_TRUE(loadInto(*host.page(), pages->url(QStringLiteral("/desktop-voice"))));
    EXPECT_TRUE(eval(*host.page(), QStringLiteral("window.__standin.seed.token === null")).toBool());
    EXPECT_TRUE(eval(*host.page(), QStringLiteral("window.__standin.seed.voicePanel")).toBool());
}

TEST_F(VoiceCallPage, StartMuteEndAgainstTheStandIn)
{
    FakeVoiceWorld world;
    const QUrl voice = pages->url(QStringLiteral("/desktop-voice"));
    VoicePageHost *host = nullptr;
    VoicePanelEnvironment env = world.environment();
    const QUrl origin = pages->origin();
    env.webOrigin = [origin] { return origin; };
    env.makeDocument = [this, &host](const VoiceDocumentSeed &seed, VoiceDocumentEvents &events) {
        counting = std::make_unique<CountingEvents>(events);
        auto document = std::make_unique<VoicePageHost>(&profile, seed, *counting);
        host = document.get();
        this->host = host;
        return std::unique_ptr<VoiceCallDocument>(std::move(document));
    };
    env.authenticatedUrl = [voice](QString) -> QCoro::Task<std::optional<QUrl>> {
        const QUrl url = voice;
        co_return url;
    };
    DesktopVoicePanel panel(std::move(env));

    panel.show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel.live(); }, 60s));
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(panel.ready());
    EXPECT_EQ(eval(*host->page(), QStringLiteral("window.__standin.starts[0].callId")).toString(),
              callIdText(*panel.callID()));
    EXPECT_EQ(eval(*host->page(), QStringLiteral("window.__standin.seed.token")).toString(), QStringLiteral("root-token"));
    ASSERT_TRUE(pumpUntil([&] { return world.compact.level.has_value(); }));
    EXPECT_DOUBLE_EQ(*world.compact.level, 0.4);
    EXPECT_TRUE(world.compact.visible);

    panel.toggleMuteFromMenu();
    ASSERT_TRUE(pumpUntil([&] { return panel.muted(); }));
    EXPECT_TRUE(world.compact.snapshot.muted);

    // The hidden call page runs as a visible document while the call lasts.
    EXPECT_EQ(eval(*host->page(), QStringLiteral("document.visibilityState")).toString(), QStringLiteral("visible"));

    panel.endCall();
    ASSERT_TRUE(pumpUntil([&] { return !panel.hasSession(); }));
    // The closed compact control goes on the turn after the call ended.
    zelm::test::drainQueued();
    // Six seconds after the call the page is frozen.
    world.scheduler.advance(std::chrono::seconds(6));
    EXPECT_EQ(host->page()->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    EXPECT_TRUE(panel.documentExists());
    EXPECT_FALSE(world.compact.exists);

    // A theme pushed into the frozen page waits for it, only the latest of
    // each kind, and reaches it once the page runs again.
    panel.applyTheme(QStringLiteral("dark"));
    panel.applyTheme(QStringLiteral("light"));
    panel.applyTheme(QStringLiteral("dark"));
    EXPECT_EQ(host->heldScriptCount(), 2);
    EXPECT_EQ(host->page()->lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    host->setKeepRunningHidden(true);
    EXPECT_EQ(host->heldScriptCount(), 0);
    EXPECT_EQ(eval(*host->page(), QStringLiteral("document.documentElement.classList.contains('dark')")), QVariant(true));
    EXPECT_EQ(eval(*host->page(), QStringLiteral("localStorage.getItem('theme')")), QVariant(QStringLiteral("dark")));
    host->setKeepRunningHidden(false);

    // A navigation away from the voice page is refused.
    const std::size_t before = counting->decisions.size();
    host->page()->load(pages->url(QStringLiteral("/messages")));
    ASSERT_TRUE(navigationSettled(before));
    EXPECT_FALSE(counting->decisions.back().second);
    EXPECT_EQ(host->page()->url().path(), QStringLiteral("/desktop-voice"));
}

// Ending a call stops the page's microphone capture, not only its media,
// even when the page keeps its stream open; the next call captures again.
TEST_F(VoiceCallPage, EndingACallStopsThePagesMicrophoneCapture)
{
    FakeVoiceWorld world;
    auto panel = makePanel(world);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    QWebEnginePage &page = *host->page();
    ASSERT_EQ(captureInPage(page, QStringLiteral("__first")), "live");
    // A copy of the track holds the microphone as well.
    ASSERT_TRUE(eval(page, QStringLiteral("window.__copy = new MediaStream([window.__first.getAudioTracks()[0].clone()]);"
                                          " true"))
                    .toBool());
    ASSERT_EQ(trackState(page, QStringLiteral("__copy")), "live");

    panel->endCall();
    // The page's answer comes after the capture stopped.
    EXPECT_EQ(trackState(page, QStringLiteral("__first")), "ended");
    EXPECT_EQ(trackState(page, QStringLiteral("__copy")), "ended");
    ASSERT_TRUE(pumpUntil([&] { return !panel->hasSession(); }));
    // Between calls the page gets no microphone.
    EXPECT_EQ(captureInPage(page, QStringLiteral("__between")), "NotAllowedError");

    // The next call, in the same document, captures again.
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    EXPECT_EQ(captureInPage(page, QStringLiteral("__second")), "live");
    // Media the page plays pauses with the call and plays again with the next.
    const QString playing = QStringLiteral("window.__video && !window.__video.paused");
    eval(page, QStringLiteral("const c = document.createElement('canvas'); window.__video = document.createElement('video');"
                              " window.__video.muted = true; window.__video.srcObject = c.captureStream();"
                              " document.body.appendChild(window.__video); window.__video.play(); true"));
    ASSERT_TRUE(pumpUntil([&] { return eval(page, playing).toBool(); }));

    // A call the page ends by itself stops what it left open too.
    const QString id = callIdText(*panel->callID());
    page.runJavaScript(QStringLiteral("window.__standin.call = null;"
                                      " window.__standin.post({action: 'desktopVoiceEnded', callId: '%1'})")
                           .arg(id));
    ASSERT_TRUE(pumpUntil([&] { return !panel->hasSession(); }));
    EXPECT_EQ(trackState(page, QStringLiteral("__second")), "ended");
    EXPECT_FALSE(eval(page, playing).toBool());

    // After the document was frozen between calls, a call captures again.
    world.scheduler.advance(std::chrono::seconds(6));
    ASSERT_EQ(page.lifecycleState(), QWebEnginePage::LifecycleState::Frozen);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    EXPECT_EQ(captureInPage(page, QStringLiteral("__third")), "live");
    EXPECT_TRUE(pumpUntil([&] { return eval(page, playing).toBool(); }));
    panel->endCall();
    EXPECT_EQ(trackState(page, QStringLiteral("__third")), "ended");
}

// A running call's page is never navigated away or reloaded, and a refused
// navigation neither fails the call nor stops its commands.
TEST_F(VoiceCallPage, ARefusedNavigationDuringACallLeavesTheCallRunning)
{
    struct Case {
        const char *name;
        std::function<void(QWebEnginePage &, const QUrl &messages)> navigate;
    };
    const std::vector<Case> cases{
        {"page reloads itself",
         [](QWebEnginePage &page, const QUrl &) { page.runJavaScript(QStringLiteral("location.reload()")); }},
        {"page goes to another path",
         [](QWebEnginePage &page, const QUrl &) { page.runJavaScript(QStringLiteral("location.href = '/messages'")); }},
        {"app reloads it", [](QWebEnginePage &page, const QUrl &) { page.triggerAction(QWebEnginePage::Reload); }},
        {"app loads another path", [](QWebEnginePage &page, const QUrl &messages) { page.load(messages); }},
    };
    FakeVoiceWorld world;
    auto panel = makePanel(world);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    ASSERT_TRUE(eval(*host->page(), QStringLiteral("window.__sameDocument = true")).toBool());

    bool muted = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = counting->decisions.size();
        c.navigate(*host->page(), pages->url(QStringLiteral("/messages")));
        ASSERT_TRUE(navigationSettled(before));
        EXPECT_FALSE(counting->decisions.back().second);

        EXPECT_TRUE(eval(*host->page(), QStringLiteral("window.__sameDocument === true")).toBool());
        EXPECT_EQ(host->page()->url().path(), QStringLiteral("/desktop-voice"));
        EXPECT_TRUE(panel->ready());
        EXPECT_FALSE(panel->documentFailed());
        EXPECT_TRUE(world.sheets.empty());
        EXPECT_TRUE(panel->live());
        EXPECT_NE(panel->connectionState(), QStringLiteral("ended"));

        // Commands still reach the page and its answers still count.
        panel->toggleMuteFromMenu();
        muted = !muted;
        EXPECT_TRUE(pumpUntil([&] { return panel->muted() == muted; }));
    }
    EXPECT_EQ(eval(*host->page(), QStringLiteral("window.__standin.starts.length")).toInt(), 1);

    panel->endCall();
    EXPECT_TRUE(pumpUntil([&] { return !panel->hasSession(); }));
}

// Between calls the page may be reloaded: the new document starts hidden and
// not ready, reports ready, and carries the next call.
TEST_F(VoiceCallPage, AnAllowedReloadBetweenCallsCarriesTheNextCall)
{
    FakeVoiceWorld world;
    auto panel = makePanel(world);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    panel->endCall();
    ASSERT_TRUE(pumpUntil([&] { return !panel->hasSession(); }));
    ASSERT_TRUE(panel->ready());
    ASSERT_TRUE(eval(*host->page(), QStringLiteral("window.__sameDocument = true")).toBool());

    const std::size_t before = counting->decisions.size();
    host->page()->runJavaScript(QStringLiteral("location.reload()"));
    ASSERT_TRUE(navigationSettled(before));
    EXPECT_TRUE(counting->decisions.back().second);
    EXPECT_FALSE(eval(*host->page(), QStringLiteral("window.__sameDocument === true")).toBool());
    ASSERT_TRUE(pumpUntil([&] { return panel->ready(); }));
    EXPECT_TRUE(world.sheets.empty());

    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    EXPECT_EQ(eval(*host->page(), QStringLiteral("window.__standin.starts[0].callId")).toString(),
              callIdText(*panel->callID()));
    panel->toggleMuteFromMenu();
    EXPECT_TRUE(pumpUntil([&] { return panel->muted(); }));
}

// The page's process ends during a call, again and again: each time the
// failure sheet's "Try again" loads the page anew in fresh web contents,
// never in the frame the ended process left behind (the engine's script
// channel to that frame leads nowhere, and a later frame at its address
// would inherit it), and the call goes on in the new document, over its
// bridge.
TEST_F(VoiceCallPage, TryAgainAfterTheProcessEndedLoadsTheCallAnew)
{
    FakeVoiceWorld world;
    auto panel = makePanel(world);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel->live(); }, 60s));
    const QUuid call = *panel->callID();
    QWebEnginePage &page = *host->page();
    const std::shared_ptr<int> discarded = webview::test::countDiscards(page);

    for (int end = 1; end <= 3; ++end) {
        SCOPED_TRACE(end);
        page.triggerAction(QWebEnginePage::Stop);
        const qint64 pid = page.renderProcessPid();
        ASSERT_GT(pid, 0);
        const std::size_t sheets = world.sheets.size();
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(pumpUntil([&] { return world.sheets.size() > sheets; }));
        EXPECT_TRUE(panel->documentFailed());
        EXPECT_FALSE(panel->ready());

        const std::size_t before = counting->decisions.size();
        world.sheets.back().done(0);
        ASSERT_TRUE(navigationSettled(before));
        EXPECT_TRUE(counting->decisions.back().second);
        EXPECT_EQ(counting->decisions.size(), before + 1) << "only the panel's own load was put to it";
        EXPECT_EQ(*discarded, end) << "loaded again in the contents the process left";
        ASSERT_TRUE(pumpUntil([&] { return panel->ready() && panel->live(); }, 60s));
        EXPECT_EQ(*panel->callID(), call);
        EXPECT_FALSE(panel->documentFailed());
        EXPECT_EQ(eval(page, QStringLiteral("window.__standin.starts[0].callId")).toString(), callIdText(call));
    }
    panel->toggleMuteFromMenu();
    EXPECT_TRUE(pumpUntil([&] { return panel->muted(); }));
}

// The call page cannot be reached: the load fails before any document
// came, and the user is offered to try again.
TEST_F(VoiceCallPage, AFailedLoadShowsTheFailureSheet)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();

    FakeVoiceWorld world;
    auto panel = makePanel(world, origin);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return !world.sheets.empty(); }, 60s));
    EXPECT_TRUE(panel->documentFailed());
    EXPECT_FALSE(panel->ready());
    EXPECT_EQ(world.sheets.back().sheet.buttons.value(0), QStringLiteral("Try again"));
}

// A server that takes the request and never answers: the call says
// "Connecting" until the load's time-out, then the failure sheet comes.
TEST_F(VoiceCallPage, AServerThatNeverAnswersEndsInTheFailureSheetAtTheTimeOut)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket *> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            accepted.push_back(socket);
    });
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));

    FakeVoiceWorld world;
    auto panel = makePanel(world, origin);
    panel->show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return !accepted.empty(); }, 60s));
    // Let the request arrive; the page then waits on the silent server.
    ASSERT_TRUE(pumpUntil([&] { return accepted.front()->bytesAvailable() > 0; }));
    world.scheduler.advance(DesktopVoicePanel::loadTimeout - std::chrono::seconds(1));
    EXPECT_TRUE(world.sheets.empty());
    EXPECT_FALSE(panel->documentFailed());
    EXPECT_EQ(panel->connectionState(), QStringLiteral("connecting"));

    world.scheduler.advance(std::chrono::seconds(1));
    ASSERT_EQ(world.sheets.size(), 1u);
    EXPECT_EQ(world.sheets.back().sheet.message, QStringLiteral("Diri Rezo couldn’t connect"));
    EXPECT_TRUE(panel->documentFailed());
    EXPECT_FALSE(panel->ready());
    EXPECT_EQ(panel->connectionState(), QStringLiteral("ended"));
    // The stopped load reports nothing more: still one sheet.
    ASSERT_TRUE(pumpUntil([&] { return !host->page()->isLoading(); }));
    EXPECT_EQ(world.sheets.size(), 1u);
    for (QTcpSocket *socket : accepted)
        delete socket;
}
