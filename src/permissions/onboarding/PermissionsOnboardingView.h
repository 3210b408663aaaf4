#pragma once

#include "backend/realtime/Subscription.h"
#include "core/MissingDependencies.h"
#include "core/Clock.h"
#include "design/ColorScheme.h"
#include "permissions/PermissionCapability.h"
#include "permissions/onboarding/OnboardingIdentity.h"
#include "permissions/onboarding/OnboardingProgressSidebar.h"

#include <QImage>
#include <QMap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace zelm {
class UserDefaults;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::permissions {

class PermissionsManager;
class PermissionsOnboardingContent;

// The permissions onboarding: one step per capability, in their order. Owns
// which step shows, stores the step and the skipped steps at every change so
// a quit at any point resumes there, turns the page's three buttons into
// back, skip and the step's action, asks for the relaunch a screen-capture
// grant needs, completes the onboarding on the last step, and follows the
// signed-in user's agent (name and picture) for the sidebar. Draws nothing
// of its own beyond one PermissionsOnboardingContent. Main thread.
class PermissionsOnboardingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *identityQuery = "users/users:getCurrentUser";
    using Metadata = QMap<QString, QString>;

    struct Dependencies {
        PermissionsManager *permissions = nullptr;
        // Where the step and the skipped steps are kept (the manager's store).
        UserDefaults *defaults = nullptr;
        // Product events.
        std::function<void(const QString &name, const Metadata &metadata)> track;
        // Quits through the normal path and relaunches (the restart
        // coordinator, with its default termination).
        std::function<void()> requestRestart;
        // The quick-launch shortcut as text.
        std::function<QString()> shortcutDisplay;
        // Optional: why the app's own shortcuts work only inside it though
        // the desktop gives keys (another program holds them); empty, or
        // unset, when nothing is wrong. The shortcuts step then says it.
        std::function<QString()> shortcutProblem;
        // Signed in with a cached user: that e-mail and the current
        // web-session generation; otherwise none.
        std::function<std::optional<OnboardingIdentity::Account>()> currentAccount;
        // The shared backend client as it is when the identity is followed.
        std::function<realtime::ConvexClient &()> client;
        // The signed-in user's cached launch avatar.
        std::function<std::optional<QImage>()> cachedAvatar;
        ArtworkLoader artworkLoader;
        Scheduler *scheduler = nullptr;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("PermissionsOnboardingView"))
                .require("permissions", permissions)
                .require("defaults", defaults)
                .require("track", track)
                .require("requestRestart", requestRestart)
                .require("shortcutDisplay", shortcutDisplay)
                .require("currentAccount", currentAccount)
                .require("client", client)
                .require("cachedAvatar", cachedAvatar)
                .require("artworkLoader", artworkLoader)
                .require("scheduler", scheduler)
                .names();
        }
    };

    explicit PermissionsOnboardingView(Dependencies dependencies, QWidget *parent = nullptr);
    ~PermissionsOnboardingView() override;

    // The session phase or the web-session generation changed: re-reads the
    // account, drops an identity of another account at once, and follows
    // the new one.
    void accountMayHaveChanged();
    // The quick-launch shortcut fired.
    void quickLaunchShortcutTriggered();
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);

    // State, for tests.
    const std::vector<PermissionCapability> &capabilities() const { return m_capabilities; }
    int stepIndex() const { return m_stepIndex; }
    PermissionCapability capability() const { return m_capabilities[std::size_t(m_stepIndex)]; }
    const std::set<PermissionCapability> &skippedCapabilities() const { return m_skipped; }
    bool didTryShortcut() const { return m_didTryShortcut; }
    std::optional<OnboardingIdentity::Account> identityAccount() const { return m_identityAccount; }
    std::optional<OnboardingIdentity> visibleIdentity() const;
    std::optional<QImage> visibleCachedAvatar() const;
    bool isFollowingIdentity() const { return m_identitySubscription.isActive(); }
    PermissionsOnboardingContent *content() const { return m_content; }

Q_SIGNALS:
    // The onboarding is complete: the sheet closes.
    void dismissRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool needsRestart() const;
    void render();
    void moveToStep(int index);
    void moveToPreviousStep();
    void moveToNextStep();
    void finishOnboarding();
    void skipCurrentStep();
    void performPrimaryAction();
    void restartApplication();
    void refreshIdentityAccount();
    void followIdentity();
    void onIdentityValue(const AnyCodable &value, std::uint64_t epoch);
    void endIdentity(std::uint64_t epoch);
    void track(const QString &name, const Metadata &metadata = {});
    std::optional<OnboardingIdentity::Account> currentAccount() const;

    Dependencies m_deps;
    const std::vector<PermissionCapability> m_capabilities;
    int m_stepIndex = 0;
    std::set<PermissionCapability> m_skipped;
    bool m_didTryShortcut = false;
    std::optional<OnboardingIdentity::Account> m_identityAccount;
    std::optional<OnboardingIdentity> m_identity;
    std::optional<QImage> m_cachedAvatar;
    bool m_didResolveIdentity = false;
    realtime::Subscription m_identitySubscription;
    // Answers of an earlier identity subscription carry an older epoch.
    std::uint64_t m_identityEpoch = 0;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    PermissionsOnboardingContent *m_content = nullptr;
};

} // namespace zelm::permissions
