// The probes of this computer against real components: an X11 server, a
// private session bus with mocked desktop services, a private sound server,
// real files and folders. Each capability is checked with what it needs
// present and with it missing.

#include "DesktopServices.h"
#include "MessagesFixture.h"
#include "Wait.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "platform/audio/AudioCapture.h"
#include "platform/notifications/DesktopNotificationsFactory.h"
#include "platform/permissions/ScreenCaptureProbe.h"
#include "platform/permissions/SoundMonitorProbe.h"
#include "platform/permissions/X11KeyGrabProbe.h"
#include "permissions/system/SystemPermissionsDependencies.h"
#include "readers/ReaderLocations.h"
#include "readers/contacts/VCardContactStore.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>

namespace zelm::permissions::test {

namespace {

using S = PermissionStatus;

// Runs a task to its end from plain test code by pumping the event loop until the result arrives.
// If pumping ends without one, the optional stays empty and the caller's comparison fails.
template <class T>
std::optional<T> awaitTask(QCoro::Task<T> task)
{
    std::optional<T> result;
    // Task and output pointer are passed as parameters, not captured: a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object.
    auto run = [](QCoro::Task<T> t, std::optional<T> *out) -> QCoro::Task<void> { out->emplace(co_await t); };
    // The returned task is kept in a variable so that the coroutine is not dropped while the loop
    // is pumped.
    auto running = run(std::move(task), &result);
    zelm::test::pumpUntil([&] { return result.has_value(); });
    return result;
}

// A second X client holding a key combination on the root window.
class KeyHolder {
public:
    explicit KeyHolder(const QString &display) : m_connection(xcb_connect(display.toUtf8().constData(), nullptr)) {}
    // Closing the connection also ends its grabs, since the X server releases them with the
    // client. The holder must stay alive as long as a test needs the keys taken.
    ~KeyHolder() { xcb_disconnect(m_connection); }
    bool grab(xcb_keycode_t keycode, std::uint16_t modifiers)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        // The checked form lets xcb_request_check wait for the server's verdict, so a true result
        // means that the grab is already in place. The server refuses a combination another client
        // holds. The error belongs to the caller, and freeing null is harmless.
        const auto cookie = xcb_grab_key_checked(m_connection, 1, screen->root, modifiers, keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return error == nullptr;
    }
    // The keycode of the keysym in the server's keyboard map.
    xcb_keycode_t keycodeOf(std::uint32_t keysym)
    {
        const xcb_setup_t *setup = xcb_get_setup(m_connection);
        // Both ends are included: a range of 8 to 255 gives 248 keycodes. X keycodes start at 8,
        // so the count fits the 8-bit request field.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto *reply = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, std::uint8_t(count)), nullptr);
        if (!reply)
            return 0;
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        // The map is one flat array with a fixed number of keysyms per keycode, so division
        // recovers the key. With a minimum of 8 and 7 keysyms per keycode, entry 15 belongs to
        // keycode 8 + 15 / 7 = 10. Zero stays as the answer for a keysym that is not mapped.
        for (int i = 0; i < count * reply->keysyms_per_keycode && !found; ++i) {
            if (keysyms[i] == keysym)
                found = xcb_keycode_t(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
        std::free(reply);
        return found;
    }

private:
    xcb_connection_t *m_connection;
};

// An audio layer with a settable list of inputs and no streams. The microphone check is granted
// with it, so that check rests on the device names and not on opening one.
class FixedAudioDevices final : public platform::AudioDevices {
public:
    QStringList inputs;
    QStringList inputDeviceNames() const override { return inputs; }
    std::unique_ptr<platform::AudioCaptureStream> openInput(platform::AudioFramesCallback,
                                                            platform::AudioStreamEndedCallback, const QByteArray &) override
    {
        return nullptr;
    }
    std::unique_ptr<platform::AudioCaptureStream> openOutputMonitor(platform::AudioFramesCallback,
                                                                    platform::AudioStreamEndedCallback) override
    {
        return nullptr;
    }
};

} // namespace

TEST(KeyGrabProbeTest, GrantedWhenTheKeysCanBeGrabbedDeniedWhenHeldOrWithoutADisplay)
{
    Xvfb xvfb;
    const QString display = xvfb.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start; run scripts/setup";

    // The same combination is built twice, in Qt's terms here and as keycode and modifier mask for
    // the second client below. The two must match for the denial to mean anything.
    const QKeyCombination keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_T);
    platform::X11KeyGrabProbe probe(display.toUtf8(), keys);
    EXPECT_EQ(probe.check(), S::granted);
    EXPECT_EQ(probe.check(), S::granted) << "the probe released its grab";

    KeyHolder other(display);
    const xcb_keycode_t t = other.keycodeOf(0x74); // XK_t
    // Besides showing a failed lookup, this keeps 0 out of the grab request, where X reads it as
    // any key.
    ASSERT_NE(t, 0);
    ASSERT_TRUE(other.grab(t, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    EXPECT_EQ(probe.check(), S::denied) << "another client holds the combination";
    // Run while the other client still holds its keys: the denial concerns one combination, not
    // the display.
    EXPECT_EQ(platform::X11KeyGrabProbe(display.toUtf8()).check(), S::granted) << "the default keys are free";

    EXPECT_EQ(platform::X11KeyGrabProbe(":4321").check(), S::denied) << "no such display";
    // This changes the environment of the whole process, so tests that run later in it have no
    // DISPLAY either.
    qunsetenv("DISPLAY");
    EXPECT_EQ(platform::X11KeyGrabProbe().check(), S::denied) << "no display at all";
}

// Gives each test its own session bus and removes DISPLAY, so the probes can reach neither the
// services nor the screen of the desktop the tests run on. A bus that fails to start ends the test
// before its body.
class BusProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(bus.start(error)) << error.toStdString();
        qunsetenv("DISPLAY");
    }
    PrivateSessionBus bus;
};

TEST_F(BusProbeTest, ScreenCaptureNeedsThePortalsScreenshotInterfaceOrAnX11Display)
{
    QDBusConnection connection = bus.connect();
    // This one probe is asked three times while the bus changes around it. Its answer has to
    // follow, so it must not keep an earlier result.
    platform::ScreenCaptureProbe missing(connection);
    EXPECT_EQ(missing.check(), S::denied) << "no portal, no display";

    Xvfb xvfb;
    const QString display = xvfb.start();
    ASSERT_FALSE(display.isEmpty());
    // Uses a probe of its own with an explicit display, so the one above stays without a fallback
    // and depends on the portal alone.
    EXPECT_EQ(platform::ScreenCaptureProbe(connection, display.toUtf8()).check(), S::granted) << "the X11 fallback";

    // A portal that lacks the Screenshot interface does not count.
    ASSERT_TRUE(bus.startMock({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.Screenshot"},
                              "org.freedesktop.portal.Desktop"));
    EXPECT_EQ(missing.check(), S::denied);
    // Adds a version property to the running mock, which makes the portal offer the interface. The
    // value is wrapped in QDBusVariant because the method expects a D-Bus variant, not a bare
    // number.
    QDBusMessage add = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                      "org.freedesktop.DBus.Mock", "AddProperty");
    add << QStringLiteral("org.freedesktop.portal.Screenshot") << QStringLiteral("version")
        << QVariant::fromValue(QDBusVariant(uint(2)));
    // The call blocks until the mock replies, so the property is in place before the probe asks
    // again.
    ASSERT_EQ(connection.call(add).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(missing.check(), S::granted) << "the portal offers screenshots";
}

// An activation re-reads every permission. The key-grab probe's X server
// and the screenshot portal may be slow to answer: the activation returns
// at once, and each answer is stored when it comes.
TEST_F(BusProbeTest, ActivationReturnsAtOnceWhileTheDesktopsProbesAreSlowAndStoresTheirAnswersLater)
{
    // The delay given here ties in with the limits below: the activation must return within 250
    // ms, and the grant may not come before 500 ms. Change them together.
    ASSERT_TRUE(bus.startPython({QStringLiteral(ZELM_SLOW_SCREENSHOT_PORTAL), QStringLiteral("500")},
                                QStringLiteral("org.freedesktop.portal.Desktop")));
    SilentXServer stuck;
    const QString display = stuck.start();
    ASSERT_FALSE(display.isEmpty());

    SystemPermissionsContext context;
    context.sessionBus = bus.connect();
    context.displaySession = platform::DisplaySession::x11;
    context.display = display.toUtf8();
    PermissionsManager manager(makeSystemPermissionsDependencies(context));

    // Started before the rechecks, so the one timer measures both how long they block and when the
    // portal's answer arrives.
    QElapsedTimer activation;
    activation.start();
    manager.recheckOnFocus();
    manager.recheckAccessibilityOnFocus();
    const qint64 took = activation.elapsed();
    EXPECT_LT(took, 250) << "the activation waited for the desktop";
    // No events have been pumped since the rechecks, so both answers are still outstanding and the
    // statuses must keep their initial value.
    EXPECT_EQ(manager.screenRecordingStatus(), S::unknown) << "the portal has not answered yet";
    EXPECT_EQ(manager.accessibilityStatus(), S::unknown) << "the X server has not answered yet";

    // The event loop runs on meanwhile; the portal's answer lands on it.
    EXPECT_TRUE(zelm::test::pumpUntil([&] { return manager.screenRecordingStatus() == S::granted; }));
    EXPECT_GE(activation.elapsed(), 500) << "granted before the portal answered";
    // The two probes must not wait for each other: the portal's answer is stored while the X
    // server still holds back its own.
    EXPECT_EQ(manager.accessibilityStatus(), S::unknown) << "the X server is still silent";

    stuck.release();
    EXPECT_TRUE(zelm::test::pumpUntil([&] { return manager.accessibilityStatus() == S::denied; }))
        << "a display that drops the connection cannot grab keys";
}

TEST_F(BusProbeTest, NotificationsNeedAServerOnTheSessionBus)
{
    QDBusConnection connection = bus.connect();
    auto notifications = platform::makeDesktopNotifications(connection);
    SystemPermissionsContext context;
    // The context gets a plain pointer while the unique_ptr keeps ownership. The dependencies
    // still have to notice when the object goes away, which the last step of this test checks.
    context.notifications = notifications.get();
    const auto deps = makeSystemPermissionsDependencies(context);
    EXPECT_EQ(awaitTask(deps.checkNotifications()), S::denied);

    // The server appears only after the dependencies were built, so the check must look for it at
    // the time of asking.
    ASSERT_TRUE(bus.startMock({"-t", "notification_daemon"}, "org.freedesktop.Notifications"));
    EXPECT_EQ(awaitTask(deps.checkNotifications()), S::granted);

    // The manager on these dependencies learns it after its full check.
    PermissionsManager manager(deps);
    manager.checkAllPermissions();
    EXPECT_TRUE(zelm::test::pumpUntil([&] { return manager.notificationStatus() == S::granted; }));
    EXPECT_TRUE(zelm::test::pumpUntil([&] { return manager.accessibilityStatus() == S::denied; }))
        << "no display to grab keys on";

    // Destroys the layer while the dependencies still exist. The expected answer is unknown, not
    // denied, because nothing is left to ask.
    notifications.reset();
    EXPECT_EQ(awaitTask(deps.checkNotifications()), S::unknown) << "the notification layer is gone";
}

TEST(SoundMonitorProbeTest, GrantedOnlyWhenTheSoundServerHasAnOutputMonitor)
{
    // The folder exists but holds no socket, so connecting fails; that must end as denied, not
    // leave the task without an answer.
    QTemporaryDir nowhere;
    EXPECT_EQ(awaitTask(platform::SoundMonitorProbe("unix:" + nowhere.path().toUtf8() + "/none").check()), S::denied);

    // This server can be reached but has no output, unlike the address above where nothing
    // listens. Both are denied, so being able to connect is not enough.
    PrivateSoundServer bare;
    ASSERT_TRUE(bare.start(false)) << "pulseaudio did not start; run scripts/setup";
    EXPECT_EQ(awaitTask(platform::SoundMonitorProbe(bare.address()).check()), S::denied) << "no output, no monitor";

    PrivateSoundServer withOutput;
    ASSERT_TRUE(withOutput.start(true));
    EXPECT_EQ(awaitTask(platform::SoundMonitorProbe(withOutput.address()).check()), S::granted);
}

// The device tools and the model ask the same checks.
TEST(SourceProbeTest, FullDiskAccessAndContactsFollowTheFilesTheToolsRead)
{
    QTemporaryDir home;
    UserDefaults defaults(home.path() + QStringLiteral("/defaults.json"));
    const QString contactsFolder = home.path() + QStringLiteral("/contacts");
    // The store, the sources and the context refer to objects declared before them. Keep this
    // order, so that they are destroyed after the dependencies that use them.
    VCardContactStore store(contactsFolder, defaults);
    devicetools::LocalSourcePermissions sources(defaults, home.path(), store, contactsFolder);
    SystemPermissionsContext context;
    context.localSources = &sources;
    context.contacts = &store;
    const auto deps = makeSystemPermissionsDependencies(context);

    EXPECT_EQ(deps.checkFullDiskAccess(), S::denied);
    // Takes the database path from the same lookup the readers use, so the test file lands where
    // the check will look.
    const QString database = ReaderLocations::fromDefaults(defaults, home.path()).messagesDatabase;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(database).path()));
    QFile file(database);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The file is empty at this point, so the check has to look at its content and not just open
    // it.
    EXPECT_EQ(deps.checkFullDiskAccess(), S::denied) << "a readable file that is no Messages database";
    QFile::remove(database);
    zelm::test::MessagesFixture(home.path()).close();
    EXPECT_EQ(deps.checkFullDiskAccess(), S::granted);
    EXPECT_EQ(deps.checkFullDiskAccess(), sources.checkFullDiskAccess());

    // Walks through the contacts states in order: no stored choice is unknown, allowed without a
    // folder is denied, and allowed with a folder is granted. A stored false is denied again
    // although the folder now exists.
    EXPECT_EQ(deps.checkContacts(), S::unknown) << "access never decided";
    EXPECT_EQ(awaitTask(deps.requestContacts()), false) << "no prompt: undecided stays undecided";
    defaults.set(QString::fromLatin1(VCardContactStore::accessKey), true);
    EXPECT_EQ(deps.checkContacts(), S::denied) << "allowed, but the folder is missing";
    ASSERT_TRUE(QDir().mkpath(contactsFolder));
    EXPECT_EQ(deps.checkContacts(), S::granted);
    defaults.set(QString::fromLatin1(VCardContactStore::accessKey), false);
    EXPECT_EQ(deps.checkContacts(), S::denied);
}

TEST(SourceProbeTest, SpeechNeedsTheInstalledModelAndTheMicrophoneAnInput)
{
    QTemporaryDir model;
    FixedAudioDevices audio;
    SystemPermissionsContext context;
    context.speechModelDirectory = model.path();
    context.audio = &audio;
    const auto deps = makeSystemPermissionsDependencies(context);
    EXPECT_EQ(deps.checkSpeechRecognition(), S::denied);
    EXPECT_EQ(awaitTask(deps.requestSpeechRecognition()), S::denied);
    // Debian's pocketsphinx-en-us layout.
    ASSERT_TRUE(QDir().mkpath(model.path() + "/en-us"));
    // Opening for writing creates the files and leaves them empty. The check is granted all the
    // same, so it goes by their presence, not their content.
    for (const char *name : {"/en-us/mdef", "/en-us.lm.bin", "/cmudict-en-us.dict"}) {
        QFile file(model.path() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(deps.checkSpeechRecognition(), S::granted);

    EXPECT_EQ(deps.checkMicrophone(), S::denied);
    // Changed after the dependencies were built. They hold a pointer to this object, so the next
    // check sees the new list.
    audio.inputs = {QStringLiteral("USB microphone")};
    EXPECT_EQ(deps.checkMicrophone(), S::granted);
    EXPECT_EQ(awaitTask(deps.requestMicrophone()), S::granted);
}

TEST(SystemDependenciesTest, HelpGoesThroughTheInjectedFunctionWithTheFoldersFilledIn)
{
    // Filled through a lambda that captures it by reference, so it must outlive the dependencies.
    std::vector<PermissionHelpPage> shown;
    SystemPermissionsContext context;
    context.helpLocations = {"/srv/messages/chat.db", "/srv/contacts"};
    context.showHelpPage = [&](const PermissionHelpPage &page) { shown.push_back(page); };
    qunsetenv("DISPLAY");
    const auto deps = makeSystemPermissionsDependencies(context);

    deps.showHelp(PermissionCapability::fullDiskAccess);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains("/srv/messages/chat.db"));

    // No desktop asks about key grabs or screen capture: their requests show help.
    EXPECT_EQ(awaitTask(deps.promptAccessibility()), S::denied);
    // The flag follows the request, not its outcome: it turns true below although the request
    // itself yields false.
    EXPECT_FALSE(deps.screenRecordingRequestedThisLaunch());
    EXPECT_EQ(awaitTask(deps.requestScreenRecording()), false);
    EXPECT_TRUE(deps.screenRecordingRequestedThisLaunch());
    // One page each from the help call, the accessibility prompt and the screen recording request.
    // Checking the count first keeps the indexes below within the vector.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].capability, PermissionCapability::accessibility);
    EXPECT_EQ(shown[2].capability, PermissionCapability::screenRecording);
}

} // namespace zelm::permissions::test
