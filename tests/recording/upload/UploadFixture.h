#pragma once

// The audio upload client against the stand-in's audio endpoints on
// 127.0.0.1, with its time-outs and pauses on a virtual clock.

#include "AudioStandIn.h"
#include "FixedTokens.h"
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "Wait.h"

#include "auth/BearerTokenSource.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "recording/upload/UploadError.h"
#include "recording/upload/RecordingUploadClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace zelm::test {

using namespace std::chrono_literals;
using realtime::testing::Outcome;

template <class E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(dir.isValid());
        audio = std::make_unique<AudioStandIn>(backend);
        upload = std::make_unique<recording::RecordingUploadClient>(uploadDependencies());
        navigation = std::make_unique<recording::RecordingUploadNavigation>(
            recording::RecordingUploadNavigation::Dependencies{upload.get(), &clock, &notifications});
    }

    void TearDown() override
    {
        // Whatever still runs is cancelled with its owner; cancelled sleeps and
        // aborted replies wake through the loop and the clock, before the
        // clock and the HTTP client go.
        navigation.reset();
        upload.reset();
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.runDue();
        }
    }

    recording::RecordingUploadClient::Dependencies uploadDependencies()
    {
        recording::RecordingUploadClient::Dependencies deps;
        deps.tokens = &tokens;
        deps.harnessHost = audio->host();
        deps.http = &http;
        deps.scheduler = &clock;
        deps.appVersion = QStringLiteral("1.2.3");
        return deps;
    }

    // Runs until the task ends, moving virtual time on in small steps
    // while the loopback traffic keeps up; fails after `limit` of it.
    template <class T>
    std::shared_ptr<Outcome<T>> drive(QCoro::Task<T> task, Duration limit = 60s)
    {
        auto out = realtime::testing::launch(std::move(task));
        runUntil([&] { return out->done; }, limit);
        return out;
    }

    bool runUntil(const std::function<bool()> &done, Duration limit = 60s, Duration step = 100ms)
    {
        const MonotonicTime end = clock.now() + limit;
        while (!done()) {
            realtime::testing::pumpUntil(clock, done, 20ms);
            if (done())
                return true;
            if (clock.now() >= end)
                return false;
            clock.advance(step);
        }
        return true;
    }

    // Lets `span` of virtual time pass in `step`s, for "nothing more
    // happens": between steps the loop runs what is ready and waits (a
    // little real time at most) only for look-ups and uploads still on the
    // wire, so replies land at about the virtual time they would.
    void passTime(Duration span, Duration step = 100ms)
    {
        const MonotonicTime end = clock.now() + span;
        while (true) {
            drainQueued(&clock);
            realtime::testing::pumpUntil(clock, [&] { return http.pendingCount() == 0; }, 20ms);
            if (clock.now() >= end)
                return;
            clock.advance(std::min<Duration>(step, end - clock.now()));
        }
    }

    // For an exchange that has stalled, where nothing more comes over the
    // wire: jumps from one virtual timer to the next (the event loop runs
    // after each) until the condition holds or `limit` has passed.
    bool runTimersUntil(const std::function<bool()> &done, Duration limit)
    {
        const MonotonicTime end = clock.now() + limit;
        while (!realtime::testing::pumpUntil(clock, done, 20ms)) {
            if (clock.now() >= end || !clock.runNext())
                return false;
        }
        return clock.now() <= end;
    }

    // Pumps without moving time until the condition holds.
    bool settle(const std::function<bool()> &done) { return realtime::testing::pumpUntil(clock, done, 10s); }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static QJsonObject jsonOf(const standin::HttpRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    standin::StandInBackend backend;
    VirtualScheduler clock;
    platform::HttpClient http{clock};
    FixedTokens tokens{QString::fromLatin1(AudioStandIn::token)};
    NotificationCenter notifications;
    QTemporaryDir dir;
    std::unique_ptr<AudioStandIn> audio;
    std::unique_ptr<recording::RecordingUploadClient> upload;
    std::unique_ptr<recording::RecordingUploadNavigation> navigation;
};

} // namespace zelm::test
