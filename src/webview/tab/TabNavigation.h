#pragma once

#include <QString>
#include <QUrl>

namespace zelm::webview {

// Where a tab's navigation leads outside the tab: leaving links, a lost web
// session, sign-out, and the recording upload that watches navigations.
// Main thread.
class TabNavigation {
public:
    virtual ~TabNavigation() = default;

    virtual void openInBrowser(const QUrl &url) = 0;
    // A clicked mailto: or tel: link.
    virtual void openInDesktopHandler(const QUrl &url) = 0;
    // The web application lost its web session on `route`.
    virtual void webSessionLost(const QString &route) = 0;
    virtual void requestSignOut() = 0;
    virtual void recordingUploadDidNavigate() = 0;
};

} // namespace zelm::webview
