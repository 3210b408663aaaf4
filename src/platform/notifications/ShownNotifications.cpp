/*
 * Keeps the shown requests in two maps, identifier to entry and server id to identifier, which
 * must change together. Rising tickets order the adds, and a withdrawal mark per identifier
 * catches replies that come too late.
 */
#include "platform/notifications/ShownNotifications.h"

namespace zelm::platform {

quint64 ShownNotifications::begin()
{
    return ++m_lastTicket;
}

// Notify takes 0 to mean a new notification.
uint ShownNotifications::replacesId(const QString &identifier) const
{
    const auto it = m_byIdentifier.constFind(identifier);
    return it == m_byIdentifier.constEnd() ? 0 : it->shown.id;
}

QList<uint> ShownNotifications::record(quint64 ticket, Shown shown)
{
    // If ticket 3 is waiting when its identifier is withdrawn, the mark becomes 3 and its late
    // reply is closed; a new add gets ticket 4 and passes.
    if (ticket <= m_withdrawnUpTo.value(shown.identifier, 0))
        return {shown.id};
    const auto it = m_byIdentifier.find(shown.identifier);
    QList<uint> toClose;
    if (it != m_byIdentifier.end()) {
        if (it->ticket > ticket) {
            // A later add of the same identifier answered first and wins.
            const bool same = it->shown.id == shown.id && it->shown.server == shown.server;
            return same ? QList<uint>{} : QList<uint>{shown.id};
        }
        // An id from another server is not closed, as it could name something else on this one.
        if (it->shown.server == shown.server && it->shown.id != shown.id)
            toClose.append(it->shown.id);
        m_identifierById.remove(it->shown.id);
    }
    // Another identifier's entry under this id was closed without a word.
    const auto previousOwner = m_identifierById.constFind(shown.id);
    if (previousOwner != m_identifierById.constEnd() && *previousOwner != shown.identifier)
        m_byIdentifier.remove(*previousOwner);
    m_identifierById.insert(shown.id, shown.identifier);
    // Copied first because the next line moves `shown` away.
    const QString identifier = shown.identifier;
    m_byIdentifier.insert(identifier, Entry{std::move(shown), ticket});
    return toClose;
}

std::optional<ShownNotifications::Shown> ShownNotifications::find(const QString &server, uint id) const
{
    const auto identifier = m_identifierById.constFind(id);
    if (identifier == m_identifierById.constEnd())
        return std::nullopt;
    const auto entry = m_byIdentifier.constFind(*identifier);
    if (entry == m_byIdentifier.constEnd() || entry->shown.server != server)
        return std::nullopt;
    return entry->shown;
}

void ShownNotifications::forget(const QString &server, uint id)
{
    const auto identifier = m_identifierById.constFind(id);
    if (identifier == m_identifierById.constEnd())
        return;
    const auto entry = m_byIdentifier.constFind(*identifier);
    if (entry != m_byIdentifier.constEnd() && entry->shown.server != server)
        return;
    // `identifier` points into m_identifierById, so that entry must go last.
    m_byIdentifier.remove(*identifier);
    m_identifierById.remove(id);
}

QList<uint> ShownNotifications::withdraw(const QStringList &identifiers)
{
    QList<uint> toClose;
    for (const QString &identifier : identifiers) {
        // Marked even when nothing is shown, since an add may still be waiting for its reply.
        m_withdrawnUpTo.insert(identifier, m_lastTicket);
        const auto it = m_byIdentifier.constFind(identifier);
        if (it == m_byIdentifier.constEnd())
            continue;
        toClose.append(it->shown.id);
        m_identifierById.remove(it->shown.id);
        m_byIdentifier.erase(it);
    }
    return toClose;
}

// Tickets and withdrawal marks stay, because adds begun earlier may still answer.
void ShownNotifications::clear()
{
    m_byIdentifier.clear();
    m_identifierById.clear();
}

} // namespace zelm::platform
