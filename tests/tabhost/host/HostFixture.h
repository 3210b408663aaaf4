/*
 * Builds a tab host whose surroundings are all under the test's control. The dependencies are
 * callbacks into the fixture: some read flags such as signedIn at the moment of the call, others
 * count or record what the host did. Tabs come from makeTab as fakes and are kept in a list of
 * their own. Timers run on the virtual scheduler, while queued work needs runLater().
 */
#pragma once

#include "FakeTab.h"

#include "tabhost/host/WebViewTabHost.h"

#include "auth/websession/WebSessionGeneration.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelm::tabhost::test {

// A host over fake tabs and recorded neighbours, with its log captured.
class HostFixture : public ::testing::Test {
protected:
    using Metadata = WebViewTabHost::Metadata;

    void SetUp() override
    {
        // Set before the host is made, so messages from its construction are captured too.
        Logger::setSink([this](Logger::Level, const char *category, const QString &message) {
            // Wrapping the category compares its text. Comparing the bare pointers would not.
            if (QByteArray(category) == "webview-tab-host")
                log << message;
        });
        host = makeHost();
    }

    void TearDown() override
    {
        // The host goes first. Queued events and timers due within a minute then run while the
        // fixture's members still exist. The sink is cleared last because it is global and
        // captures this fixture.
        host.reset();
        QCoreApplication::processEvents();
        scheduler.advance(std::chrono::minutes(1));
        Logger::setSink({});
    }

    WebViewTabHost::Dependencies dependencies()
    {
        WebViewTabHost::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.generation = &generation;
        deps.makeTab = [this](const QString &id, const QString &path) {
            // The current virtual time becomes the tab's last full load, so a test can age a tab
            // by advancing the scheduler.
            auto tab = std::make_shared<FakeTab>(id, path, scheduler.wallNow());
            // Holds a second reference, so a test can still inspect a tab after the host has
            // dropped it.
            made.push_back(tab);
            return tab;
        };
        deps.isSignedIn = [this] { return signedIn; };
        deps.isMessaging = [this] { return messaging; };
        deps.didNavigate = [this] { ++didNavigate; };
        deps.mainDocumentDidChange = [this] { ++mainDocumentChanges; };
        deps.resetReloadCoordinator = [this] { ++reloadCoordinatorResets; };
        deps.tearDownPanels = [this] { ++panelTearDowns; };
        deps.applyPanelTheme = [this](const QString &theme) { panelThemes << theme; };
        deps.isRecorderBusy = [this] { return recorderBusy; };
        deps.mainWindowVisible = [this] { return windowVisible; };
        deps.track = [this](const QString &name, const Metadata &metadata) { tracked.push_back({name, metadata}); };
        deps.notifications = &notifications;
        return deps;
    }

    // Virtual so that a derived fixture can build its host differently. SetUp() runs after
    // construction, so it already calls the override.
    virtual std::unique_ptr<WebViewTabHost> makeHost() { return std::make_unique<WebViewTabHost>(dependencies()); }

    // The cast is valid because makeTab creates nothing but FakeTab objects.
    FakeTab *fake(const std::shared_ptr<HostedTab> &tab) { return static_cast<FakeTab *>(tab.get()); }
    // Returns null when no open tab has this id, so check tabIds() before using the result.
    FakeTab *tab(const QString &id)
    {
        for (const auto &t : host->tabs())
            if (t->id() == id)
                return fake(t);
        return nullptr;
    }
    QStringList tabIds() const
    {
        QStringList ids;
        for (const auto &t : host->tabs())
            ids << t->id();
        return ids;
    }
    // Derives the tab id from the path as the host does, so opening the same path again activates
    // the existing tab.
    std::shared_ptr<HostedTab> open(const QString &path) { return host->activate(WebViewTabHost::tabId(path), path); }
    static void runLater()
    {
        // Handling one event may queue another, so a few passes are made. The virtual clock does
        // not move here.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    VirtualScheduler scheduler;
    auth::WebSessionGeneration generation;
    NotificationCenter notifications;
    bool signedIn = true;
    bool messaging = false;
    bool recorderBusy = false;
    bool windowVisible = true;
    int didNavigate = 0;
    int mainDocumentChanges = 0;
    int reloadCoordinatorResets = 0;
    int panelTearDowns = 0;
    QStringList panelThemes;
    std::vector<std::pair<QString, Metadata>> tracked;
    std::vector<std::shared_ptr<FakeTab>> made;
    QStringList log;
    // Declared last so that it is destroyed first, as its callbacks and pointers refer to the
    // members above.
    std::unique_ptr<WebViewTabHost> host;
};

} // namespace zelm::tabhost::test
