/*
 * Works out where the application keeps its state, crash reports and logs. Only paths are formed
 * here; making the folders is up to the caller.
 */
#include "telemetry/crash/CrashStorage.h"

#include <QDir>

namespace zelm::telemetry {

QString applicationStateDirectory()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    // Folds doubled slashes: "/x/" as base gives "/x/zelm-assistant".
    return QDir::cleanPath(base + QStringLiteral("/zelm-assistant"));
}

QString crashReportsDirectory() { return applicationStateDirectory() + QStringLiteral("/crash-reports"); }

QString appLogsDirectory() { return applicationStateDirectory() + QStringLiteral("/logs"); }

} // namespace zelm::telemetry
