/*
 * Builds and words the restart helper's errors: a failed system call keeps its operation and
 * errno, which strerror turns into text, while the other kinds have fixed sentences.
 */
#include "platform/shell/OnboardingRestartHelper.h"

#include <cstring>

namespace zelm {

RestartHelperError RestartHelperError::system(const char *operation, int code)
{
    return RestartHelperError{Kind::system, QString::fromLatin1(operation), code};
}

QString RestartHelperError::description() const
{
    switch (kind) {
    case Kind::startupTimedOut:
        return QStringLiteral("The restart helper did not become ready in time.");
    case Kind::helperUnavailable:
        return QStringLiteral("The restart helper stopped before accepting the restart.");
    case Kind::system:
        return QStringLiteral("%1 failed: %2").arg(operation, QString::fromLocal8Bit(std::strerror(code)));
    }
    // Reached only for a value outside the enum; the switch covers each kind.
    return QStringLiteral("The restart helper failed.");
}

} // namespace zelm
