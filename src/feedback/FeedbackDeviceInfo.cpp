/*
 * Fills the device record sent with feedback from Qt's system queries and the app's version. Each
 * call reads the values afresh, and the same operating system text goes into both the user agent
 * and the platform field.
 */
#include "feedback/FeedbackDeviceInfo.h"

#include "telemetry/AppVersion.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>
#include <QTimeZone>

namespace zelm::feedback {

namespace {

QString operatingSystemVersion()
{
    const QString pretty = QSysInfo::prettyProductName();
    return pretty.isEmpty() ? QSysInfo::productVersion() : pretty;
}

} // namespace

api::FeedbackMutationsSubmitFeedbackDeviceInfo FeedbackDeviceInfo::current()
{
    using telemetry::AppVersion;
    const QString os = operatingSystemVersion();
    // Without a primary screen both sizes are sent as "0x0".
    QSizeF points(0, 0);
    qreal scale = 1;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        points = screen->geometry().size();
        scale = screen->devicePixelRatio();
    }
    // Fractions are cut off, not rounded: 1366x768 at a scale of 1.25 is 1707.5x960 and becomes
    // "1707x960".
    const auto size = [](qreal w, qreal h) {
        return QStringLiteral("%1x%2").arg(static_cast<qint64>(w)).arg(static_cast<qint64>(h)).toStdString();
    };
    api::FeedbackMutationsSubmitFeedbackDeviceInfo info;
    info.userAgent = (QStringLiteral("ZelmAssistantMac/") + AppVersion::current() + QStringLiteral(" (build ") +
                      AppVersion::buildNumber() + QStringLiteral(") macOS/") + os)
                         .toStdString();
    info.platform = (QStringLiteral("macOS ") + os).toStdString();
    info.language = QLocale::system().name().toStdString();
    info.screenResolution = size(points.width() * scale, points.height() * scale);
    // This is the whole primary screen in device-independent pixels, not the size of a window;
    // screenResolution is the same area multiplied by the pixel ratio.
    info.windowSize = size(points.width(), points.height());
    info.timezone = QString::fromUtf8(QTimeZone::systemTimeZoneId()).toStdString();
    info.appName = "ZelmAssistantMac";
    info.appVersion = AppVersion::current().toStdString();
    info.appBuild = AppVersion::buildNumber().toStdString();
    return info;
}

} // namespace zelm::feedback
