/*
 * Turns the key carried by a portal drag into file paths by calling RetrieveFiles over D-Bus.
 * receivers() does not wait for the reply: it returns an unanswered promise, which the pending
 * call's watcher answers later. What fails before the call, a missing key or bus, comes back as an
 * already broken promise, so the caller gets exactly one receiver either way.
 */
#include "platform/drag/PortalFileTransfer.h"

#include "PortalFileTransferInterface.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/drag/PromiseAnswers.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMimeData>

#include <cctype>

namespace zelm::platform {

namespace {
const Logger logger("webview-drop");
}

PortalFileTransfer::PortalFileTransfer(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
}

bool PortalFileTransfer::promises(const QMimeData &data) const
{
    return data.hasFormat(QString::fromLatin1(transferFormat));
}

FilePromiseReceivers PortalFileTransfer::receivers(const QMimeData &data, const QString &)
{
    // GTK sends the key with its terminating NUL.
    QByteArray key = data.data(QString::fromLatin1(transferFormat));
    // Trailing whitespace goes as well, so a key of "abc\0" or "abc\n" is sent as "abc", and one
    // made of nothing else counts as missing.
    while (!key.isEmpty() && (key.back() == '\0' || std::isspace(static_cast<unsigned char>(key.back()))))
        key.chop(1);
    if (key.isEmpty()) {
        logger.error(QStringLiteral("Portal transfer without a key"));
        return {brokenPromise(QStringLiteral("the drag carries no transfer key"))};
    }
    if (!m_connection.isConnected()) {
        logger.error(QStringLiteral("Portal transfer without a session bus"));
        return {brokenPromise(QStringLiteral("no session bus"))};
    }
    OrgFreedesktopPortalFileTransferInterface portal(QString::fromLatin1(service), QString::fromLatin1(path),
                                                     m_connection);
    portal.setTimeout(answerTimeoutMs);
    // The watcher is a child of this object, so destroying the object also drops a call still
    // pending.
    auto *watcher = new QDBusPendingCallWatcher(portal.RetrieveFiles(QString::fromUtf8(key), {}), this);
    auto promise = std::make_shared<AnsweredLater>();
    // The lambda shares ownership of the promise, which therefore lives until the reply even if
    // the drop has let go of it.
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, logger, "PortalFileTransfer::retrieved",
                   [promise, watcher] {
                       watcher->deleteLater();
                       const QDBusPendingReply<QStringList> reply = *watcher;
                       if (reply.isError()) {
                           // The error's name only: its message may carry paths.
                           logger.error(QStringLiteral("Portal transfer failed: %1").arg(reply.error().name()));
                           promise->answer({}, reply.error().name());
                           return;
                       }
                       logger.notice(QStringLiteral("Portal transfer gave %1 file(s)").arg(reply.value().size()));
                       // A successful reply without files still needs an error text, so that the
                       // receiver can tell why it got nothing.
                       promise->answer(reply.value(), reply.value().isEmpty() ? QStringLiteral("no file") : QString());
                   });
    return {promise};
}

} // namespace zelm::platform
