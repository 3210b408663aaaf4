#include "PrivateBus.h"
#include "XvfbDisplay.h"

#include "platform/permissions/GlobalShortcutsProbe.h"
#include "platform/permissions/X11KeyGrabProbe.h"
#include "platform/shortcuts/DisplaySession.h"
#include "platform/shortcuts/KeyCodes.h"
#include "platform/shortcuts/PortalKeyGrabber.h"
#include "support/Wait.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelm::platform::test {

namespace {

namespace F = ModifierFlag;
using zelm::test::pumpUntil;

// The flags do not carry PC key names: option comes out as ALT and command as CTRL in the trigger
// strings checked below.
const KeyChord altT{KeyCode::t, F::option};
const KeyChord altShiftT{KeyCode::t, F::option | F::shift};
const KeyChord ctrlSpace{KeyCode::space, F::command};

// The portal's real name can be used because the bus is private. Bound, Activate and Closed are
// called on the portal's own object path, so only testInterface sets them apart from portal
// methods.
const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString testInterface = QStringLiteral("com.zelm.test.GlobalShortcuts");

} // namespace

// The grabber against our stand-in of the portal, out of process on a
// private bus.
class PortalKeyGrabberTest : public ::testing::Test {
protected:
    // Starts the bus and, unless `parameters` is null, the portal stand-in.
    void startPortal(const QString &parameters = QStringLiteral("{}"))
    {
        // ASSERT macros return from the function they stand in, so this helper has to return void.
        QString error;
        ASSERT_TRUE(bus.start(error)) << error.toStdString();
        client = bus.connect();
        ASSERT_TRUE(client.isConnected());
        // Null and empty differ here: QString() leaves the bus without a portal, while the default
        // "{}" starts one with no special behaviour asked for.
        if (!parameters.isNull()) {
            ASSERT_TRUE(bus.startMock(QStringLiteral(ZELM_GLOBAL_SHORTCUTS_PORTAL), portal, parameters))
                << "python3-dbusmock did not start; run scripts/setup";
        }
    }

    // Asks the stand-in (a blocking call: it runs in its own process).
    QDBusMessage ask(const QString &method, const QVariantList &arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(portal, portalPath, testInterface, method);
        call.setArguments(arguments);
        // On a timeout or D-Bus error this is an error message rather than a normal reply, so
        // callers read it with arguments().value(0), which gives an invalid QVariant when nothing
        // is there.
        return client.call(call, QDBus::Block, 10000);
    }

    // What the newest session bound: id → (description, trigger).
    QMap<QString, QPair<QString, QString>> bound()
    {
        const QDBusMessage reply = ask(QStringLiteral("Bound"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QMap<QString, QPair<QString, QString>> result;
        if (reply.arguments().isEmpty())
            return result;
        // A nested list reaches us still marshalled in a QDBusArgument; qdbus_cast unpacks it.
        const auto list = qdbus_cast<PortalShortcutList>(reply.arguments().first().value<QDBusArgument>());
        for (const auto &[id, properties] : list) {
            // A missing property reads as an empty string. Ids are the map's keys, so its size
            // counts distinct ids.
            result.insert(id, {properties.value(QStringLiteral("description")).toString(),
                               properties.value(QStringLiteral("trigger_description")).toString()});
        }
        return result;
    }

    // Declared before the connection so that it is destroyed after it. The client starts out
    // disconnected, because QDBusConnection has no default constructor.
    zelm::test::PrivateBus bus;
    QDBusConnection client = QDBusConnection(QString());
};

TEST_F(PortalKeyGrabberTest, BindsWhatIsAskedInOneSessionAndReportsPressesOfWhatIsStillWanted)
{
    startPortal();
    qDBusRegisterMetaType<PortalShortcutList>();
    ASSERT_TRUE(PortalKeyGrabber::isOffered(client));
    PortalKeyGrabber grabber(client);
    QSignalSpy settled(&grabber, &KeyGrabber::bindingsChanged);
    QSignalSpy pressed(&grabber, &KeyGrabber::pressed);

    EXPECT_EQ(grabber.grabFor(altT, QStringLiteral("Search Zelm")), GrabResult::pending);
    EXPECT_EQ(grabber.grabFor(altShiftT, QStringLiteral("Open Zelm Window")), GrabResult::pending);
    // Both requests are made before the event loop runs, and one signal settles them together.
    ASSERT_TRUE(pumpUntil([&] { return settled.count() == 1; }));
    const auto shortcuts = bound();
    ASSERT_EQ(shortcuts.size(), 2) << "both in the one session";
    // The id comes from the label, not the keys: "Search Zelm" becomes "search-zelm".
    EXPECT_EQ(shortcuts.value(QStringLiteral("search-zelm")),
              qMakePair(QStringLiteral("Search Zelm"), QStringLiteral("ALT+t")));
    EXPECT_EQ(shortcuts.value(QStringLiteral("open-zelm-window")),
              qMakePair(QStringLiteral("Open Zelm Window"), QStringLiteral("ALT+SHIFT+t")));

    // Asked again (as the manager does on bindingsChanged): answered at once.
    grabber.ungrabAll();
    EXPECT_EQ(grabber.grabFor(altT, QStringLiteral("Search Zelm")), GrabResult::grabbed);
    EXPECT_EQ(grabber.grabFor(altShiftT, QStringLiteral("Open Zelm Window")), GrabResult::grabbed);
    EXPECT_EQ(grabber.triggerDescription(altT), QStringLiteral("ALT+t"));

    ASSERT_EQ(ask(QStringLiteral("Activate"), {QStringLiteral("search-zelm")}).arguments().value(0), QVariant(true));
    ASSERT_TRUE(pumpUntil([&] { return pressed.count() == 1; }));
    EXPECT_EQ(pressed.at(0).at(0).value<KeyChord>(), altT);
    // The second signal argument marks an auto-repeat; this is a fresh press.
    EXPECT_FALSE(pressed.at(0).at(1).toBool());

    // Let go: still bound at the desktop (no new dialog), but silent.
    grabber.ungrab(altT);
    // The order matters. The silent shortcut is activated first and the wanted one serves as a
    // marker: were the first still reported, it would arrive earlier and altT would be at index 1.
    ask(QStringLiteral("Activate"), {QStringLiteral("search-zelm")});
    ask(QStringLiteral("Activate"), {QStringLiteral("open-zelm-window")});
    ASSERT_TRUE(pumpUntil([&] { return pressed.count() == 2; }));
    EXPECT_EQ(pressed.at(1).at(0).value<KeyChord>(), altShiftT) << "the let-go shortcut reported nothing";
    EXPECT_EQ(settled.count(), 1) << "nothing was bound again";
}

TEST_F(PortalKeyGrabberTest, ANewCombinationBindsEverythingAgainInAFreshSession)
{
    startPortal();
    qDBusRegisterMetaType<PortalShortcutList>();
    PortalKeyGrabber grabber(client);
    QSignalSpy settled(&grabber, &KeyGrabber::bindingsChanged);
    grabber.grabFor(altT, QStringLiteral("Search Zelm"));
    grabber.grabFor(altShiftT, QStringLiteral("Open Zelm Window"));
    ASSERT_TRUE(pumpUntil([&] { return settled.count() == 1; }));

    // The person records Ctrl+Space for Search Zelm.
    grabber.ungrabAll();
    // Only the new combination has to wait. altShiftT is still bound from the first session, so it
    // is answered at once even though a rebind is under way.
    EXPECT_EQ(grabber.grabFor(ctrlSpace, QStringLiteral("Search Zelm")), GrabResult::pending);
    EXPECT_EQ(grabber.grabFor(altShiftT, QStringLiteral("Open Zelm Window")), GrabResult::grabbed);
    ASSERT_TRUE(pumpUntil([&] { return settled.count() == 2; }));
    // The label is unchanged, so the id is too: "search-zelm" now carries the new trigger, and
    // there are two entries, not three.
    EXPECT_EQ(bound().value(QStringLiteral("search-zelm")).second, QStringLiteral("CTRL+space"));
    EXPECT_EQ(bound().size(), 2);
    const QStringList closed = ask(QStringLiteral("Closed")).arguments().value(0).toStringList();
    EXPECT_EQ(closed.size(), 1) << "the first session was closed: a session binds once";
    EXPECT_EQ(grabber.grabFor(ctrlSpace, QStringLiteral("Search Zelm")), GrabResult::grabbed);
}

TEST(PortalKeyGrabberAnswers, WhatTheDesktopAnswersDecidesTheResult)
{
    struct Case {
        const char *name;
        const char *parameters;
        GrabResult result;
        const char *trigger;
    };
    const Case cases[] = {
        {"the person cancels the dialog", R"({"bind": "cancel"})", GrabResult::refused, ""},
        {"the desktop binds none", R"({"bind": "none"})", GrabResult::refused, ""},
        {"the desktop picks its own keys", R"({"trigger": "Super+Space"})", GrabResult::grabbed, "Super+Space"},
        {"the answer lacks the list: ListShortcuts", R"({"list_only": true})", GrabResult::grabbed, "ALT+t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zelm::test::PrivateBus caseBus; // a bus and stand-in of its own per case
        QString error;
        ASSERT_TRUE(caseBus.start(error)) << error.toStdString();
        QDBusConnection connection = caseBus.connect();
        ASSERT_TRUE(caseBus.startMock(QStringLiteral(ZELM_GLOBAL_SHORTCUTS_PORTAL), portal, QString::fromUtf8(c.parameters)));
        PortalKeyGrabber grabber(connection);
        QSignalSpy settled(&grabber, &KeyGrabber::bindingsChanged);
        // The first answer is pending in every case, refusals included; only the second grabFor,
        // after the signal, shows what was decided.
        EXPECT_EQ(grabber.grabFor(altT, QStringLiteral("Search Zelm")), GrabResult::pending);
        ASSERT_TRUE(pumpUntil([&] { return settled.count() == 1; }));
        EXPECT_EQ(grabber.grabFor(altT, QStringLiteral("Search Zelm")), c.result);
        EXPECT_EQ(grabber.triggerDescription(altT), QString::fromUtf8(c.trigger));
        // Holds for the refused cases too: a refusal concerns the combination, not the portal.
        EXPECT_TRUE(grabber.isAvailable());
    }
}

TEST_F(PortalKeyGrabberTest, NoPortalMeansNotOffered)
{
    startPortal(QString());
    EXPECT_FALSE(PortalKeyGrabber::isOffered(client));
    EXPECT_FALSE(PortalKeyGrabber::isOffered(QDBusConnection(QString()))) << "no bus at all";
}

TEST(PortalTriggers, CombinationsAreWrittenInTheShortcutsFormat)
{
    // Modifiers come out in the fixed order CTRL, ALT, SHIFT, LOGO, whatever the flags: command
    // gives CTRL, option ALT and control LOGO. So option | shift with t is "ALT+SHIFT+t". A code
    // without a key gives an empty string, not a trigger of modifiers alone.
    const std::pair<KeyChord, const char *> cases[] = {
        {altT, "ALT+t"},
        {altShiftT, "ALT+SHIFT+t"},
        {ctrlSpace, "CTRL+space"},
        {KeyChord{KeyCode::f12, F::command | F::option | F::shift | F::control}, "CTRL+ALT+SHIFT+LOGO+F12"},
        {KeyChord{KeyCode::returnKey, F::control}, "LOGO+Return"},
        {KeyChord{43, F::command}, "CTRL+comma"},
        {KeyChord{KeyCode::pageDown, F::option}, "ALT+Page_Down"},
        {KeyChord{10, F::option}, ""}, // no key for code 10
    };
    for (const auto &[chord, trigger] : cases)
        EXPECT_EQ(PortalKeyGrabber::preferredTrigger(chord), QString::fromUtf8(trigger)) << trigger;
}

TEST(DisplaySessionTest, TheSessionTypeDecidesThenTheDisplays)
{
    struct Case {
        const char *type;
        const char *wayland;
        const char *x11;
        DisplaySession session;
    };
    // The type is matched without regard to case and beats the display names. With "tty" or an
    // empty type the displays decide, Wayland first: "wayland-1" with ":1" is Wayland, while ":0"
    // alone is X11.
    const Case cases[] = {
        {"wayland", "wayland-0", ":0", DisplaySession::wayland}, // Xwayland answers too
        {"wayland", "", ":0", DisplaySession::wayland},
        {"x11", "", ":0", DisplaySession::x11},
        {"X11", "wayland-0", ":0", DisplaySession::x11}, // a nested compositor in an X11 session
        {"tty", "", ":0", DisplaySession::x11},          // startx from a console
        {"", "wayland-1", ":1", DisplaySession::wayland},
        {"", "", "", DisplaySession::none},
        {"tty", "", "", DisplaySession::none},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(displaySessionOf(QString::fromUtf8(c.type), QString::fromUtf8(c.wayland), QString::fromUtf8(c.x11)),
                  c.session)
            << c.type << " / " << c.wayland << " / " << c.x11;
    }
}

// The accessibility probe of global shortcuts: an X11 display that takes
// grabs (Xwayland does) is not enough in a Wayland session.
TEST_F(PortalKeyGrabberTest, ProbeGrantsWaylandOnlyWithThePortalAndX11WithGrabs)
{
    zelm::test::XvfbDisplay xvfb;
    const QByteArray display = xvfb.start().toUtf8();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start; run scripts/setup";
    // Makes sure grabs work here, so that the Wayland denial below cannot be blamed on the
    // display.
    ASSERT_EQ(X11KeyGrabProbe(display).check(), PermissionStatus::granted) << "grabs succeed on this display";

    startPortal(QString());
    using S = PermissionStatus;
    EXPECT_EQ(GlobalShortcutsProbe(DisplaySession::wayland, client, display).check(), S::denied)
        << "Xwayland-style grabs do not make shortcuts global";
    EXPECT_EQ(GlobalShortcutsProbe(DisplaySession::x11, client, display).check(), S::granted);
    // Without a session the answer is denied, even though the display passed in takes grabs.
    EXPECT_EQ(GlobalShortcutsProbe(DisplaySession::none, client, display).check(), S::denied);

    // The bus is already running, so only the portal is added. Display and connection stay the
    // same, which leaves the portal as the one thing that turns the Wayland answer to granted.
    ASSERT_TRUE(bus.startMock(QStringLiteral(ZELM_GLOBAL_SHORTCUTS_PORTAL), portal, QStringLiteral("{}")));
    EXPECT_EQ(GlobalShortcutsProbe(DisplaySession::wayland, client, display).check(), S::granted);
}

} // namespace zelm::platform::test
