#pragma once

#include "mainwindow/views/LogoMessageScreen.h"

#include <functional>

class QAbstractButton;

namespace zelm {

// The full-window screen shown instead of everything else when the backend
// declares this build unsupported. Its one action starts an update check.
class UpdateRequiredView final : public LogoMessageScreen {
    Q_OBJECT
public:
    // `checkForUpdates` is the updater's user-initiated check; without one
    // the button is shown disabled (this build has no updater to call).
    explicit UpdateRequiredView(std::function<void()> checkForUpdates = {}, QWidget *parent = nullptr);

    QAbstractButton *updateButton() const { return m_button; }

protected:
    void applyColors() override;

private:
    std::function<void()> m_checkForUpdates;
    QAbstractButton *m_button = nullptr;
};

} // namespace zelm
