// One round trip through a real notification server: dunst on a private
// bus, drawing on its own Xvfb display.
#include "NotificationServer.h"
#include "Wait.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/notifications/FreedesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::platform;
using zelm::test::NotificationServer;
using zelm::test::pumpUntil;

namespace {

// Sends one approval notification through a real dunst and follows it back to the app as a click.
// Xvfb gives dunst a screen, a private bus carries the calls, and FreedesktopNotifications is the
// client under test. They have to come up in that order: display, bus, dunst, client. The test
// then adds the same request twice, asks dunst how many notifications it shows, triggers the
// default action and checks the response that arrives.
const Logger dunstTestLogger("notifications-test");

// Owns the X server process for the length of the test and stops it on destruction, also when an
// ASSERT leaves the test early.
class Xvfb {
public:
    ~Xvfb()
    {
        // Nothing to stop if Xvfb never started or has already ended.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }
    // The display, e.g. ":12"; empty when Xvfb did not start.
    QString start()
    {
        // Xvfb chooses a free display itself and prints its number on standard output, which is
        // read below.
        m_process.start(QStringLiteral(ZELM_XVFB), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                    QStringLiteral("-screen"), QStringLiteral("0"),
                                                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                    QStringLiteral("tcp")});
        // Started is not ready: the number is printed only once a display has been found, so both
        // waits are needed.
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(20000))
            return {};
        const QString number = QString::fromUtf8(m_process.readLine()).trimmed();
        // An empty line must not turn into the display ":", which would pass the caller's check
        // for an empty string.
        return number.isEmpty() ? QString() : QStringLiteral(":") + number;
    }

private:
    QProcess m_process;
};

TEST(DunstEndToEnd, ShownReplacedAndClickedThroughARealServer)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Declared before the bus, so it is destroyed after it and the display outlasts the bus
    // object.
    Xvfb xvfb;
    const QString display = xvfb.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start; run scripts/setup";
    NotificationServer bus;
    QString error;
    ASSERT_TRUE(bus.startBus(error)) << error.toStdString();
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), home.path());
    // Nothing creates this folder, so dunst finds no user configuration in it.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    ASSERT_TRUE(bus.startProgram(QStringLiteral(ZELM_DUNST), {}, env)) << "dunst did not come up; run scripts/setup";

    FreedesktopNotifications notifications(bus.connect());
    notifications.setCategories({{QStringLiteral("APPROVAL"),
                                  {{QStringLiteral("APPROVE_ACTION"), QStringLiteral("Approve"), false, false},
                                   {QStringLiteral("REJECT_ACTION"), QStringLiteral("Reject"), true, false}}}});
    std::vector<NotificationResponse> responses;
    // Declared after the list that the callback fills, so it is destroyed before it.
    QObject context;
    connectGuarded(&notifications, &DesktopNotifications::responded, &context, dunstTestLogger, "test responses",
                   [&](const NotificationResponse &response) { responses.push_back(response); });

    NotificationRequest request;
    request.identifier = QStringLiteral("approval-e2e");
    request.title = QStringLiteral("Scout needs approval");
    // The subtitle and body contain <, > and & so that a request with markup characters goes
    // through a real server.
    request.subtitle = QStringLiteral("Report <draft>");
    request.body = QStringLiteral("Send it & archive");
    request.categoryIdentifier = QStringLiteral("APPROVAL");
    request.userInfo = {{QStringLiteral("approvalId"), QStringLiteral("e2e")}};
    // The same identifier both times: the second round has to replace the first notification
    // instead of adding another.
    for (int shown = 0; shown < 2; ++shown) {
        auto adding = notifications.add(request);
        // Runs the event loop until the task is done. The result is an error text, or nothing when
        // the notification was accepted.
        const std::optional<QString> failure = QCoro::waitFor(adding);
        ASSERT_FALSE(failure.has_value()) << failure->toStdString();
    }

    // dunst counts what it shows: the second add replaced the first.
    QDBusMessage count = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    count << QStringLiteral("org.dunstproject.cmd0") << QStringLiteral("displayedLength");
    // Repeats the call until dunst gives a proper reply; an error reply only means another try.
    ASSERT_TRUE(pumpUntil([&] {
        const QDBusMessage reply = bus.control().call(count);
        return reply.type() == QDBusMessage::ReplyMessage;
    }));
    const QDBusMessage displayed = bus.control().call(count);
    // Properties.Get wraps its value in a variant, so it is unwrapped before reading. Two
    // notifications side by side would give 2.
    EXPECT_EQ(qvariant_cast<QDBusVariant>(displayed.arguments().value(0)).variant().toUInt(), 1u);

    // What `dunstctl action 0` does: the default action of the top one.
    QDBusMessage click = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("NotificationAction"));
    // Index 0 is the notification on top, here the only one.
    click << uint(0);
    const QDBusMessage clicked = bus.control().call(click);
    ASSERT_NE(clicked.type(), QDBusMessage::ErrorMessage) << clicked.errorMessage().toStdString();
    // The reply to the call only says that dunst took it. The click itself comes back as a
    // separate signal, which needs the event loop.
    ASSERT_TRUE(pumpUntil([&] { return !responses.empty(); }));
    EXPECT_EQ(responses[0].actionIdentifier, QString::fromLatin1(NotificationResponse::defaultAction));
    // The server's signal carries just its own id and the action key. The identifier and userInfo
    // must therefore come from what the client remembered about the request.
    EXPECT_EQ(responses[0].requestIdentifier, request.identifier);
    EXPECT_EQ(responses[0].userInfo.value(QStringLiteral("approvalId")), QStringLiteral("e2e"));
}

} // namespace
