#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zelm::auth {
class WebBootstrapTelemetry;
}

namespace zelm::tabhost {

// What the main content view, its load handshake and the navigation state
// need of one hosted tab. The tab host's tabs are adapted to it. Main thread.
class ContentTab {
public:
    virtual ~ContentTab() = default;

    virtual QString id() const = 0;
    virtual QString path() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void setCurrentTitle(const QString &title) = 0;

    // The record of the first web bootstrap; the tab finishes it when its
    // document load ends.
    virtual void setBootstrapTelemetry(std::shared_ptr<auth::WebBootstrapTelemetry> record) = 0;
    virtual bool hasCompletedDocumentLoad() const = 0;
    // The tab's web view is loading.
    virtual bool isWebViewLoading() const = 0;

    // Desktop-shell document startup and recovery.
    virtual bool desktopStartupReady() const = 0;
    virtual long desktopDocumentGeneration() const = 0;
    virtual bool desktopStartupFailed() const = 0;
    virtual void setDesktopStartupFailed(bool failed) = 0;
    virtual bool desktopRecoveryShowsProgress() const = 0;
    virtual void setDesktopRecoveryShowsProgress(bool shows) = 0;
    virtual void newDesktopMessage() = 0;
};

// An activation remembered while nobody was signed in.
struct PendingActivation {
    QString tabId;
    QString path;
    bool operator==(const PendingActivation &) const = default;
};

// What they need of the tab host. Main thread.
class ContentTabHost {
public:
    virtual ~ContentTabHost() = default;

    virtual std::vector<ContentTab *> tabs() const = 0;
    virtual ContentTab *activeTab() const = 0;
    // The host's path-to-identifier rule.
    virtual QString tabIdForPath(const QString &path) const = 0;
    // The activated tab, or none when the activation was deferred or dropped.
    virtual ContentTab *activate(const QString &tabId, const QString &path) = 0;
    virtual std::optional<PendingActivation> takePendingActivation() = 0;
    virtual void replayPendingComposerIfAny() = 0;

    virtual bool canReuseAuthenticatedTabs() const = 0;
    virtual bool recordAuthenticatedSession(unsigned long long expectedGeneration) = 0;

    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void setUiPref(const QString &key, bool value) = 0;
};

} // namespace zelm::tabhost
