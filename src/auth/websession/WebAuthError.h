#pragma once

#include <QString>

#include <exception>
#include <string>

namespace zelm::auth {

// Why the web-session hand-over failed on its own terms (the token request's
// and the transport's errors pass through unchanged).
class WebAuthError : public std::exception {
public:
    enum class Kind { InvalidURL, HandoffFailed };

    static WebAuthError invalidURL() { return WebAuthError(Kind::InvalidURL); }
    static WebAuthError handoffFailed() { return WebAuthError(Kind::HandoffFailed); }

    Kind kind() const { return m_kind; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const WebAuthError &other) const { return m_kind == other.m_kind; }

private:
    explicit WebAuthError(Kind kind);

    Kind m_kind;
    std::string m_what;
};

} // namespace zelm::auth
