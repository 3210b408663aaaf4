#include "recording/speech/SpeechTranscriber.h"

#include "SpokenAudio.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "recording/speech/SpeechError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

using namespace zelm;
using namespace zelm::recording;
using namespace zelm::recording::test;
using namespace std::chrono_literals;

namespace {

const SpokenAudio &spoken(const QString &text)
{
    static std::map<QString, SpokenAudio> cache;
    auto found = cache.find(text);
    if (found == cache.end())
        found = cache.emplace(text, speak(text)).first;
    return found->second;
}

// "hello world" survives PocketSphinx's reading of espeak-ng's voice.
SpokenAudio sentence(double silenceBefore, double silenceAfter)
{
    const SpokenAudio &speech = spoken(QStringLiteral("hello world this is a test"));
    SpokenAudio audio{{}, speech.sampleRate};
    audio.appendSilence(silenceBefore);
    audio.append(speech);
    audio.appendSilence(silenceAfter);
    return audio;
}

QCoro::Task<QString> startFailure(SpeechTranscriber &transcriber)
{
    try {
        auto starting = transcriber.start();
        auto feeder = co_await starting;
        co_return feeder ? QStringLiteral("feeder") : QStringLiteral("no feeder");
    } catch (const SpeechError &error) {
        co_return QStringLiteral("error: ") + error.description();
    }
}

class SpeechTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (sentence(0, 0).samples.empty())
            GTEST_SKIP() << "espeak-ng is not installed";
    }

    void TearDown() override
    {
        // Cancelled sleeps wake through the scheduler.
        m_scheduler.advance(1s);
        QCoreApplication::processEvents();
    }

    SpeechTranscriberOptions options(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        SpeechTranscriberOptions options;
        options.locale = locale;
        options.scheduler = &m_scheduler;
        options.console = [this](const QString &line) {
            std::lock_guard lock(m_linesMutex);
            m_lines << line;
        };
        return options;
    }

    QStringList lines()
    {
        std::lock_guard lock(m_linesMutex);
        return m_lines;
    }

    // Virtual time moves on with the real clock meanwhile (the recogniser paces
    // itself on it).
    bool runRealTimeUntil(const std::function<bool()> &done, std::chrono::milliseconds cap = 120s)
    {
        return zelm::test::pumpUntil(m_scheduler, done, cap, zelm::test::VirtualTime::followsRealTime);
    }
    template <class T>
    T drive(QCoro::Task<T> &task)
    {
        EXPECT_TRUE(runRealTimeUntil([&] { return task.isReady(); }));
        return QCoro::waitFor(task);
    }

    VirtualScheduler m_scheduler;
    std::mutex m_linesMutex;
    QStringList m_lines;
};


// Two sentences with silence after each: each pause ends an utterance, the
// final text accumulates, hypotheses come before and "" after each final.
TEST_F(SpeechTranscriberTest, TranscribesSpeechIntoAccumulatedFinalText)
{
    SpeechTranscriber transcriber(options());
    QStringList finals;
    QStringList volatiles;
    QStringList observed; // finalizedText as the overlay sees it
    QObject::connect(&transcriber, &SpeechTranscriber::finalizedTextChanged,
                     [&] { observed << transcriber.finalizedText(); });
    auto starting = transcriber.start([&](const QString &text) { finals << text; },
                                      [&](const QString &text) { volatiles << text; });
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    EXPECT_TRUE(transcriber.hasSession());

    auto audio = sentence(0.5, 1.5);
    audio.append(sentence(0, 1.5));
    feedInBuffers(*feeder, audio);
    ASSERT_TRUE(runRealTimeUntil([&] { return finals.size() >= 2; }));
    EXPECT_EQ(finals.size(), 2);
    EXPECT_TRUE(finals[0].contains(QStringLiteral("hello world"))) << finals[0].toStdString();
    EXPECT_TRUE(finals[1].startsWith(finals[0] + QLatin1Char(' '))) << finals[1].toStdString();
    EXPECT_EQ(finals[1].count(QStringLiteral("hello world")), 2) << finals[1].toStdString();
    EXPECT_EQ(observed, finals);
    EXPECT_EQ(transcriber.finalizedText(), finals[1]);
    EXPECT_EQ(transcriber.volatileText(), QString());
    EXPECT_EQ(transcriber.displayText(), finals[1]);
    // Hypotheses led up to the first final; the one after it was "".
    const auto firstEmpty = volatiles.indexOf(QString());
    ASSERT_GT(firstEmpty, 0);
    EXPECT_FALSE(volatiles.first().isEmpty());
    EXPECT_EQ(volatiles.last(), QString());

    auto stopping = transcriber.stop();
    const QString transcript = drive(stopping);
    EXPECT_EQ(transcript, finals[1]);
    EXPECT_EQ(transcriber.finalizedText(), QString());
    EXPECT_EQ(transcriber.volatileText(), QString());
    EXPECT_FALSE(transcriber.hasSession());

    const QStringList console = lines();
    EXPECT_TRUE(console.contains(QStringLiteral("[SpeechAnalyzerHelper] Started SpeechAnalyzer (preheated)")));
    EXPECT_TRUE(console.contains(
        QStringLiteral("[SpeechAnalyzerHelper] First buffer: frames=441, rate=22050.0, format=int16")));
    EXPECT_EQ(console.filter(QStringLiteral("[SpeechAnalyzerHelper] Converter: 22050 Hz")).size(), 1);
    EXPECT_TRUE(console.contains(QStringLiteral("[SpeechAnalyzerHelper] Buffer #201")));
    const QString stopped = QStringLiteral("[SpeechTranscriber] Stopped. Transcript length: %1");
    EXPECT_TRUE(console.contains(stopped.arg(transcript.size())));
}

// Speech cut off mid-utterance is only a hypothesis until stop drains it
// into final text.
TEST_F(SpeechTranscriberTest, StopFinalisesTheOpenHypothesis)
{
    SpeechTranscriber transcriber(options());
    QStringList finals;
    auto starting = transcriber.start([&](const QString &text) { finals << text; });
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    feedInBuffers(*feeder, sentence(0.5, 0));
    ASSERT_TRUE(runRealTimeUntil([&] { return transcriber.volatileText().contains(QStringLiteral("world")); }));
    EXPECT_TRUE(finals.isEmpty());

    auto stopping = transcriber.stop();
    const QString transcript = drive(stopping);
    EXPECT_TRUE(transcript.contains(QStringLiteral("hello world"))) << transcript.toStdString();
    EXPECT_EQ(finals, QStringList{transcript});
    EXPECT_EQ(transcriber.displayText(), QString());
    EXPECT_FALSE(transcriber.hasSession());
}

// A device that switches rate mid-session: the second sentence arrives at
// 44100 Hz (each sample twice) and must be read at that rate, not through
// the converter made for the first.
TEST_F(SpeechTranscriberTest, FollowsASampleRateChangeMidSession)
{
    SpeechTranscriber transcriber(options());
    auto starting = transcriber.start();
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    feedInBuffers(*feeder, sentence(0.5, 1.5));
    const SpokenAudio original = sentence(0, 1.5);
    SpokenAudio doubled{{}, original.sampleRate * 2};
    for (const qint16 sample : original.samples)
        doubled.samples.insert(doubled.samples.end(), 2, sample);
    feedInBuffers(*feeder, doubled);
    auto stopping = transcriber.stop();
    const QString transcript = drive(stopping);
    EXPECT_EQ(transcript.count(QStringLiteral("hello world")), 2) << transcript.toStdString();
    EXPECT_EQ(lines().filter(QStringLiteral("Converter:")).size(), 2);
}

TEST_F(SpeechTranscriberTest, CancelDeliversNothingMore)
{
    SpeechTranscriber transcriber(options());
    int calls = 0;
    auto starting = transcriber.start([&](const QString &) { ++calls; }, [&](const QString &) { ++calls; });
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    feedInBuffers(*feeder, sentence(0.5, 0));
    ASSERT_TRUE(runRealTimeUntil([&] { return !transcriber.volatileText().isEmpty(); }));

    transcriber.cancel();
    EXPECT_FALSE(transcriber.hasSession());
    EXPECT_EQ(transcriber.displayText(), QString());
    const int callsAtCancel = calls;
    // The tap may still hold the feeder: its audio vanishes.
    feedInBuffers(*feeder, sentence(0, 1.5));
    int turns = 0;
    runRealTimeUntil([&] { return ++turns > 100; });
    EXPECT_EQ(calls, callsAtCancel);
    EXPECT_EQ(transcriber.displayText(), QString());
    EXPECT_TRUE(lines().filter(QStringLiteral("Stopped.")).isEmpty());

    // Nothing to cancel or stop any more.
    transcriber.cancel();
    auto stopping = transcriber.stop();
    EXPECT_EQ(drive(stopping), QString());
}

// Audio already at 16 kHz goes to the recogniser as it is: no converter,
// no progress lines, but the first buffer is still reported.
TEST_F(SpeechTranscriberTest, SixteenKilohertzInputNeedsNoConverter)
{
    SpeechTranscriber transcriber(options());
    auto starting = transcriber.start();
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    SpokenAudio silence{{}, 16000};
    silence.appendSilence(5.0);
    feedInBuffers(*feeder, silence);
    auto stopping = transcriber.stop();
    EXPECT_EQ(drive(stopping), QString());
    const QStringList console = lines();
    EXPECT_TRUE(console.contains(
        QStringLiteral("[SpeechAnalyzerHelper] First buffer: frames=320, rate=16000.0, format=int16")));
    EXPECT_TRUE(console.filter(QStringLiteral("Converter:")).isEmpty());
    EXPECT_TRUE(console.filter(QStringLiteral("Buffer #")).isEmpty());
}

// A stop that is still draining can be joined by a second stop or ended by
// a cancel; neither leaves a caller waiting forever.
TEST_F(SpeechTranscriberTest, SecondStopOrCancelWhileStopDrains)
{
    {
        SpeechTranscriber transcriber(options());
        auto starting = transcriber.start();
        const auto feeder = drive(starting);
        ASSERT_TRUE(feeder);
        feedInBuffers(*feeder, sentence(0.5, 0));
        auto first = transcriber.stop();
        auto second = transcriber.stop();
        EXPECT_TRUE(drive(first).contains(QStringLiteral("hello world")));
        drive(second);
        EXPECT_FALSE(transcriber.hasSession());
    }
    {
        SpeechTranscriber transcriber(options());
        int calls = 0;
        auto starting = transcriber.start([&](const QString &) { ++calls; });
        const auto feeder = drive(starting);
        ASSERT_TRUE(feeder);
        feedInBuffers(*feeder, sentence(0.5, 0));
        auto stopping = transcriber.stop();
        transcriber.cancel();
        EXPECT_EQ(drive(stopping), QString());
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(transcriber.hasSession());
    }
}

// A final callback that cancels: the "" hypothesis that would follow it is
// not delivered, and nothing breaks.
TEST_F(SpeechTranscriberTest, CallbackMayCancelTheSession)
{
    SpeechTranscriber transcriber(options());
    QStringList volatilesAfterFinal;
    bool finalSeen = false;
    auto starting = transcriber.start(
        [&](const QString &) {
            finalSeen = true;
            transcriber.cancel();
        },
        [&](const QString &text) {
            if (finalSeen)
                volatilesAfterFinal << text;
        });
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    feedInBuffers(*feeder, sentence(0.5, 1.5));
    ASSERT_TRUE(runRealTimeUntil([&] { return finalSeen; }));
    int turns = 0;
    runRealTimeUntil([&] { return ++turns > 50; });
    EXPECT_TRUE(volatilesAfterFinal.isEmpty());
    EXPECT_FALSE(transcriber.hasSession());
    EXPECT_EQ(transcriber.finalizedText(), QString());
}

// With nothing fed, stop still ends the input and waits the half-second
// grace before it returns "".
TEST_F(SpeechTranscriberTest, StopWithoutAudioWaitsTheGraceAndReturnsEmpty)
{
    SpeechTranscriber transcriber(options());
    auto starting = transcriber.start();
    ASSERT_TRUE(drive(starting));
    auto stopping = transcriber.stop();
    // The grace is scheduled once the input has ended on the worker.
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return m_scheduler.pendingCount() != 0; }, 60s));
    m_scheduler.advance(499ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(stopping.isReady());
    EXPECT_TRUE(transcriber.hasSession());
    m_scheduler.advance(1ms);
    ASSERT_TRUE(stopping.isReady());
    EXPECT_EQ(QCoro::waitFor(stopping), QString());
    EXPECT_FALSE(transcriber.hasSession());
    EXPECT_TRUE(lines().contains(QStringLiteral("[SpeechTranscriber] Stopped. Transcript length: 0")));
}

// While the model loads, the start can be overtaken: by a cancel, by a newer
// start, or by the transcriber going away. It then gives no feeder.
TEST_F(SpeechTranscriberTest, StartOvertakenWhileLoadingGivesNoFeeder)
{
    {
        SpeechTranscriber transcriber(options());
        auto starting = transcriber.start();
        EXPECT_TRUE(transcriber.hasSession());
        transcriber.cancel();
        EXPECT_FALSE(transcriber.hasSession());
        EXPECT_FALSE(drive(starting));
        EXPECT_FALSE(transcriber.hasSession());
    }
    {
        SpeechTranscriber transcriber(options());
        auto first = transcriber.start();
        auto second = transcriber.start();
        EXPECT_FALSE(drive(first));
        const auto feeder = drive(second);
        ASSERT_TRUE(feeder);
        EXPECT_TRUE(transcriber.hasSession());
        feedInBuffers(*feeder, sentence(0.2, 0));
        auto stopping = transcriber.stop();
        EXPECT_TRUE(drive(stopping).contains(QStringLiteral("world")));
    }
    {
        auto transcriber = std::make_unique<SpeechTranscriber>(options());
        auto starting = transcriber->start();
        transcriber.reset();
        EXPECT_FALSE(drive(starting));
    }
    {
        // And a stop that overtakes a loading start.
        SpeechTranscriber transcriber(options());
        auto starting = transcriber.start();
        auto stopping = transcriber.stop();
        EXPECT_EQ(drive(stopping), QString());
        EXPECT_FALSE(drive(starting));
        EXPECT_FALSE(transcriber.hasSession());
    }
}

// The owner goes while stop drains, or while a session runs: no callback
// reaches it and the pending stop ends with "".
TEST_F(SpeechTranscriberTest, OwnerGoneDuringSessionOrStop)
{
    int calls = 0;
    auto transcriber = std::make_unique<SpeechTranscriber>(options());
    auto starting = transcriber->start([&](const QString &) { ++calls; });
    const auto feeder = drive(starting);
    ASSERT_TRUE(feeder);
    feedInBuffers(*feeder, sentence(0.5, 0));
    auto stopping = transcriber->stop();
    transcriber.reset();
    EXPECT_EQ(drive(stopping), QString());
    EXPECT_EQ(calls, 0);

    transcriber = std::make_unique<SpeechTranscriber>(options());
    auto again = transcriber->start([&](const QString &) { ++calls; });
    const auto second = drive(again);
    ASSERT_TRUE(second);
    feedInBuffers(*second, sentence(0.5, 1.5));
    transcriber.reset();
    feedInBuffers(*second, sentence(0, 1.5));
    int turns = 0;
    runRealTimeUntil([&] { return ++turns > 50; });
    EXPECT_EQ(calls, 0);
}

TEST_F(SpeechTranscriberTest, AvailableOnlyForEnglishWithTheModelInstalled)
{
    struct Case {
        QLocale locale;
        bool available;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), true},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), true},
        {QLocale::c(), true},
        {QLocale(QLocale::German, QLocale::Germany), false},
        {QLocale(QLocale::French, QLocale::Canada), false},
        {QLocale(QLocale::Japanese, QLocale::Japan), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(SpeechTranscriber(options(c.locale)).isAvailable(), c.available);
    }
    QTemporaryDir empty;
    auto missing = options();
    missing.modelDirectory = empty.path();
    EXPECT_FALSE(SpeechTranscriber(missing).isAvailable());
}

// Unavailable: no feeder, no session, nothing printed.
TEST_F(SpeechTranscriberTest, UnavailableStartGivesNoFeederAndChangesNothing)
{
    SpeechTranscriber transcriber(options(QLocale(QLocale::German, QLocale::Germany)));
    int sessionChanges = 0;
    QObject::connect(&transcriber, &SpeechTranscriber::hasSessionChanged, [&] { ++sessionChanges; });
    auto starting = transcriber.start();
    EXPECT_FALSE(drive(starting));
    EXPECT_FALSE(transcriber.hasSession());
    EXPECT_EQ(sessionChanges, 0);
    EXPECT_TRUE(lines().isEmpty());
}

// A model whose files are there but do not load: start throws, the half-built
// session stays until cancel clears it.
TEST_F(SpeechTranscriberTest, ModelThatDoesNotLoadFailsTheStart)
{
    const QString installed = SpeechTranscriberOptions{}.modelDirectory;
    QTemporaryDir broken;
    ASSERT_TRUE(QFile::link(installed + QStringLiteral("/en-us"), broken.filePath(QStringLiteral("en-us"))));
    ASSERT_TRUE(QFile::link(installed + QStringLiteral("/cmudict-en-us.dict"),
                            broken.filePath(QStringLiteral("cmudict-en-us.dict"))));
    QFile languageModel(broken.filePath(QStringLiteral("en-us.lm.bin")));
    ASSERT_TRUE(languageModel.open(QIODevice::WriteOnly));
    languageModel.write("not a language model\n");
    languageModel.close();

    auto brokenOptions = options();
    brokenOptions.modelDirectory = broken.path();
    SpeechTranscriber transcriber(brokenOptions);
    ASSERT_TRUE(transcriber.isAvailable());
    auto starting = startFailure(transcriber);
    EXPECT_EQ(drive(starting), QStringLiteral("error: The speech model could not be loaded."));
    EXPECT_TRUE(transcriber.hasSession());
    transcriber.cancel();
    EXPECT_FALSE(transcriber.hasSession());
}

// Nobody is asked: recognition is authorised exactly when its model is
// installed, so a computer without one never reads as granted.
TEST_F(SpeechTranscriberTest, AuthorizationIsTheInstalledModel)
{
    SpeechTranscriber transcriber(options());
    auto asking = transcriber.requestAuthorization();
    EXPECT_TRUE(drive(asking));
    EXPECT_FALSE(transcriber.permissionDenied());

    QTemporaryDir empty;
    auto withoutModel = options();
    withoutModel.modelDirectory = empty.path() + QStringLiteral("/en-us");
    SpeechTranscriber bare(withoutModel);
    auto refused = bare.requestAuthorization();
    EXPECT_FALSE(drive(refused));
    EXPECT_FALSE(bare.permissionDenied()) << "nothing was refused by the user";
}

} // namespace
