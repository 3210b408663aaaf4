/*
 * Drives a RecordingSession from start to upload over fake audio devices and a virtual clock, and
 * checks what it tells its neighbours. The fixture hands the session callbacks that append to
 * lists, so a test acts, runs the due tasks with settle() and compares the lists. Work that the
 * session puts off stays pending until settle() runs, which lets tests look at the states in
 * between. A table of step strings covers the plain transitions; separate tests cover permissions,
 * failing devices, a full disk and the live transcript.
 */
#include "../capture/FileSizeLimit.h"
#include "../capture/RecorderFixture.h"
#include "../speech/SpokenAudio.h"
#include "Wait.h"

#include "recording/capture/SystemAudioCapture.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/session/RecordingSession.h"
#include "recording/speech/SpeechTranscriber.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>

#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>

namespace zelm::recording::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The test's single view of a state that the code spreads over the recorder's state and the
// session's flags; SessionFixture::phase() works it out.
enum class Phase { Idle, Starting, Recording, Paused, Stopping };

const char *phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Idle: return "Idle";
    case Phase::Starting: return "Starting";
    case Phase::Recording: return "Recording";
    case Phase::Paused: return "Paused";
    case Phase::Stopping: return "Stopping";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new phase is not named here.
    return "?";
}

// One call of the session's track callback, kept in the order of arrival.
struct Tracked {
    QString name;
    QMap<QString, QString> metadata;
};

// Builds the session on RecorderFixture's recorder, fake devices and scheduler, and stands in for
// the rest of the application. Tests set the neighbours' state before they act and read the
// recorded lists afterwards.
class SessionFixture : public RecorderFixture {
protected:
    // Declared before the session, which holds a raw pointer to it, so that the session is
    // destroyed first.
    std::unique_ptr<SpeechTranscriber> transcriber;
    std::unique_ptr<RecordingSession> session;

    // What the neighbours saw.
    std::vector<Tracked> tracked;
    QStringList alerts;
    QStringList notices; // "title|body"
    std::vector<RecordingSession::Access> speechStatus;
    QStringList console;
    QStringList logs;
    QStringList finalized; // "id|durationMs|transcript or -"
    QStringList uploads;
    QStringList navigations;
    std::vector<bool> taskbar;
    std::vector<RecordingSession::Access> systemAudioStatus;
    std::vector<RecordingSession::Access> microphoneStatus;
    // Two different things are counted: a prompt is the session's own notice that the microphone
    // is blocked, a request asks for access and waits for an answer.
    int microphonePrompts = 0;
    int microphoneRequests = 0;

    // The neighbours' state.
    bool messaging = false;
    // Blocks a start only while messaging is true as well.
    bool voiceCall = false;
    bool connected = true;
    RecordingSession::Access microphone = RecordingSession::Access::granted;
    // The answer the next access request gives. It matters only when microphone is unknown, since
    // the other two values are settled without asking.
    bool microphoneAnswer = true;

    // No speech model: the recording runs without a live transcript.
    virtual SpeechTranscriberOptions speechOptions()
    {
        SpeechTranscriberOptions options;
        // A directory that this fixture does not create, so the transcriber finds no model even on
        // a machine that has one installed.
        options.modelDirectory = dir.path() + QStringLiteral("/no-model");
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.scheduler = &scheduler;
        options.console = [](const QString &) {};
        return options;
    }

    // Runs after construction, so the call to speechOptions() reaches a derived fixture's
    // override. The callbacks capture this, and the session that holds them is dropped in TearDown
    // while the fixture is still whole.
    void SetUp() override
    {
        RecorderFixture::SetUp();
        transcriber = std::make_unique<SpeechTranscriber>(speechOptions());
        RecordingSession::Dependencies deps;
        deps.recorder = recorder.get();
        deps.transcriber = transcriber.get();
        deps.scheduler = &scheduler;
        // Each call makes a new capture over the same fake devices, so a test that alters
        // devices.monitor also reaches captures made later.
        deps.makeSystemAudioCapture = [this] {
            return std::make_unique<SystemAudioCapture>(&devices, &crashReporter, &scheduler);
        };
        deps.finalizeRecording = [this](const QString &id, double ms, const std::optional<QString> &t) {
            // A missing transcript is written as "-", which keeps it apart from an empty one:
            // "id|2000|-" against "id|2000|".
            finalized << id + QLatin1Char('|') + decimalText(ms) + QLatin1Char('|') + t.value_or(QStringLiteral("-"));
        };
        deps.startUpload = [this](const QString &id) { uploads << id; };
        deps.beginUploadNavigation = [this](const QString &id) { navigations << id; };
        deps.isMessaging = [this] { return messaging; };
        deps.hasVoiceCall = [this] { return voiceCall; };
        deps.isConnected = [this] { return connected; };
        deps.showAlert = [this](const QString &text, const QString &) { alerts << text; };
        deps.notifyUser = [this](const QString &title, const QString &body) {
            notices << title + QLatin1Char('|') + body;
        };
        deps.storeSpeechRecognitionStatus = [this](RecordingSession::Access a) { speechStatus.push_back(a); };
        deps.checkMicrophone = [this] { return microphone; };
        // The answer is also stored in microphone, so a check made after the request agrees with
        // what the user chose.
        deps.requestMicrophoneAccess = [this]() -> QCoro::Task<bool> {
            ++microphoneRequests;
            microphone = microphoneAnswer ? RecordingSession::Access::granted : RecordingSession::Access::denied;
            co_return microphoneAnswer;
        };
        deps.storeMicrophoneStatus = [this](RecordingSession::Access a) { microphoneStatus.push_back(a); };
        deps.promptForMicrophone = [this] { ++microphonePrompts; };
        deps.storeSystemAudioStatus = [this](RecordingSession::Access a) { systemAudioStatus.push_back(a); };
        deps.setTaskbarRecording = [this](bool on) { taskbar.push_back(on); };
        deps.track = [this](const QString &name, const QMap<QString, QString> &m) { tracked.push_back({name, m}); };
        deps.log = [this](const QString &message, RecordingSession::LogLevel) { logs << message; };
        deps.console = [this](const QString &line) { console << line; };
        session = std::make_unique<RecordingSession>(std::move(deps));
    }

    // The reverse of SetUp: the session points at the transcriber and the recorder, so it goes
    // first and the recorder's fixture last.
    void TearDown() override
    {
        session.reset();
        transcriber.reset();
        RecorderFixture::TearDown();
    }

    // Runs every task that is due now (virtual time does not move).
    void settle()
    {
        // Queued Qt events can add scheduler tasks and tasks can queue events, so the two take
        // turns until nothing is due. The limit of 50 rounds keeps a task that is always due again
        // from hanging the test.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            if (!scheduler.hasDue())
                break;
            scheduler.runDue();
        }
    }

    // The recorder's own state decides first; only when it is idle do the session's flags tell
    // Stopping, Starting and Idle apart. Each branch also expects the flags and the recording id
    // to agree with it, so every call checks the session's consistency as well.
    Phase phase() const
    {
        // The id is present while starting, recording and paused, and gone once a stop has begun.
        const bool id = session->menuRecordingID().has_value();
        switch (recorder->state()) {
        case AudioRecorder::State::recording:
            EXPECT_TRUE(id && !session->isStarting() && !session->isStopping());
            return Phase::Recording;
        case AudioRecorder::State::paused:
            EXPECT_TRUE(id && !session->isStarting() && !session->isStopping());
            return Phase::Paused;
        case AudioRecorder::State::idle:
            break;
        }
        if (session->isStopping()) {
            // A stop has already handed its id over to the upload, so the session must show none
            // while the task is still pending.
            EXPECT_FALSE(id || session->isStarting());
            return Phase::Stopping;
        }
        if (session->isStarting()) {
            EXPECT_TRUE(id);
            return Phase::Starting;
        }
        EXPECT_FALSE(id);
        return Phase::Idle;
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const Tracked &t : tracked)
            names << t.name;
        return names;
    }

    // Returns the first event of that name, or null. The pointer leads into tracked, so it must
    // not be used after another event has been added, which can move the vector's storage.
    const Tracked *event(const QString &name) const
    {
        for (const Tracked &t : tracked)
            if (t.name == name)
                return &t;
        return nullptr;
    }
};

// Steps of the table: s start, r run due tasks, p toggle pause, t stop and
// upload, c cancel, a advance one second of recording.
struct Row {
    const char *name;
    const char *steps;
    Phase phase;
    QStringList events;
    // Serves for the uploads too: each finalised recording must be uploaded exactly once.
    int finalizedCount;
    // Files the recorder had begun and then discarded. A cancel before recording begins leaves
    // this at 0.
    int cancelledFiles;
};

// Joins the session fixture with a table row, so each row runs on a fresh session.
class SessionTable : public SessionFixture, public ::testing::WithParamInterface<Row> {};

// Plays the step letters in order and then compares the end state. For "sratr": s accepts the
// start, r makes it record, a adds a second, t begins the stop and the last r finishes it, which
// leaves Idle, one upload and the events started and stopped.
TEST_P(SessionTable, EndsInItsStateWithItsEvents)
{
    const Row &row = GetParam();
    for (const char *step = row.steps; *step; ++step) {
        switch (*step) {
        case 's': session->startRecording(); break;
        case 'r': settle(); break;
        case 'p': session->togglePause(); break;
        case 't': session->stopAndUpload(); break;
        case 'c': session->cancelRecording(); break;
        case 'a': advanceSeconds(1.0); break;
        }
    }
    EXPECT_EQ(phase(), row.phase) << phaseName(phase()) << " instead of " << phaseName(row.phase);
    // A session that is stopping must refuse a new start too, although its recorder is already
    // idle.
    EXPECT_EQ(session->canStartRecording(), row.phase == Phase::Idle);
    EXPECT_EQ(session->isRecording(), row.phase == Phase::Recording || row.phase == Phase::Paused);
    EXPECT_EQ(eventNames(), row.events);
    EXPECT_EQ(finalized.size(), row.finalizedCount) << finalized.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(uploads.size(), row.finalizedCount);
    EXPECT_EQ(int(registry.cancelled.size()), row.cancelledFiles);
}

// The exact names the session passes to track, shared by the table and the tests below.
const QString started = QStringLiteral("mac_recording_started");
const QString paused = QStringLiteral("mac_recording_paused");
const QString resumed = QStringLiteral("mac_recording_resumed");
const QString stopped = QStringLiteral("mac_recording_stopped");
const QString cancelled = QStringLiteral("mac_recording_cancelled");

// Where r stands decides most rows. In "st" the stop finds nothing recording and is ignored, not
// remembered, so "str" still ends up recording. In "scr" the cancel comes before the start task,
// so no file is begun and none is discarded. In "sratcr" the cancel is tracked at once but the
// stop only when its task runs, hence cancelled before stopped, and the file is still uploaded.
INSTANTIATE_TEST_SUITE_P(
    Transitions, SessionTable,
    ::testing::Values(
        Row{"AcceptedStartIsStarting", "s", Phase::Starting, {}, 0, 0},
        Row{"StartRunsToRecording", "sr", Phase::Recording, {started}, 0, 0},
        Row{"PauseFromRecording", "srp", Phase::Paused, {started, paused}, 0, 0},
        Row{"ResumeFromPaused", "srpp", Phase::Recording, {started, paused, resumed}, 0, 0},
        Row{"StopWhileStartingDoesNothing", "st", Phase::Starting, {}, 0, 0},
        Row{"StopWhileStartingThenRecordsNormally", "str", Phase::Recording, {started}, 0, 0},
        Row{"CancelWhileStartingNeverRecords", "scr", Phase::Idle, {cancelled}, 0, 0},
        Row{"StopIsStoppingUntilTheTaskRuns", "srat", Phase::Stopping, {started}, 0, 0},
        Row{"StopFinalisesAndUploads", "sratr", Phase::Idle, {started, stopped}, 1, 0},
        Row{"PauseThenStopUploads", "srapatr", Phase::Idle, {started, paused, stopped}, 1, 0},
        Row{"CancelWhileRecordingDiscardsTheFile", "srac", Phase::Idle, {started, cancelled}, 0, 1},
        Row{"CancelWhilePausedDiscardsTheFile", "srapc", Phase::Idle, {started, paused, cancelled}, 0, 1},
        Row{"CancelWhileStoppingStillUploads", "sratcr", Phase::Idle, {started, cancelled, stopped}, 1, 0},
        Row{"CancelWhenIdleStillSaysCancelled", "c", Phase::Idle, {cancelled}, 0, 0},
        Row{"ToggleWhenIdleDoesNothing", "p", Phase::Idle, {}, 0, 0},
        Row{"SecondStartWhileRecordingIsRefused", "srsr", Phase::Recording, {started}, 0, 0},
        Row{"StartAgainAfterStop", "sratrsr", Phase::Recording, {started, stopped, started}, 1, 0}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST_F(SessionFixture, AcceptedStartReportsOnceRecordingAndMarksTheTaskbar)
{
    int startedCalls = 0;
    // The failure callback must stay silent in a good start, so calling it fails the test.
    EXPECT_TRUE(session->startRecording([&] { ++startedCalls; }, [](const QString &) { ADD_FAILURE(); }));
    EXPECT_FALSE(session->startRecording()) << "a second start is refused at once";
    EXPECT_EQ(startedCalls, 0) << "the start runs on a later turn";
    settle();
    EXPECT_EQ(startedCalls, 1);
    EXPECT_THAT(taskbar, ElementsAre(true));
    // Fetched and read before the stop adds its own event to tracked.
    const Tracked *event = this->event(started);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->metadata.value(QStringLiteral("transcription")), QStringLiteral("off"));
    EXPECT_EQ(event->metadata.value(QStringLiteral("systemAudio")), QStringLiteral("on"));
    EXPECT_THAT(systemAudioStatus, ElementsAre(RecordingSession::Access::granted));
    EXPECT_TRUE(console.contains(QStringLiteral("[RecordingSession] System audio capture active")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[RecordingSession] Transcription skipped: authorized=false available=false")));
    EXPECT_THAT(speechStatus, ElementsAre(RecordingSession::Access::denied)) << "no speech model here";

    // A fractional length, so the duration below is not a whole number of seconds.
    advanceSeconds(61.25);
    session->stopAndUpload();
    EXPECT_THAT(taskbar, ElementsAre(true, false)) << "the mark goes before the slow part";
    // Checked before settle(): the upload's page is opened by stopAndUpload() itself, while the
    // finalising waits for the task.
    ASSERT_EQ(navigations.size(), 1);
    settle();
    ASSERT_EQ(finalized.size(), 1);
    const Tracked *stop = this->event(stopped);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->metadata.value(QStringLiteral("hasTranscript")), QStringLiteral("false"));
    EXPECT_EQ(stop->metadata.value(QStringLiteral("systemAudio")), QStringLiteral("on"));
    const QStringList parts = finalized.first().split(QLatin1Char('|'));
    EXPECT_EQ(parts[0], navigations.first());
    // Compared as text: the tracked event and the finalised entry must carry the same duration,
    // written the same way.
    EXPECT_EQ(parts[1], stop->metadata.value(QStringLiteral("durationMs")));
    EXPECT_EQ(parts[2], QStringLiteral("-")) << "an empty transcript is not stored";
    EXPECT_EQ(uploads, QStringList{parts[0]});
    EXPECT_FALSE(session->hasSystemAudioCapture());
    EXPECT_FALSE(devices.monitor->running.load()) << "system audio stopped with the recording";
}

TEST_F(SessionFixture, SystemAudioFailingLeavesTheMicrophoneRecording)
{
    // Only the monitor source refuses to start; the microphone's fake input is left working.
    devices.monitor->startError = QStringLiteral("no monitor source");
    session->startRecording();
    settle();
    EXPECT_EQ(phase(), Phase::Recording);
    EXPECT_THAT(systemAudioStatus, ElementsAre(RecordingSession::Access::denied));
    const Tracked *event = this->event(started);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->metadata.value(QStringLiteral("systemAudio")), QStringLiteral("off"));
    EXPECT_TRUE(std::any_of(console.begin(), console.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("[RecordingSession] System audio unavailable, continuing with mic only: "));
    }));
}

TEST_F(SessionFixture, RecorderFailureReportsAndReturnsToIdle)
{
    // Here the microphone itself refuses, which ends the whole attempt, unlike a failing system
    // audio source.
    devices.input->startError = QStringLiteral("device busy");
    QStringList failures;
    int startedCalls = 0;
    session->startRecording([&] { ++startedCalls; }, [&](const QString &error) { failures << error; });
    settle();
    EXPECT_EQ(phase(), Phase::Idle);
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(startedCalls, 0);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs.first().startsWith(QStringLiteral("Failed to start recording: ")));
    EXPECT_THAT(eventNames(), IsEmpty());
    // Empty, not true then false: the taskbar is marked only after the recorder has really
    // started.
    EXPECT_TRUE(taskbar.empty());
    EXPECT_FALSE(session->hasSystemAudioCapture());
    // A failed start may not leave the system audio source running behind it.
    EXPECT_FALSE(devices.monitor->running.load());
    EXPECT_TRUE(session->canStartRecording());
}

// Both starts are accepted before any task runs. When the first one's task comes up, it must see
// that its attempt was cancelled and neither report a start nor disturb the second attempt.
TEST_F(SessionFixture, CancelThenNewStartLeavesTheNewAttemptAlone)
{
    int firstStarted = 0;
    int secondStarted = 0;
    session->startRecording([&] { ++firstStarted; });
    session->cancelRecording();
    session->startRecording([&] { ++secondStarted; });
    settle();
    EXPECT_EQ(firstStarted, 0);
    EXPECT_EQ(secondStarted, 1);
    EXPECT_EQ(phase(), Phase::Recording);
    EXPECT_TRUE(session->hasSystemAudioCapture());
    // The cancelled attempt never got as far as beginning a file.
    EXPECT_EQ(registry.begun.size(), 1u);
}

TEST_F(SessionFixture, MaximumDurationStopsAndUploads)
{
    session->startRecording();
    settle();
    // One second past the limit, with no call to stop: the session has to end the recording by
    // itself, and it does so by uploading and not by discarding.
    advanceSeconds(AudioRecorder::maxDuration + 1);
    settle();
    EXPECT_EQ(phase(), Phase::Idle);
    EXPECT_EQ(finalized.size(), 1);
    EXPECT_EQ(uploads.size(), 1);
    EXPECT_EQ(eventNames(), (QStringList{started, stopped}));
}

// The file is complete once a stop has it: a cancel that comes while its
// transcript drains neither loses nor half-finalises it.
TEST_F(SessionFixture, CancelWhileStoppingKeepsWhatIsBeingUploaded)
{
    // The spy counts the signal so that the cancel can be shown neither to suppress it nor to
    // cause a second one.
    QSignalSpy queued(session.get(), &RecordingSession::recordingQueued);
    session->startRecording();
    settle();
    advanceSeconds(2);
    session->stopAndUpload();
    // value(0) gives an empty string when the list is empty, where first() would be invalid; the
    // next line then fails cleanly.
    const QString id = navigations.value(0);
    ASSERT_FALSE(id.isEmpty());
    session->cancelRecording();
    EXPECT_EQ(phase(), Phase::Stopping) << "the drain still finishes";
    settle();
    EXPECT_EQ(phase(), Phase::Idle);
    ASSERT_EQ(finalized.size(), 1);
    EXPECT_TRUE(finalized.first().startsWith(id + QLatin1Char('|')));
    EXPECT_EQ(uploads, QStringList{id});
    EXPECT_TRUE(registry.cancelled.empty());
    EXPECT_EQ(queued.count(), 1);
}

// Whoever hears the session's change (the voice call, the pages) reads the
// session then: each change must show the microphone as it is, never a
// state half way through an operation.
TEST_F(SessionFixture, EveryPublishedChangeShowsTheMicrophoneAsItIs)
{
    // The steps use the same letters as the table. Each string ends idle, so one session can serve
    // all the cases in turn.
    struct Case {
        const char *name;
        const char *steps;
    };
    for (const Case &c : {Case{"cancel while recording", "sracr"}, Case{"cancel while paused", "srapcr"},
                          Case{"cancel while starting", "scr"}, Case{"stop", "sratr"},
                          Case{"cancel while stopping", "sratcr"}}) {
        SCOPED_TRACE(c.name);
        std::vector<bool> busy;
        auto connection = QObject::connect(session.get(), &RecordingSession::changed, [&] {
            // Runs inside the signal's emission, so it records what a listener would read at that
            // very moment and not the state after the step.
            busy.push_back(session->isRecording() || session->isStarting() || session->isStopping());
        });
        for (const char *step = c.steps; *step; ++step) {
            // Marks where this step's changes begin, so the check after a stop looks only at the
            // changes that the stop itself published.
            const std::size_t before = busy.size();
            switch (*step) {
            case 's': session->startRecording(); break;
            case 'r': settle(); break;
            case 'p': session->togglePause(); break;
            case 't': session->stopAndUpload(); break;
            case 'c': session->cancelRecording(); break;
            case 'a': advanceSeconds(1.0); break;
            }
            // A stop keeps the microphone until its task is done: no change
            // in between may show it free.
            if (*step == 't') {
                for (std::size_t i = before; i < busy.size(); ++i)
                    EXPECT_TRUE(busy[i]) << "change " << i << " of the stop shows the microphone free";
            }
        }
        // The lambda refers to busy, which ends with this round, so it must not stay connected for
        // the next one.
        QObject::disconnect(connection);
        ASSERT_FALSE(busy.empty());
        // Listeners read the session only when it announces a change; if the last announcement
        // still said busy, they would go on believing it.
        EXPECT_FALSE(busy.back()) << "the last change still shows the microphone busy";
        EXPECT_EQ(phase(), Phase::Idle);
    }
}

// The one-action start and its checks.
TEST_F(SessionFixture, LiveCallInTheMessagingInterfaceBlocksWithAnAlert)
{
    messaging = true;
    voiceCall = true;
    EXPECT_FALSE(session->canStartRecording());
    session->startRecordingWithPermissions();
    settle();
    EXPECT_EQ(alerts, QStringList{QStringLiteral("End Diri Rezo before starting a recording")});
    // The refusal comes before the headless start is tracked, so not even that event appears.
    EXPECT_THAT(eventNames(), IsEmpty());
    EXPECT_EQ(phase(), Phase::Idle);

    messaging = false; // a call outside the messaging interface does not block
    EXPECT_TRUE(session->canStartRecording());
    session->startRecordingWithPermissions();
    settle();
    EXPECT_EQ(phase(), Phase::Recording);
}

TEST_F(SessionFixture, OfflineStartDoesNothingAtAll)
{
    // The connection is checked before the start is tracked and before the microphone is looked
    // at, so there is no event, no prompt and no alert to expect.
    connected = false;
    session->startRecordingWithPermissions();
    settle();
    EXPECT_EQ(phase(), Phase::Idle);
    EXPECT_THAT(eventNames(), IsEmpty());
    EXPECT_EQ(microphonePrompts, 0);
}

// Granted starts without asking and denied goes straight to the prompt. Unknown asks once, and the
// answer then leads to the same two outcomes: yes records, no prompts. The prompts and requests
// columns tell these paths apart, for example 1 and 1 for unknown answered with no.
TEST_F(SessionFixture, MicrophoneAnswersDecideTheStart)
{
    struct Case {
        RecordingSession::Access check;
        bool answer;
        Phase phase;
        QString event;
        int prompts;
        int requests;
    };
    const std::vector<Case> cases{
        {RecordingSession::Access::granted, true, Phase::Recording, QStringLiteral("mac_recording_start_headless"), 0, 0},
        {RecordingSession::Access::denied, true, Phase::Idle, QStringLiteral("mac_recording_blocked_no_mic_headless"), 1, 0},
        {RecordingSession::Access::unknown, true, Phase::Recording, QStringLiteral("mac_recording_start_headless"), 0, 1},
        {RecordingSession::Access::unknown, false, Phase::Idle, QStringLiteral("mac_recording_blocked_no_mic_headless"), 1, 1},
    };
    for (const Case &c : cases) {
        // Ends whatever the previous case left recording. A cancel is tracked even when idle, so
        // tracked is cleared only after it.
        session->cancelRecording();
        settle();
        tracked.clear();
        microphonePrompts = 0;
        microphoneRequests = 0;
        microphone = c.check;
        microphoneAnswer = c.answer;
        session->startRecordingWithPermissions();
        settle();
        EXPECT_EQ(phase(), c.phase) << int(c.check) << c.answer;
        // Looks for the event among others, because a start that succeeds also tracks
        // mac_recording_started.
        EXPECT_TRUE(eventNames().contains(c.event)) << eventNames().join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(microphonePrompts, c.prompts);
        EXPECT_EQ(microphoneRequests, c.requests);
    }
    EXPECT_FALSE(microphoneStatus.empty()) << "the answer reaches the permissions model";
}

TEST_F(SessionFixture, HeadlessStartIsTrackedEvenWhenRefused)
{
    session->startRecording();
    settle();
    tracked.clear();
    // Checked without settle(): the event is tracked within the call itself, although a recording
    // is already running. No second started event follows it.
    session->startRecordingWithPermissions();
    EXPECT_EQ(eventNames(), QStringList{QStringLiteral("mac_recording_start_headless")});
}

TEST_F(SessionFixture, PauseDropsSystemAudioAndResumeForwardsItAgain)
{
    session->startRecording();
    settle();
    const float sample[] = {0.5f};
    ASSERT_TRUE(devices.monitor->running.load());
    session->togglePause();
    EXPECT_EQ(phase(), Phase::Paused);
    session->togglePause();
    EXPECT_EQ(phase(), Phase::Recording);
    // Delivered only after the resume, so a filled queue shows that forwarding is on again. The
    // side where it stays off is checked in FailedResumeStaysPausedAndTellsTheUser.
    devices.monitor->deliver(sample, 1);
    EXPECT_GT(recorder->systemAudioPlayerNode()->queuedFrames(), 0) << "forwarded again after resume";
}

// The microphone goes away mid-recording: the recording stops at once and
// keeps what the file holds, its duration is the audio written, not the
// clock that ran on, and the user is told. A word that comes late about
// a recording already over changes nothing.
TEST_F(SessionFixture, InputEndingStopsAndKeepsWhatWasCaptured)
{
    session->startRecording();
    settle();
    ASSERT_EQ(phase(), Phase::Recording);
    // 52096 frames, about 1.085 s at 48000 Hz. This is no whole number of 4096-frame blocks, so
    // the stop must also write the rest that does not fill a block.
    feed(0.25f, 48000 + 4096);
    advanceSeconds(5);
    // A copy, because the next recording may install its own callback. The copy still belongs to
    // this recording and is used again below as the late word.
    const platform::AudioStreamEndedCallback ended = devices.input->onEnded;
    ASSERT_TRUE(ended) << "the recorder listens for its input ending";
    // The fake input is marked as stopped before the callback runs, as it is with a device that
    // has gone.
    devices.input->running.store(false);
    ended(QStringLiteral("the microphone was removed"));
    EXPECT_EQ(phase(), Phase::Recording) << "told on the main thread's next turn";
    settle();
    EXPECT_EQ(phase(), Phase::Idle);
    EXPECT_THAT(taskbar, ElementsAre(true, false));
    ASSERT_EQ(finalized.size(), 1);
    const QStringList parts = finalized.first().split(QLatin1Char('|'));
    // 52096 frames give 1085.33 ms, although the clock has moved on by 5 seconds.
    EXPECT_NEAR(parts[1].toDouble(), (48000 + 4096) * 1000.0 / 48000, 0.01);
    EXPECT_EQ(uploads, QStringList{parts[0]});
    const auto file = WavFile::read(registry.begun.front().path);
    // Two bytes for each frame of 16-bit mono: 104192 bytes.
    EXPECT_EQ(file.dataSize(), std::uint32_t((48000 + 4096) * 2));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Recording stopped|")));
    EXPECT_TRUE(notices.first().contains(QStringLiteral("0:01"))) << "the time the file holds";
    EXPECT_TRUE(logs.contains(QStringLiteral("Recording stopped: its audio input ended: the microphone was removed")));

    session->startRecording();
    settle();
    ASSERT_EQ(phase(), Phase::Recording);
    // The callback kept from the first recording is called while the second one runs.
    ended(QStringLiteral("late"));
    settle();
    EXPECT_EQ(phase(), Phase::Recording) << "the old recording's word does not stop the new one";
    EXPECT_EQ(notices.size(), 1);
}

// A resume the microphone refuses stays paused, is not counted as a resume,
// keeps system audio out, and says so.
TEST_F(SessionFixture, FailedResumeStaysPausedAndTellsTheUser)
{
    session->startRecording();
    settle();
    session->togglePause();
    // Only the resume fails; the input's earlier start and pause went through.
    devices.input->resumeError = QStringLiteral("device gone");
    session->togglePause();
    EXPECT_EQ(phase(), Phase::Paused);
    EXPECT_FALSE(eventNames().contains(QStringLiteral("mac_recording_resumed")));
    // The second toggle must raise exactly one alert and the first none.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("The recording could not be resumed")});
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to resume recording: device gone")));
    const float sample[] = {0.5f};
    devices.monitor->deliver(sample, 1);
    EXPECT_EQ(recorder->systemAudioPlayerNode()->queuedFrames(), 0) << "system audio stays out while paused";

    // The failure leaves the recording usable: the same toggle succeeds once the device agrees.
    devices.input->resumeError.clear();
    session->togglePause();
    EXPECT_EQ(phase(), Phase::Recording);
    EXPECT_TRUE(eventNames().contains(QStringLiteral("mac_recording_resumed")));
}

// The disk refuses the file mid-recording (here the process's file size
// limit, which fails the write as a full disk does): the recording stops at
// once rather than run on with nothing reaching the file, keeps what the
// file holds with the duration of that audio, and the user is told why.
TEST_F(SessionFixture, AFailedWriteStopsAndKeepsWhatTheFileHolds)
{
    session->startRecording();
    settle();
    ASSERT_EQ(phase(), Phase::Recording);
    // 48000 frames hold 11 whole blocks of 4096, which is 45056 frames. The other 2944 are not in
    // the file yet.
    feed(0.25f, 48000);
    const QString path = registry.begun.front().path;
    const qint64 written = QFileInfo(path).size();
    constexpr qsizetype block = 4096;
    // 44 header bytes and 45056 frames of 2 bytes make 90156.
    ASSERT_EQ(written, 44 + 48000 / block * block * 2) << "whole blocks reach the file";
    {
        // Room for one block more.
        const FileSizeLimit limit(rlim_t(written + block * 2));
        // Without the limit in force the write would succeed and the rest of the test would prove
        // nothing.
        ASSERT_TRUE(limit.isSet());
        // With the 2944 frames left over, this completes three more blocks. The first fits under
        // the limit and the second is refused.
        feed(0.25f, 3 * block);
    }
    advanceSeconds(5);
    EXPECT_EQ(phase(), Phase::Recording) << "told on the main thread's next turn";
    settle();
    EXPECT_EQ(phase(), Phase::Idle) << "the recording ran on with its file ended";
    EXPECT_THAT(taskbar, ElementsAre(true, false));

    // The 11 blocks from before and the one that still fitted: 12 * 4096 = 49152 frames, or 1024
    // ms.
    const qsizetype frames = (48000 / block + 1) * block;
    const auto file = WavFile::read(path);
    // The header must count just the blocks that were written, 98304 bytes, so that the kept file
    // can be read.
    EXPECT_EQ(file.dataSize(), std::uint32_t(frames * 2));
    EXPECT_EQ(QFileInfo(path).size(), 44 + frames * 2) << "nothing of the failed write is left behind";
    ASSERT_EQ(finalized.size(), 1);
    const QStringList parts = finalized.first().split(QLatin1Char('|'));
    EXPECT_NEAR(parts[1].toDouble(), frames * 1000.0 / 48000, 0.01) << "the audio the file holds, not the clock";
    EXPECT_EQ(uploads, QStringList{parts[0]});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Recording stopped|The recording could not be written")))
        << notices.first().toStdString();
    // EFBIG is the error a write gets beyond the process's file size limit. The expected text
    // comes from strerror, so it follows the system's own wording.
    EXPECT_TRUE(notices.first().contains(QString::fromLocal8Bit(std::strerror(EFBIG))));
    EXPECT_TRUE(notices.first().contains(QStringLiteral("The 0:01 recorded until then is kept")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Recording stopped: its file could not be written: ")
                              + QString::fromLocal8Bit(std::strerror(EFBIG))));
}

// The computer's sound ends mid-recording (the sound server restarted, or
// dropped the app's connection): the user is told, the microphone records
// on, and the sound is taken again once the server answers; the stop says
// whether the computer's sound was still in at the end.
TEST_F(SessionFixture, ComputerSoundThatEndsIsToldAndTakenAgainWhenTheServerIsBack)
{
    session->startRecording();
    settle();
    ASSERT_EQ(phase(), Phase::Recording);
    ASSERT_TRUE(session->hasSystemAudioCapture());
    // Kept for the whole test: the sound taken again later has to reach this same player.
    const auto player = recorder->systemAudioPlayerNode();
    ASSERT_TRUE(player);

    devices.monitor->running.store(false);
    // Set before the end is reported, so that attempts to reconnect fail until the error is
    // cleared.
    devices.monitor->startError = QStringLiteral("Connection refused");
    devices.monitor->onEnded(QStringLiteral("Connection terminated"));
    settle();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Computer sound left out of the recording|")));
    EXPECT_TRUE(notices.first().contains(QStringLiteral("Connection terminated")));
    EXPECT_EQ(phase(), Phase::Recording) << "the microphone records on";

    // Tried again while the server is away, then it answers.
    const int opened = devices.monitorsOpened;
    // Two seconds are enough for one further attempt and too short for two, as the count of opened
    // monitors shows.
    advanceSeconds(2);
    settle();
    EXPECT_EQ(devices.monitorsOpened, opened + 1);
    // A failed attempt is not told again; the user hears only of the loss and of the return.
    EXPECT_EQ(notices.size(), 1);
    devices.monitor->startError.clear();
    advanceSeconds(2);
    settle();
    EXPECT_EQ(devices.monitorsOpened, opened + 2);
    ASSERT_TRUE(devices.monitor->running.load()) << "the computer's sound is taken again";
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices.last().startsWith(QStringLiteral("Computer sound back in the recording|")));
    // Measured first, so that the comparison counts just the two frames delivered next.
    const qsizetype before = player->queuedFrames();
    const float sample[] = {0.5f, 0.5f};
    devices.monitor->deliver(sample, 2);
    EXPECT_EQ(player->queuedFrames(), before + 2) << "it reaches the recording's mix again";

    // Gone again and not back when the recording stops.
    devices.monitor->running.store(false);
    devices.monitor->startError = QStringLiteral("Connection refused");
    // The second loss must be noticed through the reconnected monitor, not only through the first
    // one.
    devices.monitor->onEnded(QStringLiteral("Connection terminated"));
    settle();
    advanceSeconds(1);
    session->stopAndUpload();
    settle();
    const Tracked *stop = event(stopped);
    ASSERT_TRUE(stop);
    // The event gives the state at the end: sound that was captured for part of the recording but
    // is missing at the stop counts as off.
    EXPECT_EQ(stop->metadata.value(QStringLiteral("systemAudio")), QStringLiteral("off"));
    const int afterStop = devices.monitorsOpened;
    // Much longer than the gap between attempts seen above, so a retry left pending by the stop
    // would show up in the count.
    advanceSeconds(10);
    settle();
    EXPECT_EQ(devices.monitorsOpened, afterStop) << "no reconnection after the recording";
    // Lost, back, and lost again.
    EXPECT_EQ(notices.size(), 3);
}

// The session with the installed speech model.
class SessionWithSpeechTest : public SessionFixture {
protected:
    // Sets no model directory, so the transcriber looks where it does by default. Base SetUp()
    // calls this in place of the version that rules a model out.
    SpeechTranscriberOptions speechOptions() override
    {
        SpeechTranscriberOptions options;
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.scheduler = &scheduler;
        options.console = [](const QString &) {};
        return options;
    }

    // The recogniser paces itself on real time.
    bool runRealTimeUntil(const std::function<bool()> &done)
    {
        // The virtual clock follows real time here, because the recogniser does real work that
        // settle() would not wait for. It gives up after 120 seconds.
        return zelm::test::pumpUntil(scheduler, done, std::chrono::seconds(120),
                                     zelm::test::VirtualTime::followsRealTime);
    }
};

// Speech recorded through the session reaches the finalised entry as its
// transcript, and the stop says the recording has one.
TEST_F(SessionWithSpeechTest, TheLiveTranscriptTravelsWithTheFinalisedRecording)
{
    // Spoken text with known words gives the test something to look for in the transcript.
    SpokenAudio speech = speak(QStringLiteral("hello world this is a test"));
    if (speech.samples.empty())
        GTEST_SKIP() << "espeak-ng is not installed";
    if (!transcriber->isAvailable())
        GTEST_SKIP() << "the speech model is not installed";
    // Begins empty at the speech's rate; silence before and after sets the words off from the
    // start and the end of the recording.
    SpokenAudio audio{{}, speech.sampleRate};
    audio.appendSilence(0.5);
    audio.append(speech);
    audio.appendSilence(1.5);
    // The input runs at the speech's own rate, as a device may.
    devices.input->format = {audio.sampleRate, 1};

    session->startRecording();
    // Waits for the recorder's buffer handler to be in place, since audio delivered earlier would
    // not reach the transcriber.
    ASSERT_TRUE(runRealTimeUntil([&] { return recorder->hasOnAudioBuffer(); })) << "no live transcription";
    std::vector<float> frames;
    frames.reserve(audio.samples.size());
    // Dividing by 32768 maps 16-bit samples into the range from -1 up to just below 1: -32768
    // becomes -1.0 and 16384 becomes 0.5.
    for (const qint16 sample : audio.samples)
        frames.push_back(float(sample) / 32768.0f);
    // All the audio arrives at once, so the recogniser still has most of it to work through when
    // the stop is called.
    devices.input->deliver(frames);

    session->stopAndUpload();
    // The entry is finalised only after the transcript has drained, so its arrival also means that
    // the text is complete.
    ASSERT_TRUE(runRealTimeUntil([&] { return !finalized.isEmpty(); }));
    const QStringList parts = finalized.first().split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 3);
    // Looks for the opening words only, as a recogniser may hear the rest differently.
    EXPECT_TRUE(parts[2].contains(QStringLiteral("hello world"))) << parts[2].toStdString();
    const Tracked *stop = event(stopped);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->metadata.value(QStringLiteral("hasTranscript")), QStringLiteral("true"));
    const Tracked *start = event(started);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->metadata.value(QStringLiteral("transcription")), QStringLiteral("on"));
}

} // namespace
} // namespace zelm::recording::test
