#pragma once

#include "design/ColorScheme.h"
#include "core/MissingDependencies.h"
#include "permissions/indicators/PendingPermission.h"
#include "permissions/indicators/ReconnectNotificationsModel.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace zelm::permissions {

class PermissionsManager;

// The attention popover: missing permissions, each with "Open Settings", and
// the integrations to reconnect with one "Reconnect". Rebuilt from its inputs.
class PermissionIndicatorsPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 300;

    explicit PermissionIndicatorsPopover(QWidget *parent = nullptr);

    struct Inputs {
        std::vector<PendingPermission> permissions;
        QList<ReconnectNotification> reconnects;
    };
    void setInputs(Inputs inputs);
    void setColorScheme(ColorScheme scheme);

    // What the popover lists, top to bottom: "permission:<title>",
    // "divider", "reconnect".
    QStringList outline() const { return m_outline; }
    // The "Open Settings" button of a permission row; the "Reconnect" button.
    QAbstractButton *openSettingsButton(PermissionCapability capability) const;
    QAbstractButton *reconnectButton() const { return m_reconnect; }
    QString reconnectTitle() const { return m_reconnectTitle; }

Q_SIGNALS:
    void openSettingsRequested(zelm::permissions::PermissionCapability capability);
    void reconnectRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    Inputs m_inputs;
    ColorScheme m_scheme = ColorScheme::light;
    QVBoxLayout *m_stack = nullptr;
    QStringList m_outline;
    QList<QPair<PermissionCapability, QAbstractButton *>> m_settingsButtons;
    QAbstractButton *m_reconnect = nullptr;
    QString m_reconnectTitle;
};

// A warning button shown only while something needs the user (a missing
// permission or an integration to reconnect), opening a popover that lists
// what. Takes no space otherwise. Each instance follows its own reconnect
// list for the signed-in account. Main thread.
class PermissionIndicatorsView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int leadingPadding = 12;
        int trailingPadding = 4;
        // The sidebar's compact button look; otherwise plain.
        bool usesSidebarButtonStyle = false;
    };
    struct Dependencies {
        PermissionsManager *permissions = nullptr;
        ReconnectNotificationsModel::Dependencies reconnect;
        // The signed-in account's key (its e-mail), or none.
        std::optional<QString> account;
        // The service's public web origin; the integrations page is its
        // "/integrations".
        QUrl webOrigin;
        // Opens an https address in the default browser.
        std::function<void(const QUrl &)> openInBrowser;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("PermissionIndicatorsView"))
                .require("permissions", permissions)
                .require("openInBrowser", openInBrowser)
                .add(reconnect.missing())
                .names();
        }
    };

    PermissionIndicatorsView(Dependencies dependencies, Options options, QWidget *parent = nullptr);
    ~PermissionIndicatorsView() override;

    // The signed-in account changed: the reconnect list starts over for it.
    void setAccount(std::optional<QString> account);
    void setColorScheme(ColorScheme scheme);

    bool needsAttention() const;
    QAbstractButton *button() const { return m_button; }
    PermissionIndicatorsPopover *popover() const { return m_popover; }
    bool isPopoverOpen() const { return m_popover->isVisible(); }
    void togglePopover();
    void closePopover();
    ReconnectNotificationsModel &reconnectModel() const { return *m_reconnect; }
    const Options &options() const { return m_options; }

    // Shown only while something needs attention, whoever asks: hidden, it
    // takes no space in the layout around it.
    void setVisible(bool visible) override;

    // https://<web origin host>/integrations; none when the origin is not https.
    static std::optional<QUrl> integrationsPage(const QUrl &webOrigin);

private:
    void refresh();
    void openSettings(PermissionCapability capability);
    void openIntegrationsInBrowser();
    void placePopover();

    Dependencies m_deps;
    Options m_options;
    ColorScheme m_scheme = ColorScheme::light;
    // Whether the owner wants it shown when there is something to show.
    bool m_wanted = true;
    ReconnectNotificationsModel *m_reconnect = nullptr;
    QAbstractButton *m_button = nullptr;
    PermissionIndicatorsPopover *m_popover = nullptr;
};

} // namespace zelm::permissions
