#pragma once

#include <stdexcept>
#include <string>

namespace zelm::realtime {

// An HTTP function call that got no response: connection failure, TLS
// failure, time-out. `code` is the QNetworkReply::NetworkError.
class HttpTransportError : public std::runtime_error {
public:
    HttpTransportError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }
    bool isTimeout() const { return m_timeout; }
    static HttpTransportError timeout()
    {
        HttpTransportError e(0, "The request timed out");
        e.m_timeout = true;
        return e;
    }

private:
    int m_code;
    bool m_timeout = false;
};

} // namespace zelm::realtime
