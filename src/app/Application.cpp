/*
 * Runs the application's life from start-up to quit. The constructor runs the injected start-up
 * steps, launch() shows the main window, and finishLaunch() does the rest once that window has
 * been exposed or the wait is over. Addresses that arrive earlier wait in m_pendingUrls and are
 * replayed then. The menu setters store their value and call rebuildMenus(), which derives the
 * full menu list from the stored state. Windows are made on demand, and the main content and
 * quitting go through replaceable handlers with a built-in fallback.
 */
#include "app/Application.h"

#include "app/FeedbackWindowHost.h"
#include "app/FeedbackWindowState.h"
#include "app/MainWindow.h"
#include "app/WindowMenuRenderer.h"
#include "platform/shell/BringWindowForward.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "mainwindow/views/MainWindowPlaceholderView.h"

#include <QCoreApplication>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <utility>
#include <cstdlib>

namespace zelm {

namespace {

const Logger logger("lifecycle");
const QString urlScheme = QStringLiteral("zelm-assistant");

void run(const std::function<void()> &step)
{
    if (step)
        step();
}

// Set while the live application exists; the ServiceRoot owns it.
Application *liveApp = nullptr;

// Runs `then` once, from the event loop, after `window` has been exposed and
// so has drawn its first picture (a widget window paints while it handles
// its exposure), after `wait` at the latest, or when the window goes.
class FirstPictureWatch final : public QObject {
public:
    FirstPictureWatch(QWindow &window, Scheduler &scheduler, Duration wait, QObject *parent,
                      std::function<void()> then)
        : QObject(parent), m_window(&window), m_then(std::move(then)), m_bound(scheduler)
    {
        window.installEventFilter(this);
        connectGuarded(&window, &QObject::destroyed, this, logger, "Application::mainWindowGone", [this] { finish(); });
        // The timer, the exposure and the window's end all lead to finish(), and whichever comes
        // first wins. With a wait of 500 ms, a window that is never exposed still finishes at
        // about that time.
        m_bound.start(wait, [this] { finish(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Seen before the window handles it: the picture is drawn by the
        // time the event loop comes back.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QTimer::singleShot(0, this, guarded(logger, "Application::firstPicture", [this] { finish(); }));
        // False lets the window handle the event itself; true would keep the exposure from it.
        return false;
    }

private:
    void finish()
    {
        // An empty m_then marks the watch as done: several exposures can queue several calls, and
        // only the first gets past this.
        if (!m_then)
            return;
        m_bound.stop();
        // Null when the window's destruction led here, as Qt clears a QPointer before it emits
        // destroyed.
        if (m_window)
            m_window->removeEventFilter(this);
        // Moved into a local and called last, so the watch's own state is settled before outside
        // code runs.
        const std::function<void()> then = std::exchange(m_then, {});
        deleteLater();
        then();
    }

    QPointer<QWindow> m_window;
    std::function<void()> m_then;
    ScopedTimer m_bound;
};

} // namespace

Application::Application(Startup startup, UserDefaults &defaults, FeedbackWindowState &feedbackState, QObject *parent)
    : QObject(parent), m_startup(std::move(startup)), m_defaults(defaults), m_feedbackState(feedbackState)
{
    // The steps run before liveApp is set at the end of this constructor, so a step must not call
    // shared(), which aborts while no application is live.
    run(m_startup.createDelegate);
    readTheme();
    run(m_startup.readStoredTheme);
    // The stored update channel and the updater come with the updater itself.
    run(m_startup.registerFonts);
    run(m_startup.startCrashReporter);
    run(m_startup.startAnalytics);
    run(m_startup.trackAppLaunched);
    run(m_startup.startGlobalShortcuts);

    connectGuarded(&m_defaults, &UserDefaults::changed, this, logger, "Application::themeChanged", [this](const QString &key) {
        if (key != QLatin1String(AppTheme::defaultsKey))
            return;
        callSafely(logger, "theme change", [this] {
            // A write of the key can leave the theme as it was, such as unknown text replacing
            // "system"; the comparison keeps that silent. The menus are rebuilt first, so handlers
            // already find menus() matching the new theme.
            const AppTheme before = m_theme;
            readTheme();
            if (m_theme == before)
                return;
            rebuildMenus();
            for (const auto &handler : m_themeHandlers)
                handler(m_theme);
            Q_EMIT themeChanged(m_theme);
        });
    });
    if (!liveApp)
        liveApp = this;
}

Application::~Application()
{
    // Cleared first, so exists() is already false while the windows are torn down.
    if (liveApp == this)
        liveApp = nullptr;
    m_feedback.reset();
    // A QPointer does not own its window, so it is deleted by hand; if the window is already gone
    // this is null, which delete ignores.
    delete m_main.data();
}

Application &Application::shared()
{
    if (!liveApp) {
        // Reached only through AppRoot, which makes it first.
        logger.fault(QStringLiteral("Application::shared() before the application was made"));
        std::abort();
    }
    return *liveApp;
}

bool Application::exists() { return liveApp != nullptr; }

void Application::readTheme() { m_theme = AppTheme::stored(m_defaults); }

void Application::launch()
{
    openWindow(QString::fromLatin1(MainWindow::identifier));
    QWindow *window = m_main && m_main->isVisible() ? m_main->windowHandle() : nullptr;
    // An exposed window may send no further Expose event, and without a visible window there is
    // nothing to watch. Both cases finish from a zero timer, so launch() still returns first.
    if (!window || window->isExposed()) {
        QTimer::singleShot(0, this, guarded(logger, "Application::launch", [this] { finishLaunch(); }));
        return;
    }
    new FirstPictureWatch(*window, Scheduler::system(), firstPictureWait, this, [this] { finishLaunch(); });
}

void Application::finishLaunch()
{
    callSafely(logger, "finishLaunching", [this] { run(m_startup.finishLaunching); });
    // Set after the step, so addresses arriving while it runs are still queued, and before the
    // replay, because openUrls() would otherwise put them back in the queue.
    m_launchFinished = true;
    logger.info(QStringLiteral("launch finished"));
    // Addresses that came with the launch reach the handlers set up now.
    const std::vector<QUrl> pending = std::exchange(m_pendingUrls, {});
    if (!pending.empty())
        callSafely(logger, "opened addresses", [this, &pending] { openUrls(QList<QUrl>(pending.begin(), pending.end())); });
}

MainWindow &Application::mainWindow()
{
    if (m_main)
        return *m_main;
    // Assigned before the factory runs, so a factory that calls mainWindow() gets this window
    // rather than starting another.
    m_main = new MainWindow(&m_defaults);
    QWidget *content = m_mainContent ? m_mainContent(m_main) : nullptr;
    if (!content)
        content = new MainWindowPlaceholderView(m_main);
    m_main->setContent(content);
    connectGuarded(m_main.data(), &MainWindow::shown, this, logger, "Application::mainWindowShown", [this] {
        // The flag outlives the window, so a window made again is not logged a second time, though
        // the signal goes out on each show.
        if (!m_announcedShown) {
            m_announcedShown = true;
            logger.notice(QStringLiteral("main window shown"));
        }
        Q_EMIT mainWindowShown();
    });
    // A new window has received neither the menus nor the scheme set so far, so both are applied
    // now.
    rebuildMenus();
    applyColorScheme();
    return *m_main;
}

FeedbackWindowHost &Application::feedbackWindow()
{
    if (!m_feedback)
        m_feedback = std::make_unique<FeedbackWindowHost>(m_feedbackState);
    return *m_feedback;
}

bool Application::openWindow(const QString &identifier)
{
    QWidget *window = nullptr;
    if (identifier == QLatin1String(MainWindow::identifier))
        window = &mainWindow();
    else if (identifier == QLatin1String(FeedbackWindowHost::identifier))
        window = &feedbackWindow();
    if (!window) {
        logger.warning(QStringLiteral("no window with the identifier %1").arg(identifier));
        return false;
    }
    bringWindowForward(*window);
    return true;
}

void Application::setMainContent(std::function<QWidget *(QWidget *parent)> factory)
{
    m_mainContent = std::move(factory);
    if (!m_main)
        return;
    QWidget *content = m_mainContent ? m_mainContent(m_main) : nullptr;
    if (!content)
        content = new MainWindowPlaceholderView(m_main);
    m_main->setContent(content);
    applyColorScheme();
}

void Application::setColorScheme(ColorScheme scheme)
{
    // The scheme is kept apart from m_theme: a theme change does not alter it here, so whoever
    // resolves the theme must call this.
    m_scheme = scheme;
    applyColorScheme();
}

void Application::applyColorScheme()
{
    if (!m_main)
        return;
    m_main->setColorScheme(m_scheme);
    if (auto *placeholder = qobject_cast<MainWindowPlaceholderView *>(m_main->centralWidget()))
        placeholder->setColorScheme(m_scheme);
}

void Application::addThemeChangeHandler(std::function<void(AppTheme)> handler)
{
    // Handlers cannot be removed, so what they capture must last as long as the application. A
    // handler must not add another while it runs, as growing the vector would invalidate the loop
    // that calls it.
    m_themeHandlers.push_back(std::move(handler));
}

MenuCommands::State Application::menuState() const
{
    MenuCommands::State state;
    state.isMessaging = m_isMessaging;
    state.isAdmin = m_isAdmin;
    state.isSignedIn = m_isSignedIn;
    state.theme = m_theme;
    state.canGoBack = m_canGoBack;
    state.canGoForward = m_canGoForward;
    state.isOnboardingShown = m_isOnboardingShown;
    state.canCheckForUpdates = m_canCheckForUpdates;
    state.updateChannel = m_updateChannel;
    return state;
}

void Application::setMenuActions(MenuCommands::Actions actions)
{
    m_actions = std::move(actions);
    rebuildMenus();
}

void Application::setIsAdmin(bool isAdmin)
{
    // An unchanged value returns early, here and in the setters below, which spares rebuilding the
    // whole menu bar.
    if (m_isAdmin == isAdmin)
        return;
    m_isAdmin = isAdmin;
    rebuildMenus();
}

void Application::setIsMessaging(bool isMessaging)
{
    if (m_isMessaging == isMessaging)
        return;
    m_isMessaging = isMessaging;
    rebuildMenus();
}

void Application::setIsSignedIn(bool isSignedIn)
{
    if (m_isSignedIn == isSignedIn)
        return;
    m_isSignedIn = isSignedIn;
    rebuildMenus();
}

void Application::setIsOnboardingShown(bool shown)
{
    if (m_isOnboardingShown == shown)
        return;
    m_isOnboardingShown = shown;
    rebuildMenus();
}

void Application::setHistory(bool canGoBack, bool canGoForward)
{
    if (m_canGoBack == canGoBack && m_canGoForward == canGoForward)
        return;
    m_canGoBack = canGoBack;
    m_canGoForward = canGoForward;
    rebuildMenus();
}

void Application::setUpdateState(bool canCheckForUpdates, const QString &channel)
{
    if (m_canCheckForUpdates == canCheckForUpdates && m_updateChannel == channel)
        return;
    m_canCheckForUpdates = canCheckForUpdates;
    m_updateChannel = channel;
    rebuildMenus();
}

void Application::rebuildMenus()
{
    m_menus = MenuCommands::build(menuState(), m_actions);
    // Without a window only m_menus is refreshed; mainWindow() calls this again once it has made
    // one.
    if (m_main)
        WindowMenuRenderer::render(*m_main->menuBar(), m_menus);
}

void Application::openUrls(const QList<QUrl> &urls)
{
    if (!m_launchFinished) {
        // Files and other schemes are queued too, since the handler that takes them may be set
        // only by finishLaunching.
        m_pendingUrls.insert(m_pendingUrls.end(), urls.begin(), urls.end());
        return;
    }
    // The count only: addresses may carry a session.
    logger.info(QStringLiteral("opened with %1 address(es) or file(s)").arg(urls.size()));
    if (m_openedUrls) {
        m_openedUrls(urls);
        return;
    }
    for (const QUrl &url : urls)
        openUrl(url);
}

void Application::setOpenedUrlsHandler(std::function<void(const QList<QUrl> &)> handler)
{
    m_openedUrls = std::move(handler);
}

void Application::openUrl(const QUrl &url)
{
    // Checked before queueing, so an address with another scheme is dropped at once, even during
    // launch.
    if (url.scheme() != urlScheme)
        return;
    if (!m_launchFinished) {
        // The replay goes through openUrls(), so this address reaches the m_openedUrls handler if
        // one is set by then, and comes back here only without one.
        m_pendingUrls.push_back(url);
        return;
    }
    if (!m_oauthCallback || !m_oauthCallback(url))
        return;
    if (m_showOrRecreate)
        m_showOrRecreate();
    else
        openWindow(QString::fromLatin1(MainWindow::identifier));
}

void Application::setOAuthCallbackHandler(std::function<bool(const QUrl &)> handler) { m_oauthCallback = std::move(handler); }

void Application::setShowOrRecreateMainWindow(std::function<bool()> showOrRecreate)
{
    m_showOrRecreate = std::move(showOrRecreate);
}

void Application::requestQuit()
{
    // The handler replaces the quit entirely and must end the application itself; calling
    // requestQuit() from it would only lead back to it.
    if (m_quit) {
        m_quit();
        return;
    }
    logger.notice(QStringLiteral("quitting"));
    QCoreApplication::quit();
}

void Application::setQuitHandler(std::function<void()> handler) { m_quit = std::move(handler); }

void Application::endSession()
{
    // Without a handler of its own this takes the normal quit path, including the quit handler if
    // one is set.
    if (m_sessionEnd) {
        m_sessionEnd();
        return;
    }
    requestQuit();
}

void Application::setSessionEndHandler(std::function<void()> handler) { m_sessionEnd = std::move(handler); }

} // namespace zelm

#include "moc_Application.cpp"
