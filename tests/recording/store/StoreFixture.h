/*
 * Gives each test a recording store that works on real files in a temporary folder, with virtual
 * time and fakes around it. A test first puts files and a queue on disk with writeWav() and
 * storeQueue(), then calls start(), since the store pointer is null until then. After that it
 * moves time with advance() and the network with setOnline(), and looks at the store, the
 * uploader's attempts, the breadcrumbs and the logged events. The store, the session state and the
 * uploader share one scheduler, so their waiting work runs when the test drives it.
 */
#pragma once

#include "FakeUploader.h"
#include "WavFixtures.h"

#include "FakeNetworkPath.h"
#include "RecordingCrashReporter.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/NetworkPathSource.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/store/RecordingQueueCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zelm::recording::test {

// Keeps copies of one sink call's arguments, which arrive as references, so a test can look at
// them after the call has returned.
struct LoggedEvent {
    QString message;
    auth::AnalyticsSink::Level level;
    QString subsystem;
    auth::AnalyticsSink::Metadata metadata;
};

// A store over real files (a private Recordings folder and defaults file),
// virtual time, the real session flag and network monitor, and a fake
// uploader. `restart()` makes a new store over the same files, as a new
// launch does.
class StoreFixture : public ::testing::Test {
protected:
    using Status = LocalRecording::UploadStatus;

    StoreFixture()
    {
        auth::ConvexAuthState::Dependencies authDeps;
        authDeps.scheduler = &scheduler;
        authState = std::make_unique<auth::ConvexAuthState>(std::move(authDeps));
        auto source = std::make_unique<zelm::test::FakeNetworkPath>();
        // Taken before the move: the monitor owns the source from then on, and this raw pointer is
        // valid only as long as the monitor lives.
        path = source.get();
        network = std::make_unique<auth::NetworkMonitor>(std::move(source), notifications, auth::AnalyticsSink());
    }

    ~StoreFixture() override
    {
        // The store goes first, while the scheduler, the network monitor and the uploader it
        // points to still exist. The run at the end lets the released attempts finish before those
        // members are destroyed.
        store.reset();
        // Attempts still waiting end now; cancelled sleeps wake through the
        // scheduler.
        for (const auto &attempt : uploader.attempts)
            attempt->release.cancel();
        scheduler.runDue();
    }

    QString root() const { return dir.filePath(QStringLiteral("Recordings")); }
    QString defaultsPath() const
    {
        return defaultsOverride.isEmpty() ? dir.filePath(QStringLiteral("defaults.json")) : defaultsOverride;
    }
    QString wav(const QString &id) const { return root() + QLatin1Char('/') + id + QStringLiteral(".wav"); }

    // Tears down the old store, runs what its end left due, and only then replaces the defaults
    // object, to which the old store held a raw pointer. The session state, the network, the
    // uploader's attempts and the logged events carry over into the new store's life.
    LocalRecordingStore &start()
    {
        store.reset();
        scheduler.runDue();
        defaults = std::make_unique<UserDefaults>(defaultsPath());
        LocalRecordingStore::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.defaults = defaults.get();
        deps.storageRoot = root();
        deps.crashReporter = &reporter;
        deps.analytics = auth::AnalyticsSink(
            [this](const QString &message, auth::AnalyticsSink::Level level, const QString &subsystem,
                   const auth::AnalyticsSink::Metadata &metadata) {
                logged.push_back({message, level, subsystem, metadata});
            },
            {});
        deps.authState = authState.get();
        deps.network = network.get();
        deps.uploader = &uploader;
        store = std::make_unique<LocalRecordingStore>(std::move(deps));
        return *store;
    }
    LocalRecordingStore &restart() { return start(); }

    // Writes the stored queue as a previous launch left it.
    void storeQueue(const QList<LocalRecording> &records, const QList<QByteArray> &raw = {})
    {
        // Goes through its own UserDefaults, so call it before start(), which opens another one
        // over the same file.
        UserDefaults d(defaultsPath());
        ASSERT_TRUE(d.set(QString::fromLatin1(LocalRecordingStore::defaultsKey),
                          DefaultsValue(RecordingQueueCodec::encode(records, raw))));
    }
    std::optional<QByteArray> storedQueue() const
    {
        // Opens the file anew, so the result is what was saved and not what the running store
        // holds in memory.
        return UserDefaults(defaultsPath()).dataValue(QString::fromLatin1(LocalRecordingStore::defaultsKey));
    }

    // Builds the entry only. Its fileURL points to where writeWav() would put the file, but
    // nothing is written to disk here.
    LocalRecording record(const QString &id, Status status, double sampleRate = 16000)
    {
        LocalRecording r;
        r.id = id;
        r.fileURL = QUrl::fromLocalFile(wav(id)).toString();
        r.sampleRate = sampleRate;
        r.createdAt = scheduler.wallNow();
        r.uploadStatus = status;
        return r;
    }
    // A finished recording's file on disk.
    void writeWav(const QString &id, double seconds = 0.25)
    {
        QDir().mkpath(root());
        // Starts from a crashed file and fills in both sizes. A quarter second at 16000 Hz is 4000
        // frames or 8000 bytes, so the file has 8044 bytes, the RIFF size is 8036 and the data
        // size is 8000. Offsets 40 and 44 hold only because no extra chunk precedes "data".
        QByteArray bytes = crashedWav(16000, tone(16000, seconds));
        putLE32(bytes, 4, std::uint32_t(bytes.size() - 8));
        putLE32(bytes, 40, std::uint32_t(bytes.size() - 44));
        ASSERT_TRUE(writeFile(wav(id), bytes));
    }

    // Synced and online, so automatic retries may run.
    void goLive()
    {
        authState->setIsSynced(true);
        setOnline(true);
    }
    void setOnline(bool online)
    {
        path->deliver(online ? auth::NetworkPathSource::Status::Satisfied
                             : auth::NetworkPathSource::Status::Unsatisfied);
        // Runs what the delivery may have posted to the Qt event loop before the test goes on to
        // its checks.
        QCoreApplication::processEvents();
    }

    // Small steps, so each wake-up sees its own time.
    void advance(std::chrono::milliseconds by)
    {
        // For example, 3200 ms becomes six steps of 500 ms and one of 200 ms. A zero duration
        // skips the loop and only runs what is due.
        const auto step = std::chrono::milliseconds(500);
        while (by > std::chrono::milliseconds::zero()) {
            const auto d = std::min(by, step);
            scheduler.advance(d);
            by -= d;
        }
        scheduler.runDue();
    }
    // Three passes over the due work without moving time, so work that queues more work for the
    // same moment gets its turn.
    void settle() { advance(std::chrono::milliseconds(0)); scheduler.runDue(); scheduler.runDue(); }

    // The record must exist: a discarded or successfully uploaded one is gone, and the dereference
    // would then be undefined.
    Status statusOf(const QString &id) const { return store->recording(id)->uploadStatus; }

    QTemporaryDir dir;
    // Takes effect at the next start(), which reads the path anew.
    QString defaultsOverride;
    VirtualScheduler scheduler;
    NotificationCenter notifications;
    zelm::test::RecordingCrashReporter reporter;
    std::vector<LoggedEvent> logged;
    std::unique_ptr<auth::ConvexAuthState> authState;
    zelm::test::FakeNetworkPath *path = nullptr;
    std::unique_ptr<auth::NetworkMonitor> network;
    FakeUploader uploader{scheduler};
    std::unique_ptr<UserDefaults> defaults;
    // Declared last so that it is destroyed first, before the members it holds pointers to.
    std::unique_ptr<LocalRecordingStore> store;
};

} // namespace zelm::recording::test
