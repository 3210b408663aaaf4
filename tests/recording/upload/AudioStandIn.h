#pragma once

// The harness service's audio endpoints on the stand-in service: the upload
// slot, the pre-signed object PUT, the confirmation and the channel look-up.
// Each endpoint answers, fails with a status, stalls or drops its connection
// on demand.

#include "StandInBackend.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelm::test {

class AudioStandIn {
public:
    // What an endpoint does with one request.
    struct Behaviour {
        enum class Kind { Answer, Status, Stall, Drop, Hold };
        Kind kind = Kind::Answer;
        int status = 200;
        QByteArray body; // for Status and for an Answer that replaces the usual one
        std::shared_ptr<standin::HeldReply> held = {}; // for Hold

        static Behaviour answer() { return {}; }
        static Behaviour fail(int status, QByteArray body = "{}") { return {Kind::Status, status, std::move(body)}; }
        static Behaviour stall() { return {Kind::Stall, 0, {}}; }
        static Behaviour drop() { return {Kind::Drop, 0, {}}; }
        static Behaviour raw(int status, QByteArray body) { return {Kind::Answer, status, std::move(body)}; }
        // Unanswered until the test releases `held` (objectAnswer() for a PUT).
        static Behaviour hold(std::shared_ptr<standin::HeldReply> held) { return {Kind::Hold, 0, {}, std::move(held)}; }
    };
    // One queue per endpoint: each request takes the front behaviour; an
    // empty queue answers normally.
    enum class Endpoint { Prepare, Object, Save, Lookup };

    static constexpr const char *token = "audio-test-token";

    explicit AudioStandIn(standin::StandInBackend &backend);

    // The object store's answer to a PUT that went through.
    static standin::StandInHttpReply objectAnswer() { return {200, {{"ETag", "\"etag\""}}, {}, false, {}}; }

    // The harness host ("http://127.0.0.1:<port>").
    QUrl host() const { return m_backend.deploymentUrl(); }
    // "/objects/<n>" on the stand-in, as the PUT address of each slot.
    QString objectUrl(int n) const;

    void then(Endpoint endpoint, Behaviour behaviour) { m_queues[endpoint].push_back(std::move(behaviour)); }
    void always(Endpoint endpoint, std::optional<Behaviour> behaviour) { m_always[endpoint] = std::move(behaviour); }

    // The slot's headers (answer order) and the identifier it hands out.
    QList<QPair<QString, QString>> slotHeaders{{QStringLiteral("Content-Type"), QStringLiteral("audio/mp4")}};
    QString nextRecordingId = QStringLiteral("0B5D1E59-3C2A-4F7E-9A61-8C3D2E1F0A4B");
    // The channel the look-up names, per recording path; none: {"channelId": null}.
    std::map<QString, QByteArray> lookupAnswers;

    std::vector<standin::HttpRequest> prepares() const { return m_backend.routedRequests("/client/audio/uploadUrl"); }
    std::vector<standin::HttpRequest> saves() const { return m_backend.routedRequests("/client/audio/save"); }
    std::vector<standin::HttpRequest> objects() const;
    std::vector<standin::HttpRequest> lookups(const QString &recordingPath) const;
    // Every request that reached the audio endpoints or the object store.
    std::size_t requestCount() const { return m_backend.routedRequests().size(); }

    // Registers the look-up route of one recording path segment.
    void addLookup(const QString &recordingPath);

private:
    std::optional<standin::StandInHttpReply> misbehave(Endpoint endpoint);
    void dropConnections();

    standin::StandInBackend &m_backend;
    std::map<Endpoint, std::deque<Behaviour>> m_queues;
    std::map<Endpoint, std::optional<Behaviour>> m_always;
    int m_objects = 0;
};

} // namespace zelm::test
