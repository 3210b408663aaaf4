/*
 * Gives the absent recording its start action: a logged notice, with no recording begun.
 */
#include "app/menubar/MenuBarRecording.h"

#include "core/Logger.h"

namespace zelm {

namespace {
const Logger logger("menu-bar");
}

void MenuBarRecording::Absent::startRecordingWithPermissions()
{
    logger.notice(QStringLiteral("recording is not part of this build; nothing is started"));
}

} // namespace zelm
