#pragma once

#include "webview/drop/WebViewJavaScriptDialogPresenter.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineNewWindowRequest;
class QWebEngineProfile;
class QWidget;

namespace zelm::webview {

// The page of a tab (and of its pop-ups): JavaScript dialogs answered
// natively, the file chooser of main tabs, and new windows handed to the
// pop-up factory.
class WebViewTabPage : public QWebEnginePage {
    Q_OBJECT
public:
    // Makes the page a new window loads into; none refuses the window.
    using PopupFactory = std::function<QWebEnginePage *()>;

    explicit WebViewTabPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    void setDialogs(std::shared_ptr<JavaScriptDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    // The widget whose window dialogs are modal on.
    void setHostWidget(QWidget *widget) { m_host = widget; }
    void setPopupFactory(PopupFactory factory) { m_popupFactory = std::move(factory); }
    // Pop-ups offer no file chooser: their file inputs receive nothing.
    void setOffersFileChooser(bool offers) { m_offersFileChooser = offers; }
    // Decides each navigation (false cancels it); none allows every one.
    using NavigationRequestHook = std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;
    void setNavigationRequestHook(NavigationRequestHook hook) { m_navigationHook = std::move(hook); }
    // Decides each new window before it is made, from the address it is
    // for and whether the engine saw a user gesture behind it (false: no
    // window; true: one from the pop-up factory); none lets the pop-up
    // factory make every one.
    using NewWindowHook = std::function<bool(const QUrl &url, bool userInitiated)>;
    void setNewWindowHook(NewWindowHook hook) { m_newWindowHook = std::move(hook); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
        QString *result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
        const QStringList &acceptedMimeTypes) override;

private:
    QWidget *dialogWindow() const;
    void openNewWindow(QWebEngineNewWindowRequest &request);

    std::shared_ptr<JavaScriptDialogs> m_dialogs;
    QPointer<QWidget> m_host;
    PopupFactory m_popupFactory;
    bool m_offersFileChooser = true;
    NavigationRequestHook m_navigationHook;
    NewWindowHook m_newWindowHook;
};

} // namespace zelm::webview
