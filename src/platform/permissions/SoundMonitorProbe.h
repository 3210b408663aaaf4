#pragma once

#include "platform/permissions/PermissionProbe.h"

#include <QByteArray>
#include <QString>

namespace zelm::platform {

// System audio can be recorded when the sound server (PulseAudio, or
// PipeWire's Pulse server) offers a monitor source of an output. Asked on a
// worker thread; a server that does not answer within `timeoutMs` counts as
// absent.
class SoundMonitorProbe final : public AsyncPermissionProbe {
public:
    static constexpr int timeoutMs = 2000;

    // `server`: a Pulse server address; empty: the usual one ($PULSE_SERVER
    // or the user's runtime folder).
    explicit SoundMonitorProbe(QByteArray server = {});
    QCoro::Task<PermissionStatus> check() const override;

    // The blocking query; `error` says why no monitor was found.
    static bool hasMonitorSource(const QByteArray &server, QString *error);

private:
    QByteArray m_server;
};

} // namespace zelm::platform
