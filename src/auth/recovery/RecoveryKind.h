#pragma once

#include <QString>

namespace zelm::auth {

// What a recovery run re-establishes.
struct RecoveryKind {
    enum class Kind {
        WebSession,
        Foreground,
        SocketStall,
        Credential,
    };

    Kind kind = Kind::SocketStall;
    // WebSession: the web-application path to land on.
    QString route;

    static RecoveryKind webSession(QString route) { return RecoveryKind{Kind::WebSession, std::move(route)}; }
    static RecoveryKind foreground() { return RecoveryKind{Kind::Foreground, {}}; }
    static RecoveryKind socketStall() { return RecoveryKind{Kind::SocketStall, {}}; }
    static RecoveryKind credential() { return RecoveryKind{Kind::Credential, {}}; }

    bool operator==(const RecoveryKind &) const = default;
};

} // namespace zelm::auth
