/*
 * Takes a still capture by asking the desktop portal over D-Bus and reading the image file it
 * names. request() checks for the service, sends the Screenshot call and awaits the answer, and
 * outcomeOf() turns the response code and results into an outcome. An empty optional from
 * request() means the portal could not be asked, which keeps that case apart from a capture that
 * ran and failed; capture() folds both into a CaptureOutcome.
 */
#include "platform/capture/PortalScreenCapture.h"

#include "PortalScreenshotInterface.h"
#include "core/Logger.h"
#include "platform/portal/PortalRequestWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingReply>
#include <QFile>
#include <QImageReader>
#include <QUrl>
#include <QUuid>

#include <QDBusReply>

#include <functional>

namespace zelm::platform {

namespace {

const Logger logger("PortalScreenCapture");

} // namespace

PortalScreenCapture::PortalScreenCapture(QDBusConnection connection) : m_connection(std::move(connection)) {}

bool PortalScreenCapture::isAvailable() const
{
    if (!m_connection.isConnected() || !m_connection.interface())
        return false;
    const QString name = QString::fromLatin1(service);
    if (m_connection.interface()->isServiceRegistered(name))
        return true;
    // A portal that is not running yet still counts when the bus can start it on demand.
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
        // The inner scope destroys the reader, and with it the open file, before the file is
        // removed below.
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
    // A fresh UUID keeps the tokens of separate requests apart. Id128 writes it as bare hex
    // digits, because the token becomes part of an object path, where braces and hyphens are not
    // allowed.
    const QString token = QStringLiteral("zelm") + QUuid::createUuid().toString(QUuid::Id128);
    OrgFreedesktopPortalScreenshotInterface portal(QString::fromLatin1(service), QString::fromLatin1(path),
                                                   m_connection);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("interactive"), mode == CaptureMode::selection);
    // Holds references to portal and options; both live in this coroutine's frame, which outlasts
    // the await below.
    std::function<QDBusPendingCall()> send = [&portal, &options] { return portal.Screenshot(QString(), options); };
    auto asking = awaitPortalRequest(m_connection, QString::fromLatin1(service), token, std::move(send));
    const PortalAnswer answer = co_await asking;
    if (!answer.refusal.isEmpty()) {
        logger.info(QStringLiteral("portal screenshot unavailable (%1)").arg(answer.refusal));
        co_return std::nullopt;
    }
    const uint response = answer.response;
    CaptureOutcome outcome = outcomeOf(response, answer.results);
    // Cancelling is an ordinary ending and is not logged. Response 2 is, and so is a response 0
    // whose image could not be read.
    if (!outcome.succeeded() && response != 1)
        logger.notice(QStringLiteral("portal screenshot ended with response %1").arg(response));
    // A cancelled or failed capture still fills the optional, so the caller does not take it for a
    // portal that could not be asked.
    co_return std::optional<CaptureOutcome>(std::move(outcome));
}

} // namespace zelm::platform
