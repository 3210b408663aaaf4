#pragma once

#include "core/Clock.h"
#include "platform/shell/OnboardingRestartHelper.h"
#include "platform/shell/RelaunchCommand.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace zelm {

// The restart helper: a small /bin/sh script, started before the
// application quits, that waits for this process to be gone and then
// starts the same executable with the same arguments. It never stops the
// application; it only checks whether the process still exists.
//
// Handshake over two pipes: the helper writes "R" on its standard output
// once it runs; when termination has really begun we write "restart\n" on
// its standard input. End of input (we exited or cancelled without arming)
// makes it exit without relaunching anything.
//
// The helper runs in a session of its own, with our environment and working
// directory, no other descriptor of ours, and its errors to /dev/null; its
// own failures go to the journal under the tag "ZelmPermissionsRestart".
// Main thread only; only start() blocks, for at most its timeout.
class OnboardingRelauncher final : public OnboardingRestartHelper {
public:
    enum class State { unarmed, armed, cancelled };

    // The helper's program and its whole argv (argv[0] included).
    struct Command {
        QByteArray program;
        QList<QByteArray> argv;
    };

    struct Started {
        std::unique_ptr<OnboardingRelauncher> relauncher;
        std::optional<RestartHelperError> error;
    };

    static constexpr const char *processName = "zelm-permission-relaunch";

    // The helper for process `processId` (positive): it polls up to
    // `waitAttempts` times, `pollInterval` seconds apart, for the process to
    // exit, then starts `relaunch`. The executable and its arguments reach
    // the script as positional parameters, never as script text.
    static Command makeCommand(pid_t processId, const RelaunchCommand &relaunch, unsigned waitAttempts,
                               double pollInterval);
    // The script run by makeCommand's helper.
    static const char *script();

    // Starts the helper and returns once it has written "R", or fails:
    // startupTimedOut when `startupTimeout` (finite, > 0) passes on `clock`
    // first, helperUnavailable when it stops or writes anything else. A
    // helper that failed is stopped.
    static Started start(const Command &command, const Clock &clock, Duration startupTimeout);

    ~OnboardingRelauncher() override;
    OnboardingRelauncher(const OnboardingRelauncher &) = delete;
    OnboardingRelauncher &operator=(const OnboardingRelauncher &) = delete;

    std::optional<RestartHelperError> checkIsReady() override;
    std::optional<RestartHelperError> arm() override;
    void cancel() override;

    State state() const { return m_state; }
    pid_t processId() const { return m_pid; }

private:
    OnboardingRelauncher() = default;

    std::optional<RestartHelperError> launch(const Command &command);
    std::optional<RestartHelperError> waitUntilReady(const Clock &clock, Duration timeout);
    bool isRunning();
    void closePipes();
    void stopProcess();

    pid_t m_pid = 0;
    bool m_reaped = false;
    int m_acceptance = -1; // write end of the helper's standard input
    int m_readiness = -1;  // read end of the helper's standard output
    State m_state = State::unarmed;
};

} // namespace zelm
