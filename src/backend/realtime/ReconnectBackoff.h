#pragma once

#include "core/Clock.h"

#include <QString>

#include <chrono>

namespace zelm::realtime {

// How long to wait before the next socket: an initial delay chosen by why the
// last socket ended, doubled per consecutive failure up to a cap, then spread
// by a jitter factor in [0.5, 1.5).
class ReconnectBackoff {
public:
    struct Options {
        // The client closed the socket itself (silent server, send failure).
        Duration clientClosed = std::chrono::milliseconds(100);
        // The server closed it, or the socket failed.
        Duration serverClosed = std::chrono::seconds(1);
        // The server said it is overloaded or rate-limited.
        Duration overloaded = std::chrono::seconds(3);
        Duration cap = std::chrono::seconds(16);
    };

    ReconnectBackoff() = default;
    explicit ReconnectBackoff(Options options) : m_options(options) {}

    // The initial delay for a close reason the server gave (an empty reason
    // for a socket that failed without one).
    Duration initialForServerReason(const QString &reason) const;
    Duration initialForClientClose() const { return m_options.clientClosed; }
    // The server said it is overloaded without a reason we could read.
    Duration initialForOverload() const { return m_options.overloaded; }

    // The delay for the next attempt, counting it as one more failure.
    // `random01` is uniform in [0, 1).
    Duration next(Duration initial, double random01);
    void reset() { m_failures = 0; }
    int failures() const { return m_failures; }

private:
    Options m_options;
    int m_failures = 0;
};

} // namespace zelm::realtime
