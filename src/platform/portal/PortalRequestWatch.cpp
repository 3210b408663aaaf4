#include "platform/portal/PortalRequestWatch.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QDBusObjectPath>
#include <QDBusPendingReply>

#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroSignal>

#include <memory>
#include <utility>

namespace zelm::platform {

namespace {

const Logger logger("PortalRequestWatch");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The connection's unique name as it stands in a request path (":1.42" is "1_42").
QString senderPathElement(const QDBusConnection &connection)
{
    QString sender = connection.baseService().mid(1);
    sender.replace(u'.', u'_');
    return sender;
}

} // namespace

PortalRequestWatch::PortalRequestWatch(QDBusConnection connection, const QString &portalService)
    : m_connection(std::move(connection)), m_service(portalService),
      m_watcher(portalService, m_connection, QDBusServiceWatcher::WatchForUnregistration)
{
    connectGuarded(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, logger, "PortalRequestWatch::gone",
                   [this] { onResponse(2, {}); });
}

void PortalRequestWatch::follow(const QString &requestPath)
{
    if (requestPath == m_path)
        return;
    if (!m_path.isEmpty())
        m_connection.disconnect(m_service, m_path, requestInterface, QStringLiteral("Response"), this,
                                SLOT(onResponse(uint, QVariantMap)));
    m_path = requestPath;
    m_connection.connect(m_service, m_path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequestWatch::onResponse(uint response, const QVariantMap &results)
{
    if (std::exchange(m_answered, true))
        return;
    m_response = response;
    m_results = results;
    Q_EMIT responded(response, results);
}

QCoro::Task<PortalAnswer> awaitPortalRequest(QDBusConnection connection, QString portalService, QString token,
                                             std::function<QDBusPendingCall()> send, CancellationToken cancel)
{
    auto watch = std::make_unique<PortalRequestWatch>(connection, portalService);
    watch->follow(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                      .arg(senderPathElement(connection), token));
    QDBusPendingReply<QDBusObjectPath> pending(send());
    const QDBusPendingReply<QDBusObjectPath> reply = co_await pending;
    cancel.throwIfCancelled();
    PortalAnswer answer;
    if (reply.isError()) {
        answer.refusal = reply.error().name();
        co_return answer;
    }
    // An older portal answers with a path of its own making.
    watch->follow(reply.value().path());
    if (!watch->answered()) {
        auto responded = qCoro(watch.get(), &PortalRequestWatch::responded);
        co_await responded;
        cancel.throwIfCancelled();
    }
    answer.response = watch->response();
    answer.results = watch->results();
    co_return answer;
}

} // namespace zelm::platform

#include "moc_PortalRequestWatch.cpp"
