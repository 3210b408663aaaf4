#pragma once

#include "design/ColorScheme.h"

#include <QMainWindow>
#include <QTimer>

#include <optional>

namespace zelm {

class UserDefaults;
namespace desktop {
class DesktopWindowChrome;
}

// The "main" scene: 1200 × 800 at first, never smaller than 1100 × 600.
// Opens where it was last closed, maximised if it was (with a store). When
// the desktop shell makes it frameless it draws its own window buttons,
// title bar and resize edges (desktop::DesktopWindowChrome) where the
// window manager allows, else it keeps the system frame.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char *identifier = "main";
    static constexpr const char *title = "Zelm";
    static constexpr QSize defaultSize{1200, 800};
    static constexpr QSize minimumContentSize{1100, 600};
    // A placement change is stored once the window has kept still this long.
    static constexpr int placementSaveDelayMs = 400;

    // `placementStore` keeps the window's placement between starts; none
    // keeps nothing. It must outlive the window.
    explicit MainWindow(UserDefaults *placementStore = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window's whole content; it carries the minimum size.
    void setContent(QWidget *content);

    void setColorScheme(ColorScheme scheme);
    desktop::DesktopWindowChrome &chrome() const { return *m_chrome; }

    // Stores the placement now (also done on hiding and after a move or
    // resize settles).
    void savePlacement();

Q_SIGNALS:
    // Each time the window is shown (the first time marks the launch done).
    void shown();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placementChanged();

    UserDefaults *m_placementStore;
    desktop::DesktopWindowChrome *m_chrome;
    QTimer m_saveTimer;
    std::optional<QRect> m_normalFrame;
    bool m_placed = false;
    bool m_everShown = false;
};

} // namespace zelm
