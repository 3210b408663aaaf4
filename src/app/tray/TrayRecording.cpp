/*
 * Answers a start request with a log line when the absent recorder is in use.
 */
#include "app/tray/TrayRecording.h"

#include "core/Logger.h"

namespace zelm {

namespace {
const Logger logger("menu-bar");
}

void TrayRecording::Absent::startRecordingWithPermissions()
{
    logger.notice(QStringLiteral("recording is not part of this build; nothing is started"));
}

} // namespace zelm
