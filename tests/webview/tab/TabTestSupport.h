/*
 * Puts fakes behind the tab's bridge interfaces and lets a test steer and observe them through
 * plain fields. SetUp installs pointers to the fakes; the test then sets fields such as the token
 * or the view factory, builds a tab, moves the virtual scheduler and reads the counters and lists.
 * The fakes read the fields when called, so a change in mid-test counts from the next call.
 */
#pragma once

// A fresh service root, recorded crash reports and counting service hooks
// for each tab test; the web-view factory hook is the test's choice.
#include "RecordingCrashReporter.h"

#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <optional>

namespace zelm::webview::test {

class TabFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        reporter = &zelm::test::RecordingCrashReporter::installShared();
        WebViewTabBridges bridges;
        bridges.voicePanel = &voicePanel;
        bridges.dictation = &dictation;
        bridges.webViews = &fixtureWebViews;
        bridges.session = &fixtureSession;
        bridges.reloads = &fixtureReloads;
        bridges.navigation = &fixtureNavigation;
        bridges.resume = &fixtureResume;
        // The installed pointers lead into this fixture object, so they hold only until TearDown
        // replaces them with an empty set.
        webview::WebViewTabBridges::install(bridges);
    }

    void TearDown() override
    {
        webview::WebViewTabBridges::install({});
        // Timers due within 120 virtual seconds run now, while the members they may refer to still
        // exist. The bridges are emptied first, so late callbacks that look them up find no fakes.
        scheduler.advance(std::chrono::seconds(120));
    }

    // Real pages: virtual time moves on with the real clock meanwhile.
    bool runRealTimeUntil(const std::function<bool()> &done, std::chrono::milliseconds cap = zelm::test::waitBound)
    {
        return zelm::test::pumpUntil(scheduler, done, cap, zelm::test::VirtualTime::followsRealTime);
    }

    // Counts the main document's changes.
    struct CountingVoicePanel final : VoicePanelBridge {
        int changes = 0;
        bool isMainRequest(const BridgeBody &) const override { return false; }
        void mainMessage(const BridgeBody &) override {}
        void cardPresence(WebViewTab *, const CardPresence &, bool) override {}
        void mainDocumentDidChange() override { ++changes; }
    };
    // A dictation into `target` while set; counts its cancels.
    struct TargetedDictation final : DictationBridge {
        const QObject *target = nullptr;
        int cancels = 0;
        bool available() const override { return false; }
        // The null check matters while `target` is unset: a null view would otherwise equal the
        // null target and pass for a dictation in progress.
        bool targets(const QObject *view) const override { return view && view == target; }
        void start(QObject *) override {}
        void stop() override {}
        void cancel() override { ++cancels; }
    };

    // The tab's plumbing, one fake per interface, over the fields below.
    struct FixtureWebViews final : TabWebViews {
        explicit FixtureWebViews(TabFixture &f) : f(f) {}
        TabFixture &f;
        PromiseDropWebView *make(const QString &tabId, bool usesDesktopShell, const QUrl &origin,
                                 const std::optional<QString> &token) override
        {
            // engineWebViews wins over makeView. With neither set the result is a null view; the
            // check below is needed because calling an empty std::function throws.
            if (f.engineWebViews)
                return makeEngineTabWebView(tabId, usesDesktopShell, origin, token);
            return f.makeView ? f.makeView() : nullptr;
        }
        bool interfaceIsMessaging() const override { return f.messaging; }
    };
    struct FixtureSession final : TabSession {
        explicit FixtureSession(TabFixture &f) : f(f) {}
        TabFixture &f;
        std::optional<QString> token() const override { return f.token; }
        bool signedIn() const override { return f.signedIn; }
    };
    struct FixtureReloads final : TabReloads {
        explicit FixtureReloads(TabFixture &f) : f(f) {}
        TabFixture &f;
        void requestOptional(QWebEngineView *, const QString &documentID, const QString &reason,
                             std::function<bool()> isCurrent, std::function<void(std::optional<QImage>)> retain,
                             std::function<void(const QString &)> reload) override
        {
            // Nothing is retained or reloaded here. The callbacks are kept for the test to run
            // when it wants, and the view argument is not recorded. The braces fill OptionalReload
            // by position, so their order must match its fields.
            f.optionalReloads.push_back({documentID, reason, isCurrent, retain, reload});
        }
        // Only counts: entries already in optionalReloads stay there, with their callbacks still
        // callable.
        void cancelOptional(QWebEngineView *) override { ++f.optionalReloadCancels; }
        void recordWebIntent(const QString &, const QString &) override {}
    };
    struct FixtureNavigation final : TabNavigation {
        explicit FixtureNavigation(TabFixture &f) : f(f) {}
        TabFixture &f;
        void openInBrowser(const QUrl &url) override { f.opened << url; }
        void openInDesktopHandler(const QUrl &url) override
        {
            // Without a hook the URL is dropped; it does not land in `opened`, which holds browser
            // requests only.
            if (f.onDesktopHandler)
                f.onDesktopHandler(url);
        }
        void webSessionLost(const QString &route) override { f.lostRoutes << route; }
        void requestSignOut() override { ++f.signOuts; }
        void recordingUploadDidNavigate() override { ++f.uploadNavigations; }
    };
    struct FixtureResume final : TabResume {
        explicit FixtureResume(TabFixture &f) : f(f) {}
        TabFixture &f;
        QString foregroundSessionScript() const override
        {
            return f.foregroundSessionScript ? f.foregroundSessionScript() : QString();
        }
        bool isAppActive() const override { return true; }
        bool isRecorderIdle() const override { return true; }
        QCoro::Task<std::optional<bool>> waitForHealthProbeReadiness(ResumeProbeReason, CancellationToken) override
        {
            return readyAtOnce();
        }
        // A coroutine without a co_await, so its task is complete when it is returned. The result
        // is an engaged optional holding false, which is not the same as nullopt. Being static, it
        // keeps no reference to the fixture in its frame.
        static QCoro::Task<std::optional<bool>> readyAtOnce() { co_return std::optional<bool>(false); }
    };

    struct OptionalReload {
        QString documentID, reason;
        std::function<bool()> isCurrent;
        std::function<void(std::optional<QImage>)> retain;
        std::function<void(const QString &)> reload;
    };

    // Declared first and so destroyed last: the scheduler, the fakes and the stored callbacks go
    // before the service root does.
    ServiceRoot root;
    zelm::test::RecordingCrashReporter *reporter = nullptr;
    VirtualScheduler scheduler;
    WebAppOrigin origin{QStringLiteral("https://app.example")};
    // The test's web views; the engine's own ones with `engineWebViews`.
    std::function<PromiseDropWebView *()> makeView;
    bool engineWebViews = false;
    std::function<void(const QUrl &)> onDesktopHandler;
    std::function<QString()> foregroundSessionScript;
    std::optional<QString> token = QStringLiteral("tok-123");
    bool signedIn = true;
    bool messaging = false;
    int uploadNavigations = 0;
    CountingVoicePanel voicePanel;
    TargetedDictation dictation;
    int optionalReloadCancels = 0;
    int signOuts = 0;
    QStringList lostRoutes;
    QList<QUrl> opened;
    std::vector<OptionalReload> optionalReloads;
    // The fakes only bind a reference to the fixture in their constructors, which is why *this can
    // be passed while the fixture is still being built.
    FixtureWebViews fixtureWebViews{*this};
    FixtureSession fixtureSession{*this};
    FixtureReloads fixtureReloads{*this};
    FixtureNavigation fixtureNavigation{*this};
    FixtureResume fixtureResume{*this};
};

} // namespace zelm::webview::test
