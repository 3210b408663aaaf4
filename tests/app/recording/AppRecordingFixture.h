#pragma once

// The app's recording services in a nested service root over a private
// PulseAudio server, and what the store keeps of a recording cut short.
#include "PrivatePulseServer.h"

#include "app/recording/RecordingServices.h"
#include "core/ServiceRoot.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/store/LocalRecordingStore.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zelm::app::test {

class AppRecordingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        // Before anything opens audio: the recorder takes its default input.
        if (!(pulse = recording::test::PrivatePulseServer::get(&why)))
            GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
        root = std::make_unique<ServiceRoot>();
    }

    void TearDown() override
    {
        if (root && recorder().state() != recording::AudioRecorder::State::idle)
            recorder().cancelRecording();
        root.reset();
    }

    recording::AudioRecorder &recorder() { return RecordingServices::shared().recorder(); }

    std::unique_ptr<ServiceRoot> root;
    recording::test::PrivatePulseServer *pulse = nullptr;
};

// Where the store keeps the sound of the recording `id`.
inline QString recordingWav(const QString &id)
{
    return recording::LocalRecordingStore::shared().storageRoot() + QLatin1Char('/') + id + QStringLiteral(".wav");
}

// The queue keeps `id` with the duration of the audio its file holds (as
// ffprobe reads it), more than a second of it.
inline void expectKeptWithItsFilesDuration(const QString &id)
{
    const auto entry = recording::LocalRecordingStore::shared().recording(id);
    ASSERT_TRUE(entry);
    const QString wav = recordingWav(id);
    const std::optional<double> probed = recording::test::probedSeconds(wav);
    ASSERT_TRUE(probed) << "ffprobe could not read " << wav.toStdString();
    EXPECT_GT(*probed, 1.0);
    EXPECT_NEAR(entry->durationMs / 1000.0, *probed, 0.01);
}

} // namespace zelm::app::test
