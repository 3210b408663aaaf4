#pragma once

#include <stdexcept>
#include <string>

namespace zelm {

// An HTTP request that got no response: connection failure, TLS failure,
// time-out, cancellation. `code` is the QNetworkReply::NetworkError. The
// message is a fixed text per code: Qt's own error strings quote the
// address, query included, and these texts end up in logs and telemetry.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }
    bool isTimeout() const { return m_timeout; }
    // The request was cancelled (QNetworkReply::OperationCanceledError).
    bool isCancelled() const { return m_code == 5 && !m_timeout; }

    static HttpTransportError timeout()
    {
        HttpTransportError e(0, "The request timed out.");
        e.m_timeout = true;
        return e;
    }
    static HttpTransportError fromNetworkError(int code);

private:
    int m_code;
    bool m_timeout = false;
};

inline HttpTransportError HttpTransportError::fromNetworkError(int code)
{
    // QNetworkReply::NetworkError values.
    switch (code) {
    case 1: return {code, "Could not connect to the server."};
    case 2: return {code, "The network connection was lost."};
    case 3: return {code, "A server with the specified hostname could not be found."};
    case 4: return {code, "The request timed out."};
    case 5: return {code, "The request was cancelled."};
    case 6: return {code, "A secure connection to the server could not be made."};
    case 99: return {code, "The Internet connection appears to be offline."};
    default: return {code, "The network request failed (error " + std::to_string(code) + ")."};
    }
}

} // namespace zelm
