#pragma once

#include "permissions/PermissionsManager.h"
#include "webview/tab/PermissionsBridge.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QWidget;

namespace zelm::app {

// The permissions of the running app: the model on this computer's probes,
// the onboarding sheet over the main window with its flow, and the page's
// permission questions. One per process (a ServiceRoot instance). Main thread.
class PermissionServices : public QObject {
    Q_OBJECT
public:
    PermissionServices();
    ~PermissionServices() override;

    static PermissionServices &shared();

    permissions::PermissionsManager &manager() { return *m_manager; }
    // The model's dependencies left empty, for the root's check at start.
    const QStringList &missingDependencies() const { return m_missing; }

    // Launch: the first checks and the accessibility observer.
    void start();
    // The onboarding sheet over `rootView` (the main window's root view),
    // shown while the model asks for it.
    void installOnboardingSheet(QWidget *rootView);

private:
    QStringList m_missing;
    std::unique_ptr<permissions::PermissionsManager> m_manager;
};

// The page's permission actions, answered by the shared model.
class PermissionsTabBridge final : public webview::PermissionsBridge {
public:
    std::optional<QJsonObject> handle(const QString &action) override;
};

} // namespace zelm::app
