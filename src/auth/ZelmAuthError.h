#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace zelm::auth {

// The errors of the native sign-in, the keychain session and the token
// exchange, with the texts the user sees; and the classifiers every caller
// uses to decide what an arbitrary error means.
class ZelmAuthError : public std::exception {
public:
    enum class Kind { TokenFetchFailed, NoCallback, InvalidCallback, NoSession, SessionUnusable };

    static ZelmAuthError tokenFetchFailed(int statusCode, std::optional<std::int64_t> retryAfterSeconds)
    {
        return ZelmAuthError(Kind::TokenFetchFailed, statusCode, retryAfterSeconds);
    }
    static ZelmAuthError noCallback() { return ZelmAuthError(Kind::NoCallback); }
    static ZelmAuthError invalidCallback() { return ZelmAuthError(Kind::InvalidCallback); }
    static ZelmAuthError noSession() { return ZelmAuthError(Kind::NoSession); }
    static ZelmAuthError sessionUnusable() { return ZelmAuthError(Kind::SessionUnusable); }

    Kind kind() const { return m_kind; }
    // Only for TokenFetchFailed.
    int tokenFetchStatus() const { return m_status; }
    std::optional<std::int64_t> retryAfterSeconds() const { return m_retryAfter; }

    QString localizedDescription() const;
    // The full textual description, such as "tokenFetchFailed(statusCode: 429, retryAfterSeconds: 30)".
    QString caseDescription() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const ZelmAuthError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_retryAfter == other.m_retryAfter;
    }

    // A 401 whose JSON body has "code" "session_unusable" is the server
    // refusing the session; everything else is a failed fetch.
    static ZelmAuthError classifyTokenExchangeFailure(int statusCode, std::optional<std::int64_t> retryAfterSeconds,
                                                      const QByteArray &responseBody);

    static bool isTerminalAuth(const std::exception_ptr &error);
    static bool isTransient(const std::exception_ptr &error);
    static bool isCancellation(const std::exception_ptr &error, bool taskIsCancelled);
    static bool isKeychainItemMissing(const std::exception_ptr &error);
    // No keyring to ask: no Secret Service on the bus, or no bus.
    static bool isKeychainUnavailable(const std::exception_ptr &error);
    static std::optional<int> statusCode(const std::exception_ptr &error);

private:
    explicit ZelmAuthError(Kind kind, int status = 0, std::optional<std::int64_t> retryAfter = std::nullopt);

    Kind m_kind;
    int m_status;
    std::optional<std::int64_t> m_retryAfter;
    std::string m_what;
};

// The user-facing text of any error, safe to log and to send as telemetry.
QString errorDescription(const std::exception_ptr &error);
// The error value as text, for "error_case" fields.
QString errorCaseDescription(const std::exception_ptr &error);

} // namespace zelm::auth
