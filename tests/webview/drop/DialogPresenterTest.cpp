// The real dialogs, driven as a user would: the prompt's field, "OK" and
// "Cancel", and the pictures of what the user sees.
#include "webview/drop/WebViewJavaScriptDialogPresenter.h"

#include "DropTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace zelm::webview {
namespace {

// Once the dialog is up: `act` on it (type, grab), then press `button`.
void answerNextDialog(const QString &button, std::function<void(QMessageBox &)> act = {})
{
    // Call this before showing the dialog: the show call blocks until an answer, and the timer
    // fires in the dialog's own event loop. It polls every 10 ms until a message box is modal and
    // visible.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, button, act] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before `act` and the click, so that no further tick can answer a second time.
        // deleteLater is used because this code runs inside the timer's own signal.
        poll->stop();
        poll->deleteLater();
        if (act)
            act(*box);
        for (QAbstractButton *candidate : box->buttons()) {
            // The whole text is compared, so a label with a mnemonic such as "&OK" would not match
            // "OK".
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
        // Closes the dialog anyway, so the blocked show call returns and the test fails instead of
        // hanging.
        box->reject();
    });
    poll->start();
}

// Tells an accepted empty answer from no answer: OK on a cleared field gives an empty string,
// Cancel gives nullopt.
TEST(DialogPresenterTest, PromptAnswersTheFieldOnOkAndNothingOnCancel)
{
    WebViewJavaScriptDialogPresenter presenter;
    QWidget window;
    window.resize(800, 600);
    window.show();

    answerNextDialog(QStringLiteral("OK"), [](QMessageBox &box) {
        auto *field = box.findChild<QLineEdit *>();
        // A failed assertion leaves only this callback; the button is still pressed afterwards.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), QStringLiteral("draft"));
        EXPECT_EQ(field->size(), QSize(320, 24));
        EXPECT_EQ(box.text(), QStringLiteral("app.example"));
        EXPECT_EQ(box.informativeText(), QStringLiteral("Name the file"));
        box.grab().save(QDir::tempPath() + QStringLiteral("/wdrop-prompt.png"));
        // Clears the "draft" default, so the result must come from the field and not from the
        // default passed in.
        field->setText(QString());
    });
    EXPECT_EQ(presenter.showPrompt(QStringLiteral("app.example"), QStringLiteral("Name the file"),
                  QStringLiteral("draft"), &window),
        std::optional<QString>(QString()));

    // Text typed before Cancel must not come back as the answer.
    answerNextDialog(QStringLiteral("Cancel"), [](QMessageBox &box) { box.findChild<QLineEdit *>()->setText(QStringLiteral("typed")); });
    EXPECT_EQ(presenter.showPrompt(QStringLiteral("Zelm"), QStringLiteral("?"), QString(), &window), std::nullopt);
}

TEST(DialogPresenterTest, ConfirmIsTrueOnlyForOkAndAlertOffersOnlyOk)
{
    WebViewJavaScriptDialogPresenter presenter;
    answerNextDialog(QStringLiteral("OK"));
    // The confirm and alert calls pass no parent window, so the dialogs must work without one.
    EXPECT_TRUE(presenter.showConfirm(QStringLiteral("Zelm"), QStringLiteral("Leave?"), nullptr));
    answerNextDialog(QStringLiteral("Cancel"));
    EXPECT_FALSE(presenter.showConfirm(QStringLiteral("Zelm"), QStringLiteral("Leave?"), nullptr));
    answerNextDialog(QStringLiteral("OK"), [](QMessageBox &box) {
        EXPECT_EQ(box.buttons().size(), 1);
        box.grab().save(QDir::tempPath() + QStringLiteral("/wdrop-alert.png"));
    });
    // An alert returns nothing to check; the button count is checked in the callback while it is
    // up.
    presenter.showAlert(QStringLiteral("127.0.0.1"), QStringLiteral("Saved."), nullptr);
}

} // namespace
} // namespace zelm::webview
