// Invite pages opened from the native entry points: the attributed address
// and the click reported to the stand-in backend for the signed-in account.
#include "EngagementFixture.h"

#include "engagement/NativeInviteAnalytics.h"

#include <chrono>

namespace zelm::test {

using namespace std::chrono_literals;
namespace {

using telemetry::NativeInviteAnalytics;
using Source = NativeInviteAnalytics::Source;

// Each test routes addresses through one NativeInviteAnalytics and reads the outcome from the
// events list. The clock is passed in as the scheduler and moves only when a test pumps it, so a
// test can change the account or the client between a click and its report.
class NativeInviteTest : public EngagementFixture {
protected:
    NativeInviteTest()
    {
        current = client.get();
        NativeInviteAnalytics::Dependencies deps;
        deps.scheduler = &clock;
        deps.provider = provider.get();
        deps.operations = ops.get();
        // Reads current at the moment of the call and not at construction, so a test swaps the
        // shared client by reassigning the pointer.
        deps.currentClient = [this]() -> realtime::ConvexClient & { return *current; };
        invite = std::make_unique<NativeInviteAnalytics>(std::move(deps));
    }
    ~NativeInviteTest() override
    {
        // The object goes first, while the clock, provider and operations it points to are still
        // alive. Work it left on the clock then runs without it, and settle ends what is still on
        // its way.
        invite.reset();
        clock.runDue();
        settle();
    }

    // Lets every report started so far arrive.
    void reportsSettle(std::size_t expected)
    {
        EXPECT_TRUE(pumpUntil(clock, [&] { return events.size() >= expected; }));
        // Waiting for the expected count alone would miss a surplus report. The extra round trip
        // gives one time to arrive, so the exact size checks in the tests mean something.
        roundTrip(*current);
    }
    // A report that should not come would have reached the server by now.
    void dropsSettle() { roundTrip(*current); }

    // Not owned. It must point to a live client whenever the clock is pumped or a settle helper
    // runs.
    realtime::ConvexClient *current = nullptr;
    std::unique_ptr<NativeInviteAnalytics> invite;
};

TEST_F(NativeInviteTest, InvitePagesAreAttributedAndReportedEverythingElsePassesThrough)
{
    signIn();
    struct Case {
        QString path;
        Source source;
        QString routed;
        QString experience; // empty: not reported
        // Rows that leave this out expect the value for Source::NativeNavigation; rows with
        // another source and a report have to spell it out.
        QString entrypoint = QStringLiteral("native_navigation");
    };
    // The parameter goes after an existing query and before the fragment, with escapes kept:
    // "/invite?q=a%20b#top" becomes "/invite?q=a%20b&invite_source=people#top". An address that
    // already carries invite_source, even with an empty value, comes back unchanged and
    // unreported. The same holds for addresses with a host or scheme, for paths that merely
    // resemble an invite page, such as "/invite/" and "/invites", and for a query with a broken
    // escape.
    const Case cases[] = {
        {"/invite", Source::NativeNavigation, "/invite?invite_source=native_navigation", "personal_invite_page"},
        {"/share-zelm?ref=abc", Source::NativeNavigation, "/share-zelm?ref=abc&invite_source=native_navigation",
         "legacy_share"},
        {"/invite-reward", Source::PersonCard, "/invite-reward?invite_source=person_card", "legacy_share",
         "person_card"},
        {"/invite?q=a%20b#top", Source::People, "/invite?q=a%20b&invite_source=people#top", "personal_invite_page",
         "people"},
        {"/invite?invite_source=people", Source::NativeNavigation, "/invite?invite_source=people", ""},
        {"/invite?ref=1&invite_source=", Source::NativeNavigation, "/invite?ref=1&invite_source=", ""},
        {"https://zelm.ai/invite", Source::NativeNavigation, "https://zelm.ai/invite", ""},
        {"//zelm.ai/invite", Source::NativeNavigation, "//zelm.ai/invite", ""},
        {"zelm-assistant:/invite", Source::NativeNavigation, "zelm-assistant:/invite", ""},
        {"/invite/", Source::NativeNavigation, "/invite/", ""},
        {"/invites", Source::NativeNavigation, "/invites", ""},
        {"/settings/invite", Source::NativeNavigation, "/settings/invite", ""},
        {"/invite?%zz", Source::NativeNavigation, "/invite?%zz", ""},
    };
    // Holds the reported rows in click order. The comparison below pairs events[i] with
    // reported[i], so it also checks that reports arrive in the order of the clicks.
    std::vector<const Case *> reported;
    for (const Case &c : cases) {
        EXPECT_EQ(invite->route(c.path, c.source), c.routed) << c.path.toStdString();
        if (!c.experience.isEmpty())
            reported.push_back(&c);
    }
    reportsSettle(reported.size());
    // Stops the test on a wrong count, since the loop below indexes events by the size of
    // reported.
    ASSERT_EQ(events.size(), reported.size());
    for (std::size_t i = 0; i < reported.size(); ++i) {
        const Event &e = events[i];
        EXPECT_EQ(*e.event().find("eventName")->string(), "invite_entrypoint_clicked");
        // An additional metadata key would fail here, although the checks of single values below
        // would still pass.
        EXPECT_EQ(e.event().find("metadata")->object()->size(), 3u);
        EXPECT_EQ(e.text("entrypoint"), reported[i]->entrypoint) << reported[i]->path.toStdString();
        EXPECT_EQ(e.text("experience"), reported[i]->experience) << reported[i]->path.toStdString();
        EXPECT_EQ(e.text("platform"), QStringLiteral("desktop"));
        EXPECT_EQ(e.subject, QStringLiteral("user-1"));
    }
}

TEST_F(NativeInviteTest, RoutingTheSamePageTwiceReportsTwiceAndAttributesOnce)
{
    signIn();
    const QString first = invite->route(QStringLiteral("/invite"), Source::NativeNavigation);
    const QString second = invite->route(QStringLiteral("/invite"), Source::NativeNavigation);
    EXPECT_EQ(first, second);
    // Counts inside one returned address: the second click must neither reuse nor extend the
    // result of the first.
    EXPECT_EQ(first.count(QStringLiteral("invite_source")), 1);
    reportsSettle(2);
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(NativeInviteTest, AReportIsDroppedWhenTheAccountOrTheSharedClientChangedMeanwhile)
{
    signIn();
    // Signed out between the click and the report: the address is still
    // attributed, the report goes nowhere.
    EXPECT_EQ(invite->route(QStringLiteral("/invite"), Source::NativeNavigation),
              QStringLiteral("/invite?invite_source=native_navigation"));
    // Nothing has pumped the clock since the click, so the report is still pending when the
    // account goes away.
    provider->prepareForFailedLogin(); // a local sign-out
    dropsSettle();
    EXPECT_TRUE(events.empty());

    // Signed in again, but the shared client was replaced before the report.
    signIn(QStringLiteral("user-2"));
    Client replacement(backend.deploymentUrl(), *provider, clock);
    invite->route(QStringLiteral("/share-zelm"), Source::NativeNavigation);
    // Swapped after the click, so the client seen when the report is due differs from the one at
    // the time of the click.
    current = &replacement;
    dropsSettle();
    EXPECT_TRUE(events.empty());

    // Moves back to the fixture's client before the local replacement is destroyed. The same click
    // under the same account is now reported, which shows that the swap alone caused the drop
    // above.
    current = client.get();
    invite->route(QStringLiteral("/share-zelm"), Source::NativeNavigation);
    reportsSettle(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subject, QStringLiteral("user-2"));
}

TEST_F(NativeInviteTest, ARejectedReportChangesNothingForTheCaller)
{
    signIn();
    // Makes one report fail. The second click below then gets through, and the list holds one
    // event because the rejected report left none.
    failing = 1;
    EXPECT_EQ(invite->route(QStringLiteral("/invite"), Source::NativeSettings),
              QStringLiteral("/invite?invite_source=native_settings"));
    dropsSettle();
    EXPECT_TRUE(events.empty());
    invite->route(QStringLiteral("/invite"), Source::NativeSettings);
    reportsSettle(1);
    ASSERT_EQ(events.size(), 1u) << "the next click is reported as usual";
    EXPECT_EQ(events[0].text("entrypoint"), QStringLiteral("native_settings"));
}

} // namespace
} // namespace zelm::test
