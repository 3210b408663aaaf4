// The keychain list of session tokens whose server revocation is still owed.
#include "auth/ZelmAuthService.h"

#include "auth/ZelmAuthError.h"
#include "platform/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace zelm::auth {

using platform::KeychainError;

namespace {

const QString pendingKey = QStringLiteral("zelm_pending_session_revocations");

class UndecodableRevocations : public std::runtime_error {
public:
    UndecodableRevocations() : std::runtime_error("The list of pending session revocations could not be decoded.") {}
};

} // namespace

// Oldest first, without duplicates. No size limit and no expiry: a token
// dropped from here would never be revoked, and its session would stay
// usable on the server.
struct ZelmAuthService::PendingRevocations {
    QStringList tokens;

    QByteArray encode() const
    {
        QJsonObject object;
        object.insert(QStringLiteral("sessionTokens"), QJsonArray::fromStringList(tokens));
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // "sessionTokens" is required and holds texts only; other keys (an
    // earlier version's "enqueuedAt") are ignored.
    static PendingRevocations decode(const QByteArray &data)
    {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw UndecodableRevocations();
        const QJsonValue tokens = document.object().value(QStringLiteral("sessionTokens"));
        if (!tokens.isArray())
            throw UndecodableRevocations();
        PendingRevocations list;
        for (const QJsonValue &token : tokens.toArray()) {
            if (!token.isString())
                throw UndecodableRevocations();
            list.tokens.append(token.toString());
        }
        return list;
    }
};

ZelmAuthService::PendingRevocations ZelmAuthService::loadPendingSessionRevocationsLocked()
{
    QByteArray data;
    try {
        data = keychain().readData(pendingKey);
    } catch (const KeychainError &e) {
        if (e.isItemNotFound())
            return {};
        throw;
    }
    return PendingRevocations::decode(data);
}

void ZelmAuthService::savePendingSessionRevocationsLocked(const PendingRevocations &list)
{
    if (!list.tokens.isEmpty()) {
        keychain().writeData(pendingKey, list.encode());
        return;
    }
    try {
        keychain().remove(pendingKey);
    } catch (const KeychainError &e) {
        if (!e.isItemNotFound())
            throw;
    }
}

ZelmAuthService::PendingRevocations ZelmAuthService::loadPendingForUpdateLocked(const QString &op)
{
    try {
        return loadPendingSessionRevocationsLocked();
    } catch (const UndecodableRevocations &) {
        // Reported once per process, then set aside: left in place, it would
        // fail every later sign-out's enqueue.
        if (!m_context->m_reportedCorruptRevocations) {
            m_context->m_reportedCorruptRevocations = true;
            reportPendingRevocationPersistenceFailure(op, std::current_exception());
        }
    }
    try {
        keychain().remove(pendingKey);
    } catch (const KeychainError &e) {
        if (!e.isItemNotFound())
            throw;
    }
    return {};
}

bool ZelmAuthService::enqueuePendingSessionRevocation(const QString &sessionToken)
{
    std::lock_guard lock(m_context->m_pendingRevocationsLock);
    try {
        PendingRevocations list = loadPendingForUpdateLocked(QStringLiteral("enqueue"));
        // Enqueued again, a token keeps its place; the list is written either way.
        if (!list.tokens.contains(sessionToken))
            list.tokens.append(sessionToken);
        savePendingSessionRevocationsLocked(list);
        return true;
    } catch (...) {
        reportPendingRevocationPersistenceFailure(QStringLiteral("enqueue"), std::current_exception());
        return false;
    }
}

bool ZelmAuthService::removePendingSessionRevocation(const QString &sessionToken)
{
    std::lock_guard lock(m_context->m_pendingRevocationsLock);
    try {
        PendingRevocations list = loadPendingForUpdateLocked(QStringLiteral("remove"));
        list.tokens.removeAll(sessionToken);
        savePendingSessionRevocationsLocked(list);
        return true;
    } catch (...) {
        reportPendingRevocationPersistenceFailure(QStringLiteral("remove"), std::current_exception());
        return false;
    }
}

std::optional<QStringList> ZelmAuthService::pendingSessionRevocations()
{
    std::lock_guard lock(m_context->m_pendingRevocationsLock);
    try {
        return loadPendingForUpdateLocked(QStringLiteral("load")).tokens;
    } catch (...) {
        reportPendingRevocationPersistenceFailure(QStringLiteral("load"), std::current_exception());
        return std::nullopt;
    }
}

void ZelmAuthService::reportPendingRevocationPersistenceFailure(const QString &op, const std::exception_ptr &error)
{
    // Nothing to read from a desktop without a keyring: expected at every
    // launch there, not a failure to report.
    const bool noKeyringToRead = op == QLatin1String("load") && ZelmAuthError::isKeychainUnavailable(error);
    logKeychainOpFailure(QStringLiteral("pending_revocation_") + op, error, {}, noKeyringToRead);
    if (!noKeyringToRead)
        captureError(QStringLiteral("pending_session_revocation"), error, {{QStringLiteral("operation"), op}});
}

} // namespace zelm::auth
