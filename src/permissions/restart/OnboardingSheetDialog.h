#pragma once

#include <QDialog>
#include <QUuid>

namespace zelm::permissions {

class OnboardingSheetTermination;

// The onboarding sheet: a window-modal dialog over the main window for one
// presentation. It refuses a close while its window prevents termination
// (the termination guard inside lifts that while it is shown). Escape is
// reported, not acted on: closing the onboarding is the presentation's call.
class OnboardingSheetDialog final : public QDialog {
    Q_OBJECT
public:
    // `content` (may be null) fills the sheet and gives it its size.
    OnboardingSheetDialog(const QUuid &presentationID, QWidget *content, QWidget *parent);

    const QUuid &presentationID() const { return m_presentationID; }
    OnboardingSheetTermination *terminationGuard() const { return m_guard; }
    // The parent's native window was made again (a frame change does
    // that): shows the sheet again so the window manager stacks it over the
    // new window, without a second appeared().
    void followParentWindow();

Q_SIGNALS:
    void appeared();
    void escapePressed();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QUuid m_presentationID;
    OnboardingSheetTermination *m_guard = nullptr;
    bool m_appeared = false;
};

} // namespace zelm::permissions
