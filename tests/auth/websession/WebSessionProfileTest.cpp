// One web session's profile from the hand-over to the sign-out, with real
// parts: the hand-over against the stand-in web application writes the
// session's cookies, tabs of the tab host are web views built by the real
// factory in offscreen Chromium, and the tab host's tear-down ends the
// session. Nothing of it (cookies, local storage, a late cookie write) may
// reach the next session.
#include "WebSessionTestSupport.h"

#include "auth/websession/SharedWebProfile.h"
#include "tabhost/host/GenerationWebProfile.h"
#include "tabhost/host/HostedTab.h"
#include "tabhost/host/WebViewTabHost.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/WebViewFactory.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

using namespace std::chrono_literals;

namespace zelm::websessiontest {
namespace {

// A tab whose document is a web view made by the factory, on the shared
// profile. Its view goes with the event loop, as a real tab's does.
class ViewTab final : public tabhost::HostedTab {
public:
    ViewTab(QString id, QString path, const QUrl &origin) : m_id(std::move(id)), m_path(std::move(path))
    {
        webview::WebViewConfig config;
        config.tabId = m_id;
        config.webAppOrigin = origin;
        m_view = webview::makeWebView(config);
    }
    ~ViewTab() override
    {
        if (m_view)
            m_view->deleteLater();
    }

    QWebEnginePage &page() const { return *m_view->page(); }

    QString id() const override { return m_id; }
    QString path() const override { return m_path; }
    void setPath(const QString &path) override { m_path = path; }
    void navigateIfNeeded() override {}
    void prepareForRemoval() override {}
    void goBack() override {}
    void goForward() override {}
    void reload(const QString &) override {}
    void requestOptionalReload(const QString &, const std::optional<QString> &) override {}
    void openComposerOverlay(const std::optional<QString> &, const std::optional<QString> &) override {}
    void openCommandPalette(const std::optional<QString> &) override {}
    void openCreateTeam() override {}
    void setUiPref(const QString &, bool) override {}
    void applyTheme(const QString &) override {}
    bool hasPendingDesktopCommands() const override { return false; }
    void setDocumentHidden(bool) override {}
    WallTime lastFullLoadAt() const override { return {}; }
    void refreshRecordingStateBridge() override {}
    QWidget *view() const override { return m_view; }

private:
    QString m_id;
    QString m_path;
    QPointer<webview::PromiseDropWebView> m_view;
};

class WebSessionProfileTest : public WebSessionFixture {
protected:
    void SetUp() override
    {
        // The web application's page shows nothing; the server keeps what it was sent.
        backend.addRoute("GET", "/chat", [](const standin::HttpRequest &) {
            StandInHttpReply reply;
            reply.headers.emplace_back("Content-Type", "text/html");
            reply.body = "<!doctype html><title>chat</title><p>chat</p>";
            return reply;
        });

        WebAuthService::Dependencies deps;
        deps.setCookie = [this](QNetworkCookie cookie) {
            auto write = current.writeCookie(std::move(cookie), clock);
            if (signOutDuringNextWrite) {
                signOutDuringNextWrite = false;
                signOut = launch(host->tearDown());
            }
            return write;
        };
        deps.removeCookie = [this](QNetworkCookie cookie) { return current.removeCookie(std::move(cookie), clock); };
        service = makeService({}, std::move(deps));

        tabhost::WebViewTabHost::Dependencies hostDeps;
        hostDeps.scheduler = &Scheduler::system();
        hostDeps.generation = &generation;
        const QUrl webOrigin = origin();
        hostDeps.makeTab = [webOrigin](const QString &id, const QString &path) {
            return std::make_shared<ViewTab>(id, path, webOrigin);
        };
        hostDeps.isSignedIn = [] { return true; };
        hostDeps.mainWindowVisible = [] { return true; };
        hostDeps.profiles = &profiles;
        hostDeps.websiteDataLimit = 10s;
        host = std::make_unique<tabhost::WebViewTabHost>(hostDeps);
    }

    void TearDown() override
    {
        host.reset();
        settle();
    }

    // Runs the event loop, with the views' deferred deletions, until `done`.
    bool pumpWithDeletions(const std::function<bool()> &done, int capMs = 20000)
    {
        return pumpUntil(
            clock,
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return done();
            },
            std::chrono::milliseconds(capMs));
    }
    // Runs what is queued, the views' deferred deletions included.
    void settle() { zelm::test::drainQueued(&clock); }

    bool load(QWebEnginePage &page, const QUrl &url)
    {
        std::optional<bool> loaded;
        auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        page.load(url);
        const bool finished = pumpUntil(clock, [&] { return loaded.has_value(); }, 30s);
        QObject::disconnect(connection);
        return finished && *loaded;
    }
    QString evaluate(QWebEnginePage &page, const QString &script)
    {
        std::optional<QVariant> result;
        page.runJavaScript(script, [&](const QVariant &value) { result = value; });
        EXPECT_TRUE(pumpUntil(clock, [&] { return result.has_value(); }));
        return result ? result->toString() : QStringLiteral("<no answer>");
    }
    static QWebEnginePage &pageOf(const std::shared_ptr<tabhost::HostedTab> &tab)
    {
        return static_cast<ViewTab *>(tab.get())->page();
    }
    QByteArray lastChatCookies() const
    {
        const auto requests = backend.routedRequests("/chat");
        return requests.empty() ? QByteArray("<no request>") : requests.back().header("cookie");
    }

    // The nested root's: the factory and the tab host's holder reach it
    // through shared().
    SharedWebProfile &current = SharedWebProfile::shared();
    tabhost::GenerationWebProfile profiles{Scheduler::system()};
    std::unique_ptr<tabhost::WebViewTabHost> host;
    bool signOutDuringNextWrite = false;
    std::shared_ptr<Outcome<void>> signOut;
};

TEST_F(WebSessionProfileTest, SignOutEndsTheHandedOverSessionAndEverythingItsPagesStored)
{
    // Sign-in: the hand-over writes the session; a tab built afterwards sends it.
    scriptHandoff(handoffReply(302, {sessionCookie, uiCookie}, "/chat"));
    auto signedIn = authenticate();
    ASSERT_FALSE(signedIn->error);
    auto first = host->activate(QStringLiteral("home"), QStringLiteral("/chat"));
    QWebEnginePage &firstPage = pageOf(first);
    QPointer<QWebEngineProfile> firstProfile = &current.profile();
    EXPECT_EQ(firstPage.profile(), firstProfile.data());
    EXPECT_TRUE(firstProfile->isOffTheRecord());
    ASSERT_TRUE(load(firstPage, *signedIn->value));
    const QByteArray sent = lastChatCookies();
    EXPECT_TRUE(sent.contains("zelm_session=sess-7f3a91")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("zelm_ui=pref-dark42")) << sent.toStdString();
    EXPECT_EQ(evaluate(firstPage, QStringLiteral("localStorage.setItem('account', 'first'); localStorage.getItem('account')")),
              QStringLiteral("first"));

    // Sign-out. The tab's view is still there (it goes with the event loop)
    // when the release starts: the old profile waits for it, then goes.
    QPointer<QWidget> firstView = first->view();
    first.reset();
    signOut = launch(host->tearDown());
    EXPECT_FALSE(signOut->done);
    EXPECT_FALSE(firstProfile.isNull());
    ASSERT_TRUE(pumpWithDeletions([&] { return signOut->done; }));
    ASSERT_FALSE(signOut->error);
    EXPECT_TRUE(logs.contains("webview-tab-host: tearDown complete — tabs dropped, website data cleared"));
    EXPECT_TRUE(firstView.isNull());
    EXPECT_TRUE(pumpWithDeletions([&] { return firstProfile.isNull(); }));
    EXPECT_FALSE(current.hasProfile());

    // The next sign-in's hand-over is still writing its cookies when the
    // user signs out again: it ends cancelled and its cookies stay behind.
    scriptHandoff(handoffReply(302, {"zelm_session=late-5c; Path=/; HttpOnly", "zelm_ui=late-ui; Path=/"}, "/chat"));
    signOutDuringNextWrite = true;
    auto late = authenticate();
    ASSERT_TRUE(late->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(late->error));
    ASSERT_TRUE(signOut);
    ASSERT_TRUE(pumpWithDeletions([&] { return signOut->done; }));
    EXPECT_FALSE(current.hasProfile());

    // A page of the session after that sees none of it.
    auto next = host->activate(QStringLiteral("home"), QStringLiteral("/chat"));
    QWebEnginePage &nextPage = pageOf(next);
    EXPECT_NE(nextPage.profile(), firstProfile.data());
    ASSERT_TRUE(load(nextPage, at(QStringLiteral("/chat"))));
    const QByteArray after = lastChatCookies();
    EXPECT_TRUE(after.isEmpty()) << after.toStdString();
    EXPECT_EQ(evaluate(nextPage, QStringLiteral("String(localStorage.getItem('account'))")), QStringLiteral("null"));
    // Only what the page's own scripts set (the theme preference).
    const QString scriptCookies = evaluate(nextPage, QStringLiteral("document.cookie"));
    EXPECT_FALSE(scriptCookies.contains(QStringLiteral("zelm_ui="))) << scriptCookies.toStdString();
    EXPECT_FALSE(scriptCookies.contains(QStringLiteral("late"))) << scriptCookies.toStdString();
    EXPECT_FALSE(current.storedValue("zelm_session", QStringLiteral("127.0.0.1"), QStringLiteral("/")));
    EXPECT_FALSE(current.storedValue("zelm_ui", QStringLiteral("127.0.0.1"), QStringLiteral("/")));
    EXPECT_EQ(profiles.sessionCount(), 3);
}

} // namespace
} // namespace zelm::websessiontest
