/*
 * Answers the engine's questions about navigations, new windows, JavaScript dialogs and file
 * choosing by passing each to a hook, a factory or the dialog object held in m_dialogs. With no
 * new-window hook set, createWindow takes a page straight from the factory; with one, it returns
 * null and the decision moves to openNewWindow, where the address is known. The dialog overrides
 * share dialogWindow to find a parent, and prepare their refusing answer before the guarded call,
 * so that answer stands when the call supplies none.
 */
#include "webview/drop/WebViewTabPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QApplication>
#include <QWebEngineNewWindowRequest>
#include <QWidget>

namespace zelm::webview {

namespace {
const Logger tabPageLogger("webview-tab");
}

WebViewTabPage::WebViewTabPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent), m_dialogs(std::make_shared<WebViewJavaScriptDialogPresenter>())
{
    // The engine asks createWindow first; when that made nothing (always,
    // with a new-window hook) it announces the request with its address
    // and gesture: decided there.
    connectGuarded(this, &QWebEnginePage::newWindowRequested, this, tabPageLogger, "WebViewTabPage::newWindowRequested",
                   [this](QWebEngineNewWindowRequest &request) { openNewWindow(request); });
}

void WebViewTabPage::openNewWindow(QWebEngineNewWindowRequest &request)
{
    // Without a hook, createWindow has already asked the factory, so stopping here keeps it from
    // being asked a second time for the same window.
    if (!m_newWindowHook || !m_newWindowHook(request.requestedUrl(), request.isUserInitiated()))
        return; // left unhandled, the engine drops the window
    // Calling an empty std::function would throw, so the factory is tested first; a null page
    // leaves the request unopened.
    if (QWebEnginePage *page = m_popupFactory ? m_popupFactory() : nullptr)
        request.openIn(page);
}

QWidget *WebViewTabPage::dialogWindow() const
{
    // m_host is a QPointer: a host widget that was deleted reads as null, and the active window is
    // used instead.
    if (m_host && m_host->window())
        return m_host->window();
    if (QWidget *active = QApplication::activeWindow())
        return active;
    return nullptr;
}

bool WebViewTabPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // The hook replaces the base class's decision; the two are not combined.
    if (m_navigationHook)
        return m_navigationHook(url, type, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage *WebViewTabPage::createWindow(WebWindowType)
{
    // The window is made once the address is known (openNewWindow).
    if (m_newWindowHook)
        return nullptr;
    QWebEnginePage *page = nullptr;
    callSafely(tabPageLogger, "WebViewTabPage::createWindow", [&] {
        if (m_popupFactory)
            page = m_popupFactory();
    });
    return page;
}

void WebViewTabPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    callSafely(tabPageLogger, "WebViewTabPage::javaScriptAlert", [&] {
        m_dialogs->showAlert(WebViewJavaScriptDialogPresenter::dialogTitle(securityOrigin), msg, dialogWindow());
    });
}

bool WebViewTabPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    bool confirmed = false;
    callSafely(tabPageLogger, "WebViewTabPage::javaScriptConfirm", [&] {
        confirmed = m_dialogs->showConfirm(WebViewJavaScriptDialogPresenter::dialogTitle(securityOrigin), msg,
            dialogWindow());
    });
    return confirmed;
}

bool WebViewTabPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
    QString *result)
{
    // An empty optional means no answer and returns false, while an optional holding an empty
    // string is still an answer: it returns true and writes "" to the result.
    std::optional<QString> answer;
    callSafely(tabPageLogger, "WebViewTabPage::javaScriptPrompt", [&] {
        answer = m_dialogs->showPrompt(WebViewJavaScriptDialogPresenter::dialogTitle(securityOrigin), msg,
            defaultValue, dialogWindow());
    });
    if (!answer)
        return false;
    if (result)
        *result = *answer;
    return true;
}

QStringList WebViewTabPage::chooseFiles(FileSelectionMode mode, const QStringList &, const QStringList &)
{
    if (!m_offersFileChooser)
        return {};
    QStringList chosen;
    callSafely(tabPageLogger, "WebViewTabPage::chooseFiles", [&] {
        // No window at all: answer with no files.
        QWidget *window = dialogWindow();
        if (!window)
            return;
        // The two flags are never both true: a folder upload gives multiple false and directories
        // true, and a single-file request leaves both false.
        const bool multiple = mode == FileSelectOpenMultiple;
        const bool directories = mode == FileSelectUploadFolder;
        chosen = m_dialogs->chooseFiles(multiple, directories, window).value_or(QStringList{});
    });
    return chosen;
}

} // namespace zelm::webview

#include "moc_WebViewTabPage.cpp"
