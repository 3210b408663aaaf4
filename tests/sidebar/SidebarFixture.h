/*
 * Gives a test a signed-in sidebar model on a real RealtimeClient that talks to a StandInBackend
 * in the same process. SetUp starts the backend, registers its functions and calls signIn, which
 * builds the client and then the model. The model reaches the outside through the lambdas of
 * dependencies, so a test steers it by setting path or attribution and reads the outcome in
 * navigations. Client and model take their time from clock, so waiting means pumping or advancing
 * it.
 */
#pragma once

// The sidebar's model against the stand-in service over loopback, a real
// realtime client on a virtual clock, and a defaults file in a temporary
// folder.
#include "RealtimeTestSupport.h"
#include "SidebarStandIn.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"

#include "backend/realtime/RealtimeClient.h"
#include "core/UserDefaults.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/SidebarThreadPrefs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace zelm::sidebar::test {

using zelm::test::pumpUntil;

class SidebarFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the test body, but GoogleTest still runs TearDown, which copes with
        // a null model and client.
        ASSERT_TRUE(backend.listen());
        standIn = std::make_unique<SidebarStandIn>(backend);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        signIn(QStringLiteral("alice"));
    }

    void TearDown() override
    {
        // The model goes first, while the client and the fields its callbacks use still exist; the
        // rounds below then run leftover events and due clock work before the client goes.
        model.reset();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.runDue();
        }
        client.reset();
    }

    void signIn(const QString &subject)
    {
        // Its client callback returns client.get(), so the old model has to go before the client
        // is replaced.
        model.reset();
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The token's times come from the real clock, not the virtual one, with 10 seconds of
        // slack before now.
        client->setAuthToken(standin::StandInBackend::makeToken(subject, now - 10, now + 3600));
        model = std::make_unique<SidebarModel>(dependencies(), prefs, clock);
    }

    SidebarModel::Dependencies dependencies()
    {
        SidebarModel::Dependencies deps;
        deps.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        deps.currentPath = [this] { return path; };
        deps.navigate = [this](const QString &to) { navigations << to; };
        deps.navigateToThread = [this](const QString &id, const std::optional<QString> &) {
            navigations << QStringLiteral("thread:") + id;
        };
        deps.toggleQuickLaunch = [this] { navigations << QStringLiteral("quick-launch"); };
        // Only /invite gains the query; /share, for one, comes back unchanged.
        deps.inviteRoute = [](const QString &p) {
            return p == QLatin1String("/invite") ? p + QStringLiteral("?invite_source=native_navigation") : p;
        };
        deps.attributionSupported = [this] { return attribution; };
        deps.foregroundSessionId = [] { return std::optional<QString>(QStringLiteral("episode-1")); };
        deps.defaults = defaults.get();
        return deps;
    }

    // Every call sent so far has been answered and its results handled.
    void settle()
    {
        realtime::testing::await(clock, client->action(QStringLiteral("test:ping"), {}));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }

    // Entries read id=title, such as "t1=Trip", while pinnedIds gives the ids alone.
    QStringList recentIds() const
    {
        QStringList ids;
        for (const SidebarThread &t : model->recentThreads())
            ids << t._id + QLatin1Char('=') + t.title;
        return ids;
    }
    QStringList pinnedIds() const
    {
        QStringList ids;
        for (const SidebarThread &t : model->pinnedThreads())
            ids << t._id;
        return ids;
    }

    VirtualScheduler clock;
    standin::StandInBackend backend;
    std::unique_ptr<SidebarStandIn> standIn;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    SidebarThreadPrefs prefs;
    std::unique_ptr<realtime::RealtimeClient> client;
    std::unique_ptr<SidebarModel> model;
    QString path = QStringLiteral("/");
    QStringList navigations;
    std::optional<bool> attribution = true;
};

} // namespace zelm::sidebar::test
