#pragma once

#include "quicklaunch/views/QuickLaunchView.h"

#include <QWidget>

#include <memory>

namespace zelm::quicklaunch {

// The launcher's window: frameless, on top of other windows, a tool window
// (no taskbar entry) that takes the keyboard; rounded, over a translucent
// background. Its height follows the content; its top stays where it was
// placed unless the content would leave its screen. Reports losing activation, except while it asks something.
class QuickLaunchWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 12;

    QuickLaunchWindow(QuickLaunchView::Dependencies viewDependencies, std::unique_ptr<QuickLaunchViewActions> actions,
                      std::unique_ptr<QuickLaunchViewModel> model, ColorScheme scheme);
    ~QuickLaunchWindow() override;

    QuickLaunchView &view() const { return *m_view; }
    QuickLaunchViewModel &model() const { return *m_model; }
    void setColorScheme(ColorScheme scheme);

Q_SIGNALS:
    void deactivated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void fitContent();
    void keepOnScreen();

    std::unique_ptr<QuickLaunchViewModel> m_model;
    QuickLaunchView *m_view = nullptr;
    QuickLaunchPalette m_palette;
};

} // namespace zelm::quicklaunch
