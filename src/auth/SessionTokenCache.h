#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace zelm::auth {

// The process-wide copy of the root session token, with a revision that
// every write advances. Any thread. Reached through shared() (a ServiceRoot
// instance, so each test root starts empty).
class SessionTokenCache {
public:
    SessionTokenCache() = default;

    static SessionTokenCache &shared();

    // Stores the token (or none) and advances the revision.
    void set(const std::optional<QString> &token);
    // The cached token; when there is none, reads the keychain session
    // (blocking: call it off the main thread) and caches what it read unless
    // another write came in meanwhile, in which case that write wins.
    std::optional<QString> currentOrSeedFromKeychain();
    // Without touching the keychain.
    std::optional<QString> current() const;
    std::uint64_t revision() const;

    std::optional<std::uint64_t> capturedRevision(const QString &matching) const;
    bool matches(const QString &token, std::uint64_t revision) const;
    // Runs `body` under the cache's lock only while it still holds `token`
    // at `revision`; false (and `body` not run) otherwise.
    bool withCurrentSeed(const QString &token, std::uint64_t revision, const std::function<void()> &body);

    // The session reader used to seed; tests replace it.
    using SessionReader = std::function<std::optional<QString>()>;
    void setSessionReader(SessionReader reader);

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_cached;
    std::uint64_t m_revision = 0;
    SessionReader m_reader;
};

} // namespace zelm::auth
