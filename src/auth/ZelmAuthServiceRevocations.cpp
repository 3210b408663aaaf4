// The keychain list of session tokens whose server revocation is still owed.
#include "auth/ZelmAuthService.h"

#include "auth/ZelmAuthError.h"
#include "core/Clock.h"
#include "platform/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace zelm::auth {

using platform::KeychainError;

namespace {

const QString pendingKey = QStringLiteral("zelm_pending_session_revocations");

// Sign-outs that never reach the server must not grow the item for ever.
constexpr std::int64_t maxAgeSeconds = 30 * 24 * 60 * 60;
constexpr qsizetype maxEntries = 20;

class UndecodableRevocations : public std::runtime_error {
public:
    UndecodableRevocations() : std::runtime_error("The list of pending session revocations could not be decoded.") {}
};

} // namespace

struct ZelmAuthService::PendingRevocations {
    struct Entry {
        QString token;
        std::int64_t enqueuedAt = 0; // unix seconds
    };
    QList<Entry> entries;

    QStringList tokens() const
    {
        QStringList out;
        for (const Entry &entry : entries)
            out << entry.token;
        return out;
    }

    // Drops entries past the age limit, then the oldest beyond the size
    // limit; `keep` (the token just enqueued) always stays.
    void prune(std::int64_t now, const QString *keep = nullptr)
    {
        const auto kept = [keep](const Entry &entry) { return keep && entry.token == *keep; };
        entries.removeIf([&](const Entry &entry) { return !kept(entry) && now - entry.enqueuedAt > maxAgeSeconds; });
        for (qsizetype i = 0; entries.size() > maxEntries && i < entries.size();) {
            if (kept(entries[i]))
                ++i;
            else
                entries.removeAt(i);
        }
    }

    QByteArray encode() const
    {
        QJsonArray tokenArray;
        QJsonArray timeArray;
        for (const Entry &entry : entries) {
            tokenArray.append(entry.token);
            timeArray.append(qint64(entry.enqueuedAt));
        }
        QJsonObject object;
        object.insert(QStringLiteral("sessionTokens"), tokenArray);
        object.insert(QStringLiteral("enqueuedAt"), timeArray);
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // "sessionTokens" is required and holds texts only; "enqueuedAt" is
    // optional, and when it does not line up with the tokens every entry
    // counts as enqueued now.
    static PendingRevocations decode(const QByteArray &data, std::int64_t now)
    {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw UndecodableRevocations();
        const QJsonObject object = document.object();
        const QJsonValue tokens = object.value(QStringLiteral("sessionTokens"));
        if (!tokens.isArray())
            throw UndecodableRevocations();
        const QJsonArray tokenArray = tokens.toArray();
        const QJsonValue times = object.value(QStringLiteral("enqueuedAt"));
        const QJsonArray timeArray = times.isArray() ? times.toArray() : QJsonArray();
        const bool timesLineUp = timeArray.size() == tokenArray.size();

        PendingRevocations list;
        for (qsizetype i = 0; i < tokenArray.size(); ++i) {
            if (!tokenArray[i].isString())
                throw UndecodableRevocations();
            std::int64_t at = now;
            if (timesLineUp && timeArray[i].isDouble())
                at = std::min<std::int64_t>(timeArray[i].toInteger(now), now); // a future time is now
            list.entries.append({tokenArray[i].toString(), at});
        }
        return list;
    }
};

namespace {

std::int64_t nowSeconds(const Clock *clock)
{
    const WallTime now = clock ? clock->wallNow() : std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

} // namespace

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
    return PendingRevocations::decode(data, nowSeconds(m_context->m_deps.clock));
}

void ZelmAuthService::savePendingSessionRevocationsLocked(const PendingRevocations &list)
{
    if (!list.entries.isEmpty()) {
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
        const std::int64_t now = nowSeconds(m_context->m_deps.clock);
        const auto found = std::find_if(list.entries.begin(), list.entries.end(),
                                        [&](const auto &entry) { return entry.token == sessionToken; });
        // Enqueued again: it keeps its place and its age starts over.
        if (found != list.entries.end())
            found->enqueuedAt = now;
        else
            list.entries.append({sessionToken, now});
        list.prune(now, &sessionToken);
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
        list.entries.removeIf([&](const auto &entry) { return entry.token == sessionToken; });
        list.prune(nowSeconds(m_context->m_deps.clock));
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
        return loadPendingForUpdateLocked(QStringLiteral("load")).tokens();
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
