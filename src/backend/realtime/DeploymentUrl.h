#pragma once

#include <QString>
#include <QUrl>

#include <stdexcept>

namespace zelm::realtime {

// A deployment address the clients accept: https (or wss), or plain http (or
// ws) on a loopback host only, so a token never travels unencrypted off the
// machine. No credentials, query or fragment.
class DeploymentUrl {
public:
    class Invalid : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };

    // Throws Invalid, with a message that does not repeat the address.
    explicit DeploymentUrl(const QUrl &url);

    bool isSecure() const { return m_secure; }
    // The HTTP(S) origin plus any path prefix, without a trailing slash.
    const QUrl &httpBase() const { return m_http; }
    // ws(s)://host[:port]/<prefix>/api/sync
    QUrl syncUrl() const;
    // https://host[:port]/<prefix>/<path>, `path` without a leading slash.
    QUrl httpEndpoint(const QString &path) const;

    // 127.0.0.0/8, ::1 and "localhost"; no name lookup.
    static bool isLoopbackHost(const QString &host);

private:
    QUrl m_http;
    bool m_secure = true;
};

} // namespace zelm::realtime
