/*
 * Covers the control that tells the user about missing permissions and integrations to reconnect.
 * Permission statuses come from the rig's probes through the manager, the reconnect list comes
 * from the client's subscription, and the view joins the two in one button and popover. The
 * listing rules are tested first on their own, then the view with both sources, then the reconnect
 * model with its replacing, failing and account switching. A probe set by hand counts only after
 * checkAllPermissions has run.
 */
#include "OnboardingFixture.h"

#include "permissions/indicators/PermissionIndicatorsView.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace zelm::permissions {
namespace {

using namespace test;
using platform::PermissionStatus;
using C = PermissionCapability;

const QString reconnectQuery = QString::fromLatin1(ReconnectNotificationsModel::queryPath);

// The number goes into both places marked %1, so reconnects(2) gives k0 "Service 0" and k1
// "Service 1". A count of 0 gives an empty list, which is a valid answer and not a null one.
AnyCodable reconnects(int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral(R"({"key":"k%1","title":"Service %1","description":"Sign in again to keep it working."})")
                     .arg(i);
    return AnyCodable::fromJson((QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']')).toStdString());
}

// Makes the permission side silent, so that a test sees only what it then changes.
void grantAll(ManagerRig &rig)
{
    for (C c : allPermissionCapabilities)
        rig.desktop.probes[c] = PermissionStatus::granted;
    rig.manager->checkAllPermissions();
}

// Denied lists six of the capabilities, while unknown lists only three of them. System audio and
// speech recognition stay out even when denied.
TEST(PendingPermissions, ListingRules)
{
    struct Case {
        const char *name;
        // A QMap iterates in key order and forgets the order written here, so the expected titles
        // show the listing's own order.
        QMap<C, PermissionStatus> statuses; // others granted
        QStringList titles;
    };
    const Case cases[] = {
        {"all granted", {}, {}},
        {"unknown counts for these three",
         {{C::fullDiskAccess, PermissionStatus::unknown},
          {C::accessibility, PermissionStatus::unknown},
          {C::screenRecording, PermissionStatus::unknown}},
         {"Full Disk Access", "Accessibility", "Screen Recording"}},
        {"unknown does not count for these",
         {{C::contacts, PermissionStatus::unknown},
          {C::microphone, PermissionStatus::unknown},
          {C::notifications, PermissionStatus::unknown}},
         {}},
        {"denied, in table order",
         {{C::notifications, PermissionStatus::denied},
          {C::microphone, PermissionStatus::denied},
          {C::contacts, PermissionStatus::denied},
          {C::accessibility, PermissionStatus::denied},
          {C::fullDiskAccess, PermissionStatus::denied},
          {C::screenRecording, PermissionStatus::denied}},
         {"Full Disk Access", "Accessibility", "Contacts", "Microphone", "Screen Recording", "Notifications"}},
        {"never listed",
         {{C::systemAudio, PermissionStatus::denied}, {C::speechRecognition, PermissionStatus::denied}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps the statuses of the previous one out.
        ManagerRig rig;
        grantAll(rig);
        for (auto it = c.statuses.begin(); it != c.statuses.end(); ++it)
            rig.desktop.probes[it.key()] = it.value();
        // The probes were changed after grantAll had checked them, so the manager has to check
        // again.
        rig.manager->checkAllPermissions();
        QStringList titles;
        for (const PendingPermission &p : pendingPermissions(*rig.manager)) {
            titles << p.title;
            EXPECT_FALSE(p.description.contains(QLatin1String("System Settings")));
            EXPECT_FALSE(p.description.contains(QLatin1String("dock")));
        }
        EXPECT_EQ(titles, c.titles);
    }
}

TEST(PendingPermissions, ReconnectHeading)
{
    // Both the noun and the verb change with the number, and only 1 takes the singular.
    EXPECT_EQ(reconnectHeading(1), QStringLiteral("1 integration needs attention"));
    EXPECT_EQ(reconnectHeading(2), QStringLiteral("2 integrations need attention"));
    EXPECT_EQ(reconnectHeading(12), QStringLiteral("12 integrations need attention"));
}

// The view is declared last so that it is destroyed before the manager and the client it uses.
class Indicators : public ::testing::Test {
protected:
    ManagerRig rig;
    zelm::test::FakeRealtimeClient client;
    QList<QUrl> opened;
    std::unique_ptr<PermissionIndicatorsView> view;

    // Signed in unless a test passes another account. Permissions should be set before this call
    // if the first listing is to contain them.
    void open(std::optional<QString> account = QStringLiteral("ada@example.com"))
    {
        PermissionIndicatorsView::Dependencies deps;
        deps.permissions = rig.manager.get();
        deps.reconnect.client = [this]() -> realtime::ConvexClient & { return client; };
        deps.account = std::move(account);
        deps.webOrigin = QUrl(QStringLiteral("https://app.zelm.test"));
        deps.openInBrowser = [this](const QUrl &url) { opened.append(url); };
        view = std::make_unique<PermissionIndicatorsView>(std::move(deps), PermissionIndicatorsView::Options{});
        view->show();
    }
};

TEST_F(Indicators, NothingToShowTakesNoSpace)
{
    grantAll(rig);
    open();
    // open() has called show(), yet the view stays hidden while neither source has anything to
    // list.
    EXPECT_FALSE(view->isVisible());
    client.deliver(reconnectQuery, reconnects(0));
    EXPECT_FALSE(view->isVisible());
    // A reconnect alone shows the button; the popover holds only the card.
    client.deliver(reconnectQuery, reconnects(1));
    EXPECT_TRUE(view->isVisible());
    view->togglePopover();
    EXPECT_TRUE(view->isPopoverOpen());
    // All permissions are granted, so there are no permission rows and no divider above the card.
    EXPECT_EQ(view->popover()->outline(), QStringList{QStringLiteral("reconnect")});
    EXPECT_EQ(view->popover()->reconnectTitle(), QStringLiteral("1 integration needs attention"));
    // The last item goes: the control disappears and the popover closes.
    client.deliver(reconnectQuery, reconnects(0));
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->isPopoverOpen());
}

// Two missing permissions and one reconnect card make three blocks with a divider between each
// pair, five entries in all. Both integrations share the one card.
TEST_F(Indicators, PopoverOutlineAndActions)
{
    grantAll(rig);
    rig.desktop.probes[C::microphone] = PermissionStatus::denied;
    rig.desktop.probes[C::fullDiskAccess] = PermissionStatus::unknown;
    rig.manager->checkAllPermissions();
    open();
    client.deliver(reconnectQuery, reconnects(2));
    view->button()->click();
    ASSERT_TRUE(view->isPopoverOpen());
    EXPECT_EQ(view->popover()->outline(),
              (QStringList{"permission:Full Disk Access", "divider", "permission:Microphone", "divider", "reconnect"}));
    EXPECT_EQ(view->popover()->reconnectTitle(), QStringLiteral("2 integrations need attention"));
    EXPECT_EQ(view->button()->toolTip(), QStringLiteral("Needs attention"));

    view->popover()->openSettingsButton(C::microphone)->click();
    // The row's button asks for the help of its own capability, and using it closes the popover.
    EXPECT_EQ(rig.desktop.help, std::vector<C>{C::microphone});
    EXPECT_FALSE(view->isPopoverOpen());

    // The previous click closed the popover, so it has to be opened again to reach the second
    // button.
    view->togglePopover();
    view->popover()->reconnectButton()->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://app.zelm.test/integrations")));
    EXPECT_FALSE(view->isPopoverOpen());

    // A status change re-lists at once.
    rig.set(C::microphone, PermissionStatus::granted);
    // rig.set is enough here, with no new check by the test. The list is rebuilt even though the
    // popover is closed.
    EXPECT_EQ(view->popover()->outline(), (QStringList{"permission:Full Disk Access", "divider", "reconnect"}));
}

// Only the origin is used: the path /x and the query y=1 are replaced by /integrations. Without
// https, or without an address, there is no page to open.
TEST_F(Indicators, IntegrationsPageOnlyOverHttps)
{
    EXPECT_EQ(PermissionIndicatorsView::integrationsPage(QUrl(QStringLiteral("https://app.zelm.test/x?y=1"))),
              QUrl(QStringLiteral("https://app.zelm.test/integrations")));
    EXPECT_FALSE(PermissionIndicatorsView::integrationsPage(QUrl(QStringLiteral("http://app.zelm.test"))));
    EXPECT_FALSE(PermissionIndicatorsView::integrationsPage(QUrl()));
}

// --- the reconnect list ------------------------------------------------------

TEST(ReconnectNotificationsModel, ReplacesWholeAndRefusesBadAnswers)
{
    zelm::test::FakeRealtimeClient client;
    ReconnectNotificationsModel model({[&]() -> realtime::ConvexClient & { return client; }},
                                      QStringLiteral("ada@example.com"));
    // The model subscribes on construction, so answers can be delivered straight away.
    EXPECT_EQ(client.activeCount(reconnectQuery), 1);
    client.deliver(reconnectQuery, reconnects(3));
    EXPECT_EQ(model.items().size(), 3);
    EXPECT_EQ(model.items()[1].key, QStringLiteral("k1"));
    // Each answer is the full list. One item after three leaves 1, not 4.
    client.deliver(reconnectQuery, reconnects(1));
    EXPECT_EQ(model.items().size(), 1);
    // A missing field: the answer is refused, the list stays, the stream ends.
    client.deliver(reconnectQuery, AnyCodable::fromJson(R"([{"key":"a","title":"A"}])"));
    EXPECT_EQ(model.items().size(), 1);
    EXPECT_FALSE(model.isFollowing());
}

// A broken stream is no reason to empty the list, since the items may still need attention.
TEST(ReconnectNotificationsModel, AFailureKeepsTheLastList)
{
    zelm::test::FakeRealtimeClient client;
    ReconnectNotificationsModel model({[&]() -> realtime::ConvexClient & { return client; }},
                                      QStringLiteral("ada@example.com"));
    client.deliver(reconnectQuery, reconnects(2));
    client.fail(reconnectQuery);
    EXPECT_EQ(model.items().size(), 2);
    EXPECT_FALSE(model.isFollowing());
    // The total still stands at 1, so the model did not subscribe again by itself.
    EXPECT_EQ(client.subscriptionCount(reconnectQuery), 1);
}

// Switching accounts must not carry another account's integrations.
TEST(ReconnectNotificationsModel, ResetsPerAccount)
{
    zelm::test::FakeRealtimeClient client;
    ReconnectNotificationsModel model({[&]() -> realtime::ConvexClient & { return client; }},
                                      QStringLiteral("ada@example.com"));
    client.deliver(reconnectQuery, reconnects(2));
    // Ada's subscription is kept in hand so that it can still answer after the switch.
    const auto adas = client.lastActive(reconnectQuery);

    model.setAccount(QStringLiteral("bob@example.com"));
    EXPECT_TRUE(model.items().isEmpty());
    // One active subscription that is not Ada's means that hers was dropped and a new one was
    // started for Bob.
    EXPECT_EQ(client.activeCount(reconnectQuery), 1);
    EXPECT_NE(client.lastActive(reconnectQuery), adas);
    // A late answer on Ada's subscription never lands in Bob's list.
    adas->onValue(reconnects(5));
    // The five late items are ignored, and the next answer on Bob's own subscription is taken as
    // usual.
    EXPECT_TRUE(model.items().isEmpty());
    client.deliver(reconnectQuery, reconnects(1));
    EXPECT_EQ(model.items().size(), 1);

    // Even when Bob's list then fails, Ada's never comes back.
    model.setAccount(QStringLiteral("ada@example.com"));
    // Her first two items were cleared at the switch and not put aside, so after the failure there
    // is nothing to fall back on.
    client.fail(reconnectQuery);
    EXPECT_TRUE(model.items().isEmpty());

    // Signed out: empty, nothing followed.
    model.setAccount(std::nullopt);
    // Bob's one item and Ada's earlier two are both gone, and no subscription is left that could
    // bring an answer.
    EXPECT_TRUE(model.items().isEmpty());
    EXPECT_EQ(client.activeCount(reconnectQuery), 0);
}

// With all permissions granted, the view's visibility depends on the reconnect list alone. The
// switch empties that list, so the view hides before Bob's first answer arrives.
TEST_F(Indicators, TheViewPassesAccountChangesToItsList)
{
    grantAll(rig);
    open();
    client.deliver(reconnectQuery, reconnects(2));
    EXPECT_TRUE(view->isVisible());
    view->setAccount(QStringLiteral("bob@example.com"));
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(view->reconnectModel().items().isEmpty());
}

} // namespace
} // namespace zelm::permissions
