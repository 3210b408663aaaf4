/*
 * Builds one object for each area that the web tabs can call into, and publishes a table of plain
 * pointers to them through WebViewTabBridges. install() fills Parts, points the table at its
 * members and at m_resume, and keeps the published table for composed(). The table owns nothing,
 * so Parts must stay in place for as long as the table is installed; the destructor swaps in an
 * empty one first.
 */
#include "app/AppTabBridges.h"

#include "app/DesktopShell.h"
#include "app/notifications/NotificationServices.h"
#include "app/permissions/PermissionServices.h"
#include "app/quicklaunch/QuickLaunchServices.h"
#include "app/recording/RecordingServices.h"
#include "app/searchpanel/SearchPanelServices.h"
#include "app/sidebar/ClassicWorkspace.h"
#include "app/voice/VoiceServices.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/ServiceRoot.h"
#include "tabhost/content/HostTabBridge.h"
#include "tabhost/content/WebViewThemeBinding.h"

#include <QPointer>

namespace zelm::app {

namespace {

const Logger logger("tab-bridges");

// The stored theme while its binding lives; nothing after.
class GuardedThemeBridge final : public webview::ThemeBridge {
public:
    explicit GuardedThemeBridge(tabhost::WebViewThemeBinding &binding) : m_binding(&binding) {}

    void store(const QString &theme) override
    {
        if (m_binding)
            m_binding->store(theme);
    }
    std::optional<QString> stored() const override { return m_binding ? m_binding->stored() : std::nullopt; }

private:
    // The QPointer turns null by itself when the binding is destroyed, so a late store() is
    // dropped and stored() answers none instead of reaching a dead object.
    QPointer<tabhost::WebViewThemeBinding> m_binding;
};

} // namespace

// The order of these members matters: install() fills them by position, so a member added, removed
// or moved here needs the same change in its initializer list.
struct AppTabBridges::Parts {
    RecordingTabBridge recorder;
    DictationTabBridge dictation;
    PermissionsTabBridge permissions;
    NotificationTabBridge notifications;
    SearchPanelTabBridge searchPanel;
    QuickLaunchTabBridge quickLaunch;
    DesktopWindowTabBridge window;
    DownloadsTabBridge downloads;
    AppLogsTabBridge diagnostics;
    VoicePanelTabBridge voicePanel;
    SidebarTabBridge sidebar;
    GuardedThemeBridge theme;
    tabhost::HostTabBridge tabHost;
    DesktopTabWebViews webViews;
    AuthTabSession session;
    DesktopTabReloads reloads;
    DesktopTabNavigation navigation;
};

AppTabBridges::AppTabBridges() = default;

AppTabBridges &AppTabBridges::shared()
{
    return ServiceRoot::current().instance<AppTabBridges>([] { return std::make_unique<AppTabBridges>(); });
}

AppTabBridges::~AppTabBridges()
{
    // Clears the table while m_parts still exists, since members are destroyed only after this
    // body. An instance that never installed leaves the table alone.
    if (m_installed)
        webview::WebViewTabBridges::install({});
}

void AppTabBridges::install(tabhost::WebViewTabHost &host, tabhost::WebViewThemeBinding &theme,
                            sidebar::SidebarThreadPrefs &sidebarPrefs, VoiceServices &voice)
{
    if (m_installed) {
        logger.warning(QStringLiteral("the tabs' bridges were composed already; the first composition stays"));
        return;
    }
    m_installed = true;
    // Each {} builds the part at that position without arguments: six from recorder to
    // quickLaunch, then downloads and diagnostics after window, and the last four from webViews to
    // navigation.
    m_parts.reset(new Parts{{}, {}, {}, {}, {}, {}, DesktopWindowTabBridge(DesktopBridgeActions::live()), {}, {},
                            VoicePanelTabBridge(voice), SidebarTabBridge(sidebarPrefs), GuardedThemeBridge(theme),
                            tabhost::HostTabBridge(host), {}, {}, {}, {}});
    Parts &p = *m_parts;
    webview::WebViewTabBridges b;
    b.recorder = &p.recorder;
    b.dictation = &p.dictation;
    b.permissions = &p.permissions;
    b.notifications = &p.notifications;
    b.searchPanel = &p.searchPanel;
    b.quickLaunch = &p.quickLaunch;
    b.window = &p.window;
    b.downloads = &p.downloads;
    b.diagnostics = &p.diagnostics;
    b.voicePanel = &p.voicePanel;
    b.sidebar = &p.sidebar;
    b.theme = &p.theme;
    b.tabHost = &p.tabHost;
    b.webViews = &p.webViews;
    b.session = &p.session;
    b.reloads = &p.reloads;
    b.navigation = &p.navigation;
    b.resume = &m_resume;
    webview::WebViewTabBridges::install(b);
    m_composed = webview::WebViewTabBridges::current();
}

QStringList AppTabBridges::missingDependencies() const
{
    // Before install() only the whole is reported; afterwards the list is empty as soon as the
    // delegate is attached.
    if (!m_installed)
        return {QStringLiteral("AppTabBridges")};
    return MissingDependencies(QStringLiteral("TabResume")).require("delegate", m_resume.attached()).names();
}

} // namespace zelm::app
