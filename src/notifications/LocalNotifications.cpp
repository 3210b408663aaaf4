/*
 * Builds a desktop notification from the web app's fields and hands it to the desktop service.
 * send chooses the identifier and category and returns, while post runs detached, awaits the
 * service's answer, logs an error to analytics and emits delivered.
 */
#include "notifications/LocalNotifications.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "notifications/ApprovalCategory.h"
#include "platform/notifications/DesktopNotifications.h"

#include <QUuid>

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
}

LocalNotifications::LocalNotifications(platform::DesktopNotifications *desktop, auth::AnalyticsSink analytics,
                                       QObject *parent)
    : QObject(parent), m_desktop(desktop), m_analytics(std::move(analytics))
{
}

LocalNotifications::~LocalNotifications() = default;

QString LocalNotifications::send(const QString &title, const QString &body, const std::optional<QString> &category,
                                 const std::optional<QString> &sessionId,
                                 const std::optional<QString> &destinationPath)
{
    // A fresh identifier for each call keeps two sends with equal text apart, and lets the caller
    // match the later delivered signal to this request.
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The approval buttons act on an approval id, which these never carry:
    // of the approval's actions they keep "Open thread".
    QString shownCategory = category.value_or(QString());
    if (shownCategory == QLatin1String(ApprovalCategory::identifier))
        shownCategory = QString::fromLatin1(ApprovalCategory::threadOnlyIdentifier);
    detach(post(identifier, title, body, shownCategory, sessionId, destinationPath), logger,
           "LocalNotifications::post");
    return identifier;
}

// The parameters are taken by value because the coroutine can outlive send and its caller's
// strings; references would dangle after the first suspension.
QCoro::Task<void> LocalNotifications::post(QString identifier, QString title, QString body, QString category,
                                           std::optional<QString> sessionId, std::optional<QString> destinationPath)
{
    TaskLife life = m_guard.life();
    // Without a desktop service the coroutine ends here, and delivered is not emitted.
    if (!m_desktop)
        co_return;
    platform::NotificationRequest request;
    request.identifier = identifier;
    request.title = title;
    request.body = body;
    request.categoryIdentifier = category;
    // The session id is used twice: in userInfo as data, and as the thread that groups the
    // session's notifications.
    if (sessionId) {
        request.userInfo.insert(QStringLiteral("sessionId"), *sessionId);
        request.threadIdentifier = *sessionId;
    }
    if (destinationPath)
        request.userInfo.insert(QStringLiteral("destinationPath"), *destinationPath);
    auto add = m_desktop->add(request);
    const std::optional<QString> error = co_await std::move(add);
    // The object may be gone after the await, so this check has to come before m_analytics or the
    // signal is touched.
    if (!life)
        co_return;
    if (error)
        m_analytics.log(QStringLiteral("Failed to deliver notification: ") + *error,
                        auth::AnalyticsSink::Level::Error, QStringLiteral("notifications"));
    // Emitted on success as well, with an empty error.
    Q_EMIT delivered(identifier, error);
}

} // namespace zelm::notifications

#include "moc_LocalNotifications.cpp"
