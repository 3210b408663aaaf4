// Logging is on every code path, so it must stay cheap and never wait for
// the network: one call builds a small record, takes a lock and at most arms
// a timer. Batches go nowhere here (an unroutable host, never flushed while
// timing: the timer runs on a virtual clock that does not move).
//
// Target: Analytics::log and ::track under 20 µs a call on one core.
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace zelm;

namespace {

struct Setup {
    QTemporaryDir home;
    VirtualScheduler clock;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.json"))};
    platform::HttpClient http{clock};
    telemetry::Analytics analytics{
        telemetry::Analytics::Dependencies{&clock, &http, QUrl(QStringLiteral("http://127.0.0.1:9")), &defaults, nullptr}};
};

void BM_AnalyticsLog(benchmark::State &state)
{
    ServiceRoot root;
    Setup s;
    const telemetry::Analytics::Metadata metadata{{QStringLiteral("status_code"), QStringLiteral("503")},
                                                  {QStringLiteral("error"), QStringLiteral("The request timed out.")}};
    for (auto _ : state) {
        s.analytics.log(QStringLiteral("Native session revocation failed"), telemetry::Analytics::LogLevel::Warn,
                        QStringLiteral("auth"), metadata);
        // Keep batches from leaving: drop what a full batch would send.
        if (s.analytics.forwarder().pendingCount() >= 19) {
            state.PauseTiming();
            s.analytics.forwarder().flush();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyticsLog);

void BM_AnalyticsTrack(benchmark::State &state)
{
    ServiceRoot root;
    Setup s;
    for (auto _ : state) {
        s.analytics.track(QStringLiteral("auth_browser_login"));
        if (s.analytics.forwarder().pendingCount() >= 19) {
            state.PauseTiming();
            s.analytics.forwarder().flush();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyticsTrack);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
