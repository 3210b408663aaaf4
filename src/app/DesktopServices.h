#pragma once

#include <QStringList>

namespace zelm {

// Which desktop services this session lacks, so the application can say
// once at start what will not work (it starts without any of them).
class DesktopServices {
public:
    // Human-readable names of what is missing: "session bus", "Secret
    // Service (sign-in cannot keep a session)", "system tray".
    static QStringList missing();
};

} // namespace zelm
