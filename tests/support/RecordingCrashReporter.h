#pragma once

#include "telemetry/CrashReporter.h"

#include <QVariantMap>

#include <mutex>
#include <vector>

namespace zelm::test {

// Keeps everything reported, for assertions. Any thread.
class RecordingCrashReporter : public telemetry::CrashReporter {
public:
    struct Capture {
        enum class Kind { Error, Message };
        Kind kind = Kind::Error;
        QString text;
        Tags tags;
        QVariantMap extras;
    };

    // Makes a new recorder the process-wide reporter of the current service
    // root. Call before anything asks for CrashReporter::shared() in that
    // root (open a nested ServiceRoot first); fails the test otherwise.
    static RecordingCrashReporter &installShared();

    void addBreadcrumb(const telemetry::Breadcrumb &breadcrumb) override;
    void captureError(const QString &description, const Tags &tags, const QVariantMap &extras) override;
    void captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras) override;

    std::vector<telemetry::Breadcrumb> breadcrumbs() const;
    std::vector<Capture> captures() const;
    std::vector<Capture> errors() const;
    std::vector<Capture> messages() const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::vector<telemetry::Breadcrumb> m_breadcrumbs;
    std::vector<Capture> m_captures;
};

} // namespace zelm::test
