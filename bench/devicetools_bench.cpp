// A queued "search_imessage" request, from the moment the stand-in backend
// lists it to the moment its result is submitted: the live query's delivery,
// the claim, the permission check, the Messages reader over the readers'
// generated database of 1,000,000 messages, and the submission, all over
// loopback. Target: median under 500 ms.
//
// The database is the one readers_bench generates (in
// $ZELM_READERS_BENCH_DIR, default /tmp/zelm-readers-bench); when it is
// missing, readers_bench is run once to make it.
#include "DeviceToolStandIn.h"
#include "DeviceToolTestSession.h"
#include "StandInBackend.h"

#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "devicetools/DeviceToolService.h"
#include "devicetools/NimbetCodexBridge.h"
#include "platform/HttpClient.h"
#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/contacts/ContactStore.h"
#include "readers/messages/IMessageService.h"
#include "readers/messages/IMessageToolExecutor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zelm;
using namespace zelm::devicetools;

namespace {

QString benchDirectory()
{
    if (const char *dir = std::getenv("ZELM_READERS_BENCH_DIR"))
        return QString::fromLocal8Bit(dir);
    return QStringLiteral("/tmp/zelm-readers-bench");
}
// The readers_bench child inherits the environment and builds its path the same way, so both
// programs must keep the same default directory and the same "/home" suffix.
QString homeDirectory() { return benchDirectory() + QStringLiteral("/home"); }

void ensureDatabase()
{
    if (QFile::exists(homeDirectory() + QStringLiteral("/Library/Messages/chat.db")))
        return;
    std::fprintf(stderr, "generating the readers' database with readers_bench...\n");
    // The filter picks one cheap case; what matters is its side effect, since the first use of the
    // reader there generates the database.
    const int rc = QProcess::execute(QStringLiteral(ZELM_READERS_BENCH_PATH),
                                     {QStringLiteral("--benchmark_filter=AttachmentsOfOneMessage")});
    // The exit code alone is not enough: a filter that matches no case could still end without a
    // database, so the file is looked for again.
    if (rc != 0 || !QFile::exists(homeDirectory() + QStringLiteral("/Library/Messages/chat.db"))) {
        std::fprintf(stderr, "readers_bench did not make the database\n");
        std::exit(1);
    }
}

// Reports access as granted but finds nobody, so results do not depend on the address book of the
// machine.
class NoContacts final : public ContactStore {
public:
    AuthorizationStatus authorizationStatus() const override { return AuthorizationStatus::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    std::vector<Contact> unifiedContactsMatchingName(const QString &) const override { return {}; }
    std::vector<Contact> unifiedContactsMatchingPhoneNumber(const QString &) const override { return {}; }
    std::vector<Contact> unifiedContactsMatchingEmailAddress(const QString &) const override { return {}; }
    void enumerateContacts(const std::function<void(const Contact &)> &) const override {}
};

class Readers final : public ToolReaders {
public:
    Readers()
        : m_resolver(ReaderLocations::underHome(homeDirectory()), &m_store)
        , m_service(ReaderLocations::underHome(homeDirectory()), m_resolver)
        , m_executor(m_service)
    {
    }
    QCoro::Task<QByteArray> runMessagesTool(QString toolName, QByteArray parameters) override
    {
        return m_executor.execute(std::move(toolName), std::move(parameters));
    }
    QCoro::Task<QByteArray> runContactsTool(QString, QByteArray) override { co_return QByteArray(); }
    QString messagesAttachmentsFolder() const override
    {
        return ReaderLocations::underHome(homeDirectory()).messagesAttachments;
    }

private:
    // Declaration order is construction order: the resolver takes the store, the service takes the
    // resolver and the executor takes the service. Reordering these would hand a constructor a
    // member that is not built yet.
    NoContacts m_store;
    ContactResolver m_resolver;
    IMessageService m_service;
    IMessageToolExecutor m_executor;
};

class Granted final : public NativePermissions {
public:
    PermissionStatus checkFullDiskAccess() const override { return PermissionStatus::granted; }
    PermissionStatus checkContacts() const override { return PermissionStatus::granted; }
};

// Runs the event loop on the calling thread until the predicate holds. The predicate is tested
// before the clock, so a condition that is already true succeeds even with a cap of 0. Passes do
// not wait for events, so the loop spins and adds no sleep to the measured latency.
bool pumpUntil(const std::function<bool()> &done, int capMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > capMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void QueuedSearchToSubmittedResult(benchmark::State &state)
{
    ensureDatabase();
    Scheduler &scheduler = Scheduler::system();
    standin::StandInBackend backend;
    if (!backend.listen()) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    devicetools::testing::DeviceToolStandIn standIn(backend);
    QTemporaryDir scratch;
    UserDefaults defaults(scratch.path() + QStringLiteral("/defaults.json"));
    NotificationCenter notifications;
    Readers readers;
    Granted permissions;
    NimbetCodexBridge codex(scratch.path() + QStringLiteral("/codex"), [](const QUrl &) { return false; });
    std::vector<std::shared_ptr<devicetools::testing::TestDeviceToolSession>> sessions;

    // These pointers refer to the locals above. The service is declared after them, so the early
    // return below also destroys it first.
    DeviceToolService::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.defaults = &defaults;
    deps.notifications = &notifications;
    deps.makeSession = [&]() -> std::shared_ptr<DeviceToolSession> {
        auto s = std::make_shared<devicetools::testing::TestDeviceToolSession>(backend.deploymentUrl(), scheduler,
                                                                  QStringLiteral("user-1"));
        sessions.push_back(s);
        return s;
    };
    deps.readers = &readers;
    deps.permissions = &permissions;
    deps.codex = &codex;
    // Presence calls go to the stand-in too: nothing leaves the machine.
    platform::HttpClient presenceHttp(scheduler);
    deps.presenceBaseUrl = backend.deploymentUrl();
    deps.presenceHttp = &presenceHttp;
    deps.deviceId = QStringLiteral("device-1");
    deps.appVersion = QStringLiteral("1.4.0");
    auto service = std::make_unique<DeviceToolService>(deps);
    service->start();
    // Registration is awaited outside the timed loop, which keeps connecting and start-up out of
    // the figures.
    if (!pumpUntil([&] { return service->hasConfirmedRegistration(); }, 10000)) {
        state.SkipWithError("the device did not register");
        return;
    }

    std::vector<double> millis;
    int n = 0;
    for (auto _ : state) {
        AnyCodable::Object input;
        input.emplace("query", "dinner");
        input.emplace("limit", std::int64_t(20));
        // The list of submissions keeps growing over the run, so an iteration waits for it to
        // exceed its own starting size.
        const auto before = standIn.submissions.size();
        QElapsedTimer t;
        t.start();
        standIn.queue("bench-" + std::to_string(n++), "search_imessage", input);
        if (!pumpUntil([&] { return standIn.submissions.size() > before; }, 30000)) {
            state.SkipWithError("no result was submitted");
            break;
        }
        millis.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!standIn.submissions.back().success)
            state.SkipWithError("the search failed");
    }
    if (!millis.empty()) {
        std::sort(millis.begin(), millis.end());
        // With 15 samples this is index 7, the eighth smallest and the true middle. An even count
        // would give the upper of the two middle values.
        state.counters["median_ms"] = millis[millis.size() / 2];
        state.counters["max_ms"] = millis.back();
    }
    service->stop();
    // The predicate is never true, so this simply processes events for 200 ms between stopping the
    // service and destroying it.
    pumpUntil([] { return false; }, 200);
    service.reset();
    sessions.clear();
}

} // namespace

// A fixed count makes the library call the function once, without trial runs that would repeat the
// whole setup.
BENCHMARK(QueuedSearchToSubmittedResult)->Unit(benchmark::kMillisecond)->Iterations(15);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ServiceRoot root;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
