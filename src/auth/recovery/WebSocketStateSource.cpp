/*
 * Passes on the realtime client's socket state: reads go straight to the client, and its change
 * signal is re-emitted as this object's own.
 */
#include "auth/recovery/WebSocketStateSource.h"

#include "backend/realtime/RealtimeClient.h"

namespace zelm::auth {

RealtimeClientSocketState::RealtimeClientSocketState(realtime::RealtimeClient &client, QObject *parent)
    : WebSocketStateSource(parent), m_client(client)
{
    // Signal to signal, so no copy of the state is kept.
    connect(&client, &realtime::RealtimeClient::webSocketStateChanged, this,
            &WebSocketStateSource::webSocketStateChanged);
}

realtime::WebSocketState RealtimeClientSocketState::webSocketState() const { return m_client.webSocketState(); }

} // namespace zelm::auth

#include "moc_WebSocketStateSource.cpp"
