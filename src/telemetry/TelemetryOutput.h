#pragma once

#include "core/Clock.h"

#include <QString>

namespace zelm::telemetry {

// "2026-03-01T09:15:02Z": UTC, whole seconds.
QString isoSeconds(WallTime time);
// A delivery failure is one line on standard output, not a log record:
// logging it would queue another record for the endpoint that just failed.
void printLine(const QString &line);

} // namespace zelm::telemetry
