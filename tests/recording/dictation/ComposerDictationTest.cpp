/*
 * Tests the dictation of a web page's composer from start to last event. A test builds a
 * transcriber and a dictation over fake or real audio devices, hands the dictation a fake page,
 * and waits until the state reaches listening or idle. The page unpacks each script it is told to
 * run into a JSON object, and the tests judge the order and content of those events. Virtual time
 * follows the real clock during the waits, since the recogniser works on real threads. Tests that
 * need the speech model, a voice or a sound server are skipped where it is absent.
 */
#include "recording/dictation/ComposerDictation.h"

#include "FakeAudioDevices.h"
#include "PrivatePulseServer.h"
#include "SpokenAudio.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "recording/dictation/DictationEvents.h"
#include "recording/dictation/DictationPage.h"
#include "recording/speech/SpeechTranscriber.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace zelm;
using namespace zelm::recording;
using namespace zelm::recording::test;
using namespace std::chrono_literals;

namespace {

// A page that keeps the event details it was sent.
class FakePage final : public DictationPage {
public:
    // The list and the flag belong to the test, because the dictation owns the page and may
    // destroy it before the events are checked.
    explicit FakePage(QList<QJsonObject> *events, bool *current) : m_events(events), m_current(current) {}
    // The page serves as its own view, so a test can compare dictation->view() with the page; the
    // cast is needed because this method is const.
    QObject *view() const override { return const_cast<FakePage *>(this); }
    // Read through the pointer at each call, so a test can change the answer after handing the
    // page over.
    bool isCurrent() const override { return *m_current; }
    void runScript(const QString &script) override
    {
        const QString head = QStringLiteral("window.dispatchEvent(new CustomEvent('zelm:dictation',{detail:");
        const QString tail = QStringLiteral("}));");
        EXPECT_TRUE(script.startsWith(head) && script.endsWith(tail)) << script.toStdString();
        // What remains between head and tail is the event's detail alone. If it isn't a JSON
        // object, an empty one is kept and shows up in types() as an empty string.
        const QString json = script.mid(head.size(), script.size() - head.size() - tail.size());
        m_events->append(QJsonDocument::fromJson(json.toUtf8()).object());
    }
    // Only sends the signal; isCurrent() stays as it is until the test changes its flag.
    void navigateAway() { Q_EMIT left(); }

private:
    QList<QJsonObject> *m_events;
    bool *m_current;
};

// The delta is what follows the previous text when the new text begins with it, so "Hello" to
// "Hello world" gives " world" with its space. When it doesn't, as with "Goodbye", the whole new
// text is the delta.
TEST(DictationEventsTest, DeltasAndEncodings)
{
    struct Case {
        QString previous, accumulated, delta;
    };
    for (const Case &c : {Case{"", "Hello", "Hello"}, Case{"Hello", "Hello world", " world"},
                          Case{"Hello world", "Hello world", ""}, Case{"Hello", "Goodbye", "Goodbye"}})
        EXPECT_EQ(dictationFinalizedDelta(c.previous, c.accumulated), c.delta) << c.accumulated.toStdString();

    EXPECT_EQ(*encodeDictationLifecycleEvent(QStringLiteral("started")), QStringLiteral("{\"type\":\"started\"}"));
    // Parsed back instead of compared as text, so the quotes and the closing tag must survive the
    // round trip however they are escaped.
    const QJsonObject text =
        QJsonDocument::fromJson(encodeDictationTextEvent(QStringLiteral("final"), QStringLiteral("a \"q\" </script>"))->toUtf8())
            .object();
    EXPECT_EQ(text.value(QStringLiteral("text")).toString(), QStringLiteral("a \"q\" </script>"));
    const QJsonObject error =
        QJsonDocument::fromJson(encodeDictationErrorEvent(QStringLiteral("x"), QStringLiteral("m"))->toUtf8()).object();
    EXPECT_EQ(error.value(QStringLiteral("type")).toString(), QStringLiteral("error"));
    EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QStringLiteral("x"));
    // Without a code the key is left out altogether, not sent as null.
    EXPECT_FALSE(
        QJsonDocument::fromJson(encodeDictationErrorEvent(std::nullopt, QStringLiteral("m"))->toUtf8()).object().contains(
            QStringLiteral("code")));
}

class ComposerDictationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    VirtualScheduler scheduler;
    FakeAudioDevices devices;
    QList<QJsonObject> events;
    // Shared by every page that start() makes.
    bool current = true;
    QStringList logLines;
    std::unique_ptr<SpeechTranscriber> transcriber;
    std::unique_ptr<ComposerDictation> dictation;

    // Without a model the transcriber is pointed at a folder that doesn't exist, which makes it
    // unavailable; with one it keeps its default directory. `input` replaces the fake devices, for
    // the test with a real sound server.
    void make(bool withModel, platform::AudioDevices *input = nullptr)
    {
        SpeechTranscriberOptions options;
        if (!withModel)
            options.modelDirectory = dir.path() + QStringLiteral("/none");
        options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.scheduler = &scheduler;
        options.console = [](const QString &) {};
        transcriber = std::make_unique<SpeechTranscriber>(options);
        ComposerDictation::Dependencies deps;
        deps.transcriber = transcriber.get();
        deps.devices = input ? input : &devices;
        deps.scheduler = &scheduler;
        // Ignored requests leave no event, so the log lines are how the tests see them.
        deps.log = [this](const QString &line) { logLines << line; };
        dictation = std::make_unique<ComposerDictation>(deps);
    }

    void TearDown() override
    {
        // The dictation points to the transcriber and so goes first. Five virtual seconds and a
        // round of events then let leftover work run while the scheduler and the fakes still
        // exist.
        dictation.reset();
        transcriber.reset();
        scheduler.advance(5s);
        QCoreApplication::processEvents();
    }

    // The dictation takes the page; the pointer returned is for use only while the dictation still
    // holds it.
    FakePage *start()
    {
        auto page = std::make_unique<FakePage>(&events, &current);
        FakePage *raw = page.get();
        dictation->start(std::move(page));
        return raw;
    }

    // Virtual time moves on with the real clock meanwhile (the recogniser paces
    // itself on it).
    bool runRealTimeUntil(const std::function<bool()> &done, std::chrono::milliseconds cap = 60s)
    {
        // Gives false when the cap passes first, so callers assert on the result.
        return zelm::test::pumpUntil(scheduler, done, cap, zelm::test::VirtualTime::followsRealTime);
    }

    QStringList types() const
    {
        QStringList out;
        for (const QJsonObject &e : events)
            out << e.value(QStringLiteral("type")).toString();
        return out;
    }
};

TEST_F(ComposerDictationTest, StartFailuresSendOneErrorEach)
{
    make(false);
    start();
    // start() leaves idle at once, so idle here means that the attempt has ended.
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    EXPECT_EQ(types(), QStringList{QStringLiteral("error")});
    EXPECT_EQ(events.value(0).value(QStringLiteral("code")).toString(), QStringLiteral("speech_unavailable"));

    // The model is still missing here, so microphone_denied also shows that the microphone is
    // checked before the recogniser.
    events.clear();
    devices.names.clear(); // no input at all
    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    EXPECT_EQ(events.value(0).value(QStringLiteral("code")).toString(), QStringLiteral("microphone_denied"));
    EXPECT_EQ(events.value(0).value(QStringLiteral("message")).toString(),
              QStringLiteral("Microphone access is required for dictation."));
}

TEST_F(ComposerDictationTest, RequestsOutOfOrderAreTolerated)
{
    make(false);
    dictation->cancel();
    EXPECT_TRUE(logLines.contains(QStringLiteral("ignoring cancel — state=idle")));
    EXPECT_TRUE(events.isEmpty());

    start();
    // No event has been processed since the first start, so this one finds the state still at
    // starting and is ignored.
    start();
    EXPECT_TRUE(logLines.contains(QStringLiteral("ignoring start — state=starting")));
    dictation->stop(); // while starting: as a cancel
    dictation->stop();
    EXPECT_TRUE(logLines.contains(QStringLiteral("ignoring stop — state=stopping")));
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    // Gives a late "started" or "error" its chance to arrive before the list is compared.
    QCoreApplication::processEvents();
    // Two starts and two stops end in a single "stopped".
    EXPECT_EQ(types(), QStringList{QStringLiteral("stopped")}) << "no started and no error after the stop";

    dictation->start(nullptr);
    EXPECT_EQ(dictation->state(), ComposerDictation::State::idle) << "no page, no dictation";
}

TEST_F(ComposerDictationTest, InputWithoutARateFailsTheCapture)
{
    make(true);
    // Without the model the attempt would fail as speech_unavailable and never reach the capture.
    if (!transcriber->isAvailable())
        GTEST_SKIP() << "the en-us model is not installed";
    // A sample rate of 0 with one channel: the device is there, but can't be captured from.
    devices.input->format = {0, 1};
    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    ASSERT_EQ(types(), QStringList{QStringLiteral("error")});
    EXPECT_EQ(events[0].value(QStringLiteral("code")).toString(), QStringLiteral("audio_engine_failed"));
    EXPECT_EQ(events[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("Failed to start audio capture: No microphone available."));
}

// Speaks a synthesised sentence into the fake microphone, so the real recogniser has words to
// find.
class SpokenDictationTest : public ComposerDictationTest {
protected:
    void SetUp() override
    {
        speech = speak(QStringLiteral("hello world this is a test"));
        if (speech.samples.empty())
            GTEST_SKIP() << "espeak-ng is not installed";
        make(true);
        if (!transcriber->isAvailable())
            GTEST_SKIP() << "the en-us model is not installed";
        // The fake microphone takes on the voice's own rate, so say() can deliver the samples
        // without resampling.
        devices.input->format = {speech.sampleRate, 1};
    }

    void say()
    {
        // Half a second of silence leads in, and a second and a half after the words gives the
        // recogniser a pause.
        SpokenAudio audio{{}, speech.sampleRate};
        audio.appendSilence(0.5);
        audio.append(speech);
        audio.appendSilence(1.5);
        std::vector<float> frames;
        for (qint16 s : audio.samples)
            frames.push_back(float(s) / 32768.0f);
        // A fiftieth of a second a delivery: at 22050 Hz that is 441 frames. The last chunk is cut
        // to what is left, and all are handed over at once without waiting between them.
        const qsizetype chunk = speech.sampleRate / 50;
        for (qsizetype at = 0; at < qsizetype(frames.size()); at += chunk)
            devices.input->deliver(frames.data() + at, std::min(chunk, qsizetype(frames.size()) - at));
    }

    // Joined without a separator, so the spaces between words must come from the events
    // themselves.
    QString finals() const
    {
        QString out;
        for (const QJsonObject &e : events)
            if (e.value(QStringLiteral("type")).toString() == QStringLiteral("final"))
                out += e.value(QStringLiteral("text")).toString();
        return out;
    }

    SpokenAudio speech;
};

TEST_F(SpokenDictationTest, SpeechArrivesAsPartialAndFinalEvents)
{
    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::listening; }));
    EXPECT_EQ(types().value(0), QStringLiteral("started"));
    say();
    // Asked for right after the last chunk: the words already delivered must still come out as
    // events before "stopped".
    dictation->stop();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    EXPECT_EQ(types().last(), QStringLiteral("stopped"));
    EXPECT_TRUE(types().contains(QStringLiteral("partial")));
    EXPECT_TRUE(finals().contains(QStringLiteral("hello world"))) << finals().toStdString();
    // After every final result the hypothesis is cleared.
    const qsizetype firstFinal = types().indexOf(QStringLiteral("final"));
    ASSERT_GE(firstFinal, 0);
    // The empty partial must come directly after the first final. Should no event follow, value()
    // gives an empty object and the check fails without reading past the end.
    EXPECT_EQ(events.value(firstFinal + 1).value(QStringLiteral("type")).toString(), QStringLiteral("partial"));
    EXPECT_EQ(events.value(firstFinal + 1).value(QStringLiteral("text")).toString(), QString());
}

TEST_F(SpokenDictationTest, PageThatNavigatedAwayHearsNothingAndEndsTheDictation)
{
    FakePage *page = start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::listening; }));
    EXPECT_EQ(dictation->view(), page);
    // Forgets "started", so the empty list below means that not even "stopped" reached the page.
    events.clear();
    // Changed before the signal, so the page is no longer current by the time the dictation hears
    // of it.
    current = false;
    page->navigateAway();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(dictation->view(), nullptr);
}

} // namespace

namespace {

// A start that was cancelled while its recogniser loaded, followed by a new
// start: the old attempt changes nothing when it resumes, so the new page
// hears exactly one "started" and the old one only its "stopped".
TEST_F(SpokenDictationTest, AStaleStartAttemptLeavesTheNewOneAlone)
{
    // The first page has its own list and flag, which keeps its events apart from those of the
    // page start() makes.
    QList<QJsonObject> firstEvents;
    bool firstCurrent = true;
    dictation->start(std::make_unique<FakePage>(&firstEvents, &firstCurrent));
    // Waits until the session exists, so that the cancel falls in the middle of the loading and
    // leaves a stale attempt behind.
    ASSERT_TRUE(runRealTimeUntil([&] { return transcriber->hasSession(); }, 10s)) << "the recogniser is loading";
    dictation->cancel();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::listening; }));
    // The stale attempt resumes once its recogniser has loaded on the worker
    // pool: let every load finish and hand back.
    ASSERT_TRUE(zelm::test::waitForWorkers());
    // The workers' results are only queued so far; running them makes the stale attempt resume
    // before anything is checked.
    zelm::test::drainQueued(&scheduler);
    EXPECT_EQ(types(), QStringList{QStringLiteral("started")});
    QStringList first;
    for (const QJsonObject &e : firstEvents)
        first << e.value(QStringLiteral("type")).toString();
    EXPECT_EQ(first, QStringList{QStringLiteral("stopped")});
    // Counted over both attempts, so the cancelled one must never have opened the microphone.
    EXPECT_EQ(devices.input->starts.load(), 1) << "one capture, the new attempt's";
}

} // namespace

namespace {

const QString interruptedMessage =
    QStringLiteral("Audio capture was interrupted (device change?). Tap the mic to start again.");

// The microphone's stream ends by itself (device gone, sound server failed):
// a listening dictation says so and ends; a stopping one just finishes.
TEST_F(ComposerDictationTest, AnEndedCaptureInterruptsOnlyAListeningDictation)
{
    make(true);
    if (!transcriber->isAvailable())
        GTEST_SKIP() << "the en-us model is not installed";
    // Calls the callback from a thread of its own, as a sound server would, and joins it before
    // going on. A failed ASSERT in here leaves only the lambda, not the test.
    const auto endCapture = [this] {
        ASSERT_TRUE(devices.input->onEnded) << "the dictation's capture has no end to hear";
        std::thread([onEnded = devices.input->onEnded] { onEnded(QStringLiteral("device removed")); }).join();
    };

    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::listening; }));
    endCapture();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    ASSERT_EQ(types(), (QStringList{QStringLiteral("started"), QStringLiteral("error")}));
    EXPECT_EQ(events[1].value(QStringLiteral("code")).toString(), QStringLiteral("audio_engine_interrupted"));
    EXPECT_EQ(events[1].value(QStringLiteral("message")).toString(), interruptedMessage);
    // The interrupted dictation has also stopped the input and given up the transcriber's session.
    EXPECT_FALSE(devices.input->running.load());
    EXPECT_FALSE(transcriber->hasSession());
    dictation->stop();
    EXPECT_TRUE(logLines.contains(QStringLiteral("ignoring stop — state=idle")));

    // While a stop drains, the end of the capture changes nothing.
    events.clear();
    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::listening; }));
    dictation->stop();
    // No event is processed between the stop and this, so the end arrives while the dictation is
    // stopping.
    endCapture();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }));
    QCoreApplication::processEvents();
    // The exact list rules out an "error" between the two.
    EXPECT_EQ(types(), (QStringList{QStringLiteral("started"), QStringLiteral("stopped")}));
}

// The real microphone of a private sound server goes away mid-dictation.
TEST_F(ComposerDictationTest, LosingTheMicrophoneOfTheSoundServerInterruptsTheDictation)
{
    QString why;
    // Comes before make(), because the system devices must find this server when they open audio.
    PrivatePulseServer *server = PrivatePulseServer::get(&why);
    if (!server)
        GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
    make(true, &platform::AudioDevices::system());
    if (!transcriber->isAvailable())
        GTEST_SKIP() << "the en-us model is not installed";

    start();
    ASSERT_TRUE(runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::listening; }));
    ASSERT_EQ(types(), QStringList{QStringLiteral("started")});

    QString modules;
    // The short list has one module a line, its fields parted by tabs with the index first.
    ASSERT_TRUE(server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &modules));
    QString remap;
    for (const QString &line : modules.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("module-remap-source")))
            remap = line.section(QLatin1Char('\t'), 0, 0);
    ASSERT_FALSE(remap.isEmpty()) << modules.toStdString();
    ASSERT_TRUE(server->pactl({QStringLiteral("unload-module"), remap}));

    // Kept in a variable instead of asserted here: a failed ASSERT leaves the test at once, and
    // the server that the whole process shares would stay without its microphone.
    const bool interrupted = runRealTimeUntil([&] { return dictation->state() == ComposerDictation::State::idle; }, 20s);
    // The microphone comes back for whatever runs next.
    EXPECT_TRUE(server->pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                               QStringLiteral("master=micsink.monitor"), QStringLiteral("source_name=vmic")}));
    // Named as the default again, since the tests open the default input and not "vmic" by name.
    EXPECT_TRUE(server->pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")}));
    ASSERT_TRUE(interrupted) << "the dictation still listens to a microphone that is gone";
    ASSERT_EQ(types(), (QStringList{QStringLiteral("started"), QStringLiteral("error")}));
    EXPECT_EQ(events[1].value(QStringLiteral("code")).toString(), QStringLiteral("audio_engine_interrupted"));
    EXPECT_EQ(events[1].value(QStringLiteral("message")).toString(), interruptedMessage);
}

} // namespace
