/*
 * Keeps two counters under one mutex: the generation, and a revision of the direct token source.
 * Work captures a lifetime first and compares it when done; advancing the generation outdates
 * earlier captures, while advancing the revision fails only the direct-source checks. Both values
 * are compared under a single lock, so they belong to the same moment.
 */
#include "auth/ZelmAuthProviderGeneration.h"

namespace zelm::auth {

std::uint64_t ZelmAuthProviderGeneration::current() const
{
    std::lock_guard lock(m_lock);
    return m_value;
}

void ZelmAuthProviderGeneration::advance()
{
    std::lock_guard lock(m_lock);
    ++m_value;
}

bool ZelmAuthProviderGeneration::isCurrent(std::uint64_t generation) const
{
    std::lock_guard lock(m_lock);
    return m_value == generation;
}

// The object must already be owned by a shared_ptr, or shared_from_this throws.
ZelmAuthPublicationLifetime ZelmAuthProviderGeneration::capture()
{
    std::lock_guard lock(m_lock);
    return ZelmAuthPublicationLifetime{shared_from_this(), m_value};
}

bool ZelmAuthProviderGeneration::publishIfCurrent(std::uint64_t generation, const std::function<void()> &publish)
{
    std::lock_guard lock(m_lock);
    if (m_value != generation)
        return false;
    publish();
    return true;
}

void ZelmAuthProviderGeneration::advanceDirectSource()
{
    std::lock_guard lock(m_lock);
    ++m_directSourceRevision;
}

std::uint64_t ZelmAuthProviderGeneration::currentDirectSourceRevision() const
{
    std::lock_guard lock(m_lock);
    return m_directSourceRevision;
}

bool ZelmAuthProviderGeneration::isCurrentDirectSource(std::uint64_t generation, std::uint64_t revision) const
{
    std::lock_guard lock(m_lock);
    return m_value == generation && m_directSourceRevision == revision;
}

} // namespace zelm::auth
