#pragma once

// A provider wired to real parts: the stand-in web application on
// 127.0.0.1, Qt Network, a keychain (in memory unless a test swaps in the
// real Secret Service), a browser that follows the sign-in redirect, and
// telemetry that posts to the stand-in. Time is virtual.

#include "FollowingBrowser.h"
#include "LogAudit.h"
#include "MemoryKeychain.h"
#include "RecordingCrashReporter.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "auth/AuthTelemetry.h"
#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthProvider.h"
#include "auth/ZelmAuthService.h"
#include "backend/realtime/RealtimeClient.h"
#include "backend/realtime/WebSocketState.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/Worker.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"

#include "../../backend/realtime/RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>

#include <chrono>
#include <memory>

namespace zelm::auth::testing {

using namespace std::chrono_literals;

using zelm::realtime::testing::await;
using zelm::realtime::testing::launch;
using zelm::realtime::testing::pumpUntil;

class AuthFixture : public ::testing::Test {
protected:
    AuthFixture()
    {
        EXPECT_TRUE(backend.listen());
        backend.addRoute("GET", settledPath, [](const standin::HttpRequest &) {
            return standin::StandInHttpReply::json(200, "{}");
        });
        backend.setTokenClock([this] {
            return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
        });
        analytics = &root.instance<telemetry::Analytics>([this] {
            return std::make_unique<telemetry::Analytics>(
                telemetry::Analytics::Dependencies{&clock, http.get(), web.origin(), defaults.get(), nullptr});
        });
        telemetry = std::make_unique<AuthTelemetry>(clock, *http, web.origin());
        useKeychain(std::make_shared<zelm::test::MemoryKeychain>());
    }

    ~AuthFixture() override
    {
        provider.reset();
        isolated.reset();
        // Cancelled sleeps wake through the clock: let them end.
        clock.runDue();
        settleRequests();
    }

    // Rebuilds the service context and the providers over `keychain`.
    void useKeychain(std::shared_ptr<platform::Keychain> keychain)
    {
        provider.reset();
        isolated.reset();
        appKeychain = keychain;
        context = std::make_unique<ZelmAuthServiceContext>(ZelmAuthServiceContext::Dependencies{
            keychain, std::make_shared<zelm::test::MemoryKeychain>(), &browser, defaults.get(), &crashes, web.origin()});
        ZelmAuthServiceContext *ctx = context.get();
        tokenCache.setSessionReader([ctx]() -> std::optional<QString> {
            try {
                return ZelmAuthService(*ctx).loadCachedSession().sessionToken;
            } catch (...) {
                return std::nullopt;
            }
        });
        provider = makeProvider(ZelmAuthProviderSessionScope::RootSession);
        isolated = makeProvider(ZelmAuthProviderSessionScope::IsolatedClient);
    }

    std::unique_ptr<ZelmAuthProvider> makeProvider(ZelmAuthProviderSessionScope scope)
    {
        ZelmAuthProvider::Dependencies deps;
        deps.scheduler = &clock;
        deps.http = http.get();
        deps.webOrigin = web.origin();
        deps.authContext = context.get();
        deps.tokenCache = &tokenCache;
        deps.telemetry = telemetry.get();
        deps.analytics = analytics;
        deps.crashReporter = &crashes;
        deps.clientMetadata = [] {
            return ClientMetadata{QStringLiteral("1.4.0"), QStringLiteral("212"), QStringLiteral("device-1"),
                                  QStringLiteral("macos"), ClientMetadata::userAgentFor(QStringLiteral("1.4.0"), QStringLiteral("212"))};
        };
        deps.reportSessionExpired = [this](const QString &source, std::uint64_t generation) {
            expiredReports.emplace_back(source, generation);
        };
        return std::make_unique<ZelmAuthProvider>(scope, std::move(deps));
    }

    ZelmSession storeSession(const QString &token, const QString &subject = QStringLiteral("user-1"))
    {
        web.addSession(token, subject);
        watchSecret(token);
        const ZelmSession session{token, QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace")};
        ZelmAuthService(*context).persistSession(session);
        return session;
    }

    // Every auth telemetry event posted so far (flushes the queue first).
    QJsonArray telemetryEvents()
    {
        telemetry->flush();
        // The post goes out over the same client: its answer means the batch
        // has landed.
        settle();
        return web.authTelemetryEvents();
    }
    static QStringList eventNames(const QJsonArray &events)
    {
        QStringList names;
        for (const auto &e : events)
            names << e.toObject().value(QStringLiteral("eventName")).toString();
        return names;
    }

    // Runs what is queued and waits, time standing still, until nothing is
    // on its way: every HTTP request has its answer or is one the server
    // holds unanswered (offline, hung), the watched realtime clients have
    // the answers to what they sent, the worker pool is idle, and what that
    // started has run.
    void settle() { EXPECT_TRUE(settleRequests()) << "requests still on their way"; }
    bool settleRequests()
    {
        for (;;) {
            zelm::test::drainQueued(&clock);
            if (!nothingOnItsWay()) {
                if (!pumpUntil(clock, [&] { return nothingOnItsWay(); }))
                    return false;
                continue;
            }
            if (backend.hangingRequestCount() == 0)
                return true;
            // A request the client has just given up still counts as held
            // until the server sees its connection close, which the client's
            // network thread does before it sends anything later: a round
            // trip through that thread lets the close arrive first.
            if (!httpRoundTrip())
                return false;
            zelm::test::drainQueued(&clock);
            if (nothingOnItsWay())
                return true;
        }
    }
    bool httpRoundTrip()
    {
        platform::HttpRequest request;
        request.url = platform::HttpClient::withPath(backend.deploymentUrl(), QString::fromLatin1(settledPath));
        auto answer = launch(http->send(std::move(request)));
        return pumpUntil(clock, [&] { return answer->done; });
    }
    static constexpr const char *settledPath = "/auth-test/settled";
    bool nothingOnItsWay() const
    {
        if (http->pendingCount() > std::size_t(backend.hangingRequestCount()))
            return false;
        // Keychain reads and writes run on the worker pool.
        if (workerPool().activeThreadCount() > 0)
            return false;
        // A client without its socket sends when it has reconnected, after a
        // back-off on the clock.
        for (const realtime::RealtimeClient *client : watchedClients) {
            if (client->webSocketState() == realtime::WebSocketState::Connected && client->pendingRequestCount() > 0)
                return false;
        }
        return true;
    }
    // Moves virtual time on; requests in flight must not see their time-outs
    // fire, so each step waits for the traffic of the one before.
    void advance(Duration by)
    {
        settle();
        // In steps shorter than any request time-out, so a batch posted on
        // the way arrives instead of timing out in virtual time.
        const Duration step = std::chrono::seconds(4);
        while (by > step) {
            clock.advance(step);
            settle();
            by -= step;
        }
        clock.advance(by);
        settle();
    }

    static void watchSecret(const QString &secret) { zelm::test::watchSecret(secret); }

    double wallSeconds() const
    {
        return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
    }

    // The root goes before the clock and the transport its instances use.
    QTemporaryDir home;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    standin::StandInWebApp web{backend};
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(home.filePath(QStringLiteral("defaults.json")));
    std::unique_ptr<platform::HttpClient> http = std::make_unique<platform::HttpClient>(clock);
    ServiceRoot root;
    telemetry::Analytics *analytics = nullptr;
    std::unique_ptr<AuthTelemetry> telemetry;
    zelm::test::RecordingCrashReporter crashes;
    zelm::test::FollowingBrowser browser{[this](const QUrl &url) {
        if (context)
            ZelmAuthService(*context).handleOAuthCallback(url);
    }};
    std::shared_ptr<platform::Keychain> appKeychain;
    std::unique_ptr<ZelmAuthServiceContext> context;
    SessionTokenCache tokenCache;
    std::unique_ptr<ZelmAuthProvider> provider;
    std::unique_ptr<ZelmAuthProvider> isolated;
    std::vector<std::pair<QString, std::uint64_t>> expiredReports;
    // Realtime clients whose answers settle() waits for.
    std::vector<const realtime::RealtimeClient *> watchedClients;
};

} // namespace zelm::auth::testing
