// The minimal crash reporter writes captures to the log with the trail of
// breadcrumbs that led there; tests swap in a recorder.
#include "RealtimeTestSupport.h"
#include "RecordingCrashReporter.h"

#include "core/ServiceRoot.h"
#include "telemetry/CrashReporter.h"

#include <gtest/gtest.h>

namespace zelm::test {
namespace {

using telemetry::Breadcrumb;
using telemetry::CrashReporter;

// Follows captures through CrashReporter: the default reporter turns them into log lines, and a
// recorder put in its place keeps them for inspection. Whole events given to captureEvent reach
// the recorder as a plain error or message. Each test creates a ServiceRoot before it asks for the
// shared reporter or installs a recorder, and that order has to stay.
TEST(CrashReporterTest, TheDefaultReporterLogsCapturesWithTheLastHundredBreadcrumbs)
{
    ServiceRoot root;
    CrashReporter &reporter = CrashReporter::shared();
    EXPECT_EQ(&reporter, &CrashReporter::shared());
    // Five more than the reporter keeps: steps 0 to 4 drop out, steps 5 to 104 remain.
    for (int i = 0; i < 105; ++i)
        reporter.addBreadcrumb({Breadcrumb::Level::Info, QStringLiteral("auth"), QStringLiteral("step %1").arg(i), {}});

    // The log capture starts after the breadcrumbs are added, so its first line can be expected to
    // come from captureError.
    realtime::testing::LogCapture log;
    reporter.captureError(QStringLiteral("The keychain item could not be read."),
                          {{QStringLiteral("subsystem"), QStringLiteral("auth")}, {QStringLiteral("phase"), QStringLiteral("restore")}},
                          {{QStringLiteral("os_status"), -25300}});

    std::vector<std::string> crumbs;
    for (const auto &line : log.lines) {
        if (line.find("breadcrumb") != std::string::npos)
            crumbs.push_back(line);
    }
    ASSERT_FALSE(log.lines.empty());
    // The tags go in as subsystem, phase and come out sorted by key. Text, tags and extras share
    // the first line; the breadcrumbs have lines of their own.
    EXPECT_EQ(log.lines.front(),
              "crash-reporter: captured error: The keychain item could not be read. [tags: phase=restore "
              "subsystem=auth] [extras: os_status=-25300]");
    ASSERT_EQ(crumbs.size(), 100u);
    // The trail is written oldest first, so the front is the first step that survived and the back
    // is the last one added.
    EXPECT_NE(crumbs.front().find("info auth: step 5"), std::string::npos) << crumbs.front();
    EXPECT_NE(crumbs.back().find("step 104"), std::string::npos);

    // Without this, front() would still be the line of the error captured above.
    log.lines.clear();
    reporter.captureMessage(QStringLiteral("Pending revocations could not be saved"), {}, {});
    ASSERT_FALSE(log.lines.empty());
    // Empty tags and extras leave out their brackets altogether.
    EXPECT_EQ(log.lines.front(), "crash-reporter: captured message: Pending revocations could not be saved");
}

TEST(CrashReporterTest, AReporterWithoutItsOwnEventCaptureGetsTheErrorOrMessage)
{
    ServiceRoot root;
    RecordingCrashReporter &recorder = RecordingCrashReporter::installShared();
    telemetry::CrashEvent event;
    event.kind = telemetry::CrashEvent::Kind::Message;
    event.message = QStringLiteral("Upload retried");
    event.tags = {{QStringLiteral("subsystem"), QStringLiteral("feedback")}};
    event.request = telemetry::CapturedRequest{QStringLiteral("PUT"), QStringLiteral("https://x.test/u?sig=s"), {}};
    event.exceptions = {{QString::fromLatin1(telemetry::CapturedException::networkErrorType), QStringLiteral("Code: -320")}};
    CrashReporter::shared().captureEvent(event);
    // Only the kind changes between the two calls, so it alone decides whether the event is
    // recorded as a message or as an error.
    event.kind = telemetry::CrashEvent::Kind::Error;
    CrashReporter::shared().captureEvent(event);
    // Two events, two captures: each is passed on once, not as both an error and a message.
    ASSERT_EQ(recorder.captures().size(), 2u);
    EXPECT_EQ(recorder.messages().at(0).text, QStringLiteral("Upload retried"));
    EXPECT_EQ(recorder.errors().at(0).tags.value(QStringLiteral("subsystem")), QStringLiteral("feedback"));
}

TEST(CrashReporterTest, ARecorderInstalledInANestedRootIsTheSharedReporter)
{
    ServiceRoot root;
    RecordingCrashReporter &recorder = RecordingCrashReporter::installShared();
    // Comparing addresses shows that shared() hands out the recorder itself, so the calls below
    // land in the object the test reads.
    EXPECT_EQ(&CrashReporter::shared(), &recorder);
    CrashReporter::shared().addBreadcrumb({Breadcrumb::Level::Warning, QStringLiteral("auth"),
                                           QStringLiteral("OAuth callback rejected: attempt-state mismatch"), {}});
    CrashReporter::shared().captureMessage(QStringLiteral("m"), {{QStringLiteral("phase"), QStringLiteral("p")}}, {});
    ASSERT_EQ(recorder.breadcrumbs().size(), 1u);
    EXPECT_EQ(recorder.breadcrumbs()[0].level, Breadcrumb::Level::Warning);
    ASSERT_EQ(recorder.messages().size(), 1u);
    // A message must not be counted as an error as well.
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(recorder.messages()[0].tags.value(QStringLiteral("phase")), QStringLiteral("p"));
}

} // namespace
} // namespace zelm::test
