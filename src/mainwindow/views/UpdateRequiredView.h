#pragma once

#include "design/ColorScheme.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace zelm {

// The full-window screen shown instead of everything else when the backend
// declares this build unsupported. Its one action starts an update check.
class UpdateRequiredView final : public QWidget {
    Q_OBJECT
public:
    // `checkForUpdates` is the updater's user-initiated check; without one
    // the button is shown disabled (this build has no updater to call).
    explicit UpdateRequiredView(std::function<void()> checkForUpdates = {}, QWidget *parent = nullptr);

    // The owner passes the scheme in (Appearance::colorSchemeChanged).
    void setColorScheme(ColorScheme scheme);
    ColorScheme colorScheme() const { return m_scheme; }

    QAbstractButton *updateButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    std::function<void()> m_checkForUpdates;
    ColorScheme m_scheme = ColorScheme::light;
    QWidget *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QAbstractButton *m_button = nullptr;
};

} // namespace zelm
