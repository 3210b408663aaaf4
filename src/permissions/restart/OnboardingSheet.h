#pragma once

#include "permissions/restart/OnboardingSheetDialog.h"
#include "permissions/restart/OnboardingSheetPresentation.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>

class QWidget;

namespace zelm::permissions {

// Presents the onboarding sheet over `host` (the main window's root view)
// whenever the presentation says so: attaches the request flag while it
// lives, opens a window-modal dialog per presentation with the content
// `makeContent` builds, and reports the dialog's appearance, its dismissal
// and Escape with that presentation's identity. Call requestFlagChanged()
// when the flag changes. Main thread.
class OnboardingSheet final : public QObject {
    Q_OBJECT
public:
    using ContentFactory = std::function<QWidget *(QWidget *parent)>;

    OnboardingSheet(QWidget *host, OnboardingSheetPresentation &presentation, OnboardingRequestFlag flag,
                    ContentFactory makeContent);
    ~OnboardingSheet() override;

    void requestFlagChanged();

    // The sheet on screen (or being taken down), if any.
    OnboardingSheetDialog *dialog() const { return m_dialog; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    void open(const QUuid &id);
    void takeDown(bool reportDismissal);
    void userClosed(const QUuid &id);
    void reportDismissalEnded(const QUuid &id);

    QPointer<QWidget> m_host;
    QPointer<OnboardingSheetPresentation> m_presentation;
    OnboardingRequestFlag m_flag;
    ContentFactory m_makeContent;
    QPointer<OnboardingSheetDialog> m_dialog;
    bool m_lastFlag = false;
    bool m_syncing = false;
    bool m_syncAgain = false;
    bool m_followPending = false;
};

} // namespace zelm::permissions
