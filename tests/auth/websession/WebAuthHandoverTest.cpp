// The connection recovery's web-session hand-over over WebAuthService, and
// its installation in the recovery's neighbours with the live wiring.
#include "WebSessionTestSupport.h"

#include "auth/recovery/RecoveryNeighbours.h"
#include "auth/websession/WebAuthError.h"
#include "auth/websession/WebAuthHandover.h"

#include <QUrlQuery>

namespace zelm::websessiontest {
namespace {

using auth::HandoffTokenError;
using auth::WebAuthError;
using auth::WebAuthHandover;

// Drives the hand-over through the recovery's WebSessionHandover interface, so one helper serves
// both a handover built in the test and the one that installShared registers. A test prepares the
// surroundings, runs establish, and reads success or failure from the returned outcome, because
// the interface yields no address.
class WebAuthHandoverTest : public WebSessionFixture {
protected:
    std::shared_ptr<Outcome<void>> establish(auth::WebSessionHandover &handover, const QString &route)
    {
        auto out = launch(handover.establishFreshWebSession(route));
        // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions
        // returning void; after a failure here the callers still get the unfinished outcome.
        EXPECT_TRUE(pumpUntil(clock, [&] { return out->done; }));
        return out;
    }
};

TEST_F(WebAuthHandoverTest, AFreshWebSessionIsTheCookiesOnly)
{
    scriptHandoff(handoffReply(302, {sessionCookie}, "/chat"));
    WebAuthHandover handover(makeService());
    auto out = establish(handover, QStringLiteral("/tasks"));
    ASSERT_FALSE(out->error);
    EXPECT_EQ(stored("zelm_session"), QByteArray("sess-7f3a91"));
    // The route is read back from the request: /tasks must arrive as the redirect item, although
    // the scripted answer points to /chat.
    const auto requests = handoffRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromUtf8(requests[0].target))).queryItemValue(QStringLiteral("redirect")),
              QStringLiteral("/tasks"));
}

TEST_F(WebAuthHandoverTest, AFailedOrStaleHandoverReachesTheRecoveryAsItsError)
{
    // Status and cookie would do for an accepted answer; the redirect to /sign-in alone makes this
    // one fail.
    scriptHandoff(handoffReply(302, {sessionCookie}, "/sign-in"));
    WebAuthHandover handover(makeService());
    auto rejected = establish(handover, QStringLiteral("/"));
    ASSERT_TRUE(rejected->error);
    EXPECT_EQ(errorOf<WebAuthError>(rejected->error), WebAuthError::handoffFailed());

    scriptHandoff(handoffReply(302, {sessionCookie}, "/chat"));
    // Bumping while the token is being answered makes the generation stale in the middle of the
    // hand-over, so the acceptable /chat answer scripted above must not lead to a stored cookie.
    backend.addRoute("POST", "/api/action", [this](const standin::HttpRequest &) {
        generation.bump();
        return StandInHttpReply::json(200, R"({"status":"success","value":{"token":"handoff-2"}})");
    });
    auto stale = establish(handover, QStringLiteral("/"));
    ASSERT_TRUE(stale->error);
    EXPECT_NO_THROW(errorOf<Cancelled>(stale->error));
    EXPECT_EQ(profile.storedCount(), 0);
}

TEST_F(WebAuthHandoverTest, InstallSharedPutsTheLiveHandoverIntoTheRecovery)
{
    // The live wiring asks for the shared profile: one of its own here.
    root.instance<SharedWebProfile>([] { return std::make_unique<SharedWebProfile>(); });
    WebAuthHandover &handover = WebAuthHandover::installShared();
    // A repeated install must give back the same object, so the recovery's reference stays the
    // current one.
    EXPECT_EQ(&WebAuthHandover::installShared(), &handover);
    auth::WebSessionHandover &installed = auth::RecoveryNeighbours::shared().webSessionHandover();
    EXPECT_EQ(&installed, &handover);

    // Signed out: the provider has no backend token for the live token client.
    auto out = establish(installed, QStringLiteral("/"));
    ASSERT_TRUE(out->error);
    EXPECT_EQ(errorOf<HandoffTokenError>(out->error), HandoffTokenError::unauthenticated());
    EXPECT_TRUE(logs.contains("webauth: Requesting handoff token from Convex over HTTP"));
}

} // namespace
} // namespace zelm::websessiontest
