#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "core/MissingDependencies.h"
#include "auth/recovery/ConnectionPhase.h"
#include "auth/recovery/SessionPhase.h"

#include <QObject>

#include <functional>

namespace zelm::auth {

// The app-wide answer to "is a user signed in" and "what is the backend
// connection doing". Written only through apply(): the session phase by the
// root view, the connection phase by the connection coordinator. Every real
// change is logged and sent as an event, so the phases form a timeline in
// telemetry. Main thread.
class AuthModel : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // Resets the desktop interface state when the session ends.
        std::function<void()> stopDesktopUI;
        AnalyticsSink analytics;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("AuthModel"))
                .require("stopDesktopUI", stopDesktopUI)
                .names();
        }
    };

    explicit AuthModel(Dependencies dependencies, QObject *parent = nullptr);

    static AuthModel &shared();

    SessionPhase sessionPhase() const { return m_sessionPhase; }
    ConnectionPhase connectionPhase() const { return m_connectionPhase; }

    void apply(SessionPhase phase, const QString &reason);
    void apply(ConnectionPhase phase, const QString &reason);

Q_SIGNALS:
    void sessionPhaseChanged(zelm::auth::SessionPhase phase);
    void connectionPhaseChanged(zelm::auth::ConnectionPhase phase);

private:
    Dependencies m_deps;
    SessionPhase m_sessionPhase = SessionPhase::SignedOut;
    ConnectionPhase m_connectionPhase = ConnectionPhase::Connecting;
};

} // namespace zelm::auth
