#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/store/RecordingUploader.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zelm::recording::test {

// An upload attempt the test finishes by hand: it waits until released or
// cancelled, then runs the test's outcome against the store.
class FakeUploader final : public RecordingUploader {
public:
    struct Attempt {
        QString id;
        CancellationToken cancel;
        CancellationToken release = CancellationToken::create();
        std::function<void()> outcome;
        bool ended = false;
        bool cancelled = false;
    };

    explicit FakeUploader(Scheduler &scheduler) : m_scheduler(scheduler) {}

    QCoro::Task<void> uploadRecording(QString id, CancellationToken cancel) override
    {
        auto attempt = std::make_shared<Attempt>();
        attempt->id = id;
        attempt->cancel = cancel;
        attempts.push_back(attempt);
        if (++running[id] > 1)
            overlapped = true;
        // A slow attempt notices its cancellation only when released.
        LinkedCancellation either(slowToCancel ? CancellationToken() : cancel, attempt->release);
        auto wait = sleep(m_scheduler, std::chrono::hours(1000), either.token());
        try {
            co_await wait;
        } catch (const Cancelled &) {
        }
        --running[id];
        attempt->ended = true;
        if (cancel.isCancelled()) {
            attempt->cancelled = true;
            throw Cancelled();
        }
        if (attempt->outcome)
            attempt->outcome();
    }

    // Ends the attempt with `outcome`; the wake-up comes on the scheduler.
    static void finish(const std::shared_ptr<Attempt> &attempt, std::function<void()> outcome = {})
    {
        attempt->outcome = std::move(outcome);
        attempt->release.cancel();
    }

    std::vector<QString> ids() const
    {
        std::vector<QString> out;
        for (const auto &a : attempts)
            out.push_back(a->id);
        return out;
    }

    std::vector<std::shared_ptr<Attempt>> attempts;
    std::map<QString, int> running;
    bool slowToCancel = false;
    bool overlapped = false;

private:
    Scheduler &m_scheduler;
};

} // namespace zelm::recording::test
