#pragma once

#include <QString>

namespace zelm::updates {

// What installing a downloaded update does, decided by what the download
// is: only a single-file executable the app runs as (an AppImage) can be
// replaced without root; a distribution package goes to the desktop's
// software installer; anything else is shown in its folder.
enum class UpdateInstallKind { replaceAndRelaunch, openInstaller, showDownload };

// `runningExecutable`: the replaceable file this build runs as; empty when
// a package manager installed it.
UpdateInstallKind installKindFor(const QString &downloadName, const QString &runningExecutable);

// The settings section's button and the update prompt's: "Restart to Update", ...
QString installButtonTitle(UpdateInstallKind kind);
// The update indicator's popover button: "Restart", ...
QString indicatorButtonTitle(UpdateInstallKind kind);
// The update indicator's popover text.
QString readyMessage(UpdateInstallKind kind);

} // namespace zelm::updates
