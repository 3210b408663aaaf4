#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "design/ColorScheme.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;

namespace zelm::mainwindow {

class LogoView;
class RecoveryLink;
class ShimmerLabel;
class Tween;

// The wait while a browser sign-in or a session restore is under way: the
// logo and a shimmering status line; 10 s after the screen appeared two
// recovery links fade in (retry, and back to the provider choice). It paints
// no background of its own. Main thread.
class SigningInView final : public QWidget {
    Q_OBJECT
public:
    using Retry = std::function<QCoro::Task<void>()>;
    static constexpr Duration troubleDelay = std::chrono::seconds(10);
    static constexpr Duration troubleFade = std::chrono::milliseconds(200);

    SigningInView(bool isInteractive, Retry onRetrySignIn, std::function<void()> onGoBack,
                  Scheduler &scheduler = Scheduler::system(), QWidget *parent = nullptr);
    ~SigningInView() override;

    bool isInteractive() const { return m_interactive; }
    void setInteractive(bool interactive);
    void setColorScheme(ColorScheme scheme);

    bool showTrouble() const { return m_showTrouble; }
    ShimmerLabel *statusLine() const { return m_status; }
    RecoveryLink *retryLink() const { return m_retry; }
    RecoveryLink *goBackLink() const { return m_goBack; }
    // Opacity of the recovery links now (they fade in over 0.2 s).
    double troubleOpacity() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void revealTrouble();
    QCoro::Task<void> runRetry();
    void applyTexts();
    void applyColors();

    bool m_interactive;
    Retry m_onRetry;
    std::function<void()> m_onGoBack;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_showTrouble = false;
    LogoView *m_logo = nullptr;
    ShimmerLabel *m_status = nullptr;
    QWidget *m_trouble = nullptr;
    QGraphicsOpacityEffect *m_troubleEffect = nullptr;
    RecoveryLink *m_retry = nullptr;
    RecoveryLink *m_goBack = nullptr;
    ScopedTimer m_troubleTimer;
    std::unique_ptr<Tween> m_fade;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
