#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <functional>

namespace zelm::searchpanel {

// The search page's engine page: every navigation is put to `decide`; a
// new window is never opened.
class SearchPanelPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

    std::function<bool(const QUrl &url, bool isMainFrame)> decide;

    // Document-start scripts, main frame only, in the page's own world.
    static QWebEngineScript script(const QString &name, const QString &source);
    // The continuity marks of a document that takes part in optional reloads.
    static QString continuityScript();
    // Marks the page as the desktop search panel's, hands it the session
    // token and theme (only on the web origin), and closes on Ctrl+K.
    static QString seedScript(const QString &seedJson);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
};

} // namespace zelm::searchpanel
