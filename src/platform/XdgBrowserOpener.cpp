#include "platform/XdgBrowserOpener.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QProcess>

#include <memory>

namespace zelm::platform {

namespace {
const Logger logger("XdgBrowserOpener");
}

bool XdgBrowserOpener::isWebAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool XdgBrowserOpener::open(const QUrl &url)
{
    if (!isWebAddress(url)) {
        // The scheme only: the rest of an address may carry a credential.
        logger.warning(QStringLiteral("Refused to open an address with the scheme \"%1\"").arg(url.scheme()));
        return false;
    }
    // Detached: the browser outlives us, and xdg-open's exit status says
    // nothing about whether a browser took the address.
    if (!QProcess::startDetached(m_program, {url.toString(QUrl::FullyEncoded)})) {
        logger.error(QStringLiteral("Could not start %1 for a web address").arg(m_program));
        return false;
    }
    return true;
}

bool XdgBrowserOpener::isDesktopHandlerAddress(const QUrl &url)
{
    if (!url.isValid() || url.path().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

bool XdgBrowserOpener::openWithDesktopHandler(const QUrl &url)
{
    if (!isDesktopHandlerAddress(url)) {
        logger.warning(
            QStringLiteral("Refused to hand an address with the scheme \"%1\" to the desktop").arg(url.scheme()));
        return false;
    }
    // The address itself is the person's: only its scheme is logged.
    if (!QProcess::startDetached(m_program, {url.toString(QUrl::FullyEncoded)})) {
        logger.error(QStringLiteral("Could not start %1 for a %2: address").arg(m_program, url.scheme()));
        return false;
    }
    return true;
}

BrowserOpener &BrowserOpener::shared()
{
    return ServiceRoot::current().instance<BrowserOpener>(
        [] { return std::unique_ptr<BrowserOpener>(std::make_unique<XdgBrowserOpener>()); });
}

} // namespace zelm::platform
