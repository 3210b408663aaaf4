#pragma once

// The app's own services in a nested service root over a private PulseAudio
// server: what the assembled recording tests start from.
#include "FakeRealtimeClient.h"
#include "PrivatePulseServer.h"
#include "Wait.h"

#include "app/recording/RecordingServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "core/ServiceRoot.h"
#include "recording/capture/AudioRecorder.h"

#include <QString>

#include <gtest/gtest.h>

namespace zelm::app {

class AssembledRecordingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        pulse = recording::test::PrivatePulseServer::get(&why);
        if (!pulse)
            GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
        // The launcher's lists come from this stand-in, not the service.
        auth::setConvexClient(realtime);
    }

    void TearDown() override
    {
        if (pulse && RecordingServices::shared().recorder().isSetUp())
            RecordingServices::shared().recorder().cancelRecording();
        zelm::test::drainQueued();
    }

    // A recording from the virtual microphone, past its first second.
    void record()
    {
        recording::AudioRecorder &recorder = RecordingServices::shared().recorder();
        pulse->wake(QStringLiteral("micsink"));
        recorder.startRecording(false);
        ASSERT_TRUE(zelm::test::pumpUntil([&] { return recorder.duration() >= 1.0; }));
    }

    ServiceRoot root;
    zelm::test::FakeRealtimeClient realtime;
    recording::test::PrivatePulseServer *pulse = nullptr;
};

} // namespace zelm::app
