#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace zelm {

// How to start this program again: the executable and the arguments after
// the program name, byte for byte as this process got them.
struct RelaunchCommand {
    QByteArray executable;
    QList<QByteArray> arguments;

    // Read from /proc/self at the time of the call; the executable is
    // $APPIMAGE when the process runs from an AppImage. Take it at start: an
    // update that replaces the executable later leaves /proc/self/exe
    // pointing at a deleted file. None when /proc cannot be read.
    static std::optional<RelaunchCommand> ofThisProcess();
};

} // namespace zelm
