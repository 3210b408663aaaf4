#pragma once

#include <stdexcept>
#include <string>

namespace zelm {

// An HTTP request that got no usable response: connection failure, TLS
// failure, time-out, cancellation, a refused redirect, a body over its cap.
// `code` is the QNetworkReply::NetworkError. The
// message is a fixed text per code: Qt's own error strings quote the
// address, query included, and these texts end up in logs and telemetry.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }
    bool isTimeout() const { return m_timeout; }
    // The request was cancelled (QNetworkReply::OperationCanceledError).
    bool isCancelled() const
    {
        return m_code == 5 && !m_timeout && !m_redirectRefused && !m_bodyTooLarge && !m_sinkFailed;
    }
    // A redirect the request's rule does not follow.
    bool isRedirectRefused() const { return m_redirectRefused; }
    // The body went over the request's cap (announced or while streaming);
    // `status()` is the response's status.
    bool isBodyTooLarge() const { return m_bodyTooLarge; }
    // The response's body could not be written to the request's sink.
    bool isSinkFailed() const { return m_sinkFailed; }
    // The HTTP status when headers had arrived (a body over its cap), else 0.
    int status() const { return m_status; }

    static HttpTransportError timeout()
    {
        HttpTransportError e(0, "The request timed out.");
        e.m_timeout = true;
        return e;
    }
    static HttpTransportError redirectRefused()
    {
        HttpTransportError e(5, "The server redirected the request to an address it may not go to.");
        e.m_redirectRefused = true;
        return e;
    }
    static HttpTransportError bodyTooLarge(int status)
    {
        HttpTransportError e(5, "The response is larger than allowed.");
        e.m_bodyTooLarge = true;
        e.m_status = status;
        return e;
    }
    static HttpTransportError sinkFailed()
    {
        HttpTransportError e(5, "The response could not be stored.");
        e.m_sinkFailed = true;
        return e;
    }
    static HttpTransportError fromNetworkError(int code);

private:
    int m_code;
    int m_status = 0;
    bool m_timeout = false;
    bool m_redirectRefused = false;
    bool m_bodyTooLarge = false;
    bool m_sinkFailed = false;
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
