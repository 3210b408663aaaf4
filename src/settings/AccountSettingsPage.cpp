/*
 * Shows the signed-in account and offers buttons that call the supplied functions. The constructor
 * builds the rows and starts in the signed-out state; from then on setAccount() is what changes
 * the labels and enables the buttons. Signing out calls its callback and leaves the page as it is
 * until setAccount() is called again.
 */
#include "settings/AccountSettingsPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "settings/SettingsControls.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {
const Logger logger("settings");
}

AccountSettingsPage::AccountSettingsPage(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("settings.account"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto *section = new SettingsSection(QStringLiteral("Signed In"), {}, this);
    m_name = plainLabel(QString());
    m_name->setObjectName(QStringLiteral("settings.account.name"));
    section->addRow(new SettingsFormRow(QStringLiteral("Name"), m_name));
    m_email = plainLabel(QString());
    m_email->setObjectName(QStringLiteral("settings.account.email"));
    section->addRow(new SettingsFormRow(QStringLiteral("Email"), m_email));
    layout->addWidget(section);

    auto *actions = new SettingsSection(QString(), QStringLiteral("Signing out removes this computer's session."), this);
    // Without this callback the row is left out and m_manage stays null, which is why setAccount()
    // tests it. The sign-out button below is made in any case and tests its callback at the click.
    if (m_deps.openAccountSettings) {
        m_manage = new QPushButton(QStringLiteral("Manage Account…"));
        m_manage->setObjectName(QStringLiteral("settings.account.manage"));
        actions->addRow(new SettingsFormRow(QStringLiteral("Account settings"), m_manage));
        connectGuarded(m_manage, &QPushButton::clicked, this, logger, "AccountSettingsPage::manage",
                       [this] { m_deps.openAccountSettings(); });
    }
    m_signOut = new QPushButton(QStringLiteral("Sign Out"));
    m_signOut->setObjectName(QStringLiteral("settings.account.signOut"));
    actions->addRow(new SettingsFormRow(QStringLiteral("Session"), m_signOut));
    layout->addWidget(actions);
    connectGuarded(m_signOut, &QPushButton::clicked, this, logger, "AccountSettingsPage::signOut", [this] {
        if (m_deps.signOut)
            m_deps.signOut();
    });
    // Has to come after the labels and the sign-out button exist, since setAccount() uses them
    // without a null test.
    setAccount(std::nullopt);
}

// An absent openAccountSettings is listed here although the page can be built without it.
QStringList AccountSettingsPage::Dependencies::missing() const
{
    return MissingDependencies(QStringLiteral("AccountSettingsPage"))
        .require("signOut", signOut)
        .require("openAccountSettings", openAccountSettings)
        .names();
}

void AccountSettingsPage::setAccount(const std::optional<Account> &account)
{
    const QString none = QStringLiteral("Not signed in");
    // Three cases: a name is shown as it is, an account with an empty name shows a dash, and no
    // account shows "Not signed in". The email is then blank, so the notice appears once.
    m_name->setText(account && !account->name.isEmpty() ? account->name : (account ? QStringLiteral("—") : none));
    m_email->setText(account ? account->email : QString());
    m_signOut->setEnabled(account.has_value());
    if (m_manage)
        m_manage->setEnabled(account.has_value());
}

} // namespace zelm::settings

#include "moc_AccountSettingsPage.cpp"
