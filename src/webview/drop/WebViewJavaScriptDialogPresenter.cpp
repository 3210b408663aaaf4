/*
 * Shows blocking native dialogs for a page and turns the user's choice into a return value. The
 * three message dialogs share one builder, which leaves the buttons to its callers; each caller
 * owns its box, waits in exec() and then reads the clicked button. The file chooser follows the
 * same pattern with a dialog on the stack. Cancelling gives false or no value, which stays
 * distinct from an empty text.
 */
#include "webview/drop/WebViewJavaScriptDialogPresenter.h"

#include <QFileDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>

#include <memory>
#include <QPushButton>

namespace zelm::webview {

namespace {
QMessageBox *makeAlert(const QString &title, const QString &message, QWidget *window)
{
    auto *box = new QMessageBox(window);
    // The callers own the box and read it after exec(), so closing must not delete it.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}
} // namespace

QString WebViewJavaScriptDialogPresenter::dialogTitle(const QUrl &frameUrl)
{
    const QString host = frameUrl.host();
    return host.isEmpty() ? QStringLiteral("Zelm") : host;
}

void WebViewJavaScriptDialogPresenter::showAlert(const QString &title, const QString &message, QWidget *window)
{
    std::unique_ptr<QMessageBox> box(makeAlert(title, message, window));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->exec();
}

bool WebViewJavaScriptDialogPresenter::showConfirm(const QString &title, const QString &message, QWidget *window)
{
    std::unique_ptr<QMessageBox> box(makeAlert(title, message, window));
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->exec();
    // Escape and closing the box count as a refusal too, since only the OK button compares equal.
    return box->clickedButton() == ok;
}

std::optional<QString> WebViewJavaScriptDialogPresenter::showPrompt(const QString &title, const QString &prompt,
    const QString &defaultText, QWidget *window)
{
    std::unique_ptr<QMessageBox> box(makeAlert(title, prompt, window));
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    auto *field = new QLineEdit(defaultText, box.get());
    field->setFixedSize(320, 24);
    // QMessageBox has no accessory view: the field goes into its grid between
    // the texts and the buttons.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout())) {
        auto *buttons = box->findChild<QDialogButtonBox *>();
        const int index = buttons ? grid->indexOf(buttons) : -1;
        if (index >= 0) {
            // The field takes the buttons' row and the buttons move down one: with buttons in row
            // 2, the field lands in row 2, column 1, and the buttons in row 3 with their old
            // column and spans.
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            grid->removeWidget(buttons);
            grid->addWidget(field, row, 1, 1, 1);
            grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
        } else {
            // With no button box found in the grid, the field goes into a new last row.
            grid->addWidget(field, grid->rowCount(), 1);
        }
    }
    box->exec();
    if (box->clickedButton() != ok)
        return std::nullopt;
    // The text is copied out before the box, which owns the field, is destroyed.
    return field->text();
}

std::optional<QStringList> WebViewJavaScriptDialogPresenter::chooseFiles(bool multiple, bool directories, QWidget *window)
{
    QFileDialog dialog(window);
    dialog.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // A directory request overrides `multiple`: the dialog then picks a single directory.
    dialog.setFileMode(directories ? QFileDialog::Directory
                                   : (multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles();
}

} // namespace zelm::webview
