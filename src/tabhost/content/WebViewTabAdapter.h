#pragma once

#include "tabhost/handshake/ContentTabHost.h"
#include "tabhost/host/HostedTab.h"

#include "core/Clock.h"
#include "webview/policy/WebAppOrigin.h"

#include <QObject>

#include <memory>

namespace zelm::webview {
class WebViewTab;
}

namespace zelm::tabhost {

// One web view tab as the tab host and the main content view see it: the
// adapter owns the tab, so dropping the host's last reference ends the tab
// and its web view. Main thread.
class WebViewTabAdapter final : public QObject, public HostedTab, public ContentTab {
    Q_OBJECT

public:
    explicit WebViewTabAdapter(std::unique_ptr<webview::WebViewTab> tab, QObject *parent = nullptr);
    ~WebViewTabAdapter() override;

    // Builds tabs on `scheduler` for `origin` (the build's web application
    // when none); the interface state of the moment picks the shell.
    static HostedTabFactory factory(Scheduler &scheduler = Scheduler::system(),
                                    std::optional<webview::WebAppOrigin> origin = std::nullopt);

    webview::WebViewTab &tab() const { return *m_tab; }
    // The adapter holding `tab` among `tabs`, if any.
    static WebViewTabAdapter *of(HostedTab *tab) { return dynamic_cast<WebViewTabAdapter *>(tab); }

    // Both seams.
    QString id() const override;
    QString path() const override;

    // HostedTab.
    void setPath(const QString &path) override;
    void navigateIfNeeded() override;
    void prepareForRemoval() override;
    void goBack() override;
    void goForward() override;
    void reload(const QString &reason) override;
    void requestOptionalReload(const QString &reason, const std::optional<QString> &documentID) override;
    void openComposerOverlay(const std::optional<QString> &view, const std::optional<QString> &initialInput) override;
    void openCommandPalette(const std::optional<QString> &query) override;
    void openCreateTeam() override;
    void setUiPref(const QString &key, bool value) override;
    void applyTheme(const QString &theme) override;
    bool hasPendingDesktopCommands() const override;
    // The page's events drop repeats and forget the last push when a new
    // document commits, so the next push after it always goes out.
    void setDocumentHidden(bool hidden) override;
    WallTime lastFullLoadAt() const override;
    void refreshRecordingStateBridge() override;
    QWidget *view() const override;

    // ContentTab.
    bool canGoBack() const override;
    bool canGoForward() const override;
    void setCurrentTitle(const QString &title) override;
    void setBootstrapTelemetry(std::shared_ptr<auth::WebBootstrapTelemetry> record) override;
    bool hasCompletedDocumentLoad() const override;
    bool isWebViewLoading() const override;
    bool desktopStartupReady() const override;
    long desktopDocumentGeneration() const override;
    bool desktopStartupFailed() const override;
    void setDesktopStartupFailed(bool failed) override;
    bool desktopRecoveryShowsProgress() const override;
    void setDesktopRecoveryShowsProgress(bool shows) override;
    void newDesktopMessage() override;

private:
    std::unique_ptr<webview::WebViewTab> m_tab;
};

} // namespace zelm::tabhost
