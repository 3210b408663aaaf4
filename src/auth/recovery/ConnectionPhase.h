/*
 * Names the connection phases and converts them to text and back. The texts stand in one switch,
 * which the reverse lookup also uses, so the two directions cannot drift apart.
 */
#pragma once

#include <QString>

#include <optional>

namespace zelm::auth {

// The backend connection as the interface shows it.
enum class ConnectionPhase {
    Connecting,
    Connected,
    Reestablishing,
    Offline,
};

inline QString rawValue(ConnectionPhase phase)
{
    switch (phase) {
    case ConnectionPhase::Connecting:
        return QStringLiteral("connecting");
    case ConnectionPhase::Connected:
        return QStringLiteral("connected");
    case ConnectionPhase::Reestablishing:
        return QStringLiteral("reestablishing");
    case ConnectionPhase::Offline:
        return QStringLiteral("offline");
    }
    // Reached when the value matches no enumerator, since each case above returns.
    return {};
}

inline std::optional<ConnectionPhase> connectionPhaseFromRawValue(const QString &raw)
{
    // A new phase has to be added to this list as well, or its text will not convert back.
    for (ConnectionPhase phase : {ConnectionPhase::Connecting, ConnectionPhase::Connected,
                                  ConnectionPhase::Reestablishing, ConnectionPhase::Offline}) {
        if (rawValue(phase) == raw)
            return phase;
    }
    return std::nullopt;
}

} // namespace zelm::auth
