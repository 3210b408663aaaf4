// The web app's own notifications on a real notification server
// (python-dbusmock's, on a private bus): one tagged "APPROVAL" offers "Open
// thread", and the server's press of it opens the thread.
#include "ManagerFixture.h"
#include "NotificationServer.h"

#include "core/GuardedConnection.h"
#include "platform/notifications/FreedesktopNotifications.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelm::notifications::test {
namespace {

// The server's notifications, counting each one it has answered.
class CountingDesktop final : public platform::DesktopNotifications {
public:
    // The manager listens to this object, not to the inner one, so the inner service's responses
    // have to be emitted again here or a press would never reach the manager.
    explicit CountingDesktop(platform::DesktopNotifications &inner) : m_inner(inner)
    {
        connectGuarded(&m_inner, &platform::DesktopNotifications::responded, this, zelm::test::waitLogger(),
                       "responded", [this](const platform::NotificationResponse &r) { Q_EMIT responded(r); });
    }
    void setCategories(const QList<platform::NotificationCategory> &categories) override
    {
        m_inner.setCategories(categories);
    }
    QCoro::Task<std::optional<QString>> add(platform::NotificationRequest request) override
    {
        auto adding = m_inner.add(std::move(request));
        std::optional<QString> error = co_await std::move(adding);
        // Counted after the inner add has finished, so the number says how many requests were
        // answered, including any answered with an error.
        ++answered;
        co_return error;
    }
    void remove(const QStringList &identifiers) override { m_inner.remove(identifiers); }
    QCoro::Task<platform::NotificationAuthorization> authorization() override { return m_inner.authorization(); }
    QCoro::Task<bool> requestAuthorization() override { return m_inner.requestAuthorization(); }

    int answered = 0;

private:
    // Not owned. The inner service has to outlive this object, which the fixture's TearDown sees
    // to.
    platform::DesktopNotifications &m_inner;
};

class WebAppNotificationsOnTheBus : public ManagerFixture {
protected:
    void SetUp() override
    {
        // The order matters: the bus, the server on it, the client connected to it, the counter
        // around that client. The manager's fixture comes last, because desktopService() returns
        // null until the counter exists.
        QString error;
        ASSERT_TRUE(server.startBus(error)) << error.toStdString();
        // The mock server announces the capabilities "actions" and "body"; buttons are an optional
        // feature that a notification server has to announce.
        ASSERT_TRUE(server.startServer(QStringLiteral("actions body"))) << "python3-dbusmock: run scripts/setup";
        freedesktop = std::make_unique<platform::FreedesktopNotifications>(server.connect());
        counting = std::make_unique<CountingDesktop>(*freedesktop);
        ManagerFixture::SetUp();
        manager->start();
    }
    void TearDown() override
    {
        // The reverse of SetUp: first the manager, which uses the counter, then the counter, which
        // refers to the client, then the client. The server is a member and goes after all of
        // them.
        ManagerFixture::TearDown();
        counting.reset();
        freedesktop.reset();
    }
    platform::DesktopNotifications *desktopService() override { return counting.get(); }

    zelm::test::NotificationServer server;
    std::unique_ptr<platform::FreedesktopNotifications> freedesktop;
    std::unique_ptr<CountingDesktop> counting;
};

TEST_F(WebAppNotificationsOnTheBus, AnApprovalTaggedNotificationOffersOpenThreadWhichOpensTheThread)
{
    // No destination path is given, so the thread has to be found from the session s-77.
    manager->send(QStringLiteral("Scout needs you"), QStringLiteral("Review the draft"), QStringLiteral("APPROVAL"),
                  QStringLiteral("s-77"), std::nullopt);
    // Waits for the server's answer and not just for the call: the answer carries the id by which
    // the press below is matched to this notification.
    ASSERT_TRUE(pumpUntil(clock, [&] { return counting->answered == 1; }));
    const auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    // No Approve or Reject: there is no approval to decide.
    EXPECT_EQ(calls[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"),
                                             QStringLiteral("OPEN_THREAD_ACTION"), QStringLiteral("Open thread")}));

    // The server's first notification has the id 1.
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                      {uint(1), QStringLiteral("OPEN_THREAD_ACTION")});
    ASSERT_TRUE(pumpUntil(clock, [&] { return !navigations.empty(); }));
    EXPECT_EQ(navigations, std::vector<QString>{QStringLiteral("/assistant/s-77")});
    EXPECT_EQ(forwards, 1);
}

} // namespace
} // namespace zelm::notifications::test
