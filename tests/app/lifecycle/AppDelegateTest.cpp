// The application delegate in virtual time: launch, activation after short
// and long stays in the background, sleep and wake, the resume health probe
// and its readiness wait, the reopen click, opened URLs and files.

#include "LifecycleTestSupport.h"
#include "RecordingCrashReporter.h"

#include "app/lifecycle/AppDelegate.h"
#include "app/lifecycle/DelegateTabResume.h"
#include "app/window/MainWindowManager.h"
#include "app/window/WindowRules.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/NotificationNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace zelm::app {
namespace {

using testing::FakeUploads;
using testing::LogCapture;
using testing::RecordedAnalytics;

// Keeps the reasons in the order they came, so a test can compare the whole list and notice a
// missing or an extra foreground.
class CountingEpisodes final : public ForegroundEpisodes {
public:
    void beginForeground(Reason reason) override { begun.push_back(reason); }
    void endForeground() override { ++ended; }
    QCoro::Task<void> persistPendingForegrounds() override
    {
        ++persisted;
        co_return;
    }
    std::vector<Reason> begun;
    int ended = 0;
    int persisted = 0;
};

// Tests set `active` to pretend that a call is going on; tearing down does nothing and leaves the
// flag alone.
class VoiceCall final : public VoicePanelControl {
public:
    bool hasSession() const override { return active; }
    void tearDown() override {}
    bool active = false;
};

// Notes what each panel was given.
struct NotingPanels final : OpenedFilesPanels {
    void openInSearchPanel(const QList<QUrl> &files) override { searchPanelFiles = files; }
    void openInQuickLaunch(const OpenedFiles &opened) override
    {
        openedImages = opened.images;
        openedFiles = opened.files;
        refusedFiles = opened.refused;
    }
    QList<QUrl> searchPanelFiles;
    std::vector<QuickLaunchPastedImage> openedImages;
    std::vector<QuickLaunchDroppedFile> openedFiles;
    std::vector<quicklaunch::RefusedAttachment> refusedFiles;
};

// An input of the readiness wait: setting it tells the delegate, as the
// running app's signals do.
class ReadinessInput {
public:
    // Takes the callback by reference, so an input built before the delegate registers its
    // callback still reaches it later.
    ReadinessInput(bool value, const std::function<void()> &changed) : m_value(value), m_changed(changed) {}
    // Tells the delegate of real changes only: setting true over true is silent. The new value is
    // stored before the callback runs, so a check made inside the callback already sees it.
    ReadinessInput &operator=(bool value)
    {
        if (value != std::exchange(m_value, value) && m_changed)
            m_changed();
        return *this;
    }
    operator bool() const { return m_value; }

private:
    bool m_value;
    // Refers to the fixture's readinessChanged, which must outlive this input. While that function
    // is empty, changes are stored without telling anyone.
    const std::function<void()> &m_changed;
};

// The recorder, telling the readiness wait when it starts or stops.
class WatchedRecording final : public RecordingSession {
public:
    explicit WatchedRecording(const std::function<void()> &changed) : recording(false, changed) {}
    bool isRecording() const override { return recording; }
    bool isRecorderIdle() const override { return !recording; }
    // Goes through ReadinessInput's assignment, so stopping here wakes a waiting probe just as a
    // test's own assignment does.
    void stopAndUpload() override { recording = false; }
    ReadinessInput recording;
};

// Holds the fakes, the virtual clock and one delegate built on them. Tests change the plain fields
// and then drive the delegate; what it does comes back through the recorded notifications, hook
// calls and analytics.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() : defaults(home.filePath(QStringLiteral("defaults.json")))
    {
        MainWindowManager::setScheduler(&scheduler);
        // Collects the reason of each probe broadcast, so the list shows both how many probes went
        // out and why.
        center.addObserver(NotificationName::webViewResumeHealthProbe, nullptr, [this](const Notification &n) {
            probes << n.userInfo.value(NotificationUserInfoKey::resumeProbeReason).toString();
        });
        center.addObserver(NotificationName::webViewForegroundResume, nullptr,
                           [this](const Notification &) { ++foregroundResumes; });
        delegate = make();
    }
    ~AppDelegateTest() override
    {
        // The delegate goes first, then two virtual seconds pass, so that work still scheduled
        // runs while the fakes it may touch exist.
        delegate.reset();
        scheduler.advance(2s);
    }

    // The lambdas read the fixture's fields when they are called, so a test may change `synced` or
    // `messaging` after the delegate is built. Calling make() again gives a second delegate on the
    // same defaults and fakes, much like a restarted app.
    std::unique_ptr<AppDelegate> make()
    {
        AppDelegate::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.notifications = &center;
        deps.defaults = &defaults;
        deps.analytics = analytics.sink();
        deps.crashReporter = &crashes;
        deps.recording = &recording;
        deps.uploads = &uploads;
        deps.episodes = &episodes;
        deps.voicePanel = &voice;
        deps.isSynced = [this] { return synced; };
        deps.isNetworkConnected = [this] { return connected; };
        deps.isRecoveryActive = [this] { return recoveryActive; };
        deps.isAppActive = [this] { return appActive; };
        deps.handleConnectionInput = [this](const auth::ConnectionInput &input) { handed.push_back(input); };
        // There is room for one callback: a later registration replaces the earlier one, and the
        // inputs then notify the new one.
        deps.watchReadiness = [this](QObject *, std::function<void()> changed) {
            readinessChanged = std::move(changed);
        };
        deps.handleOAuthCallback = [this](const QUrl &url) {
            callbacks << url;
            return acceptCallback;
        };
        deps.hooks.isMessaging = [this] { return messaging; };
        deps.hooks.applyStoredTaskbarVisibility = [this] { hookCalls << QStringLiteral("dock"); };
        deps.hooks.refreshTaskbarVisibility = [this] { hookCalls << QStringLiteral("dockRefresh"); };
        deps.hooks.migrateInputGain = [this](bool existing) {
            hookCalls << (existing ? QStringLiteral("gain:existing") : QStringLiteral("gain:new"));
        };
        deps.hooks.startPermissions = [this] { hookCalls << QStringLiteral("permissions"); };
        deps.hooks.startShortcuts = [this] { hookCalls << QStringLiteral("shortcuts"); };
        deps.hooks.startNotifications = [this] { hookCalls << QStringLiteral("notifications"); };
        deps.hooks.startTray = [this] { hookCalls << QStringLiteral("menubar"); };
        deps.hooks.startWindowDragMonitor = [this] { hookCalls << QStringLiteral("drag"); };
        deps.hooks.hasStatusItem = [this] { return hasStatusItem; };
        deps.hooks.quitFromClosedWindow = [this] { hookCalls << QStringLiteral("quit"); };
        deps.openedFiles = &panels;
        // Copied in here, so a sampler set later has no effect until the delegate is made again.
        if (sampleNetwork)
            deps.sampleReachability = sampleNetwork;
        return std::make_unique<AppDelegate>(std::move(deps));
    }

    // Moves time in small steps, so that work which schedules more work gets its turn in between.
    // The total is rounded up to whole steps: 600 ms in steps of 250 ms makes three steps, 750 ms.
    void advance(Duration by, Duration step = 250ms)
    {
        for (Duration done{}; done < by; done += step)
            scheduler.advance(step);
    }

    // A background stay of `seconds`, then the activation.
    void returnAfter(double seconds)
    {
        delegate->deactivated();
        // One single jump, so the activation falls exactly at the end of the stay. Fractions of a
        // second are cut to the clock's own unit.
        scheduler.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        delegate->activated();
    }
    // Returns right at the wake. A test must advance further to see the probe, which is sent
    // later.
    void sleepFor(Duration duration)
    {
        delegate->systemWillSleep();
        scheduler.advance(duration);
        delegate->systemDidWake();
    }

    QTemporaryDir home;
    // Moves only when a test advances it or runs what is due, which keeps stays of several minutes
    // exact and instant.
    VirtualScheduler scheduler;
    // The window manager's state for this test only.
    ServiceRoot root;
    NotificationCenter center;
    UserDefaults defaults;
    RecordedAnalytics analytics;
    test::RecordingCrashReporter crashes;
    // What the delegate watches: set by watchReadiness.
    std::function<void()> readinessChanged;
    // This and the other inputs bind to readinessChanged, so that function has to be declared
    // above them.
    WatchedRecording recording{readinessChanged};
    FakeUploads uploads;
    CountingEpisodes episodes;
    VoiceCall voice;
    bool synced = true;
    // A fresh sample of the network path, for the delegates made after it is set.
    std::function<QCoro::Task<bool>()> sampleNetwork;
    ReadinessInput connected{true, readinessChanged};
    ReadinessInput recoveryActive{false, readinessChanged};
    ReadinessInput appActive{true, readinessChanged};
    bool messaging = false;
    bool acceptCallback = true;
    std::vector<auth::ConnectionInput> handed;
    QList<QUrl> callbacks;
    QStringList hookCalls;
    bool hasStatusItem = true;
    QStringList probes;
    int foregroundResumes = 0;
    NotingPanels panels;
    // Short names for what the panels were given. They refer into `panels` and so must follow it.
    QList<QUrl> &searchPanelFiles = panels.searchPanelFiles;
    std::vector<QuickLaunchPastedImage> &openedImages = panels.openedImages;
    std::vector<QuickLaunchDroppedFile> &openedFiles = panels.openedFiles;
    std::vector<quicklaunch::RefusedAttachment> &refusedFiles = panels.refusedFiles;
    // Declared last, so it would also be destroyed before the fakes it points to if the destructor
    // did not reset it.
    std::unique_ptr<AppDelegate> delegate;
};

// Comparing whole lists checks the order of the hooks as well. The first two run inside
// launchFinished(), the other five once the scheduler runs what is due. No virtual time has to
// pass for them.
TEST_F(AppDelegateTest, LaunchStartsServicesAfterReturningAndRecordsTheFirstLaunchOnce)
{
    delegate->launchFinished();
    EXPECT_EQ(hookCalls, (QStringList{QStringLiteral("dock"), QStringLiteral("gain:new")}));
    scheduler.runDue();
    EXPECT_EQ(hookCalls, (QStringList{QStringLiteral("dock"), QStringLiteral("gain:new"), QStringLiteral("permissions"),
                                      QStringLiteral("shortcuts"), QStringLiteral("notifications"),
                                      QStringLiteral("menubar"), QStringLiteral("drag")}));
    // Comparing with a filled optional tells a stored false from a key that was never written.
    EXPECT_EQ(defaults.boolValue(QStringLiteral("NSQuitAlwaysKeepsWindows")), std::optional<bool>(false));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("hasLaunchedBefore")), std::optional<bool>(true));
    EXPECT_EQ(analytics.named(QStringLiteral("first_launch")).size(), 1u);
    const auto launched = analytics.named(QStringLiteral("applicationDidFinishLaunching"));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_TRUE(launched[0].metadata.contains(QStringLiteral("app_version")));
    EXPECT_EQ(crashes.breadcrumbs().back().message, QStringLiteral("App launched"));
    EXPECT_EQ(uploads.retries, 1); // synced and online at once

    // A second launch on the same defaults.
    delegate = make();
    // The analytics records are kept on purpose: the count of first launches must still be 1 after
    // the second launch.
    hookCalls.clear();
    // In the messaging interface the window drag monitor is not started.
    messaging = true;
    delegate->launchFinished();
    scheduler.runDue();
    EXPECT_EQ(analytics.named(QStringLiteral("first_launch")).size(), 1u);
    EXPECT_TRUE(hookCalls.contains(QStringLiteral("gain:existing")));
    EXPECT_FALSE(hookCalls.contains(QStringLiteral("drag")));
}

// The session syncs at 3 s: there is no retry at 2 s, one at 4 s, and still one at 24 s, so the
// launch stops looking after it has retried.
TEST_F(AppDelegateTest, LaunchRetriesUploadsOnceTheSessionSyncsWithinTenSeconds)
{
    synced = false;
    delegate->launchFinished();
    scheduler.schedule(3s, [this] { synced = true; });
    advance(2s);
    EXPECT_EQ(uploads.retries, 0);
    advance(2s);
    EXPECT_EQ(uploads.retries, 1);
    advance(20s);
    EXPECT_EQ(uploads.retries, 1);

    // Never synced: no retry from the launch.
    delegate = make();
    // The scheduled change above left this true, so it has to be reset before the launch looks at
    // it.
    synced = false;
    uploads.retries = 0;
    delegate->launchFinished();
    // Twelve seconds is past the limit of ten, so the sync that follows comes too late for this
    // launch.
    advance(12s);
    synced = true;
    advance(2s);
    EXPECT_EQ(uploads.retries, 0);
}

// Each row is one activation with its expected effects. A stay of 240 s or more in a synced
// session is handed over and probed; a shorter one posts the light foreground resume and retries
// uploads instead.
TEST_F(AppDelegateTest, ActivationTable)
{
    struct Case {
        const char *what;
        // Empty means an activation with no deactivation before it, which is reported as "nil".
        std::optional<double> background;
        bool synced;
        const char *durationText;
        bool handover;
        bool probe;
        bool foregroundResume;
        bool retry;
        std::vector<ForegroundEpisodes::Reason> episodes;
    };
    using R = ForegroundEpisodes::Reason;
    // The rows at 240 s and 239 s pin the limit as inclusive. The last row shows that without sync
    // even 1000 s brings no hand-over, no probe and no episode, but still an upload retry.
    const Case cases[] = {
        {"first activation", std::nullopt, true, "nil", false, false, false, true, {R::coldForeground}},
        {"exactly 240 s", 240.0, true, "240.0", true, true, false, false, {R::warmResume}},
        {"239 s", 239.0, true, "239.0", false, false, true, true, {R::warmResume}},
        {"long but not synced", 1000.0, false, "1000.0", false, false, false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // A new delegate for each row, since the time of the last deactivation and the first
        // activation are remembered. The records are emptied after it is made, so nothing from the
        // previous row counts.
        delegate = make();
        analytics.records.clear();
        handed.clear();
        probes.clear();
        foregroundResumes = 0;
        uploads.retries = 0;
        episodes.begun.clear();
        synced = c.synced;

        if (c.background)
            returnAfter(*c.background);
        else
            delegate->activated();
        // Leaves time for the delayed effects, so that the expected zeros below mean "not sent"
        // and not "not sent yet".
        advance(3s);

        const auto active = analytics.named(QStringLiteral("applicationDidBecomeActive"));
        ASSERT_EQ(active.size(), 1u);
        EXPECT_EQ(active[0].metadata.value(QStringLiteral("background_duration_sec")),
                  QString::fromLatin1(c.durationText));
        // Depends on the length of the stay alone: the unsynced row with 1000 s still reports
        // true, although nothing is handed over.
        EXPECT_EQ(active[0].metadata.value(QStringLiteral("will_refresh")),
                  c.background && *c.background >= 240.0 ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(analytics.named(QStringLiteral("app_became_active")).size(), 1u);
        EXPECT_EQ(handed.size(), c.handover ? 1u : 0u);
        if (c.handover) {
            // The input carries the length of the stay, so this also checks that 240 s was passed
            // on.
            EXPECT_EQ(handed[0], auth::ConnectionInput::foreground(c.background));
            EXPECT_EQ(log.count(QStringLiteral("(trigger: became_active_after_4min)")), 1);
        }
        EXPECT_EQ(probes, c.probe ? QStringList{QStringLiteral("app_foreground")} : QStringList{});
        EXPECT_EQ(foregroundResumes, c.foregroundResume ? 1 : 0);
        EXPECT_EQ(uploads.retries, c.retry ? 1 : 0);
        EXPECT_EQ(episodes.begun, c.episodes);
    }
}

// The limit for a probe after sleep is 60 s, inclusive: 59 s is logged as too short and 60 s is
// probed.
TEST_F(AppDelegateTest, SleepAndWakeThresholdsAndTheRecentProbeWindow)
{
    LogCapture log;
    delegate->launchFinished();

    sleepFor(59s);
    advance(2s);
    EXPECT_TRUE(probes.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("Skipping resume probe — skipTooShort (reason: system_wake, elapsed 59s)")), 1);
    // The hand-over has no such limit: the wake after 59 s is handed over although its probe is
    // skipped.
    EXPECT_EQ(handed, std::vector<auth::ConnectionInput>{auth::ConnectionInput::systemWake()});

    sleepFor(60s);
    advance(2s);
    EXPECT_EQ(probes, QStringList{QStringLiteral("system_wake")});
    const auto record = analytics.named(QStringLiteral("Resume health probe"));
    ASSERT_EQ(record.size(), 1u);
    // All inputs were ready at the first check, so the probe did not have to wait.
    EXPECT_EQ(record[0].metadata.value(QStringLiteral("deferred")), QStringLiteral("false"));
    EXPECT_EQ(record[0].metadata.value(QStringLiteral("elapsed_sec")), QStringLiteral("60"));
    EXPECT_EQ(log.count(QStringLiteral("Resume probe deferred")), 0);

    // A wake without a will-sleep before it schedules nothing.
    delegate->systemDidWake();
    advance(2s);
    EXPECT_EQ(probes.size(), 1);
}

// Counted from the first sleep: wake at 100 s, second sleep at 120 s, recorder free at 170 s,
// broadcast by 171 s, second wake at 190 s. That sleep of 70 s is long enough for a probe, but the
// broadcast is only about 20 s old.
TEST_F(AppDelegateTest, SecondLongWakeWithinThirtySecondsOfTheBroadcastIsSkipped)
{
    LogCapture log;
    delegate->launchFinished();
    recording.recording = true; // holds the first probe back
    sleepFor(100s);
    advance(20s);
    delegate->systemWillSleep();
    advance(50s);
    recording.recording = false;
    advance(1s);
    ASSERT_EQ(probes.size(), 1); // broadcast at the second sleep's 51st second
    advance(19s);
    delegate->systemDidWake(); // 70 s of sleep, 20 s after the broadcast
    advance(2s);
    EXPECT_EQ(probes.size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Skipping resume probe — skipRecentlyProbed (reason: system_wake, elapsed 70s)")),
              1);
    const auto last = delegate->lastResumeHealthProbe();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->reason, webview::ResumeProbeReason::systemWake);
    // The app's state at the broadcast is kept with it, because it decides whether a later probe
    // may be skipped as recent.
    EXPECT_TRUE(last->appWasActive);
}

// The two decisions are separate: a missing sync stops the hand-over, while the probe asks only
// how long the sleep was and whether the inputs are ready.
TEST_F(AppDelegateTest, WakeWithoutSyncSkipsTheHandOverButStillProbes)
{
    LogCapture log;
    synced = false;
    delegate->launchFinished();
    sleepFor(120s);
    advance(1s);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(log.count(QStringLiteral("Skipping resume — not yet synced (trigger: system_wake)")), 1);
    EXPECT_EQ(probes, QStringList{QStringLiteral("system_wake")});
}

// Counted from the deactivation: sleep at 190 s, wake at 290 s, probe by 291 s, activation at 300
// s. The stay of 300 s asks for a probe of its own about ten seconds after the first. It is
// skipped only if the app was active when the first was sent.
TEST_F(AppDelegateTest, ForegroundProbeGoesAheadAfterAWakeProbeSentInTheBackground)
{
    for (const bool activeAtWake : {false, true}) {
        SCOPED_TRACE(activeAtWake);
        LogCapture log;
        // A new delegate also forgets the last probe, which would otherwise count as recent in the
        // second round.
        delegate = make();
        probes.clear();
        delegate->launchFinished();
        delegate->deactivated();
        scheduler.advance(190s);
        // The wake probe goes out in both rounds, so a probe for a wake does not wait for the app
        // to be active.
        appActive = activeAtWake;
        sleepFor(100s); // wake 290 s after resigning
        advance(1s);
        ASSERT_EQ(probes, QStringList{QStringLiteral("system_wake")});
        scheduler.advance(9s);
        appActive = true;
        delegate->activated(); // 300 s in the background
        advance(2s);
        if (activeAtWake) {
            EXPECT_EQ(probes.size(), 1);
            EXPECT_EQ(log.count(QStringLiteral("Skipping resume probe — skipRecentlyProbed (reason: app_foreground")), 1);
        } else {
            EXPECT_EQ(probes, (QStringList{QStringLiteral("system_wake"), QStringLiteral("app_foreground")}));
        }
    }
}

// The inputs become ready one after the other, and the probe must stay back until the last one is.
TEST_F(AppDelegateTest, ProbeWaitsForTheAppTheRecorderAndTheNetwork)
{
    LogCapture log;
    delegate->launchFinished();
    // Back after a long stay, but inactive again before the first check,
    // recording, and offline.
    appActive = false;
    recording.recording = true;
    connected = false;
    returnAfter(300);
    advance(10s);
    EXPECT_TRUE(probes.isEmpty());
    // Tells a probe that is waiting from one that was dropped; an empty list alone could mean
    // either.
    EXPECT_TRUE(delegate->hasPendingResumeHealthProbe());
    EXPECT_EQ(log.count(QStringLiteral("Resume probe deferred — app active: false, network: false, recorder idle: false, "
                                       "recovery active: false")),
              1);
    // Ready again with the recorder still busy: the wait is checked again but goes on.
    appActive = true;
    advance(10s);
    recording.recording = false;
    advance(10s);
    EXPECT_TRUE(probes.isEmpty());
    connected = true;
    advance(1s);
    EXPECT_EQ(probes, QStringList{QStringLiteral("app_foreground")});
    // Still one line after several changes: the delay is logged when the wait begins and not at
    // each further check.
    EXPECT_EQ(log.count(QStringLiteral("Resume probe deferred")), 1);
    EXPECT_FALSE(delegate->hasPendingResumeHealthProbe());
    const auto record = analytics.named(QStringLiteral("Resume health probe"));
    ASSERT_EQ(record.size(), 1u);
    // Marks that this probe had to wait, in contrast to one that passes its first check.
    EXPECT_EQ(record[0].metadata.value(QStringLiteral("deferred")), QStringLiteral("true"));
    EXPECT_EQ(record[0].metadata.value(QStringLiteral("reason")), QStringLiteral("app_foreground"));
}

// A recovery that does not end may delay a probe but not hold it back for good. After 30 s in
// which it was the sole obstacle, the probe goes out with the recovery still active.
TEST_F(AppDelegateTest, ActiveRecoveryHoldsAProbeBackForThirtySecondsOfOtherwiseReadiness)
{
    delegate->launchFinished();
    recoveryActive = true;
    sleepFor(120s); // first check at t0: blocked since t0
    advance(20s);
    connected = false; // the count starts again when the network comes back
    advance(2s);
    connected = true;  // blocked again since about t0 + 22 s
    // The recovery has now blocked alone for 28 s since the network came back, though 50 s have
    // passed since t0. Without the restart the probe would be out already.
    advance(28s);
    EXPECT_TRUE(probes.isEmpty());
    // Now 32 s since the restart, past the limit of 30 s.
    advance(4s);
    EXPECT_EQ(probes, QStringList{QStringLiteral("system_wake")});
}

TEST_F(AppDelegateTest, TheReadinessWaitSleepsUntilAnInputChanges)
{
    // Each check samples the network once: the samples count the checks.
    int samples = 0;
    // Answers from the same `connected` flag as the fixture's other network input, so both views
    // of the network agree.
    sampleNetwork = [this, &samples]() -> QCoro::Task<bool> {
        ++samples;
        co_return static_cast<bool>(connected);
    };
    // The fixture's first delegate was built before the sampler was set and would not use it.
    delegate = make();
    struct Case {
        const char *name;
        std::function<void(bool blocked)> set;
    };
    const Case cases[] = {
        {"recorder", [this](bool blocked) { recording.recording = blocked; }},
        {"network", [this](bool blocked) { connected = !blocked; }},
        {"app inactive", [this](bool blocked) { appActive = !blocked; }},
        // Held back by the recovery alone: it waits for its end, or its patience.
        {"connection recovery", [this](bool blocked) { recoveryActive = blocked; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        samples = 0;
        c.set(true);
        // The outer optional says whether the wait has ended, the inner one is its answer: true if
        // it had to wait, false if all was ready at once, empty if it was cancelled.
        std::optional<std::optional<bool>> answer;
        // Captures nothing and takes pointers as parameters, because a coroutine keeps its
        // parameters in its own frame but not the captures of its lambda.
        auto wait = [](AppDelegate *d, std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
            auto task = d->waitForResumeHealthProbeReadiness(webview::ResumeProbeReason::appForeground, {});
            *out = co_await task;
        };
        auto running = wait(delegate.get(), &answer);
        // Long enough that repeated checks would raise the count, yet below the 30 s after which a
        // recovery alone no longer blocks the probe.
        advance(20s, 1s);
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(samples, 1) << "checked once, then asleep until something changes";
        c.set(false);
        // Runs what is due without moving the clock, so the answer can only come from the change
        // and not from a timer.
        scheduler.runDue();
        ASSERT_TRUE(answer.has_value()) << "the change wakes it at once";
        EXPECT_EQ(*answer, std::optional<bool>(true));
        EXPECT_EQ(samples, 2);
    }
}

// Both probes are held back by the recorder, so the first is still waiting when the second wake
// comes. One broadcast must remain.
TEST_F(AppDelegateTest, NewerProbeCancelsTheOlderOne)
{
    delegate->launchFinished();
    recording.recording = true;
    sleepFor(120s);
    advance(5s);
    sleepFor(200s);
    advance(5s);
    recording.recording = false;
    advance(5s);
    ASSERT_EQ(probes, QStringList{QStringLiteral("system_wake")});
    const auto record = analytics.named(QStringLiteral("Resume health probe"));
    ASSERT_EQ(record.size(), 1u);
    // Both wakes share the same reason, so the length of the sleep is what shows that the second
    // one survived.
    EXPECT_EQ(record[0].metadata.value(QStringLiteral("elapsed_sec")), QStringLiteral("200"));
}

TEST_F(AppDelegateTest, ReadinessWaitAnswersNoneWhenCancelled)
{
    // Keeps the wait from ending by itself, so that the cancellation is what ends it.
    recording.recording = true;
    const CancellationToken cancel = CancellationToken::create();
    std::optional<std::optional<bool>> answer;
    auto wait = [](AppDelegate *d, CancellationToken token,
                   std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
        auto task = d->waitForResumeHealthProbeReadiness(webview::ResumeProbeReason::systemWake, token);
        *out = co_await task;
    };
    auto running = wait(delegate.get(), cancel, &answer);
    advance(3s);
    EXPECT_FALSE(answer.has_value());
    cancel.cancel();
    advance(2s);
    // The wait has ended, but its answer is empty, which a caller can tell from both true and
    // false.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
}

// The tabs' resume work over a delegate of the test's, whose readiness
// watch is the fixture's flags; the root's own delegate and its watch of
// the app's recorder are AssembledRecordingTest's.
TEST_F(AppDelegateTest, TheTabsResumeWorkFollowsTheDelegateItIsAttachedTo)
{
    // Before attach() it answers with fixed values: app active, no script, recorder idle. The busy
    // recorder below must not show through yet.
    DelegateTabResume resume;
    EXPECT_TRUE(resume.isAppActive()) << "an app not attached yet counts as active";
    EXPECT_TRUE(resume.foregroundSessionScript().isEmpty());
    recording.recording = true;
    EXPECT_TRUE(resume.isRecorderIdle()) << "no delegate yet";
    recording.recording = false;
    resume.attach(*delegate, [] { return QStringLiteral("window.__zelmNativeForegroundSessionId = \"fs-1\";"); });
    // The tabs know only this interface, so the checks go through it and not through the concrete
    // class.
    webview::TabResume &asTheTabsSeeIt = resume;
    EXPECT_EQ(asTheTabsSeeIt.foregroundSessionScript(), QStringLiteral("window.__zelmNativeForegroundSessionId = \"fs-1\";"));
    // Follows Qt's own application state and not the fixture's appActive flag. The two sides are
    // compared because the state depends on the platform the test runs on.
    EXPECT_EQ(asTheTabsSeeIt.isAppActive(), QGuiApplication::applicationState() == Qt::ApplicationActive);
    recording.recording = true;
    EXPECT_FALSE(asTheTabsSeeIt.isRecorderIdle()) << "the delegate's recorder";
    recording.recording = false;
    EXPECT_TRUE(asTheTabsSeeIt.isRecorderIdle());

    // A tab's probe waits for the network, the recovery and the recorder.
    struct Case {
        const char *name;
        std::function<void(bool blocked)> set;
    };
    // Each row blocks one input and frees it again, so the next row starts with all of them ready.
    const Case cases[] = {
        {"network", [this](bool blocked) { connected = !blocked; }},
        {"connection recovery", [this](bool blocked) { recoveryActive = blocked; }},
        {"recorder", [this](bool blocked) { recording.recording = blocked; }},
        {"app inactive", [this](bool blocked) { appActive = !blocked; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set(true);
        std::optional<std::optional<bool>> answer;
        auto wait = [](webview::TabResume *hooks, std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
            auto task = hooks->waitForHealthProbeReadiness(webview::ResumeProbeReason::appForeground, {});
            *out = co_await task;
        };
        auto running = wait(&asTheTabsSeeIt, &answer);
        advance(3s);
        EXPECT_FALSE(answer.has_value());
        c.set(false);
        advance(2s);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, std::optional<bool>(true)) << "it had to wait";
    }

    // Without the delegate the tabs probe at once and see an idle recorder.
    recording.recording = true;
    // `resume` stays attached to a delegate that is now gone and has to fall back to its answers
    // without one.
    delegate.reset();
    std::optional<std::optional<bool>> answer;
    auto wait = [](webview::TabResume *hooks, std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
        auto task = hooks->waitForHealthProbeReadiness(webview::ResumeProbeReason::systemWake, {});
        *out = co_await task;
    };
    auto running = wait(&asTheTabsSeeIt, &answer);
    // No time was advanced since the call, so the wait must have ended within it, even with the
    // recorder flag set.
    ASSERT_TRUE(answer.has_value());
    // False, not empty: the probe may go ahead and did not have to wait.
    EXPECT_EQ(*answer, std::optional<bool>(false));
    EXPECT_TRUE(asTheTabsSeeIt.isRecorderIdle());
}

// The suppression is good for one activation. The first uses it up and leaves the window hidden,
// the second shows the window.
TEST_F(AppDelegateTest, ActivationShowsAHiddenMainWindowUnlessSuppressedOnce)
{
    QWidget window;
    // The object name is what makes a plain widget count as the main window here.
    window.setObjectName(QStringLiteral("main"));
    delegate->setSuppressMainWindowAutoShowOnNextActivate(true);
    delegate->activated();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(delegate->suppressMainWindowAutoShowOnNextActivate());
    delegate->activated();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(delegate->primaryWindow(), &window);
}

TEST_F(AppDelegateTest, ActivationBringsBackAMinimisedMaximisedMainWindowMaximised)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    // Both flags at once: minimised now, maximised once it is restored. Bringing it back must drop
    // the first and keep the second.
    window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    delegate->activated();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(window.isVisible());

    // Hidden to the tray while minimised: the same.
    window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    window.hide();
    delegate->activated();
    EXPECT_TRUE(window.isVisible());
    // Compares the whole state, so a minimised flag left behind would fail as well.
    EXPECT_EQ(window.windowState(), Qt::WindowMaximized);
}

TEST_F(AppDelegateTest, CollapseKeepsOneMainWindow)
{
    // QPointer turns null when its widget is deleted, which is how the test sees which window was
    // removed.
    QPointer<QWidget> first = new QWidget;
    first->setObjectName(QStringLiteral("main"));
    QPointer<QWidget> second = new QWidget;
    // A name with a suffix counts as a main window too, or there would be no duplicate to remove.
    second->setObjectName(QStringLiteral("main-2"));
    second->show();
    delegate->launchFinished();
    advance(500ms);
    // No event loop runs here, so deletions put off with deleteLater() have to be delivered by
    // hand before looking at the pointers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delegate->primaryWindow(), second.data()); // the visible one
    EXPECT_TRUE(first.isNull());

    // The primary one stays primary, even when another is shown first.
    QPointer<QWidget> third = new QWidget;
    third->setObjectName(QStringLiteral("main"));
    // Visible and named like the main window, yet it loses, because a primary window has already
    // been chosen.
    third->show();
    delegate->collapseDuplicateMainWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(delegate->primaryWindow(), second.data());
    EXPECT_TRUE(third.isNull());
    // The survivor has no parent, so the test has to delete it.
    delete second.data();
}

TEST_F(AppDelegateTest, CloseButtonHidesInsteadOfClosing)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    QWidget other;
    other.show();
    // False tells the caller not to close the window; the delegate has hidden it and the other
    // windows instead.
    EXPECT_FALSE(delegate->windowShouldClose(&window));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(other.isVisible());
    // The taskbar refresh is scheduled and not done inside the call, so it shows up once due work
    // has run.
    scheduler.runDue();
    EXPECT_TRUE(hookCalls.contains(QStringLiteral("dockRefresh")));

    // During a voice call in the messaging interface only that window goes.
    window.show();
    other.show();
    // Both conditions are set together: the messaging interface and a voice session. The other
    // window then stays open.
    messaging = true;
    voice.active = true;
    EXPECT_FALSE(delegate->windowShouldClose(&window));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(other.isVisible());
}

// Qt's XEmbed tray icon is a top-level widget the window manager never
// manages: hiding it would take the icon out of the tray.
TEST_F(AppDelegateTest, CloseButtonLeavesWindowsOutsideTheWindowManagerAlone)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    // The bypass hint marks a window the window manager does not handle, which sets it apart from
    // the panel below, an ordinary tool window that does get hidden.
    QWidget trayIcon(nullptr, Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    trayIcon.show();
    QWidget panel(nullptr, Qt::Tool);
    panel.show();
    EXPECT_FALSE(delegate->windowShouldClose(&window));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(trayIcon.isVisible());

    // The window's own close button (closeAsUser) is the user's close too;
    // the application's own close goes through.
    window.show();
    // Makes the delegate adopt this window as its primary one before the window's own close events
    // are tried.
    delegate->collapseDuplicateMainWindows();
    ASSERT_EQ(delegate->primaryWindow(), &window);
    panel.show();
    closeAsUser(window);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(panel.isVisible());
    // The mark of a user's close lasts only for that call; left set, it would turn the
    // application's close further down into a user's close.
    EXPECT_FALSE(isClosingAsUser(window));
    window.show();
    panel.show();
    // A plain close() without that mark closes this window alone, so the panel stays visible.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(panel.isVisible());
}

// With no tray item nothing could bring a hidden window back: the close
// button asks to quit instead, and the window stays until the quit goes ahead.
TEST_F(AppDelegateTest, WithoutATrayItemTheCloseButtonAsksToQuit)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    // The hook reads this flag when it is called, so the delegate made in the constructor sees the
    // change.
    hasStatusItem = false;
    EXPECT_FALSE(delegate->windowShouldClose(&window));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(hookCalls.count(QStringLiteral("quit")), 1);
}

// True leaves the reopening to the caller, as there is neither a window nor an opener. With an
// opener, or with a main window to show, the delegate handles it and answers false.
TEST_F(AppDelegateTest, ReopenUsesTheOpenerOrLeavesItToTheCaller)
{
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());

    int opened = 0;
    MainWindowManager::setOpenMainWindow([&] { ++opened; });
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    EXPECT_EQ(opened, 1);

    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(window.isVisible());
}

// The window is raised only if the handler accepts the address. A refused callback still reaches
// the handler but leaves the window hidden.
TEST_F(AppDelegateTest, SignInCallbackGoesToTheAuthServiceAndRaisesTheMainWindow)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    const QUrl callback(QStringLiteral("zelm-assistant://auth/callback?code=abc"));

    acceptCallback = false;
    delegate->openUrls({callback});
    EXPECT_EQ(callbacks, QList<QUrl>{callback});
    EXPECT_FALSE(window.isVisible());

    acceptCallback = true;
    delegate->openUrls({callback});
    EXPECT_EQ(callbacks.size(), 2);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(analytics.named(QStringLiteral("open_with_files")).empty());

    // Other schemes never reach the callback handler.
    callbacks.clear();
    // Set up before the call, so that the signal cannot come too early to be counted.
    QSignalSpy handled(delegate.get(), &AppDelegate::openedFilesHandled);
    // Neither the web address nor the other scheme is a sign-in callback, so both take the path of
    // opened files. They are counted as 2, although no file or image comes out of them.
    delegate->openUrls({QUrl(QStringLiteral("https://app.zelm.ai/auth/callback?code=abc")),
                        QUrl(QStringLiteral("zelm-assistant-dev://auth/callback"))});
    EXPECT_TRUE(callbacks.isEmpty());
    ASSERT_TRUE(handled.wait(5000));
    EXPECT_TRUE(openedFiles.empty());
    EXPECT_TRUE(openedImages.empty());
    const auto opened = analytics.named(QStringLiteral("open_with_files"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].metadata.value(QStringLiteral("count")), QStringLiteral("2"));
}

TEST_F(AppDelegateTest, OpenedFilesAreReadOffTheMainThreadAndHandedToTheLauncher)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    const QString png = home.filePath(QStringLiteral("Shot.PNG"));
    // An unusual small size, so the check below shows that this very picture was read.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png, "PNG"));
    const QString notes = home.filePath(QStringLiteral("notes.txt"));
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();

    QSignalSpy handled(delegate.get(), &AppDelegate::openedFilesHandled);
    // One of each kind: a picture with its suffix in capitals, a text file, and a file that does
    // not exist.
    delegate->openUrls({QUrl::fromLocalFile(png), QUrl::fromLocalFile(notes),
                        QUrl::fromLocalFile(home.filePath(QStringLiteral("missing.pdf")))});
    // Waits in real time with an event loop, because the reading happens on another thread that
    // the virtual clock does not drive.
    ASSERT_TRUE(handled.wait(5000));
    ASSERT_EQ(openedImages.size(), 1u);
    EXPECT_EQ(openedImages[0].image.size(), QSize(4, 3));
    ASSERT_EQ(openedFiles.size(), 1u);
    EXPECT_EQ(openedFiles[0].fileName, QStringLiteral("notes.txt"));
    EXPECT_EQ(openedFiles[0].mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(openedFiles[0].data, QByteArray("hello"));
    ASSERT_EQ(refusedFiles.size(), 1u) << "the launcher tells of it";
    EXPECT_EQ(refusedFiles[0].fileName, QStringLiteral("missing.pdf"));
    EXPECT_FALSE(window.isVisible());
    // Counts what was asked for, the missing file included, and not what could be read.
    EXPECT_EQ(analytics.named(QStringLiteral("open_with_files"))[0].metadata.value(QStringLiteral("count")),
              QStringLiteral("3"));

    // In the messaging interface everything goes to the search panel.
    messaging = true;
    analytics.records.clear();
    delegate->openUrls({QUrl::fromLocalFile(notes)});
    // Checked without waiting: the search panel is given the addresses within the call, with no
    // reading before it.
    EXPECT_EQ(searchPanelFiles, QList<QUrl>{QUrl::fromLocalFile(notes)});
    // Here the wait is meant to run out, since this path does not announce handled files.
    EXPECT_FALSE(handled.wait(200));
    EXPECT_TRUE(analytics.named(QStringLiteral("open_with_files")).empty());
}

// Without a panel to take them, opened files bring the main window forward and wait, in either interface.
TEST_F(AppDelegateTest, OpenedFilesWithoutAPanelShowTheWindowAndWait)
{
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    window.hide();
    // Built by hand and not with make(), so that no panels are set. The hidden window is then the
    // one place left to send the user.
    AppDelegate::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.notifications = &center;
    deps.defaults = &defaults;
    deps.analytics = analytics.sink();
    deps.hooks.isMessaging = [this] { return messaging; };
    delegate = std::make_unique<AppDelegate>(std::move(deps));

    const QUrl notes = QUrl::fromLocalFile(home.filePath(QStringLiteral("notes.txt")));
    const QUrl shot = QUrl::fromLocalFile(home.filePath(QStringLiteral("shot.png")));
    QSignalSpy handled(delegate.get(), &AppDelegate::openedFilesHandled);
    delegate->openUrls({notes});
    EXPECT_TRUE(window.isVisible());
    // Nothing is read without a panel, so the signal has already come when openUrls() returns.
    ASSERT_EQ(handled.size(), 1);
    EXPECT_EQ(delegate->filesAwaitingQuickLaunch(), QList<QUrl>{notes});

    window.hide();
    messaging = true;
    delegate->openUrls({shot});
    EXPECT_TRUE(window.isVisible());
    // Waiting files add up over several calls, in the order in which they were opened.
    EXPECT_EQ(delegate->filesAwaitingQuickLaunch(), (QList<QUrl>{notes, shot}));
    const auto opened = analytics.named(QStringLiteral("open_with_files"));
    ASSERT_EQ(opened.size(), 2u);
    // The count is that of this call, not of the two files now waiting. Without a panel the event
    // is recorded in the messaging interface as well.
    EXPECT_EQ(opened[1].metadata.value(QStringLiteral("count")), QStringLiteral("1"));
}

} // namespace
} // namespace zelm::app
