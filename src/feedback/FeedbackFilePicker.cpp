/*
 * Opens a non-blocking file dialog that allows several existing files and passes the choice, or an
 * empty list on cancel, to the caller's callback.
 */
#include "feedback/FeedbackFilePicker.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QFileDialog>

#include <memory>
#include <utility>

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

} // namespace

FeedbackFilePicker::Show FeedbackFilePicker::system()
{
    return [](QWidget *parent, Done done) {
        auto *dialog = new QFileDialog(parent, QStringLiteral("Choose files"));
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Shared by both handlers. It is set before `done` runs, so a rejection that follows a
        // selection is not reported as a cancel too.
        auto finished = std::make_shared<bool>(false);
        connectGuarded(dialog, &QFileDialog::urlsSelected, dialog, logger, "FeedbackFilePicker::urlsSelected",
                       [done, finished](const QList<QUrl> &urls) {
                           *finished = true;
                           done(urls, std::nullopt);
                       });
        connectGuarded(dialog, &QFileDialog::rejected, dialog, logger, "FeedbackFilePicker::rejected",
                       [done, finished] {
                           if (!std::exchange(*finished, true))
                               done({}, std::nullopt);
                       });
        // open() returns at once, so the dialog lives on the heap and deletes itself on closing.
        dialog->open();
    };
}

} // namespace zelm::feedback
