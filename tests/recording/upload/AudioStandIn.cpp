#include "AudioStandIn.h"

#include <QCoreApplication>
#include <QTcpSocket>

namespace zelm::test {

AudioStandIn::AudioStandIn(standin::StandInBackend &backend) : m_backend(backend)
{
    m_backend.addRoute("POST", "/client/audio/uploadUrl", [this](const standin::HttpRequest &) {
        if (auto reply = misbehave(Endpoint::Prepare))
            return *reply;
        // Names and values go into the JSON unescaped, so they must not contain quotes or
        // backslashes.
        QByteArray headers = "{";
        for (qsizetype i = 0; i < slotHeaders.size(); ++i) {
            if (i > 0)
                headers += ',';
            headers += '"' + slotHeaders[i].first.toUtf8() + "\":\"" + slotHeaders[i].second.toUtf8() + '"';
        }
        headers += '}';
        // Counted only after misbehave() has passed: if the first prepare fails and the second
        // succeeds, the slot is still /objects/1. The PUT route is registered before the reply
        // that names its address.
        const int n = ++m_objects;
        m_backend.addRoute("PUT", "/objects/" + QByteArray::number(n), [this](const standin::HttpRequest &) {
            if (auto reply = misbehave(Endpoint::Object))
                return *reply;
            return objectAnswer();
        });
        return standin::StandInHttpReply::json(200, "{\"recordingId\":\"" + nextRecordingId.toUtf8() + "\",\"uploadUrl\":\"" +
                                                        objectUrl(n).toUtf8() + "\",\"headers\":" + headers +
                                                        ",\"expiresIn\":900}");
    });
    m_backend.addRoute("POST", "/client/audio/save", [this](const standin::HttpRequest &request) {
        if (auto reply = misbehave(Endpoint::Save))
            return *reply;
        // Echo the identifier that was confirmed.
        const qsizetype at = request.body.indexOf("\"recordingId\":\"");
        // 15 is the length of the searched text, so mid() starts at the identifier and split()
        // ends it at the next quote. A body without that exact text, for example with a space
        // after the colon, yields an empty identifier.
        const QByteArray id = at < 0 ? QByteArray() : request.body.mid(at + 15).split('"').value(0);
        return standin::StandInHttpReply::json(200, "{\"recordingId\":\"" + id + "\",\"status\":\"saved\"}");
    });
}

QString AudioStandIn::objectUrl(int n) const { return host().toString() + QStringLiteral("/objects/%1").arg(n); }

std::vector<standin::HttpRequest> AudioStandIn::objects() const
{
    std::vector<standin::HttpRequest> out;
    for (const auto &request : m_backend.routedRequests()) {
        if (request.path().startsWith("/objects/"))
            out.push_back(request);
    }
    return out;
}

void AudioStandIn::addLookup(const QString &recordingPath)
{
    m_backend.addRoute("GET", "/client/audio/" + recordingPath.toUtf8(), [this, recordingPath](const standin::HttpRequest &) {
        if (auto reply = misbehave(Endpoint::Lookup))
            return *reply;
        const auto answer = lookupAnswers.find(recordingPath);
        return standin::StandInHttpReply::json(200, answer == lookupAnswers.end() ? QByteArray("{\"channelId\":null}")
                                                                                  : answer->second);
    });
}

std::vector<standin::HttpRequest> AudioStandIn::lookups(const QString &recordingPath) const
{
    return m_backend.routedRequests(QByteArray("/client/audio/") + recordingPath.toUtf8());
}

// A queued behaviour wins over the standing one and is used up by one request. With
// always(fail(500)) and one queued answer(), the first request succeeds and later ones get 500.
std::optional<standin::StandInHttpReply> AudioStandIn::misbehave(Endpoint endpoint)
{
    std::optional<Behaviour> behaviour = m_always[endpoint];
    auto &queue = m_queues[endpoint];
    if (!queue.empty()) {
        behaviour = queue.front();
        queue.pop_front();
    }
    if (!behaviour)
        return std::nullopt;
    switch (behaviour->kind) {
    case Behaviour::Kind::Answer:
        // An empty body means the usual answer, so answer() can hold a normal turn between queued
        // failures.
        if (behaviour->body.isEmpty())
            return std::nullopt;
        return standin::StandInHttpReply::json(behaviour->status, behaviour->body);
    case Behaviour::Kind::Status: return standin::StandInHttpReply::json(behaviour->status, behaviour->body);
    case Behaviour::Kind::Stall: return standin::StandInHttpReply::hang();
    case Behaviour::Kind::Hold: return standin::StandInHttpReply::holdUntilReleased(behaviour->held);
    case Behaviour::Kind::Drop:
        // Queued so that the sockets are cut from the event loop, after this handler has returned,
        // not while the backend is still handling the request.
        QMetaObject::invokeMethod(&m_backend, [this] { dropConnections(); }, Qt::QueuedConnection);
        return standin::StandInHttpReply::hang();
    }
    return std::nullopt;
}

// The stand-in keeps its plain sockets under its listening server: cutting
// them all is a connection lost mid-request (the audio tests use no
// realtime socket).
void AudioStandIn::dropConnections()
{
    for (QTcpSocket *socket : m_backend.findChildren<QTcpSocket *>())
        socket->abort();
}

} // namespace zelm::test
