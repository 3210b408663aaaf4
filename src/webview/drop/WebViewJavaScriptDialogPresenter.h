#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QWidget;

namespace zelm::webview {

// Native answers to the page's alert, confirm and prompt, and its file
// chooser. The page's script waits until the dialog is answered.
class JavaScriptDialogs {
public:
    virtual ~JavaScriptDialogs() = default;
    virtual void showAlert(const QString &title, const QString &message, QWidget *window) = 0;
    virtual bool showConfirm(const QString &title, const QString &message, QWidget *window) = 0;
    // None for "Cancel", the field's text (possibly empty) for "OK".
    virtual std::optional<QString> showPrompt(const QString &title, const QString &prompt, const QString &defaultText,
        QWidget *window) = 0;
    // None when the user cancels.
    virtual std::optional<QStringList> chooseFiles(bool multiple, bool directories, QWidget *window) = 0;
};

// The standard dialogs: message boxes with the requesting host as title,
// modal on the tab's window (application-modal without one).
class WebViewJavaScriptDialogPresenter final : public JavaScriptDialogs {
public:
    // The host of the requesting frame, "Zelm" when it has none (data:, about:).
    static QString dialogTitle(const QUrl &frameUrl);

    void showAlert(const QString &title, const QString &message, QWidget *window) override;
    bool showConfirm(const QString &title, const QString &message, QWidget *window) override;
    std::optional<QString> showPrompt(const QString &title, const QString &prompt, const QString &defaultText,
        QWidget *window) override;
    std::optional<QStringList> chooseFiles(bool multiple, bool directories, QWidget *window) override;
};

} // namespace zelm::webview
