#pragma once

#include <QString>

#include <optional>

namespace zelm::auth {

// Whether a user is signed in, as the interface shows it.
enum class SessionPhase {
    SignedOut,
    SignedIn,
};

inline QString rawValue(SessionPhase phase)
{
    switch (phase) {
    case SessionPhase::SignedOut:
        return QStringLiteral("signedOut");
    case SessionPhase::SignedIn:
        return QStringLiteral("signedIn");
    }
    return {};
}

inline std::optional<SessionPhase> sessionPhaseFromRawValue(const QString &raw)
{
    for (SessionPhase phase : {SessionPhase::SignedOut, SessionPhase::SignedIn}) {
        if (rawValue(phase) == raw)
            return phase;
    }
    return std::nullopt;
}

} // namespace zelm::auth
