#include "settings/PermissionsSettingsPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconImage.h"
#include "permissions/PermissionsManager.h"
#include "settings/SettingsControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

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
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const qreal scale = devicePixelRatioF();
        QImage glyph = ZelmIconImage::tinted(ZelmIconImage::image(m_icon, 14, std::nullopt, scale),
                                             SemanticColors::secondaryForeground().resolve(schemeOf(*this)));
        glyph.setDevicePixelRatio(scale);
        painter.drawImage(QPointF(7, 7), glyph);
    }

private:
    ZelmIconName m_icon;
};

} // namespace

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

PermissionsSettingsPage::PermissionsSettingsPage(permissions::PermissionsManager &permissions,
                                                 MicrophoneGainSetting::Dependencies gain, QWidget *parent)
    : QWidget(parent), m_permissions(permissions)
{
    setObjectName(QStringLiteral("settings.permissions"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    for (const Group &group : groups()) {
        const bool data = group.title == QLatin1String("Data");
        auto *section = new SettingsSection(
            group.title, data ? QStringLiteral("Access you give can be changed at any time in this computer's settings.")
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
            row->setMinimumHeight(settingsRowHeight + 12);
            row->setToolTip(permissions::explanation(capability));
            row->setAccessibleDescription(permissions::explanation(capability));
            section->addRow(row);
            m_rows[capability].content = content;
        }
        layout->addWidget(section);
    }
    m_gain = new MicrophoneGainSetting(std::move(gain), this);
    layout->addWidget(m_gain);

    connectGuarded(&m_permissions, &permissions::PermissionsManager::statusChanged, this, logger,
                   "PermissionsSettingsPage::status",
                   [this](PermissionCapability capability, PermissionStatus) { refresh(capability); });
    connectGuarded(&m_permissions, &permissions::PermissionsManager::permissionRequestInFlightChanged, this, logger,
                   "PermissionsSettingsPage::inFlight", [this] { refreshAll(); });
    refreshAll();
    // Fresh statuses each time the page is shown (it is made anew each time).
    m_permissions.checkAllPermissions();
}

QPushButton *PermissionsSettingsPage::button(PermissionCapability capability) const
{
    return m_rows.at(capability).button;
}

SettingsStatusChip *PermissionsSettingsPage::chip(PermissionCapability capability) const
{
    return m_rows.at(capability).chip;
}

void PermissionsSettingsPage::refreshAll()
{
    for (const auto &[capability, row] : m_rows)
        refresh(capability);
}

void PermissionsSettingsPage::refresh(PermissionCapability capability)
{
    auto found = m_rows.find(capability);
    if (found == m_rows.end())
        return;
    Row &row = found->second;
    // The button may be the one whose click brought us here.
    retireWidget(row.chip);
    retireWidget(row.button);
    row.chip = nullptr;
    row.button = nullptr;
    const ColorScheme scheme = schemeOf(*this);
    const PermissionStatus status = m_permissions.status(capability);
    auto *layout = static_cast<QHBoxLayout *>(row.content->layout());
    const QString title = permissions::title(capability);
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
        const bool denied = status == PermissionStatus::denied;
        row.button = new QPushButton(denied ? QStringLiteral("Open Settings") : QStringLiteral("Allow"), row.content);
        row.button->setObjectName(QStringLiteral("settings.permission.") + permissions::rawValue(capability));
        row.button->setAccessibleName((denied ? QStringLiteral("Open Settings for ") : QStringLiteral("Allow ")) +
                                      title);
        row.button->setAccessibleDescription(permissions::explanation(capability));
        row.button->setEnabled(!m_permissions.permissionRequestInFlight().has_value());
        connectGuarded(row.button, &QPushButton::clicked, this, logger, "PermissionsSettingsPage::request",
                       [this, capability] { m_permissions.requestOrOpenSettings(capability); });
        layout->addWidget(row.button);
    }
}

} // namespace zelm::settings

#include "moc_PermissionsSettingsPage.cpp"
