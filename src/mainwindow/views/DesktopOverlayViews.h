#pragma once

// The least of the desktop shell's launch and recovery screens the root
// view needs to place its overlays: the full designs come with the desktop
// shell.

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace zelm {
class ZelmSpinner;
}

namespace zelm::mainwindow {

class LogoView;

// The launch screen: the logo over the background while the workspace
// starts; its failed form says so and offers a retry.
class DesktopLaunchView final : public QWidget {
    Q_OBJECT
public:
    DesktopLaunchView(bool failed, std::function<void()> onRetry, Scheduler &scheduler = Scheduler::system(),
                      QWidget *parent = nullptr);
    bool failed() const { return m_failed; }
    void setFailed(bool failed);
    void setColorScheme(ColorScheme scheme);
    QAbstractButton *retryButton() const { return m_retry; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    bool m_failed;
    std::function<void()> m_onRetry;
    ColorScheme m_scheme = ColorScheme::light;
    LogoView *m_logo = nullptr;
    ZelmSpinner *m_spinner = nullptr;
    QLabel *m_message = nullptr;
    QAbstractButton *m_retry = nullptr;
};

// The recovery screen: with usable content a small bar over the workspace,
// without it a full cover; progress or the failed form with a retry.
class DesktopRecoveryView final : public QWidget {
    Q_OBJECT
public:
    struct State {
        bool hasUsableContent = false;
        bool failed = false;
        bool hasSnapshot = false;
        bool showProgress = false;
        friend bool operator==(const State &, const State &) = default;
    };

    DesktopRecoveryView(State state, std::function<void()> onRetry, Scheduler &scheduler = Scheduler::system(),
                        QWidget *parent = nullptr);
    const State &state() const { return m_state; }
    void setState(State state);
    void setColorScheme(ColorScheme scheme);
    QAbstractButton *retryButton() const { return m_retry; }
    // The rectangle that covers the workspace (all of it without usable
    // content, the bar with it).
    QRect coveredRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutBar();
    void applyColors();

    State m_state;
    std::function<void()> m_onRetry;
    ColorScheme m_scheme = ColorScheme::light;
    QWidget *m_bar = nullptr;
    ZelmSpinner *m_spinner = nullptr;
    QLabel *m_message = nullptr;
    QAbstractButton *m_retry = nullptr;
};

} // namespace zelm::mainwindow
