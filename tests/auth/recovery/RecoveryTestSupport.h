/*
 * Gives the recovery tests control over what code would otherwise get from analytics, a socket,
 * timers and the log. The analytics recorder and the log capture store what arrives and then call
 * an optional hook, so a test can react at that very moment. The socket fake holds one state that
 * the test changes. runVirtual() drives a coroutine by alternating the Qt event loop with the
 * virtual clock until the coroutine is done.
 */
#pragma once

// Fakes shared by the recovery tests: an analytics recorder, a socket whose
// state the test sets, a network path the test drives, and a log capture.

#include "RealtimeTestSupport.h"

#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/ConnectionPhase.h"
#include "auth/recovery/NetworkPathSource.h"
#include "auth/recovery/WebSocketStateSource.h"
#include "core/Logger.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>

#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zelm::auth::testing {

struct AnalyticsRecord {
    enum class Kind { Log, Track };
    Kind kind;
    QString name; // the message of a log record, the event of a tracked one
    AnalyticsSink::Level level = AnalyticsSink::Level::Info;
    QString subsystem;
    AnalyticsSink::Metadata metadata;
};

class RecordedAnalytics {
public:
    AnalyticsSink sink()
    {
        // Both callbacks capture this, so the recorder must stay alive and in place for as long as
        // the sink may be called.
        return AnalyticsSink(
            [this](const QString &message, AnalyticsSink::Level level, const QString &subsystem,
                   const AnalyticsSink::Metadata &metadata) {
                records.push_back({AnalyticsRecord::Kind::Log, message, level, subsystem, metadata});
                // The record is stored before the hook runs, so the hook already finds it through
                // named().
                if (onRecord)
                    onRecord(message);
            },
            [this](const QString &name, const AnalyticsSink::Metadata &metadata) {
                records.push_back({AnalyticsRecord::Kind::Track, name, AnalyticsSink::Level::Info, {}, metadata});
                if (onRecord)
                    onRecord(name);
            });
    }

    std::vector<AnalyticsRecord> named(const QString &name) const
    {
        std::vector<AnalyticsRecord> out;
        for (const auto &r : records) {
            if (r.name == name)
                out.push_back(r);
        }
        return out;
    }

    std::vector<AnalyticsRecord> records;
    std::function<void(const QString &)> onRecord;
};

class ManualSocketState final : public WebSocketStateSource {
public:
    explicit ManualSocketState(realtime::WebSocketState initial = realtime::WebSocketState::Connecting)
        : m_state(initial)
    {
    }
    realtime::WebSocketState webSocketState() const override { return m_state; }
    void set(realtime::WebSocketState state)
    {
        // Stored before the signal goes out, so a directly connected slot that asks
        // webSocketState() gets the new value. Setting the same state again still emits.
        m_state = state;
        Q_EMIT webSocketStateChanged(state);
    }

private:
    realtime::WebSocketState m_state;
};

// Every log line while alive, as "category: message".
class LogLines {
public:
    LogLines()
    {
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            // The lock is held while onLine runs, so a hook that led back into this sink on the
            // same thread would lock a non-recursive mutex twice.
            std::lock_guard lock(m_mutex);
            lines.push_back(std::string(category) + ": " + message.toStdString());
            if (onLine)
                onLine(lines.back());
        });
    }
    // Installs an empty sink, not the one that was there before, so two of these must not be
    // nested.
    ~LogLines() { Logger::setSink({}); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;

    int count(const std::string &needle) const
    {
        int n = 0;
        // A line counts once, however often it holds the needle.
        for (const auto &l : lines)
            n += l.find(needle) != std::string::npos ? 1 : 0;
        return n;
    }
    bool contains(const std::string &needle) const { return count(needle) > 0; }

    std::vector<std::string> lines;
    std::function<void(const std::string &)> onLine;

private:
    std::mutex m_mutex;
};

// Runs a task to its end, moving virtual time from timer to timer; throws
// what the task throws.
template <class T>
T runVirtual(VirtualScheduler &clock, QCoro::Task<T> task)
{
    auto out = realtime::testing::launch(std::move(task));
    while (!out->done) {
        // Events go first because they may finish the task or start a timer, and done is checked
        // again before the clock moves. With no timer left the loop would spin forever, so it
        // throws instead.
        QCoreApplication::processEvents();
        if (!out->done && !clock.runNext())
            throw std::runtime_error("the task waits for something that never comes");
    }
    if (out->error)
        std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out->value);
}

using PhaseLog = std::vector<std::pair<ConnectionPhase, QString>>;

inline std::ostream &operator<<(std::ostream &out, ConnectionPhase phase)
{
    return out << rawValue(phase).toStdString();
}

} // namespace zelm::auth::testing

namespace zelm::auth {
// gtest prints values through these.
inline void PrintTo(ConnectionPhase phase, std::ostream *out) { *out << rawValue(phase).toStdString(); }
} // namespace zelm::auth

// gtest finds PrintTo by argument-dependent lookup, so it has to be in the namespace of QString.
// The macros open that namespace when Qt was built with one and are empty otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
