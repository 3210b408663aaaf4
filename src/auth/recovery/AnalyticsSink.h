#pragma once

#include "telemetry/Analytics.h"

#include <QString>

#include <functional>

namespace zelm::auth {

// Where the recovery components send their "app_log" records and product
// events: Analytics in the app, a recorder in tests. A default-constructed
// sink drops everything.
class AnalyticsSink {
public:
    using Level = telemetry::Analytics::LogLevel;
    using Metadata = telemetry::Analytics::Metadata;
    using LogFunction =
        std::function<void(const QString &message, Level level, const QString &subsystem, const Metadata &metadata)>;
    using TrackFunction = std::function<void(const QString &name, const Metadata &metadata)>;

    AnalyticsSink() = default;
    AnalyticsSink(LogFunction log, TrackFunction track) : m_log(std::move(log)), m_track(std::move(track)) {}

    // Into `analytics`, which must outlive the sink.
    static AnalyticsSink of(telemetry::Analytics &analytics)
    {
        return AnalyticsSink(
            [a = &analytics](const QString &message, Level level, const QString &subsystem, const Metadata &metadata) {
                a->log(message, level, subsystem, metadata);
            },
            [a = &analytics](const QString &name, const Metadata &metadata) { a->track(name, metadata); });
    }

    // Whether it goes anywhere (a default-constructed one does not).
    explicit operator bool() const { return m_log || m_track; }

    void log(const QString &message, Level level, const QString &subsystem, const Metadata &metadata = {}) const
    {
        if (m_log)
            m_log(message, level, subsystem, metadata);
    }
    void track(const QString &name, const Metadata &metadata = {}) const
    {
        if (m_track)
            m_track(name, metadata);
    }

private:
    LogFunction m_log;
    TrackFunction m_track;
};

} // namespace zelm::auth
