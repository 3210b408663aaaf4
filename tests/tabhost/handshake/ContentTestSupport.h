/*
 * Drives the content state through its load handshake with no real time or network. A test fills
 * the queue of steps, calls make() to wire a fresh state to the fixture, starts a load and then
 * advances the clock. Each request for an authenticated address takes the next step and notes its
 * path and virtual second, while telemetry, app logs, log lines and crash reports collect in the
 * fixture for the test to read. The wiring captures the fixture itself, so flags such as connected
 * or host.signedIn may be changed after make() and count from the next call on.
 */
#pragma once

// The content state over a fake tab host and a scripted authentication
// service, in virtual time.

#include "FakeTabHost.h"
#include "RealtimeTestSupport.h"
#include "RecordingCrashReporter.h"

#include "core/Logger.h"
#include "VirtualScheduler.h"
#include "tabhost/handshake/TabbedContentState.h"

#include <QCoreApplication>
#include <QMap>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace zelm::tabhost::testing {

using Metadata = QMap<QString, QString>;
using namespace std::chrono_literals;

// What the authentication service does for one request.
struct Step {
    enum class Kind { Hang, Fail, Succeed };
    Kind kind = Kind::Hang;
    std::exception_ptr error;
    QUrl url;
    Duration after = Duration::zero();

    static Step hang() { return {}; }
    template <class E>
    static Step fail(E error, Duration after = Duration::zero())
    {
        return {Kind::Fail, std::make_exception_ptr(error), {}, after};
    }
    static Step succeed(QUrl url, Duration after = Duration::zero()) { return {Kind::Succeed, nullptr, url, after}; }
};

// The clock must outlive the coroutine; step and token are taken by value, so they live in its
// frame. The delay runs first whatever the kind is, so fail(e, 3s) throws at second 3 unless the
// token is cancelled before.
inline QCoro::Task<QUrl> scriptedAnswer(VirtualScheduler *clock, Step step, CancellationToken cancel)
{
    if (step.after > Duration::zero()) {
        auto wait = zelm::sleep(*clock, step.after, cancel);
        co_await wait;
    }
    if (step.kind == Step::Kind::Hang) {
        // A day of virtual time is far beyond what the tests advance, so in practice only
        // cancellation ends this wait.
        auto wait = zelm::sleep(*clock, std::chrono::hours(24), cancel);
        co_await wait;
    }
    if (step.kind == Step::Kind::Fail)
        std::rethrow_exception(step.error);
    co_return step.url;
}

struct AppLogRecord {
    QString message;
    auth::AnalyticsSink::Level level;
    QString subsystem;
    Metadata metadata;
};

class ContentFixture : public ::testing::Test {
public:
    ContentFixture()
    {
        // The sink captures this, so the destructor has to replace it before the fixture goes
        // away.
        Logger::setSink([this](Logger::Level level, const char *category, const QString &message) {
            if (QLatin1String(category) == QLatin1String("webview"))
                logLines.emplace_back(level, message);
        });
    }
    ~ContentFixture() override
    {
        // The state goes first, while the clock, host and record vectors its callbacks use are
        // still alive.
        state.reset();
        // Cancelled waits resume through the clock.
        clock.runDue();
        // Queued Qt events may put new work on the clock, hence the second run after them.
        QCoreApplication::processEvents();
        clock.runDue();
        Logger::setSink({});
    }

    // May be called again within a test: the new state is built before the old one is destroyed,
    // and the records of earlier runs stay unless the test clears them.
    TabbedContentState &make()
    {
        TabbedContentState::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &host;
        deps.webAppOrigin = QStringLiteral("https://app.example");
        deps.authenticatedURL = [this](QString path, CancellationToken cancel) {
            requestPaths.push_back(path);
            requestTimes.push_back(secondsNow());
            // An empty queue means a service that never answers, so a test without steps gets a
            // hang for each attempt.
            Step step = steps.empty() ? Step::hang() : steps.front();
            if (!steps.empty())
                steps.pop_front();
            return scriptedAnswer(&clock, step, std::move(cancel));
        };
        deps.sessionPhase = [this] {
            return host.signedIn ? auth::SessionPhase::SignedIn : auth::SessionPhase::SignedOut;
        };
        deps.currentGeneration = [this] { return host.currentGeneration; };
        deps.isConnected = [this] { return connected; };
        deps.isMessaging = [this] { return host.desktopShell; };
        deps.createAndOpenNewChat = [this] { ++classicNewChats; };
        deps.windowVisibleAndActive = [this] { return windowVisible; };
        deps.tabVisibleAndActive = [this](ContentTab &) { return windowVisible && tabVisible; };
        deps.analytics = auth::AnalyticsSink(
            [this](const QString &message, auth::AnalyticsSink::Level level, const QString &subsystem,
                   const Metadata &metadata) { appLogs.push_back({message, level, subsystem, metadata}); },
            {});
        deps.crashReporter = &crashes;
        deps.telemetrySink = [this](const QString &, const Metadata &metadata) { telemetry.push_back(metadata); };
        state = std::make_unique<TabbedContentState>(std::move(deps));
        QObject::connect(state.get(), &TabbedContentState::changed, [this] {
            // Latches, so an error that flashes up between two attempts is caught even if it is
            // gone by the end.
            everShowedError = everShowedError || state->error() || state->isOffline();
        });
        return *state;
    }

    // Needs make() first. The outcome's done flag tells whether the load has ended.
    std::shared_ptr<realtime::testing::Outcome<void>> run()
    {
        return realtime::testing::launch(state->loadBaseURL());
    }

    // Moves the clock, then delivers queued Qt events. A zero duration runs what is due now.
    void advance(Duration by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    double secondsNow() const { return std::chrono::duration<double>(clock.now() - start).count(); }

    // One entry per telemetry record, empty where the key is absent, so indexes match those of
    // errorKinds().
    QStringList outcomes() const
    {
        QStringList out;
        for (const Metadata &record : telemetry)
            out << record.value(QStringLiteral("outcome"));
        return out;
    }
    QStringList errorKinds() const
    {
        QStringList out;
        for (const Metadata &record : telemetry)
            out << record.value(QStringLiteral("error_kind"));
        return out;
    }
    std::vector<AppLogRecord> appLogsNamed(const QString &message) const
    {
        std::vector<AppLogRecord> out;
        for (const auto &record : appLogs) {
            if (record.message == message)
                out.push_back(record);
        }
        return out;
    }
    QStringList logMessages(Logger::Level level) const
    {
        QStringList out;
        for (const auto &[lineLevel, message] : logLines) {
            if (lineLevel == level)
                out << message;
        }
        return out;
    }

    VirtualScheduler clock;
    // Initialised from clock, which must therefore stay declared above it.
    const MonotonicTime start = clock.now();
    FakeTabHost host;
    std::deque<Step> steps;
    std::vector<QString> requestPaths;
    std::vector<double> requestTimes;
    bool connected = true;
    bool windowVisible = true;
    bool tabVisible = true;
    int classicNewChats = 0;
    bool everShowedError = false;
    std::vector<AppLogRecord> appLogs;
    std::vector<Metadata> telemetry;
    std::vector<std::pair<Logger::Level, QString>> logLines;
    test::RecordingCrashReporter crashes;
    std::unique_ptr<TabbedContentState> state;
};

} // namespace zelm::tabhost::testing
