#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zelm::webview {

class PromiseDropWebView;

// Where a tab's web view comes from, and which interface a new tab takes.
// Main thread.
class TabWebViews {
public:
    virtual ~TabWebViews() = default;

    // The tab's web view, built for the tab; null leaves the tab without one.
    virtual PromiseDropWebView *make(const QString &tabId, bool usesDesktopShell, const QUrl &webAppOrigin,
                                     const std::optional<QString> &sessionToken) = 0;
    // Whether the desktop interface is the messaging one: a tab not told
    // otherwise uses the desktop shell then.
    virtual bool interfaceIsMessaging() const = 0;
};

// The engine's web view for a tab, with the foreground session script and
// dictation's availability of the installed areas.
PromiseDropWebView *makeEngineTabWebView(const QString &tabId, bool usesDesktopShell, const QUrl &webAppOrigin,
                                         const std::optional<QString> &sessionToken);

} // namespace zelm::webview
