/*
 * Describes one event for the decider as a kind with an optional payload. The factories set the
 * payload that belongs to their kind and leave the other empty, so code that switches on the kind
 * knows which field to read.
 */
#pragma once

#include <QString>

#include <optional>

namespace zelm::auth {

// What happened, as the connection coordinator hears it.
struct ConnectionInput {
    enum class Kind {
        Foreground,
        WebSessionLost,
        SystemWake,
        SocketStalled,
        SocketConnected,
        SocketConnecting,
        CredentialRejected,
        NetworkLost,
        NetworkRestored,
    };

    Kind kind = Kind::SocketConnecting;
    // Foreground: the seconds spent in the background, when known.
    std::optional<double> backgroundFor;
    // WebSessionLost: the tab's path.
    QString route;

    // An unknown duration is passed on as empty, not as 0; the decider then ignores the event as
    // being below the threshold.
    static ConnectionInput foreground(std::optional<double> backgroundFor)
    {
        return ConnectionInput{Kind::Foreground, backgroundFor, {}};
    }
    // The decider hands this path on to the web-session recovery it asks for.
    static ConnectionInput webSessionLost(QString route)
    {
        return ConnectionInput{Kind::WebSessionLost, std::nullopt, std::move(route)};
    }
    static ConnectionInput systemWake() { return ConnectionInput{Kind::SystemWake, std::nullopt, {}}; }
    static ConnectionInput socketStalled() { return ConnectionInput{Kind::SocketStalled, std::nullopt, {}}; }
    static ConnectionInput socketConnected() { return ConnectionInput{Kind::SocketConnected, std::nullopt, {}}; }
    static ConnectionInput socketConnecting() { return ConnectionInput{Kind::SocketConnecting, std::nullopt, {}}; }
    static ConnectionInput credentialRejected() { return ConnectionInput{Kind::CredentialRejected, std::nullopt, {}}; }
    static ConnectionInput networkLost() { return ConnectionInput{Kind::NetworkLost, std::nullopt, {}}; }
    static ConnectionInput networkRestored() { return ConnectionInput{Kind::NetworkRestored, std::nullopt, {}}; }

    // Compares the payload as well: two foreground events with 300 s and 301 s differ.
    bool operator==(const ConnectionInput &) const = default;
};

} // namespace zelm::auth
