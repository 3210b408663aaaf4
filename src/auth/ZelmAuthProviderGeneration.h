#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zelm::auth {

struct ZelmAuthPublicationLifetime;

// The auth generation of one provider: it advances whenever the signed-in
// account may change, so slow work can tell that the account it worked for
// is gone. Shared with every publication lifetime taken from it; any thread.
class ZelmAuthProviderGeneration : public std::enable_shared_from_this<ZelmAuthProviderGeneration> {
public:
    std::uint64_t current() const;
    void advance();
    bool isCurrent(std::uint64_t generation) const;
    ZelmAuthPublicationLifetime capture();
    // Runs `publish` under the lock only while `generation` is current, so a
    // concurrent sign-out happens entirely before or after it.
    bool publishIfCurrent(std::uint64_t generation, const std::function<void()> &publish);

    void advanceDirectSource();
    std::uint64_t currentDirectSourceRevision() const;
    bool isCurrentDirectSource(std::uint64_t generation, std::uint64_t revision) const;

private:
    // Recursive: a publication may check the generation again.
    mutable std::recursive_mutex m_lock;
    std::uint64_t m_value = 0;
    std::uint64_t m_directSourceRevision = 0;
};

// A captured generation: checked, or used to publish, when work ends.
struct ZelmAuthPublicationLifetime {
    std::shared_ptr<ZelmAuthProviderGeneration> authority;
    std::uint64_t generation = 0;

    bool isCurrent() const { return authority && authority->isCurrent(generation); }
    bool publishIfCurrent(const std::function<void()> &publish) const
    {
        return authority && authority->publishIfCurrent(generation, publish);
    }
    bool isCurrentDirectSource(std::uint64_t revision) const
    {
        return authority && authority->isCurrentDirectSource(generation, revision);
    }
};

// The proof of one local logout: the generation it finished in and the
// session token to revoke on the server.
struct ZelmLogoutTicket {
    std::uint64_t generation = 0;
    std::optional<QString> sessionToken;
};

} // namespace zelm::auth
