#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;

namespace zelm {
class ZelmIcon;
class ZelmSpinner;
} // namespace zelm

namespace zelm::desktop {

// The overlay over the desktop document while it is not usable: a backdrop
// of the page's background that hides an empty or half-drawn page, and a
// pill at the bottom saying it reconnects or that loading failed, with a
// retry. No state of its own beyond its inputs. Main thread.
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

    static constexpr int pillMargin = 20;
    static constexpr qreal pillCornerRadius = 12;

    DesktopRecoveryView(State state, std::function<void()> onRetry, Scheduler &scheduler = Scheduler::system(),
                        QWidget *parent = nullptr);
    ~DesktopRecoveryView() override;

    const State &state() const { return m_state; }
    // With `animation` the pill fades in or out over that time (the caller
    // animating the change); without it the pill appears or goes at once.
    void setState(State state, std::optional<Duration> animation = std::nullopt);
    // The pill's opacity now, 0 … 1.
    double pillOpacity() const { return m_pillOpacity; }
    void setOnRetry(std::function<void()> onRetry) { m_onRetry = std::move(onRetry); }
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);
    // The page's background; none: the desktop shell's default.
    void setBackground(std::optional<QColor> color);

    // Neither usable content nor a snapshot beneath: the page's background
    // covers everything and takes every click.
    bool drawsBackdrop() const { return !m_state.hasUsableContent && !m_state.hasSnapshot; }
    bool hasPill() const { return m_state.failed || m_state.showProgress; }
    // Whether a click at `point` stops here instead of reaching what lies beneath.
    bool takesClicksAt(const QPoint &point) const;

    QWidget *pill() const { return m_pill; }
    QLabel *message() const { return m_message; }
    QAbstractButton *retryButton() const { return m_retry; }
    ZelmSpinner *spinner() const { return m_spinner; }
    ZelmIcon *failureGlyph() const { return m_failedGlyph; }
    ZelmIcon *stillGlyph() const { return m_stillGlyph; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply(std::optional<Duration> animation = std::nullopt);
    void onFadeFrame();
    void layoutPill();
    void applyColors();

    State m_state;
    // What the pill shows; kept while a leaving pill fades out.
    State m_pillContent;
    std::function<void()> m_onRetry;
    Scheduler &m_scheduler;
    ScopedTimer m_fadeFrame;
    QGraphicsOpacityEffect *m_pillEffect = nullptr;
    double m_pillOpacity = 0;
    double m_fadeFrom = 0;
    Duration m_fadeLength{};
    MonotonicTime m_fadeStart{};
    ColorScheme m_scheme = ColorScheme::light;
    bool m_reduceMotion = false;
    std::optional<QColor> m_background;
    QWidget *m_pill = nullptr;
    ZelmSpinner *m_spinner = nullptr;
    ZelmIcon *m_failedGlyph = nullptr;
    ZelmIcon *m_stillGlyph = nullptr;
    QLabel *m_message = nullptr;
    QAbstractButton *m_retry = nullptr;
};

} // namespace zelm::desktop
