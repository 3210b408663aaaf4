#pragma once

#include "FakeRealtimeClient.h"
#include "VirtualScheduler.h"
#include "core/Coro.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionsManager.h"

#include <QDir>
#include <QMap>
#include <QUuid>

#include <memory>
#include <utility>
#include <vector>

namespace zelm::permissions::test {

using platform::PermissionStatus;

// A request the desktop answers once virtual time reaches it.
inline QCoro::Task<PermissionStatus> answerLater(Scheduler *scheduler, PermissionStatus answer)
{
    auto waiting = zelm::sleep(*scheduler, std::chrono::seconds(1));
    co_await std::move(waiting);
    co_return answer;
}

inline QCoro::Task<bool> allowLater(Scheduler *scheduler)
{
    auto waiting = zelm::sleep(*scheduler, std::chrono::seconds(1));
    co_await std::move(waiting);
    co_return true;
}

inline QCoro::Task<PermissionStatus> answerNow(PermissionStatus answer)
{
    co_return answer;
}

// The real permission model over probes the test sets, a real defaults file
// in the private home, and the events it records.
struct ManagerRig {
    QMap<PermissionCapability, PermissionStatus> probes;
    std::vector<std::pair<QString, QMap<QString, QString>>> events;
    std::vector<PermissionCapability> helpShown;
    // The desktop reports a screen-capture grant the probe does not see yet.
    bool screenGrantReported = false;
    VirtualScheduler scheduler;
    QString defaultsPath = QDir::homePath() + QStringLiteral("/defaults-") + QUuid::createUuid().toString(QUuid::Id128)
                         + QStringLiteral(".json");
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(defaultsPath);
    std::unique_ptr<PermissionsManager> manager;

    ManagerRig()
    {
        PermissionsManager::Dependencies deps;
        auto probe = [this](PermissionCapability c) {
            return [this, c] { return probes.value(c, PermissionStatus::unknown); };
        };
        deps.checkFullDiskAccess = probe(PermissionCapability::fullDiskAccess);
        deps.checkAccessibility = probe(PermissionCapability::accessibility);
        deps.checkContacts = probe(PermissionCapability::contacts);
        deps.checkMicrophone = probe(PermissionCapability::microphone);
        deps.checkSpeechRecognition = probe(PermissionCapability::speechRecognition);
        deps.checkScreenRecording = probe(PermissionCapability::screenRecording);
        deps.checkNotifications = [this] {
            return answerNow(probes.value(PermissionCapability::notifications, PermissionStatus::unknown));
        };
        deps.requestMicrophone = [this] { return answerLater(&scheduler, PermissionStatus::granted); };
        deps.requestContacts = [this] { return allowLater(&scheduler); };
        deps.requestScreenRecording = [this] { return screenGrantReported; };
        deps.showHelp = [this](PermissionCapability c) { helpShown.push_back(c); };
        deps.track = [this](const QString &name, const QMap<QString, QString> &metadata) {
            events.emplace_back(name, metadata);
        };
        deps.defaults = defaults.get();
        deps.scheduler = &scheduler;
        manager = std::make_unique<PermissionsManager>(std::move(deps));
    }

    void set(PermissionCapability capability, PermissionStatus status)
    {
        probes[capability] = status;
        manager->checkAllPermissions();
    }

    int count(const QString &name) const
    {
        int n = 0;
        for (const auto &event : events)
            n += event.first == name;
        return n;
    }
    const QMap<QString, QString> *last(const QString &name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name)
                return &it->second;
        return nullptr;
    }

    // The store as a later launch reads it.
    UserDefaults reopened() const { return UserDefaults(defaultsPath); }
};

} // namespace zelm::permissions::test
