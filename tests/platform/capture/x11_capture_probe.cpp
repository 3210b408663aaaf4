// Run on an X server by the X11 capture test: shows a window filled with one
// colour over the whole screen, captures the screen through the X11 backend
// (full screen, or a selection dragged out on the picker), and writes the
// picture to the path given. Exit 0 when the capture came back.
#include "platform/capture/X11ScreenCapture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QCoro::Task<void> run(QString mode, QString path)
{
    zelm::platform::X11ScreenCapture capture;
    if (!capture.isAvailable()) {
        std::fprintf(stderr, "x11 capture unavailable\n");
        QCoreApplication::exit(3);
        co_return;
    }
    const bool selection = mode == QLatin1String("selection");
    if (selection) {
        // Drags out 100 x 50 from (10, 20) once the picker is up.
        QTimer::singleShot(500, [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() != QLatin1String(zelm::platform::CaptureSelectionOverlay::objectNameText) ||
                    !widget->isVisible())
                    continue;
                const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
                    QCoreApplication::sendEvent(widget, &event);
                };
                send(QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton);
                send(QEvent::MouseMove, QPoint(60, 40), Qt::LeftButton);
                send(QEvent::MouseButtonRelease, QPoint(110, 70), Qt::NoButton);
            }
        });
    }
    zelm::platform::CaptureOutcome outcome = co_await capture.capture(
        selection ? zelm::platform::CaptureMode::selection : zelm::platform::CaptureMode::fullScreen);
    if (!outcome.succeeded()) {
        std::fprintf(stderr, "capture failed\n");
        QCoreApplication::exit(4);
        co_return;
    }
    outcome.image.save(path);
    std::printf("%dx%d\n", outcome.image.width(), outcome.image.height());
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    QWidget fill;
    fill.setAutoFillBackground(true);
    QPalette palette = fill.palette();
    palette.setColor(QPalette::Window, QColor(20, 160, 90));
    fill.setPalette(palette);
    fill.setWindowFlags(Qt::FramelessWindowHint);
    fill.setGeometry(QGuiApplication::primaryScreen()->geometry());
    fill.show();
    QTimer::singleShot(400, [mode, path] { run(mode, path); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(5); });
    return app.exec();
}
