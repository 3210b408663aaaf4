#include "desktop/quit/MessageBoxQuitAlertPresenter.h"
#include "core/PlainLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

namespace zelm::desktop {

int MessageBoxQuitAlertPresenter::run(const QuitAlert &alert)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    // One role for all, so the desktop's button layout keeps our order.
    QList<QAbstractButton *> buttons;
    for (const QString &text : alert.buttons)
        buttons.append(box.addButton(plainLabel(text), QMessageBox::ActionRole));
    if (!buttons.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
        box.setEscapeButton(buttons.last());
    }
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    m_box = &box;
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    m_box.clear();

    // clickedButton() is the escape button after Escape; none after a
    // close without a button.
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

void MessageBoxQuitAlertPresenter::dismiss()
{
    if (m_box)
        m_box->done(QMessageBox::Cancel);
}

} // namespace zelm::desktop
