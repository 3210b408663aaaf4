#pragma once

#include "core/TaskGuard.h"
#include "core/TurnGate.h"
#include "platform/shell/XdgAutostart.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelm {

class UserDefaults;

// The desktop's login item for this application. Called off the main
// thread, one call at a time.
class LaunchAtLoginService {
public:
    virtual ~LaunchAtLoginService() = default;
    // Whether the application is registered to start at login now.
    virtual bool isEnabled() const = 0;
    // Registers or unregisters; throws std::exception with the system's
    // description on failure.
    virtual void setEnabled(bool enabled) = 0;
};

// The application itself, through its XDG autostart entry.
class MainAppLaunchAtLoginService final : public LaunchAtLoginService {
public:
    explicit MainAppLaunchAtLoginService(XdgAutostart autostart = XdgAutostart::forThisApplication());
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    XdgAutostart m_autostart;
};

// Keeps the "launchAtLogin" preference in step with the login item: service
// calls run in request order on a worker, and only the latest request's
// answer is published. Main thread only.
class LaunchAtLogin : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    LaunchAtLogin(std::shared_ptr<LaunchAtLoginService> service, UserDefaults &defaults, QObject *parent = nullptr);
    ~LaunchAtLogin() override;

    // Over MainAppLaunchAtLoginService and the standard defaults.
    static LaunchAtLogin &shared();

    bool isEnabled() const { return m_isEnabled; }

    // The settings toggle: follows the click at once, then the system's
    // answer if no later request came.
    QCoro::Task<void> setEnabled(bool enabled);
    // Re-reads the real state.
    QCoro::Task<void> refresh();

Q_SIGNALS:
    void isEnabledChanged(bool isEnabled);

private:
    struct Answer {
        bool isEnabled = false;
        std::optional<QString> failure;
    };
    QCoro::Task<Answer> call(std::function<Answer()> body);
    void publish(bool value, std::uint64_t generation);
    void setIsEnabled(bool value);

    bool m_isEnabled = false;
    std::shared_ptr<LaunchAtLoginService> m_service;
    UserDefaults &m_defaults;
    std::uint64_t m_generation = 0;
    TurnGate m_lastCall;
    TaskGuard m_guard;
};

} // namespace zelm
