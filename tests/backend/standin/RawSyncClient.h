#pragma once

// A hand-driven sync client for testing the stand-in: JSON text in, parsed
// messages out, no protocol logic of its own.

#include "core/json/AnyCodable.h"

#include <QNetworkRequest>
#include <QObject>
#include <QWebSocket>

#include <deque>
#include <string_view>

class RawSyncClient : public QObject {
public:
    explicit RawSyncClient(const QNetworkRequest &request);
    ~RawSyncClient() override;

    // Waits for the handshake; false when the server refused or it failed.
    bool waitConnected();
    void send(std::string_view json);
    void sendBinary(const QByteArray &bytes);
    // The next server message (wire encoding untouched); a test failure and
    // null when none arrives in time.
    zelm::AnyCodable next();
    // Whatever arrived and was not read yet.
    std::vector<zelm::AnyCodable> takePending();
    // Messages until the socket closed; a test failure when it stays open.
    std::vector<zelm::AnyCodable> drainUntilClosed();
    bool isClosed() const { return m_closed; }
    int closeCode() const { return m_socket.closeCode(); }
    QString closeReason() const { return m_socket.closeReason(); }

private:
    QWebSocket m_socket;
    std::deque<zelm::AnyCodable> m_inbox;
    bool m_closed = false;
};
