/*
 * Builds a permission manager whose probes, requests, clock and outputs belong to the test. The
 * fixture hands the fake desktop's dependency table to the manager, whose calls come back through
 * lambdas and coroutines that read the scripted answers and append to the recorded lists. Delays
 * sleep on the shared virtual scheduler, so a check or request stays pending until the virtual
 * clock moves. Those callbacks hold the desktop's address, so it must outlive the manager. A test
 * scripts the desktop, acts on the manager, advances time and then reads the records.
 */
#pragma once

// The permission model on a fake desktop: every probe answers what the test
// set, requests take one virtual second, and everything the manager reports
// (events, breadcrumbs, help pages, notifications) is kept for the test.

#include "Wait.h"
#include "VirtualScheduler.h"
#include "core/Coro.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionsManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zelm::permissions::test {

using namespace std::chrono_literals;
using Metadata = PermissionsManager::Metadata;

struct Event {
    QString name;
    Metadata metadata;
};

// Delay fields are read once, as a check or request begins; answer fields are read when it ends. A
// check started under a two-second checkDelay keeps it when the field is then set to one second,
// but returns whatever its probe says at second 2.
class FakeDesktop {
public:
    explicit FakeDesktop(VirtualScheduler &scheduler) : scheduler(scheduler) {}
    // Checks and requests still asleep (a test may end with one pending)
    // run to their end, so no coroutine is left suspended when the
    // scheduler goes. The manager is gone by then: its tasks see that.
    ~FakeDesktop()
    {
        // Twenty-four virtual hours outlast the delays of a second or two used here, so sleeping
        // coroutines wake while the fields they read still exist: members are destroyed after this
        // body.
        scheduler.advance(std::chrono::hours(24));
        zelm::test::drainQueued(&scheduler);
    }
    // The dependency lambdas and coroutines hold this object's address, so a copy would leave them
    // recording into the original.
    FakeDesktop(const FakeDesktop &) = delete;
    FakeDesktop &operator=(const FakeDesktop &) = delete;

    VirtualScheduler &scheduler;
    // What the probes answer now.
    std::map<PermissionCapability, PermissionStatus> probes = {
        {PermissionCapability::accessibility, PermissionStatus::denied},
        {PermissionCapability::notifications, PermissionStatus::granted},
        {PermissionCapability::microphone, PermissionStatus::denied},
        {PermissionCapability::speechRecognition, PermissionStatus::denied},
        {PermissionCapability::systemAudio, PermissionStatus::denied},
        {PermissionCapability::screenRecording, PermissionStatus::denied},
        {PermissionCapability::fullDiskAccess, PermissionStatus::denied},
        {PermissionCapability::contacts, PermissionStatus::denied},
    };
    // The asynchronous checks answer after this (zero: at once).
    Duration checkDelay = Duration::zero();
    // The key-grab and screenshot probes answer after this (zero: at once).
    Duration probeDelay = Duration::zero();
    // Requests answer after this.
    Duration requestDelay = std::chrono::seconds(1);
    // Request answers are separate from the probes: a granted answer does not change the probe
    // map, so a later check can still say denied.
    PermissionStatus microphoneAnswer = PermissionStatus::granted;
    PermissionStatus speechAnswer = PermissionStatus::granted;
    bool contactsAnswer = true;
    bool contactsRequestFails = false;
    bool notificationsAnswer = true;
    PermissionStatus accessibilityPromptAnswer = PermissionStatus::denied;
    bool screenRequestReportsGrant = false;
    // Held by the desktop and not the manager, so makeManager() does not reset it. A screen
    // request sets it; a test may set it directly to reach the help page.
    bool screenRequestedThisLaunch = false;

    std::map<PermissionCapability, int> probeCalls;
    std::vector<PermissionCapability> requests;
    std::vector<PermissionCapability> help;
    int accessibilityPrompts = 0;
    int screenRequests = 0;
    int registrations = 0;
    int shortcutRechecks = 0;
    std::vector<Event> events;
    std::vector<QString> breadcrumbs;
    std::vector<QString> errors;
    // Empty until a manager registers its callback, so start the manager before calling it; a
    // later registration replaces the earlier one.
    std::function<void()> accessibilityChanged;
    int observerRegistrations = 0;

    PermissionStatus probe(PermissionCapability capability)
    {
        ++probeCalls[capability];
        // at() throws std::out_of_range for a capability without an entry, so a missing answer
        // does not pass for a default status.
        return probes.at(capability);
    }

    std::vector<QString> eventNames() const
    {
        std::vector<QString> names;
        for (const Event &event : events)
            names.push_back(event.name);
        return names;
    }
    int count(const QString &name) const
    {
        int n = 0;
        for (const Event &event : events)
            n += event.name == name;
        return n;
    }
    // Walks backwards to find the newest match; null when there is none. The pointer goes into
    // `events` and must not be kept once that vector grows or is cleared.
    const Event *last(const QString &name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->name == name)
                return &*it;
        }
        return nullptr;
    }

    PermissionsManager::Dependencies dependencies(UserDefaults &defaults, NotificationCenter &center)
    {
        PermissionsManager::Dependencies deps;
        const auto sync = [this](PermissionCapability capability) {
            return [this, capability] { return probe(capability); };
        };
        deps.checkFullDiskAccess = sync(PermissionCapability::fullDiskAccess);
        deps.checkAccessibility = [this] { return desktopProbe(this, PermissionCapability::accessibility); };
        deps.checkContacts = sync(PermissionCapability::contacts);
        deps.checkMicrophone = sync(PermissionCapability::microphone);
        deps.checkSpeechRecognition = sync(PermissionCapability::speechRecognition);
        deps.checkScreenRecording = [this] { return desktopProbe(this, PermissionCapability::screenRecording); };
        deps.checkNotifications = [this] { return delayedCheck(this, PermissionCapability::notifications); };
        deps.checkSystemAudio = [this] { return delayedCheck(this, PermissionCapability::systemAudio); };
        deps.requestNotifications = [this] { return notificationsRequest(this); };
        deps.requestMicrophone = [this] {
            return statusRequest(this, PermissionCapability::microphone, &FakeDesktop::microphoneAnswer);
        };
        deps.requestSpeechRecognition = [this] {
            return statusRequest(this, PermissionCapability::speechRecognition, &FakeDesktop::speechAnswer);
        };
        deps.requestContacts = [this] { return contactsRequest(this); };
        deps.promptAccessibility = [this] {
            ++accessibilityPrompts;
            return ready(accessibilityPromptAnswer);
        };
        deps.requestScreenRecording = [this] {
            ++screenRequests;
            screenRequestedThisLaunch = true;
            return ready(screenRequestReportsGrant);
        };
        deps.screenRecordingRequestedThisLaunch = [this] { return screenRequestedThisLaunch; };
        deps.registerFullDiskAccessEntry = [this] { ++registrations; };
        deps.showHelp = [this](PermissionCapability capability) { help.push_back(capability); };
        deps.recheckGlobalShortcuts = [this] { ++shortcutRechecks; };
        deps.observeAccessibilityChanges = [this](std::function<void()> changed) {
            ++observerRegistrations;
            accessibilityChanged = std::move(changed);
        };
        deps.track = [this](const QString &name, const Metadata &metadata) { events.push_back({name, metadata}); };
        deps.logError = [this](const QString &subsystem, const QString &message) {
            errors.push_back(subsystem + QStringLiteral(": ") + message);
        };
        deps.breadcrumb = [this](const QString &message, const QVariantMap &) { breadcrumbs.push_back(message); };
        deps.defaults = &defaults;
        deps.scheduler = &scheduler;
        deps.notificationCenter = &center;
        return deps;
    }

private:
    template <class T>
    static QCoro::Task<T> ready(T value)
    {
        co_return value;
    }
    // A static coroutine that takes the desktop as a parameter: parameters are copied into the
    // coroutine frame, so the pointer survives the sleep even if the lambda that started it does
    // not.
    static QCoro::Task<PermissionStatus> desktopProbe(FakeDesktop *self, PermissionCapability capability)
    {
        if (self->probeDelay > Duration::zero()) {
            auto waiting = sleep(self->scheduler, self->probeDelay);
            co_await waiting;
        }
        co_return self->probe(capability);
    }
    static QCoro::Task<PermissionStatus> delayedCheck(FakeDesktop *self, PermissionCapability capability)
    {
        if (self->checkDelay > Duration::zero()) {
            auto waiting = sleep(self->scheduler, self->checkDelay);
            co_await waiting;
        }
        co_return self->probe(capability);
    }
    static QCoro::Task<bool> notificationsRequest(FakeDesktop *self)
    {
        self->requests.push_back(PermissionCapability::notifications);
        auto waiting = sleep(self->scheduler, self->requestDelay);
        co_await waiting;
        co_return self->notificationsAnswer;
    }
    // `answer` is a pointer to member and not a value, so it is looked up after the delay and a
    // test can still change the answer while the request is pending.
    static QCoro::Task<PermissionStatus> statusRequest(FakeDesktop *self, PermissionCapability capability,
                                                       PermissionStatus FakeDesktop::*answer)
    {
        self->requests.push_back(capability);
        auto waiting = sleep(self->scheduler, self->requestDelay);
        co_await waiting;
        co_return self->*answer;
    }
    static QCoro::Task<bool> contactsRequest(FakeDesktop *self)
    {
        self->requests.push_back(PermissionCapability::contacts);
        auto waiting = sleep(self->scheduler, self->requestDelay);
        co_await waiting;
        // Thrown after the delay, so the failure arrives with the request in flight; the task
        // stores the exception and rethrows it where the manager awaits it.
        if (self->contactsRequestFails)
            throw std::runtime_error("the contacts decision could not be saved");
        co_return self->contactsAnswer;
    }
};

// Members are destroyed in reverse order of declaration: the manager first, then the desktop,
// whose destructor still needs the scheduler, and the directory last. Declaring `manager` before
// `desktop`, or `scheduler` after it, would break that teardown.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        makeManager();
        center.addObserver(NotificationName::nativeToolPermissionsChanged, nullptr, [this](const Notification &) { ++toolPosts; });
    }

    QString defaultsPath() const { return dir.path() + QStringLiteral("/defaults.json"); }

    void makeManager()
    {
        // Ends the old manager before the next is built; assignment alone would construct the
        // second while the first still lived. Statuses start over at unknown, while the defaults
        // and the desktop's records remain.
        manager.reset();
        manager = std::make_unique<PermissionsManager>(desktop.dependencies(defaults, center));
    }

    // The defaults as a later launch reads them from the file.
    std::unique_ptr<UserDefaults> reread() const { return std::make_unique<UserDefaults>(defaultsPath()); }

    void setProbe(PermissionCapability capability, PermissionStatus status) { desktop.probes[capability] = status; }

    // Stores `status` for `capability` the way the app learns it.
    void storeStatus(PermissionCapability capability, PermissionStatus status)
    {
        // The probe is set first because the default branch runs a full check that reads it. The
        // other branches write the status directly and only keep the probe in agreement. For
        // accessibility and screen recording, the full check has its answer in time only while
        // probeDelay is zero.
        setProbe(capability, status);
        switch (capability) {
        case PermissionCapability::notifications: manager->setNotificationStatus(status); break;
        case PermissionCapability::microphone: manager->setMicrophoneStatus(status); break;
        case PermissionCapability::systemAudio: manager->setSystemAudioStatus(status); break;
        case PermissionCapability::speechRecognition: manager->setSpeechRecognitionStatus(status); break;
        default: manager->checkAllPermissions(); break;
        }
        ASSERT_EQ(manager->status(capability), status);
    }

    void advance(Duration by)
    {
        scheduler.advance(by);
        zelm::test::drainQueued(&scheduler);
    }

    QTemporaryDir dir;
    VirtualScheduler scheduler;
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
    NotificationCenter center;
    FakeDesktop desktop{scheduler};
    int toolPosts = 0;
    std::unique_ptr<PermissionsManager> manager;
};

} // namespace zelm::permissions::test
