/*
 * Builds the native sidebar and joins it to the app's shared services. State and commands pass
 * through tables of callbacks: one feeds the model, one carries the view's actions, and a third
 * serves the attention strip. Each table has its missing() list noted in the wiring audit once it
 * is filled. The navigation state is shared by the model's and the view's callbacks, so paths,
 * collapsing and new documents all act on one object. The shell hooks are copied while the widgets
 * are built, so setShellHooks has to run before makeClassicWorkspace.
 */
#include "app/sidebar/SidebarServices.h"

#include "app/sidebar/ClassicWorkspace.h"

#include "app/AppTheme.h"
#include "app/quicklaunch/QuickLaunchServices.h"
#include "app/recording/RecordingServices.h"
#include "app/permissions/PermissionServices.h"
#include "app/settings/SettingsServices.h"
#include "auth/CachedAuthInfo.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "core/WiringAudit.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "desktop/chrome/RecordToolbarButton.h"
#include "desktop/tray/TrayRecording.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "engagement/NativeInviteAnalytics.h"
#include "permissions/indicators/PermissionIndicatorsView.h"
#include "permissions/onboarding/OnboardingArtworkLoader.h"
#include "platform/HttpClient.h"
#include "platform/portal/ContrastPreference.h"
#include "platform/portal/MotionPreference.h"
#include "settings/UpdateIndicatorView.h"
#include "sidebar/NavRules.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarProfile.h"
#include "sidebar/views/SidebarIconButton.h"
#include "sidebar/views/SidebarSplitView.h"
#include "sidebar/views/SidebarView.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/handshake/NavigationState.h"

namespace zelm::app {

namespace {

const Logger logger("sidebar");

// The phase is asked before the cache, so a user still in the cache gives no address unless the
// session is signed in. A signed-in session with an empty cache gives nullopt as well.
std::optional<QString> signedInEmail()
{
    if (auth::AuthModel::shared().sessionPhase() != auth::SessionPhase::SignedIn)
        return std::nullopt;
    const std::optional<auth::CachedAuthInfo::User> user = auth::CachedAuthInfo::load();
    return user ? std::optional<QString>(user->email) : std::nullopt;
}

// The callbacks capture the navigation object itself and not `sources`, which may be a temporary
// that dies once the workspace is built. The navigation state and the defaults must therefore
// outlive the model.
sidebar::SidebarModel::Dependencies modelDependencies(const ClassicWorkspaceSources &sources)
{
    tabhost::NavigationState &navigation = sources.navigation;
    sidebar::SidebarModel::Dependencies deps;
    deps.client = sources.client;
    deps.currentPath = [&navigation] { return navigation.currentPath(); };
    deps.navigate = [&navigation](const QString &path) { navigation.navigate(path); };
    deps.navigateToThread = [&navigation](const QString &id, const std::optional<QString> &title) {
        navigation.navigateToThread(id, title);
    };
    // The launcher is looked up at each call, so filling this table does not create it.
    deps.toggleQuickLaunch = [] { QuickLaunchServices::shared().panel().toggle(); };
    deps.inviteRoute = [](const QString &path) {
        return telemetry::NativeInviteAnalytics::shared().route(path,
                                                                telemetry::NativeInviteAnalytics::Source::NativeNavigation);
    };
    deps.attributionSupported = [] {
        return telemetry::NativeAnalyticsSchemaCompatibility::shared().isAttributionSupported();
    };
    deps.foregroundSessionId = [] { return telemetry::NativeEngagementAnalytics::shared().foregroundSessionId(); };
    deps.defaults = &sources.defaults;
    // Unlike signedInEmail, this does not ask for the session phase: it gives whatever name and
    // address the cache holds at the time of the call, or nullopt when it holds none.
    deps.cachedIdentity = []() -> std::optional<sidebar::CachedIdentity> {
        const std::optional<auth::CachedAuthInfo::User> user = auth::CachedAuthInfo::load();
        if (!user)
            return std::nullopt;
        return sidebar::CachedIdentity{user->name, user->email};
    };
    // Noted after the last assignment; any earlier and callbacks still to be set would be listed
    // as missing.
    WiringAudit::shared().note(deps.missing());
    return deps;
}

// Hooks are copied into the actions, so replacing them later does not reach a sidebar that already
// exists. As in modelDependencies, only the objects behind `sources` are kept, never the struct.
sidebar::SidebarView::Actions viewActions(const ClassicWorkspaceSources &sources,
                                          const SidebarServices::ShellHooks &hooks)
{
    tabhost::NavigationState &navigation = sources.navigation;
    UserDefaults *defaults = &sources.defaults;
    sidebar::SidebarView::Actions actions;
    actions.setUiPref = [&navigation](sidebar::SidebarUiPref pref, bool value) {
        navigation.setUiPref(sidebar::uiPrefKey(pref), value);
    };
    actions.openComposerOverlay = [](const QString &view) {
        NotificationCenter::defaultCenter().post(NotificationName::openComposerOverlay,
                                                 {{QStringLiteral("view"), view}});
    };
    actions.createDocument = [&navigation] { navigation.createAndOpenDocument(); };
    // Started without a window, as the tray's "Start Recording" is.
    actions.startRecording = [] { RecordingServices::shared().tray().startRecordingWithPermissions(); };
    // The flag is read at the time of the call, so the toggle is right even when something else
    // collapsed the sidebar in between.
    actions.toggleSidebar = [&navigation] { navigation.setSidebarCollapsed(!navigation.sidebarCollapsed()); };
    actions.openExternal = [open = hooks.openUrl](const QUrl &url) {
        if (open && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
            open(url);
    };
    actions.theme = [defaults] { return AppTheme::stored(*defaults).rawValue(); };
    actions.selectTheme = [defaults](const QString &raw) {
        // A raw value that names no theme leaves the stored one as it was.
        if (const std::optional<AppTheme> theme = AppTheme::fromRawValue(raw))
            AppTheme::store(*defaults, *theme);
    };
    actions.createTeam = [] { NotificationCenter::defaultCenter().post(NotificationName::openCreateTeam); };
    actions.signOut = [] { NotificationCenter::defaultCenter().post(NotificationName::signOutRequested); };
    actions.openFeedback = hooks.openFeedbackWindow;
    // The loader is made once and copied into the callback, so the sidebar's images all go through
    // the same one.
    const permissions::ArtworkLoader artwork = permissions::httpArtworkLoader(platform::HttpClient::shared());
    actions.loadImage = [artwork](const QUrl &url, QObject *context, std::function<void(QImage)> done) {
        // A failed load still calls `done`, with a null QImage, so the view gets an answer either
        // way and tells failure by isNull().
        artwork(url, context, [done = std::move(done)](std::optional<QImage> image) { done(image.value_or(QImage())); });
    };
    WiringAudit::shared().note(actions.missing());
    return actions;
}

// Builds the permission strip that sits in the sidebar. The view follows the colour scheme and the
// account by itself, so makeClassicWorkspace has no need to pass either on to it.
QWidget *makeAttention(const SidebarServices::ShellHooks &hooks, QWidget *parent)
{
    permissions::PermissionIndicatorsView::Dependencies deps;
    deps.permissions = &PermissionServices::shared().manager();
    // The client is fetched when a reconnect asks for it, not while the view is built.
    deps.reconnect.client = []() -> realtime::ConvexClient & { return auth::convexClient(); };
    // This is just the starting value; the sessionPhaseChanged connection below keeps it current.
    deps.account = signedInEmail();
    deps.webOrigin = ServiceHosts::build().webOrigin;
    deps.openInBrowser = [open = hooks.openUrl](const QUrl &url) {
        if (open)
            open(url);
    };
    WiringAudit::shared().note(deps.missing());
    auto *view = new permissions::PermissionIndicatorsView(std::move(deps), {12, 4, true}, parent);
    view->setObjectName(QStringLiteral("sidebarAttention"));
    Appearance &appearance = Appearance::shared();
    // The signal reports changes only, so the present scheme has to be set by hand once.
    view->setColorScheme(appearance.colorScheme());
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, view, logger, "SidebarServices::attentionScheme",
                   [view](ColorScheme scheme) { view->setColorScheme(scheme); });
    // The new phase is not used directly: signedInEmail reads phase and cache again, so leaving
    // the signed-in phase hands the view nullopt and the old address goes.
    connectGuarded(&auth::AuthModel::shared(), &auth::AuthModel::sessionPhaseChanged, view, logger,
                   "SidebarServices::attentionAccount", [view] { view->setAccount(signedInEmail()); });
    return view;
}

} // namespace

// The sign-out cleanup is connected here, so it works from the moment the service is first
// created; a sign-out before that clears nothing.
SidebarServices::SidebarServices() : m_prefs(std::make_unique<sidebar::SidebarThreadPrefs>())
{
    // The profile image and agent row belong to the account that signed out.
    connectGuarded(&auth::AuthModel::shared(), &auth::AuthModel::sessionPhaseChanged, this, logger,
                   "SidebarServices::signOut", [](auth::SessionPhase phase) {
                       // Other phases leave the caches alone. The standard defaults are cleared,
                       // whatever defaults a workspace was built over.
                       if (phase == auth::SessionPhase::SignedOut)
                           sidebar::SidebarCacheKeys::clearAccountCaches(UserDefaults::standard());
                   });
}

SidebarServices::~SidebarServices() = default;

SidebarServices &SidebarServices::shared()
{
    return ServiceRoot::current().instance<SidebarServices>([] { return std::make_unique<SidebarServices>(); });
}

// The struct is filled by position, so this order must follow the order of its members.
// Navigation, scheduler and defaults are bound at once, while the client is fetched at each call.
ClassicWorkspaceSources ClassicWorkspaceSources::live()
{
    ClassicWorkspaceSources sources{tabhost::LiveTabHost::shared().navigation(),
                                    []() -> realtime::ConvexClient * { return &auth::convexClient(); },
                                    Scheduler::system(), UserDefaults::standard()};
    WiringAudit::shared().note(sources.missing());
    return sources;
}

QWidget *SidebarServices::makeClassicWorkspace(QWidget *content, QWidget *parent)
{
    // The sources live until this call returns, which is enough because the builders keep the
    // objects they refer to and not the struct.
    return makeClassicWorkspace(ClassicWorkspaceSources::live(), content, parent);
}

// The order matters: the view needs the model, the attention strip, update indicator and recording
// line need the view as parent, and the split view takes the finished view. Schemes and
// accessibility come last because they touch all of these.
QWidget *SidebarServices::makeClassicWorkspace(const ClassicWorkspaceSources &sources, QWidget *content,
                                               QWidget *parent)
{
    tabhost::NavigationState &navigation = sources.navigation;
    // Every workspace made here uses the same thread filters, which belong to this service, so the
    // service has to outlive the model.
    auto *model = new sidebar::SidebarModel(modelDependencies(sources), *m_prefs, sources.scheduler);
    auto *view = new sidebar::SidebarView(*model, viewActions(sources, m_hooks));
    // The view ends the model's subscriptions as it goes, then the model goes.
    model->setParent(view);
    view->setAttentionWidget(makeAttention(m_hooks, view));
    view->setUpdateIndicator(new settings::UpdateIndicatorView(SettingsServices::shared().updater(), view));
    // The running recording's line: the app's recorder, whose time opens
    // the launcher where the recording is shown and driven.
    RecordingServices &recording = RecordingServices::shared();
    // The button shows the launcher and does not toggle it, so a click while the launcher is
    // already open does not close it.
    auto *recordingStatus = new desktop::RecordToolbarButton(
        recording.recorder(), [] { QuickLaunchServices::shared().panel().show(); }, view);
    recordingStatus->setObjectName(QStringLiteral("sidebarRecordingStatus"));
    view->setRecording(recording.tray(), recordingStatus);
    auto *split = new sidebar::SidebarSplitView(view, content, parent);

    // Takes the model, view and split view together, so it cannot run before all three exist.
    wireClassicWorkspace(navigation, *model, *view, *split);

    Appearance &appearance = Appearance::shared();
    // One function serves both the first setting and later changes, so a part added here gets
    // both. The attention strip is left out because makeAttention connects it on its own.
    const auto applyScheme = [view, split, recordingStatus](ColorScheme scheme) {
        view->setColorScheme(scheme);
        split->setColorScheme(scheme);
        recordingStatus->setColorScheme(scheme);
    };
    applyScheme(appearance.colorScheme());
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, split, logger, "SidebarServices::scheme", applyScheme);

    // The desktop's reduce motion and its higher contrast (drawn as button
    // shapes: outlines at rest) reach every button of the sidebar.
    MotionPreference &motion = MotionPreference::shared();
    ContrastPreference &contrast = ContrastPreference::shared();
    // Both preferences are read again on every run, so a change of one never resets the other:
    // with higher contrast on, turning reduce motion on gives true for both. The captured
    // references name the shared objects, not this function's locals, so they stay valid after it
    // returns.
    const auto applyAccessibility = [view, split, &motion, &contrast] {
        sidebar::SidebarAccessibility access;
        access.reduceMotion = motion.reduceMotion();
        access.showButtonShapes = contrast.higherContrast();
        view->setAccessibility(access);
        // This button belongs to the split view and not to the sidebar view, so it needs a call of
        // its own.
        split->showSidebarButton()->setAccessibility(access);
    };
    applyAccessibility();
    // The signal's value is ignored; applyAccessibility asks the preference itself.
    connectGuarded(&motion, &MotionPreference::reduceMotionChanged, split, logger, "SidebarServices::motion",
                   [applyAccessibility](bool) { applyAccessibility(); });
    connectGuarded(&contrast, &ContrastPreference::higherContrastChanged, split, logger, "SidebarServices::contrast",
                   [applyAccessibility](bool) { applyAccessibility(); });
    return split;
}

} // namespace zelm::app

#include "moc_SidebarServices.cpp"
