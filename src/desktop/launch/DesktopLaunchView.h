#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"
#include "desktop/launch/DesktopLaunchMotion.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace zelm {
class UserDefaults;
}

namespace zelm::desktop {

class DesktopLaunchAvatarCache;

// The launch screen of the desktop shell: the page's background, the
// user's avatar tile with a greeting and a short entrance, and when start-up
// failed a message with a retry. Everything it draws is local, read once
// when the view is made. Main thread.
class DesktopLaunchView final : public QWidget {
    Q_OBJECT
public:
    // What the view reads when it is made and keeps while it is on screen.
    struct Inputs {
        // The page's background; none: the desktop shell's default for the
        // current appearance.
        std::optional<QColor> background;
        std::optional<QImage> avatar;
        // None: the secondary foreground colour.
        std::optional<QColor> accent;
        std::optional<QString> userName;

        // From the avatar cache and the cached signed-in user.
        static Inputs load(const DesktopLaunchAvatarCache &cache, UserDefaults &defaults);
    };

    static constexpr double greetingDrop = 70;
    static constexpr double failureDrop = 120;
    static constexpr double greetingInset = 24;

    DesktopLaunchView(bool failed, std::function<void()> onRetry, Inputs inputs,
                      Scheduler &scheduler = Scheduler::system(), QWidget *parent = nullptr);
    // Reads the shared avatar cache and the standard user defaults.
    DesktopLaunchView(bool failed, std::function<void()> onRetry, Scheduler &scheduler = Scheduler::system(),
                      QWidget *parent = nullptr);
    ~DesktopLaunchView() override;

    bool failed() const { return m_failed; }
    void setFailed(bool failed);
    void setOnRetry(std::function<void()> onRetry);
    void setColorScheme(ColorScheme scheme);
    // The page's background; none: the desktop shell's default.
    void setBackground(std::optional<QColor> background);
    // The desktop has no shared reduce-motion setting; the owner passes it.
    void setReduceMotion(bool reduce);

    const Inputs &inputs() const { return m_inputs; }
    QString greeting() const;
    // The motion drawn now.
    DesktopLaunchMotion motion() const;
    bool started() const { return m_started; }
    QColor backgroundColor() const;
    QColor accentColor() const;
    // Where the tile sits while at rest.
    QRectF tileRect() const;

    QLabel *failureMessage() const { return m_message; }
    // Null without a retry action.
    QAbstractButton *retryButton() const;
    QWidget *failureBlock() const { return m_failure; }
    QWidget *tileAccessibility() const { return m_tileAccessible; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void start();
    void onFrame();
    void layoutFailure();
    void applyColors();

    bool m_failed;
    std::function<void()> m_onRetry;
    Inputs m_inputs;
    Scheduler &m_scheduler;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
    bool m_started = false;
    MonotonicTime m_startedAt{};
    ScopedTimer m_frame;
    QWidget *m_failure = nullptr;
    QLabel *m_message = nullptr;
    QAbstractButton *m_retry = nullptr;
    QWidget *m_tileAccessible = nullptr;
};

} // namespace zelm::desktop
