// Realtime benchmark, C++ half: our client against zelm-standin on loopback,
// then the npm client (bench/npm/realtime_bench.mjs) against the same
// stand-in, side by side, plus the client memory of many live subscriptions.
//
// Usage: realtime_bench [--n 200] [--k 1000] [--r 20] [--subs 10000] [--no-npm]
//                       [--standin <zelm-standin>] [--node <node>]
//
// Scenario, mirrored from the npm script (see its header): one client, one
// socket, channels prefixed with a per-run id.
// A. Mutation round trip: subscribe to messages:count {channel:"<run>-rt",
//    tag:"rt"} and wait for its first result; 20 warm-up then N mutations
//    messages:send one after another; t0 just before the call, t1 when it
//    resolves (only once the Transition carrying its write has arrived, so
//    t1 - t0 is "send to visible result").
// B. Fan-out: K subscriptions messages:count {channel:"<run>-fan", tag:"t<i>"},
//    wait until all hold 0; 2 warm-up then R rounds: t0 before messages:send,
//    t1 when the last of the K subscribers has seen the new count; the
//    mutation is awaited before the next round.
// C. Memory: a fresh client, connected, then S distinct live subscriptions
//    (messages:count {channel:"<run>-mem", tag:"t<i>"}) all holding a result;
//    the growth of the heap in use (mallinfo2) and of the resident set.
// Statistics in microseconds: median (mean of the middle two for an even
// count) and p90 by nearest rank.
#include "core/OneShot.h"
#include "backend/realtime/RealtimeClient.h"
#include "core/Logger.h"
#include "core/SystemScheduler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zelm::realtime;
using zelm::AnyCodable;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int n = 200;
    int k = 1000;
    int r = 20;
    int subs = 10000;
    bool npm = true;
    QString standin = QStringLiteral(ZELM_STANDIN_PATH);
    QString node = QStringLiteral("node");
};

double micros(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double median(std::vector<double> s)
{
    std::sort(s.begin(), s.end());
    const std::size_t mid = s.size() / 2;
    return s.size() % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

double p90(std::vector<double> s)
{
    std::sort(s.begin(), s.end());
    return s[std::size_t(std::ceil(0.9 * double(s.size()))) - 1];
}

double tenth(double us) { return std::round(us * 10) / 10; }

// Built outside the coroutines: GCC 12 miscompiles braced initialisers of
// string literals that live across a co_await.
AnyCodable::Object countArgs(const QString &channel, const std::string &tag)
{
    return {{"channel", channel}, {"tag", tag}};
}

AnyCodable::Object sendArgs(const QString &channel, const std::string &body)
{
    return {{"channel", channel}, {"body", body}};
}

// Resolves once `predicate` holds, checked every time a delivery arrives.
struct Gate {
    zelm::OneShot<bool> pending;
    void open() { pending.set(true); }
};

struct CppFigures {
    double roundTripMedian = 0, roundTripP90 = 0, fanOutMedian = 0;
};

QCoro::Task<CppFigures> runScenario(const QUrl &url, const Options &options, const QString &run)
{
    zelm::SystemScheduler scheduler;
    RealtimeClient client(url, scheduler);
    CppFigures out;

    // A. Mutation round trip.
    const QString rt = run + QStringLiteral("-rt");
    Gate first;
    auto rtSub = client.subscribe<double>(QStringLiteral("messages:count"), countArgs(rt, "rt"))
                     .subscribe([&](double v) {
                         if (v == 0)
                             first.open();
                     });
    auto opened1 = first.pending.wait();
    co_await opened1;
    std::vector<double> roundTrips;
    const int warmUps = 20;
    for (int i = 0; i < warmUps + options.n; ++i) {
        const auto t0 = Clock::now();
        co_await client.mutation(QStringLiteral("messages:send"), sendArgs(rt, "m" + std::to_string(i)));
        const auto t1 = Clock::now();
        if (i >= warmUps)
            roundTrips.push_back(micros(t0, t1));
    }
    out.roundTripMedian = median(roundTrips);
    out.roundTripP90 = p90(roundTrips);

    // B. Fan-out.
    const QString fan = run + QStringLiteral("-fan");
    std::vector<double> latest(std::size_t(options.k), -1);
    int loaded = 0;
    Gate allLoaded;
    struct Waiting {
        double target;
        int seen = 0;
        Gate done;
    };
    std::unique_ptr<Waiting> waiting;
    std::vector<Subscription> subs;
    subs.reserve(std::size_t(options.k));
    for (int i = 0; i < options.k; ++i) {
        subs.push_back(client.subscribe<double>(QStringLiteral("messages:count"), countArgs(fan, "t" + std::to_string(i)))
                           .subscribe([&, i](double v) {
                               if (latest[std::size_t(i)] < 0 && ++loaded == options.k)
                                   allLoaded.open();
                               latest[std::size_t(i)] = v;
                               if (waiting && v == waiting->target && ++waiting->seen == options.k)
                                   waiting->done.open();
                           }));
    }
    auto opened2 = allLoaded.pending.wait();
    co_await opened2;
    std::vector<double> fanOuts;
    const int fanWarmUps = 2;
    for (int j = 0; j < fanWarmUps + options.r; ++j) {
        waiting = std::make_unique<Waiting>();
        waiting->target = j + 1;
        const auto t0 = Clock::now();
        auto mutation = client.mutation(QStringLiteral("messages:send"), sendArgs(fan, "f" + std::to_string(j)));
        auto opened3 = waiting->done.pending.wait();
        co_await opened3;
        const auto t1 = Clock::now();
        co_await std::move(mutation);
        waiting.reset();
        if (j >= fanWarmUps)
            fanOuts.push_back(micros(t0, t1));
    }
    out.fanOutMedian = median(fanOuts);
    co_return out;
}

struct MemoryFigures {
    double heapMb = 0;
    double rssMb = 0;
};

double rssBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

QCoro::Task<MemoryFigures> runMemory(const QUrl &url, const Options &options, const QString &run)
{
    zelm::SystemScheduler scheduler;
    auto client = std::make_unique<RealtimeClient>(url, scheduler);
    const QString channel = run + QStringLiteral("-mem");
    // Connected and warm before the baseline.
    Gate warm;
    auto warmSub = client->subscribe<double>(QStringLiteral("messages:count"), countArgs(channel, "warm"))
                       .subscribe([&](double) { warm.open(); });
    auto opened4 = warm.pending.wait();
    co_await opened4;
    ::malloc_trim(0);
    const double heapBefore = double(::mallinfo2().uordblks);
    const double rssBefore = rssBytes();

    int loaded = 0;
    Gate all;
    std::vector<Subscription> subs;
    subs.reserve(std::size_t(options.subs));
    for (int i = 0; i < options.subs; ++i) {
        subs.push_back(client->subscribe<double>(QStringLiteral("messages:count"), countArgs(channel, "t" + std::to_string(i)))
                           .subscribe([&](double) {
                               if (++loaded == options.subs)
                                   all.open();
                           }));
    }
    auto opened5 = all.pending.wait();
    co_await opened5;
    MemoryFigures out;
    out.heapMb = (double(::mallinfo2().uordblks) - heapBefore) / (1024.0 * 1024.0);
    out.rssMb = (rssBytes() - rssBefore) / (1024.0 * 1024.0);
    co_return out;
}

struct Standin {
    QProcess process;
    quint16 port = 0;
    bool start(const QString &path)
    {
        process.setProgram(path);
        process.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith("listening "))
            return false;
        port = quint16(line.mid(10).toUInt());
        return port != 0;
    }
    ~Standin()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
    }
};

std::optional<QJsonObject> runNpm(const Options &options, const QUrl &url)
{
    QProcess node;
    node.setProgram(options.node);
    node.setArguments({QStringLiteral(ZELM_NPM_BENCH_SCRIPT), url.toString(), QStringLiteral("--n"),
                       QString::number(options.n), QStringLiteral("--k"), QString::number(options.k),
                       QStringLiteral("--r"), QString::number(options.r)});
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start();
    if (!node.waitForFinished(600000) || node.exitCode() != 0)
        return std::nullopt;
    const auto lines = node.readAllStandardOutput().trimmed().split('\n');
    const QJsonDocument doc = QJsonDocument::fromJson(lines.isEmpty() ? QByteArray() : lines.last());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void pumpFor(int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    zelm::Logger::setStderrLevel(zelm::Logger::Level::Warning);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        auto next = [&]() { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--n"))
            options.n = next().toInt();
        else if (a == QLatin1String("--k"))
            options.k = next().toInt();
        else if (a == QLatin1String("--r"))
            options.r = next().toInt();
        else if (a == QLatin1String("--subs"))
            options.subs = next().toInt();
        else if (a == QLatin1String("--no-npm"))
            options.npm = false;
        else if (a == QLatin1String("--standin"))
            options.standin = next();
        else if (a == QLatin1String("--node"))
            options.node = next();
        else {
            std::fprintf(stderr, "realtime_bench: unknown option %s\n", qPrintable(a));
            return 2;
        }
    }
    if (options.n < 1 || options.k < 1 || options.r < 1 || options.subs < 1) {
        std::fprintf(stderr, "realtime_bench: counts must be positive\n");
        return 2;
    }

    Standin standin;
    if (!standin.start(options.standin)) {
        std::fprintf(stderr, "realtime_bench: cannot start %s\n", qPrintable(options.standin));
        return 1;
    }
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(standin.port));
    const QString run = QStringLiteral("r%1").arg(QDateTime::currentMSecsSinceEpoch(), 0, 36);

    const CppFigures cpp = QCoro::waitFor(runScenario(url, options, run));
    std::printf("{\"client\":\"cpp\",\"mutationRoundTripUs\":{\"median\":%.1f,\"p90\":%.1f},"
                "\"fanOutUs\":{\"median\":%.1f,\"subscriptions\":%d}}\n",
                tenth(cpp.roundTripMedian), tenth(cpp.roundTripP90), tenth(cpp.fanOutMedian), options.k);
    std::fflush(stdout);
    // Let the stand-in drop our socket and its queries before the next client.
    pumpFor(200);

    int status = 0;
    if (options.npm) {
        const auto npm = runNpm(options, url);
        if (!npm) {
            std::fprintf(stderr, "realtime_bench: the npm half failed (run scripts/setup.d/npm-convex.sh?)\n");
            status = 1;
        } else {
            const double npmRoundTrip = npm->value(QStringLiteral("mutationRoundTripUs")).toObject().value(QStringLiteral("median")).toDouble();
            const double npmP90 = npm->value(QStringLiteral("mutationRoundTripUs")).toObject().value(QStringLiteral("p90")).toDouble();
            const double npmFanOut = npm->value(QStringLiteral("fanOutUs")).toObject().value(QStringLiteral("median")).toDouble();
            std::printf("%s\n", QJsonDocument(*npm).toJson(QJsonDocument::Compact).constData());
            std::printf("{\"ratio\":\"cpp/npm\",\"mutationRoundTripMedian\":%.3f,\"mutationRoundTripP90\":%.3f,"
                        "\"fanOutMedian\":%.3f}\n",
                        cpp.roundTripMedian / npmRoundTrip, cpp.roundTripP90 / npmP90, cpp.fanOutMedian / npmFanOut);
        }
        std::fflush(stdout);
        pumpFor(200);
    }

    const MemoryFigures memory = QCoro::waitFor(runMemory(url, options, run));
    std::printf("{\"client\":\"cpp\",\"liveSubscriptions\":%d,\"heapGrowthMb\":%.1f,\"rssGrowthMb\":%.1f}\n",
                options.subs, memory.heapMb, memory.rssMb);
    return status;
}
