#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelm::test {

// A private X11 desktop for the window chrome tests: Xvfb, a tray host
// (trayer, XEmbed) started before the QApplication so Qt finds a tray, and
// on demand a window manager (openbox) that moves and resizes on request.
// Points DISPLAY and QT_QPA_PLATFORM at it.
class X11Desktop {
public:
    X11Desktop() = default;
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;
    ~X11Desktop();

    bool start(QString &error);
    static X11Desktop *current();

    // Starts openbox; the caller waits until it has taken the screen.
    bool startWindowManager(QString &error);

    // Runs xdotool with `arguments`; its standard output.
    static std::optional<QString> xdotool(const QStringList &arguments);
    // The window's geometry as the X server has it (root coordinates).
    static std::optional<QRect> windowGeometry(quint64 window);
    // "IsViewable", "IsUnmapped", ... as xwininfo reports it.
    static QString mapState(quint64 window);

private:
    bool startOnce(QString &error);
    void stop();

    QProcess m_xvfb;
    QProcess m_tray;
    QProcess m_windowManager;
};

} // namespace zelm::test
