// The quit protocol in virtual time: alerts answered by a scripted presenter,
// uploads that end (or hang) when the test says, the drain's 60 s limit, a
// second request and the end of the session in the middle of a drain.

#include "QuitTestSupport.h"
#include "RecordingCrashReporter.h"

#include "desktop/quit/MessageBoxQuitAlertPresenter.h"
#include "desktop/quit/QuitController.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace zelm::desktop {
namespace {

using testing::FakeRecording;
using testing::FakeUploads;
using testing::LogCapture;
using testing::RecordedAnalytics;

class ScriptedAlerts final : public QuitAlertPresenter {
public:
    int run(const QuitAlert &alert) override
    {
        shown.push_back(alert);
        if (during)
            std::exchange(during, nullptr)();
        if (answers.empty())
            return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void dismiss() override { ++dismissals; }

    std::vector<QuitAlert> shown;
    std::deque<int> answers;
    // Runs while the alert is up (the nested event loop of a modal alert).
    std::function<void()> during;
    int dismissals = 0;
};

class CountingInhibitor final : public QuitInhibitor {
public:
    class HeldLock final : public Lock {
    public:
        explicit HeldLock(int &held) : m_held(held) { ++m_held; }
        ~HeldLock() override { --m_held; }

    private:
        int &m_held;
    };
    std::unique_ptr<Lock> take(const QString &why) override
    {
        reasons << why;
        return std::make_unique<HeldLock>(held);
    }
    int held = 0;
    QStringList reasons;
};

class RecordingSheet final : public OnboardingSheetQuit {
public:
    std::optional<QUuid> beginTermination() override
    {
        if (!shown)
            return std::nullopt;
        attempt = QUuid::createUuid();
        return attempt;
    }
    void didDecideTermination(TerminateReply reply, std::optional<QUuid> forAttempt) override
    {
        decisions.push_back(reply);
        decidedAttempt = forAttempt;
    }
    void didReplyToTermination(bool terminate) override { replies.push_back(terminate); }

    bool shown = false;
    std::optional<QUuid> attempt;
    std::optional<QUuid> decidedAttempt;
    std::vector<TerminateReply> decisions;
    std::vector<bool> replies;
};

class PendingRestart final : public RestartQuit {
public:
    TerminateReply didDecideTermination(TerminateReply reply) override
    {
        seen.push_back(reply);
        return filter ? filter(reply) : reply;
    }
    void replyToTermination(bool proceed, std::function<void(bool)> answer) override
    {
        asked.push_back(proceed);
        answer(proceed && preparesRelaunch);
    }
    void applicationWillTerminate() override { ++armed; }

    std::function<TerminateReply(TerminateReply)> filter;
    bool preparesRelaunch = true;
    std::vector<TerminateReply> seen;
    std::vector<bool> asked;
    int armed = 0;
};

class CountingVoicePanel final : public VoicePanelControl {
public:
    bool hasSession() const override { return false; }
    void tearDown() override { ++tearDowns; }
    int tearDowns = 0;
};

class QuitControllerTest : public ::testing::Test {
protected:
    QuitControllerTest()
    {
        QuitController::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.analytics = analytics.sink();
        deps.crashReporter = &crashes;
        deps.recording = &recording;
        deps.uploads = &uploads;
        deps.voicePanel = &voice;
        deps.onboardingSheet = &sheet;
        deps.restart = &restart;
        deps.alerts = &alerts;
        deps.inhibitor = &inhibitor;
        deps.terminate = [this] { ++terminations; };
        controller = std::make_unique<QuitController>(std::move(deps));
    }
    ~QuitControllerTest() override
    {
        controller.reset();
        // Cancelled sleeps wake through the scheduler.
        scheduler.advance(1s);
    }

    // Ends the uploads after `after`, as the recording store would.
    void uploadsEndAfter(Duration after)
    {
        scheduler.schedule(after, [this] { uploads.inFlight = 0; });
    }
    // Steps through time the way the event loop would.
    void advance(Duration by, Duration step = 100ms)
    {
        for (Duration done{}; done < by; done += step)
            scheduler.advance(step);
    }

    VirtualScheduler scheduler;
    RecordedAnalytics analytics;
    test::RecordingCrashReporter crashes;
    FakeRecording recording;
    FakeUploads uploads;
    CountingVoicePanel voice;
    RecordingSheet sheet;
    PendingRestart restart;
    ScriptedAlerts alerts;
    CountingInhibitor inhibitor;
    int terminations = 0;
    std::unique_ptr<QuitController> controller;
};

TEST_F(QuitControllerTest, NothingPendingQuitsAtOnceWithoutAlertAndRecordsTheQuit)
{
    controller->requestQuit(QuitController::Source::menu);

    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(controller->state(), QuitController::State::terminated);
    EXPECT_EQ(analytics.events(), QStringList{QStringLiteral("app_quit")});
    EXPECT_EQ(voice.tearDowns, 1);
    EXPECT_EQ(restart.armed, 1);
    ASSERT_EQ(crashes.breadcrumbs().size(), 1u);
    EXPECT_EQ(crashes.breadcrumbs()[0].category, QStringLiteral("lifecycle"));
    EXPECT_EQ(crashes.breadcrumbs()[0].message, QStringLiteral("App will terminate"));

    // Qt's aboutToQuit calling in again changes nothing.
    controller->applicationWillTerminate();
    EXPECT_EQ(analytics.named(QStringLiteral("app_quit")).size(), 1u);
}

TEST_F(QuitControllerTest, AlertTextsFollowTheUploadCount)
{
    const QuitAlert one = QuitController::uploadsAlert(1);
    EXPECT_EQ(one.message, QStringLiteral("A recording is still uploading"));
    EXPECT_EQ(one.informativeText,
              QStringLiteral("If you quit now, the upload finishes the next time you open Zelm."));
    EXPECT_EQ(one.buttons, (QStringList{QStringLiteral("Wait & Quit"), QStringLiteral("Quit Now"),
                                        QStringLiteral("Cancel")}));
    EXPECT_EQ(QuitController::uploadsAlert(2).message, QStringLiteral("2 recordings are still uploading"));
    EXPECT_EQ(QuitController::uploadsAlert(3).message, QStringLiteral("3 recordings are still uploading"));

    const QuitAlert rec = QuitController::recordingAlert();
    EXPECT_EQ(rec.message, QStringLiteral("A recording is in progress"));
    EXPECT_EQ(rec.informativeText, QStringLiteral("Stop the recording and finish uploading it before quitting?"));
    EXPECT_EQ(rec.buttons, (QStringList{QStringLiteral("Stop & Quit"), QStringLiteral("Cancel")}));
}

TEST_F(QuitControllerTest, WaitAndQuitWithOneUploadQuitsWithinHalfASecondOfItsEnd)
{
    LogCapture log;
    uploads.inFlight = 1;
    alerts.answers = {0};
    uploadsEndAfter(5s);

    controller->requestQuit(QuitController::Source::menu);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("A recording is still uploading"));
    EXPECT_EQ(controller->state(), QuitController::State::draining);
    EXPECT_EQ(inhibitor.held, 1);
    EXPECT_EQ(terminations, 0);
    ASSERT_EQ(analytics.named(QStringLiteral("mac_quit_waiting_for_uploads")).size(), 1u);
    EXPECT_EQ(analytics.named(QStringLiteral("mac_quit_waiting_for_uploads"))[0].metadata.value(QStringLiteral("count")),
              QStringLiteral("1"));

    advance(4900ms);
    EXPECT_EQ(terminations, 0);
    advance(600ms);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(uploads.retries, 1);
    EXPECT_EQ(inhibitor.held, 0);
    const auto drained = analytics.named(QStringLiteral("mac_quit_uploads_drained"));
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].metadata.value(QStringLiteral("drained")), QStringLiteral("true"));
    EXPECT_EQ(drained[0].metadata.value(QStringLiteral("remaining")), QStringLiteral("0"));
    EXPECT_EQ(log.count(QStringLiteral("Quit upload drain complete — drained: true, remaining: 0")), 1);
    EXPECT_EQ(analytics.events(),
              (QStringList{QStringLiteral("mac_quit_waiting_for_uploads"), QStringLiteral("mac_quit_uploads_drained"),
                           QStringLiteral("app_quit")}));
    EXPECT_EQ(restart.asked, std::vector<bool>{true});
    EXPECT_EQ(sheet.replies, std::vector<bool>{true});
}

TEST_F(QuitControllerTest, TwoHangingUploadsQuitAfterSixtySecondsAndStayQueued)
{
    uploads.inFlight = 2;
    alerts.answers = {0};

    controller->requestQuit(QuitController::Source::tray);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("2 recordings are still uploading"));

    advance(59s + 500ms);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(inhibitor.held, 1);
    advance(600ms);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(inhibitor.held, 0);
    const auto drained = analytics.named(QStringLiteral("mac_quit_uploads_drained"));
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].metadata.value(QStringLiteral("drained")), QStringLiteral("false"));
    EXPECT_EQ(drained[0].metadata.value(QStringLiteral("remaining")), QStringLiteral("2"));
    // Nothing was taken out of the queue: both resume at the next launch.
    EXPECT_EQ(uploads.inFlight, 2);
}

TEST_F(QuitControllerTest, QuitNowAndCancelOfTheUploadAlert)
{
    struct Case {
        int answer;
        const char *choice;
        int terminations;
        QuitController::State state;
    };
    const Case cases[] = {
        {1, "quit_now", 1, QuitController::State::terminated},
        {2, "cancel", 0, QuitController::State::idle},
        {-1, "cancel", 0, QuitController::State::idle}, // closed without a button
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        RecordedAnalytics events;
        FakeUploads queue;
        queue.inFlight = 2;
        ScriptedAlerts script;
        script.answers = {c.answer};
        int ended = 0;
        QuitController::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.analytics = events.sink();
        deps.uploads = &queue;
        deps.alerts = &script;
        deps.inhibitor = &inhibitor;
        deps.terminate = [&] { ++ended; };
        QuitController quit(std::move(deps));

        quit.requestQuit(QuitController::Source::menu);
        advance(2s);
        EXPECT_EQ(ended, c.terminations);
        EXPECT_EQ(quit.state(), c.state);
        const auto pending = events.named(QStringLiteral("mac_quit_with_pending_uploads"));
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].metadata.value(QStringLiteral("count")), QStringLiteral("2"));
        EXPECT_EQ(pending[0].metadata.value(QStringLiteral("choice")), QString::fromLatin1(c.choice));
        EXPECT_TRUE(events.named(QStringLiteral("mac_quit_waiting_for_uploads")).empty());
        EXPECT_EQ(inhibitor.held, 0);
        EXPECT_EQ(queue.inFlight, 2);
        EXPECT_EQ(queue.retries, 0);
    }
}

TEST_F(QuitControllerTest, CancelledQuitCanBeAskedAgain)
{
    uploads.inFlight = 1;
    alerts.answers = {2, 0};
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(controller->state(), QuitController::State::idle);
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(controller->state(), QuitController::State::draining);
}

TEST_F(QuitControllerTest, RecordingAlertStopAndQuitUploadsTheRecordingThenQuits)
{
    recording.recording = true;
    // The stopped recording becomes upload work of the queue.
    recording.onStop = [this] { uploads.inFlight = 1; };
    alerts.answers = {0};
    uploadsEndAfter(3s);

    controller->requestQuit(QuitController::Source::menu);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("A recording is in progress"));
    EXPECT_EQ(recording.stops, 1);
    EXPECT_EQ(controller->state(), QuitController::State::draining);
    EXPECT_EQ(analytics.events().first(), QStringLiteral("mac_quit_stop_recording_and_upload"));
    EXPECT_EQ(analytics.named(QStringLiteral("mac_quit_waiting_for_uploads"))[0].metadata.value(QStringLiteral("count")),
              QStringLiteral("1"));

    advance(3500ms);
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitControllerTest, RecordingAlertCancelKeepsRecording)
{
    recording.recording = true;
    alerts.answers = {1};
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(recording.stops, 0);
    EXPECT_TRUE(recording.recording);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(controller->state(), QuitController::State::idle);
    EXPECT_EQ(analytics.events(), QStringList{QStringLiteral("mac_quit_while_recording_cancelled")});
}

TEST_F(QuitControllerTest, SecondQuitDuringTheDrainIsHandledOnce)
{
    LogCapture log;
    uploads.inFlight = 2;
    alerts.answers = {0, 1};
    uploadsEndAfter(20s);

    controller->requestQuit(QuitController::Source::menu);
    advance(10s);
    controller->requestQuit(QuitController::Source::tray);
    controller->requestQuit(QuitController::Source::windowManager);
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(controller->state(), QuitController::State::draining);
    EXPECT_EQ(log.count(QStringLiteral("while a quit is in progress")), 2);

    advance(15s);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(uploads.retries, 1);
    EXPECT_EQ(analytics.named(QStringLiteral("mac_quit_waiting_for_uploads")).size(), 1u);
    EXPECT_EQ(analytics.named(QStringLiteral("mac_quit_uploads_drained")).size(), 1u);
    EXPECT_EQ(analytics.named(QStringLiteral("app_quit")).size(), 1u);

    // And after the end nothing asks again.
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitControllerTest, SecondQuitWhileTheAlertIsUpJoinsTheFirst)
{
    uploads.inFlight = 1;
    alerts.answers = {1};
    alerts.during = [this] { controller->requestQuit(QuitController::Source::tray); };
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitControllerTest, SessionEndDuringTheDrainQuitsAndKeepsTheUploadsQueued)
{
    LogCapture log;
    uploads.inFlight = 2;
    alerts.answers = {0};

    controller->requestQuit(QuitController::Source::menu);
    advance(10s);
    ASSERT_EQ(inhibitor.held, 1);
    controller->requestQuit(QuitController::Source::sessionEnd);

    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(inhibitor.held, 0);
    EXPECT_EQ(uploads.inFlight, 2);
    EXPECT_EQ(log.count(QStringLiteral("2 upload(s) stay queued for the next launch")), 1);
    const auto drained = analytics.named(QStringLiteral("mac_quit_uploads_drained"));
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].metadata.value(QStringLiteral("drained")), QStringLiteral("false"));
    EXPECT_EQ(drained[0].metadata.value(QStringLiteral("remaining")), QStringLiteral("2"));

    // The stopped drain neither answers nor terminates a second time.
    advance(70s);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(analytics.named(QStringLiteral("mac_quit_uploads_drained")).size(), 1u);
    EXPECT_EQ(analytics.named(QStringLiteral("app_quit")).size(), 1u);
    EXPECT_TRUE(restart.asked.empty());
}

TEST_F(QuitControllerTest, ProcessEndingElsewhereDuringTheDrainStopsItQuietly)
{
    uploads.inFlight = 1;
    alerts.answers = {0};
    controller->requestQuit(QuitController::Source::menu);
    advance(2s);
    // Qt's aboutToQuit from another path (a signal handler's quit).
    controller->applicationWillTerminate();
    EXPECT_EQ(controller->state(), QuitController::State::terminated);
    EXPECT_EQ(inhibitor.held, 0);
    advance(70s);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(analytics.named(QStringLiteral("mac_quit_uploads_drained")).empty());
    EXPECT_EQ(uploads.inFlight, 1);
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(alerts.shown.size(), 1u);
}

TEST_F(QuitControllerTest, SessionEndWhileTheAlertIsUpKeepsTheRecordingAndQuits)
{
    recording.recording = true;
    alerts.answers = {-1};
    alerts.during = [this] { controller->sessionEnding(); };

    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(alerts.dismissals, 1);
    EXPECT_EQ(recording.stops, 1);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(analytics.named(QStringLiteral("mac_quit_while_recording_cancelled")).empty());
}

TEST_F(QuitControllerTest, SessionEndWithoutAQuitAsksNothing)
{
    recording.recording = true;
    uploads.inFlight = 1;
    controller->sessionEnding();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(recording.stops, 1); // handed to the queue, not discarded
    EXPECT_EQ(uploads.inFlight, 1);
    EXPECT_EQ(terminations, 1);
    controller->sessionEnding();
    EXPECT_EQ(terminations, 1);
}

TEST_F(QuitControllerTest, SheetAndRestartCoordinatorSeeEveryDecision)
{
    sheet.shown = true;
    // A pending restart keeps "later" and turns "now" into cancel when it
    // cannot relaunch.
    restart.filter = [](TerminateReply reply) {
        return reply == TerminateReply::now ? TerminateReply::cancel : reply;
    };
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(restart.seen, std::vector<TerminateReply>{TerminateReply::now});
    EXPECT_EQ(sheet.decisions, std::vector<TerminateReply>{TerminateReply::cancel});
    EXPECT_EQ(sheet.decidedAttempt, sheet.attempt);
    EXPECT_EQ(controller->state(), QuitController::State::idle);

    // A deferred answer the coordinator turns down keeps the app running.
    restart.filter = nullptr;
    restart.preparesRelaunch = false;
    uploads.inFlight = 1;
    alerts.answers = {0};
    uploadsEndAfter(1s);
    controller->requestQuit(QuitController::Source::menu);
    EXPECT_EQ(restart.seen.back(), TerminateReply::later);
    advance(2s);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(sheet.replies, std::vector<bool>{false});
    EXPECT_EQ(controller->state(), QuitController::State::idle);
    EXPECT_EQ(inhibitor.held, 0);
}

// The real alert: a warning message box whose buttons keep their order and
// their texts ("Wait & Quit" with its ampersand), the first the default and
// Escape the last.
TEST(MessageBoxQuitAlertPresenterTest, ShowsTheTextsAndAnswersTheChosenButton)
{
    MessageBoxQuitAlertPresenter presenter;
    const QuitAlert alert = QuitController::uploadsAlert(2);

    struct Seen {
        QString text;
        QString informative;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    } seen;
    const auto answerWith = [&](std::function<void(QMessageBox *)> act) {
        QTimer::singleShot(0, [&, act] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen.text = box->text();
            seen.informative = box->informativeText();
            seen.icon = box->icon();
            seen.buttons.clear();
            // What the button shows and says: "&" marks a mnemonic there.
            for (QAbstractButton *button : box->buttons())
                seen.buttons << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
            act(box);
        });
    };

    answerWith([](QMessageBox *box) { box->buttons().at(1)->click(); });
    EXPECT_EQ(presenter.run(alert), 1);
    EXPECT_EQ(seen.text, alert.message);
    EXPECT_EQ(seen.informative, alert.informativeText);
    EXPECT_EQ(seen.buttons.join(u'|').toStdString(), alert.buttons.join(u'|').toStdString());
    EXPECT_EQ(seen.icon, QMessageBox::Warning);

    answerWith([](QMessageBox *box) { box->defaultButton()->click(); });
    EXPECT_EQ(presenter.run(alert), 0);

    answerWith([](QMessageBox *box) { box->escapeButton()->click(); });
    EXPECT_EQ(presenter.run(alert), 2);

    answerWith([&](QMessageBox *) { presenter.dismiss(); });
    EXPECT_EQ(presenter.run(alert), -1);
}

} // namespace
} // namespace zelm::desktop
