/*
 * Chooses the one screen that fills the main window and lays the launch and recovery overlays over
 * it. Changes in the model and the interface state lead to refresh, which keeps the current screen
 * and updates it when the choice is the same, or replaces it when it differs, and then settles the
 * overlays. Views come and go, so the scheme and the motion setting are stored here and handed to
 * those that use them as they are made. The first show starts the model and the destructor ends
 * its appearance; changes to the window's frame wait for the event loop.
 */
#include "mainwindow/views/RootView.h"

#include "core/GuardedConnection.h"
#include "mainwindow/views/UpdateRequiredView.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "design/ZelmSpinner.h"
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/launch/DesktopRecoveryView.h"
#include "desktop/state/DesktopSettingsRequest.h"
#include "mainwindow/views/DesktopInterfaceState.h"
#include "mainwindow/views/OfflineView.h"
#include "mainwindow/views/SignInParts.h"
#include "mainwindow/views/SigningInView.h"
#include "mainwindow/views/Tween.h"
#include "design/WebAppBackground.h"
#include "mainwindow/views/WindowBackgroundConfigurator.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

void rootSetTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The plain background shown in the desktop shell while a session is
// restored without the user's action. 30 s after it appeared it marks the
// restore as stalled; going away first cancels that.
class RestoreBackground final : public QWidget {
public:
    RestoreBackground(Scheduler &scheduler, std::function<void()> timedOut, QWidget *parent)
        : QWidget(parent), m_timer(scheduler), m_timedOut(std::move(timedOut))
    {
        setObjectName(QStringLiteral("desktopRestoreBackground"));
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // A spontaneous show comes from the window system, for example when a minimised window
        // returns, and does not start the countdown. A timer already running is left alone, so a
        // second show does not extend the wait.
        if (!event->spontaneous() && !m_timer.isActive())
            m_timer.start(RootView::desktopRestoreTimeout,
                          [this] { callSafely(logger, "desktop restore timer", m_timedOut); });
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        // Minimising hides the widget spontaneously and leaves the countdown running; only a hide
        // made by the application stops it.
        if (!event->spontaneous())
            m_timer.stop();
    }

private:
    ScopedTimer m_timer;
    std::function<void()> m_timedOut;
};

// The spinner while the signed-in user's interface is not yet known.
class InterfaceSpinner final : public QWidget {
public:
    InterfaceSpinner(Scheduler &scheduler, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("interfaceSpinner"));
        auto *layout = new QVBoxLayout(this);
        layout->addStretch(1);
        layout->addWidget(new ZelmSpinner(48, true, std::nullopt, scheduler, this), 0, Qt::AlignCenter);
        layout->addStretch(1);
    }
};

// Stands in for the workspace until the web view tabs exist: the assistant's
// name and a plain statement that the user is signed in.
class WorkspacePlaceholder final : public QWidget {
public:
    WorkspacePlaceholder(const QString &agentName, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("workspacePlaceholder"));
        auto *layout = new QVBoxLayout(this);
        layout->setSpacing(12);
        layout->addStretch(1);
        m_logo = new LogoView(QSize(40, 45), this);
        layout->addWidget(m_logo, 0, Qt::AlignHCenter);
        m_title = new QLabel(agentName, this);
        m_title->setFont(ZelmFont::zelmH4Sans.font());
        m_title->setAlignment(Qt::AlignHCenter);
        layout->addWidget(m_title);
        m_message = new QLabel(QStringLiteral("You're signed in."), this);
        m_message->setFont(ZelmFont::zelmBodySmall.font());
        m_message->setAlignment(Qt::AlignHCenter);
        layout->addWidget(m_message);
        layout->addStretch(1);
    }
    // The constructor sets no colours, so the owner has to call this once after creation;
    // applySchemeTo does so before the screen is shown.
    void setColorScheme(ColorScheme scheme)
    {
        m_logo->setColor(SemanticColors::foreground().resolve(scheme));
        rootSetTextColor(m_title, SemanticColors::foreground().resolve(scheme));
        rootSetTextColor(m_message, SemanticColors::secondaryForeground().resolve(scheme));
    }
    void setAgentName(const QString &name) { m_title->setText(name); }

private:
    LogoView *m_logo;
    QLabel *m_title;
    QLabel *m_message;
};

// A retry whose return nobody observes.
QCoro::Task<void> runNow(std::function<void()> action)
{
    // The action is a by-value parameter, so the coroutine keeps its own copy and the caller's may
    // go away. Nothing is awaited here: whatever the action starts is not tracked by the returned
    // task.
    action();
    co_return;
}

// Gives the sign-in callback a task to return when the model no longer exists, since its caller
// expects one in every case.
QCoro::Task<void> noSignIn() { co_return; }

} // namespace

// The scheduler is read from m_options, not from the parameter, which has been moved from by then.
// The scheduler, the glass and the launch layer must all be in place before the closing refresh,
// which uses them to build the first screen and its overlays.
RootView::RootView(RootViewModel &model, DesktopInterfaceState &desktop, Options options, QWidget *parent)
    : QWidget(parent), m_model(model), m_modelAlive(&model), m_desktop(desktop), m_options(std::move(options)),
      m_scheduler(m_options.scheduler ? *m_options.scheduler : Scheduler::system())
{
    setObjectName(QStringLiteral("RootView"));
    // Below everything: shows where the content above is transparent.
    m_glass = desktop::DesktopWindowGlass::make(this);
    m_glass->setVisible(m_desktop.isMessaging());
    applyGlassTint();
    // The frame colour the page reports takes over from the built-in one.
    connectGuarded(&WebAppBackground::shared(), &WebAppBackground::resolvedFrameColorChanged, this, logger,
                   "RootView::frameColor", [this] { applyPageBackground(); });
    // Consumes a settings request made before this window was shown.
    new desktop::DesktopNativeCommandListener(m_options.openSettings, this);
    // Both answers are functions, so the background reads the current shell and scheme each time
    // it asks; refresh() on it is called where either changes.
    m_windowBackground = new WindowBackgroundView([this] { return m_desktop.isMessaging(); },
                                                  [this] { return WebAppBackground::classic(m_scheme); }, this);

    // The layer lives as long as this view, while the launch view inside it is created and deleted
    // as needed. The opacity effect sits on the layer, so the fade does not depend on which launch
    // view is there.
    m_launchLayer = new QWidget(this);
    m_launchLayer->setObjectName(QStringLiteral("launchOverlay"));
    auto *launchLayout = new QVBoxLayout(m_launchLayer);
    launchLayout->setContentsMargins(0, 0, 0, 0);
    auto *launchEffect = new QGraphicsOpacityEffect(m_launchLayer);
    launchEffect->setOpacity(1);
    m_launchLayer->setGraphicsEffect(launchEffect);
    m_launchLayer->hide();
    // The fade starts at 1, fully shown. Its callback applies the opacity and, at the end, removes
    // the launch view.
    m_launchFade = std::make_unique<Tween>(
        m_scheduler,
        [this, launchEffect](double v) {
            // Reaching 0 is not enough to remove the view: the launch must also no longer be
            // pending. Clearing m_launch afterwards makes the next pending launch build a new view
            // with fresh inputs.
            launchEffect->setOpacity(v);
            // Faded out: the launch screen leaves.
            if (v <= 0 && !m_launchPending && m_launch) {
                m_launchLayer->hide();
                delete m_launch;
                m_launch = nullptr;
            }
        },
        1);

    connectGuarded(&m_model, &RootViewModel::authStateChanged, this, logger, "RootView::authStateChanged",
                   [this](AuthState state) { onAuthStateChanged(state); });
    // A braced list has a single element type, so a signal can join this loop only if its
    // signature matches the others.
    for (auto signal : {&RootViewModel::authErrorChanged, &RootViewModel::isVersionSupportedChanged,
                        &RootViewModel::cachedAgentChanged, &RootViewModel::selectedAuthMethodChanged,
                        &RootViewModel::unopenedSignInPageChanged}) {
        connectGuarded(&m_model, signal, this, logger, "RootView::refresh", [this] { refresh(); });
    }
    connectGuarded(&m_model, &RootViewModel::isInteractiveSignInChanged, this, logger, "RootView::refresh",
                   [this] { refresh(); });
    connectGuarded(&m_model, &RootViewModel::desktopRestoreTimedOutChanged, this, logger, "RootView::refresh",
                   [this] { refresh(); });
    connectGuarded(&m_model, &RootViewModel::desktopBootstrapFailedChanged, this, logger, "RootView::refresh",
                   [this] { refresh(); });
    // A change of interface can switch between the classic layout and the desktop shell, so the
    // background, the glass and the window frame are brought up to date along with the screen.
    connectGuarded(&m_desktop, &DesktopInterfaceState::changed, this, logger, "RootView::interfaceChanged", [this] {
        refresh();
        m_windowBackground->refresh();
        m_glass->setVisible(m_desktop.isMessaging());
        scheduleWindowFrame();
    });
    // Runs after the connections, so that a change reported while the first screen is being made
    // is noticed and leads to another pass.
    refresh();
}

RootView::~RootView()
{
    // The window's content is gone: the model's appearance tasks end, and a
    // restore in flight ends without effect.
    if (m_modelAlive)
        m_modelAlive->disappear();
}

// Depends on its arguments alone. The version check comes before the session, so an unsupported
// version wins even for a signed-in user. For example, an authenticated session with a resolved
// interface gives desktopWorkspace when messaging and classicWorkspace when not; unresolved, it
// gives interfaceSpinner either way.
RootView::Screen RootView::decideScreen(std::optional<bool> isVersionSupported, AuthState authState,
                                              bool isInteractiveSignIn, bool interfaceResolved, bool isMessaging)
{
    // An unset optional is not equal to false, so the normal screens show while the version answer
    // is still unknown.
    if (isVersionSupported == false)
        return Screen::updateRequired;
    switch (authState) {
    case AuthState::Loading:
        // A sign-in the user started shows its progress even in the desktop shell; only a restore
        // without the user gets the plain background.
        if (isMessaging && !isInteractiveSignIn)
            return Screen::restoreBackground;
        return Screen::signingIn;
    case AuthState::Unauthenticated:
        return Screen::signIn;
    case AuthState::Offline:
        return Screen::offline;
    case AuthState::Authenticated:
        // Must come before the messaging test, because which workspace to build is not settled
        // until the interface is resolved.
        if (!interfaceResolved)
            return Screen::interfaceSpinner;
        return isMessaging ? Screen::desktopWorkspace : Screen::classicWorkspace;
    }
    return Screen::signingIn;
}

// Gathers the flags once per pass, so the launch and recovery decisions judge the same state.
DesktopOverlayInputs RootView::overlayInputs() const
{
    DesktopOverlayInputs inputs;
    inputs.isMessaging = m_desktop.isMessaging();
    inputs.isVersionSupported = m_model.isVersionSupported();
    inputs.authState = m_model.authState();
    inputs.isInteractiveSignIn = m_model.isInteractiveSignIn();
    inputs.desktopRestoreTimedOut = m_model.desktopRestoreTimedOut();
    inputs.desktopBootstrapFailed = m_model.desktopBootstrapFailed();
    inputs.hasPresentedDesktopWorkspace = m_model.tabHost().hasPresentedDesktopWorkspace();
    inputs.activeTab = m_desktop.activeTab();
    return inputs;
}

void RootView::refresh()
{
    // A screen being made may report to the model, which asks again: that
    // pass runs after this one.
    if (m_refreshing) {
        // Only a flag is kept, so several requests during one pass lead to a single further pass,
        // which reads the latest state.
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    // Resets the flag on leaving the function by any path; were it left set after an exception,
    // later refreshes would return early for good.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_refreshing};
    do {
        // Cleared before the pass, not after it, so that a request made during the pass survives
        // and repeats the loop.
        m_refreshAgain = false;
        refreshOnce();
    } while (m_refreshAgain);
}

void RootView::refreshOnce()
{
    const Screen wanted = decideScreen(m_model.isVersionSupported(), m_model.authState(), m_model.isInteractiveSignIn(),
                                       m_desktop.isResolved(), m_desktop.isMessaging());
    // The same screen is updated rather than rebuilt, which keeps the state held in its widgets.
    // The first pass has no screen yet and always builds one, whatever value m_screen holds.
    if (!m_hasScreen || wanted != m_screen)
        showScreen(wanted);
    else
        updateScreenInPlace();
    // Follows the screen change, because it sets input attributes on the screen widget and stacks
    // the overlays above it.
    updateOverlays();
    update();
}

// The bootstrap failure belongs to a signed-in session, so leaving that state clears it before the
// refresh. Otherwise the next authenticated pass could still read the old failure and hold back
// the launch and recovery overlays.
void RootView::onAuthStateChanged(AuthState state)
{
    // Installed with the overlays: in the desktop shell only.
    if (m_desktop.isMessaging() && state != AuthState::Authenticated)
        m_model.setDesktopBootstrapFailed(false);
    refresh();
}

// Builds the widget for a screen with this view as parent. The callbacks hold guarded pointers to
// the model and test them on each call, so one that runs after the model is gone does nothing.
QWidget *RootView::makeScreen(Screen screen)
{
    switch (screen) {
    case Screen::updateRequired:
        return new UpdateRequiredView(m_options.checkForUpdates, this);
    case Screen::signingIn: {
        QPointer<RootViewModel> model = &m_model;
        QPointer<RootView> self = this;
        // The shell is asked when the retry runs, not when the screen is made. If this view is
        // already gone, the argument is true, as in the classic layout.
        auto retry = [model, self]() -> QCoro::Task<void> {
            return runNow([model, self] {
                // The classic layout records the retry; the desktop shell does not.
                if (model)
                    model->retrySignIn(!self || !self->m_desktop.isMessaging());
            });
        };
        auto goBack = [model] {
            if (model)
                model->returnToProviderSelection();
        };
        // These are only the starting values; updateScreenInPlace passes later changes on to the
        // same view.
        auto *view = new SigningInView(m_model.isInteractiveSignIn(), retry, goBack, m_scheduler, this);
        view->setUnopenedPage(m_model.unopenedSignInPage());
        return view;
    }
    case Screen::signIn: {
        QPointer<RootViewModel> model = &m_model;
        auto signIn = [model](auth::ZelmAuthMethod method) -> QCoro::Task<void> {
            return model ? model->signIn(method) : noSignIn();
        };
        // Stays unset without an error, so the sign-in view can tell "no error" from an error with
        // a description.
        std::optional<QString> error;
        if (m_model.authError())
            error = m_model.authErrorDescription();
        return new SignInView(signIn, error, m_options.phoneAvailability, m_scheduler, this);
    }
    case Screen::offline:
        return new OfflineView(this);
    case Screen::restoreBackground: {
        QPointer<RootViewModel> model = &m_model;
        return new RestoreBackground(m_scheduler, [model] {
            if (model)
                model->setDesktopRestoreTimedOut(true);
        }, this);
    }
    case Screen::interfaceSpinner:
        return new InterfaceSpinner(m_scheduler, this);
    case Screen::classicWorkspace:
        // A missing factory and one that returns null are treated alike: both fall through to the
        // placeholder.
        if (m_options.content.classic)
            if (QWidget *content = m_options.content.classic(this))
                return content;
        return new WorkspacePlaceholder(m_model.cachedAgentName(), this);
    case Screen::desktopWorkspace: {
        QPointer<RootViewModel> model = &m_model;
        // The content reports both outcomes through this: true marks the bootstrap as failed,
        // false clears the mark. Supplied content is handed the function and has to call it
        // itself.
        auto onFailure = [model](bool failed) {
            if (model)
                model->setDesktopBootstrapFailed(failed);
        };
        if (m_options.content.desktop)
            if (QWidget *content = m_options.content.desktop(this, onFailure))
                return content;
        auto *placeholder = new WorkspacePlaceholder(m_model.cachedAgentName(), this);
        // The placeholder never fails; it reports that once, as the content
        // view does for its initial value.
        onFailure(false);
        return placeholder;
    }
    }
    return new QWidget(this);
}

QString RootView::screenName(Screen screen)
{
    switch (screen) {
    case Screen::updateRequired: return QStringLiteral("updateRequired");
    case Screen::signingIn: return QStringLiteral("signingIn");
    case Screen::signIn: return QStringLiteral("signIn");
    case Screen::offline: return QStringLiteral("offline");
    case Screen::restoreBackground: return QStringLiteral("restoreBackground");
    case Screen::interfaceSpinner: return QStringLiteral("interfaceSpinner");
    case Screen::classicWorkspace: return QStringLiteral("classicWorkspace");
    case Screen::desktopWorkspace: return QStringLiteral("desktopWorkspace");
    }
    return QStringLiteral("unknown");
}

// Replaces the current screen. The old widget is deleted before the new one is made, so the two
// never exist together, and the new one gets its settings, colours and size before it is shown.
void RootView::showScreen(Screen screen)
{
    logger.info(QStringLiteral("main window shows %1").arg(screenName(screen)));
    // A screen that goes away takes its appearance tasks with it.
    delete m_screenWidget;
    // Cleared at once because making the next screen can run callbacks, which must not find the
    // deleted widget here.
    m_screenWidget = nullptr;
    m_screen = screen;
    m_hasScreen = true;
    QWidget *widget = makeScreen(screen);
    m_screenWidget = widget;
    if (auto *signIn = qobject_cast<SignInView *>(widget))
        signIn->setReduceMotion(m_reduceMotion);
    applySchemeTo(widget);
    // This view has no layout that would size the new widget, so it gets the full rectangle here
    // instead of waiting for the next resize.
    layoutLayers();
    // A child added to a parent that is already visible stays hidden until shown explicitly. For
    // RestoreBackground this also leads to the show event that starts its countdown.
    widget->show();
    // A new child is placed on top of its siblings, so the overlays are raised over it again:
    // first the launch layer, then recovery, which has to end up highest.
    m_launchLayer->raise();
    if (m_recovery)
        m_recovery->raise();
}

// Each cast gives null for any other screen, so only the branch that fits the current widget acts.
// Content supplied through the options passes through untouched unless it is one of these types.
void RootView::updateScreenInPlace()
{
    if (auto *signingIn = qobject_cast<SigningInView *>(m_screenWidget)) {
        signingIn->setInteractive(m_model.isInteractiveSignIn());
        signingIn->setUnopenedPage(m_model.unopenedSignInPage());
    }
    if (auto *signIn = qobject_cast<SignInView *>(m_screenWidget)) {
        std::optional<QString> error;
        if (m_model.authError())
            error = m_model.authErrorDescription();
        signIn->setError(error);
    }
    // The placeholder has no Q_OBJECT macro, so qobject_cast cannot identify it and dynamic_cast
    // is used.
    if (auto *placeholder = dynamic_cast<WorkspacePlaceholder *>(m_screenWidget))
        placeholder->setAgentName(m_model.cachedAgentName());
}

// Brings both overlays in line with one set of inputs: creates what is missing, updates what is
// there and removes what no longer applies. It runs on every refresh, so repeating it with
// unchanged inputs must not restart a fade or rebuild a view.
void RootView::updateOverlays()
{
    const DesktopOverlayInputs inputs = overlayInputs();

    // Launch: shown at once, fades out over 0.25 s (at once with reduced motion).
    const bool pending = desktopLaunchPending(inputs);
    // The previous value marks the moment the launch ends. Without it, each refresh during the
    // fade would start the fade again.
    const bool wasPending = m_launchPending;
    // Stored before the fade is touched, because the fade's callback reads it to decide whether
    // the launch view may go.
    m_launchPending = pending;
    if (pending) {
        // The view may still be here from a fade in progress. It is then reused, and the jump to 1
        // below makes it fully visible again.
        if (!m_launch) {
            desktop::DesktopLaunchView::Inputs launchInputs =
                m_options.launchInputs ? m_options.launchInputs() : desktop::DesktopLaunchView::Inputs{};
            // A background given by the options wins; the page's frame colour only fills the gap,
            // and may itself be unset.
            if (!launchInputs.background)
                launchInputs.background = WebAppBackground::shared().resolvedFrameColor();
            m_launch = new desktop::DesktopLaunchView(desktopLaunchFailed(inputs), [this] { retryDesktopLoad(); },
                                                      std::move(launchInputs), m_scheduler, m_launchLayer);
            m_launchLayer->layout()->addWidget(m_launch);
            m_launch->setColorScheme(m_scheme);
            m_launch->setReduceMotion(m_reduceMotion);
        } else {
            m_launch->setFailed(desktopLaunchFailed(inputs));
        }
        m_launchFade->jump(1);
        m_launchLayer->show();
        m_launchLayer->raise();
    } else if (wasPending && m_launch) {
        // Used for the log line only. A ready page is named first, even if the bootstrap has
        // failed as well.
        const QString why = inputs.activeTab && inputs.activeTab->startupReady ? QStringLiteral("page ready")
                            : inputs.desktopBootstrapFailed                   ? QStringLiteral("bootstrap failed")
                                                                               : QStringLiteral("no longer launching");
        logger.info(QStringLiteral("launch screen lifts over %1 (%2)").arg(screenName(m_screen), why));
        if (m_reduceMotion)
            m_launchFade->jump(0);
        else
            m_launchFade->animate(0, launchFadeOut, TweenCurve::easeOut);
    }
    // Takes clicks only while pending.
    m_launchLayer->setAttribute(Qt::WA_TransparentForMouseEvents, !pending);

    // Recovery: above the launch overlay.
    const std::optional<DesktopWorkspacePresentation> recovery = desktopRecoveryPresentation(inputs);
    if (recovery) {
        // The decision carries only usable content and failure, so the snapshot and progress flags
        // come straight from the tab. Without a tab both are false, as when recovery shows during
        // a restore.
        const DesktopTabStartup tab = inputs.activeTab.value_or(DesktopTabStartup{});
        const desktop::DesktopRecoveryView::State state{recovery->hasUsableContent, recovery->failed, tab.hasRecoverySnapshot,
                                               tab.recoveryShowsProgress};
        // The new view gets its background, scheme, motion setting and size before show(), so its
        // first paint is already right.
        if (!m_recovery) {
            logger.info(QStringLiteral("recovery screen shows over %1").arg(screenName(m_screen)));
            m_recovery = new desktop::DesktopRecoveryView(state, [this] { retryDesktopLoad(); }, m_scheduler, this);
            m_recovery->setBackground(WebAppBackground::shared().resolvedFrameColor());
            m_recovery->setColorScheme(m_scheme);
            m_recovery->setReduceMotion(m_reduceMotion);
            m_recovery->setGeometry(rect());
            m_recovery->show();
        } else if (!(m_recovery->state() == state)) {
            m_recovery->setState(state);
        }
        // Raised on each pass, because the launch branch above may just have raised its own layer.
        m_recovery->raise();
    } else if (m_recovery) {
        delete m_recovery;
        m_recovery = nullptr;
    }
    // The workspace under a recovery that hides it takes no input.
    if (m_screen == Screen::desktopWorkspace && m_screenWidget) {
        // Worked out on every pass, so the workspace takes input again once recovery ends or gains
        // usable content. The mouse attribute covers the widget's children as well.
        const bool obscured = recovery && recovery->obscuresWorkspace();
        m_screenWidget->setAttribute(Qt::WA_TransparentForMouseEvents, obscured);
        m_screenWidget->setFocusPolicy(obscured ? Qt::NoFocus : Qt::StrongFocus);
    }
}

// Null while there is no launch view; during the fade-out the view is still returned.
desktop::DesktopLaunchView *RootView::launchView() const { return m_launch; }

double RootView::launchOverlayOpacity() const
{
    // The fade's value alone would mislead: it is 1 from construction, before there is any launch
    // view. Visibility is tested too, so a launch inside a hidden window counts as 0.
    return m_launch && m_launchLayer->isVisible() ? m_launchFade->value() : 0;
}

// Serves the retry of both overlays. While the session is loading there may be no page to reload,
// so sign-in starts again with the selected method; in the other states the active tab is
// reloaded.
void RootView::retryDesktopLoad()
{
    callSafely(logger, "desktop retry", [this] {
        if (m_model.authState() == AuthState::Loading) {
            m_model.startSignIn(m_model.selectedAuthMethod());
            return;
        }
        m_desktop.reloadActiveTab(QStringLiteral("manual"));
    });
}

// The scheme is stored first, because the tint, the screen and the background function read it
// from m_scheme. Overlays made later take it from there too.
void RootView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyGlassTint();
    applySchemeTo(m_screenWidget);
    if (m_launch)
        m_launch->setColorScheme(scheme);
    if (m_recovery)
        m_recovery->setColorScheme(scheme);
    m_windowBackground->refresh();
    update();
}

// Reaches only the views that exist now; the stored value is handed to a sign-in, launch or
// recovery view created later. It also decides whether the launch overlay fades or leaves at once.
void RootView::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    if (m_launch)
        m_launch->setReduceMotion(reduce);
    if (m_recovery)
        m_recovery->setReduceMotion(reduce);
    if (auto *signIn = qobject_cast<SignInView *>(m_screenWidget))
        signIn->setReduceMotion(reduce);
}

// Finds the screen's type and passes the stored scheme on. A widget that matches no branch, such
// as InterfaceSpinner or RestoreBackground, is left alone, and null is accepted because there may
// be no screen.
void RootView::applySchemeTo(QWidget *widget)
{
    if (!widget)
        return;
    if (auto *v = qobject_cast<UpdateRequiredView *>(widget))
        v->setColorScheme(m_scheme);
    else if (auto *v = qobject_cast<SigningInView *>(widget))
        v->setColorScheme(m_scheme);
    else if (auto *v = qobject_cast<SignInView *>(widget))
        v->setColorScheme(m_scheme);
    else if (auto *v = qobject_cast<OfflineView *>(widget))
        v->setColorScheme(m_scheme);
    else if (auto *v = dynamic_cast<WorkspacePlaceholder *>(widget))
        v->setColorScheme(m_scheme);
}

// Gives the glass, the screen and the overlays the full area of this view. Runs on each resize and
// after a new screen is made; lowering the glass keeps it beneath the other children.
void RootView::layoutLayers()
{
    m_glass->setGeometry(rect());
    m_glass->lower();
    if (m_screenWidget)
        m_screenWidget->setGeometry(rect());
    m_launchLayer->setGeometry(rect());
    if (m_recovery)
        m_recovery->setGeometry(rect());
}

void RootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
    // Only a show made by the application starts the model, and isAppeared keeps a later hide and
    // show from starting it twice.
    if (!event->spontaneous() && !m_model.isAppeared())
        m_model.appear();
}

bool RootView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A new parent can mean a different top-level window, so the watch moves with it. showEvent
    // checks again when the view is next shown.
    if (event->type() == QEvent::ParentChange)
        watchWindow();
    return handled;
}

// Follows the top-level window this view currently sits in. Calls with the same window return
// early, so it can be called freely from the show and parent events.
void RootView::watchWindow()
{
    QWidget *top = window();
    if (top == m_watchedWindow.data())
        return;
    // The filter comes off the old window first, so its state changes no longer reach this view.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    if (top && top != this)
        top->installEventFilter(this);
    // The new window may already be full screen, in which case no state change would arrive to
    // report it.
    setFullscreen(top && top->isFullScreen());
    scheduleWindowFrame();
}

void RootView::applyGlassTint()
{
    // The glass tints with the desktop shell's background, not the
    // application palette's.
    QPalette palette = m_glass->palette();
    // The true argument asks for the desktop shell's colour, whatever shell is active; paintEvent
    // passes the real messaging flag in the same place.
    palette.setColor(QPalette::Window, WebAppBackground::shared().color(true, m_scheme));
    m_glass->setPalette(palette);
}

// Passes a new page colour to the overlays that exist; those built later read it as they are made.
// The final update repaints this view's own background.
void RootView::applyPageBackground()
{
    applyGlassTint();
    const std::optional<QColor> frame = WebAppBackground::shared().resolvedFrameColor();
    if (m_launch)
        m_launch->setBackground(frame);
    if (m_recovery)
        m_recovery->setBackground(frame);
    update();
}

void RootView::scheduleWindowFrame()
{
    // Switching the frame tells the window manager and the window's own
    // filters: never from inside the show or parent change that asks for it.
    if (!m_options.framelessShell || m_framePending)
        return;
    // Requests made before the timer fires are merged into one, so a show followed at once by an
    // interface change switches the frame once.
    m_framePending = true;
    // A zero timer runs when control is back in the event loop. With this view as its context, it
    // is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, guarded(logger, "RootView::windowFrame", [this] {
                           // Cleared before the frame is applied, so a request raised by that very
                           // change is queued and not swallowed.
                           m_framePending = false;
                           applyWindowFrame();
                       }));
}

// Looks up the window and the shell when it runs, so it applies the state of that moment even if
// either changed after the request. It does nothing when this view is itself the top-level window.
void RootView::applyWindowFrame()
{
    QWidget *top = window();
    if (!top || top == this || !top->isWindow())
        return;
    // The page draws the title-bar area in the desktop shell.
    desktop::DesktopWindowFrame::setFrameless(*top, m_desktop.isMessaging());
}

bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    // Full screen of this view's own window only; other windows never
    // touch it.
    if (watched == m_watchedWindow.data() && event->type() == QEvent::WindowStateChange)
        setFullscreen(m_watchedWindow->isFullScreen());
    // The base class does not filter the event out, so the window still handles its own state
    // change.
    return QWidget::eventFilter(watched, event);
}

// Both the window watch and the event filter end here, and the signal goes out only when the value
// differs. A state change that leaves full screen as it was, such as minimising a normal window,
// stays silent.
void RootView::setFullscreen(bool fullscreen)
{
    if (m_fullscreen == fullscreen)
        return;
    m_fullscreen = fullscreen;
    Q_EMIT mainWindowFullscreenChanged(fullscreen);
}

void RootView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Opaque under the glass too: without a compositor a translucent window
    // shows black.
    painter.fillRect(rect(), WebAppBackground::shared().color(m_desktop.isMessaging(), m_scheme));
}

} // namespace zelm::mainwindow

#include "moc_RootView.cpp"
