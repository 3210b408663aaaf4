#pragma once

// The real application on a desktop of the test's own, for the end-to-end
// test and the footprint benchmark: an X server with openbox, the stand-in
// service with the signed-in web application's pages, a private home per
// app with a browser (xdg-open's $BROWSER) that follows the sign-in page's
// redirect and hands the callback address to a second launch. The Secret
// Service is the caller's private keyring (its bus address is passed in).

#include "StandInBackend.h"
#include "StandInWebApp.h"
#include "Wait.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

namespace zelm::e2e {

using zelm::test::pumpUntil;

// One run of the app, its standard error collected as it comes.
struct AppRun {
    std::unique_ptr<QProcess> process;
    QString log;

    void read();
    // True once `text` is in the log `times` times (false when the app ended
    // or at the cap).
    bool waitFor(const QString &text, int capMs, qsizetype times = 1);
    // The log for a failure message, its last `tail` characters when given:
    // what the app still wrote is read first (a crash report comes last),
    // and how it ended when it has.
    std::string report(qsizetype tail = -1);
    // SIGTERM, and the event loop until it has ended.
    void quit();
};

// An X server on a display Xvfb picks, with openbox managing its windows.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Empty when Xvfb did not start.
    QString display() const;
    bool hasWindowManager() const { return m_managed; }

private:
    bool startServer();
    void startWindowManager();
    void stop();

    QProcess m_process;
    QProcess m_windowManager;
    QTemporaryDir m_home;
    QString m_display;
    bool m_managed = false;
};

// xdotool on `display`; its standard output (trimmed) into `output`.
bool xdotool(const QString &display, const QStringList &arguments, QString *output = nullptr);

// The visible windows titled exactly `title` (no pattern characters).
QStringList visibleWindows(const QString &display, const QString &title);
// The first visible window titled `title` once there is one, empty at the cap.
QString waitForWindow(const QString &display, const QString &title, int capMs);
// True once no visible window is titled `title`.
bool waitForNoWindow(const QString &display, const QString &title, int capMs);
// Brings a window titled `title` to the front, once one that stays is there
// (a window that goes between the search and the activation is passed over).
bool activateWindow(const QString &display, const QString &title, int capMs);

// The whole screen (QScreen::grabWindow(0) in a helper process: the caller
// needs no display connection), saved to `file` and read back.
QImage grabScreen(const QString &display, const QString &file);
// Grabs the screen to `file` until `shows` holds for the picture or the cap;
// the last picture stays in `file`.
QImage grabScreenUntil(const QString &display, const QString &file, const std::function<bool(const QImage &)> &shows,
                       int capMs);

// The share of the picture's pixels close to `color`.
double coverage(const QImage &image, const QColor &color);

// The stand-in service as a signed-in user meets it: the web application and
// its pages, and the queries the app asks at start.
void serveSignedInService(standin::StandInBackend &backend, standin::StandInWebApp &web);

// The X server and the stand-in service (backend, web application and its
// signed-in pages, the queries the app asks at start). failure() says what
// did not start.
class Stage {
public:
    Stage();
    ~Stage();
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    const QString &failure() const { return m_failure; }
    QString display() const { return m_x.display(); }
    standin::StandInBackend &backend() { return m_backend; }
    standin::StandInWebApp &web() const { return *m_web; }

private:
    XServer m_x;
    standin::StandInBackend m_backend;
    std::unique_ptr<standin::StandInWebApp> m_web;
    QString m_failure;
};

// A user of the app: a private home (XDG folders, runtime folder, browser
// script) in which the app variant built for the stand-in runs.
class AppHome {
public:
    AppHome(const Stage &stage, QString keyringBus);
    bool isValid() const;
    QString path() const { return m_home.path(); }

    // The app's environment: this home, the stage's display, the keyring's
    // bus, the stand-in's origin, the browser; without the web engine's
    // sandbox when root (Chromium refuses it there).
    QProcessEnvironment environment() const;
    AppRun launch() const;
    // With `env` (this home's environment, changed by the caller).
    static AppRun launch(const QProcessEnvironment &env);
    // Marks the desktop setup (the permissions onboarding) as done, so its
    // sheet does not open over the window after sign-in.
    bool skipDesktopSetup() const;
    // The app's stored preferences (defaults.json) before it starts: `json`
    // is the whole file.
    bool writeDefaults(const QByteArray &json) const;

    // From the sign-in screen: presses "Continue with Google" (the first
    // button in the window's focus chain) and waits for `screen`, the main
    // window's screen after it. On failure, `why` says what did not happen.
    bool signInThroughTheBrowser(AppRun &app, QString *why,
                                 const QString &screen = QStringLiteral("desktopWorkspace")) const;

private:
    const Stage &m_stage;
    QString m_keyringBus;
    QTemporaryDir m_home;
    QString m_browserScript;
};

} // namespace zelm::e2e
