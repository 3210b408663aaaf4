#pragma once

#include "FakeRealtimeClient.h"
#include "ManagerFixture.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionsManager.h"

#include <QDir>
#include <QUuid>

#include <memory>

namespace zelm::permissions::test {

using platform::PermissionStatus;

// The real permission model on the fake desktop, every capability undecided
// until the test says otherwise, over a real defaults file in the private
// home.
struct ManagerRig {
    VirtualScheduler scheduler;
    FakeDesktop desktop{scheduler};
    NotificationCenter center;
    QString defaultsPath = QDir::homePath() + QStringLiteral("/defaults-") + QUuid::createUuid().toString(QUuid::Id128)
                         + QStringLiteral(".json");
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(defaultsPath);
    std::unique_ptr<PermissionsManager> manager;

    ManagerRig()
    {
        for (PermissionCapability capability : allPermissionCapabilities)
            desktop.probes[capability] = PermissionStatus::unknown;
        manager = std::make_unique<PermissionsManager>(desktop.dependencies(*defaults, center));
    }

    // The desktop now answers `status`, and the model has checked.
    void set(PermissionCapability capability, PermissionStatus status)
    {
        desktop.probes[capability] = status;
        manager->checkAllPermissions();
    }
    void record(const QString &name, const Metadata &metadata) { desktop.events.push_back({name, metadata}); }
    int count(const QString &name) const { return desktop.count(name); }
    const Metadata *last(const QString &name) const
    {
        const Event *event = desktop.last(name);
        return event ? &event->metadata : nullptr;
    }

    // The store as a later launch reads it.
    UserDefaults reopened() const { return UserDefaults(defaultsPath); }
};

} // namespace zelm::permissions::test
