/*
 * Drives a WebSocket through Qt signals and turns its asynchronous traffic into calls a test can
 * make in order. Text frames are parsed as they arrive and queued in m_inbox, and a disconnect
 * sets m_closed. The waiting methods run the event loop until one of these changes, so messages
 * that come in during some other wait stay queued for a later read.
 */
#include "RawSyncClient.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {
// Generous: only a broken stand-in takes this long.
constexpr int waitMs = 10000;
}

RawSyncClient::RawSyncClient(const QNetworkRequest &request)
{
    // Connected before open(), so that no early message or disconnect is missed.
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // Nothing may throw into Qt's event loop.
        try {
            m_inbox.push_back(zelm::AnyCodable::fromJson(text.toStdString()));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the stand-in sent text that is not JSON: " << e.what();
        }
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
    m_socket.open(request);
}

// Aborts while m_inbox and m_closed still exist: members die in reverse order, so m_socket would
// otherwise outlive the state its handlers touch.
RawSyncClient::~RawSyncClient() { m_socket.abort(); }

bool RawSyncClient::waitConnected()
{
    (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_closed; }, waitMs);
    // The wait also ends on m_closed, so the state is read again.
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void RawSyncClient::send(std::string_view json) { m_socket.sendTextMessage(QString::fromUtf8(json.data(), qsizetype(json.size()))); }

void RawSyncClient::sendBinary(const QByteArray &bytes) { m_socket.sendBinaryMessage(bytes); }

zelm::AnyCodable RawSyncClient::next()
{
    // A closed socket does not cut this wait short, but messages queued before the close can still
    // be read.
    if (!QTest::qWaitFor([this] { return !m_inbox.empty(); }, waitMs)) {
        ADD_FAILURE() << "no message from the stand-in" << (m_closed ? " (socket closed)" : "");
        return {};
    }
    zelm::AnyCodable message = std::move(m_inbox.front());
    m_inbox.pop_front();
    return message;
}

std::vector<zelm::AnyCodable> RawSyncClient::takePending()
{
    std::vector<zelm::AnyCodable> out(std::make_move_iterator(m_inbox.begin()), std::make_move_iterator(m_inbox.end()));
    // The moved-from elements are still in the deque and must go.
    m_inbox.clear();
    return out;
}

std::vector<zelm::AnyCodable> RawSyncClient::drainUntilClosed()
{
    // Messages queued before this call are returned as well.
    if (!QTest::qWaitFor([this] { return m_closed; }, waitMs))
        ADD_FAILURE() << "the stand-in did not close the socket";
    return takePending();
}

