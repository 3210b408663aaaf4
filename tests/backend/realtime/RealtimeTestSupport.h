#pragma once

// Helpers for driving the realtime client in tests: pumping the Qt event loop
// while the client's own timers run on a virtual clock, running coroutines
// to completion, a scripted authentication provider, and log capture.

#include "backend/realtime/AuthProvider.h"
#include "core/Logger.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelm::realtime::testing {

using zelm::test::pumpUntil;

// Fires virtual timers one at a time until `happened` holds (it must become
// true inside a timer, without the event loop) and returns how much virtual
// time that took, in milliseconds; -1 when the timers ran out first.
inline std::int64_t virtualMsUntil(VirtualScheduler &scheduler, const std::function<bool()> &happened)
{
    const auto start = scheduler.now();
    while (!happened()) {
        if (!scheduler.runNext())
            return -1;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
}

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

// Starts a task and records how it ends.
template <class T>
std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(t);
            else
                o->value.emplace(co_await std::move(t));
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(std::move(task), out);
    return out;
}

// Runs a task to its end while pumping; rethrows its failure.
template <class T>
T await(VirtualScheduler &scheduler, QCoro::Task<T> task, int capMs = 10000)
{
    auto out = launch(std::move(task));
    if (!pumpUntil(scheduler, [&] { return out->done; }, std::chrono::milliseconds(capMs)))
        throw std::runtime_error("task did not finish");
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}

template <class E>
E errorOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    }
}

struct TestCredentials {
    QString token;
    QString email;
};

// An authentication provider that hands out scripted tokens and counts calls.
class ScriptedProvider : public AuthProvider<TestCredentials> {
public:
    std::deque<QString> loginTokens;
    std::deque<QString> cacheTokens;
    QString lastCacheToken;
    int loginCalls = 0;
    int loginFromCacheCalls = 0;
    int logoutCalls = 0;
    bool refuseLogout = false;
    bool failLoginFromCache = false;

    QCoro::Task<TestCredentials> login(IdTokenCallback, CancellationToken) override
    {
        ++loginCalls;
        if (loginTokens.empty())
            throw std::runtime_error("no callback");
        const QString token = loginTokens.front();
        loginTokens.pop_front();
        co_return TestCredentials{token, QStringLiteral("user@example.com")};
    }

    QCoro::Task<TestCredentials> loginFromCache(IdTokenCallback, CancellationToken) override
    {
        ++loginFromCacheCalls;
        if (failLoginFromCache)
            throw std::runtime_error("keychain unavailable");
        // A cached token is handed out again until a new one is scripted.
        if (!cacheTokens.empty()) {
            lastCacheToken = cacheTokens.front();
            cacheTokens.pop_front();
        }
        if (lastCacheToken.isEmpty())
            throw std::runtime_error("no stored session");
        co_return TestCredentials{lastCacheToken, QStringLiteral("user@example.com")};
    }

    QCoro::Task<void> logout() override
    {
        ++logoutCalls;
        if (refuseLogout)
            throw std::runtime_error("stale logout");
        co_return;
    }

    QString extractIdToken(const TestCredentials &credentials) const override { return credentials.token; }
};

// Hands out one token, suspending on the virtual clock for `delay` first,
// like a provider that refreshes a session over the network. It honours the
// cancel token it is given or, like a careless provider, ignores it.
class SuspendingProvider : public AuthProvider<TestCredentials> {
public:
    SuspendingProvider(VirtualScheduler &clock, QString token) : m_clock(clock), m_token(std::move(token)) {}

    bool honourCancel = true;
    Duration delay = std::chrono::seconds(5);
    int started = 0;
    int finished = 0;
    int cancelled = 0;

    QCoro::Task<TestCredentials> login(IdTokenCallback, CancellationToken) override
    {
        co_return TestCredentials{m_token, QStringLiteral("user@example.com")};
    }

    QCoro::Task<TestCredentials> loginFromCache(IdTokenCallback, CancellationToken cancel) override
    {
        ++started;
        // Chosen outside the co_await: GCC 12 destroys a temporary made by
        // ?: inside a co_await expression twice.
        const CancellationToken heeded = honourCancel ? cancel : CancellationToken();
        try {
            co_await zelm::sleep(m_clock, delay, heeded);
        } catch (const Cancelled &) {
            ++cancelled;
            throw;
        }
        ++finished;
        co_return TestCredentials{m_token, QStringLiteral("user@example.com")};
    }

    QCoro::Task<void> logout() override { co_return; }
    QString extractIdToken(const TestCredentials &credentials) const override { return credentials.token; }

private:
    VirtualScheduler &m_clock;
    QString m_token;
};

// Captures every log line while alive.
class LogCapture {
public:
    LogCapture()
    {
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            lines.push_back(std::string(category) + ": " + message.toStdString());
        });
    }
    ~LogCapture() { Logger::setSink({}); }
    bool contains(const std::string &needle) const
    {
        for (const auto &l : lines) {
            if (l.find(needle) != std::string::npos)
                return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

} // namespace zelm::realtime::testing
