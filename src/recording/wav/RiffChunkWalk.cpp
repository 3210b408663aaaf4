/*
 * Steps through RIFF chunk headers without reading their bodies. Both constructors reduce their
 * source to one header-reading callback, so next() works alike on memory and on files.
 */
#include "recording/wav/RiffChunkWalk.h"

namespace zelm::recording {

RiffChunkWalk::RiffChunkWalk(QByteArrayView bytes)
    : m_end(bytes.size()), m_read([bytes](std::int64_t offset, char *header) {
          // Needs no bounds check of its own: next() calls it only when all 8 bytes lie before the
          // end.
          std::memcpy(header, bytes.data() + offset, 8);
          return true;
      })
{
}

RiffChunkWalk::RiffChunkWalk(std::int64_t end, ReadHeader read) : m_end(end), m_read(std::move(read)) {}

bool RiffChunkWalk::isRiffWave(QByteArrayView head)
{
    return head.size() >= firstChunk && std::memcmp(head.data(), "RIFF", 4) == 0
           && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

std::optional<RiffChunk> RiffChunkWalk::next()
{
    if (m_failed || m_position < firstChunk || m_position + 8 > m_end)
        return std::nullopt;
    char header[8];
    if (!m_read(m_position, header)) {
        m_failed = true;
        return std::nullopt;
    }
    RiffChunk chunk;
    std::memcpy(chunk.id, header, 4);
    const auto *p = reinterpret_cast<const unsigned char *>(header + 4);
    // The size is little-endian: bytes 16, 0, 0, 0 give 16, so a chunk at 12 is followed by one at
    // 12 + 8 + 16 = 36.
    chunk.size = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    chunk.offset = m_position;
    m_position = chunk.next();
    return chunk;
}

} // namespace zelm::recording
