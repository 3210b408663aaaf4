#pragma once

#include <QMainWindow>

namespace zelm {

// The "main" scene: 1200 × 800 at first, never smaller than 1100 × 600.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char *identifier = "main";
    static constexpr const char *title = "Zelm";
    static constexpr QSize defaultSize{1200, 800};
    static constexpr QSize minimumContentSize{1100, 600};

    explicit MainWindow(QWidget *parent = nullptr);

    // The window's whole content; it carries the minimum size.
    void setContent(QWidget *content);

Q_SIGNALS:
    // Each time the window is shown (the first time marks the launch done).
    void shown();

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace zelm
