#pragma once

#include <functional>

namespace zelm::auth {

// The system's view of the network path, behind which the network monitor
// sits so a substitute can drive it.
class NetworkPathSource {
public:
    enum class Status {
        Satisfied,
        Unsatisfied,
        RequiresConnection,
    };
    // May be called on any thread.
    using Handler = std::function<void(Status)>;

    virtual ~NetworkPathSource() = default;

    // Delivers the present status and then every change to `handler`.
    virtual void start(Handler handler) = 0;
    // Stops delivering; no call to the handler follows its return.
    virtual void cancel() = 0;
};

} // namespace zelm::auth
