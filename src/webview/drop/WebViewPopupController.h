#pragma once

#include "webview/drop/WebViewJavaScriptDialogPresenter.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace zelm::webview {

class WebViewTabPage;

// A small native window for a window the page opened (a blank-target link
// or window.open). Every page, on any host, loads inside it.
class WebViewPopupController : public QObject {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 420, maximumWidth = 1200, defaultWidth = 720;
    static constexpr int minimumHeight = 320, maximumHeight = 900, defaultHeight = 720;

    // The page's requested size clamped into the bounds; the default when the
    // page gave none (0 or less).
    static int boundedDimension(int requested, int defaultValue, int minimum, int maximum);

    WebViewPopupController(QWebEngineProfile *profile, QWidget *parentWindow,
        std::shared_ptr<JavaScriptDialogs> dialogs);
    ~WebViewPopupController() override;

    void show();
    void close();

    QWebEnginePage *page() const;
    QWidget *popupWindow() const { return m_window; }
    bool hasClosed() const { return m_hasClosed; }
    bool hasCommittedDocument() const { return m_hasCommittedDocument; }

    // Nested pop-ups, with this pop-up's window as their parent.
    std::function<QWebEnginePage *(QWidget *parentWindow)> createPopup;
    // Told once, when the window closes.
    std::function<void()> onClose;
    // Hands a download to the tab's download handling.
    std::function<void(QWebEngineDownloadRequest *)> configureDownload;

    // A download started by this pop-up: the tab runs it; a window opened
    // only to deliver a file then closes.
    void handOffDownload(QWebEngineDownloadRequest *download);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyRequestedGeometry(const QRect &geometry);
    void centerOverParent();
    void windowWillClose();

    // The parent window may take the window down with it.
    QPointer<QWidget> m_window;
    QPointer<QWebEngineView> m_view;
    QPointer<WebViewTabPage> m_page;
    QPointer<QWidget> m_parentWindow;
    bool m_hasClosed = false;
    bool m_hasCommittedDocument = false;
};

// The tab's open pop-ups (each kept alive until its window closes), and the
// factory its page hands new windows to.
class WebViewPopupControllers : public QObject {
    Q_OBJECT
public:
    WebViewPopupControllers(QWebEngineProfile *profile, std::shared_ptr<JavaScriptDialogs> dialogs,
        QObject *parent = nullptr);
    ~WebViewPopupControllers() override;

    QWebEnginePage *createPopup(QWidget *parentWindow);
    // Closes every pop-up (the tab is going away).
    void closeAll();
    std::size_t count() const { return m_controllers.size(); }
    QList<WebViewPopupController *> controllers() const;
    // The tab's download handling, for downloads that pop-ups start.
    void setDownloadHandler(std::function<void(QWebEngineDownloadRequest *)> handler)
    {
        m_downloadHandler = std::move(handler);
    }
    // True when the download belongs to one of these pop-ups (it is then
    // handed off); the profile's download handling asks this first.
    bool handOffDownload(QWebEngineDownloadRequest *download);

signals:
    void popupOpened(zelm::webview::WebViewPopupController *controller);

private:
    QWebEngineProfile *m_profile;
    std::shared_ptr<JavaScriptDialogs> m_dialogs;
    std::function<void(QWebEngineDownloadRequest *)> m_downloadHandler;
    std::map<WebViewPopupController *, std::unique_ptr<WebViewPopupController, void (*)(WebViewPopupController *)>>
        m_controllers;
};

} // namespace zelm::webview
