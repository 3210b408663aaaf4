/*
 * Lays out the permission rows in titled cards, with the microphone gain below them, and keeps
 * each row in step with its capability's status. The constructor builds the lasting part of a row,
 * icon, title and an empty content widget, and m_rows remembers it by capability. refresh() then
 * replaces what changes: the chip, the request button and, for contacts, "Revoke". Signals from
 * the permissions manager refresh one row or all of them. Contacts also go through the
 * ContactsAccess callbacks, after which the manager is told to check again, since the decision has
 * no signal here.
 */
#include "settings/PermissionsSettingsPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/Safely.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconImage.h"
#include "permissions/PermissionsManager.h"
#include "settings/SettingsControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace zelm::settings {

namespace {

const Logger logger("settings");

using permissions::PermissionCapability;
using platform::PermissionStatus;

// The capability's icon on a 28-point rounded tile.
class CapabilityTile final : public QWidget {
public:
    CapabilityTile(ZelmIconName icon, QWidget *parent) : QWidget(parent), m_icon(icon) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The text colour at 8% opacity gives a faint dark tile in a light palette and a faint
        // light one in a dark palette.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const qreal scale = devicePixelRatioF();
        QImage glyph = ZelmIconImage::tinted(ZelmIconImage::image(m_icon, 14, std::nullopt, scale),
                                             SemanticColors::secondaryForeground().resolve(schemeOf(*this)));
        // Tells the painter that these are device pixels: at scale 2, an image 28 pixels wide is
        // drawn 14 points wide. The offset of 7 then centres it, as (28 - 14) / 2 = 7.
        glyph.setDevicePixelRatio(scale);
        painter.drawImage(QPointF(7, 7), glyph);
    }

private:
    ZelmIconName m_icon;
};

} // namespace

// The list is built on the first call and lives as long as the program, so references to it stay
// valid. A capability may stand in one group only: m_rows holds one row for each, and a second
// listing would leave the earlier row without chip or button. The constructor picks the footer by
// the title "Data", so the two must change together.
const std::vector<PermissionsSettingsPage::Group> &PermissionsSettingsPage::groups()
{
    static const std::vector<Group> all{
        {QStringLiteral("Access"), {PermissionCapability::accessibility, PermissionCapability::notifications}},
        {QStringLiteral("Recording"),
         {PermissionCapability::microphone, PermissionCapability::speechRecognition, PermissionCapability::systemAudio,
          PermissionCapability::screenRecording}},
        {QStringLiteral("Data"), {PermissionCapability::fullDiskAccess, PermissionCapability::contacts}},
    };
    return all;
}

// Reports unset callbacks by name. The page tests each callback before it calls it, so an absent
// one only takes its feature away.
QStringList PermissionsSettingsPage::ContactsAccess::missing() const
{
    return MissingDependencies(QStringLiteral("PermissionsSettingsPage.contacts"))
        .require("decision", decision)
        .require("askAgain", askAgain)
        .require("revoke", revoke)
        .names();
}

PermissionsSettingsPage::PermissionsSettingsPage(permissions::PermissionsManager &permissions,
                                                 MicrophoneGainSetting::Dependencies gain, ContactsAccess contacts,
                                                 QWidget *parent)
    : QWidget(parent), m_permissions(permissions), m_contacts(std::move(contacts))
{
    setObjectName(QStringLiteral("settings.permissions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    for (const Group &group : groups()) {
        const bool data = group.title == QLatin1String("Data");
        // Contacts access is the app's own to keep here; Messages access is
        // whether the database's file can be read.
        auto *section = new SettingsSection(
            group.title,
            data ? QStringLiteral("Contacts access can be allowed or revoked here at any time. Messages access follows "
                                  "whether this computer's copy of the Messages database can be read.")
                 : QString(),
            this);
        for (PermissionCapability capability : group.capabilities) {
            auto *label = new QWidget;
            auto *labelLayout = new QHBoxLayout(label);
            labelLayout->setContentsMargins(0, 0, 0, 0);
            labelLayout->setSpacing(12);
            labelLayout->addWidget(new CapabilityTile(permissions::icon(capability), label));
            labelLayout->addWidget(plainLabel(permissions::title(capability), label), 1);
            auto *content = new QWidget;
            auto *contentLayout = new QHBoxLayout(content);
            contentLayout->setContentsMargins(0, 0, 0, 0);
            contentLayout->setSpacing(12);
            auto *row = new QWidget;
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(12, 6, 12, 6);
            rowLayout->setSpacing(12);
            rowLayout->addWidget(label, 1);
            rowLayout->addWidget(content, 0, Qt::AlignVCenter);
            // The extra 12 is the margin of 6 above and below, the same sum as in SettingsFormRow,
            // so the rows of both kinds share a minimum height.
            row->setMinimumHeight(settingsRowHeight + 12);
            row->setToolTip(permissions::explanation(capability));
            row->setAccessibleDescription(permissions::explanation(capability));
            section->addRow(row);
            // Only the container is kept here; the chip and buttons stay null until refreshAll()
            // below.
            m_rows[capability].content = content;
        }
        layout->addWidget(section);
    }
    // The gain dependencies are references, so the defaults and the recorder must outlive this
    // page.
    m_gain = new MicrophoneGainSetting(std::move(gain), this);
    layout->addWidget(m_gain);

    // Connected before the check at the end of the constructor, so a status that changes during it
    // is not missed.
    connectGuarded(&m_permissions, &permissions::PermissionsManager::statusChanged, this, logger,
                   "PermissionsSettingsPage::status",
                   [this](PermissionCapability capability, PermissionStatus) { refresh(capability); });
    // A request under way disables the buttons of every row, so one row's refresh would not do.
    connectGuarded(&m_permissions, &permissions::PermissionsManager::permissionRequestInFlightChanged, this, logger,
                   "PermissionsSettingsPage::inFlight", [this] { refreshAll(); });
    refreshAll();
    // Fresh statuses each time the page is shown (it is made anew each time).
    m_permissions.checkAllPermissions();
}

// Throws std::out_of_range for a capability that is in no group. The pointer is good only until
// the row's next refresh, which retires the button; the same holds for the two accessors below.
QPushButton *PermissionsSettingsPage::button(PermissionCapability capability) const
{
    return m_rows.at(capability).button;
}

// Null while the status is neither granted nor denied.
SettingsStatusChip *PermissionsSettingsPage::chip(PermissionCapability capability) const
{
    return m_rows.at(capability).chip;
}

QPushButton *PermissionsSettingsPage::revokeContactsButton() const
{
    return m_rows.at(PermissionCapability::contacts).revoke;
}

void PermissionsSettingsPage::refreshAll()
{
    // refresh() changes a row's fields but adds or removes no map entry, so the loop's iterator
    // stays valid.
    for (const auto &[capability, row] : m_rows)
        refresh(capability);
}

void PermissionsSettingsPage::refresh(PermissionCapability capability)
{
    auto found = m_rows.find(capability);
    // The manager may report a capability that has no row here.
    if (found == m_rows.end())
        return;
    Row &row = found->second;
    // The button may be the one whose click brought us here.
    retireWidget(row.chip);
    retireWidget(row.button);
    retireWidget(row.revoke);
    // The branches below may create no replacement, and the accessors must not hand out a widget
    // that is about to be deleted.
    row.chip = nullptr;
    row.button = nullptr;
    row.revoke = nullptr;
    const ColorScheme scheme = schemeOf(*this);
    const PermissionStatus status = m_permissions.status(capability);
    // The cast relies on the constructor giving each content widget a QHBoxLayout.
    auto *layout = static_cast<QHBoxLayout *>(row.content->layout());
    const QString title = permissions::title(capability);
    // One request at a time: both the manager's own and the contacts question hold the buttons
    // back.
    const bool enabled = !m_permissions.permissionRequestInFlight().has_value() && !m_askingContacts;
    // What the user decided about their contacts, where the page can change it.
    std::optional<bool> decided;
    if (capability == PermissionCapability::contacts && m_contacts.decision)
        decided = m_contacts.decision();
    if (status == PermissionStatus::granted) {
        row.chip = new SettingsStatusChip(QStringLiteral("Granted"), ZelmIconName("checkmark-circle-02"),
                                          statusGreen(scheme), row.content);
    } else if (status == PermissionStatus::denied) {
        row.chip = new SettingsStatusChip(QStringLiteral("Not granted"), ZelmIconName("alert-02"),
                                          statusOrange(scheme), row.content);
    }
    if (row.chip)
        layout->addWidget(row.chip);
    if (status != PermissionStatus::granted) {
        // A refusal of contacts access is asked again here; what else is
        // missing is shown how to give.
        const bool askAgain = decided == false;
        // A denied microphone gets "Open Settings". Denied contacts with a refusal on record get
        // "Allow", which asks again, and a capability not yet decided gets "Allow" too. An empty
        // `decided` equals neither true nor false, so never having been asked does not count as a
        // refusal.
        const bool denied = status == PermissionStatus::denied && !askAgain;
        row.button = new QPushButton(denied ? QStringLiteral("Open Settings") : QStringLiteral("Allow"), row.content);
        row.button->setObjectName(QStringLiteral("settings.permission.") + permissions::rawValue(capability));
        row.button->setAccessibleName((denied ? QStringLiteral("Open Settings for ") : QStringLiteral("Allow ")) +
                                      title);
        row.button->setAccessibleDescription(permissions::explanation(capability));
        row.button->setEnabled(enabled);
        if (askAgain) {
            connectGuarded(row.button, &QPushButton::clicked, this, logger, "PermissionsSettingsPage::askAgain",
                           [this] { detach(askForContactsAgain(), logger, "PermissionsSettingsPage::askAgain"); });
        } else {
            connectGuarded(row.button, &QPushButton::clicked, this, logger, "PermissionsSettingsPage::request",
                           [this, capability] { m_permissions.requestOrOpenSettings(capability); });
        }
        layout->addWidget(row.button);
    }
    // Follows the user's decision and not the status, so "Revoke" can stand beside "Allow" when
    // access was given but the status is not granted.
    if (decided == true && m_contacts.revoke) {
        row.revoke = new QPushButton(QStringLiteral("Revoke"), row.content);
        row.revoke->setObjectName(QStringLiteral("settings.permission.contacts.revoke"));
        row.revoke->setAccessibleName(QStringLiteral("Revoke ") + title);
        row.revoke->setAccessibleDescription(QStringLiteral("Zelm stops reading your contacts."));
        row.revoke->setEnabled(enabled);
        connectGuarded(row.revoke, &QPushButton::clicked, this, logger, "PermissionsSettingsPage::revoke",
                       [this] { revokeContacts(); });
        layout->addWidget(row.revoke);
    }
}

// Asks the contacts question without blocking the click that started it. The answer itself is not
// used here; refresh() reads decision() again.
QCoro::Task<void> PermissionsSettingsPage::askForContactsAgain()
{
    // Taken before the first suspension, because the page may be destroyed while the question is
    // open. After the await no member may be touched until this has been tested.
    const TaskLife life = m_guard.life();
    if (m_askingContacts || !m_contacts.askAgain)
        co_return;
    // Set before the refresh, which rebuilds the buttons disabled. That retires the clicked button
    // too.
    m_askingContacts = true;
    refreshAll();
    try {
        auto asking = m_contacts.askAgain();
        co_await asking;
    } catch (const std::exception &e) {
        // A failure is logged and the code goes on, so that the flag is still cleared and the
        // buttons come back. The logger is not a member and can be used even when the page is
        // gone.
        logger.warning(QStringLiteral("asking for contacts access again failed: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!life)
        co_return;
    // Cleared before refreshAll(), which would otherwise build the buttons disabled again.
    m_askingContacts = false;
    // The device tools and every view of the status learn the answer.
    m_permissions.checkAllPermissions();
    refreshAll();
}

void PermissionsSettingsPage::revokeContacts()
{
    if (!m_contacts.revoke)
        return;
    // Access is taken back before the check, so that the check sees the new decision.
    m_contacts.revoke();
    m_permissions.checkAllPermissions();
    // Refreshed directly, since the decision can change while the status does not, and then no
    // signal need come.
    refresh(PermissionCapability::contacts);
}

} // namespace zelm::settings

#include "moc_PermissionsSettingsPage.cpp"
