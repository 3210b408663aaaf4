#pragma once

#include "desktop/quit/QuitAlertPresenter.h"

#include <QPointer>

class QMessageBox;

namespace zelm::desktop {

// The alerts as warning message boxes. The buttons keep their order on
// every desktop; Escape answers the last one.
class MessageBoxQuitAlertPresenter final : public QuitAlertPresenter {
public:
    int run(const QuitAlert &alert) override;
    void dismiss() override;

private:
    QPointer<QMessageBox> m_box;
};

} // namespace zelm::desktop
