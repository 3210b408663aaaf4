// The page's consent in a real Chromium page (offscreen): only a function
// of the same document that returns the boolean true admits a reload, and a
// prepared deployment reload is committed or cancelled in the page.
#include "OffscreenPage.h"
#include "StandInBackend.h"

#include "VirtualScheduler.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/WebEngineReloadWebView.h"
#include "webview/policy/WebAppOrigin.h"

#include <gtest/gtest.h>

#include <QWebEngineView>

#include <memory>

namespace zelm::desktop::test {
namespace {

using namespace std::chrono_literals;
using Reason = DesktopReloadCoordinator::Reason;
using webview::test::evaluateAndWait;
using webview::test::loadAndWait;

const QString docA = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");
// Differs from docA only in its first character, so a comparison that skips part of the id would
// be caught.
const QString docB = QStringLiteral("0f1c2d3e-4a5b-4c6d-8e7f-0123456789ab");

// Runs the coordinator against a page in a real web view, while its waits stay in virtual time.
// The environment closures give fixed healthy answers, so the page, the view's visibility and the
// origin decide each outcome.
class ReloadConsentPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If this fails, GoogleTest skips the test body but still calls TearDown, which therefore
        // has to cope with members that were never set.
        ASSERT_TRUE(backend.listen());
        backend.addRoute("GET", "/desktop", [](const standin::HttpRequest &) {
            standin::StandInHttpReply reply;
            reply.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            // Creates the call list that the page functions installed by setPage() append to.
            reply.body = "<!doctype html><html><body><p>desktop</p>"
                         "<script>window.__calls = [];</script></body></html>";
            return reply;
        });
        origin = std::make_unique<webview::WebAppOrigin>(backend.deploymentUrl().toString());
        DesktopReloadCoordinator::Environment env;
        env.signedIn = [] { return true; };
        env.reachable = [] { return true; };
        env.nativeWorkPending = [] { return false; };
        env.recoveryActive = [] { return false; };
        env.sessionGeneration = [] { return quint64(1); };
        env.sameOriginAsWebApp = [this](const QUrl &url) { return origin->sameOriginAsWebApp(url); };
        coordinator = std::make_unique<DesktopReloadCoordinator>(std::move(env), scheduler);

        view = std::make_unique<QWebEngineView>();
        view->resize(400, 300);
        adapter = new WebEngineReloadWebView(view.get());
        QUrl url = backend.deploymentUrl();
        url.setPath(QStringLiteral("/desktop"));
        // The view is loaded but never shown here, so it starts out hidden and a request can begin
        // its attempt right away.
        ASSERT_TRUE(loadAndWait(*view->page(), url));
    }

    void TearDown() override
    {
        // The coordinator ends first, then its leftover waits run out, and only then does the view
        // go, so nothing wakes up to a destroyed page.
        coordinator.reset();
        for (int i = 0; i < 10; ++i)
            scheduler.advance(1s);
        view.reset();
    }

    // Changes the globals of the page that is already loaded instead of navigating, and empties
    // the call list. Functions from an earlier call survive unless they are overwritten or
    // deleted. The closing "true" gives the script a known result, so a syntax error in
    // `functions` fails the assertion.
    void setPage(const QString &document, const QString &functions)
    {
        const QString script = QStringLiteral("window.__calls = []; window.__zelmDesktopContinuityDocumentID = '") +
                               document + QStringLiteral("'; ") + functions + QStringLiteral("; true");
        ASSERT_EQ(evaluateAndWait(*view->page(), script), std::optional<QVariant>(QVariant(true)));
    }

    // Runs one attempt: its 2 s in virtual time, then the real page's answer
    // (time stands still meanwhile, so the page time-out cannot cut in).
    void runAttempt()
    {
        scheduler.advance(2100ms);
        // Chromium answers through the real event loop, while the coordinator continues on the
        // virtual scheduler, so both are driven in turn until the attempt ends.
        webview::test::pumpUntil([this] {
            scheduler.runDue();
            return !coordinator->isAttempting(adapter);
        });
        // The commit or cancel call is not awaited: the page runs it before
        // the next script of the test (pageCalls), which is what sees it.
    }

    QStringList pageCalls()
    {
        const auto calls = evaluateAndWait(*view->page(), QStringLiteral("window.__calls"));
        // The marker keeps a failed evaluation from looking like an empty call list, which several
        // rows expect.
        return calls ? calls->toStringList() : QStringList{QStringLiteral("<no answer>")};
    }

    void request(Reason reason, const QString &document = docA)
    {
        coordinator->request(adapter, document, reason, [] { return true; }, {},
                             [this](Reason r) { reloads.push_back(r); });
    }

    standin::StandInBackend backend;
    std::unique_ptr<webview::WebAppOrigin> origin;
    VirtualScheduler scheduler;
    std::unique_ptr<DesktopReloadCoordinator> coordinator;
    std::unique_ptr<QWebEngineView> view;
    WebEngineReloadWebView *adapter = nullptr;
    std::vector<Reason> reloads;
};

TEST_F(ReloadConsentPageTest, OnlyABooleanTrueOfTheSameDocumentAdmits)
{
    struct Case {
        const char *name;
        QString document;
        QString canReload;
        bool admitted;
        // Whether the function ran at all. This separates a refusal by its result from one made
        // before the call, by the identity or typeof check.
        bool called;
    };
    // %1 is replaced by the returned expression. The push comes first, so the call is recorded
    // whatever is returned.
    const QString tracked = QStringLiteral("window.__zelmDesktopCanReload = function () { __calls.push('can'); return %1; }");
    // The promise would later resolve to true, but the object itself is not === true, so it is
    // refused. "missing" has to delete the property because the row before it left one behind.
    const Case cases[] = {
        {"true", docA, tracked.arg(QStringLiteral("true")), true, true},
        {"string true", docA, tracked.arg(QStringLiteral("'true'")), false, true},
        {"one", docA, tracked.arg(QStringLiteral("1")), false, true},
        {"truthy object", docA, tracked.arg(QStringLiteral("{ok: true}")), false, true},
        {"promise of true", docA, tracked.arg(QStringLiteral("Promise.resolve(true)")), false, true},
        {"nothing", docA, tracked.arg(QStringLiteral("undefined")), false, true},
        {"throws", docA, QStringLiteral("window.__zelmDesktopCanReload = function () { __calls.push('can'); "
                                        "throw new Error('no'); }"), false, true},
        {"not a function", docA, QStringLiteral("window.__zelmDesktopCanReload = true"), false, false},
        {"missing", docA, QStringLiteral("delete window.__zelmDesktopCanReload"), false, false},
        {"another document", docB, tracked.arg(QStringLiteral("true")), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reloads.clear();
        // A refused row leaves its request queued; without the reset the next row would start from
        // that one.
        coordinator->reset();
        setPage(c.document, c.canReload);
        request(Reason::BundleAge);
        ASSERT_TRUE(coordinator->isAttempting(adapter));
        runAttempt();
        EXPECT_EQ(reloads.size(), c.admitted ? 1u : 0u);
        EXPECT_EQ(coordinator->hasRequest(adapter), !c.admitted);
        EXPECT_EQ(pageCalls(), c.called ? QStringList{QStringLiteral("can")} : QStringList{});
    }
}

TEST_F(ReloadConsentPageTest, PreparedDeploymentIsCommittedOrCancelledInThePage)
{
    // Prepare returns window.__ready, so one set of functions serves both halves. The can-reload
    // function would admit, yet "can" must not appear in the call lists: a deployment update asks
    // prepare instead.
    const QString functions = QStringLiteral(
        "window.__zelmDesktopPrepareReload = function () { __calls.push('prepare'); return window.__ready; };"
        "window.__zelmDesktopCommitReload = function () { __calls.push('commit'); };"
        "window.__zelmDesktopCancelPreparedReload = function () { __calls.push('cancel'); };"
        "window.__zelmDesktopCanReload = function () { __calls.push('can'); return true; }");

    setPage(docA, functions + QStringLiteral("; window.__ready = false"));
    request(Reason::DeploymentUpdate);
    runAttempt();
    EXPECT_TRUE(reloads.empty());
    EXPECT_EQ(pageCalls(), (QStringList{QStringLiteral("prepare"), QStringLiteral("cancel")}));

    // Also empties the call list, so the second comparison starts from nothing. The request was
    // kept after the refusal and is only triggered again, not sent anew.
    setPage(docA, functions + QStringLiteral("; window.__ready = true"));
    coordinator->reconsider();
    runAttempt();
    EXPECT_EQ(reloads, std::vector<Reason>{Reason::DeploymentUpdate});
    EXPECT_EQ(pageCalls(), (QStringList{QStringLiteral("prepare"), QStringLiteral("commit")}));
}

TEST_F(ReloadConsentPageTest, ShownViewWaitsAndHiddenViewIsAsked)
{
    setPage(docA, QStringLiteral("window.__zelmDesktopCanReload = function () { __calls.push('can'); return true; }"));
    view->show();
    // Showing takes effect through window events, so the test has to pump until the adapter
    // reports it.
    ASSERT_TRUE(webview::test::pumpUntil([this] { return adapter->isDocumentVisible(); }, 5s));
    request(Reason::BundleAge);
    EXPECT_FALSE(coordinator->isAttempting(adapter));
    // Longer than the 2 s wait: a request made while the view is shown is not merely delayed but
    // has no wait running.
    scheduler.advance(3s);
    EXPECT_TRUE(pageCalls().isEmpty());

    view->hide();
    // Checked without pumping: hiding must count at once, or an attempt could be judged by an
    // outdated state.
    EXPECT_FALSE(adapter->isDocumentVisible());
    coordinator->reconsider();
    runAttempt();
    EXPECT_EQ(reloads.size(), 1u);
}

TEST_F(ReloadConsentPageTest, VisibilityFollowsTheWindowAndTheViewsAncestors)
{
    QWidget window;
    window.resize(500, 400);
    // The web view sits two levels below the window, so its own flags are not enough: the adapter
    // must also follow the panel and the window's state.
    QWidget *panel = new QWidget(&window);
    auto *inner = new QWebEngineView(panel);
    inner->resize(200, 100);
    auto *innerAdapter = new WebEngineReloadWebView(inner);
    EXPECT_FALSE(innerAdapter->isDocumentVisible()) << "no window yet";

    window.show();
    ASSERT_TRUE(webview::test::pumpUntil([&] { return innerAdapter->isDocumentVisible(); }, 5s));
    panel->hide();
    EXPECT_FALSE(innerAdapter->isDocumentVisible()) << "hidden through an ancestor";
    panel->show();
    EXPECT_TRUE(innerAdapter->isDocumentVisible());
    // Minimizing and restoring arrive as window-system events and need pumping, whereas hide() and
    // show() on the panel are checked immediately.
    window.showMinimized();
    ASSERT_TRUE(webview::test::pumpUntil([&] { return !innerAdapter->isDocumentVisible(); }, 5s)) << "minimized";
    window.showNormal();
    ASSERT_TRUE(webview::test::pumpUntil([&] { return innerAdapter->isDocumentVisible(); }, 5s));
    window.hide();
    EXPECT_FALSE(innerAdapter->isDocumentVisible());
}

TEST_F(ReloadConsentPageTest, AdmittedReloadHandsOverARealSnapshot)
{
    setPage(docA, QStringLiteral("window.__zelmDesktopCanReload = function () { return true; }"));
    std::optional<QImage> kept;
    // Passes a retain callback, unlike the fixture's request(), so the attempt has to include a
    // snapshot.
    coordinator->request(adapter, docA, Reason::BundleAge, [] { return true; },
                         [&](std::optional<QImage> image) { kept = image; },
                         [this](Reason r) { reloads.push_back(r); });
    runAttempt();
    ASSERT_EQ(reloads.size(), 1u);
    ASSERT_TRUE(kept.has_value());
    // The size given to the view in SetUp, so the picture covers the whole view.
    EXPECT_EQ(kept->size(), QSize(400, 300));
}

TEST_F(ReloadConsentPageTest, SnapshotAndDocumentIdentityFromTheRealPage)
{
    // The 0 is a filler statement: only the identity matters here.
    setPage(docA, QStringLiteral("0"));
    std::optional<std::optional<QString>> id;
    // Captures nothing and takes everything as parameters, because parameters are kept in the
    // coroutine's frame while captures would stay in the lambda object.
    auto read = [](QPointer<DesktopReloadWebView> v, Scheduler *s,
                   std::optional<std::optional<QString>> *out) -> QCoro::Task<void> {
        auto ask = DesktopReloadCoordinator::currentDocumentID(std::move(v), *s);
        *out = co_await ask;
    };
    auto task = read(adapter, &scheduler, &id);
    ASSERT_TRUE(webview::test::pumpUntil([&] {
        scheduler.runDue();
        return id.has_value();
    }));
    EXPECT_EQ(*id, docA);

    std::optional<QImage> shot;
    adapter->takeSnapshot([&](std::optional<QImage> image) { shot = image; });
    // No pumping before this check: the adapter has to call back before takeSnapshot() returns,
    // and the callback refers to the local `shot`.
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->size(), QSize(400, 300));
}

} // namespace
} // namespace zelm::desktop::test
