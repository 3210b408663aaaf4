#pragma once

// The settings pages over a real permission model on a fake desktop, real
// preferences, and a real updater reading the stand-in's update host.

#include "ManagerFixture.h"
#include "StandInAppcast.h"
#include "core/NotificationCenter.h"
#include "platform/HttpClient.h"
#include "settings/AboutSettingsPage.h"
#include "settings/AccountSettingsPage.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/PermissionsSettingsPage.h"
#include "settings/SettingsWindow.h"
#include "settings/ShortcutsSettingsPage.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "shortcuts/ShortcutCaptureState.h"
#include "updates/UpdateLog.h"
#include "updates/UpdaterController.h"

#include <QDir>
#include <QPointer>
#include <QUuid>

namespace zelm::settings::test {

// A desktop that lets the app take any combination (an X11 session): the
// Shortcuts page then asks for the key-grab permission.
class AcceptingKeyGrabber final : public platform::KeyGrabber {
public:
    // What the desktop answers a grab (another program may hold the keys,
    // a portal may refuse them).
    platform::GrabResult answer = platform::GrabResult::grabbed;
    bool isAvailable() const override { return true; }
    // The chord is ignored, so one value of answer speaks for every combination. Changing answer
    // is only a field write: the manager learns of it when it is started or when bindingsChanged
    // is emitted.
    platform::GrabResult grab(const platform::KeyChord &) override { return answer; }
    void ungrab(const platform::KeyChord &) override {}
    void ungrabAll() override {}
    bool isTakenByOtherProgram(const platform::KeyChord &) override { return false; }
};

using permissions::PermissionCapability;
using permissions::PermissionsManager;
using platform::PermissionStatus;

// Member order matters, because destruction runs in reverse: the scheduler stands before desktop
// and http, defaults before manager, backend before appcast, and capture and grabber before
// hotkeys, which keeps raw pointers to them. The lambdas and recorderGain hold the rig's address,
// so it must also stay where it was built.
struct SettingsRig {
    VirtualScheduler scheduler;
    permissions::test::FakeDesktop desktop{scheduler};
    NotificationCenter center;
    // The UUID gives each rig a preferences file of its own, so what one test stores cannot appear
    // as a stored setting in another. It is declared before defaults, whose initializer reads it.
    QString defaultsPath = QDir::homePath() + QStringLiteral("/defaults-") +
                           QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".json");
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(defaultsPath);
    std::unique_ptr<PermissionsManager> manager;
    standin::StandInBackend backend;
    std::unique_ptr<standin::StandInAppcast> appcast;
    platform::HttpClient http{scheduler};
    std::unique_ptr<updates::UpdateLog> log;
    std::unique_ptr<updates::UpdaterController> updater;
    // Left empty, it counts as the stable channel in generalDependencies(). Set it before the
    // General page is built.
    std::optional<updates::UpdateChannel> installed;
    shortcuts::ShortcutCaptureState capture;
    AcceptingKeyGrabber grabber;
    std::unique_ptr<shortcuts::GlobalHotkeyManager> hotkeys;

    // What the page reads back. A request from the page is only appended to launchAtLoginRequests
    // and does not change this flag, so a test that wants the request to take effect sets it
    // itself.
    bool launchAtLogin = false;
    std::vector<bool> launchAtLoginRequests;
    int launchAtLoginRefreshes = 0;
    int taskbarIconApplied = 0;
    int taskbarVisibilityRefreshes = 0;
    std::vector<float> recorderGains;
    int liveGainRefreshes = 0;
    // The page's recorder: what reached it.
    struct RecorderGain final : LiveInputGain {
        explicit RecorderGain(SettingsRig &rig) : rig(rig) {}
        void setInputGain(float gain) override { rig.recorderGains.push_back(gain); }
        void refreshInputGain() override { ++rig.liveGainRefreshes; }
        SettingsRig &rig;
    };

    // Only the reference is stored here, while the rig is still being constructed; its lists and
    // counters are touched later, when a page calls in.
    RecorderGain recorderGain{*this};
    QStringList opened;
    int signOuts = 0;
    // The contacts decision the page may change, and what the user answers
    // when asked again.
    std::optional<bool> contactsDecision;
    bool contactsAnswer = true;
    int contactsAsked = 0;

    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow. If listen() fails, the test is marked failed but the rest of the rig is still
    // built.
    SettingsRig()
    {
        manager = std::make_unique<PermissionsManager>(desktop.dependencies(*defaults, center));
        EXPECT_TRUE(backend.listen());
        appcast = std::make_unique<standin::StandInAppcast>(backend);
        log = std::make_unique<updates::UpdateLog>(QString(), updates::UpdateLog::AnalyticsSink{});
        shortcuts::GlobalHotkeyManager::Dependencies hotkeyDeps;
        hotkeyDeps.defaults = defaults.get();
        // The same capture object goes to the Shortcuts page in pages(), so page and manager share
        // one recording state.
        hotkeyDeps.capture = &capture;
        hotkeyDeps.grabber = &grabber;
        hotkeys = std::make_unique<shortcuts::GlobalHotkeyManager>(std::move(hotkeyDeps));
    }

    // Call this before the General page is built, or that page gets no update inputs. The app
    // poses as build 100, so a release with build 101 is newer. A second call replaces the updater
    // and leaves references from the first one dangling.
    updates::UpdaterController &makeUpdater(std::optional<QString> embedded = std::nullopt)
    {
        updates::UpdaterController::Dependencies deps;
        deps.http = &http;
        deps.scheduler = &scheduler;
        deps.defaults = defaults.get();
        deps.log = log.get();
        deps.feed.updateHost = appcast->updateHost();
        deps.feed.publicKey = appcast->publicKey();
        deps.feed.embeddedChannel = std::move(embedded);
        deps.currentVersion = QStringLiteral("1.0.0");
        deps.currentBuild = QStringLiteral("100");
        // A separate folder for each updater keeps packages downloaded by one test out of
        // another's.
        deps.downloadFolder = QDir::homePath() + QStringLiteral("/updates-") + QUuid::createUuid().toString(QUuid::Id128);
        updater = std::make_unique<updates::UpdaterController>(std::move(deps));
        return *updater;
    }

    GeneralSettingsPage::Dependencies generalDependencies()
    {
        GeneralSettingsPage::Dependencies deps;
        deps.defaults = defaults.get();
        deps.themes = {{QStringLiteral("system"), QStringLiteral("System")},
                       {QStringLiteral("light"), QStringLiteral("Light")},
                       {QStringLiteral("dark"), QStringLiteral("Dark")}};
        deps.iconStyles = {{QStringLiteral("standard"), QStringLiteral("Standard Zelm")},
                           {QStringLiteral("nimbet"), QStringLiteral("Your Nimbet")}};
        deps.applyTaskbarIcon = [this] { ++taskbarIconApplied; };
        deps.refreshTaskbarVisibility = [this] { ++taskbarVisibilityRefreshes; };
        deps.launchAtLoginEnabled = [this] { return launchAtLogin; };
        deps.setLaunchAtLogin = [this](bool on) { launchAtLoginRequests.push_back(on); };
        deps.refreshLaunchAtLogin = [this] { ++launchAtLoginRefreshes; };
        // Decided at the time of the call: without an updater, deps.updates keeps its default and
        // the struct carries no update section.
        if (updater) {
            UpdateChannelSettingsSection::Inputs inputs;
            inputs.defaults = defaults.get();
            inputs.updater = updater.get();
            inputs.installedChannel = installed.value_or(updates::UpdateChannel::stable);
            // Links end up in a list for the test to read instead of opening a browser.
            inputs.openUrl = [this](const QUrl &url) { opened << url.toString(); };
            inputs.productSite = QUrl(QStringLiteral("https://zelm.example"));
            deps.updates = inputs;
        }
        return deps;
    }

    MicrophoneGainSetting::Dependencies gainDependencies() { return {*defaults, recorderGain}; }

    // The rig comes in as a parameter because parameters are copied into the coroutine frame,
    // whereas the captures of a lambda coroutine live in the lambda object and can vanish before
    // it resumes. Nothing is awaited, so count, decision and result change in one go.
    static QCoro::Task<bool> answer(SettingsRig *rig)
    {
        ++rig->contactsAsked;
        rig->contactsDecision = rig->contactsAnswer;
        co_return rig->contactsAnswer;
    }

    PermissionsSettingsPage::ContactsAccess contactsAccess()
    {
        PermissionsSettingsPage::ContactsAccess access;
        access.decision = [this] { return contactsDecision; };
        access.askAgain = [this] { return answer(this); };
        // Revoking stores an explicit no; the empty optional is left to mean that no decision was
        // made.
        access.revoke = [this] { contactsDecision = false; };
        return access;
    }

    // Each factory reads the rig when the window runs it, not when this map is built. An updater
    // made after pages() but before the General factory runs is therefore still picked up.
    std::map<SettingsPageId, SettingsWindow::PageFactory> pages()
    {
        std::map<SettingsPageId, SettingsWindow::PageFactory> all;
        all[SettingsPageId::general] = [this](QWidget *parent) {
            auto *page = new GeneralSettingsPage(generalDependencies(), parent);
            page->setMessaging(true);
            return page;
        };
        all[SettingsPageId::permissions] = [this](QWidget *parent) {
            return new PermissionsSettingsPage(*manager, gainDependencies(), contactsAccess(), parent);
        };
        all[SettingsPageId::shortcuts] = [this](QWidget *parent) {
            return new ShortcutsSettingsPage(*hotkeys, *manager, capture, parent);
        };
        all[SettingsPageId::account] = [this](QWidget *parent) {
            auto *page = new AccountSettingsPage({[this] { ++signOuts; }, {}}, parent);
            page->setAccount(AccountSettingsPage::Account{QStringLiteral("Ada Lovelace"),
                                                          QStringLiteral("ada@example.com")});
            return page;
        };
        all[SettingsPageId::about] = [](QWidget *parent) {
            return new AboutSettingsPage({QStringLiteral("1.0.0"), QStringLiteral("100"), QStringLiteral("Stable"),
                                          QUrl(QStringLiteral("https://zelm.example")), {}},
                                         parent);
        };
        return all;
    }
};

} // namespace zelm::settings::test
