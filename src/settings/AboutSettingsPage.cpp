/*
 * Builds a page of fixed facts once, in the constructor, as labelled rows in a single section.
 * Nothing is refreshed later; the one live part is the website button, which hands the stored
 * address to the supplied callback.
 */
#include "settings/AboutSettingsPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "settings/SettingsControls.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {
const Logger logger("settings");
}

AboutSettingsPage::AboutSettingsPage(Facts facts, QWidget *parent) : QWidget(parent), m_facts(std::move(facts))
{
    setObjectName(QStringLiteral("settings.about"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto *section = new SettingsSection(QStringLiteral("Zelm Assistant"), {}, this);
    section->addRow(new SettingsFormRow(QStringLiteral("Version"), plainLabel(m_facts.version)));
    section->addRow(new SettingsFormRow(QStringLiteral("Build"), plainLabel(m_facts.build)));
    section->addRow(new SettingsFormRow(QStringLiteral("Update channel of this build"), plainLabel(m_facts.channel)));
    // The row appears only with both a callback and a valid address, so the click handler can call
    // openUrl without testing it again. It reads the page's own copy of the facts, not the
    // constructor's argument.
    if (m_facts.openUrl && m_facts.productSite.isValid()) {
        auto *website = new QPushButton(QStringLiteral("Open Website"));
        website->setObjectName(QStringLiteral("settings.about.website"));
        section->addRow(new SettingsFormRow(QStringLiteral("Website"), website));
        connectGuarded(website, &QPushButton::clicked, this, logger, "AboutSettingsPage::website",
                       [this] { m_facts.openUrl(m_facts.productSite); });
    }
    layout->addWidget(section);
}

} // namespace zelm::settings

#include "moc_AboutSettingsPage.cpp"
