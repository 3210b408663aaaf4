// The local recording store's uploads through the queue the app hands its
// quit controller and delegate (RecordingStoreQueue): a real store whose
// upload attempt talks to the stand-in's audio endpoints, on a virtual
// clock, seen by a quit controller and a delegate the test makes. That the
// app's own delegate gets this queue is the root case at the end; the
// quit controller the root makes is AssembledRecordingTest's.

#include "AttemptFixture.h"
#include "LifecycleTestSupport.h"

#include "app/lifecycle/AppDelegate.h"
#include "desktop/quit/QuitController.h"
#include "app/lifecycle/RecordingStoreQueue.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/upload/LocalStoreAttemptAccess.h"

#include <deque>

namespace zelm::test {
namespace {

using Behaviour = AudioStandIn::Behaviour;
using Endpoint = AudioStandIn::Endpoint;
using recording::LocalRecordingStore;

// One id serves both tests. The retry test records under it once per pass, which works because
// each pass ends with the store having let go of it.
const QString localId = QStringLiteral("5E0C7A3B-1D2F-4A6B-9C8D-7E6F5A4B3C2D");

// Reports the network as up from inside start(), so the answer is there before start() returns,
// and no change ever follows.
class ConnectedPath : public auth::NetworkPathSource {
public:
    void start(Handler handler) override { handler(Status::Satisfied); }
    void cancel() override {}
};

// "Wait & Quit" for every alert.
class WaitingAlerts final : public desktop::QuitAlertPresenter {
public:
    // Returns at once, with no event loop of its own, so requestQuit() has its answer within the
    // same call. The alert is kept for the test to compare.
    int run(const desktop::QuitAlert &alert) override
    {
        shown.push_back(alert);
        return 0;
    }
    void dismiss() override {}
    std::vector<desktop::QuitAlert> shown;
};

class StoreQueueAtQuitAndLaunchTest : public AttemptFixture {
protected:
    // The order matters: each object is given plain pointers or references to those made before
    // it, so a new dependency has to be built above its first user.
    void SetUp() override
    {
        AttemptFixture::SetUp();
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        network = std::make_unique<auth::NetworkMonitor>(std::make_unique<ConnectedPath>(), notifications,
                                                         auth::AnalyticsSink());
        authState = std::make_unique<auth::ConvexAuthState>(auth::ConvexAuthState::Dependencies{&clock, {}});
        authState->setIsSynced(true);

        LocalRecordingStore::Dependencies deps;
        deps.scheduler = &clock;
        deps.defaults = defaults.get();
        deps.storageRoot = dir.filePath(QStringLiteral("Recordings"));
        deps.crashReporter = &crashes;
        deps.authState = authState.get();
        deps.network = network.get();
        realStore = std::make_unique<LocalRecordingStore>(deps);
        // The store and the attempt need each other. The store is built without an uploader, the
        // attempt reaches it through this access object, and setUploader() then closes the circle.
        access = std::make_unique<recording::LocalStoreAttemptAccess>(*realStore);
        auto attemptDeps = attemptDependencies();
        attemptDeps.store = access.get();
        attempt = std::make_unique<recording::RecordingUploadAttempt>(attemptDeps);
        realStore->setUploader(attempt.get());
        // What the app hands the quit controller and the delegate.
        queue = std::make_unique<app::RecordingStoreQueue>(*realStore);
    }

    // Users go before what they use: the delegate and the quit controller point to the queue, and
    // the queue refers to the store. The store goes while the attempt it was given as uploader
    // still exists.
    void TearDown() override
    {
        delegate.reset();
        quit.reset();
        queue.reset();
        realStore.reset();
        AttemptFixture::TearDown();
    }

    // A finished recording waiting in the queue; no upload started.
    void recordPending()
    {
        // The numbers belong together: 16000 samples at 16000 a second last the 1000 ms passed to
        // finalizeRecording().
        ASSERT_TRUE(realStore->beginRecording(localId, realStore->newRecordingURL(localId), 16000));
        QFile wav(realStore->filePath(localId));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write(toneWav(16000, 16000));
        // Closing flushes the sound to disk before the recording is finalized, so an upload finds
        // the whole file.
        wav.close();
        realStore->finalizeRecording(localId, 1000, QStringLiteral("hello"));
        navigation->begin(localId);
    }

    // Both halves are needed: an entry already removed may still have a task winding up, and a
    // finished task may leave its entry waiting for a retry.
    bool gone() const { return !realStore->recording(localId) && !realStore->hasUploadTask(localId); }

    void makeQuitController()
    {
        desktop::QuitController::Dependencies deps;
        deps.scheduler = &clock;
        deps.alerts = &alerts;
        deps.uploads = queue.get();
        deps.terminate = [this] {
            ++terminations;
            // Read inside the callback, at the moment of quitting. Read after the test's wait, it
            // could be false even if the quit had come too early.
            uploadWorkAtTermination = realStore->hasInFlightUploadWork();
        };
        quit = std::make_unique<desktop::QuitController>(std::move(deps));
    }

    void makeDelegate()
    {
        app::AppDelegate::Dependencies deps;
        deps.scheduler = &clock;
        deps.notifications = &notifications;
        deps.defaults = defaults.get();
        deps.uploads = queue.get();
        // Passed as functions, so the delegate can ask for the current state when an event comes
        // rather than keep the value from its making.
        deps.isSynced = [this] { return authState->isSynced(); };
        deps.isNetworkConnected = [this] { return network->isConnected(); };
        deps.isAppActive = [] { return true; };
        delegate = std::make_unique<app::AppDelegate>(std::move(deps));
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<auth::NetworkMonitor> network;
    std::unique_ptr<auth::ConvexAuthState> authState;
    std::unique_ptr<LocalRecordingStore> realStore;
    std::unique_ptr<recording::LocalStoreAttemptAccess> access;
    std::unique_ptr<app::RecordingStoreQueue> queue;
    WaitingAlerts alerts;
    std::unique_ptr<desktop::QuitController> quit;
    std::unique_ptr<app::AppDelegate> delegate;
    int terminations = 0;
    // Empty until terminate runs, so comparing it with false fails both when the app never quit
    // and when it quit with work left.
    std::optional<bool> uploadWorkAtTermination;
};

TEST_F(StoreQueueAtQuitAndLaunchTest, QuitWithAnUploadInFlightWaitsForItThenQuits)
{
    auto held = std::make_shared<standin::HeldReply>();
    // Set up before the upload starts, so that its PUT is the request held.
    audio->then(Endpoint::Object, Behaviour::hold(held));
    recordPending();
    realStore->startUpload(localId);
    ASSERT_TRUE(runUntil([&] { return audio->objects().size() == 1; }, 20s)) << "the PUT reached the stand-in";
    ASSERT_TRUE(held->isHolding());
    EXPECT_TRUE(queue->hasInFlightUploadWork());
    EXPECT_EQ(queue->inFlightUploadCount(), 1);

    makeQuitController();
    quit->requestQuit(desktop::QuitController::Source::menu);
    ASSERT_EQ(alerts.shown.size(), 1u);
    // The alert must name the same count the queue reported above, one upload.
    EXPECT_EQ(alerts.shown[0].message, desktop::QuitController::uploadsAlert(1).message);
    EXPECT_EQ(quit->state(), desktop::QuitController::State::draining);

    // The drain waits while the service holds the upload.
    passTime(20s);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(quit->state(), desktop::QuitController::State::draining);

    // The service now gives its ordinary answer, and the upload goes on to its save, which is what
    // lets the drain end.
    held->release(AudioStandIn::objectAnswer());
    ASSERT_TRUE(runUntil([&] { return terminations > 0; }, 30s));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(uploadWorkAtTermination, false) << "quit only once the upload had finished";
    EXPECT_TRUE(gone());
    // One save shows the upload was carried through, not dropped to let the app quit.
    EXPECT_EQ(audio->saves().size(), 1u);
    EXPECT_EQ(quit->state(), desktop::QuitController::State::terminated);
}

TEST_F(StoreQueueAtQuitAndLaunchTest, LaunchAndActivationRetryPendingUploads)
{
    struct Case {
        const char *name;
        std::function<void(app::AppDelegate &)> event;
    };
    const Case cases[] = {
        {"launch finished", [](app::AppDelegate &d) { d.launchFinished(); }},
        {"activated", [](app::AppDelegate &d) { d.activated(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server-side id for each pass, so the second upload is not taken for the first.
        audio->nextRecordingId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        recordPending();
        makeDelegate();
        // Nothing else starts the waiting upload in this time.
        passTime(15s);
        const std::size_t before = audio->prepares().size();
        EXPECT_FALSE(gone());
        c.event(*delegate);
        ASSERT_TRUE(runUntil([&] { return gone(); }, 30s));
        EXPECT_EQ(audio->prepares().size(), before + 1);
        // Ends this pass's delegate before the next recording is queued, so only the new delegate
        // can start that upload.
        delegate.reset();
    }
}

} // namespace
} // namespace zelm::test

namespace zelm::app {
namespace {

// What the app hands its delegate is the app's one store, the same one the
// connection recovery retries.
TEST(RecordingStoreQueueRoot, TheRootsQueueIsTheStoreTheRecoveryRetries)
{
    // Declared first, so the services fetched below live in this root and the references to them
    // stay valid to the end of the test.
    ServiceRoot root;
    auth::RecoveryNeighbours &neighbours = auth::RecoveryNeighbours::shared();
    RecordingStoreQueue &queue = RecordingStoreQueue::shared();
    EXPECT_EQ(&RecordingStoreQueue::shared(), &queue);
    recording::LocalRecordingStore &store = recording::LocalRecordingStore::shared();
    // The cast compares like with like: a base class's part of an object can have a different
    // address from the object itself.
    EXPECT_EQ(&neighbours.recordings(), static_cast<auth::RecordingUploadRetry *>(&store));
    EXPECT_FALSE(queue.hasInFlightUploadWork());
    EXPECT_EQ(queue.inFlightUploadCount(), 0);
    EXPECT_EQ(AppDelegate::liveDependencies().uploads, &queue) << "the app's delegate retries this store's uploads";
}

} // namespace
} // namespace zelm::app
