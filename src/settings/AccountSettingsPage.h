#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace zelm::settings {

// The Account page: who is signed in, a way to the account's web settings
// and Sign Out.
class AccountSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Account {
        QString name;
        QString email;
    };
    // Both required of the running app.
    struct Dependencies {
        std::function<void()> signOut;
        // Shows the account's settings of the web application ("Manage
        // Account…"); absent: no such button.
        std::function<void()> openAccountSettings;

        QStringList missing() const;
    };

    explicit AccountSettingsPage(Dependencies dependencies, QWidget *parent = nullptr);

    // None: signed out.
    void setAccount(const std::optional<Account> &account);

    QLabel *nameLabel() const { return m_name; }
    QLabel *emailLabel() const { return m_email; }
    QPushButton *signOutButton() const { return m_signOut; }

private:
    Dependencies m_deps;
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    QPushButton *m_signOut = nullptr;
    QPushButton *m_manage = nullptr;
};

} // namespace zelm::settings
