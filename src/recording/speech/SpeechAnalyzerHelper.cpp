/*
 * Runs one recognition session: the decoder loads on a worker, audio reaches it through a queue
 * shared with the returned feeder, and its events are posted back to the main thread, where
 * deliver turns them into callbacks. A stop closes the queue and waits at the gate until the
 * finished event has been delivered, whereas a cancel aborts the queue and drops its audio. Once
 * m_ended is cancelled, deliver ignores whatever is still on its way.
 */
#include "recording/speech/SpeechAnalyzerHelper.h"

#include "core/Clock.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "recording/speech/SpeechAudioQueue.h"
#include "recording/speech/SpeechConsole.h"
#include "recording/speech/SpeechDecoder.h"
#include "recording/speech/SpeechRecognitionWorker.h"

#include <QMetaObject>

#include <chrono>
#include <utility>
#include <vector>

namespace zelm::recording {

namespace {
const Logger logger("recording.speech");
constexpr auto graceAfterStop = std::chrono::milliseconds(500);
} // namespace

// Opened once when the recogniser's thread has finished; `stop` waits on it.
struct SpeechAnalyzerHelper::Gate {
    // Stays true once set, so a stop that arrives later passes without suspending.
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters; // a stop may be asked twice

    void fire()
    {
        open = true;
        // The list is moved out first: a resumed coroutine may come back to this gate, and must
        // not change the vector being walked.
        for (auto waiter : std::exchange(waiters, {}))
            waiter.resume();
    }
};

namespace {
// Gate is a private type of the helper, so the awaiter takes the pointer type as a parameter
// instead of naming it.
template <class GatePtr>
struct GateAwaiter {
    GatePtr gate;
    bool await_ready() const noexcept { return gate->open; }
    void await_suspend(std::coroutine_handle<> handle) { gate->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};
} // namespace

SpeechAnalyzerHelper::SpeechAnalyzerHelper(SpeechTranscriberOptions options)
    : m_options(std::move(options)), m_finished(std::make_shared<Gate>()), m_ended(CancellationToken::create())
{
}

SpeechAnalyzerHelper::~SpeechAnalyzerHelper()
{
    cancelSync();
}

void SpeechAnalyzerHelper::console(const QString &line) const
{
    writeSpeechConsole(m_options.console, line);
}

QCoro::Task<SpeechFeeder> SpeechAnalyzerHelper::start(TextCallback onFinalized, TextCallback onVolatile)
{
    // Keeps the session alive while the model loads, even if its owner lets go meanwhile.
    auto self = shared_from_this();
    m_onFinalized = std::move(onFinalized);
    m_onVolatile = std::move(onVolatile);
    const QString directory = m_options.modelDirectory;
    auto loading = onWorker([directory] { return SpeechDecoder::load(directory); });
    std::unique_ptr<SpeechDecoder> decoder = co_await loading;

    auto queue = std::make_shared<SpeechAudioQueue>(m_options.maxQueuedAudio);
    // A stop or cancel during the load found no worker to end, so starting one now would leave it
    // running after the session. The aborted queue makes the feeder's pushes do nothing.
    if (m_ended.isCancelled() || m_stopping) {
        queue->abort();
        co_return SpeechFeeder(queue);
    }
    m_queue = queue;
    auto sink = [this](SpeechRecognitionWorker::Event event, const QString &text) {
        // Runs on the recogniser's thread, which is joined before this
        // object goes; `deliver` then runs on the main thread.
        QMetaObject::invokeMethod(
            this, guarded(logger, "SpeechAnalyzerHelper::deliver", [this, event, text] { deliver(event, text); }),
            Qt::QueuedConnection);
    };
    auto lines = [console = m_options.console](const QString &line) { writeSpeechConsole(console, line); };
    m_worker = std::make_unique<SpeechRecognitionWorker>(std::move(decoder), queue, std::move(sink), std::move(lines));
    m_worker->start();
    console(QStringLiteral("[SpeechAnalyzerHelper] Started SpeechAnalyzer (preheated)"));
    co_return SpeechFeeder(queue);
}

QCoro::Task<void> SpeechAnalyzerHelper::stop()
{
    auto self = shared_from_this();
    // Set before the first wait, so that a start still loading sees it when it resumes.
    m_stopping = true;
    if (m_queue)
        m_queue->close();
    // Without a worker no finished event would ever open the gate, and the wait would not end.
    if (m_worker && !m_ended.isCancelled()) {
        GateAwaiter<std::shared_ptr<Gate>> finished{m_finished};
        co_await finished;
    }
    // Tested again because cancelSync may have released the worker during the wait.
    if (m_worker)
        m_worker->join();
    try {
        Scheduler &scheduler = m_options.scheduler ? *m_options.scheduler : Scheduler::system();
        // Waiting on m_ended lets cancelSync cut the grace period short. Results delivered during
        // it still reach the callbacks, since m_ended is cancelled only afterwards.
        auto grace = sleep(scheduler, graceAfterStop, m_ended);
        co_await grace;
    } catch (const Cancelled &) {
        // Cancelled while waiting: the session is over either way.
    }
    m_worker.reset();
    m_ended.cancel();
}

void SpeechAnalyzerHelper::cancelSync()
{
    m_ended.cancel();
    // Wakes a worker blocked in pop, so that releasing it below does not wait for more audio.
    if (m_queue)
        m_queue->abort();
    m_worker.reset();
    // Last: a waiting stop resumes here and must find the session torn down.
    m_finished->fire();
}

void SpeechAnalyzerHelper::deliver(SpeechRecognitionWorker::Event event, const QString &text)
{
    if (m_ended.isCancelled())
        return;
    // A callback may cancel or release the session.
    auto self = shared_from_this();
    switch (event) {
    case SpeechRecognitionWorker::Event::hypothesis:
        if (m_onVolatile)
            callSafely(logger, "speech volatile result", [&] { m_onVolatile(text); });
        break;
    case SpeechRecognitionWorker::Event::final:
        // Listeners get the whole transcript so far, not just the new piece: "good" followed by
        // "morning" is reported as "good morning".
        m_accumulated = m_accumulated.isEmpty() ? text : m_accumulated + QLatin1Char(' ') + text;
        if (m_onFinalized)
            callSafely(logger, "speech final result", [&] { m_onFinalized(m_accumulated); });
        // The callback above may have cancelled the session, after which nothing more may be
        // reported.
        if (m_ended.isCancelled())
            return;
        // The empty text clears the provisional guess, whose words are now part of the final text.
        if (m_onVolatile)
            callSafely(logger, "speech volatile result", [&] { m_onVolatile(QString()); });
        break;
    case SpeechRecognitionWorker::Event::finished:
        // Resumes a waiting stop inside this call. Events arrive in order, so earlier results have
        // already been handed on.
        m_finished->fire();
        break;
    }
}

} // namespace zelm::recording

#include "moc_SpeechAnalyzerHelper.cpp"
