/*
 * Records what the code under test asks of the backend and lets a test decide how each request
 * ends. Mutations that are not refused, and actions, go through respond(), which notes the call,
 * looks up the answer and may finish on a worker thread. Subscriptions stay in `subs` after they
 * end, so their order and number can still be asked for. Whether one is live rests on the `active`
 * flag of its control, which cancelling, a false from the value handler, or fail() clears.
 */
#include "FakeRealtimeClient.h"

#include "backend/realtime/ClientError.h"

#include <QThread>

#include <coroutine>

namespace zelm::test {

namespace {
// Resumes its awaiter on a new thread, kept in `workers` for joining.
struct ResumeOnWorker {
    std::vector<std::thread> *workers;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        workers->emplace_back([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};
} // namespace

FakeRealtimeClient::~FakeRealtimeClient()
{
    // A std::thread destroyed while still joinable calls std::terminate, so every worker is joined
    // before the vector goes.
    for (auto &worker : m_workers)
        worker.join();
}

realtime::Subscription FakeRealtimeClient::subscribeValues(const QString &udfPath,
                                                           const std::optional<AnyCodable::Object> &args,
                                                           realtime::ValueHandler onValue,
                                                           realtime::ErrorHandler onError)
{
    calls.push_back({"subscription", udfPath, args, QThread::currentThread()});
    auto sub = std::make_shared<Sub>();
    sub->path = udfPath;
    sub->args = args;
    sub->onValue = std::move(onValue);
    sub->onError = std::move(onError);
    sub->control = std::make_shared<realtime::SubscriptionControl>();
    // The cancel function is stored inside the control, so capturing a shared_ptr here would make
    // the control own itself and never be freed.
    std::weak_ptr<realtime::SubscriptionControl> weak = sub->control;
    sub->control->cancel = [weak] {
        if (auto control = weak.lock())
            control->active = false;
    };
    // Stored before the immediate answer, so a value handler that looks at the client already
    // finds its own subscription.
    subs.push_back(sub);
    if (answerOnSubscribe && sub->onValue && !sub->onValue(answer(udfPath)))
        sub->control->active = false;
    return realtime::Subscription(sub->control);
}

QCoro::Task<AnyCodable> FakeRealtimeClient::mutationValue(QString udfPath, AnyCodable::Object args)
{
    mutations.push_back({udfPath, args});
    if (failMutations) {
        // The refusal skips respond(), so the call is recorded here; either way a mutation appears
        // once in `calls`.
        calls.push_back({"mutation", udfPath, std::move(args), QThread::currentThread()});
        throw realtime::ClientError::server("mutation refused");
    }
    auto answered = respond("mutation", std::move(udfPath), std::move(args));
    AnyCodable value = co_await answered;
    co_return value;
}

QCoro::Task<AnyCodable> FakeRealtimeClient::actionValue(QString udfPath, AnyCodable::Object args)
{
    return respond("action", std::move(udfPath), std::move(args));
}

QCoro::Task<AnyCodable> FakeRealtimeClient::respond(std::string operation, QString udfPath, AnyCodable::Object args)
{
    // Thread and answer are both taken before the switch to a worker, so `calls` shows the
    // caller's thread and `answers` is not read from the worker.
    calls.push_back({std::move(operation), udfPath, std::move(args), QThread::currentThread()});
    AnyCodable out = answer(udfPath);
    if (completeOnWorker) {
        ResumeOnWorker resume{&m_workers};
        co_await resume;
    }
    co_return out;
}

AnyCodable FakeRealtimeClient::answer(const QString &path) const
{
    auto it = answers.find(path);
    return it == answers.end() ? AnyCodable::null : it->second;
}

QStringList FakeRealtimeClient::subscribedPaths() const
{
    QStringList out;
    for (const auto &sub : subs)
        out << sub->path;
    return out;
}

int FakeRealtimeClient::subscriptionCount(const QString &path) const
{
    int n = 0;
    for (const auto &sub : subs)
        n += sub->path == path;
    return n;
}

int FakeRealtimeClient::activeCount(const QString &path) const
{
    int n = 0;
    for (const auto &sub : subs)
        n += sub->path == path && sub->control->active;
    return n;
}

std::shared_ptr<FakeRealtimeClient::Sub> FakeRealtimeClient::lastActive(const QString &path) const
{
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if ((*it)->path == path && (*it)->control->active)
            return *it;
    }
    return nullptr;
}

bool FakeRealtimeClient::deliver(const QString &path, const AnyCodable &value)
{
    auto sub = lastActive(path);
    if (!sub)
        return false;
    if (!sub->onValue(value))
        sub->control->active = false;
    return true;
}

bool FakeRealtimeClient::fail(const QString &path, const QString &message)
{
    auto sub = lastActive(path);
    if (!sub)
        return false;
    // Cleared before the handler runs, so a handler that subscribes again or counts live
    // subscriptions sees this one as ended.
    sub->control->active = false;
    sub->onError(realtime::ClientError::internal(message.toStdString()));
    return true;
}

} // namespace zelm::test
