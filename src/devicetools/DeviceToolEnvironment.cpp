/*
 * Answers the device tools' questions about this machine from local sources: whether Messages and
 * Contacts can be read, whether the network is usable, and what the reader tools return.
 * Permission checks probe the source on each call, so a change shows at the next one. The network
 * source forwards reachability changes between start() and stop(), and the reader methods pass
 * their arguments on to the shared executors.
 */
#include "devicetools/DeviceToolEnvironment.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactStore.h"
#include "readers/contacts/ContactsToolExecutor.h"
#include "readers/contacts/VCardContactStore.h"
#include "readers/messages/IMessageToolExecutor.h"
#include "readers/messages/MessagesConnection.h"

#include <QDir>
#include <QFileInfo>

namespace zelm::devicetools {

namespace {
const Logger logger("device-tools");
} // namespace

LocalSourcePermissions::LocalSourcePermissions(UserDefaults &defaults, QString home, const ContactStore &contacts,
                                               QString contactsFolder)
    : m_defaults(&defaults), m_home(std::move(home)), m_contacts(&contacts), m_contactsFolder(std::move(contactsFolder))
{
}

LocalSourcePermissions &LocalSourcePermissions::shared()
{
    // The factory takes the folder from the same store it passes in, so the authorization and the
    // folder check concern one contact source.
    return ServiceRoot::current().instance<LocalSourcePermissions>([] {
        auto &store = VCardContactStore::shared();
        return std::make_unique<LocalSourcePermissions>(UserDefaults::standard(), QDir::homePath(), store,
                                                        store.folder());
    });
}

PermissionStatus LocalSourcePermissions::checkFullDiskAccess() const
{
    // A readable file is not enough: another file under the name would
    // advertise tools that all fail.
    const QString database = ReaderLocations::fromDefaults(*m_defaults, m_home).messagesDatabase;
    return MessagesConnection::opensAsMessagesDatabase(database) ? PermissionStatus::granted
                                                                 : PermissionStatus::denied;
}

PermissionStatus LocalSourcePermissions::checkContacts() const
{
    // Authorization alone does not grant: only the authorized case goes on to the folder check. An
    // undecided user gives unknown rather than denied.
    switch (m_contacts->authorizationStatus()) {
    case ContactStore::AuthorizationStatus::authorized: break;
    case ContactStore::AuthorizationStatus::restricted:
    case ContactStore::AuthorizationStatus::denied: return PermissionStatus::denied;
    case ContactStore::AuthorizationStatus::notDetermined: return PermissionStatus::unknown;
    }
    const QFileInfo folder(m_contactsFolder);
    // Listing a directory needs read permission and opening the files in it needs execute
    // permission, so both are required.
    return folder.isDir() && folder.isReadable() && folder.isExecutable() ? PermissionStatus::granted
                                                                          : PermissionStatus::denied;
}

SystemEventSource &SystemEventSource::shared()
{
    return ServiceRoot::current().instance<SystemEventSource>([] { return std::make_unique<SystemEventSource>(); });
}

ReachabilityPathSource::ReachabilityPathSource(platform::NetworkReachability &reachability, QObject *parent)
    : NetworkPathSource(parent), m_reachability(&reachability)
{
}

bool ReachabilityPathSource::isSatisfied(platform::Reachability reachability)
{
    // Unknown counts as usable, so a system that cannot tell does not look like a lost network.
    return reachability == platform::Reachability::online || reachability == platform::Reachability::unknown;
}

void ReachabilityPathSource::start()
{
    // Drops an earlier connection first; otherwise a second start() would emit pathChanged twice
    // for each change.
    stop();
    if (!m_reachability->isKnown())
        return;
    // Only later changes are forwarded; start() itself emits nothing about the present state.
    m_connection = connectGuarded(m_reachability, &platform::NetworkReachability::changed, this, logger,
                                  "reachabilityChanged", [this](platform::Reachability reachability) {
                                      Q_EMIT pathChanged(isSatisfied(reachability));
                                  });
}

void ReachabilityPathSource::stop()
{
    if (m_connection)
        disconnect(m_connection);
    // Cleared so that a repeated stop() finds nothing to disconnect.
    m_connection = {};
}

QCoro::Task<QByteArray> SharedToolReaders::runMessagesTool(QString toolName, QByteArray parameters)
{
    return IMessageToolExecutor::shared().execute(std::move(toolName), std::move(parameters));
}

QString SharedToolReaders::messagesAttachmentsFolder() const
{
    return ReaderLocations::fromDefaults(UserDefaults::standard(), QDir::homePath()).messagesAttachments;
}

QCoro::Task<QByteArray> SharedToolReaders::runContactsTool(QString toolName, QByteArray parameters)
{
    return ContactsToolExecutor::shared().execute(std::move(toolName), std::move(parameters));
}

} // namespace zelm::devicetools

#include "moc_DeviceToolEnvironment.cpp"
