// The call page in a real Chromium page (Qt WebEngine, offscreen) against
// the stand-in web application: seed, bridge, start, mute and end.
#include "FakeVoiceWorld.h"
#include "OffscreenPage.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "voice/VoicePageHost.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::voice;
using namespace zelm::voice::testing;
using webview::test::evaluateAndWait;
using webview::test::pumpUntil;

namespace {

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
        const bool done = pumpUntil([&] { return finished.has_value(); }, 60'000);
        QObject::disconnect(connection);
        return done && *finished;
    }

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
        auto document = std::make_unique<VoicePageHost>(&profile, seed, events);
        host = document.get();
        return std::unique_ptr<VoiceCallDocument>(std::move(document));
    };
    env.authenticatedUrl = [voice](QString) -> QCoro::Task<std::optional<QUrl>> {
        const QUrl url = voice;
        co_return url;
    };
    DesktopVoicePanel panel(std::move(env));

    panel.show(requestText(true), QStringLiteral("dialog"));
    ASSERT_TRUE(pumpUntil([&] { return panel.live(); }, 60'000));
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
    host->page()->load(pages->url(QStringLiteral("/messages")));
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(host->page()->url().path(), QStringLiteral("/desktop-voice"));
}
