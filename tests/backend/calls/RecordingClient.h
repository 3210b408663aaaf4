#pragma once

// A backend client that records what the typed calls hand it and answers
// from a table, synchronously. Optionally it finishes its operations on a
// thread of its own, as a client library running its own workers would.

#include "backend/realtime/ConvexClient.h"

#include <QThread>

#include <coroutine>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelm::api::testing {

class RecordingClient : public realtime::ConvexClient {
public:
    struct Call {
        std::string operation; // "subscription", "mutation" or "action"
        QString path;
        // None for a subscription opened without an argument object.
        std::optional<AnyCodable::Object> args;
        QThread *thread = nullptr;
    };

    std::vector<Call> calls;
    // What each function answers; a path without an entry answers null.
    std::map<QString, AnyCodable> answers;
    // Mutations and actions complete on a new thread.
    bool completeOnWorker = false;

    ~RecordingClient() override
    {
        for (auto &t : m_workers)
            t.join();
    }

    realtime::Subscription subscribeValues(const QString &udfPath, const std::optional<AnyCodable::Object> &args,
                                           realtime::ValueHandler onValue, realtime::ErrorHandler) override
    {
        calls.push_back({"subscription", udfPath, args, QThread::currentThread()});
        auto control = std::make_shared<realtime::SubscriptionControl>();
        if (onValue && !onValue(answer(udfPath)))
            control->active = false;
        return realtime::Subscription(control);
    }

    QCoro::Task<AnyCodable> mutationValue(QString udfPath, AnyCodable::Object args) override
    {
        return respond("mutation", std::move(udfPath), std::move(args));
    }

    QCoro::Task<AnyCodable> actionValue(QString udfPath, AnyCodable::Object args) override
    {
        return respond("action", std::move(udfPath), std::move(args));
    }

private:
    struct ResumeOnWorker {
        std::vector<std::thread> *workers;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            workers->emplace_back([handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };

    AnyCodable answer(const QString &path) const
    {
        auto it = answers.find(path);
        return it == answers.end() ? AnyCodable::null : it->second;
    }

    QCoro::Task<AnyCodable> respond(std::string operation, QString udfPath, AnyCodable::Object args)
    {
        calls.push_back({std::move(operation), udfPath, std::move(args), QThread::currentThread()});
        AnyCodable out = answer(udfPath);
        if (completeOnWorker)
            co_await ResumeOnWorker{&m_workers};
        co_return out;
    }

    std::vector<std::thread> m_workers;
};

} // namespace zelm::api::testing
