/*
 * Keeps three layers of icon and sets the topmost one present as the window icon: tile, then
 * runtime icon, then default. Both setters store their picture and go through apply(), so clearing
 * one layer uncovers the next.
 */
#include "platform/shell/ApplicationIcon.h"

#include <QGuiApplication>
#include <QPixmap>

namespace zelm {

ApplicationIcon::ApplicationIcon(QIcon defaultIcon) : m_default(std::move(defaultIcon)) {}

QIcon ApplicationIcon::installedIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("zelm-assistant"));
    if (!themed.isNull() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return themed;
    return QGuiApplication::windowIcon();
}

void ApplicationIcon::setRuntimeIcon(const std::optional<QImage> &image)
{
    m_runtime = image;
    apply();
}

void ApplicationIcon::setTileImage(const std::optional<QImage> &image)
{
    m_tile = image;
    apply();
}

QImage ApplicationIcon::currentIconImage(int side) const
{
    // `side` counts only for the default icon; a runtime image comes back at its own size.
    if (m_runtime)
        return *m_runtime;
    return m_default.pixmap(side, side).toImage();
}

QIcon ApplicationIcon::shownIcon() const
{
    if (m_tile)
        return QIcon(QPixmap::fromImage(*m_tile));
    if (m_runtime)
        return QIcon(QPixmap::fromImage(*m_runtime));
    return m_default;
}

void ApplicationIcon::apply()
{
    // Without a GUI application the pictures are still stored, just not shown.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setWindowIcon(shownIcon());
}

} // namespace zelm
