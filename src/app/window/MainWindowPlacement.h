#pragma once

#include <QList>
#include <QRect>

#include <optional>

class QWidget;

namespace zelm {

class UserDefaults;

// Where the main window was and whether it was maximised, kept in the user
// defaults so the next start opens it the same way. The stored frame is the
// normal (not maximised) geometry, "x,y,width,height" in screen pixels.
class MainWindowPlacement {
public:
    static constexpr const char *frameKey = "mainWindowFrame";
    static constexpr const char *maximizedKey = "mainWindowMaximized";

    struct Stored {
        std::optional<QRect> frame;
        bool maximized = false;
    };

    static Stored read(const UserDefaults &defaults);
    static void write(UserDefaults &defaults, const Stored &placement);

    // The window's placement now (its normal geometry while maximised).
    static Stored of(const QWidget &window);
    // Puts a window that is not shown yet where `placement` says: the size
    // never under the window's minimum, the position only when the frame
    // still shows on one of `screens` (available areas), else centred on the
    // first one.
    static void apply(QWidget &window, const Stored &placement, const QList<QRect> &screens);

    // "x,y,width,height"; none for anything else or an empty size.
    static std::optional<QRect> parseFrame(const QString &text);
    static QString formatFrame(const QRect &frame);
};

} // namespace zelm
