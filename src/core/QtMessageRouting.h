#pragma once

namespace zelm {

// Sends Qt's own messages (qDebug, qWarning and the rest, from Qt and its
// plug-ins) through the core logger, so they are redacted and land in the
// journal like every other line. Call once, first thing in main.
void routeQtMessages();

} // namespace zelm
