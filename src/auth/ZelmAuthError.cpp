/*
 * Builds the sign-in errors with their texts and sorts arbitrary exceptions into the groups that
 * callers act on. Exceptions arrive as exception_ptr, and the classifiers rethrow them internally
 * to learn their type, so a null pointer is accepted and matches no type. A failed token exchange
 * first becomes a ZelmAuthError through classifyTokenExchangeFailure; the predicates then tell
 * terminal, transient and cancelled cases apart. Two free functions turn the same pointers into
 * text, one for the user and one naming the case.
 */
#include "auth/ZelmAuthError.h"

#include "core/Coro.h"
#include "core/HttpTransportError.h"
#include "core/Redaction.h"
#include "platform/Keychain.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelm::auth {

ZelmAuthError::ZelmAuthError(Kind kind, int status, std::optional<std::int64_t> retryAfter)
    : m_kind(kind), m_status(status), m_retryAfter(retryAfter), m_what(localizedDescription().toStdString())
{
}

QString ZelmAuthError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::TokenFetchFailed: return QStringLiteral("Couldn't connect to Zelm. Try again.");
    case Kind::NoCallback: return QStringLiteral("Sign-in didn't finish. Try again.");
    case Kind::InvalidCallback: return QStringLiteral("Couldn't complete sign-in. Try again.");
    case Kind::NoSession: return QStringLiteral("Sign in to continue.");
    case Kind::SessionUnusable: return QStringLiteral("Sign in again to continue.");
    }
    return {};
}

QString ZelmAuthError::caseDescription() const
{
    switch (m_kind) {
    case Kind::TokenFetchFailed:
        // With status 429 and a wait of 30 this ends in "(statusCode: 429, retryAfterSeconds:
        // 30)"; without a wait the second value reads "nil".
        return QStringLiteral("ZelmAuthError.tokenFetchFailed(statusCode: %1, retryAfterSeconds: %2)")
            .arg(m_status)
            .arg(m_retryAfter ? QString::number(*m_retryAfter) : QStringLiteral("nil"));
    case Kind::NoCallback: return QStringLiteral("ZelmAuthError.noCallback");
    case Kind::InvalidCallback: return QStringLiteral("ZelmAuthError.invalidCallback");
    case Kind::NoSession: return QStringLiteral("ZelmAuthError.noSession");
    case Kind::SessionUnusable: return QStringLiteral("ZelmAuthError.sessionUnusable");
    }
    return {};
}

ZelmAuthError ZelmAuthError::classifyTokenExchangeFailure(int statusCode, std::optional<std::int64_t> retryAfterSeconds,
                                                          const QByteArray &responseBody)
{
    // Only a 401 can mean that the session is refused. A 401 with an unreadable body or another
    // code stays a TokenFetchFailed, which callers see as transient.
    if (statusCode == 401) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(responseBody, &parseError);
        if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
            const QJsonValue code = doc.object().value(QStringLiteral("code"));
            // A "code" that is there but not text does not decode.
            if (code.isString() && code.toString() == QStringLiteral("session_unusable"))
                return sessionUnusable();
        }
    }
    return tokenFetchFailed(statusCode, retryAfterSeconds);
}

namespace {

// An exception_ptr can't be inspected directly, so it is rethrown and caught as E. The match is
// copied into the caller's holder, and the returned pointer is valid only as long as that holder.
// Null or another type gives nullptr.
template <class E>
const E *as(const std::exception_ptr &error, std::optional<E> &holder)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        holder.emplace(e);
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}

// The same rethrow test without a holder, as only the type matters here.
bool isCancelledType(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

bool ZelmAuthError::isTerminalAuth(const std::exception_ptr &error)
{
    std::optional<ZelmAuthError> e;
    // A TokenFetchFailed with status 401 is not terminal; only the kind decides.
    return as(error, e) && e->kind() == Kind::SessionUnusable;
}

bool ZelmAuthError::isTransient(const std::exception_ptr &error)
{
    std::optional<ZelmAuthError> auth;
    // A failed fetch is transient whatever its status, and an unusable session is not. The other
    // three kinds fall through and end as false, since their texts lack the marker below and they
    // are no transport errors.
    if (as(error, auth)) {
        if (auth->kind() == Kind::TokenFetchFailed)
            return true;
        if (auth->kind() == Kind::SessionUnusable)
            return false;
    }
    // Matched in the text, so an error of another type that carries this marker counts as
    // transient as well.
    if (errorDescription(error).contains(QStringLiteral("errSecItemNotFound")))
        return true;
    std::optional<HttpTransportError> transport;
    return as(error, transport) != nullptr;
}

bool ZelmAuthError::isCancellation(const std::exception_ptr &error, bool taskIsCancelled)
{
    // The caller's flag wins over the error: once its task is cancelled, whatever was thrown
    // counts as cancellation, even a null pointer.
    if (taskIsCancelled)
        return true;
    if (isCancelledType(error))
        return true;
    std::optional<HttpTransportError> transport;
    return as(error, transport) && transport->isCancelled();
}

bool ZelmAuthError::isKeychainItemMissing(const std::exception_ptr &error)
{
    std::optional<platform::KeychainError> keychain;
    // The typed check comes first; the text search then covers errors that only mention the
    // missing item in their message.
    if (as(error, keychain) && keychain->isItemNotFound())
        return true;
    return errorDescription(error).contains(QStringLiteral("errSecItemNotFound"));
}

bool ZelmAuthError::isKeychainUnavailable(const std::exception_ptr &error)
{
    std::optional<platform::KeychainError> keychain;
    // A keyring that is there but refuses has another kind and gives false here.
    return as(error, keychain) && keychain->kind() == platform::KeychainError::Kind::Unavailable;
}

std::optional<int> ZelmAuthError::statusCode(const std::exception_ptr &error)
{
    std::optional<ZelmAuthError> e;
    if (!as(error, e))
        return std::nullopt;
    if (e->kind() == Kind::TokenFetchFailed)
        return e->tokenFetchStatus();
    // sessionUnusable() stores no status, and classifyTokenExchangeFailure returns it only for a
    // 401, so that number is supplied here.
    if (e->kind() == Kind::SessionUnusable)
        return 401;
    return std::nullopt;
}

QString errorDescription(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        // The handler for std::exception must stay below the specific ones: ZelmAuthError derives
        // from it and would otherwise be caught there and lose its own text.
        std::rethrow_exception(error);
    } catch (const ZelmAuthError &e) {
        return e.localizedDescription();
    } catch (const Cancelled &) {
        return QStringLiteral("The operation was cancelled.");
    } catch (const std::exception &e) {
        // Our own errors carry fixed texts; redaction guards anything else.
        return redact(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

QString errorCaseDescription(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const ZelmAuthError &e) {
        return e.caseDescription();
    } catch (const platform::KeychainError &e) {
        return QStringLiteral("KeychainError(status: %1)").arg(e.status());
    } catch (const HttpTransportError &e) {
        // The second argument is empty unless the error is a timeout: code 7 gives
        // "HttpTransportError(code: 7)", or "HttpTransportError(code: 7, timeout)".
        return QStringLiteral("HttpTransportError(code: %1%2)").arg(e.code()).arg(e.isTimeout() ? QStringLiteral(", timeout") : QString());
    } catch (const Cancelled &) {
        return QStringLiteral("CancellationError()");
    } catch (const std::exception &e) {
        return redact(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace zelm::auth
