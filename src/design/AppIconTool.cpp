// Writes the application's icons into a hicolor theme folder at build time:
//   zelm-app-icon <dir>  ->  <dir>/hicolor/scalable/apps/zelm-assistant.svg
//                            <dir>/hicolor/<n>x<n>/apps/zelm-assistant.png
#include "design/AppIconArt.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>

namespace {

// QSaveFile writes to a temporary file and puts it in place only on commit(), so a failed write
// leaves an earlier icon as it was. A folder that cannot be created shows up as open() failing.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: zelm-app-icon <output folder>\n", stderr);
        return 2;
    }
    // The platform plugin is chosen while QGuiApplication is constructed, so this has to come
    // first. With "offscreen" the tool runs on a build machine without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor");
    if (!writeFile(root + QStringLiteral("/scalable/apps/zelm-assistant.svg"), zelm::AppIconArt::svg())) {
        std::fputs("zelm-app-icon: cannot write the SVG icon\n", stderr);
        return 1;
    }
    for (int side : zelm::AppIconArt::pngSizes) {
        // The one argument fills both places: 48 gives "/48x48/apps/".
        const QString path = root + QStringLiteral("/%1x%1/apps/zelm-assistant.png").arg(side);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QImage::save() does not create folders, hence the mkpath() before it. On failure the
        // icons already written stay.
        if (!zelm::AppIconArt::image(side).save(path, "PNG")) {
            std::fprintf(stderr, "zelm-app-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
