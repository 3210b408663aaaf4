/*
 * Keeps the application's icon in step with the avatar and the recording state. Setters store
 * their input in a state object shared through the service root, then redraw derives the tile from
 * it and hands it to the application icon. A new avatar is also persisted and set as the runtime
 * icon. Separately, an avatar can be rendered into a bordered icon image, which touches none of
 * that state.
 */
#include "app/window/TaskbarIcon.h"

#include "app/window/PersistentTaskbarIcon.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "design/ContinuousRoundedRect.h"
#include "design/DesktopNimbetAvatarTile.h"
#include "design/SemanticColors.h"
#include "platform/shell/ApplicationIcon.h"

#include <QLinearGradient>
#include <QPainter>

#include <memory>

namespace zelm {

namespace {
const Logger logger("dock-icon");

// Points of the tile, drawn at this many pixels per point.
constexpr int tileSide = 128;
constexpr int tileScale = 4;

// The icon's state, owned by the service root (a test's nested root starts
// from a fresh one).
struct TaskbarIconState {
    // The tile is derived from avatar and recording by redraw. The two pointers are replacements
    // that are not owned here; while null, the service root's instances are used.
    std::optional<QImage> avatar;
    bool recording = false;
    std::optional<QImage> tile;
    ApplicationIcon *icon = nullptr;
    PersistentTaskbarIcon *persistent = nullptr;
};

TaskbarIconState &state()
{
    return ServiceRoot::current().instance<TaskbarIconState>([] { return std::make_unique<TaskbarIconState>(); });
}

ApplicationIcon &icon()
{
    TaskbarIconState &s = state();
    if (s.icon)
        return *s.icon;
    // The process's own lives under the root, so it goes before the
    // application object.
    return ServiceRoot::current().instance<ApplicationIcon>(
        [] { return std::make_unique<ApplicationIcon>(ApplicationIcon::installedIcon()); });
}

PersistentTaskbarIcon &persistentIcon()
{
    TaskbarIconState &s = state();
    if (s.persistent)
        return *s.persistent;
    return ServiceRoot::current().instance<PersistentTaskbarIcon>([] {
        return std::make_unique<PersistentTaskbarIcon>(PersistentTaskbarIcon::defaultPath(),
                                                    PersistentTaskbarIcon::defaultWriter());
    });
}
} // namespace

void TaskbarIcon::setAvatar(const std::optional<QImage> &image)
{
    // Stored before redraw, which reads the avatar from the state and not from an argument.
    state().avatar = image;
    // A failed write is only logged; the running application still gets the new icon.
    if (!persistentIcon().apply(image))
        logger.notice(QStringLiteral("Could not persist the custom app icon; retaining the runtime Dock icon"));
    icon().setRuntimeIcon(image);
    redraw();
}

void TaskbarIcon::setRecording(bool recording)
{
    state().recording = recording;
    redraw();
}

void TaskbarIcon::restore()
{
    // Without an avatar nothing is sent again, not even a recording tile.
    const TaskbarIconState &s = state();
    if (!s.avatar)
        return;
    icon().setRuntimeIcon(s.avatar);
    redraw();
}

std::optional<QImage> TaskbarIcon::avatarImage()
{
    return state().avatar;
}

bool TaskbarIcon::isRecording()
{
    return state().recording;
}

std::optional<QImage> TaskbarIcon::tileImage()
{
    return state().tile;
}

QImage TaskbarIcon::recordingTile(const QImage &base)
{
    QImage tile(tileSide * tileScale, tileSide * tileScale, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    // Set before painting starts so that coordinates are in points: 128 points cover the 512
    // pixels.
    tile.setDevicePixelRatio(tileScale);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(0, 0, tileSide, tileSide);
    // A null base leaves the dot alone on a transparent tile.
    if (!base.isNull())
        painter.drawImage(bounds, base);
    // Top-right corner, 4 points in from the top and right edges.
    const QRectF dot(bounds.right() - 32 - 4, bounds.top() + 4, 32, 32);
    painter.setPen(Qt::NoPen);
    // Both colours are resolved for the light scheme, so the badge looks the same in either theme.
    painter.setBrush(SemanticColors::ns::overlayLight().resolve(ColorScheme::light));
    // The dot spans 92 to 124 points across (128 - 32 - 4 = 92). This ellipse is 2 points larger
    // on each side and is painted first, so it remains as a ring around the dot.
    painter.drawEllipse(dot.adjusted(-2, -2, 2, 2));
    painter.setBrush(SemanticColors::ns::danger().resolve(ColorScheme::light));
    painter.drawEllipse(dot);
    painter.end();
    return tile;
}

void TaskbarIcon::redraw()
{
    TaskbarIconState &s = state();
    if (s.recording) {
        // Recording takes precedence over the plain avatar, which then serves as the base. Without
        // an avatar the current icon is requested at 128 * 4 = 512 pixels.
        const QImage base = s.avatar ? *s.avatar : icon().currentIconImage(tileSide * tileScale);
        s.tile = recordingTile(base);
    } else if (s.avatar) {
        s.tile = s.avatar;
    } else {
        s.tile.reset();
    }
    // With neither an avatar nor a recording the tile is empty, and that is passed on too, so an
    // earlier tile is not left standing.
    icon().setTileImage(s.tile);
}

std::optional<QImage> TaskbarIcon::nimbetImage(const std::optional<QImage> &avatar, const QColor &accent,
                                               bool tintFill)
{
    // 80-point tile, two inner borders, 10 points of padding: 100 points,
    // rendered at 5.12 pixels per point.
    constexpr qreal padding = 10;
    constexpr qreal side = DesktopNimbetAvatarTile::side + 2 * padding;
    constexpr qreal scale = 5.12;
    // With a side of 80 points: 80 + 2 * 10 = 100, and 100 * 5.12 gives 512 pixels.
    const int pixels = qRound(side * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its memory could not be allocated; the caller then gets none.
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!painter.isActive())
        return std::nullopt;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on all coordinates are in points, pen widths included.
    painter.scale(scale, scale);

    DesktopNimbetAvatarTile::Inputs inputs;
    inputs.avatar = avatar;
    inputs.accent = accent;
    inputs.tintFill = tintFill;
    DesktopNimbetAvatarTile::paint(painter, QPointF(padding, padding), inputs);

    const QRectF tileRect(padding, padding, DesktopNimbetAvatarTile::side, DesktopNimbetAvatarTile::side);
    // Each border lies inside the shape's edge: its centre line is inset by
    // half its width.
    QColor shade(0, 0, 0);
    shade.setAlphaF(0.12f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(shade, 1));
    // The 1-point stroke reaches half a point to each side of its path, so the inset keeps it
    // between 0 and 1 point inside the edge. The radius shrinks by the same half point to keep the
    // corners parallel.
    painter.drawPath(continuousRoundedRect(tileRect.adjusted(0.5, 0.5, -0.5, -0.5), DesktopNimbetAvatarTile::cornerRadius - 0.5));

    QLinearGradient gradient(tileRect.topLeft(), tileRect.bottomRight());
    auto white = [](float alpha) {
        QColor c(255, 255, 255);
        c.setAlphaF(alpha);
        return c;
    };
    // The highlight runs from the top-left to the bottom-right corner, strongest at the start,
    // faintest in the middle.
    gradient.setColorAt(0, white(0.6f));
    gradient.setColorAt(0.5, white(0.12f));
    gradient.setColorAt(1, white(0.3f));
    painter.setPen(QPen(QBrush(gradient), 0.75));
    // Drawn after the shade and over its outer part: 0.75 points wide, inset by 0.375.
    painter.drawPath(continuousRoundedRect(tileRect.adjusted(0.375, 0.375, -0.375, -0.375),
                                           DesktopNimbetAvatarTile::cornerRadius - 0.375));
    painter.end();
    return image;
}

void TaskbarIcon::setApplicationIcon(ApplicationIcon *icon)
{
    // The pointer is kept without ownership, so the icon must outlive its use here or be unset
    // with null, which brings back the service root's own.
    state().icon = icon;
}

void TaskbarIcon::setPersistentIcon(PersistentTaskbarIcon *icon)
{
    state().persistent = icon;
}

} // namespace zelm
