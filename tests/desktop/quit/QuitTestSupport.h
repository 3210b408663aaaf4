#pragma once

// Fakes shared by the quit and lifecycle tests: a recorder of analytics and log
// lines, and the neighbours whose state a test sets.

#include "desktop/quit/QuitNeighbours.h"
#include "auth/recovery/AnalyticsSink.h"
#include "core/Coro.h"
#include "core/Logger.h"
#include "VirtualScheduler.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zelm::desktop::testing {

struct Record {
    enum class Kind { Log, Track };
    Kind kind;
    QString name; // the message of an app-log record, the name of an event
    QString subsystem;
    auth::AnalyticsSink::Metadata metadata;
};

class RecordedAnalytics {
public:
    auth::AnalyticsSink sink()
    {
        return auth::AnalyticsSink(
            [this](const QString &message, auth::AnalyticsSink::Level, const QString &subsystem,
                   const auth::AnalyticsSink::Metadata &metadata) {
                records.push_back({Record::Kind::Log, message, subsystem, metadata});
            },
            [this](const QString &name, const auth::AnalyticsSink::Metadata &metadata) {
                records.push_back({Record::Kind::Track, name, {}, metadata});
            });
    }
    std::vector<Record> named(const QString &name) const
    {
        std::vector<Record> out;
        for (const auto &r : records) {
            if (r.name == name)
                out.push_back(r);
        }
        return out;
    }
    QStringList events() const
    {
        QStringList out;
        for (const auto &r : records) {
            if (r.kind == Record::Kind::Track)
                out << r.name;
        }
        return out;
    }
    std::vector<Record> records;
};

// The lines of the "lifecycle" category while it lives.
class LogCapture {
public:
    LogCapture()
    {
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            if (QString::fromUtf8(category) == QStringLiteral("lifecycle"))
                lines << message;
        });
    }
    ~LogCapture() { Logger::setSink({}); }
    int count(const QString &part) const
    {
        int n = 0;
        for (const auto &line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    QStringList lines;
};

class FakeRecording final : public RecordingSession {
public:
    bool isRecording() const override { return recording; }
    bool isRecorderIdle() const override { return !recording; }
    void stopAndUpload() override
    {
        ++stops;
        recording = false;
        if (onStop)
            onStop();
    }
    bool recording = false;
    int stops = 0;
    std::function<void()> onStop;
};

// Uploads that end when the test says so; nothing here ever discards one.
class FakeUploads final : public LocalRecordingQueue {
public:
    bool hasInFlightUploadWork() const override { return inFlight > 0; }
    int inFlightUploadCount() const override { return inFlight; }
    QCoro::Task<void> retryAllPending() override
    {
        ++retries;
        co_return;
    }
    int inFlight = 0;
    int retries = 0;
};

} // namespace zelm::desktop::testing
