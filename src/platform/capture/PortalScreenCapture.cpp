#include "platform/capture/PortalScreenCapture.h"

#include "PortalScreenshotInterface.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/capture/PortalRequestWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingReply>
#include <QFile>
#include <QImageReader>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroDBusPendingReply>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QCoro/QCoroSignal>

#include <memory>

namespace zelm::platform {

namespace {

const Logger logger("PortalScreenCapture");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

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

PortalScreenCapture::PortalScreenCapture(QDBusConnection connection) : m_connection(std::move(connection)) {}

bool PortalScreenCapture::isAvailable() const
{
    if (!m_connection.isConnected() || !m_connection.interface())
        return false;
    const QString name = QString::fromLatin1(service);
    if (m_connection.interface()->isServiceRegistered(name))
        return true;
    const QDBusReply<QStringList> activatable = m_connection.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

CaptureOutcome PortalScreenCapture::outcomeOf(uint response, const QVariantMap &results)
{
    if (response == 1)
        return CaptureOutcome::failed(CaptureError::cancelled);
    if (response != 0)
        return CaptureOutcome::failed(CaptureError::captureFailed);
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        return CaptureOutcome::failed(CaptureError::captureFailed);
    // The portal wrote the file for this request only: it goes once read,
    // readable or not, so captures leave nothing behind.
    const QString file = uri.toLocalFile();
    QImage image;
    {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        image = reader.read();
    }
    if (QFile::exists(file) && !QFile::remove(file))
        logger.notice(QStringLiteral("the portal's screenshot file could not be removed"));
    if (image.isNull())
        return CaptureOutcome::failed(CaptureError::captureFailed);
    return CaptureOutcome{std::move(image), std::nullopt};
}

QCoro::Task<CaptureOutcome> PortalScreenCapture::capture(CaptureMode mode)
{
    std::optional<CaptureOutcome> outcome = co_await request(mode);
    if (!outcome)
        co_return CaptureOutcome::failed(CaptureError::captureFailed);
    CaptureOutcome result = std::move(*outcome);
    co_return result;
}

QCoro::Task<std::optional<CaptureOutcome>> PortalScreenCapture::request(CaptureMode mode)
{
    if (!isAvailable())
        co_return std::nullopt;
    const QDBusConnection connection = m_connection;
    const QString token = QStringLiteral("zelm") + QUuid::createUuid().toString(QUuid::Id128);
    QString sender = connection.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expectedPath =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    // Subscribed before the call, so an answer that comes at once is not missed.
    auto watch = std::make_unique<PortalRequestWatch>(connection, QString::fromLatin1(service));
    watch->follow(expectedPath);
    OrgFreedesktopPortalScreenshotInterface portal(QString::fromLatin1(service), QString::fromLatin1(path),
                                                   connection);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("interactive"), mode == CaptureMode::selection);
    QDBusPendingReply<QDBusObjectPath> pending = portal.Screenshot(QString(), options);
    const QDBusPendingReply<QDBusObjectPath> reply = co_await pending;
    if (reply.isError()) {
        logger.info(QStringLiteral("portal screenshot unavailable (%1)").arg(reply.error().name()));
        co_return std::nullopt;
    }
    watch->follow(reply.value().path());
    if (!watch->answered()) {
        auto responded = qCoro(watch.get(), &PortalRequestWatch::responded);
        co_await responded;
    }
    const uint response = watch->response();
    CaptureOutcome outcome = outcomeOf(response, watch->results());
    if (!outcome.succeeded() && response != 1)
        logger.notice(QStringLiteral("portal screenshot ended with response %1").arg(response));
    co_return std::optional<CaptureOutcome>(std::move(outcome));
}

} // namespace zelm::platform
