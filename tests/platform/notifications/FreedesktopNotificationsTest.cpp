// The notification backend against python-dbusmock's notification server on
// a private bus: what each Notify carries, replacing and withdrawing by
// identifier, the server's signals, and a missing server.
#include "NotificationServer.h"
#include "Wait.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/notifications/DesktopNotificationsFactory.h"
#include "platform/notifications/FreedesktopNotifications.h"

#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zelm;
using namespace zelm::platform;
using zelm::test::NotificationServer;
using zelm::test::NotifyCall;
using zelm::test::pumpUntil;

namespace {

// Drives FreedesktopNotifications against a mock server on a private bus and checks both
// directions: the Notify and CloseNotification calls the server records, and the responses made
// from the signals it sends. The server numbers notifications from 1 for each new one, and many
// checks rely on those ids. Calls and signals are asynchronous, so the tests pump the event loop
// until the expected thing has happened and then look for anything extra. The last tests cover a
// bus without a server, a server that could be started on demand, and no bus at all.
const Logger testLogger("notifications-test");

const QString approval = QStringLiteral("APPROVAL");

// The order of the actions matters: Notify has to offer them in the same order after the default
// one.
NotificationCategory approvalCategory()
{
    return {approval,
            {{QStringLiteral("APPROVE_ACTION"), QStringLiteral("Approve"), false, false},
             {QStringLiteral("REJECT_ACTION"), QStringLiteral("Reject"), true, false},
             {QStringLiteral("OPEN_THREAD_ACTION"), QStringLiteral("Open thread"), false, true}}};
}

// The identifier is built from the id, so "a1" gives "approval-a1". Tests use that name to replace
// and remove, and the same id comes back in userInfo.
NotificationRequest approvalRequest(const QString &approvalId)
{
    NotificationRequest request;
    request.identifier = QStringLiteral("approval-") + approvalId;
    request.title = QStringLiteral("Scout needs approval");
    request.subtitle = QStringLiteral("Quarterly report");
    request.body = QStringLiteral("Send the draft to Dana");
    request.categoryIdentifier = approval;
    request.threadIdentifier = QStringLiteral("approvals");
    request.userInfo = {{QStringLiteral("approvalId"), approvalId}, {QStringLiteral("sessionId"), QStringLiteral("s-77")}};
    return request;
}

// The task's result, or none when it did not finish within `bound`.
template <class T>
std::optional<T> finish(QCoro::Task<T> task, std::chrono::milliseconds bound = zelm::test::waitBound)
{
    // Shared with the continuation, which may still run after the wait below has given up and this
    // function has returned.
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::move(task).then([result](T value) { *result = std::move(value); });
    pumpUntil([&] { return result->has_value(); }, bound);
    // The outer optional tells whether the task finished. For add() the value is an optional too,
    // holding the error text, so callers check two layers.
    return *result;
}

// Collects the responses a backend emits for as long as the object lives. It has to be created
// before the signal it should catch is sent.
class Responses {
public:
    explicit Responses(DesktopNotifications &notifications)
    {
        connectGuarded(&notifications, &DesktopNotifications::responded, &m_context, testLogger, "test responses",
                       [this](const NotificationResponse &response) { list.push_back(response); });
    }
    // Returns as soon as at least count responses are there. To show that no more came, a test
    // drains the queue afterwards and compares the exact size.
    bool waitFor(std::size_t count)
    {
        return pumpUntil([&] { return list.size() >= count; });
    }
    std::vector<NotificationResponse> list;

private:
    // Declared after list and so destroyed first: the callback writes into list.
    QObject m_context;
};

// Gives each test its own bus. The server is started by the test itself, because the capabilities
// it announces decide what the backend sends.
class NotificationServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.startBus(error)) << error.toStdString();
    }

    void startServer(const QString &capabilities)
    {
        ASSERT_TRUE(server.startServer(capabilities)) << "python3-dbusmock's notification server did not come up";
        // The client connects only once the server is up, so the tests begin with a server that
        // can answer.
        notifications = std::make_unique<FreedesktopNotifications>(server.connect());
        notifications->setCategories({approvalCategory()});
    }

    // Adds the request and waits for the server's answer, so that the notification's id is known
    // when this returns. The ids in the tests follow from the order of these calls.
    void show(NotificationRequest request)
    {
        const auto error = finish(notifications->add(std::move(request)));
        ASSERT_TRUE(error.has_value()) << "add did not finish";
        ASSERT_FALSE(error->has_value()) << error->value().toStdString();
    }

    NotifyCall lastNotify()
    {
        // An empty call when nothing was recorded, so a test fails on its comparisons instead of
        // reading past the end.
        const auto calls = server.notifyCalls();
        return calls.empty() ? NotifyCall{} : calls.back();
    }

    NotificationServer server;
    // Declared after server, so the client goes away before the bus it is connected to.
    std::unique_ptr<FreedesktopNotifications> notifications;
};

TEST_F(NotificationServerTest, NotifyCarriesTheRequestActionsAndHints)
{
    startServer(QStringLiteral("actions body sound"));
    std::vector<QString> lines;
    // The sink writes into a local list and has to be taken out again before the list goes away.
    Logger::setSink([&](Logger::Level, const char *, const QString &message) { lines.push_back(message); });

    show(approvalRequest(QStringLiteral("a1")));
    NotifyCall call = lastNotify();
    EXPECT_EQ(call.appName, QStringLiteral("Zelm"));
    EXPECT_EQ(call.appIcon, QStringLiteral("zelm-assistant"));
    // In the notification protocol 0 stands for a new notification, any other value for the id to
    // replace.
    EXPECT_EQ(call.replacesId, 0u);
    // -1 leaves it to the server how long the notification stays.
    EXPECT_EQ(call.expireTimeout, -1);
    EXPECT_EQ(call.summary, QStringLiteral("Scout needs approval"));
    // The subtitle leads the body on a line of its own.
    EXPECT_EQ(call.body, QStringLiteral("Quarterly report\nSend the draft to Dana"));
    // Keys and labels alternate in one flat list: the default action and three from the category
    // make four pairs, eight strings.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open"),
                                         QStringLiteral("APPROVE_ACTION"), QStringLiteral("Approve"),
                                         QStringLiteral("REJECT_ACTION"), QStringLiteral("Reject"),
                                         QStringLiteral("OPEN_THREAD_ACTION"), QStringLiteral("Open thread")}));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zelm-assistant"));
    EXPECT_EQ(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    EXPECT_FALSE(call.hints.contains(QStringLiteral("suppress-sound")));

    // Without a category (or with one never registered): only the click on
    // the notification itself; a silent request asks the server for silence.
    NotificationRequest quiet;
    quiet.identifier = QStringLiteral("0E5C1E4A-4C51-4F5B-9A47-5C3C8A0A1D2E");
    quiet.title = QStringLiteral("Build finished");
    quiet.body = QStringLiteral("All green");
    // The first request left this at its default and got a sound name; turned off, it has to give
    // suppress-sound instead, never both.
    quiet.playsSound = false;
    show(quiet);
    call = lastNotify();
    EXPECT_EQ(call.body, QStringLiteral("All green"));
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
    EXPECT_EQ(call.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    EXPECT_FALSE(call.hints.contains(QStringLiteral("sound-name")));

    quiet.identifier = QStringLiteral("elsewhere-1");
    // An unknown category is no error: the notification is still shown, with the default action
    // alone.
    quiet.categoryIdentifier = QStringLiteral("NOT_REGISTERED");
    show(quiet);
    EXPECT_EQ(lastNotify().actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open")}));
    Logger::setSink({});

    // The log names kinds and counts, never what the notification says.
    ASSERT_FALSE(lines.empty());
    // The words come from the titles, texts, identifiers and userInfo of the requests shown above.
    for (const QString &line : lines) {
        for (const char *secret : {"Scout", "Quarterly", "Dana", "a1", "s-77", "Build finished", "All green",
                                   "0E5C1E4A"})
            EXPECT_FALSE(line.contains(QLatin1String(secret))) << line.toStdString();
    }
}

TEST_F(NotificationServerTest, ServerWithoutActionsOrSoundGetsNeither)
{
    // The server announces neither actions nor sound, so the backend has to leave out both, even
    // though the request has a category with three actions.
    startServer(QStringLiteral("body"));
    show(approvalRequest(QStringLiteral("a1")));
    NotifyCall call = lastNotify();
    EXPECT_TRUE(call.actions.isEmpty());
    EXPECT_FALSE(call.hints.contains(QStringLiteral("sound-name")));
    EXPECT_FALSE(call.hints.contains(QStringLiteral("suppress-sound")));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("zelm-assistant"));
}

// Plain text stays plain: escaped where the server reads markup, as it is
// where it does not.
TEST(NotificationBodyEscaping, MarkupIsEscapedOnlyWhereTheServerReadsIt)
{
    // One input with the body expected from each kind of server: plain without body-markup,
    // escaped with it.
    struct Case {
        const char *subtitle;
        const char *body;
        const char *plain;
        const char *escaped;
    };
    // Each &, < and > is escaped once, whatever follows: "&amp;" becomes "&amp;amp;" and so shows
    // up as it was typed. Quotes stay as they are. Subtitle and body are joined by a line break,
    // and both are escaped; if one of them is empty, no stray break is left.
    const Case cases[] = {
        {"", "Tom & Jerry", "Tom & Jerry", "Tom &amp; Jerry"},
        {"", "<b>not bold</b>", "<b>not bold</b>", "&lt;b&gt;not bold&lt;/b&gt;"},
        {"", "already &amp; escaped", "already &amp; escaped", "already &amp;amp; escaped"},
        {"", "if a < b && b > c", "if a < b && b > c", "if a &lt; b &amp;&amp; b &gt; c"},
        {"<i>Re:</i>", "x", "<i>Re:</i>\nx", "&lt;i&gt;Re:&lt;/i&gt;\nx"},
        {"Subtitle only", "", "Subtitle only", "Subtitle only"},
        {"", "\"quotes\" and 'apostrophes'", "\"quotes\" and 'apostrophes'", "\"quotes\" and 'apostrophes'"},
    };
    // A new server and client for each round, since the difference lies in the capabilities the
    // server announces.
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "server reads markup" : "server shows plain text");
        NotificationServer server;
        QString error;
        ASSERT_TRUE(server.startBus(error)) << error.toStdString();
        ASSERT_TRUE(server.startServer(markup ? QStringLiteral("actions body body-markup") : QStringLiteral("actions body")));
        FreedesktopNotifications notifications(server.connect());
        int n = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.body);
            NotificationRequest request;
            // A new identifier for each case, so that none replaces the one before it.
            request.identifier = QStringLiteral("local-%1").arg(++n);
            request.title = QStringLiteral("A & B <title>");
            request.subtitle = QString::fromUtf8(c.subtitle);
            request.body = QString::fromUtf8(c.body);
            const auto result = finish(notifications.add(request));
            ASSERT_TRUE(result.has_value() && !result->has_value());
            const auto calls = server.notifyCalls();
            // One recorded call for each case so far; otherwise back() could be the call of an
            // earlier case.
            ASSERT_EQ(calls.size(), std::size_t(n));
            EXPECT_EQ(calls.back().body, QString::fromUtf8(markup ? c.escaped : c.plain));
            // The summary is never markup.
            EXPECT_EQ(calls.back().summary, QStringLiteral("A & B <title>"));
        }
    }
}

TEST_F(NotificationServerTest, SameIdentifierReplacesAndRemoveCloses)
{
    startServer(QStringLiteral("actions body"));
    show(approvalRequest(QStringLiteral("a1")));
    show(approvalRequest(QStringLiteral("a2")));
    show(approvalRequest(QStringLiteral("a1")));
    auto calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].replacesId, 0u);
    // a2 has another identifier, so it stands beside a1 and gets the server's id 2.
    EXPECT_EQ(calls[1].replacesId, 0u);
    EXPECT_EQ(calls[2].replacesId, 1u); // the server's id of the first

    notifications->remove({QStringLiteral("approval-a1"), QStringLiteral("approval-unknown")});
    // remove() hands back nothing to wait for, so the test pumps until the close reaches the
    // server.
    ASSERT_TRUE(pumpUntil([&] { return server.closeCalls().size() == 1; }));
    // One close for two identifiers: approval-a1 had id 1, and the unknown one caused no call.
    EXPECT_EQ(server.closeCalls(), std::vector<uint>{1u});

    // Withdrawn: the next one of that identifier is new again.
    show(approvalRequest(QStringLiteral("a1")));
    calls = server.notifyCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].replacesId, 0u);
    // Unknown identifiers are skipped.
    notifications->remove({QStringLiteral("approval-never-shown")});
    // Sent after the unknown identifier, this close marks that the earlier remove has been dealt
    // with; a stray call would show in the list.
    notifications->remove({QStringLiteral("approval-a2")});
    ASSERT_TRUE(pumpUntil([&] { return server.closeCalls().size() == 2; }));
    EXPECT_EQ(server.closeCalls(), (std::vector<uint>{1u, 2u}));
}

TEST_F(NotificationServerTest, RemoveWhileTheServerIsStillAnsweringClosesTheNewNotification)
{
    startServer(QStringLiteral("actions body"));
    show(approvalRequest(QStringLiteral("a0"))); // the capabilities are known now
    // The task starts running at once and goes on until it has to wait for the server, so the call
    // is under way before remove() below.
    auto adding = notifications->add(approvalRequest(QStringLiteral("a1")));
    // The Notify call is on its way; the request is withdrawn before its id is known.
    notifications->remove({QStringLiteral("approval-a1")});
    const auto result = finish(std::move(adding));
    // Withdrawing the request does not make its add() fail.
    ASSERT_TRUE(result.has_value() && !result->has_value());
    ASSERT_TRUE(pumpUntil([&] { return server.closeCalls().size() == 1; }));
    // a0 took id 1, so the withdrawn a1 is 2. It is closed once the server's answer has brought
    // that id.
    EXPECT_EQ(server.closeCalls(), std::vector<uint>{2u});
}

TEST_F(NotificationServerTest, ActionsReachTheAppWithTheRequestsIdentifierAndUserInfo)
{
    startServer(QStringLiteral("actions body"));
    Responses responses(*notifications);
    show(approvalRequest(QStringLiteral("a1"))); // id 1
    NotificationRequest local;
    local.identifier = QStringLiteral("3D2C1B0A-0000-4000-8000-000000000001");
    local.title = QStringLiteral("Done");
    // Has no category, so the default action is the only one it offers.
    show(local); // id 2

    // Valid: id 1 belongs to a1, whose category offers this key.
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(1), QStringLiteral("APPROVE_ACTION")});
    // Keys the notification did not offer, and ids the server never gave us,
    // are not answers.
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(2), QStringLiteral("APPROVE_ACTION")});
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(9), QStringLiteral("default")});
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(2), QStringLiteral("default")});
    // One server's signals arrive in order: the last one marks that all
    // were handled.
    ASSERT_TRUE(responses.waitFor(2));
    // Two responses are enough to end the wait; draining the queue lets a wrong third one arrive
    // before the count.
    zelm::test::drainQueued();
    ASSERT_EQ(responses.list.size(), 2u);

    EXPECT_EQ(responses.list[0].actionIdentifier, QStringLiteral("APPROVE_ACTION"));
    EXPECT_EQ(responses.list[0].requestIdentifier, QStringLiteral("approval-a1"));
    const QMap<QString, QString> expectedInfo{{QStringLiteral("approvalId"), QStringLiteral("a1")},
                                              {QStringLiteral("sessionId"), QStringLiteral("s-77")}};
    EXPECT_EQ(responses.list[0].userInfo, expectedInfo);
    // The server's key "default" reaches the app as the backend's own constant for a click on the
    // notification.
    EXPECT_EQ(responses.list[1].actionIdentifier, QString::fromLatin1(NotificationResponse::defaultAction));
    EXPECT_EQ(responses.list[1].requestIdentifier, local.identifier);
    EXPECT_TRUE(responses.list[1].userInfo.isEmpty());
}

// Any client on the bus can send signals that look like the server's, so the backend has to go by
// the sender. The forged click and close use a valid id and an offered key, which leaves the
// sender as the only difference.
TEST_F(NotificationServerTest, SignalsFromAnotherConnectionAreIgnored)
{
    startServer(QStringLiteral("actions body"));
    Responses responses(*notifications);
    show(approvalRequest(QStringLiteral("a1")));

    // Any client may send a signal of this name on this path; only the
    // server's own count. Sent before the server's click on the same
    // connection, the forgery reaches us first.
    QDBusMessage forged = QDBusMessage::createSignal(QString::fromLatin1(FreedesktopNotifications::objectPath),
                                                     QString::fromLatin1(FreedesktopNotifications::service),
                                                     QStringLiteral("ActionInvoked"));
    forged << uint(1) << QStringLiteral("REJECT_ACTION");
    ASSERT_TRUE(server.control().send(forged));
    QDBusMessage forgedClose = QDBusMessage::createSignal(QString::fromLatin1(FreedesktopNotifications::objectPath),
                                                          QString::fromLatin1(FreedesktopNotifications::service),
                                                          QStringLiteral("NotificationClosed"));
    // Id 1, and reason 2, which in the protocol means that the user dismissed it.
    forgedClose << uint(1) << uint(2);
    ASSERT_TRUE(server.control().send(forgedClose));
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(1), QStringLiteral("APPROVE_ACTION")});

    ASSERT_TRUE(responses.waitFor(1));
    zelm::test::drainQueued();
    // Only the server's APPROVE_ACTION may arrive. Had the forged REJECT_ACTION counted, it would
    // be first in the list.
    ASSERT_EQ(responses.list.size(), 1u);
    EXPECT_EQ(responses.list[0].actionIdentifier, QStringLiteral("APPROVE_ACTION"));
    // The forged close did not make us forget the notification.
    show(approvalRequest(QStringLiteral("a1")));
    // Still replaces id 1. If the forged close had been believed, this would be 0.
    EXPECT_EQ(lastNotify().replacesId, 1u);
}

// After a close the id is dead: clicks on it are dropped, and the same identifier starts a new
// notification. Other notifications must not be affected.
TEST_F(NotificationServerTest, ClosedNotificationIsForgotten)
{
    startServer(QStringLiteral("actions body"));
    Responses responses(*notifications);
    show(approvalRequest(QStringLiteral("a1"))); // id 1
    show(approvalRequest(QStringLiteral("a2"))); // id 2

    // Closes id 1, which is a1; the second number is the reason, not another id.
    server.emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {uint(1), uint(2)});
    // A click on the closed one is no longer ours; the click on the other
    // marks that the close was handled.
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(1), QStringLiteral("default")});
    server.emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {uint(2), QStringLiteral("default")});
    ASSERT_TRUE(responses.waitFor(1));
    zelm::test::drainQueued();
    // Two clicks were sent, but the one on the closed id 1 gave no response.
    ASSERT_EQ(responses.list.size(), 1u);
    EXPECT_EQ(responses.list[0].requestIdentifier, QStringLiteral("approval-a2"));

    show(approvalRequest(QStringLiteral("a1")));
    // a1 was forgotten and is new again, while a2 below still replaces its id 2.
    EXPECT_EQ(lastNotify().replacesId, 0u);
    show(approvalRequest(QStringLiteral("a2")));
    EXPECT_EQ(lastNotify().replacesId, 2u);
}

// With a bus but no server on it, every request gets a quick and clear answer. The same client
// object has to work later, once a server has appeared.
TEST(NotificationServerAbsent, AddFailsAtOnceAndAuthorizationIsDenied)
{
    NotificationServer bus;
    QString error;
    ASSERT_TRUE(bus.startBus(error)) << error.toStdString();
    FreedesktopNotifications notifications(bus.connect());
    // Far below the bus's call timeout: an answer, not a timeout.
    const auto result = finish(notifications.add(approvalRequest(QStringLiteral("a1"))), std::chrono::seconds(10));
    ASSERT_TRUE(result.has_value()) << "add did not finish";
    // The outer value says that the task finished, the inner one that it finished with an error.
    ASSERT_TRUE(result->has_value());
    // The bus's own error name leads the text, so the log or the caller can tell a missing server
    // from other failures.
    EXPECT_TRUE(result->value().startsWith(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")))
        << result->value().toStdString();
    EXPECT_EQ(finish(notifications.authorization()), NotificationAuthorization::denied);
    EXPECT_EQ(finish(notifications.requestAuthorization()), false);
    // Nothing is known, so nothing is closed (and nothing fails).
    notifications.remove({QStringLiteral("approval-a1")});

    // A server that comes later is used.
    ASSERT_TRUE(bus.startServer(QStringLiteral("actions body")));
    // The earlier denial is not remembered: authorization is asked for again and finds the new
    // server.
    EXPECT_EQ(finish(notifications.authorization()), NotificationAuthorization::authorized);
    EXPECT_EQ(finish(notifications.requestAuthorization()), true);
    const auto later = finish(notifications.add(approvalRequest(QStringLiteral("a1"))));
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(later->has_value());
    // Only the later add reached the server; the failed one was not kept and sent again.
    EXPECT_EQ(bus.notifyCalls().size(), 1u);
}

TEST(NotificationServerAbsent, ActivatableServerCountsAsAuthorized)
{
    // A bus that could start a server on demand: it is not started by asking.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile service(dir.filePath(QStringLiteral("org.freedesktop.Notifications.service")));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    // The service can be looked up but not run: /bin/false ends at once, so the test does not
    // depend on a server being started.
    service.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    service.close();
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // A minimal session bus whose service folder is the temporary one, put in for %1. That makes
    // the file written above the service the bus knows about.
    config.write(QStringLiteral(
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<servicedir>%1</servicedir>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                     "</busconfig>\n")
                     .arg(dir.path())
                     .toUtf8());
    config.close();

    NotificationServer bus;
    QString error;
    ASSERT_TRUE(bus.startBus(error, config.fileName())) << error.toStdString();
    FreedesktopNotifications notifications(bus.connect());
    // Nobody owns the name on this bus; that it can be activated is enough.
    EXPECT_EQ(finish(notifications.authorization()), NotificationAuthorization::authorized);
}

TEST(NoSessionBus, StandInShowsNothingAndSaysSoOnce)
{
    std::vector<QString> lines;
    // Keeps the lines of one category, so that messages from elsewhere do not upset the count
    // below.
    Logger::setSink([&](Logger::Level, const char *category, const QString &message) {
        if (QLatin1String(category) == QLatin1String("desktop-notifications"))
            lines.push_back(message);
    });
    const QString name = QStringLiteral("notifications-no-bus");
    // The address "disabled:" cannot be connected to, which gives the factory a connection that is
    // not open.
    auto notifications = makeDesktopNotifications(QDBusConnection::connectToBus(QStringLiteral("disabled:"), name));
    EXPECT_EQ(dynamic_cast<FreedesktopNotifications *>(notifications.get()), nullptr);
    notifications->setCategories({approvalCategory()});
    const auto result = finish(notifications->add(approvalRequest(QStringLiteral("a1"))));
    // The add finishes right away with an error text instead of leaving the caller waiting.
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_FALSE(result->value().isEmpty());
    notifications->remove({QStringLiteral("approval-a1")});
    EXPECT_EQ(finish(notifications->authorization()), NotificationAuthorization::denied);
    EXPECT_EQ(finish(notifications->requestAuthorization()), false);
    Logger::setSink({});
    QDBusConnection::disconnectFromBus(name);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].contains(QLatin1String("No session bus")));

    // With a bus, the real one.
    NotificationServer bus;
    QString error;
    ASSERT_TRUE(bus.startBus(error)) << error.toStdString();
    auto real = makeDesktopNotifications(bus.connect());
    EXPECT_NE(dynamic_cast<FreedesktopNotifications *>(real.get()), nullptr);
}

} // namespace
