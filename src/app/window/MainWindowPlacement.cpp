/*
 * Saves and restores the main window's normal frame and its maximised flag. One path takes the
 * placement from a live window and writes it to user defaults; the other reads it back and applies
 * it to a window, checked against the screens given.
 */
#include "app/window/MainWindowPlacement.h"

#include "core/UserDefaults.h"

#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace zelm {

std::optional<QRect> MainWindowPlacement::parseFrame(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size must be positive. The position may be negative, as on a screen left of the
    // primary one: "-800,0,640,480" is accepted.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QString MainWindowPlacement::formatFrame(const QRect &frame)
{
    return QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

MainWindowPlacement::Stored MainWindowPlacement::read(const UserDefaults &defaults)
{
    Stored stored;
    if (const auto text = defaults.stringValue(QString::fromLatin1(frameKey)))
        stored.frame = parseFrame(*text);
    stored.maximized = defaults.boolValue(QString::fromLatin1(maximizedKey), false);
    return stored;
}

void MainWindowPlacement::write(UserDefaults &defaults, const Stored &placement)
{
    const Stored before = read(defaults);
    // A placement without a frame leaves the stored one in place.
    if (placement.frame && placement.frame != before.frame)
        defaults.set(QString::fromLatin1(frameKey), formatFrame(*placement.frame));
    // A missing key reads as false, so comparing alone would never store a first false.
    if (placement.maximized != before.maximized || !defaults.contains(QString::fromLatin1(maximizedKey)))
        defaults.set(QString::fromLatin1(maximizedKey), placement.maximized);
}

MainWindowPlacement::Stored MainWindowPlacement::of(const QWidget &window)
{
    Stored stored;
    // In these states geometry() is not the frame the window returns to, so normalGeometry() is
    // taken.
    const QRect normal = (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
                             ? window.normalGeometry()
                             : window.geometry();
    if (normal.isValid() && !normal.isEmpty())
        stored.frame = normal;
    stored.maximized = window.windowState() & Qt::WindowMaximized;
    return stored;
}

void MainWindowPlacement::apply(QWidget &window, const Stored &placement, const QList<QRect> &screens)
{
    if (placement.frame) {
        // A widget without a layout has an invalid hint of -1 by -1, which expandedTo replaces
        // with the explicit minimum.
        const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
        const QSize size = placement.frame->size().expandedTo(minimum);
        window.resize(size);
        const QRect wanted(placement.frame->topLeft(), size);
        // At least a title bar's worth of the frame on a screen.
        const bool onScreen = std::any_of(screens.cbegin(), screens.cend(), [&](const QRect &screen) {
            const QRect shown = screen.intersected(wanted);
            return shown.width() >= 100 && shown.height() >= 40;
        });
        if (onScreen) {
            window.move(wanted.topLeft());
        } else if (!screens.isEmpty()) {
            // Example: on a 1920x1080 screen at 0,0, an 800x600 frame at x 1850 shows only 70
            // pixels of width, so it moves to 560,240.
            const QRect &first = screens.first();
            window.move(first.x() + (first.width() - size.width()) / 2,
                        first.y() + (first.height() - size.height()) / 2);
        }
    }
    // Comes after the resize and move so that they set the normal frame, and keeps the other state
    // flags.
    if (placement.maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

} // namespace zelm
