/*
 * Sets up a tray controller for tests so that its outward effects can be read back as lists of
 * strings. The constructor wires the fakes and recording callbacks into the controller's
 * dependencies, and nothing runs until start(). Work the controller defers goes to the virtual
 * scheduler, so start(), signIn() and signOut() each run what is due before they return. A test
 * that changes a fake or posts a notification itself calls settle() or advance() before checking.
 */
#pragma once

#include "MemoryStatusItem.h"
#include "TrayNeighbourFakes.h"

#include "desktop/tray/TrayController.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"

#include <QStringList>

#include <chrono>
#include <memory>

namespace zelm::test {

// The controller over real session objects, fake neighbours, a memory status
// item and virtual time. Every neighbour command lands in `commands`; posted
// notifications in `posted`.
class TrayHarness {
public:
    TrayHarness()
        : authModel(auth::AuthModel::Dependencies{}), voice(center)
    {
        for (const QString &name : {QStringLiteral("signOutRequested"), QStringLiteral("openComposerOverlay")}) {
            center.addObserver(name, nullptr, [this](const Notification &n) {
                // Gives the name followed by key=value pairs: a post of openComposerOverlay with a
                // = 1 is stored as "openComposerOverlay a=1".
                QString line = n.name;
                for (auto it = n.userInfo.cbegin(); it != n.userInfo.cend(); ++it)
                    line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value().toString();
                posted << line;
            });
        }
        TrayController::Dependencies deps;
        deps.authModel = &authModel;
        deps.webSession = &webSession;
        deps.recording = &recording;
        deps.voicePanel = &voice;
        deps.badge = &badge;
        deps.scheduler = &scheduler;
        deps.notifications = &center;
        deps.makeStatusItem = [this] {
            auto made = std::make_unique<MemoryStatusItem>();
            // The controller receives ownership; item is only a view of the newest one and must
            // not be used after the controller lets it go.
            item = made.get();
            ++itemsMade;
            return made;
        };
        // The returned callback holds its own copy of the text, because the argument is gone by
        // the time a command runs.
        auto log = [this](const QString &what) { return [this, what] { commands << what; }; };
        deps.commands.showOrRecreateMainWindow = log(QStringLiteral("showOrRecreate"));
        deps.commands.surfaceMainWindowOnActiveScreen = log(QStringLiteral("surfaceMainWindow"));
        deps.commands.navigateHome = log(QStringLiteral("navigateHome"));
        deps.commands.navigateTo = [this](const QString &path) { commands << QStringLiteral("navigate ") + path; };
        deps.commands.createAndOpenNewChat = log(QStringLiteral("newChat"));
        deps.commands.createAndOpenDocument = log(QStringLiteral("newDocument"));
        deps.commands.newDesktopMessageInActiveTab = [this] {
            // The attempt is recorded even when hasActiveTab is false, so a test can see both this
            // call and what the controller does after the refusal.
            commands << QStringLiteral("newDesktopMessage");
            return hasActiveTab;
        };
        deps.commands.toggleSearchPanel = log(QStringLiteral("toggleSearchPanel"));
        deps.commands.toggleQuickLaunch = log(QStringLiteral("toggleQuickLaunch"));
        deps.commands.performCapture = [this](platform::CaptureMode mode) {
            // Anything other than selection is recorded as fullScreen.
            commands << (mode == platform::CaptureMode::selection ? QStringLiteral("capture selection")
                                                                  : QStringLiteral("capture fullScreen"));
        };
        deps.commands.isMessaging = [this] { return messaging; };
        deps.commands.requestQuit = log(QStringLiteral("quit"));
        controller = std::make_unique<TrayController>(std::move(deps));
        controller->setOpenSettings([this] { commands << QStringLiteral("settings"); });
    }

    ~TrayHarness()
    {
        // The controller goes first, then the work it left in the scheduler runs while the fakes
        // and lists still exist. A leftover callback that relied on the controller would show up
        // here.
        controller.reset();
        scheduler.runDue();
    }

    void start()
    {
        controller->start();
        scheduler.runDue();
    }
    void signIn()
    {
        authModel.apply(auth::SessionPhase::SignedIn, QStringLiteral("test"));
        scheduler.runDue();
    }
    void signOut()
    {
        authModel.apply(auth::SessionPhase::SignedOut, QStringLiteral("test"));
        scheduler.runDue();
    }
    void settle() { scheduler.runDue(); }
    void advance(std::chrono::milliseconds by) { scheduler.advance(by); }

    // Order matters: voice is built from center, so center must come before it, and the
    // controller, which points at the members above, stands last so that it would also be
    // destroyed first.
    VirtualScheduler scheduler;
    NotificationCenter center;
    auth::AuthModel authModel;
    auth::WebSessionGeneration webSession;
    FakeRecording recording;
    FakeVoicePanel voice;
    FakeBadge badge;
    bool messaging = false;
    bool hasActiveTab = true;
    MemoryStatusItem *item = nullptr;
    int itemsMade = 0;
    QStringList commands;
    QStringList posted;
    std::unique_ptr<TrayController> controller;
};

} // namespace zelm::test
