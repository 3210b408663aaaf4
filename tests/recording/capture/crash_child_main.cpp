// Records from the default input into a store over the given folder until
// it is killed. Prints "RECORDING <id>" once the recording runs.
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/capture/StoreRecordingRegistry.h"
#include "recording/store/LocalRecordingStore.h"
#include "telemetry/CrashReporter.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Drops all reports; it only fills the reporter that the store and the recorder are given.
class QuietReporter final : public zelm::telemetry::CrashReporter {
public:
    void addBreadcrumb(const zelm::telemetry::Breadcrumb &) override {}
    void captureError(const QString &, const Tags &, const QVariantMap &) override {}
    void captureMessage(const QString &, const Tags &, const QVariantMap &) override {}
};

} // namespace

// Exits with 2 on wrong arguments and 1 when recording can't start. Each object is declared after
// those it points to, so the recorder would be destroyed first and the defaults and reporter
// outlast the store.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <recordings folder> <defaults file>\n", argv[0]);
        return 2;
    }
    zelm::ServiceRoot root;
    QuietReporter reporter;
    zelm::UserDefaults defaults(QString::fromLocal8Bit(argv[2]));
    zelm::recording::LocalRecordingStore::Dependencies storeDeps;
    storeDeps.scheduler = &zelm::Scheduler::system();
    storeDeps.defaults = &defaults;
    storeDeps.storageRoot = QString::fromLocal8Bit(argv[1]);
    storeDeps.crashReporter = &reporter;
    zelm::recording::LocalRecordingStore store(std::move(storeDeps));
    zelm::recording::StoreRecordingRegistry registry(store);

    // Devices and scheduler are not set here, so the recorder keeps the defaults of its
    // Dependencies.
    zelm::recording::AudioRecorder::Dependencies deps;
    deps.registry = &registry;
    deps.defaults = &defaults;
    deps.crashReporter = &reporter;
    zelm::recording::AudioRecorder recorder(deps);
    try {
        recorder.startRecording(false);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("RECORDING %s\n", qPrintable(recorder.recordingId().value_or(QString())));
    // Output into a pipe is buffered, and a killed process never flushes it; without this the line
    // might not reach the process that waits for it.
    std::fflush(stdout);
    // Keeps the event loop running while the recording goes on; nothing here asks it to quit.
    return app.exec();
}
