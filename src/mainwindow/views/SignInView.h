#pragma once

#include "auth/ZelmAuthMethod.h"
#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "design/ColorScheme.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace zelm::mainwindow {

class LogoView;
class SignInButton;

// The provider choice: a centred card with the logo, the welcome title, one
// button per sign-in provider (phone only when the roll-out check says so)
// and the last failure below them. A press disables every button until the
// sign-in callback returns. Holds no session logic. Main thread.
class SignInView final : public QWidget {
    Q_OBJECT
public:
    using SignIn = std::function<QCoro::Task<void>(auth::ZelmAuthMethod)>;
    // The phone roll-out check; a cancelled check answers false.
    using PhoneAvailability = std::function<QCoro::Task<bool>(CancellationToken)>;

    static constexpr int cardMaximumWidth = 384;

    SignInView(SignIn onSignIn, std::optional<QString> error, PhoneAvailability phoneAvailability,
                  Scheduler &scheduler = Scheduler::system(), QWidget *parent = nullptr);
    ~SignInView() override;

    // The localized description of the last failure; none hides the line.
    void setError(std::optional<QString> error);
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool reduce);

    bool isSigningIn() const { return m_signingIn; }
    bool showPhoneSignIn() const { return m_showPhone; }
    QList<SignInButton *> visibleButtons() const;
    SignInButton *button(auth::ZelmAuthMethod method) const;
    QLabel *errorLabel() const { return m_error; }
    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void press(auth::ZelmAuthMethod method);
    QCoro::Task<void> runSignIn(auth::ZelmAuthMethod method);
    QCoro::Task<void> checkPhone(CancellationToken cancel, quint64 generation);
    void setSigningIn(bool signingIn);
    void applyColors();

    SignIn m_onSignIn;
    PhoneAvailability m_phoneAvailability;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_signingIn = false;
    bool m_showPhone = false;
    QWidget *m_card = nullptr;
    LogoView *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    SignInButton *m_google = nullptr;
    SignInButton *m_microsoft = nullptr;
    SignInButton *m_phone = nullptr;
    QLabel *m_error = nullptr;
    CancellationToken m_phoneCheck;
    quint64 m_phoneGeneration = 0;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
