#pragma once

#include "settings/GeneralSettingsPage.h"
#include "settings/SettingsWindow.h"
#include "updates/UpdateChannel.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace zelm::updates {
class UpdateLog;
class UpdaterController;
} // namespace zelm::updates

namespace zelm::app {

// The settings window and the updater of the running app. One per process
// (a ServiceRoot instance), made at launch so the channel is reconciled and
// the updater starts. Main thread.
class SettingsServices : public QObject {
    Q_OBJECT
public:
    SettingsServices();
    ~SettingsServices() override;

    static SettingsServices &shared();

    // The web application's page of the account's settings ("Manage Account…").
    static constexpr const char *accountSettingsPath = "/settings";

    updates::UpdaterController &updater() { return *m_updater; }

    // Shows the settings window (made afresh after it was closed, so it
    // opens on General) and brings it forward.
    void openSettings();
    settings::SettingsWindow *window() const { return m_window; }

    // Help ▸ Check for Updates…, "Update Now" and the page's request.
    void checkForUpdates();
    // The Help menu's channel choice: Stable at once, Nightly after its
    // confirmation; never Internal.
    void chooseChannelFromMenu(updates::UpdateChannel channel);

    // The Shortcuts page (ShortcutsSettingsPage::factory over the app's
    // shortcut manager) and whether a key recorder is capturing keys; set
    // by whoever owns the shortcuts. Without a page the window lists none.
    void setShortcutsPage(settings::SettingsWindow::PageFactory factory, std::function<bool()> isCapturingKeys)
    {
        m_shortcutsPage = std::move(factory);
        m_isCapturingKeys = std::move(isCapturingKeys);
    }

    // The Permissions page as the window makes it, over the app's
    // permissions and the recording session's recorder.
    static settings::SettingsWindow::PageFactory permissionsPage();

Q_SIGNALS:
    // The menu's inputs changed (can check, the channel).
    void updateStateChanged();

private:
    std::map<settings::SettingsPageId, settings::SettingsWindow::PageFactory> pages();
    // What the General page is made with (known before the window exists).
    settings::GeneralSettingsPage::Dependencies generalPageDependencies();

    std::unique_ptr<updates::UpdateLog> m_log;
    std::unique_ptr<updates::UpdaterController> m_updater;
    QPointer<settings::SettingsWindow> m_window;
    settings::SettingsWindow::PageFactory m_shortcutsPage;
    std::function<bool()> m_isCapturingKeys;
};

} // namespace zelm::app
