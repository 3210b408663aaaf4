#include "recording/speech/SpeechFeeder.h"

#include "recording/speech/SpeechAudioQueue.h"

namespace zelm::recording {

SpeechFeeder::SpeechFeeder(std::shared_ptr<SpeechAudioQueue> queue) : m_queue(std::move(queue)) {}

void SpeechFeeder::append(const qint16 *samples, qsizetype count, int sampleRate) const
{
    if (m_queue)
        m_queue->push(samples, count, sampleRate);
}

std::uint64_t SpeechFeeder::droppedBuffers() const
{
    return m_queue ? m_queue->droppedBuffers() : 0;
}

std::uint64_t SpeechFeeder::refusedBuffers() const
{
    return m_queue ? m_queue->refusedBuffers() : 0;
}

} // namespace zelm::recording
