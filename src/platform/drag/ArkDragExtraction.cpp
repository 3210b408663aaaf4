/*
 * Collects files from a drag that names a D-Bus object by service and path. receivers() reads both
 * from the drag's formats, starts watching the drop folder, asks the object to extract there and
 * returns a receiver to be answered later. Failures found before the call come back as broken
 * promises with a reason, while a refused call reaches the folder watch through abandon().
 */
#include "platform/drag/ArkDragExtraction.h"

#include "ArkDndExtractInterface.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/drag/PromiseAnswers.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QMimeData>
#include <QPointer>

namespace zelm::platform {

namespace {
const Logger logger("webview-drop");
}

ArkDragExtraction::ArkDragExtraction(Scheduler &scheduler, FolderWrites::Timing timing, QDBusConnection connection,
                                     QObject *parent)
    : QObject(parent), m_scheduler(scheduler), m_timing(timing), m_connection(std::move(connection))
{
}

bool ArkDragExtraction::promises(const QMimeData &data) const
{
    // Both formats are needed, since the call takes a service and a path.
    return data.hasFormat(QString::fromLatin1(serviceFormat)) && data.hasFormat(QString::fromLatin1(pathFormat));
}

FilePromiseReceivers ArkDragExtraction::receivers(const QMimeData &data, const QString &folder)
{
    // Surrounding whitespace and NUL characters are stripped, as neither is valid in a bus name or
    // an object path.
    const QString service = QString::fromUtf8(data.data(QString::fromLatin1(serviceFormat))).trimmed().remove(QChar(0));
    const QString path = QString::fromUtf8(data.data(QString::fromLatin1(pathFormat))).trimmed().remove(QChar(0));
    // QDBusObjectPath empties a malformed path, so the slash test turns down an invalid path as
    // well as a missing one.
    if (service.isEmpty() || !QDBusObjectPath(path).path().startsWith(QLatin1Char('/'))) {
        logger.error(QStringLiteral("Ark drag names no extraction object"));
        return {brokenPromise(QStringLiteral("the drag names no extraction object"))};
    }
    if (!m_connection.isConnected()) {
        logger.error(QStringLiteral("Ark drag without a session bus"));
        return {brokenPromise(QStringLiteral("no session bus"))};
    }
    // Watched before Ark is asked, so no write of it is missed.
    FolderWrites *writes = FolderWrites::watch(folder, m_scheduler, m_timing, this);
    if (!writes)
        return {brokenPromise(QStringLiteral("the drop folder cannot be watched"))};
    OrgKdeArkDndExtractInterface ark(service, path, m_connection);
    auto *watcher = new QDBusPendingCallWatcher(ark.extractSelectedFilesTo(folder), this);
    auto promise = std::make_shared<AnsweredLater>();
    writes->keep(promise);
    // The watch may be gone before the reply comes; the pointer is null then and the handler does
    // nothing more.
    const QPointer<FolderWrites> watching(writes);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, logger, "ArkDragExtraction::asked",
                   [watcher, watching] {
                       // Scheduled ahead of the early return, so the call watcher is released
                       // after a success too.
                       watcher->deleteLater();
                       // A successful reply does not answer the promise, because the files are
                       // written only after the call returns; that is left to the folder watch.
                       if (!watcher->isError() || !watching)
                           return;
                       logger.error(QStringLiteral("Ark refused to extract: %1").arg(watcher->error().name()));
                       watching->abandon(watcher->error().name());
                   });
    return {promise};
}

} // namespace zelm::platform
