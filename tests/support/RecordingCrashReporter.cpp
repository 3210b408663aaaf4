/*
 * Stores breadcrumbs, errors and messages in memory in the order they arrive, so that tests can
 * assert on them. Errors and messages share one list and are told apart by their kind. One mutex
 * guards both lists, and readers get copies, so a result stays valid while other threads go on
 * reporting.
 */
#include "RecordingCrashReporter.h"

#include "core/ServiceRoot.h"

#include <gtest/gtest.h>

namespace zelm::test {

RecordingCrashReporter &RecordingCrashReporter::installShared()
{
    telemetry::CrashReporter &installed = ServiceRoot::current().instance<telemetry::CrashReporter>(
        [] { return std::make_unique<RecordingCrashReporter>(); });
    // The service root may hand back a reporter it already had, so the cast checks that it is a
    // recorder.
    auto *recorder = dynamic_cast<RecordingCrashReporter *>(&installed);
    if (!recorder) {
        ADD_FAILURE() << "another crash reporter was already in use in this service root";
        // ADD_FAILURE() does not leave the function, so a reference is still needed. This one is
        // installed nowhere.
        static RecordingCrashReporter stray;
        return stray;
    }
    return *recorder;
}

void RecordingCrashReporter::addBreadcrumb(const telemetry::Breadcrumb &breadcrumb)
{
    std::lock_guard lock(m_lock);
    m_breadcrumbs.push_back(breadcrumb);
}

void RecordingCrashReporter::captureError(const QString &description, const Tags &tags, const QVariantMap &extras)
{
    std::lock_guard lock(m_lock);
    m_captures.push_back({Capture::Kind::Error, description, tags, extras});
}

void RecordingCrashReporter::captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras)
{
    std::lock_guard lock(m_lock);
    m_captures.push_back({Capture::Kind::Message, message, tags, extras});
}

std::vector<telemetry::Breadcrumb> RecordingCrashReporter::breadcrumbs() const
{
    std::lock_guard lock(m_lock);
    return m_breadcrumbs;
}

std::vector<RecordingCrashReporter::Capture> RecordingCrashReporter::captures() const
{
    std::lock_guard lock(m_lock);
    return m_captures;
}

// Filters under the lock and keeps the order of reporting.
std::vector<RecordingCrashReporter::Capture> RecordingCrashReporter::errors() const
{
    std::lock_guard lock(m_lock);
    std::vector<Capture> out;
    for (const Capture &capture : m_captures) {
        if (capture.kind == Capture::Kind::Error)
            out.push_back(capture);
    }
    return out;
}

std::vector<RecordingCrashReporter::Capture> RecordingCrashReporter::messages() const
{
    std::lock_guard lock(m_lock);
    std::vector<Capture> out;
    for (const Capture &capture : m_captures) {
        if (capture.kind == Capture::Kind::Message)
            out.push_back(capture);
    }
    return out;
}

void RecordingCrashReporter::clear()
{
    // One lock spans both lists: a concurrent report is either dropped by the clear or kept whole
    // after it.
    std::lock_guard lock(m_lock);
    m_breadcrumbs.clear();
    m_captures.clear();
}

} // namespace zelm::test
