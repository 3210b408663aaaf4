#pragma once

#include <QString>

#include <optional>

namespace zelm {

// Why a restart helper is not usable.
struct RestartHelperError {
    enum class Kind {
        // No readiness byte within the start-up timeout.
        startupTimedOut,
        // The helper stopped, or said something else, before accepting.
        helperUnavailable,
        // A system call failed (`operation`, with its errno in `code`).
        system,
    };

    Kind kind = Kind::helperUnavailable;
    QString operation;
    int code = 0;

    static RestartHelperError system(const char *operation, int code);

    // One sentence for a log line or an alert.
    QString description() const;
};

// A started helper that relaunches the application once it has exited.
// Main thread only.
class OnboardingRestartHelper {
public:
    virtual ~OnboardingRestartHelper() = default;

    // None while the helper runs and waits for the go-ahead; never blocks.
    [[nodiscard]] virtual std::optional<RestartHelperError> checkIsReady() = 0;
    // Tells the helper to relaunch once this process is gone. A second call
    // does nothing.
    [[nodiscard]] virtual std::optional<RestartHelperError> arm() = 0;
    // Stops a helper that was not armed; an armed one is left alone.
    virtual void cancel() = 0;
};

} // namespace zelm
