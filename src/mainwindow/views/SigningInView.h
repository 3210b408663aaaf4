#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "design/ColorScheme.h"

#include <QCoro/QCoroTask>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zelm::mainwindow {

class LogoView;
class RecoveryLink;
class ShimmerLabel;
class Tween;

// The wait while a browser sign-in or a session restore is under way: the
// logo and a shimmering status line; 10 s after the screen appeared two
// recovery links fade in (retry, and back to the provider choice), and for
// a browser sign-in what to do when nothing comes back from it. When the
// browser did not open, it says so and offers the sign-in link to copy
// (the sign-in still waits for it). It paints no background of its own.
// Main thread.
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
    // The page the browser did not open; none hides the copy offer.
    void setUnopenedPage(std::optional<QUrl> page);
    std::optional<QUrl> unopenedPage() const { return m_unopenedPage; }

    bool showTrouble() const { return m_showTrouble; }
    ShimmerLabel *statusLine() const { return m_status; }
    RecoveryLink *retryLink() const { return m_retry; }
    RecoveryLink *goBackLink() const { return m_goBack; }
    // With the recovery links, while the sign-in waits for the browser: what
    // to do when the browser finished and nothing came back.
    QLabel *noReturnHint() const { return m_noReturnHint; }
    QWidget *browserFailure() const { return m_browserFailure; }
    QLineEdit *linkField() const { return m_linkField; }
    QPushButton *copyLinkButton() const { return m_copyLink; }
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
    QLabel *m_noReturnHint = nullptr;
    std::optional<QUrl> m_unopenedPage;
    QWidget *m_browserFailure = nullptr;
    QLabel *m_browserFailureText = nullptr;
    QLineEdit *m_linkField = nullptr;
    QPushButton *m_copyLink = nullptr;
    Scheduler &m_scheduler;
    ScopedTimer m_troubleTimer;
    Duration m_troubleRemaining = troubleDelay;
    MonotonicTime m_troubleArmedAt{};
    std::unique_ptr<Tween> m_fade;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
