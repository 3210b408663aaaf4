/*
 * Shows, replaces and withdraws notifications over D-Bus and turns the server's signals into
 * responses. An add runs as a coroutine: it takes a ticket, makes sure the capabilities are known,
 * builds the content, calls Notify and records the answer in m_shown, which says which ids must be
 * closed. Signals are then looked up in m_shown by sender and id. When the server's bus name
 * changes hands, the capabilities and shown entries are dropped while the categories stay. Each
 * coroutine checks its life token after a wait, before it touches a member again.
 */
#include "platform/notifications/FreedesktopNotifications.h"

#include "NotificationsInterface.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "platform/notifications/FreedesktopNotificationContent.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

#include <algorithm>

#include <QCoro/QCoroDBusPendingCall>

namespace zelm::platform {

namespace {

const Logger logger("desktop-notifications");

// In authorization() this name is both the destination and the interface of the calls to the bus
// itself.
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// The full text goes to the caller; the log lines here carry only the error's name.
QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// What a log line may say of a request: its identifier's kind
// ("approval-…" is "approval"), never the identifier or any text.
QString identifierKind(const QString &identifier)
{
    // "approval-12" has its dash at 8 and gives "approval"; "Reply-1", "-x" and a name without a
    // dash all give "other". The limit of 24 keeps a long run of letters out of the log.
    const qsizetype dash = identifier.indexOf(u'-');
    if (dash > 0 && dash <= 24) {
        const QString prefix = identifier.first(dash);
        const bool word = std::all_of(prefix.cbegin(), prefix.cend(),
                                      [](QChar c) { return c >= u'a' && c <= u'z'; });
        if (word)
            return prefix;
    }
    return QStringLiteral("other");
}

// Lives outside the object, so a coroutine that resumes after the object's end can still return
// it.
const QString gone = QStringLiteral("The notification service was shut down");

} // namespace

// The parameter is moved into m_bus first, so the body must use m_bus. The interface and the
// watcher are children of this object and are deleted with it.
FreedesktopNotifications::FreedesktopNotifications(QDBusConnection sessionBus, QObject *parent)
    : DesktopNotifications(parent), m_bus(std::move(sessionBus))
{
    const QString name = QString::fromLatin1(service);
    const QString path = QString::fromLatin1(objectPath);
    m_server = new OrgFreedesktopNotificationsInterface(name, path, m_bus, this);
    // An owner change covers a server that starts, one that leaves and one that takes over
    // directly from another; only leaving gives an empty new owner.
    m_watcher = new QDBusServiceWatcher(name, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connectGuarded(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, logger,
                   "FreedesktopNotifications::serverChanged",
                   [this](const QString &, const QString &, const QString &newOwner) { onServerChanged(newOwner); });
    // From any sender: each signal is checked against the server that showed
    // the notification it names.
    const QString interface = QString::fromLatin1(OrgFreedesktopNotificationsInterface::staticInterfaceName());
    // The slots take the whole QDBusMessage because the sender's bus name is needed for the check.
    // SLOT() matches by text at run time, so renaming a slot or changing its parameter breaks the
    // connection without a compile error.
    m_bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(QDBusMessage)));
    m_bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(QDBusMessage)));
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

// With duplicate identifiers the last category wins. Notifications already shown are unaffected,
// since their action keys were copied when they were recorded.
void FreedesktopNotifications::setCategories(const QList<NotificationCategory> &categories)
{
    m_categories.clear();
    for (const NotificationCategory &category : categories)
        m_categories.insert(category.identifier, category);
}

// An empty result means m_capabilities was filled, not that the server can do nothing. Adds that
// overlap before the first reply each send their own question, and each reply stores its list.
QCoro::Task<std::optional<QString>> FreedesktopNotifications::fetchCapabilities()
{
    const TaskLife life = m_guard.life();
    if (m_capabilities)
        co_return std::nullopt;
    QDBusPendingCall call = m_server->GetCapabilities();
    const QDBusMessage reply = co_await call;
    if (!life)
        co_return gone;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        logger.warning(QStringLiteral("The notification server cannot be reached (%1)").arg(reply.errorName()));
        co_return errorText(reply);
    }
    // A reply without arguments yields an empty list, which build() treats as a server with no
    // extras: plain body and no actions.
    const QStringList list = reply.arguments().value(0).toStringList();
    m_capabilities = Capabilities{reply.service(), list};
    logger.info(QStringLiteral("Notification server capabilities: %1").arg(list.join(u' ')));
    co_return std::nullopt;
}

// Both the ticket and the life token are taken before the first wait. A remove() during any later
// wait therefore marks this ticket as withdrawn, and record() hands the new id back to be closed.
QCoro::Task<std::optional<QString>> FreedesktopNotifications::add(NotificationRequest request)
{
    const TaskLife life = m_guard.life();
    const quint64 ticket = m_shown.begin();
    const QString kind = identifierKind(request.identifier);
    auto fetching = fetchCapabilities();
    const std::optional<QString> unreachable = co_await fetching;
    if (!life)
        co_return gone;
    if (unreachable)
        co_return unreachable;
    // The server can change between the capability reply and this point, and onServerChanged()
    // then empties the value, so a successful fetch alone does not prove it is there.
    if (!m_capabilities)
        co_return QStringLiteral("The notification server went away");
    const QStringList capabilities = m_capabilities->list;

    // The pointer leads into m_categories, which setCategories() clears. It is used up by build()
    // before the next co_await, and must not be kept across one.
    const auto category = m_categories.constFind(request.categoryIdentifier);
    const NotificationCategory *shownCategory =
        request.categoryIdentifier.isEmpty() || category == m_categories.constEnd() ? nullptr : &*category;
    const FreedesktopNotificationContent content =
        FreedesktopNotificationContent::build(request, shownCategory, capabilities);
    // Read after the capability wait, so that a notification shown meanwhile is replaced in place.
    // Two adds of one identifier can still both send 0 and get, say, ids 7 and 8; record() then
    // has the older one closed. The -1 below leaves the display time to the server.
    const uint replaces = m_shown.replacesId(request.identifier);
    QDBusPendingCall call = m_server->Notify(QString::fromLatin1(FreedesktopNotificationContent::appName), replaces,
                                             QString::fromLatin1(FreedesktopNotificationContent::appIcon),
                                             content.summary, content.body, content.actions, content.hints, -1);
    const QDBusMessage reply = co_await call;
    if (!life)
        co_return gone;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        logger.warning(QStringLiteral("The notification server refused a notification (kind %1): %2")
                           .arg(kind, reply.errorName()));
        co_return errorText(reply);
    }

    ShownNotifications::Shown shown;
    shown.id = reply.arguments().value(0).toUInt();
    shown.server = reply.service();
    shown.identifier = request.identifier;
    shown.userInfo = request.userInfo;
    // Keeps every other entry: "default", "Open", "reply", "Reply" gives the keys "default" and
    // "reply". onActionInvoked() accepts only these, so a server without action support leaves the
    // list empty and no action is accepted from it.
    for (qsizetype i = 0; i + 1 < content.actions.size(); i += 2)
        shown.actionKeys.append(content.actions.at(i));
    // Counted before the move, which leaves the key list of `shown` unspecified.
    const qsizetype actionCount = shown.actionKeys.size();
    close(m_shown.record(ticket, std::move(shown)));
    logger.info(QStringLiteral("Notification shown (kind %1, %2 actions, %3)")
                    .arg(kind)
                    .arg(actionCount)
                    .arg(replaces != 0 ? QStringLiteral("replacing the earlier one") : QStringLiteral("new")));
    co_return std::nullopt;
}

// withdraw() drops the entries before the server is asked, so a click that arrives in between
// finds nothing. Adds still waiting are not in `ids`; they are closed when their reply is
// recorded.
void FreedesktopNotifications::remove(const QStringList &identifiers)
{
    const QList<uint> ids = m_shown.withdraw(identifiers);
    if (!ids.isEmpty())
        logger.info(QStringLiteral("Withdrawing %1 notifications").arg(ids.size()));
    close(ids);
}

// Does not wait: a failure is only logged and nothing is tried again. Each watcher deletes itself
// once finished, or goes with this object if that ends first.
void FreedesktopNotifications::close(const QList<uint> &ids)
{
    for (const uint id : ids) {
        auto *watcher = new QDBusPendingCallWatcher(m_server->CloseNotification(id), this);
        connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, logger,
                       "FreedesktopNotifications::closeReply", [](QDBusPendingCallWatcher *call) {
                           call->deleteLater();
                           if (call->isError())
                               logger.warning(QStringLiteral("Could not close a notification (%1)")
                                                  .arg(call->error().name()));
                       });
    }
}

// Asks in two steps whether a server is running or could be started. A failed call counts as a no,
// and so does the end of this object during a wait.
QCoro::Task<NotificationAuthorization> FreedesktopNotifications::authorization()
{
    const TaskLife life = m_guard.life();
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("NameHasOwner"));
    hasOwner << QString::fromLatin1(service);
    QDBusPendingCall ownerCall = m_bus.asyncCall(hasOwner);
    const QDBusMessage ownerReply = co_await ownerCall;
    if (!life)
        co_return NotificationAuthorization::denied;
    if (ownerReply.type() == QDBusMessage::ReplyMessage && ownerReply.arguments().value(0).toBool())
        co_return NotificationAuthorization::authorized;

    // A server that is not running yet still counts when the bus can start it on demand, because a
    // Notify call would then bring it up.
    const QDBusMessage listActivatable =
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("ListActivatableNames"));
    QDBusPendingCall activatableCall = m_bus.asyncCall(listActivatable);
    const QDBusMessage activatableReply = co_await activatableCall;
    if (!life)
        co_return NotificationAuthorization::denied;
    if (activatableReply.type() == QDBusMessage::ReplyMessage
        && activatableReply.arguments().value(0).toStringList().contains(QString::fromLatin1(service)))
        co_return NotificationAuthorization::authorized;
    logger.notice(QStringLiteral("No notification server on the session bus: notifications are not shown"));
    co_return NotificationAuthorization::denied;
}

// There is no prompt to show, so this only repeats the check; it also answers false if the object
// ended meanwhile.
QCoro::Task<bool> FreedesktopNotifications::requestAuthorization()
{
    const TaskLife life = m_guard.life();
    auto asking = authorization();
    const NotificationAuthorization answer = co_await asking;
    co_return life && answer == NotificationAuthorization::authorized;
}

void FreedesktopNotifications::onServerChanged(const QString &newOwner)
{
    // Ids and capabilities belong to the server that gave them.
    m_capabilities.reset();
    m_shown.clear();
    logger.info(newOwner.isEmpty() ? QStringLiteral("The notification server left the session bus")
                                   : QStringLiteral("A notification server took over the session bus name"));
}

// Expects exactly an unsigned id and a key, such as 7 and "default". The entry stays recorded
// after a response; only a close, a withdrawal, a replacement or a server change removes it.
void FreedesktopNotifications::onActionInvoked(const QDBusMessage &message)
{
    callSafely(logger, "FreedesktopNotifications::onActionInvoked", [&] {
        const QVariantList args = message.arguments();
        if (args.size() != 2 || args[0].metaType() != QMetaType::fromType<uint>())
            return;
        const uint id = args[0].toUInt();
        const QString key = args[1].toString();
        // The result is a copy, so a slot that calls remove() while handling responded() does not
        // invalidate it.
        const auto shown = m_shown.find(message.service(), id);
        if (!shown) {
            logger.info(QStringLiteral("Ignored an action for a notification this server did not show"));
            return;
        }
        if (!shown->actionKeys.contains(key)) {
            logger.info(QStringLiteral("Ignored an action the notification did not offer"));
            return;
        }
        logger.info(QStringLiteral("Notification answered (kind %1)").arg(identifierKind(shown->identifier)));
        NotificationResponse response;
        response.actionIdentifier = key;
        response.requestIdentifier = shown->identifier;
        response.userInfo = shown->userInfo;
        emit responded(response);
    });
}

// Only the id is read, so every close reason is handled alike; forget() checks the sender.
void FreedesktopNotifications::onNotificationClosed(const QDBusMessage &message)
{
    callSafely(logger, "FreedesktopNotifications::onNotificationClosed", [&] {
        const QVariantList args = message.arguments();
        if (args.isEmpty() || args[0].metaType() != QMetaType::fromType<uint>())
            return;
        m_shown.forget(message.service(), args[0].toUInt());
    });
}

} // namespace zelm::platform

#include "moc_FreedesktopNotifications.cpp"
