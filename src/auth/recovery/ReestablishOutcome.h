#pragma once

#include <QString>

namespace zelm::auth {

enum class ReestablishOutcome {
    Recovered,
    TransientFailure,
    // The server refused the session.
    Rejected,
};

// The case name, as logs show it.
inline QString caseName(ReestablishOutcome outcome)
{
    switch (outcome) {
    case ReestablishOutcome::Recovered:
        return QStringLiteral("recovered");
    case ReestablishOutcome::TransientFailure:
        return QStringLiteral("transientFailure");
    case ReestablishOutcome::Rejected:
        return QStringLiteral("rejected");
    }
    return {};
}

} // namespace zelm::auth
