/*
 * Turns the avatar and the recording state into the picture shown as the application's icon. Each
 * change updates the stored state and then calls redraw(), which rebuilds the tile and passes it
 * to ApplicationIcon, where it covers the runtime icon.
 */
#include "platform/shell/LinuxTaskbarIcon.h"

#include "core/Logger.h"
#include "platform/shell/ApplicationIcon.h"
#include "platform/shell/PersistentTaskbarIcon.h"

#include <QPainter>

namespace zelm {

namespace {
const Logger logger("dock-icon");

// Points of the tile, drawn at this many pixels per point.
constexpr int tileSide = 128;
// 128 points at 4 pixels each make a tile of 512 × 512 pixels.
constexpr int tileScale = 4;
} // namespace

LinuxTaskbarIcon::LinuxTaskbarIcon(ApplicationIcon &icon, PersistentTaskbarIcon &persistent, RecordingDot dot)
    : m_icon(icon), m_persistent(persistent), m_dot(std::move(dot))
{
}

void LinuxTaskbarIcon::setAvatar(const std::optional<QImage> &image)
{
    m_avatar = image;
    // A failed save only costs the icon its life beyond this process; the running one still
    // changes.
    if (!m_persistent.apply(image))
        logger.notice(QStringLiteral("Could not persist the custom app icon; retaining the runtime Dock icon"));
    // Must come before redraw(): when the avatar is cleared during a recording, the base is taken
    // from currentIconImage(), which would still return the old avatar.
    m_icon.setRuntimeIcon(image);
    redraw();
}

void LinuxTaskbarIcon::setRecording(bool recording)
{
    m_recording = recording;
    redraw();
}

void LinuxTaskbarIcon::restore()
{
    if (!m_avatar)
        return;
    m_icon.setRuntimeIcon(m_avatar);
    redraw();
}

QImage LinuxTaskbarIcon::recordingTile(const QImage &base) const
{
    QImage tile(tileSide * tileScale, tileSide * tileScale, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    // Set before the painter opens, so the drawing below is in points: 0 to 128 covers all 512
    // pixels.
    tile.setDevicePixelRatio(tileScale);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(0, 0, tileSide, tileSide);
    if (!base.isNull())
        painter.drawImage(bounds, base);
    // Top-right corner, 4 points in from the top and right edges.
    const QRectF dot(bounds.right() - 32 - 4, bounds.top() + 4, 32, 32);
    // The dot spans 92 to 124 across and 4 to 36 down. The ring is a disc 2 points larger on each
    // side, drawn first so that only its rim shows around the fill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_dot.ring);
    painter.drawEllipse(dot.adjusted(-2, -2, 2, 2));
    painter.setBrush(m_dot.fill);
    painter.drawEllipse(dot);
    painter.end();
    return tile;
}

void LinuxTaskbarIcon::redraw()
{
    if (m_recording) {
        const QImage base = m_avatar ? *m_avatar : m_icon.currentIconImage(tileSide * tileScale);
        m_tile = recordingTile(base);
    } else if (m_avatar) {
        m_tile = m_avatar;
    } else {
        // With neither recording nor avatar there is no tile, and ApplicationIcon falls back to
        // its own layers.
        m_tile.reset();
    }
    m_icon.setTileImage(m_tile);
}

} // namespace zelm
