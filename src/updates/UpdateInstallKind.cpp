/*
 * Decides from a download's file name, and from whether the app runs as a replaceable file, how an
 * update is installed, and words the buttons and message to match. Suffixes are compared without
 * regard to case, and what matches none of them is shown in its folder.
 */
#include "updates/UpdateInstallKind.h"

#include <QStringList>

namespace zelm::updates {

UpdateInstallKind installKindFor(const QString &downloadName, const QString &runningExecutable)
{
    // "1.5.0-Zelm.AppImage" replaces the running file when there is one. With an empty
    // `runningExecutable` there is nothing to replace, so the download is only shown.
    if (downloadName.endsWith(QLatin1String(".AppImage"), Qt::CaseInsensitive))
        return runningExecutable.isEmpty() ? UpdateInstallKind::showDownload : UpdateInstallKind::replaceAndRelaunch;
    static const QStringList packages{QStringLiteral(".deb"), QStringLiteral(".rpm"), QStringLiteral(".flatpakref"),
                                      QStringLiteral(".flatpak"), QStringLiteral(".snap")};
    for (const QString &suffix : packages) {
        if (downloadName.endsWith(suffix, Qt::CaseInsensitive))
            return UpdateInstallKind::openInstaller;
    }
    return UpdateInstallKind::showDownload;
}

QString installButtonTitle(UpdateInstallKind kind)
{
    switch (kind) {
    case UpdateInstallKind::replaceAndRelaunch: return QStringLiteral("Restart to Update");
    case UpdateInstallKind::openInstaller: return QStringLiteral("Open Installer");
    // Leaves the switch for the shared return below, which also serves a value outside the
    // enumerators.
    case UpdateInstallKind::showDownload: break;
    }
    return QStringLiteral("Show Download");
}

QString indicatorButtonTitle(UpdateInstallKind kind)
{
    // The replacement title alone is shortened here; the other kinds use the same words as
    // installButtonTitle().
    return kind == UpdateInstallKind::replaceAndRelaunch ? QStringLiteral("Restart") : installButtonTitle(kind);
}

QString readyMessage(UpdateInstallKind kind)
{
    switch (kind) {
    case UpdateInstallKind::replaceAndRelaunch:
        return QStringLiteral("A new version has been downloaded. Restart to apply the update.");
    case UpdateInstallKind::openInstaller:
        return QStringLiteral("A new version has been downloaded. Open it in your software installer to apply the "
                              "update.");
    case UpdateInstallKind::showDownload: break;
    }
    return QStringLiteral("A new version has been downloaded. Show it in its folder to install it.");
}

} // namespace zelm::updates
