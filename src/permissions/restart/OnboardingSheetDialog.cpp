/*
 * Wraps the onboarding content in a dialog that decides little itself: the first show and a plain
 * Escape become signals, and a close is refused while the window's termination property is true.
 * The constructor sets that property and the guard widget clears it while shown, so the guard has
 * to sit inside this window.
 */
#include "permissions/restart/OnboardingSheetDialog.h"

#include "permissions/restart/OnboardingSheetTermination.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace zelm::permissions {

OnboardingSheetDialog::OnboardingSheetDialog(const QUuid &presentationID, QWidget *content, QWidget *parent)
    : QDialog(parent), m_presentationID(presentationID)
{
    setObjectName(QStringLiteral("onboardingSheet"));
    setWindowTitle(QStringLiteral("Set Up Zelm"));
    setWindowModality(Qt::WindowModal);
    // Closing only hides the dialog, so its owner can still read its identity and delete it later.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Like any modal window, the sheet holds a quit until its guard says otherwise.
    OnboardingSheetTermination::setPreventsTermination(this, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    // Behind the content; it draws nothing.
    m_guard = new OnboardingSheetTermination(this);
    m_guard->lower();
}

void OnboardingSheetDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    Q_EMIT appeared();
}

void OnboardingSheetDialog::followParentWindow()
{
    QWidget *parent = parentWidget();
    if (!isVisible() || !parent)
        return;
    // The transient-for link is read when the window is mapped.
    hide();
    if (QWindow *sheet = windowHandle())
        sheet->setTransientParent(parent->window()->windowHandle());
    // The hide above made the guard put the property back to true; this show lets it clear it
    // again.
    show();
    raise();
    activateWindow();
}

void OnboardingSheetDialog::keyPressEvent(QKeyEvent *event)
{
    // Handled before QDialog, whose own Escape handling would reject the dialog and close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT escapePressed();
        return;
    }
    QDialog::keyPressEvent(event);
}

void OnboardingSheetDialog::closeEvent(QCloseEvent *event)
{
    if (OnboardingSheetTermination::preventsTermination(this)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace zelm::permissions

#include "moc_OnboardingSheetDialog.cpp"
