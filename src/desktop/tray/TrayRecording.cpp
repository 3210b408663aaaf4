/*
 * Stores the installed recording in a holder that belongs to the current ServiceRoot, so
 * installShared() and shared() meet only under the same root.
 */
#include "desktop/tray/TrayRecording.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"

namespace zelm {

namespace {
const Logger logger("menu-bar");

struct InstalledTrayRecording {
    TrayRecording *recording = nullptr;
};

InstalledTrayRecording &installed()
{
    return ServiceRoot::current().instance<InstalledTrayRecording>(
        [] { return std::make_unique<InstalledTrayRecording>(); });
}
} // namespace

void TrayRecording::installShared(TrayRecording &recording)
{
    // Keeps just the address: no ownership is taken, and a later install replaces the earlier one.
    installed().recording = &recording;
}

TrayRecording *TrayRecording::shared()
{
    return installed().recording;
}

void TrayRecording::Absent::startRecordingWithPermissions()
{
    logger.notice(QStringLiteral("recording is not part of this build; nothing is started"));
}

} // namespace zelm

#include "moc_TrayRecording.cpp"
