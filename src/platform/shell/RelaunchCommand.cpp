#include "platform/shell/RelaunchCommand.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <unistd.h>

namespace zelm {

std::optional<RelaunchCommand> RelaunchCommand::ofThisProcess()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length >= ssize_t(sizeof path))
        return std::nullopt;
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = cmdline.readAll();
    RelaunchCommand command;
    command.executable = QByteArray(path, int(length));
    // Run from an AppImage, /proc/self/exe lies inside its mount, which is
    // gone once this process is: start the AppImage file itself again (an
    // update may have replaced it).
    if (const QByteArray appImage = qgetenv("APPIMAGE"); !appImage.isEmpty() && QFileInfo(QFile::decodeName(appImage)).isFile())
        command.executable = appImage;
    // NUL-terminated entries; the first is the program name.
    qsizetype start = 0;
    bool first = true;
    while (start < all.size()) {
        qsizetype end = all.indexOf('\0', start);
        if (end < 0)
            end = all.size();
        if (!first)
            command.arguments.append(all.mid(start, end - start));
        first = false;
        start = end + 1;
    }
    return command;
}

} // namespace zelm
