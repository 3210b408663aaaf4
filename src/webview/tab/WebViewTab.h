/*
 * Holds what the rest of the application knows about one tab and offers the requests it can make
 * of it. Requests such as `navigateIfNeeded()` and `reload()` enter here; while a document starts,
 * commits, finishes or fails, the coordinator writes the outcome back through the setters.
 * Observed fields then tell their listeners by signal, whereas the unobserved ones have to be read
 * when needed. For a desktop-shell tab the document generation ties these together: it goes up
 * with each document navigation that begins, so late answers can be told from current ones.
 */
#pragma once

#include "auth/websession/WebBootstrapTelemetry.h"
#include "core/Clock.h"
#include "webview/bridge/CallNativeContext.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/policy/WebAppOrigin.h"

#include <QImage>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace zelm::webview {


// A forward declaration is enough here because the tab holds its coordinator by `unique_ptr` and
// hands it out by reference.
class WebViewTabCoordinator;

// One hosted document of the web application: its web view, its state as
// the rest of the application sees it (a signal per observed field, emitted
// only when the value changes) and its coordinator. Main thread.
class WebViewTab : public QObject {
    Q_OBJECT
public:
    // How a reload brings the document back.
    struct ReloadStrategy {
        enum class Kind { replaceCurrent, replaceCurrentStrippingFragment, recoverLastRequested, plainReload };
        // A default-constructed strategy is a plain reload with empty `url` and `fragment`, so
        // look at `kind` before using either of them.
        Kind kind = Kind::plainReload;
        QUrl url; // current, fragmentless or last requested
        QString fragment;
        bool operator==(const ReloadStrategy &) const = default;
    };
    using Snapshot = std::shared_ptr<const QImage>;
    using BootstrapTelemetry = std::shared_ptr<auth::WebBootstrapTelemetry>;

    // Without `usesDesktopShell`, the desktop interface state of this moment
    // decides. The first load starts at once unless base URL + path is not a
    // valid URL. `origin` defaults to the build's web application.
    WebViewTab(const QString &id, const QString &path, std::optional<bool> usesDesktopShell = std::nullopt,
               Scheduler &scheduler = Scheduler::system(), const WebAppOrigin &origin = WebAppOrigin::build());
    // Must stay defined in a source file that sees the full coordinator type: deleting through the
    // `unique_ptr` does not compile with the forward declaration alone.
    ~WebViewTab() override;

    const QString &id() const { return m_id; }
    bool usesDesktopShell() const { return m_usesDesktopShell; }
    // Null once the widget has been destroyed, which can happen before the tab itself goes; check
    // it at each use.
    PromiseDropWebView *webView() const { return m_webView.data(); }
    WebViewTabCoordinator &coordinator() const { return *m_coordinator; }
    const WebAppOrigin &origin() const { return m_origin; }

    // Observed fields.
    BootstrapTelemetry bootstrapTelemetry() const { return m_bootstrapTelemetry; }
    // Finishes an unfinished record it replaces as "cancelled"; always notifies.
    void setBootstrapTelemetry(BootstrapTelemetry telemetry);
    // Also the route the coordinator hands to the navigation policy with each request, so changing
    // it changes the context in which links are judged.
    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString currentTitle() const { return m_currentTitle; }
    void setCurrentTitle(const QString &title);
    bool canGoBack() const { return m_canGoBack; }
    void setCanGoBack(bool value);
    bool canGoForward() const { return m_canGoForward; }
    void setCanGoForward(bool value);
    // True from the start of a navigation until its document commits or fails. It is already false
    // while the committed document is still fetching the rest; `hasCompletedDocumentLoad()` covers
    // that later stage.
    bool isLoadingDocument() const { return m_isLoadingDocument; }
    void setLoadingDocument(bool value);
    // Cleared together with the failed flag when a new document starts. It comes back without a
    // new document if that navigation is cancelled and the old page was still usable.
    bool desktopStartupReady() const { return m_desktopStartupReady; }
    void setDesktopStartupReady(bool value);
    bool desktopStartupFailed() const { return m_desktopStartupFailed; }
    void setDesktopStartupFailed(bool value);
    bool desktopRecoveryShowsProgress() const { return m_desktopRecoveryShowsProgress; }
    void setDesktopRecoveryShowsProgress(bool value);
    // The image is shared and const, so readers can keep a copy of the pointer without copying
    // pixels; null means there is no snapshot.
    Snapshot desktopRecoverySnapshot() const { return m_desktopRecoverySnapshot; }
    void setDesktopRecoverySnapshot(Snapshot snapshot);
    // Cleared at commit rather than at the start of a navigation: until then the old document is
    // still on screen and a cancelled navigation can fall back to it.
    bool desktopHasUsableContent() const { return m_desktopHasUsableContent; }
    void setDesktopHasUsableContent(bool value);
    // Starts at 0, so the first desktop document navigation makes it 1. The page's message channel
    // reads it too and gets -1 once the tab is gone.
    qint64 desktopDocumentGeneration() const { return m_desktopDocumentGeneration; }
    // Every assignment (an equal value too) runs the document-change step.
    void setDesktopDocumentGeneration(qint64 value);
    // Goes through the setter, not the field, so that the document-change step runs as well.
    void incrementDesktopDocumentGeneration() { setDesktopDocumentGeneration(m_desktopDocumentGeneration + 1); }
    std::optional<CardPresence> desktopVoiceCardPresence() const { return m_voiceCardPresence; }
    void setDesktopVoiceCardPresence(const std::optional<CardPresence> &presence);
    std::optional<CardPresence> desktopPendingVoiceCardPresence() const { return m_pendingVoiceCardPresence; }
    void setDesktopPendingVoiceCardPresence(const std::optional<CardPresence> &presence);
    qint64 desktopVoicePresenceSequence() const { return m_voicePresenceSequence; }
    void setDesktopVoicePresenceSequence(qint64 value);

    // Unobserved fields.
    WallTime lastFullLoadAt() const { return m_lastFullLoadAt; }
    void setLastFullLoadAt(WallTime at) { m_lastFullLoadAt = at; }
    // False from the start of a navigation until `didFinish`, so a load that commits and then
    // fails leaves it false.
    bool hasCompletedDocumentLoad() const { return m_hasCompletedDocumentLoad; }
    void setHasCompletedDocumentLoad(bool value) { m_hasCompletedDocumentLoad = value; }
    // Cleared when a desktop navigation starts and set at its commit, or set again when a
    // cancelled navigation leaves the usable old document in place.
    bool desktopDocumentCommitted() const { return m_desktopDocumentCommitted; }
    void setDesktopDocumentCommitted(bool value) { m_desktopDocumentCommitted = value; }
    // Empty when no desktop navigation is recorded.
    std::optional<QUuid> desktopNavigationID() const { return m_desktopNavigationID; }
    std::optional<QUrl> desktopNavigationTarget() const { return m_desktopNavigationTarget; }
    std::optional<bool> lastPushedDocumentHidden() const;

    // Lifecycle.
    void prepareForRemoval();
    bool hasPendingDesktopCommands() const;
    void refreshRecordingStateBridge();

    // Requests and origin.
    QNetworkRequest authenticatedRequest(const QUrl &url) const;
    QNetworkRequest authenticatedReloadRequest(const QUrl &url) const;
    bool sameOriginAsWebApp(const QUrl &url) const { return m_origin.sameOriginAsWebApp(url); }
    std::optional<QString> webAppOrigin() const { return m_origin.webAppOrigin(); }

    // Navigation and reload.
    void navigateIfNeeded();
    void goBack();
    void goForward();
    void reload(const QString &reason);
    // `reason`: "deployment_update" or "bundle_age".
    void requestOptionalReload(const QString &reason, const std::optional<QString> &documentID = std::nullopt);
    // Static, so the choice rests on these three arguments alone and can be checked without a tab
    // or an engine.
    static ReloadStrategy reloadStrategy(const std::optional<QUrl> &currentURL,
                                         const std::optional<QUrl> &lastRequestedURL, bool hasLiveDocument);
    // The URL observer of a desktop-shell tab reports every new URL.
    void desktopRouteDidChange(const QUrl &url);
    void cancelDesktopNavigation();

    // Native-to-page events.
    void newDesktopMessage();
    void openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput);
    void openCommandPalette(const std::optional<QString> &query);
    void openCreateTeam();
    void setUiPref(const QString &key, bool value);
    void applyTheme(const QString &theme);
    void toggleDesktopSidebar();
    // The last value pushed belongs to one document. The coordinator invalidates it at commit,
    // because the new document has not been told anything yet.
    void setDocumentHidden(bool hidden);
    void invalidatePushedDocumentVisibility();
    void syncDesktopWindowState();

signals:
    // The signals carry no value: a listener reads the getter, and so gets the state at the time
    // it runs, which matters for queued connections.
    void bootstrapTelemetryChanged();
    void pathChanged();
    void currentTitleChanged();
    void canGoBackChanged();
    void canGoForwardChanged();
    void isLoadingDocumentChanged();
    void desktopStartupReadyChanged();
    void desktopStartupFailedChanged();
    void desktopRecoveryShowsProgressChanged();
    void desktopRecoverySnapshotChanged();
    void desktopHasUsableContentChanged();
    void desktopDocumentGenerationChanged();
    void desktopVoiceCardPresenceChanged();
    void desktopPendingVoiceCardPresenceChanged();
    void desktopVoicePresenceSequenceChanged();

private:
    void navigateDesktop(const QUrl &target, const std::optional<QUrl> &current);
    // Takes the id, both generations and the URLs by value, as they were when the script was sent,
    // so that the tab's present state can be compared with them when the answer arrives.
    void finishNavigateDesktop(QUuid id, qint64 documentGeneration, quint64 sessionGeneration,
                               std::optional<QUrl> current, QUrl target, std::optional<QVariant> result);
    void cancelComposerDelivery();
    std::optional<QUrl> viewURL() const;

    const QString m_id;
    // Fixed for the tab's life; the coordinator chooses between its desktop and plain handling by
    // it at each event.
    const bool m_usesDesktopShell;
    // Held by reference, so the scheduler has to outlive the tab. The origin below is the tab's
    // own copy.
    Scheduler &m_scheduler;
    const WebAppOrigin m_origin;
    BootstrapTelemetry m_bootstrapTelemetry;
    QString m_path;
    QString m_currentTitle;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_isLoadingDocument = false;
    WallTime m_lastFullLoadAt;
    bool m_hasCompletedDocumentLoad = false;
    // Guards against a destroyed widget but does not own it.
    QPointer<PromiseDropWebView> m_webView;
    std::unique_ptr<WebViewTabCoordinator> m_coordinator;
    bool m_desktopStartupReady = false;
    bool m_desktopStartupFailed = false;
    bool m_desktopRecoveryShowsProgress = false;
    Snapshot m_desktopRecoverySnapshot;
    bool m_desktopHasUsableContent = false;
    bool m_desktopDocumentCommitted = false;
    qint64 m_desktopDocumentGeneration = 0;
    std::optional<CardPresence> m_voiceCardPresence;
    std::optional<CardPresence> m_pendingVoiceCardPresence;
    qint64 m_voicePresenceSequence = 0;
    std::optional<QUuid> m_desktopNavigationID;
    std::optional<QUrl> m_desktopNavigationTarget;
    // Script completions hold this weakly.
    std::shared_ptr<WebViewTab *> m_self;
};

} // namespace zelm::webview
