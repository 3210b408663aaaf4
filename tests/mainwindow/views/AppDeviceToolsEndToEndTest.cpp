// The device tools in the running app, against the stand-in service: once
// the user has signed in, the root starts the service, whose own session
// (signed in from the stored session, apart from the app's) registers the
// device with a heartbeat, picks up a tool request queued for it, runs it on
// the user's contacts and submits the result; signing out stops it and
// retires the device.
#include "DeviceToolStandIn.h"
#include "EndToEndFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zelm::devicetools_e2e {

using namespace std::chrono_literals;

namespace {

using e2e::pumpUntil;
using e2e::xdotool;

class AppDeviceToolsEndToEnd : public e2e::AppFixture {
protected:
    static void TearDownTestSuite()
    {
        // The service goes first: nothing reaches the stand-in's functions after.
        e2e::AppFixture::TearDownTestSuite();
        standIn.reset();
    }
    void SetUp() override
    {
        e2e::AppFixture::SetUp();
        if (HasFatalFailure())
            return;
        if (!standIn)
            standIn = std::make_unique<devicetools::testing::DeviceToolStandIn>(stage->backend());
    }

    // The user's address book (a vCard folder) and the app's permission to
    // read it, as the desktop setup leaves them; the setup itself done.
    bool prepareContacts() const
    {
        const QString contacts = home->path() + QStringLiteral("/xdg_data_home/contacts");
        QFile card(contacts + QStringLiteral("/dora.vcf"));
        if (!QDir().mkpath(contacts) || !card.open(QIODevice::WriteOnly))
            return false;
        card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dora Lightfoot\r\nN:Lightfoot;Dora;;;\r\n"
                   "EMAIL:dora@example.com\r\nEND:VCARD\r\n");
        card.close();
        const QString config = home->path() + QStringLiteral("/xdg_config_home/ZelmAssistant");
        QFile defaults(config + QStringLiteral("/defaults.json"));
        if (!QDir().mkpath(config) || !defaults.open(QIODevice::WriteOnly))
            return false;
        return defaults.write(R"({"macPermissionsOnboardingShown": true, "contactsAccessGranted": true})") > 0;
    }

    static inline std::unique_ptr<devicetools::testing::DeviceToolStandIn> standIn;
};

std::string stringField(const AnyCodable &value, const char *key)
{
    const AnyCodable *field = value.find(key);
    return field && field->string() ? *field->string() : std::string();
}

} // namespace

TEST_F(AppDeviceToolsEndToEnd, SignedInTheDeviceBeatsAnswersAToolRequestAndIsRetiredAtSignOut)
{
    ASSERT_TRUE(prepareContacts());
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));

    // The device registers: a heartbeat from a signed-in session, naming
    // what this computer can serve now.
    ASSERT_TRUE(pumpUntil([&] { return !standIn->heartbeats.empty(); }, 90s)) << app.report(8000);
    const AnyCodable beat = standIn->heartbeats.front();
    const std::string deviceId = stringField(beat, "deviceId");
    EXPECT_FALSE(deviceId.empty()) << beat.toJson();
    EXPECT_EQ(stringField(beat, "platform"), "macos");
    const AnyCodable *capabilities = beat.find("capabilities");
    ASSERT_TRUE(capabilities && capabilities->array()) << beat.toJson();
    EXPECT_NE(capabilities->toJson().find("\"contacts\""), std::string::npos) << capabilities->toJson();
    // The presence host hears the same device.
    ASSERT_TRUE(pumpUntil([&] { return !standIn->presenceHeartbeats().empty(); }, 30s)) << app.report(8000);
    EXPECT_NE(standIn->presenceHeartbeats().front().body.indexOf(deviceId.c_str()), -1);

    // A request for this device is claimed, run on the address book and
    // answered.
    ASSERT_TRUE(pumpUntil([&] { return standIn->queryRuns > 0; }, 60s)) << app.report(8000);
    standIn->queue("req-1", "search_contacts", {{"query", std::string("Dora")}}, deviceId);
    ASSERT_TRUE(pumpUntil([&] { return !standIn->submissions.empty(); }, 60s)) << app.report(8000);
    ASSERT_EQ(standIn->claims, std::vector<std::string>{"req-1"});
    const devicetools::testing::DeviceToolStandIn::Submission &answer = standIn->submissions.front();
    EXPECT_EQ(answer.requestId, "req-1");
    EXPECT_TRUE(answer.success) << answer.error.value_or(std::string());
    ASSERT_TRUE(answer.result.has_value());
    EXPECT_NE(answer.result->toJson().find("Dora Lightfoot"), std::string::npos) << answer.result->toJson();
    EXPECT_NE(answer.result->toJson().find("dora@example.com"), std::string::npos) << answer.result->toJson();
    EXPECT_TRUE(standIn->deregistrations.empty());

    // Signing out (the File menu's shortcut) stops the service, which
    // retires the device with the backend and the presence host.
    ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 30000)) << app.report();
    const QString signIn = QStringLiteral("main window shows signIn");
    app.read();
    const qsizetype signInScreens = app.log.count(signIn);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("ctrl+shift+o")}));
    ASSERT_TRUE(app.waitFor(signIn, 60000, signInScreens + 1)) << app.report();
    ASSERT_TRUE(pumpUntil([&] { return !standIn->deregistrations.empty(); }, 60s)) << app.report(8000);
    EXPECT_EQ(stringField(standIn->deregistrations.front(), "deviceId"), deviceId);
    EXPECT_TRUE(pumpUntil([&] { return !standIn->presenceDeregistrations().empty(); }, 30s)) << app.report(8000);
    const std::size_t beats = standIn->heartbeats.size();
    quitCleanly(app);
    EXPECT_EQ(standIn->heartbeats.size(), beats) << "no heartbeat after the sign-out";
}

} // namespace zelm::devicetools_e2e
