/*
 * Connects the permissions model to the rest of the app: the probes it runs, the help box and
 * contacts question it raises, and the onboarding sheet over the main window. The constructor
 * completes the standard probe context, derives the model's dependencies from it, wraps the
 * shortcut probes and collects the names of empty entries before the manager takes the struct. The
 * sheet follows the model's show flag and gets its view from a factory, which also keeps the
 * view's colours, motion and account current. Actions from the page end at the same manager.
 */
#include "app/permissions/PermissionServices.h"

#include "app/notifications/NotificationServices.h"
#include "app/permissions/ContactsAccessPrompt.h"
#include "app/shortcuts/ShortcutServices.h"
#include "app/window/MainWindowManager.h"
#include "auth/recovery/AuthModel.h"
#include "auth/CachedAuthInfo.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/WiringAudit.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"
#include "core/UserDefaults.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "design/Appearance.h"
#include "permissions/onboarding/OnboardingArtworkLoader.h"
#include "permissions/onboarding/PermissionsOnboardingView.h"
#include "permissions/restart/OnboardingRestartCoordinator.h"
#include "permissions/restart/OnboardingSheet.h"
#include "permissions/restart/OnboardingSheetPresentation.h"
#include "permissions/system/SystemPermissionsDependencies.h"
#include "platform/HttpClient.h"
#include "platform/portal/MotionPreference.h"
#include "readers/contacts/VCardContactStore.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "telemetry/Analytics.h"
#include "webview/bridge/BridgeMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace zelm::app {

namespace {
const Logger logger("permissions");

// How to give a capability on this computer, over the main window.
void showHelpPage(const permissions::PermissionHelpPage &page)
{
    QWidget *parent = QApplication::activeWindow();
    if (!parent) {
        const QList<QWidget *> windows = MainWindowManager::mainWindows();
        parent = windows.isEmpty() ? nullptr : windows.first();
    }
    auto *box = new QMessageBox(QMessageBox::Information, page.title, page.title, QMessageBox::Ok, parent);
    box->setInformativeText(page.text);
    // open() returns at once, so the box outlives this function and has to delete itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

std::optional<permissions::OnboardingIdentity::Account> currentAccount()
{
    // Checked before the cache is read, so a user still cached outside the signed-in phase is not
    // reported as the current account.
    if (auth::AuthModel::shared().sessionPhase() != auth::SessionPhase::SignedIn)
        return std::nullopt;
    const std::optional<auth::CachedAuthInfo::User> user = auth::CachedAuthInfo::load();
    if (!user)
        return std::nullopt;
    // The generation goes with the e-mail, so the pair changes with a new web session even when
    // the address stays the same.
    return permissions::OnboardingIdentity::Account{user->email,
                                                   qint64(auth::WebSessionGeneration::shared().current())};
}

using StatusProbe = std::function<QCoro::Task<platform::PermissionStatus>()>;

// The desktop gives the app keys, but global shortcuts work only when the
// app's own combinations were bound too: one that another program holds,
// that the desktop portal refused or cannot bind, works inside Zelm's
// windows only; a portal that gave no session gives none; one that has not
// answered yet has not given them.
QCoro::Task<platform::PermissionStatus> withOwnShortcutsBound(StatusProbe probe,
                                                              QPointer<shortcuts::GlobalHotkeyManager> keys)
{
    // The probe is a by-value parameter, so it lives in the coroutine's frame across the wait,
    // whatever becomes of the lambda that started it.
    auto checking = probe();
    const platform::PermissionStatus status = co_await checking;
    // The probe's own answer stands when it is not granted, and also when shortcuts are off or not
    // started, since there are no bindings to judge then. The pointer is tested after the wait
    // because the manager can go during it.
    if (status != platform::PermissionStatus::granted || !keys || !keys->isEnabled() || !keys->isStarted())
        co_return status;
    // A refusal outranks a wait: with one action unbound and another still waiting, the answer is
    // denied, not unknown.
    if (!keys->canGrabDesktopWide() || !keys->unboundActions().isEmpty())
        co_return platform::PermissionStatus::denied;
    co_return keys->waitingActions().isEmpty() ? status : platform::PermissionStatus::unknown;
}

// Wraps a probe without running it. The hotkey manager is looked up at each call and passed as a
// QPointer, so its destruction during the probe shows as null.
StatusProbe ownShortcutsBound(StatusProbe probe)
{
    return [probe = std::move(probe)] {
        return withOwnShortcutsBound(probe, QPointer(&ShortcutServices::shared().manager()));
    };
}

QWidget *makeOnboardingView(permissions::PermissionsManager &manager, QWidget *parent)
{
    permissions::PermissionsOnboardingView::Dependencies deps;
    deps.permissions = &manager;
    deps.defaults = &UserDefaults::standard();
    deps.track = [](const QString &name, const permissions::PermissionsOnboardingView::Metadata &metadata) {
        telemetry::Analytics::shared().track(name, metadata);
    };
    deps.requestRestart = [] { permissions::OnboardingRestartCoordinator::shared().requestRestart(); };
    // Passed as a function, not a value, so the view can ask again once it is told that the
    // account may have changed.
    deps.currentAccount = currentAccount;
    deps.client = []() -> realtime::ConvexClient & { return auth::convexClient(); };
    deps.cachedAvatar = [] { return desktop::DesktopLaunchAvatar::cachedImage(); };
    deps.artworkLoader = permissions::httpArtworkLoader(platform::HttpClient::shared());
    deps.scheduler = &Scheduler::system();
    deps.shortcutDisplay = [] { return ShortcutServices::shared().summonDisplay(); };
    deps.shortcutProblem = [] { return ShortcutServices::shared().manager().unboundExplanation(); };
    WiringAudit::shared().note(deps.missing());
    auto *view = new permissions::PermissionsOnboardingView(std::move(deps), parent);
    NotificationCenter::defaultCenter().addObserver(shortcuts::quickLaunchSummonShortcutTriggered, view,
                                                    [view](const Notification &) { view->quickLaunchShortcutTriggered(); });

    Appearance &appearance = Appearance::shared();
    // The current value is set by hand because the signal reports just later changes; the motion
    // preference below follows the same pattern.
    view->setColorScheme(appearance.colorScheme());
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, view, logger, "PermissionServices::onboardingScheme",
                   [view](ColorScheme scheme) { view->setColorScheme(scheme); });
    MotionPreference &motion = MotionPreference::shared();
    view->setReduceMotion(motion.reduceMotion());
    connectGuarded(&motion, &MotionPreference::reduceMotionChanged, view, logger, "PermissionServices::onboardingMotion",
                   [view](bool reduce) { view->setReduceMotion(reduce); });
    // This connection and the next share one handler, because currentAccount() depends on both the
    // session phase and the generation, and either can change without the other.
    connectGuarded(&auth::AuthModel::shared(), &auth::AuthModel::sessionPhaseChanged, view, logger,
                   "PermissionServices::onboardingAccount", [view] { view->accountMayHaveChanged(); });
    connectGuarded(&auth::WebSessionGeneration::shared(), &auth::WebSessionGeneration::changed, view, logger,
                   "PermissionServices::onboardingGeneration", [view] { view->accountMayHaveChanged(); });
    return view;
}
} // namespace

PermissionServices::PermissionServices()
{
    // A local copy that the lines below complete. Whatever is set on it belongs before
    // makeSystemPermissionsDependencies(), which derives the model's dependencies from it.
    permissions::SystemPermissionsContext context = permissions::standardSystemPermissionsContext();
    NotificationServices &notifications = NotificationServices::shared();
    // A raw pointer into the notification services, which therefore have to stay alive for as long
    // as the model uses it.
    context.notifications = &notifications.desktop();
    context.requestNotifications = [] { return NotificationServices::shared().manager().requestPermission(); };
    context.showHelpPage = showHelpPage;
    context.recheckGlobalShortcuts = [] { ShortcutServices::shared().manager().recheckAccessibility(); };
    // What gives global shortcuts here changes when the grabs are rebuilt
    // (a portal binding them, the keyboard layout, the setting).
    context.observeAccessibilityChanges = [this](std::function<void()> changed) {
        connectGuarded(&ShortcutServices::shared().manager(), &shortcuts::GlobalHotkeyManager::grabsChanged, this,
                       logger, "PermissionServices::accessibilityChanged", std::move(changed));
    };
    // Contacts access is the user's choice, asked in the app the first time
    // the contacts are wanted (the onboarding, the settings, a contact tool).
    VCardContactStore &contacts = VCardContactStore::shared();
    // The folder is read when the question is asked, not now, so the text names the one in use at
    // that moment.
    contacts.setAccessPrompt([&contacts] { return askForContactsAccess(contacts.folder()); });
    permissions::PermissionsManager::Dependencies deps = permissions::makeSystemPermissionsDependencies(context);
    // Wrapped just when present. Wrapping an empty function would give a lambda that counts as
    // filled in, so missing() would no longer report it and calling it would throw
    // std::bad_function_call. The same goes for the prompt below.
    if (deps.checkAccessibility)
        deps.checkAccessibility = ownShortcutsBound(std::move(deps.checkAccessibility));
    if (deps.promptAccessibility)
        deps.promptAccessibility = ownShortcutsBound(std::move(deps.promptAccessibility));
    // Gathered after the wrapping and before the move, as one list of names from the contacts
    // store, the context and the dependencies. It is kept for missingDependencies() instead of
    // being noted in WiringAudit here.
    m_missing = MissingDependencies(QStringLiteral("VCardContactStore"))
                    .require("accessPrompt", contacts.accessPrompt())
                    .add(context.missing())
                    .add(deps.missing())
                    .names();
    m_manager = std::make_unique<permissions::PermissionsManager>(std::move(deps));
}

PermissionServices::~PermissionServices() = default;

PermissionServices &PermissionServices::shared()
{
    return ServiceRoot::current().instance<PermissionServices>([] { return std::make_unique<PermissionServices>(); });
}

void PermissionServices::start()
{
    m_manager->start();
}

void PermissionServices::installOnboardingSheet(QWidget *rootView)
{
    permissions::PermissionsManager *manager = m_manager.get();
    // The sheet sees the model's show flag as a getter and a setter, so it can read the request
    // and clear it without knowing the manager.
    permissions::OnboardingRequestFlag flag{[manager] { return manager->showPermissionsOnboarding(); },
                                           [manager](bool show) { manager->setShowPermissionsOnboarding(show); }};
    WiringAudit::shared().note(flag.missing());
    // The flag is moved in here, hence the audit above. The view comes from a factory, so it is
    // built when the sheet asks for it and under the parent the sheet gives.
    auto *sheet = new permissions::OnboardingSheet(
        rootView, permissions::OnboardingSheetPresentation::shared(), std::move(flag),
        [manager](QWidget *parent) { return makeOnboardingView(*manager, parent); });
    // The signal merely tells the sheet to look again: its value is used for the log line, and the
    // sheet has the getter above for the flag itself.
    connectGuarded(manager, &permissions::PermissionsManager::showPermissionsOnboardingChanged, sheet, logger,
                   "PermissionServices::onboardingSheet", [sheet](bool show) {
                       logger.info(show ? QStringLiteral("permissions onboarding shown")
                                        : QStringLiteral("permissions onboarding put away"));
                       sheet->requestFlagChanged();
                   });
}

std::optional<QJsonObject> PermissionsTabBridge::handle(const QString &action)
{
    // The action is not examined here, and an empty optional from the manager goes back to the
    // caller unchanged.
    return PermissionServices::shared().manager().handleBridgeAction(action);
}

} // namespace zelm::app

#include "moc_PermissionServices.cpp"
