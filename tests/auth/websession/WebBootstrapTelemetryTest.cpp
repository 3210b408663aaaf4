// The web bootstrap telemetry: the record's shape, the funnel of one
// operation, the error kinds, and the default sink (app logs that reach the
// stand-in's analytics endpoint).
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "auth/HandoffTokenClient.h"
#include "auth/websession/WebAuthError.h"
#include "auth/websession/WebBootstrapTelemetry.h"
#include "core/HttpTransportError.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace zelm::websessiontest {
namespace {

using auth::HandoffTokenError;
using auth::WebBootstrapTelemetry;
using Metadata = WebBootstrapTelemetry::Metadata;

// Wraps any copyable value as an exception pointer without a throw in the test; it need not derive
// from std::exception, which the case with the plain 42 relies on.
template <class E>
std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// Collects what WebBootstrapTelemetry emits through an injected sink instead of the app logs.
// Creating an object already emits a "started" record, so a test that creates and finishes one
// gets two records. Elapsed times come from the virtual clock and are therefore exact.
class WebBootstrapTelemetryTest : public ::testing::Test {
protected:
    WebBootstrapTelemetry::Emit sink()
    {
        // Names and records grow together, so the same index in both vectors belongs to one
        // emission. The closure holds the fixture's address and must not outlive it.
        return [this](const QString &name, const Metadata &metadata) {
            names.push_back(name);
            records.push_back(metadata);
        };
    }

    VirtualScheduler clock;
    std::vector<QString> names;
    std::vector<Metadata> records;
};

TEST_F(WebBootstrapTelemetryTest, CreationRecordsStarted)
{
    clock.advance(1500ms); // the wall clock is then 1.5 s past a whole second
    WebBootstrapTelemetry telemetry(clock, sink());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(names[0], QStringLiteral("native_web_bootstrap"));
    // The cast to whole seconds drops the half second added above, and the ISO format prints no
    // fraction, so the recorded start is rounded down.
    const QString started = QDateTime::fromSecsSinceEpoch(
                                std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count(), Qt::UTC)
                                .toString(Qt::ISODate);
    EXPECT_TRUE(started.endsWith(QLatin1Char('Z')));
    // Comparing the whole map also fails on an added field. The elapsed time is 0 although the
    // clock stands at 1.5 s, because it counts from the object's creation.
    EXPECT_EQ(records[0], (Metadata{
                              {QStringLiteral("schema_version"), QStringLiteral("1")},
                              {QStringLiteral("operation_id"), telemetry.operationID()},
                              {QStringLiteral("operation_started_at"), started},
                              {QStringLiteral("outcome"), QStringLiteral("started")},
                              {QStringLiteral("phase"), QStringLiteral("authenticating")},
                              {QStringLiteral("elapsed_ms"), QStringLiteral("0")},
                              {QStringLiteral("attempt_count"), QStringLiteral("0")},
                              {QStringLiteral("timeout_count"), QStringLiteral("0")},
                              {QStringLiteral("error_kind"), QStringLiteral("none")},
                              {QStringLiteral("transport"), QStringLiteral("http")},
                              {QStringLiteral("build_type"), QStringLiteral("release")},
                          }));
    // The shape of a random UUID in upper case without braces: the third group begins with the
    // version digit 4, the fourth with 8, 9, A or B.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                    .match(telemetry.operationID())
                    .hasMatch())
        << telemetry.operationID().toStdString();
    WebBootstrapTelemetry other(clock, sink());
    EXPECT_NE(other.operationID(), telemetry.operationID());
}

// Follows one operation through a time-out, a cancellation, a success and the finish. Beginning an
// attempt emits no record of its own; it only sets the attempt count that the next record carries.
TEST_F(WebBootstrapTelemetryTest, OneOperationsFunnel)
{
    WebBootstrapTelemetry telemetry(clock, sink());
    telemetry.beginAttempt(1);
    // 1,234,900 microseconds are 1234.9 ms, and the record must say 1234: fractions are cut off,
    // not rounded.
    clock.advance(std::chrono::microseconds(1'234'900));
    // The flag is false, yet this counts as a time-out, because the error itself is one.
    telemetry.attemptFailed(error(HttpTransportError::timeout()), false);
    telemetry.beginAttempt(2);
    // The opposite case: the flag is true, but a cancellation takes precedence, so the kind is
    // "cancelled" and the time-out count stays at 1.
    telemetry.attemptFailed(error(Cancelled()), true);
    telemetry.beginAttempt(3);
    telemetry.authenticated();
    // 1234.9 ms plus 250 ms gives 1484.9 ms, recorded as 1484.
    clock.advance(250ms);
    telemetry.finish(QStringLiteral("ready"));
    // From here on the operation is finished, so these calls must neither emit a record nor change
    // a count. The attempt number 9 would show up in attempts() below.
    telemetry.finish(QStringLiteral("failed"), error(std::runtime_error("late")));
    telemetry.beginAttempt(9);
    telemetry.attemptFailed(error(HttpTransportError::timeout()), true);
    telemetry.authenticated();

    struct Expected {
        const char *outcome;
        const char *phase;
        const char *elapsed;
        const char *attempts;
        const char *timeouts;
        const char *errorKind;
    };
    // Five records for the calls above. The "authenticated" record still has the phase
    // "authenticating"; "navigation" first appears in the one that follows.
    const Expected expected[] = {
        {"started", "authenticating", "0", "0", "0", "none"},
        {"attempt_failed", "authenticating", "1234", "1", "1", "timeout"},
        {"attempt_failed", "authenticating", "1234", "2", "1", "cancelled"},
        {"authenticated", "authenticating", "1234", "3", "1", "none"},
        {"ready", "navigation", "1484", "3", "1", "none"},
    };
    // A fatal check, because the loop below uses the index of a record to read the expected array.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].outcome);
        EXPECT_EQ(records[i].value(QStringLiteral("outcome")), QLatin1String(expected[i].outcome));
        EXPECT_EQ(records[i].value(QStringLiteral("phase")), QLatin1String(expected[i].phase));
        EXPECT_EQ(records[i].value(QStringLiteral("elapsed_ms")), QLatin1String(expected[i].elapsed));
        EXPECT_EQ(records[i].value(QStringLiteral("attempt_count")), QLatin1String(expected[i].attempts));
        EXPECT_EQ(records[i].value(QStringLiteral("timeout_count")), QLatin1String(expected[i].timeouts));
        EXPECT_EQ(records[i].value(QStringLiteral("error_kind")), QLatin1String(expected[i].errorKind));
        EXPECT_EQ(records[i].value(QStringLiteral("operation_id")), telemetry.operationID());
        // Each outcome carries the same 11 fields as the first record, so a consumer need not
        // handle missing ones.
        EXPECT_EQ(records[i].size(), 11);
    }
    EXPECT_TRUE(telemetry.isFinished());
    EXPECT_EQ(telemetry.attempts(), 3) << "inert after finishing";
}

TEST_F(WebBootstrapTelemetryTest, FinishCarriesTheLastErrorsKind)
{
    // Each of the three objects emits "started" and then its finish, so the finishing records are
    // at 1, 3 and 5.
    WebBootstrapTelemetry failed(clock, sink());
    failed.finish(QStringLiteral("failed"), error(HandoffTokenError::httpStatus(401)), false);
    WebBootstrapTelemetry timedOut(clock, sink());
    // A plain runtime_error would be "other"; the flag turns it into "timeout".
    timedOut.finish(QStringLiteral("failed"), error(std::runtime_error("stalled")), true);
    WebBootstrapTelemetry cancelled(clock, sink());
    // Without an error the kind is "none", even though the outcome is "cancelled": the kind is
    // taken from the error, not from the outcome's name.
    cancelled.finish(QStringLiteral("cancelled"));
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].value(QStringLiteral("error_kind")), QStringLiteral("http_401"));
    EXPECT_EQ(records[3].value(QStringLiteral("error_kind")), QStringLiteral("timeout"));
    EXPECT_EQ(records[5].value(QStringLiteral("error_kind")), QStringLiteral("none"));
    EXPECT_EQ(records[5].value(QStringLiteral("outcome")), QStringLiteral("cancelled"));
}

TEST(WebBootstrapErrorKind, FirstMatchingRuleWins)
{
    // An error with the caller's own time-out flag, and the kind that must result. Rows that
    // differ only in the flag show which rules come before it.
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool timedOut;
        const char *kind;
    };
    // Cancellation comes first, then a time-out by error or by flag, then the kind of the token or
    // network error, and "other" last. So HTTP 503 gives "http_503" alone but "timeout" with the
    // flag set, while a cancelled request stays "cancelled" either way. The integers are Qt
    // network error codes, described by the row names.
    const Case cases[] = {
        {"task cancellation", error(Cancelled()), false, "cancelled"},
        {"task cancellation, timed out", error(Cancelled()), true, "cancelled"},
        {"request cancelled", error(HttpTransportError::fromNetworkError(5)), false, "cancelled"},
        {"request cancelled, timed out", error(HttpTransportError::fromNetworkError(5)), true, "cancelled"},
        {"request time-out", error(HttpTransportError::timeout()), false, "timeout"},
        {"Qt network time-out", error(HttpTransportError::fromNetworkError(4)), false, "timeout"},
        {"connection refused, timed out", error(HttpTransportError::fromNetworkError(1)), true, "timeout"},
        {"token HTTP 401", error(HandoffTokenError::httpStatus(401)), false, "http_401"},
        {"token HTTP 503", error(HandoffTokenError::httpStatus(503)), false, "http_503"},
        {"token HTTP 503, timed out", error(HandoffTokenError::httpStatus(503)), true, "timeout"},
        {"no credentials", error(HandoffTokenError::unauthenticated()), false, "credentials_unavailable"},
        {"bad deployment", error(HandoffTokenError::invalidURL()), false, "invalid_configuration"},
        {"bad token answer", error(HandoffTokenError::invalidResponse()), false, "invalid_response"},
        {"connection refused", error(HttpTransportError::fromNetworkError(1)), false, "network"},
        {"host not found", error(HttpTransportError::fromNetworkError(3)), false, "network"},
        {"hand-over refused", error(auth::WebAuthError::handoffFailed()), false, "other"},
        {"anything else", error(std::runtime_error("boom")), false, "other"},
        {"anything else, timed out", error(std::runtime_error("boom")), true, "timeout"},
        {"not even an exception", error(42), false, "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebBootstrapTelemetry::errorKind(c.error, c.timedOut), QLatin1String(c.kind));
    }
}

TEST(WebBootstrapTelemetryDefaultSink, RecordsBecomeWebBootstrapAppLogs)
{
    VirtualScheduler clock;
    platform::HttpClient http(clock);
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    standin::StandInWebApp web(backend);
    ServiceRoot root;
    // Analytics is registered in this root before the telemetry exists, since the constructor
    // already emits the first record and the default sink needs somewhere to send it.
    telemetry::Analytics &analytics = root.instance<telemetry::Analytics>([&] {
        return std::make_unique<telemetry::Analytics>(
            telemetry::Analytics::Dependencies{&clock, &http, web.origin(), nullptr, nullptr});
    });

    // No sink is passed, which selects the default one.
    WebBootstrapTelemetry telemetry(clock);
    telemetry.finish(QStringLiteral("cancelled"));
    analytics.forwarder().flush();
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return web.analyticsRecords().size() >= 2; }));

    const auto records = web.analyticsRecords();
    // The forwarder keeps the order of emission: index 0 is the record from the constructor, index
    // 1 the one from finish.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject record = records[i].toObject();
        const QJsonObject fields = record.value(QStringLiteral("metadata")).toObject();
        EXPECT_EQ(record.value(QStringLiteral("eventName")).toString(), QStringLiteral("app_log"));
        // The record's name becomes the log message, while its fields are merged into the metadata
        // beside the subsystem and level.
        EXPECT_EQ(fields.value(QStringLiteral("message")).toString(), QStringLiteral("native_web_bootstrap"));
        EXPECT_EQ(fields.value(QStringLiteral("subsystem")).toString(), QStringLiteral("web-bootstrap"));
        EXPECT_EQ(fields.value(QStringLiteral("log_level")).toString(), QStringLiteral("info"));
        EXPECT_EQ(fields.value(QStringLiteral("operation_id")).toString(), telemetry.operationID());
        EXPECT_EQ(fields.value(QStringLiteral("outcome")).toString(), i == 0 ? QStringLiteral("started") : QStringLiteral("cancelled"));
    }
}

} // namespace
} // namespace zelm::websessiontest
