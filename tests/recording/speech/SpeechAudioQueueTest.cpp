/*
 * Exercises a bounded audio queue whose producer must never wait and whose consumer may sleep.
 * Audio enters through push, or through a SpeechFeeder sharing the same queue, and leaves through
 * pop, which gives an empty optional once the queue has ended. Because pop sleeps on an open,
 * empty queue, the single-threaded tests close or abort before they pop. The last test moves the
 * popping to a second thread.
 */
#include "recording/speech/SpeechAudioQueue.h"
#include "recording/speech/SpeechFeeder.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <thread>

using namespace zelm::recording;
using namespace std::chrono_literals;

// A feeder is installed as is in a capture tap's per-buffer hook.
static_assert(std::is_convertible_v<SpeechFeeder, std::function<void(const qint16 *, qsizetype, int)>>);

namespace {

// 20 ms at 16 kHz whose first sample numbers the buffer.
std::vector<qint16> buffer(int number)
{
    std::vector<qint16> samples(320);
    samples[0] = qint16(number);
    return samples;
}

} // namespace

// Nobody takes audio out: every append still returns (a blocking append
// would hang here), the oldest audio goes and the newest stays, in order.
TEST(SpeechAudioQueue, OverflowDropsOldestWithoutWaiting)
{
    // 100 ms holds five 20 ms buffers, so of numbers 0 to 49 the first 45 are dropped and 45 to 49
    // remain.
    auto queue = std::make_shared<SpeechAudioQueue>(100ms);
    const SpeechFeeder feeder(queue);
    for (int i = 0; i < 50; ++i) {
        const auto samples = buffer(i);
        feeder.append(samples.data(), qsizetype(samples.size()), 16000);
    }
    EXPECT_EQ(queue->queuedBuffers(), 5u);
    EXPECT_EQ(feeder.droppedBuffers(), 45u);
    // Must come before the pops: the sixth one finds nothing left and would sleep forever on an
    // open queue.
    queue->close();
    for (int expected = 45; expected < 50; ++expected) {
        const auto chunk = queue->pop();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->samples[0], expected);
        EXPECT_EQ(chunk->sampleRate, 16000);
    }
    EXPECT_FALSE(queue->pop());
}

TEST(SpeechAudioQueue, CapacityCountsDurationNotBuffers)
{
    auto queue = std::make_shared<SpeechAudioQueue>(100ms);
    // 480 samples at 48000 Hz last 10 ms, so ten of them fill the 100 ms exactly, and exactly full
    // drops nothing.
    const std::vector<qint16> tenMsAt48k(480);
    for (int i = 0; i < 10; ++i)
        queue->push(tenMsAt48k.data(), qsizetype(tenMsAt48k.size()), 48000);
    EXPECT_EQ(queue->queuedBuffers(), 10u);
    EXPECT_EQ(queue->droppedBuffers(), 0u);
    queue->push(tenMsAt48k.data(), qsizetype(tenMsAt48k.size()), 48000);
    EXPECT_EQ(queue->queuedBuffers(), 10u);
    EXPECT_EQ(queue->droppedBuffers(), 1u);
    // One buffer longer than the whole capacity still gets through.
    const std::vector<qint16> oneSecond(16000);
    // The ten waiting buffers make way for this one although it alone exceeds the limit, so queued
    // audio can be longer than the capacity.
    queue->push(oneSecond.data(), qsizetype(oneSecond.size()), 16000);
    EXPECT_EQ(queue->queuedBuffers(), 1u);
}

TEST(SpeechAudioQueue, RefusesUnusableBuffers)
{
    auto queue = std::make_shared<SpeechAudioQueue>(1000ms);
    const SpeechFeeder feeder(queue);
    const auto samples = buffer(1);
    // Each call has one bad argument: zero rate, negative rate, zero count, negative count, null
    // data. All five are counted as refused and none is queued.
    feeder.append(samples.data(), qsizetype(samples.size()), 0);
    feeder.append(samples.data(), qsizetype(samples.size()), -44100);
    feeder.append(samples.data(), 0, 16000);
    feeder.append(samples.data(), -3, 16000);
    feeder.append(nullptr, 320, 16000);
    EXPECT_EQ(feeder.refusedBuffers(), 5u);
    EXPECT_EQ(queue->queuedBuffers(), 0u);
}

TEST(SpeechAudioQueue, CloseDrainsAbortDiscardsAndLaterAudioVanishes)
{
    auto closed = std::make_shared<SpeechAudioQueue>(1000ms);
    auto aborted = std::make_shared<SpeechAudioQueue>(1000ms);
    const auto samples = buffer(7);
    for (const auto &queue : {closed, aborted})
        queue->push(samples.data(), qsizetype(samples.size()), 16000);
    closed->close();
    aborted->abort();
    // A push after either ending is ignored without an error; the closed queue still hands out
    // just the one buffer it held before.
    closed->push(samples.data(), qsizetype(samples.size()), 16000);
    aborted->push(samples.data(), qsizetype(samples.size()), 16000);

    const auto first = closed->pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->samples[0], 7);
    EXPECT_FALSE(closed->pop());
    EXPECT_FALSE(aborted->pop());
    EXPECT_TRUE(aborted->isAborted());
    EXPECT_FALSE(closed->isAborted());
}

// The consumer sleeps in pop until audio or the end arrives from another
// thread.
TEST(SpeechAudioQueue, ConsumerWakesForAudioAndForAbort)
{
    auto queue = std::make_shared<SpeechAudioQueue>(1000ms);
    auto consumer = std::async(std::launch::async, [queue] {
        std::vector<int> seen;
        while (auto chunk = queue->pop())
            seen.push_back(chunk->samples[0]);
        return seen;
    });
    // Twenty buffers make 400 ms, well under the 1000 ms capacity, so nothing is dropped even if
    // the consumer starts late and the full sequence can be expected.
    for (int i = 0; i < 20; ++i) {
        const auto samples = buffer(i);
        queue->push(samples.data(), qsizetype(samples.size()), 16000);
    }
    // Ends the consumer's loop after it has drained the queue; without it consumer.get() would
    // never return.
    queue->close();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(consumer.get(), expected);

    auto idle = std::make_shared<SpeechAudioQueue>(1000ms);
    auto waiting = std::async(std::launch::async, [idle] { return idle->pop().has_value(); });
    // May run before or after the other thread reaches pop; both orders must give no value.
    idle->abort();
    EXPECT_FALSE(waiting.get());
}
