#pragma once

#include <QString>

namespace zelm::telemetry {

// The application's state folder: $XDG_STATE_HOME/zelm-assistant, or
// ~/.local/state/zelm-assistant when XDG_STATE_HOME is unset or relative.
QString applicationStateDirectory();
// Crash reports and captured errors the reporter keeps, one file each,
// named "zelm-…"; the diagnostics bundle copies them.
QString crashReportsDirectory();
// The application's own log files ("zelm-…"), collected the same way.
QString appLogsDirectory();

} // namespace zelm::telemetry
