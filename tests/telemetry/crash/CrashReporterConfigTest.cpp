// The crash reporter's set-up: the noise filter, the reports it keeps in the
// state folder (stripped of queries and authorization), and start-up.
#include "RecordingCrashReporter.h"
#include "ScriptedHttpServer.h"
#include "Wait.h"

#include "VirtualScheduler.h"
#include "core/ServiceRoot.h"
#include "platform/HttpClient.h"
#include "telemetry/crash/CrashReporterConfig.h"
#include "telemetry/crash/CrashStorage.h"
#include "telemetry/crash/LocalCrashReporter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace zelm::test {
namespace {

using telemetry::Breadcrumb;
using telemetry::CapturedException;
using telemetry::CapturedRequest;
using telemetry::CrashEvent;
using telemetry::CrashReporter;
using telemetry::CrashReporterConfig;
using telemetry::CrashReporterOptions;
using telemetry::LocalCrashReporter;

CrashEvent eventWith(QList<CapturedException> exceptions, QString url = {})
{
    CrashEvent event;
    event.message = QStringLiteral("request failed");
    event.exceptions = std::move(exceptions);
    if (!url.isEmpty())
        event.request = CapturedRequest{QStringLiteral("POST"), url, {}};
    return event;
}

const QString netError = QString::fromLatin1(telemetry::CapturedException::networkErrorType);

TEST(CrashReporterConfigTest, TheNoiseFilterDropsAnalyticsFailuresAndTransientNetworkErrors)
{
    struct Case {
        const char *name;
        std::optional<CrashEvent> event;
        bool sent;
    };
    const Case cases[] = {
        {"timed out", eventWith({{netError, QStringLiteral("net::ERR_TIMED_OUT Code: -7")}}), false},
        {"bad server response", eventWith({{netError, QStringLiteral("net::ERR_INVALID_RESPONSE Code: -320")}}), true},
        {"refused certificate", eventWith({{netError, QStringLiteral("net::ERR_CERT_AUTHORITY_INVALID Code: -202")}}), true},
        {"whole value is a transient code", eventWith({{netError, QStringLiteral("-106")}}), false},
        {"code followed by words", eventWith({{netError, QStringLiteral("Code: -7 while loading")}}), true},
        {"last of two codes decides (sent)", eventWith({{netError, QStringLiteral("Code: -7 wrapped in Code: -320")}}), true},
        {"last of two codes decides (dropped)", eventWith({{netError, QStringLiteral("Code: -320 wrapped in Code: -102")}}), false},
        {"analytics request", eventWith({}, QStringLiteral("https://api.example.test/native/analytics")), false},
        {"analytics request whatever its exceptions",
         eventWith({{QStringLiteral("Other"), QStringLiteral("Code: 7")}}, QStringLiteral("https://api.example.test/native/analytics")), false},
        {"another request", eventWith({}, QStringLiteral("https://api.example.test/native/other")), true},
        {"another type", eventWith({{QStringLiteral("HttpClientError"), QStringLiteral("Code: -7")}}), true},
        {"one transient among several",
         eventWith({{QStringLiteral("HttpClientError"), QStringLiteral("Code: 4")},
                    {netError, QStringLiteral("Code: -320")},
                    {netError, QStringLiteral("Code: -107")}}),
         false},
        {"no exceptions", eventWith({}), true},
        {"every transient code", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.event) {
            EXPECT_FALSE(CrashReporterConfig::filterNoise(std::nullopt));
            const std::int64_t transient[] = {-3, -7, -118, -105, -137, -102, -104, -109, -100, -101, -103, -21, -106, -107};
            for (std::int64_t code : transient)
                EXPECT_FALSE(CrashReporterConfig::filterNoise(eventWith({{netError, QStringLiteral("Code: %1").arg(code)}})));
            EXPECT_EQ(CrashReporterConfig::transientNetworkErrorCodes().size(), qsizetype(std::size(transient)));
            continue;
        }
        const std::optional<CrashEvent> out = CrashReporterConfig::filterNoise(*c.event);
        ASSERT_EQ(out.has_value(), c.sent);
        if (out) {
            EXPECT_EQ(out->message, c.event->message);
            EXPECT_EQ(out->exceptions.size(), c.event->exceptions.size());
        }
    }
}

TEST(CrashReporterConfigTest, NetworkErrorCodesAreWholeNumbersAfterTheLastMarker)
{
    struct Case {
        QString text;
        std::optional<std::int64_t> code;
    };
    const Case cases[] = {
        {QStringLiteral("Code: -1001"), -1001},
        {QStringLiteral("-1009"), -1009},
        {QStringLiteral("+42"), 42},
        {QStringLiteral("net::ERR_CONNECTION_REFUSED Code: \t -102 \t"), -102},
        {QStringLiteral("Code: 1 and Code: 2"), 2},
        {QStringLiteral("Code: -1001 more"), std::nullopt},
        {QStringLiteral("Code: "), std::nullopt},
        {QStringLiteral("Code: -"), std::nullopt},
        {QStringLiteral("Code: --5"), std::nullopt},
        {QStringLiteral("Code: 1.5"), std::nullopt},
        {QStringLiteral("Code:-1001"), std::nullopt}, // no marker: the whole text is parsed
        {QStringLiteral("Code: \n-1001"), std::nullopt}, // line breaks are not trimmed
        {QStringLiteral("Code: 9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
        {QStringLiteral("Code: 9223372036854775808"), std::nullopt},
        {QStringLiteral("Code: -9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CrashReporterConfig::networkErrorCode(c.text), c.code);
    }
}

class KeptReportsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QStringList reportFiles() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral("zelm-event-*.json")}, QDir::Files, QDir::Name);
    }

    QJsonObject report(const QString &name) const
    {
        QFile file(QDir(m_dir.path()).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QByteArray allBytes() const
    {
        QByteArray all;
        for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files)) {
            QFile file(QDir(m_dir.path()).filePath(name));
            file.open(QIODevice::ReadOnly);
            all += file.readAll();
        }
        return all;
    }

    CrashReporterOptions options() const
    {
        CrashReporterOptions options;
        options.storageDirectory = m_dir.path();
        options.beforeSend = &CrashReporterConfig::filterNoise;
        options.handleCrashes = false;
        options.scopeTags = {{QStringLiteral("platform"), QStringLiteral("macos")}, {QStringLiteral("app_version"), QStringLiteral("1.2")}};
        return options;
    }

    QTemporaryDir m_dir;
};

TEST_F(KeptReportsTest, AReportKeepsTagsExtrasExceptionsAndTheLastHundredBreadcrumbsButNoSecrets)
{
    LocalCrashReporter reporter;
    ASSERT_TRUE(reporter.configure(options()));
    for (int i = 0; i < 105; ++i)
        reporter.addBreadcrumb({Breadcrumb::Level::Info, QStringLiteral("lifecycle"), QStringLiteral("step %1").arg(i),
                                {{QStringLiteral("index"), i}}});

    CrashEvent event;
    event.message = QStringLiteral("Upload failed");
    event.tags = {{QStringLiteral("subsystem"), QStringLiteral("feedback")}, {QStringLiteral("app_version"), QStringLiteral("own")}};
    event.extras = {{QStringLiteral("attempt"), 2}};
    event.exceptions = {{netError, QStringLiteral("net::ERR_INVALID_RESPONSE Code: -320")}};
    event.request = CapturedRequest{
        QStringLiteral("PUT"),
        QStringLiteral("https://uploader:hunter2@files.example.test/upload/abc?token=QUERY-SECRET&sig=1#FRAGMENT-SECRET"),
        {{QStringLiteral("Authorization"), QStringLiteral("Bearer AUTH-SECRET")},
         {QStringLiteral("proxy-authorization"), QStringLiteral("Basic PROXY-SECRET")},
         {QStringLiteral("Cookie"), QStringLiteral("session=COOKIE-SECRET")},
         {QStringLiteral("Content-Type"), QStringLiteral("application/zip")}}};
    reporter.captureEvent(event);

    const QStringList files = reportFiles();
    ASSERT_EQ(files.size(), 1);
    const QJsonObject kept = report(files.front());
    EXPECT_EQ(kept.value(QStringLiteral("kind")).toString(), QStringLiteral("error"));
    EXPECT_EQ(kept.value(QStringLiteral("message")).toString(), QStringLiteral("Upload failed"));
    EXPECT_EQ(kept.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
    const QJsonObject tags = kept.value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
    EXPECT_EQ(tags.value(QStringLiteral("app_version")).toString(), QStringLiteral("own"));
    EXPECT_EQ(tags.value(QStringLiteral("subsystem")).toString(), QStringLiteral("feedback"));
    EXPECT_EQ(kept.value(QStringLiteral("extras")).toObject().value(QStringLiteral("attempt")).toInt(), 2);
    const QJsonObject request = kept.value(QStringLiteral("request")).toObject();
    EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("PUT"));
    EXPECT_EQ(request.value(QStringLiteral("url")).toString(), QStringLiteral("https://files.example.test/upload/abc"));
    EXPECT_EQ(request.value(QStringLiteral("headers")).toObject(),
              QJsonObject({{QStringLiteral("Content-Type"), QStringLiteral("application/zip")}}));
    EXPECT_EQ(kept.value(QStringLiteral("exceptions")).toArray().size(), 1);
    const QJsonArray crumbs = kept.value(QStringLiteral("breadcrumbs")).toArray();
    ASSERT_EQ(crumbs.size(), 100);
    EXPECT_EQ(crumbs.first().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("step 5"));
    EXPECT_EQ(crumbs.last().toObject().value(QStringLiteral("message")).toString(), QStringLiteral("step 104"));
    EXPECT_EQ(crumbs.last().toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("index")).toInt(), 104);

    const QByteArray bytes = allBytes();
    for (const char *secret : {"hunter2", "QUERY-SECRET", "FRAGMENT-SECRET", "AUTH-SECRET", "PROXY-SECRET", "COOKIE-SECRET"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;
}

TEST_F(KeptReportsTest, NoiseIsNotKeptAndOnlyTheNewestReportsStay)
{
    // Virtual time stands still: every report falls in the same millisecond.
    const VirtualScheduler clock;
    CrashReporterOptions opts = options();
    opts.maxStoredReports = 3;
    opts.clock = &clock;
    LocalCrashReporter reporter;
    ASSERT_TRUE(reporter.configure(opts));

    CrashEvent analytics = eventWith({}, QStringLiteral("https://api.example.test/native/analytics?x=1"));
    reporter.captureEvent(analytics);
    reporter.captureEvent(eventWith({{netError, QStringLiteral("Code: -106")}}));
    EXPECT_TRUE(reportFiles().isEmpty());

    for (int i = 0; i < 5; ++i)
        reporter.captureMessage(QStringLiteral("message %1").arg(i), {}, {});
    const QStringList files = reportFiles();
    ASSERT_EQ(files.size(), 3);
    QStringList messages;
    for (const QString &name : files)
        messages << report(name).value(QStringLiteral("message")).toString();
    messages.sort();
    EXPECT_EQ(messages, QStringList({QStringLiteral("message 2"), QStringLiteral("message 3"), QStringLiteral("message 4")}));
    EXPECT_EQ(report(files.front()).value(QStringLiteral("kind")).toString(), QStringLiteral("message"));
}

TEST_F(KeptReportsTest, TheHookCannotPutTheQueryBack)
{
    CrashReporterOptions opts = options();
    opts.beforeSend = [](std::optional<CrashEvent> event) {
        if (event && event->request)
            event->request->url += QStringLiteral("?again=HOOK-SECRET");
        return event;
    };
    LocalCrashReporter reporter;
    ASSERT_TRUE(reporter.configure(opts));
    reporter.captureEvent(eventWith({}, QStringLiteral("https://api.example.test/v1/x")));
    ASSERT_EQ(reportFiles().size(), 1);
    EXPECT_FALSE(allBytes().contains("HOOK-SECRET"));
}

// Requests a server answers with an error status are reported with their
// method and address (no query, no header); those of our own analytics are
// dropped, as is anything that did not fail on the server.
TEST_F(KeptReportsTest, RequestsAServerFailsAreReportedButNotOurAnalytics)
{
    LocalCrashReporter reporter;
    ASSERT_TRUE(reporter.configure(options()));
    VirtualScheduler scheduler;
    platform::HttpClient http(scheduler);
    CrashReporterConfig::captureFailedRequests(http, reporter);
    ScriptedHttpServer server;
    server.setHandler([](const QByteArray &path) {
        if (path.startsWith("/native/analytics"))
            return ScriptedHttpServer::Answer::with(500, "down");
        if (path.startsWith("/v1/upload"))
            return ScriptedHttpServer::Answer::with(503, "busy");
        if (path.startsWith("/v1/missing"))
            return ScriptedHttpServer::Answer::with(404, "no");
        return ScriptedHttpServer::Answer::with(200, "ok");
    });

    const auto send = [&](const QByteArray &method, const QString &path) {
        platform::HttpRequest request;
        request.method = method;
        request.url = server.url(path);
        request.headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer SECRET-BEARER"));
        http.post(std::move(request), [](const HttpTransportError &) {});
    };
    const auto settled = [&](int requests) { return pumpUntil(scheduler, [&] { return server.requests() == requests && http.pendingCount() == 0; }); };
    send("POST", QStringLiteral("/native/analytics?batch=1"));
    send("GET", QStringLiteral("/v1/missing"));
    send("GET", QStringLiteral("/v1/fine"));
    ASSERT_TRUE(settled(3));
    EXPECT_TRUE(reportFiles().isEmpty());

    send("PUT", QStringLiteral("/v1/upload?token=SECRET-QUERY#part"));
    ASSERT_TRUE(settled(4));
    ASSERT_EQ(reportFiles().size(), 1);
    const QJsonObject kept = report(reportFiles().front());
    EXPECT_EQ(kept.value(QStringLiteral("message")).toString(), QStringLiteral("HTTP Client Error with status code: 503"));
    const QJsonObject request = kept.value(QStringLiteral("request")).toObject();
    EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("PUT"));
    EXPECT_EQ(request.value(QStringLiteral("url")).toString(), server.url(QStringLiteral("/v1/upload")).toString());
    const QJsonArray exceptions = kept.value(QStringLiteral("exceptions")).toArray();
    ASSERT_EQ(exceptions.size(), 1);
    EXPECT_EQ(exceptions[0].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("HTTPClientError"));
    EXPECT_FALSE(allBytes().contains("SECRET"));
}

TEST(CrashReporterStartTest, StartMakesTheLocalReporterSharedAndKeepsReportsInTheStateFolder)
{
    ServiceRoot root;
    ASSERT_TRUE(CrashReporterConfig::start(telemetry::crashReportsDirectory(), false));
    EXPECT_TRUE(telemetry::crashReportsDirectory().startsWith(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/zelm-assistant/")));
    auto *local = dynamic_cast<LocalCrashReporter *>(&CrashReporter::shared());
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->crashReportPath().isEmpty());

    CrashReporter::shared().captureError(QStringLiteral("The keychain item could not be read."), {}, {});
    QDir dir(telemetry::crashReportsDirectory());
    const QStringList files = dir.entryList({QStringLiteral("zelm-event-*.json")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(dir.filePath(files.front()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject tags = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
    for (const char *key : {"app_version", "build_number", "os_version"})
        EXPECT_FALSE(tags.value(QLatin1String(key)).toString().isEmpty()) << key;
    EXPECT_EQ(CrashReporterConfig::scopeTags().value(QStringLiteral("app_version")), tags.value(QStringLiteral("app_version")).toString());
    file.close();
    dir.removeRecursively();
}

TEST(CrashReporterStartTest, AReporterAlreadyInPlaceIsLeftAlone)
{
    ServiceRoot root;
    RecordingCrashReporter &recorder = RecordingCrashReporter::installShared();
    EXPECT_FALSE(CrashReporterConfig::start(telemetry::crashReportsDirectory(), false));
    EXPECT_EQ(&CrashReporter::shared(), &recorder);
    CrashReporter::shared().captureEvent(eventWith({}, QStringLiteral("https://api.example.test/x")));
    ASSERT_EQ(recorder.errors().size(), 1u);
    EXPECT_EQ(recorder.errors()[0].text, QStringLiteral("request failed"));
}

} // namespace
} // namespace zelm::test
