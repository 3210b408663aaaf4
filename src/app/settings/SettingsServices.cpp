/*
 * Builds the app's updater and its settings window and connects both to the app's services. The
 * constructor makes the update log, then the updater that writes to it, and notes hooks left
 * empty. openSettings() gives a new window the factories from pages(); each factory builds its
 * page from current dependencies, and where a page follows live state, also connects it to the
 * service that reports it. Channel picks from the menu and the general page share one updater,
 * whose changes go out again as updateStateChanged.
 */
#include "app/settings/SettingsServices.h"

#include "app/AppTheme.h"
#include "app/permissions/PermissionServices.h"
#include "app/recording/RecordingServices.h"
#include "app/window/LaunchAtLogin.h"
#include "app/window/MainWindowManager.h"
#include "app/window/TaskbarVisibility.h"
#include "auth/CachedAuthInfo.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/WiringAudit.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "desktop/state/DesktopUIState.h"
#include "platform/BrowserOpener.h"
#include "platform/HttpClient.h"
#include "permissions/restart/OnboardingRestartCoordinator.h"
#include "platform/shell/TaskbarIconStyle.h"
#include "readers/contacts/VCardContactStore.h"
#include "recording/capture/AudioRecorder.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/handshake/NavigationState.h"
#include "settings/AboutSettingsPage.h"
#include "settings/AccountSettingsPage.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/PermissionsSettingsPage.h"
#include "settings/UpdateChannelPickerAction.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"
#include "telemetry/CrashReporter.h"
#include "updates/InternalUpdateAccessWatch.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateLog.h"
#include "updates/UpdaterController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace zelm::app {

namespace {

const Logger logger("settings");

// The window a dialog belongs over: the active one, else the first main window. Null when the app
// has no window at all, so callers have to cope with a dialog that has no parent.
QWidget *dialogParent()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QList<QWidget *> windows = MainWindowManager::mainWindows();
    return windows.isEmpty() ? nullptr : windows.first();
}

// A message of the updater over the window in front; never blocks.
QMessageBox *updateMessage(const QString &title, const QString &text)
{
    QWidget *parent = dialogParent();
    auto *box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("updates.message"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With a parent the box blocks that window alone. Without one it blocks nothing, so a message
    // that arrives while no window is open does not stop the app.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    return box;
}

// The three messages the updater can show. Each handler opens its box and returns, so the updater
// does not wait for the user; an answer comes back only through the install callback.
updates::UpdaterController::Presenter presenter()
{
    updates::UpdaterController::Presenter shown;
    shown.upToDate = [](const QString &version) {
        QMessageBox *box = updateMessage(QStringLiteral("You’re up to date!"),
                                         QStringLiteral("Zelm %1 is currently the newest version available.").arg(version));
        box->addButton(QMessageBox::Ok);
        box->open();
    };
    shown.failed = [](const QString &message) {
        QMessageBox *box = updateMessage(QStringLiteral("Update Error!"), message);
        box->setIcon(QMessageBox::Warning);
        box->addButton(QMessageBox::Ok);
        box->open();
    };
    shown.updateReady = [](const QString &version, const QString &installTitle, std::function<void()> install) {
        QMessageBox *box = updateMessage(QStringLiteral("A new version of Zelm is ready to install"),
                                         QStringLiteral("Zelm %1 has been downloaded and checked. Install it now?")
                                             .arg(version));
        QPushButton *now = box->addButton(installTitle, QMessageBox::AcceptRole);
        now->setObjectName(QStringLiteral("updates.message.install"));
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        // The callback is moved into a connection that has the box as its context. "Later" or
        // closing the box deletes it and the callback with it, so install runs only from a click
        // on this button, and the updater must not count on an answer.
        connectGuarded(now, &QPushButton::clicked, box, logger, "SettingsServices::installNow",
                       [install = std::move(install)] { install(); });
        box->open();
    };
    return shown;
}

// The AppImage this process runs from, when it can be replaced in place: its
// runtime names it in $APPIMAGE. Empty for a package-manager install.
QString replaceableAppImage()
{
    const QString path = qEnvironmentVariable("APPIMAGE");
    if (path.isEmpty())
        return {};
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // The folder has to be writable as well, because putting a new file in the place of an old one
    // changes the folder's entries. A user's own AppImage in a folder that only root may write to
    // therefore gives an empty path, as does a path that is not a regular file.
    if (!file.isFile() || !file.isWritable() || !folder.isWritable())
        return {};
    return file.absoluteFilePath();
}

// Needs both a signed-in phase and a cached user. The phase comes first so that user data still in
// the cache is not shown once the session is no longer signed in. A user without a name gets an
// empty one, and the email is passed on as cached.
std::optional<settings::AccountSettingsPage::Account> currentAccount()
{
    if (auth::AuthModel::shared().sessionPhase() != auth::SessionPhase::SignedIn)
        return std::nullopt;
    const std::optional<auth::CachedAuthInfo::User> user = auth::CachedAuthInfo::load();
    if (!user)
        return std::nullopt;
    return settings::AccountSettingsPage::Account{user->name.value_or(QString()), user->email};
}

// Gathered anew at each call: once in the constructor for the wiring audit, where the result is
// thrown away, and again for each about page.
settings::AboutSettingsPage::Facts aboutPageFacts()
{
    settings::AboutSettingsPage::Facts facts;
    facts.version = telemetry::AppVersion::current();
    facts.build = telemetry::AppVersion::buildNumber();
    facts.channel = updates::UpdateChannel::named(updates::UpdateFeed::build().embeddedChannel).label();
    facts.productSite = updates::UpdateFeed::build().productSite;
    facts.openUrl = [](const QUrl &url) { platform::BrowserOpener::shared().open(url); };
    return facts;
}

settings::AccountSettingsPage::Dependencies accountPageDependencies()
{
    settings::AccountSettingsPage::Dependencies deps;
    // Only announces the wish to sign out. Observers of the notification do the work, each for its
    // own part, as the search panel does when it tears itself down.
    deps.signOut = [] { NotificationCenter::defaultCenter().post(NotificationName::signOutRequested, {}); };
    // The web application's own account settings, signed in, in the main window.
    deps.openAccountSettings = [] {
        // Comes before the navigation, so that a main window exists and is in front when the page
        // loads in it.
        MainWindowManager::showOrRecreate();
        tabhost::LiveTabHost::shared().navigation().navigate(QString::fromLatin1(SettingsServices::accountSettingsPath));
    };
    return deps;
}

// The gain rows act on the recording session's recorder.
class RecorderGain final : public settings::LiveInputGain {
public:
    // Looks the recorder up at each call, so this object can be made without starting the
    // recording services.
    void setInputGain(float gain) override { RecordingServices::shared().recorder().setInputGain(gain); }
    void refreshInputGain() override { RecordingServices::shared().recorder().refreshInputGain(); }
};

// The contacts decision the app keeps in its settings, asked with the
// app's own question (the one PermissionServices sets on the store).
settings::PermissionsSettingsPage::ContactsAccess contactsAccess()
{
    VCardContactStore &store = VCardContactStore::shared();
    settings::PermissionsSettingsPage::ContactsAccess access;
    access.decision = [&store]() -> std::optional<bool> {
        // Folds four states into three answers: true for authorized, false for denied and
        // restricted alike, and nullopt while nobody has decided. There is no default case, so a
        // compiler that checks enum switches can point here when a state is added.
        switch (store.authorizationStatus()) {
        case ContactStore::AuthorizationStatus::authorized: return true;
        case ContactStore::AuthorizationStatus::denied:
        case ContactStore::AuthorizationStatus::restricted: return false;
        case ContactStore::AuthorizationStatus::notDetermined: break;
        }
        return std::nullopt;
    };
    access.askAgain = [&store] { return store.askAgain(); };
    access.revoke = [&store] { store.revokeAccess(); };
    WiringAudit::shared().note(access.missing());
    return access;
}

} // namespace

SettingsServices::SettingsServices()
{
    // Shared by the log file, which sits directly in it, and the downloads, which get a subfolder
    // so that clearing old ones does not touch the log.
    const QString folder = updates::UpdateLog::standardFolder();
    m_log = std::make_unique<updates::UpdateLog>(
        folder + QLatin1Char('/') + QLatin1String(updates::UpdateLog::fileName),
        [](const QString &message, updates::UpdateLog::Level level, const updates::UpdateLog::Extra &metadata) {
            // The log's outlet to Analytics: message, level and metadata pass through unchanged,
            // under the log's own subsystem name.
            telemetry::Analytics::shared().log(message, level, QString::fromLatin1(updates::UpdateLog::subsystem),
                                               metadata);
        });
    updates::UpdaterController::Dependencies deps;
    deps.http = &platform::HttpClient::shared();
    deps.scheduler = &Scheduler::system();
    deps.defaults = &UserDefaults::standard();
    // A borrowed pointer, so the log has to be made before the updater and must outlive it.
    deps.log = m_log.get();
    deps.feed = updates::UpdateFeed::build();
    deps.currentVersion = telemetry::AppVersion::current();
    deps.currentBuild = telemetry::AppVersion::buildNumber();
    // A folder of the updater's own: it keeps only the newest download there.
    deps.downloadFolder = folder + QStringLiteral("/downloads");
    deps.runningExecutable = replaceableAppImage();
    deps.track = [](const QString &name, const updates::UpdaterController::Metadata &metadata) {
        telemetry::Analytics::shared().track(name, metadata);
    };
    deps.captureError = [](const QString &description, const QMap<QString, QString> &tags, const QVariantMap &extras) {
        telemetry::CrashReporter::shared().captureError(description, tags, extras);
    };
    // The result says whether the desktop took the request to open the file, not whether the
    // program it started finished its work.
    deps.openFile = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    // The app's own restart: through the quit path, relaunched once gone.
    deps.relaunch = [] { permissions::OnboardingRestartCoordinator::shared().requestRestart(); };
    deps.presenter = presenter();
    // Noted while the hooks are still in place; the next line moves them into the updater.
    WiringAudit::shared().note(deps.missing());
    // Has to precede the audit of the general page's dependencies below, because
    // generalPageDependencies() copies m_updater.get() into them and would otherwise pass on a
    // null updater.
    m_updater = std::make_unique<updates::UpdaterController>(std::move(deps));
    // The pages are made with the window; their hooks are known now.
    WiringAudit::shared().note(generalPageDependencies().missing());
    WiringAudit::shared().note(accountPageDependencies().missing());
    WiringAudit::shared().note(aboutPageFacts().missing());
    // This signal and the channel's are merged into one without arguments, so a listener has to
    // read the updater's state again instead of relying on what the signal says.
    connectGuarded(m_updater.get(), &updates::UpdaterController::canCheckForUpdatesChanged, this, logger,
                   "SettingsServices::canCheck", [this] { Q_EMIT updateStateChanged(); });
    connectGuarded(m_updater.get(), &updates::UpdaterController::channelChanged, this, logger,
                   "SettingsServices::channel", [this] { Q_EMIT updateStateChanged(); });
}

SettingsServices::~SettingsServices()
{
    // A window still open is deleted here, in the destructor's body, so that its pages are gone
    // before m_updater is destroyed; the general page holds a plain pointer to the updater.
    delete m_window;
}

SettingsServices &SettingsServices::shared()
{
    return ServiceRoot::current().instance<SettingsServices>([] { return std::make_unique<SettingsServices>(); });
}

settings::SettingsWindow::PageFactory SettingsServices::permissionsPage()
{
    // Captures nothing of this object, so the factory stays usable on its own. The permission
    // manager and the recorder adapter are looked up when the page is made, not when the factory
    // is.
    return [](QWidget *parent) -> QWidget * {
        // The recording session's recorder: a change applies at once to a
        // recording under way.
        auto &recorder =
            ServiceRoot::current().instance<RecorderGain>([] { return std::make_unique<RecorderGain>(); });
        return new settings::PermissionsSettingsPage(PermissionServices::shared().manager(),
                                                     {UserDefaults::standard(), recorder}, contactsAccess(), parent);
    };
}

void SettingsServices::openSettings()
{
    // One window at a time: a second call only brings the open one to the front. As the window
    // deletes itself on close, m_window has to read as null afterwards, and the next call then
    // builds a new window with new pages.
    if (!m_window) {
        m_window = new settings::SettingsWindow(pages());
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setCapturingKeys(m_isCapturingKeys);
        logger.info(QStringLiteral("settings window opened"));
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// What the check finds reaches the user through the boxes set up in presenter().
void SettingsServices::checkForUpdates()
{
    m_updater->checkForUpdates();
}

void SettingsServices::chooseChannelFromMenu(updates::UpdateChannel channel)
{
    using updates::UpdateChannel;
    // Decided before anything is stored or switched, so the pick is compared with the channel in
    // use until now.
    const settings::UpdateChannelPickerAction action =
        settings::resolveUpdateChannelPick(channel, m_updater->channel(), false);
    // A pick from the menu is the user's choice of channel even when the
    // nightly warning is then cancelled.
    if (action != settings::UpdateChannelPickerAction::ignore)
        UserDefaults::standard().set(UpdateChannel::hasSetKey, true);
    switch (action) {
    case settings::UpdateChannelPickerAction::ignore:
        break;
    case settings::UpdateChannelPickerAction::switchNow:
        m_updater->switchChannel(channel, false);
        break;
    case settings::UpdateChannelPickerAction::confirm:
        // The switch waits in the callback, so a cancelled alert leaves the channel as it was
        // although hasSetKey is already stored. The channel is captured by value, because the
        // answer may come after this function has returned.
        settings::openChannelSwitchAlert(dialogParent(), channel, [this, channel] {
            m_updater->switchChannel(channel, false);
        });
        break;
    }
}

settings::GeneralSettingsPage::Dependencies SettingsServices::generalPageDependencies()
{
    settings::GeneralSettingsPage::Dependencies deps;
    deps.defaults = &UserDefaults::standard();
    // Each entry pairs the raw value with the label shown for it, in the order allCases() gives;
    // the icon styles below follow the same pattern.
    for (AppTheme theme : AppTheme::allCases())
        deps.themes.emplace_back(theme.rawValue(), theme.label());
    for (TaskbarIconStyle::Value style : TaskbarIconStyle::allCases)
        deps.iconStyles.emplace_back(TaskbarIconStyle(style).rawValue(), TaskbarIconStyle(style).label());
    deps.applyTaskbarIcon = [] { desktop::DesktopLaunchAvatar::applyTaskbarIcon(); };
    deps.refreshTaskbarVisibility = [] { TaskbarVisibility::refresh(); };
    LaunchAtLogin &launch = LaunchAtLogin::shared();
    deps.launchAtLoginEnabled = [&launch] { return launch.isEnabled(); };
    deps.setLaunchAtLogin = [&launch](bool on) {
        // Nobody waits for this work or reads a result here. The page learns the outcome through
        // isEnabledChanged, which pages() connects, so its switch follows what LaunchAtLogin
        // reports and not just the click.
        detach(launch.setEnabled(on), logger, "SettingsServices::setLaunchAtLogin");
    };
    deps.refreshLaunchAtLogin = [&launch] { detach(launch.refresh(), logger, "SettingsServices::refreshLaunchAtLogin"); };
    settings::UpdateChannelSettingsSection::Inputs updates;
    updates.defaults = &UserDefaults::standard();
    // Borrowed, so a page built from these inputs must not outlive m_updater; the destructor sees
    // to that by deleting the window first.
    updates.updater = m_updater.get();
    updates.installedChannel = updates::UpdateChannel::named(updates::UpdateFeed::build().embeddedChannel);
    updates.openUrl = [](const QUrl &url) { platform::BrowserOpener::shared().open(url); };
    updates.productSite = updates::UpdateFeed::build().productSite;
    deps.updates = updates;
    return deps;
}

// Returns factories, not pages: nothing is built until the window calls one with the parent
// widget. The general page's factory captures this object and must not be called after it is gone.
std::map<settings::SettingsPageId, settings::SettingsWindow::PageFactory> SettingsServices::pages()
{
    using settings::SettingsPageId;
    std::map<SettingsPageId, settings::SettingsWindow::PageFactory> all;
    all[SettingsPageId::general] = [this](QWidget *parent) -> QWidget * {
        settings::GeneralSettingsPage::Dependencies deps = generalPageDependencies();
        LaunchAtLogin &launch = LaunchAtLogin::shared();
        // Checked again for the page really being built, and before the move in the next statement
        // empties the dependencies.
        WiringAudit::shared().note(deps.missing());
        auto *page = new settings::GeneralSettingsPage(std::move(deps), parent);
        // The page is the connection's context, so the connection ends with it. LaunchAtLogin
        // lives on after the window closes and would otherwise call into a deleted page.
        connectGuarded(&launch, &LaunchAtLogin::isEnabledChanged, page, logger, "SettingsServices::launchAtLogin",
                       [page](bool on) { page->setLaunchAtLogin(on); });
        // Whether this user may choose the internal channel: asked afresh
        // for each session and connection phase while the page is shown.
        auto &client = auth::zelmConvexClient();
        // Parented to the page, so closing the window also deletes the watch. The client is shared
        // and only borrowed by the lambda.
        auto *access = new updates::InternalUpdateAccessWatch(
            [&client](realtime::ValueHandler onValue, realtime::ErrorHandler onError) {
                return client.subscribeValues(QString::fromLatin1(updates::InternalUpdateAccessWatch::queryPath),
                                              std::nullopt, std::move(onValue), std::move(onError));
            },
            page);
        // Connected before the first rerun() below, so that an answer arriving at once still
        // reaches the page.
        connectGuarded(access, &updates::InternalUpdateAccessWatch::hasInternalAccessChanged, page, logger,
                       "SettingsServices::internalAccess", [page](bool hasAccess) { page->setHasInternalAccess(hasAccess); });
        auth::AuthModel &authModel = auth::AuthModel::shared();
        // Restarts the watch with the present sign-in state, so any phase other than SignedIn
        // restarts it with false. The same function serves the two signals and the first run,
        // which keeps them from drifting apart.
        auto rerun = [access, &authModel] { access->restart(authModel.sessionPhase() == auth::SessionPhase::SignedIn); };
        connectGuarded(&authModel, &auth::AuthModel::sessionPhaseChanged, access, logger,
                       "SettingsServices::accessSession", rerun);
        connectGuarded(&authModel, &auth::AuthModel::connectionPhaseChanged, access, logger,
                       "SettingsServices::accessConnection", rerun);
        // The signals above report only changes, and the page may be opened long after the
        // sign-in, so the first run has to be started by hand.
        rerun();
        desktop::DesktopUIState &desktopUI = desktop::DesktopUIState::shared();
        // Again the present state first and then its changes; without this line the page would not
        // know the interface until the next change.
        page->setMessaging(desktopUI.isMessaging());
        connectGuarded(&desktopUI, &desktop::DesktopUIState::changed, page, logger, "SettingsServices::messaging",
                       [page, &desktopUI] { page->setMessaging(desktopUI.isMessaging()); });
        return page;
    };
    all[SettingsPageId::permissions] = permissionsPage();
    // Looked at when the window is created. Without a shortcuts factory the map has no entry for
    // that page, and one set while a window is open shows up only in the next window.
    if (m_shortcutsPage)
        all[SettingsPageId::shortcuts] = m_shortcutsPage;
    all[SettingsPageId::account] = [](QWidget *parent) -> QWidget * {
        auto *page = new settings::AccountSettingsPage(accountPageDependencies(), parent);
        // Fills the page at once; the connection below repeats the same call on each phase change,
        // so a sign-out passes nullopt and a new sign-in the cached user.
        page->setAccount(currentAccount());
        auth::AuthModel &model = auth::AuthModel::shared();
        connectGuarded(&model, &auth::AuthModel::sessionPhaseChanged, page, logger, "SettingsServices::account",
                       [page] { page->setAccount(currentAccount()); });
        return page;
    };
    // The facts are read once, when the page is made, and no signal renews them while it is open.
    all[SettingsPageId::about] = [](QWidget *parent) -> QWidget * {
        return new settings::AboutSettingsPage(aboutPageFacts(), parent);
    };
    return all;
}

} // namespace zelm::app

#include "moc_SettingsServices.cpp"
