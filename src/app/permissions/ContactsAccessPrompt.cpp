/*
 * Opens a message box without blocking, suspends the coroutine until the box finishes, and turns
 * the clicked button into the answer, with refusal as the default.
 */
#include "app/permissions/ContactsAccessPrompt.h"

#include "app/window/MainWindowManager.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <QCoro/QCoroSignal>

namespace zelm::app {

QCoro::Task<bool> askForContactsAccess(QString folder)
{
    QWidget *parent = MainWindowManager::existingMainWindow();
    // A hidden window cannot carry the question, so it is dropped as parent.
    if (parent && !parent->isVisible())
        parent = nullptr;
    auto *box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(contactsAccessTitle),
                                QString::fromLatin1(contactsAccessTitle), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("contactsAccessPrompt"));
    box->setInformativeText(
        QStringLiteral("The assistant's contact tools read the vCard (.vcf) files in %1 to find people by name, "
                       "phone number or e-mail address.")
            .arg(folder));
    QPushButton *allow = box->addButton(QString::fromLatin1(contactsAccessAllow), QMessageBox::AcceptRole);
    QPushButton *refuse = box->addButton(QStringLiteral("Don’t Allow"), QMessageBox::RejectRole);
    box->setDefaultButton(refuse);
    box->setEscapeButton(refuse);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // The box can go with its parent during the wait; a null guard then reads as a refusal.
    QPointer<QMessageBox> guard(box);
    box->open();
    auto closed = qCoro(box, &QMessageBox::finished);
    co_await closed;
    const bool granted = guard && guard->clickedButton() == allow;
    // Deferred, because the coroutine may be resuming from inside the box's own finished signal.
    if (guard)
        guard->deleteLater();
    co_return granted;
}

} // namespace zelm::app
