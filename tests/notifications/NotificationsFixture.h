#pragma once

// The notification tests' shared setting: the stand-in backend on loopback
// with the inbox, approval and revision functions, a realtime client on a
// virtual clock, and a sign-in generation the test advances to sign out.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"

#include "auth/ZelmAuthProviderGeneration.h"
#include "backend/realtime/RealtimeClient.h"
#include "notifications/InboxLoad.h"
#include "notifications/InboxRevisionWatch.h"
#include "notifications/NotificationInboxStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::notifications::test {

using zelm::test::pumpUntil;

inline AnyCodable inboxJson(int count, bool enabled = true, const char *items = "")
{
    return AnyCodable::fromJson(std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"count":)" +
                                std::to_string(count) + R"(,"items":[)" + items + "]}");
}

class NotificationsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        backend.addAction(QStringLiteral("notifications/inbox:list"), [this](const standin::Call &) {
            ++loads;
            if (failLoad)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return inbox;
        });
        backend.addQuery(QStringLiteral("notifications/invalidation:revision"), [this](const standin::Call &) {
            ++revisionRuns;
            if (failRevision)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return revision ? AnyCodable(*revision) : AnyCodable();
        });
        backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovalsCount"), [this](const standin::Call &) {
            ++countRuns;
            if (failCount)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return pendingCount;
        });
        backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovals"), [this](const standin::Call &) {
            ++listRuns;
            if (failList)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return approvals;
        });
        backend.addMutation(QStringLiteral("test:touch"), [](const standin::Call &) { return AnyCodable(); });
        // An action re-runs no query: settle()'s barrier changes nothing it observes.
        backend.addAction(QStringLiteral("test:ping"), [](const standin::Call &) { return AnyCodable(); });
        // Connected before any watch starts: a watch counts each "connected".
        touch();
        ASSERT_EQ(client->webSocketState(), realtime::WebSocketState::Connected);
    }

    void TearDown() override
    {
        observing.cancel();
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.runDue();
        }
        client.reset();
    }

    static QCoro::Task<NotificationInboxSnapshot> gatedLoad(VirtualScheduler *clock, Duration delay,
                                                            realtime::RealtimeClient *client)
    {
        if (delay > Duration::zero())
            co_await zelm::sleep(*clock, delay);
        auto load = loadInbox(*client);
        NotificationInboxSnapshot snapshot = co_await std::move(load);
        co_return snapshot;
    }

    NotificationInboxStore::Dependencies inboxDependencies()
    {
        NotificationInboxStore::Dependencies deps;
        deps.load = [this]() {
            ++loadsStarted;
            return gatedLoad(&clock, loadDelay, client.get());
        };
        deps.captureLifetime = [this] { return generation->capture(); };
        deps.watchRevision = [this](std::function<void()> onChange, std::function<void()> onCompletion) {
            return watchInboxRevision(*client, std::move(onChange), std::move(onCompletion));
        };
        return deps;
    }

    std::unique_ptr<NotificationInboxStore> makeInboxStore()
    {
        return std::make_unique<NotificationInboxStore>(inboxDependencies(), clock);
    }

    // A round trip through the stand-in after the queued work has run: every
    // call the client sent before it has been answered and handled, so a
    // count read afterwards has no answer still on its way. Without a
    // connection nothing can arrive until virtual time moves (the reconnect
    // waits on it), so the queued work is all there is.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (client->webSocketState() != realtime::WebSocketState::Connected)
            return;
        realtime::testing::await(clock, client->action(QStringLiteral("test:ping"), {}));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }

    // Virtual time in small steps, with the event loop running between.
    void advance(std::chrono::milliseconds total)
    {
        using namespace std::chrono_literals;
        const auto step = 50ms;
        for (auto done = 0ms; done < total; done += step) {
            clock.advance(std::min<std::chrono::milliseconds>(step, total - done));
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }

    // Long stretches of virtual time, a second at a time.
    void coarseAdvance(std::chrono::milliseconds total)
    {
        using namespace std::chrono_literals;
        for (auto done = 0ms; done < total; done += 1000ms) {
            clock.advance(std::min<std::chrono::milliseconds>(1000ms, total - done));
            for (int i = 0; i < 2; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }

    // Moves virtual time 50 ms at a time until `done`, for waits that need
    // both the network and a timer.
    bool advanceUntil(const std::function<bool()> &done, int steps = 400)
    {
        using namespace std::chrono_literals;
        for (int i = 0; i < steps; ++i) {
            if (pumpUntil(clock, done, 20ms))
                return true;
            clock.advance(50ms);
        }
        return done();
    }

    void touch() { realtime::testing::await(clock, client->mutation(QStringLiteral("test:touch"), {})); }
    void setRevision(double value)
    {
        revision = value;
        touch();
    }

    // Runs the store's observation until stopObserving().
    void observe(NotificationInboxStore &store)
    {
        observing = CancellationToken::create();
        observation = realtime::testing::launch(store.observe(observing));
    }
    void stopObserving() { observing.cancel(); }

    void detachRefresh(NotificationInboxStore &store) { realtime::testing::launch(store.refresh()); }

    VirtualScheduler clock;
    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> client;
    std::shared_ptr<auth::ZelmAuthProviderGeneration> generation = std::make_shared<auth::ZelmAuthProviderGeneration>();
    AnyCodable inbox = inboxJson(3);
    std::optional<double> revision;
    bool failLoad = false;
    bool failRevision = false;
    int loads = 0;
    int loadsStarted = 0;
    int revisionRuns = 0;
    AnyCodable pendingCount = AnyCodable(std::int64_t(0));
    bool failCount = false;
    int countRuns = 0;
    AnyCodable approvals = AnyCodable(AnyCodable::Array{});
    bool failList = false;
    int listRuns = 0;
    Duration loadDelay = Duration::zero();
    CancellationToken observing;
    std::shared_ptr<realtime::testing::Outcome<void>> observation;
};

} // namespace zelm::notifications::test
