#pragma once

// The hand-over wired to real parts: the stand-in web application on
// 127.0.0.1 (its handoff-token action, a scriptable hand-over endpoint, the
// analytics endpoint), Qt Network, and a real offscreen Qt WebEngine profile
// whose cookie store receives the cookies. The service's own time-outs run
// on a virtual clock.

#include "LogAudit.h"
#include "RealtimeTestSupport.h"
#include "RecordingCrashReporter.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "auth/HandoffTokenClient.h"
#include "auth/websession/SharedWebProfile.h"
#include "auth/websession/WebAuthService.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"

#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>
#include <QWebEngineCookieStore>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Readable values in assertion messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *os) { *os << '"' << bytes.toStdString() << '"'; }
inline void PrintTo(const QUrl &url, std::ostream *os) { *os << url.toString().toStdString(); }

namespace zelm::websessiontest {

using auth::SharedWebProfile;
using auth::WebAuthService;
using auth::WebSessionGeneration;
using realtime::testing::errorOf;
using realtime::testing::launch;
using realtime::testing::LogCapture;
using realtime::testing::Outcome;
using realtime::testing::pumpUntil;
using standin::StandInHttpReply;

using Metadata = QMap<QString, QString>;

inline constexpr const char *handoffPath = "/api/auth/zelm/handoff";

// Cookie values the logs must never show.
inline const QByteArray sessionCookie = "zelm_session=sess-7f3a91; Path=/; HttpOnly; SameSite=Lax";
inline const QByteArray uiCookie = "zelm_ui=pref-dark42; Path=/";

// One "app_log" record as the stand-in's analytics endpoint received it.
struct AppLog {
    QString message;
    QString level;
    Metadata metadata;
};

class WebSessionFixture : public ::testing::Test {
protected:
    WebSessionFixture()
    {
        test::watchSecret(QStringLiteral("sess-7f3a91"));
        test::watchSecret(QStringLiteral("pref-dark42"));
        for (int n = 1; n <= 3; ++n)
            test::watchSecret(QStringLiteral("handoff-%1").arg(n));
        test::watchSecret(bearer);
        EXPECT_TRUE(listening);
        clearCookies();
    }

    ~WebSessionFixture() override
    {
        service.reset();
        // Cancelled waits resume through the event loop and the clock.
        zelm::test::drainQueued(&clock);
    }

    std::unique_ptr<WebAuthService> makeService(QString baseURL = {}, WebAuthService::Dependencies deps = {})
    {
        if (!deps.requestToken)
            deps.requestToken = [this](QString sourceApp) { return tokens.requestToken(std::move(sourceApp)); };
        if (!deps.setCookie)
            deps.setCookie = [this](QNetworkCookie cookie) { return profile.writeCookie(std::move(cookie), clock); };
        if (!deps.removeCookie)
            deps.removeCookie = [this](QNetworkCookie cookie) { return profile.removeCookie(std::move(cookie), clock); };
        if (baseURL.isEmpty())
            baseURL = origin().toString();
        return std::make_unique<WebAuthService>(baseURL, std::move(deps), http);
    }

    QUrl origin() const { return web.origin(); }
    QUrl at(const QString &pathAndQuery) const { return QUrl(origin().toString() + pathAndQuery); }

    // The hand-over endpoint answers `reply` from now on.
    void scriptHandoff(StandInHttpReply reply)
    {
        backend.addRoute("GET", handoffPath, [reply](const standin::HttpRequest &) { return reply; });
    }
    static StandInHttpReply handoffReply(int status, const std::vector<QByteArray> &setCookies,
                                         std::optional<QByteArray> location)
    {
        StandInHttpReply reply;
        reply.status = status;
        for (const QByteArray &cookie : setCookies)
            reply.headers.emplace_back("Set-Cookie", cookie);
        if (location)
            reply.headers.emplace_back("Location", *location);
        return reply;
    }
    std::vector<standin::HttpRequest> handoffRequests() const { return backend.routedRequests(handoffPath); }

    // Runs the hand-over to its end (or the cap) while pumping.
    std::shared_ptr<Outcome<QUrl>> authenticate(const QString &path = QStringLiteral("/chat"),
                                                std::optional<WebSessionGeneration::Value> expected = std::nullopt,
                                                CancellationToken cancel = {})
    {
        if (!service)
            service = makeService();
        auto out = launch(service->getAuthenticatedURL(path, expected, cancel));
        EXPECT_TRUE(pumpUntil(clock, [&] { return out->done; }));
        return out;
    }

    // Empties the shared store: earlier tests wrote into it.
    void clearCookies()
    {
        profile.cookieStore().deleteAllCookies();
        EXPECT_TRUE(pumpUntil(clock, [this] { return profile.storedCount() == 0; }));
    }
    std::optional<QByteArray> stored(const QByteArray &name, const QString &path = QStringLiteral("/")) const
    {
        return profile.storedValue(name, QStringLiteral("127.0.0.1"), path);
    }

    // Every app log of `subsystem` delivered so far (sends what is queued).
    std::vector<AppLog> appLogs(const QString &subsystem = QStringLiteral("webauth"))
    {
        deliverAnalytics();
        std::vector<AppLog> out;
        for (const auto &value : web.analyticsRecords()) {
            const QJsonObject record = value.toObject();
            const QJsonObject fields = record.value(QStringLiteral("metadata")).toObject();
            if (record.value(QStringLiteral("eventName")).toString() != QLatin1String("app_log") ||
                fields.value(QStringLiteral("subsystem")).toString() != subsystem)
                continue;
            AppLog log{fields.value(QStringLiteral("message")).toString(), fields.value(QStringLiteral("log_level")).toString(), {}};
            for (const QString &key : {QStringLiteral("path"), QStringLiteral("transport"), QStringLiteral("redirect_path"),
                                       QStringLiteral("cookie_count")}) {
                if (fields.contains(key))
                    log.metadata.insert(key, fields.value(key).toString());
            }
            out.push_back(log);
        }
        return out;
    }
    QStringList appLogMessages(const QString &subsystem = QStringLiteral("webauth"))
    {
        QStringList out;
        for (const AppLog &log : appLogs(subsystem))
            out << log.message;
        return out;
    }
    void deliverAnalytics()
    {
        // Batches already on their way land first, or an earlier batch's
        // answer could end the wait before this one arrives.
        auto &forwarder = analytics.forwarder();
        EXPECT_TRUE(pumpUntil(clock, [&] { return forwarder.inFlightCount() == 0; }));
        const auto expected = web.analyticsRecords().size() + forwarder.pendingCount();
        forwarder.flush();
        EXPECT_TRUE(pumpUntil(
            clock, [&] { return web.analyticsRecords().size() >= expected && forwarder.inFlightCount() == 0; }));
    }

    // The test run's shared profile, taken before the nested root opens: its
    // web session lasts across the tests (each starts by emptying its store).
    SharedWebProfile &profile = SharedWebProfile::shared();
    VirtualScheduler clock;
    platform::HttpClient http{clock};
    standin::StandInBackend backend;
    const bool listening = backend.listen();
    standin::StandInWebApp web{backend};
    ServiceRoot root;
    telemetry::Analytics &analytics = root.instance<telemetry::Analytics>([this] {
        return std::make_unique<telemetry::Analytics>(
            telemetry::Analytics::Dependencies{&clock, &http, web.origin(), nullptr, nullptr});
    });
    test::RecordingCrashReporter &crashes = test::RecordingCrashReporter::installShared();
    WebSessionGeneration &generation = WebSessionGeneration::shared();
    const QString bearer = standin::StandInBackend::makeToken(QStringLiteral("user-1"), backend.tokenNow(),
                                                               backend.tokenNow() + 3600);
    auth::HandoffTokenClient tokens{
        web.origin(), [this]() -> QCoro::Task<std::optional<QString>> { return handOut(bearer); },
        [] { return nothing(); }, http};
    LogCapture logs;
    std::unique_ptr<WebAuthService> service;

private:
    static QCoro::Task<std::optional<QString>> handOut(QString token) { co_return token; }
    static QCoro::Task<void> nothing() { co_return; }
};

} // namespace zelm::websessiontest
