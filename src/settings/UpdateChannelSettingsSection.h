#pragma once

#include "core/MissingDependencies.h"
#include "updates/UpdateChannel.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include <QMessageBox>

class QComboBox;
class QLabel;
class QPushButton;

namespace zelm {
class UserDefaults;
namespace updates {
class UpdaterController;
}
} // namespace zelm

namespace zelm::settings {

class SettingsSection;

// The "Updates" section: the channel picker (with a confirmation before a
// less tested channel), "Check for Updates…", "Restart to Update" once an
// update is downloaded, and what an internal build means.
class UpdateChannelSettingsSection final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        UserDefaults *defaults = nullptr;
        updates::UpdaterController *updater = nullptr;
        updates::UpdateChannel installedChannel = updates::UpdateChannel::stable;
        // Opens a web page in the browser ("Download Stable…").
        std::function<void(const QUrl &)> openUrl;
        QUrl productSite;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("UpdateChannelSettingsSection"))
                .require("defaults", defaults)
                .require("updater", updater)
                .require("openUrl", openUrl)
                .names();
        }
    };

    explicit UpdateChannelSettingsSection(Inputs inputs, QWidget *parent = nullptr);

    void setHasInternalAccess(bool hasAccess);
    bool hasInternalAccess() const { return m_hasInternalAccess; }
    // The stored channel the picker shows.
    updates::UpdateChannel channel() const;
    // Choosing in the picker, as a click on an item does.
    void choose(updates::UpdateChannel selection);
    std::optional<updates::UpdateChannel> pendingChannel() const { return m_pending; }

    QComboBox *picker() const { return m_picker; }
    QPushButton *checkButton() const { return m_check; }
    QPushButton *restartButton() const { return m_restart; }
    QMessageBox *alert() const { return m_alert; }
    QLabel *footerNote() const;

private:
    void refresh();

    Inputs m_inputs;
    bool m_hasInternalAccess = false;
    std::optional<updates::UpdateChannel> m_pending;
    SettingsSection *m_section = nullptr;
    QWidget *m_readyRow = nullptr;
    QPushButton *m_restart = nullptr;
    QComboBox *m_picker = nullptr;
    QPushButton *m_check = nullptr;
    QPointer<QMessageBox> m_alert;
    bool m_refreshing = false;
};

} // namespace zelm::settings
