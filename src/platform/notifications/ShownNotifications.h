#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelm::platform {

// Which of our requests the notification server shows, by the server's
// notification id. Each add takes a ticket before it asks the server, so
// answers that come back out of order, or after the request was withdrawn,
// never leave a stale notification on screen.
class ShownNotifications {
public:
    struct Shown {
        uint id = 0;
        // The server's unique bus name: only it may report on this id.
        QString server;
        QString identifier;
        QMap<QString, QString> userInfo;
        // The action keys offered, "default" among them.
        QStringList actionKeys;
    };

    // A ticket for an add of `identifier` that starts now.
    quint64 begin();
    // The id a new notification of `identifier` replaces; 0 for none.
    uint replacesId(const QString &identifier) const;
    // The server showed the add of `ticket` as `shown.id`. Answers the ids
    // to close: an older notification of the same identifier the server did
    // not replace in place, or this one when a later add already answered or
    // the identifier was withdrawn since the ticket was taken.
    QList<uint> record(quint64 ticket, Shown shown);
    std::optional<Shown> find(const QString &server, uint id) const;
    // The server closed `id`.
    void forget(const QString &server, uint id);
    // Forgets these identifiers and any add of them still waiting for the
    // server; answers the ids to close.
    QList<uint> withdraw(const QStringList &identifiers);
    // The server went away: its ids mean nothing to the next one.
    void clear();
    qsizetype size() const { return m_byIdentifier.size(); }

private:
    struct Entry {
        Shown shown;
        quint64 ticket = 0;
    };
    quint64 m_lastTicket = 0;
    QHash<QString, Entry> m_byIdentifier;
    QHash<uint, QString> m_identifierById;
    // Tickets up to this one belong to adds that were withdrawn.
    QHash<QString, quint64> m_withdrawnUpTo;
};

} // namespace zelm::platform
