#pragma once

#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "design/ColorScheme.h"
#include "desktop/launch/DesktopLaunchView.h"
#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/views/DesktopWorkspacePresentation.h"
#include "mainwindow/views/SignInView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace zelm::desktop {
class DesktopGlassBackingView;
class DesktopRecoveryView;
} // namespace zelm::desktop

namespace zelm::mainwindow {

class DesktopInterfaceState;
class Tween;
class WindowBackgroundView;

// The main window's content: from the model's state, the version check and
// the user's interface it decides which screen fills the window (update
// required, signing in, sign-in, offline, the restore background, the
// interface spinner, the classic or the desktop workspace) and, in the
// desktop shell, covers the workspace with the launch and recovery
// overlays. Its first appearance starts the model (restore, version check,
// observers). Main thread.
class RootView final : public QWidget {
    Q_OBJECT
public:
    using AuthState = RootViewModel::AuthState;

    enum class Screen {
        updateRequired,
        signingIn,
        signIn,
        offline,
        restoreBackground, // desktop shell, loading without a sign-in: carries the restore timer
        interfaceSpinner,  // signed in, interface not yet known
        classicWorkspace,
        desktopWorkspace,
    };

    static constexpr Duration desktopRestoreTimeout = std::chrono::seconds(30);
    static constexpr Duration launchFadeOut = std::chrono::milliseconds(250);

    // The workspace content; the web view tabs plug in here. Without a
    // factory a placeholder stands in; the running app gives both
    // (missing()).
    struct Content {
        std::function<QWidget *(QWidget *parent)> classic;
        // Reports its bootstrap failure through the callback, once for the
        // initial value and on every change.
        std::function<QWidget *(QWidget *parent, std::function<void(bool failed)> onBootstrapFailure)> desktop;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("RootView::Content"))
                .require("classic", classic)
                .require("desktop", desktop)
                .names();
        }
    };

    struct Options {
        // Optional: whether phone sign-in is offered; none, it is not.
        SignInView::PhoneAvailability phoneAvailability;
        Content content;
        // Optional: the updater's user-initiated check; none disables the
        // button.
        std::function<void()> checkForUpdates;
        // Optional: what the launch screen shows (avatar, accent, name);
        // read each time one is made. None: the desktop shell's defaults
        // only.
        std::function<desktop::DesktopLaunchView::Inputs()> launchInputs;
        // Optional: opens the settings window on a request of the page;
        // none: the request is consumed without a window.
        std::function<void()> openSettings;
        // Whether the desktop shell makes the main window frameless.
        bool framelessShell = true;
        // The system scheduler when null.
        Scheduler *scheduler = nullptr;
    };

    // The model and the interface state must outlive the view.
    RootView(RootViewModel &model, DesktopInterfaceState &desktop, Options options, QWidget *parent = nullptr);
    ~RootView() override;

    // Which screen the window shows.
    static Screen decideScreen(std::optional<bool> isVersionSupported, AuthState authState, bool isInteractiveSignIn,
                               bool interfaceResolved, bool isMessaging);

    static QString screenName(Screen screen);
    Screen screen() const { return m_screen; }
    QWidget *screenWidget() const { return m_screenWidget; }
    DesktopOverlayInputs overlayInputs() const;
    // Present while shown or fading out.
    desktop::DesktopLaunchView *launchView() const;
    bool isLaunchOverlayPending() const { return m_launchPending; }
    double launchOverlayOpacity() const;
    desktop::DesktopRecoveryView *recoveryView() const { return m_recovery; }
    // The glass under all content; shown in the desktop shell only.
    desktop::DesktopGlassBackingView *glass() const { return m_glass; }
    bool isMainWindowFullscreen() const { return m_fullscreen; }
    const WindowBackgroundView &windowBackground() const { return *m_windowBackground; }

    // Both overlays' retry: a sign-in with the last method while loading,
    // otherwise the active tab reloads ("manual").
    void retryDesktopLoad();

    ColorScheme colorScheme() const { return m_scheme; }
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);

Q_SIGNALS:
    // The view's own window entered or left full screen (not for the
    // initial value): the page hears the window's state again.
    void mainWindowFullscreenChanged(bool fullscreen);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void refreshOnce();
    void showScreen(Screen screen);
    QWidget *makeScreen(Screen screen);
    void updateScreenInPlace();
    void updateOverlays();
    void applySchemeTo(QWidget *widget);
    void layoutLayers();
    void onAuthStateChanged(AuthState state);
    void watchWindow();
    void applyWindowFrame();
    void applyGlassTint();
    // The glass, the launch and recovery screens and this view follow the
    // page's frame colour.
    void applyPageBackground();
    void scheduleWindowFrame();
    void setFullscreen(bool fullscreen);

    RootViewModel &m_model;
    QPointer<RootViewModel> m_modelAlive;
    DesktopInterfaceState &m_desktop;
    Options m_options;
    Scheduler &m_scheduler;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
    Screen m_screen = Screen::restoreBackground;
    bool m_hasScreen = false;
    QWidget *m_screenWidget = nullptr;
    QWidget *m_launchLayer = nullptr;
    desktop::DesktopLaunchView *m_launch = nullptr;
    bool m_launchPending = false;
    std::unique_ptr<Tween> m_launchFade;
    desktop::DesktopRecoveryView *m_recovery = nullptr;
    desktop::DesktopGlassBackingView *m_glass = nullptr;
    bool m_framePending = false;
    WindowBackgroundView *m_windowBackground = nullptr;
    QPointer<QWidget> m_watchedWindow;
    bool m_fullscreen = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
};

} // namespace zelm::mainwindow
