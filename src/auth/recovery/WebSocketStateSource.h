#pragma once

#include "backend/realtime/WebSocketState.h"

#include <QObject>

namespace zelm::realtime {
class RealtimeClient;
}

namespace zelm::auth {

// The backend client's socket state as the watchdog reads it: the present
// state, and each change as it happens (no replay). Main thread.
class WebSocketStateSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual realtime::WebSocketState webSocketState() const = 0;

Q_SIGNALS:
    void webSocketStateChanged(zelm::realtime::WebSocketState state);
};

// The realtime client's own state; the client must outlive it.
class RealtimeClientSocketState final : public WebSocketStateSource {
    Q_OBJECT
public:
    explicit RealtimeClientSocketState(realtime::RealtimeClient &client, QObject *parent = nullptr);

    realtime::WebSocketState webSocketState() const override;

private:
    realtime::RealtimeClient &m_client;
};

} // namespace zelm::auth
