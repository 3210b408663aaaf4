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
#include "webview/tab/WebViewTabServices.h"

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
        WebViewTabServices services;
        services.makeWebView = [this](const QString &, bool, const QUrl &,
                                      const std::optional<QString> &) -> PromiseDropWebView * {
            return makeView ? makeView() : nullptr;
        };
        services.sessionToken = [this] { return token; };
        services.sessionSignedIn = [this] { return signedIn; };
        services.interfaceIsMessaging = [this] { return messaging; };
        services.recordingUploadDidNavigate = [this] { ++uploadNavigations; };
        services.cancelOptionalReload = [this](QWebEngineView *) { ++optionalReloadCancels; };
        services.webSessionLost = [this](const QString &route) { lostRoutes << route; };
        services.requestSignOut = [this] { ++signOuts; };
        services.openInBrowser = [this](const QUrl &url) { opened << url; };
        services.requestOptionalReload = [this](QWebEngineView *, const QString &documentID, const QString &reason,
                                                std::function<bool()> isCurrent,
                                                std::function<void(std::optional<QImage>)> retain,
                                                std::function<void(const QString &)> reload) {
            optionalReloads.push_back({documentID, reason, isCurrent, retain, reload});
        };
        customize(services);
        WebViewTabServices::install(services);
        WebViewTabBridges bridges;
        bridges.voicePanel = &voicePanel;
        bridges.dictation = &dictation;
        webview::WebViewTabBridges::install(bridges);
    }

    void TearDown() override
    {
        WebViewTabServices::install({});
        webview::WebViewTabBridges::install({});
        scheduler.advance(std::chrono::seconds(120));
    }

    virtual void customize(WebViewTabServices &) {}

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
        bool targets(const QObject *view) const override { return view && view == target; }
        void start(QObject *) override {}
        void stop() override {}
        void cancel() override { ++cancels; }
    };

    struct OptionalReload {
        QString documentID, reason;
        std::function<bool()> isCurrent;
        std::function<void(std::optional<QImage>)> retain;
        std::function<void(const QString &)> reload;
    };

    ServiceRoot root;
    zelm::test::RecordingCrashReporter *reporter = nullptr;
    VirtualScheduler scheduler;
    WebAppOrigin origin{QStringLiteral("https://app.example")};
    std::function<PromiseDropWebView *()> makeView;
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
};

} // namespace zelm::webview::test
