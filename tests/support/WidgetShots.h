#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QWidget>

namespace zelm::test {

// Grabs a widget offscreen to "<name>.png" in the test's private home and a
// copy in `sharedDir` (a folder of the build tree), to be looked at. Layouts
// settle on the event loop's next turn first, as on screen.
inline QImage saveWidgetShot(QWidget &widget, const QString &name, const QString &sharedDir)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const QString local = QDir::homePath() + QStringLiteral("/shots");
    QDir().mkpath(local);
    const QString file = local + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(file);
    QDir().mkpath(sharedDir);
    const QString shared = sharedDir + QLatin1Char('/') + name + QStringLiteral(".png");
    QFile::remove(shared);
    QFile::copy(file, shared);
    return image;
}

} // namespace zelm::test
