/*
 * Lets a test drive an AudioRecorder with no sound card and no real clock. The recorder gets plain
 * pointers to the fixture's fake devices, registry, hand-moved scheduler, defaults and breadcrumb
 * log, so the fixture must outlive it. A test feeds samples through the fake input, advances
 * virtual time, then reads the recording or the breadcrumbs.
 */
#pragma once

#include "FakeAudioDevices.h"
#include "WavFile.h"

#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "recording/capture/AudioRecorder.h"
#include "telemetry/CrashReporter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace zelm::recording::test {

// The lock lets one thread add breadcrumbs while another reads; readers get a copy, never a
// reference into the list.
class BreadcrumbLog final : public telemetry::CrashReporter {
public:
    void addBreadcrumb(const telemetry::Breadcrumb &breadcrumb) override
    {
        std::lock_guard lock(m_lock);
        m_crumbs.push_back(breadcrumb);
    }
    void captureError(const QString &, const Tags &, const QVariantMap &) override {}
    void captureMessage(const QString &, const Tags &, const QVariantMap &) override {}
    QStringList messages() const
    {
        std::lock_guard lock(m_lock);
        QStringList out;
        for (const auto &crumb : m_crumbs)
            out.append(crumb.message);
        return out;
    }
    std::vector<telemetry::Breadcrumb> crumbs() const
    {
        std::lock_guard lock(m_lock);
        return m_crumbs;
    }

private:
    mutable std::mutex m_lock;
    std::vector<telemetry::Breadcrumb> m_crumbs;
};

class RecorderFixture : public ::testing::Test {
protected:
    // Stays first: registry and defaults build their paths from it, and members are initialised in
    // declaration order.
    QTemporaryDir dir;
    FakeAudioDevices devices;
    FakeRegistry registry{dir.path()};
    VirtualScheduler scheduler;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
    BreadcrumbLog crashReporter;
    std::unique_ptr<AudioRecorder> recorder;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        recorder = makeRecorder();
    }
    void TearDown() override
    {
        // The recorder goes while everything it points to still lives; then the work left in the
        // scheduler runs until none remains.
        recorder.reset();
        while (scheduler.runNext()) {
        }
    }

    std::unique_ptr<AudioRecorder> makeRecorder()
    {
        AudioRecorder::Dependencies deps;
        deps.devices = &devices;
        deps.registry = &registry;
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        deps.crashReporter = &crashReporter;
        return std::make_unique<AudioRecorder>(deps);
    }

    void advanceSeconds(double seconds)
    {
        scheduler.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
    }

    // Mono frames of a constant value, as the fake input delivers them.
    void feed(float value, qsizetype frames)
    {
        // Each frame has one value per channel: 4096 frames on two channels make 8192 floats.
        std::vector<float> buffer(std::size_t(frames * devices.input->format.channelCount), value);
        devices.input->deliver(buffer);
    }
};

} // namespace zelm::recording::test
