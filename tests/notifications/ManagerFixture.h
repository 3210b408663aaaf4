/*
 * Builds a NotificationManager on a real inbox store and realtime client, while its outward
 * effects land in vectors and counters that tests read back. SetUp lets the base class connect
 * first, then registers the approval functions, the navigation observer and the store, and creates
 * the manager last. Tests drive it through the backend, by changing a field and touching so that
 * the queries run again, or directly through badge() and sources(). The dependencies that are
 * lambdas read the fixture's fields when called, so a field changed in mid-test takes effect at
 * the next call.
 */
#pragma once

// The notification manager on the stand-in backend, with a recording
// tray/launcher label, a recording system badge and the fake desktop
// notification service.
#include "FakeDesktopNotifications.h"
#include "NotificationsFixture.h"

#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "notifications/NotificationManager.h"

#include <map>
#include <vector>

namespace zelm::notifications::test {

// As this is a free function, the pointer and the count are copied into the coroutine frame and do
// not depend on the lambda that made the call. The vector itself has to outlive the task.
inline QCoro::Task<void> recordSystem(std::vector<std::int64_t> *calls, std::int64_t count)
{
    calls->push_back(count);
    co_return;
}

class ManagerFixture : public NotificationsFixture {
protected:
    using Access = NotificationInboxStore::AccessState;
    using Label = std::optional<std::int64_t>;

    void SetUp() override
    {
        NotificationsFixture::SetUp();
        backend.addAction(QStringLiteral("notifications/localApproval:shouldDeliver"), [this](const standin::Call &call) {
            const QString id = QString::fromStdString(*call.args.find("approvalId")->string());
            ++eligibilityCalls[id];
            if (eligibility)
                return eligibility(id);
            return AnyCodable(true);
        });
        // The lambda keeps the bare pointer by value, which stays valid after the loop because it
        // points to a string literal. A decision is recorded before failDecision is looked at, so
        // refused ones appear in decisions too.
        for (const char *path : {"approvals/mutations:approveAction", "approvals/mutations:rejectAction"}) {
            backend.addMutation(QString::fromLatin1(path), [this, path](const standin::Call &call) {
                decisions.push_back({QString::fromLatin1(path), call.args});
                if (failDecision)
                    throw standin::FunctionError{"Approval already decided", std::nullopt};
                return AnyCodable();
            });
        }
        center.addObserver(NotificationName::navigateInWebView, nullptr, [this](const Notification &n) {
            navigations.push_back(n.userInfo.value(QStringLiteral("path")).toString());
        });
        store = makeInboxStore();
        NotificationManager::Dependencies deps;
        deps.client = [this]() -> realtime::ConvexClient & { return *client; };
        deps.captureLifetime = [this] { return generation->capture(); };
        deps.inbox = store.get();
        deps.analytics = analyticsSink();
        deps.applyLabel = [this](Label label) { labels.push_back(label); };
        deps.applySystem = [this](std::int64_t count) { return recordSystem(&systemCalls, count); };
        // This virtual call happens during SetUp, so a derived fixture that returns its own
        // service must have it ready before calling this SetUp.
        deps.desktop = desktopService();
        deps.isAppActive = [this] { return appActive; };
        deps.currentPath = [this] { return currentPath; };
        deps.center = &center;
        deps.bringForward = [this] { ++forwards; };
        deps.attributionSupported = [this] { return attributionSupported; };
        deps.foregroundSessionId = [this] { return foregroundSessionId; };
        manager = std::make_unique<NotificationManager>(std::move(deps), clock);
        // Connected after construction, so a change signalled by the constructor would not be
        // recorded. The connection ends with the manager.
        QObject::connect(manager.get(), &NotificationManager::badgeCountChanged,
                         [this](std::int64_t count) { changes.push_back(count); });
    }
    void TearDown() override
    {
        // The recorders are declared after the manager and would be destroyed before it, so it has
        // to go here, while its callbacks still have somewhere to write. The store follows,
        // because the manager holds only a raw pointer to it.
        manager.reset();
        store.reset();
        NotificationsFixture::TearDown();
    }

    // The desktop's notification service the manager shows on.
    virtual platform::DesktopNotifications *desktopService() { return &desktop; }

    auth::AnalyticsSink analyticsSink()
    {
        return auth::AnalyticsSink(
            [this](const QString &message, auth::AnalyticsSink::Level, const QString &subsystem,
                   const auth::AnalyticsSink::Metadata &metadata) {
                // Checked on every message, so a log under another subsystem fails whichever test
                // caused it. Message and metadata are pushed together and share an index.
                EXPECT_EQ(subsystem, QStringLiteral("notifications"));
                appLogs.push_back(message);
                appLogMetadata.push_back(metadata);
            },
            [this](const QString &name, const auth::AnalyticsSink::Metadata &metadata) {
                events.push_back(name);
                eventMetadata.push_back(metadata);
            });
    }

    bool logged(const QString &message) const
    {
        return std::find(appLogs.begin(), appLogs.end(), message) != appLogs.end();
    }

    BadgeSources &sources() { return manager->badgeSources(); }
    // Feeds the badge sources directly and leaves the store as it is, so the access shown here can
    // differ from the store's own.
    void showInbox(Access access, std::optional<NotificationInboxSnapshot> snapshot = std::nullopt)
    {
        sources().receiveInbox(access, snapshot);
    }
    // The system badge calls run a turn later.
    void turn() { clock.runDue(); }
    void setPendingCount(AnyCodable value)
    {
        pendingCount = std::move(value);
        touch();
    }
    void setApprovals(const char *json)
    {
        approvals = AnyCodable::fromJson(json);
        touch();
    }

    struct Decision {
        QString path;
        AnyCodable args;
    };

    zelm::test::FakeDesktopNotifications desktop;
    NotificationCenter center;
    std::vector<QString> navigations;
    int forwards = 0;
    std::optional<bool> attributionSupported = true;
    std::optional<QString> foregroundSessionId;
    std::vector<Decision> decisions;
    bool failDecision = false;
    std::unique_ptr<NotificationInboxStore> store;
    std::unique_ptr<NotificationManager> manager;
    std::vector<Label> labels;
    std::vector<std::int64_t> systemCalls;
    std::vector<std::int64_t> changes;
    std::vector<QString> appLogs;
    std::vector<auth::AnalyticsSink::Metadata> appLogMetadata;
    std::vector<QString> events;
    std::vector<auth::AnalyticsSink::Metadata> eventMetadata;
    std::function<AnyCodable(const QString &)> eligibility;
    std::map<QString, int> eligibilityCalls;
    bool appActive = false;
    QString currentPath = QStringLiteral("/");
};

} // namespace zelm::notifications::test
