#pragma once

#include "settings/UpdateChannelSettingsSection.h"
#include "core/MissingDependencies.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;

namespace zelm {
class UserDefaults;
}

namespace zelm::settings {

class SettingsSection;
class SettingsSwitch;

// The General page: theme, the taskbar icon's style and visibility, launch
// at login and the update section. Each control writes its preference or
// calls its owner at once; the page keeps nothing of its own.
class GeneralSettingsPage final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        UserDefaults *defaults = nullptr;
        // Raw value and label of each theme, in menu order.
        std::vector<std::pair<QString, QString>> themes;
        // Raw value and label of each taskbar icon style.
        std::vector<std::pair<QString, QString>> iconStyles;
        // Applies the icon preferences now.
        std::function<void()> applyTaskbarIcon;
        // After "hideDockIcon" was written.
        std::function<void()> refreshTaskbarVisibility;
        // The launch-at-login model: its last known state, a change and a
        // re-read of the real state (setLaunchAtLogin() reports back).
        std::function<bool()> launchAtLoginEnabled;
        std::function<void(bool)> setLaunchAtLogin;
        std::function<void()> refreshLaunchAtLogin;
        // The update section; absent without an updater (the running app
        // has one).
        std::optional<UpdateChannelSettingsSection::Inputs> updates;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("GeneralSettingsPage"))
                .require("defaults", defaults)
                .require("applyTaskbarIcon", applyTaskbarIcon)
                .require("refreshTaskbarVisibility", refreshTaskbarVisibility)
                .require("launchAtLoginEnabled", launchAtLoginEnabled)
                .require("setLaunchAtLogin", setLaunchAtLogin)
                .require("refreshLaunchAtLogin", refreshLaunchAtLogin)
                .require("updates", updates)
                .add(updates ? updates->missing() : QStringList())
                .names();
        }
    };

    explicit GeneralSettingsPage(Dependencies dependencies, QWidget *parent = nullptr);

    // Whether the signed-in account uses the desktop interface: the
    // taskbar icon section shows only then.
    void setMessaging(bool messaging);
    void setLaunchAtLogin(bool enabled);
    void setHasInternalAccess(bool hasAccess);

    QComboBox *themePicker() const { return m_theme; }
    QComboBox *iconStylePicker() const { return m_iconStyle; }
    SettingsSwitch *tintFillSwitch() const { return m_tintFill; }
    SettingsSwitch *hideTaskbarIconSwitch() const { return m_hideIcon; }
    SettingsSwitch *launchAtLoginSwitch() const { return m_launchAtLogin; }
    SettingsSection *iconSection() const { return m_iconSection; }
    UpdateChannelSettingsSection *updatesSection() const { return m_updates; }

private:
    void refresh();

    Dependencies m_deps;
    QComboBox *m_theme = nullptr;
    SettingsSection *m_iconSection = nullptr;
    QComboBox *m_iconStyle = nullptr;
    SettingsSwitch *m_tintFill = nullptr;
    SettingsSwitch *m_hideIcon = nullptr;
    SettingsSwitch *m_launchAtLogin = nullptr;
    UpdateChannelSettingsSection *m_updates = nullptr;
    bool m_refreshing = false;
};

} // namespace zelm::settings
