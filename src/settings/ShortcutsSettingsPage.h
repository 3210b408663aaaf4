#pragma once

#include "settings/RecordingShortcutMirrorToggle.h"
#include "settings/ShortcutRow.h"

#include <QWidget>

#include <functional>
#include <map>

class QHBoxLayout;

namespace zelm::permissions {
class PermissionsManager;
}
namespace zelm::shortcuts {
class GlobalHotkeyManager;
class ShortcutCaptureState;
} // namespace zelm::shortcuts

namespace zelm {
class AccessibleAnnouncer;
}

namespace zelm::settings {

class SettingsSwitch;

// The Shortcuts page: the master switch, the Accessibility status the
// desktop-wide shortcuts depend on, and a row per action to record, re-record
// or clear its combination; "Same as Search Zelm" lets Start Recording use
// the Search Zelm combination. Every change goes to the shortcut manager at
// once.
class ShortcutsSettingsPage final : public QWidget {
    Q_OBJECT
public:
    ShortcutsSettingsPage(shortcuts::GlobalHotkeyManager &manager, permissions::PermissionsManager &permissions,
                          shortcuts::ShortcutCaptureState &capture, QWidget *parent = nullptr);

    // The settings window's maker of this page over these models (they
    // outlive the window).
    static std::function<QWidget *(QWidget *parent)> factory(shortcuts::GlobalHotkeyManager &manager,
                                                            permissions::PermissionsManager &permissions,
                                                            shortcuts::ShortcutCaptureState &capture);

    ShortcutRow *row(shortcuts::HotkeyAction action) const { return m_rows.at(action); }
    SettingsSwitch *enableSwitch() const { return m_enable; }
    SettingsSwitch *mirrorSwitch() const { return m_mirror; }
    QWidget *accessibilityStatus() const { return m_status; }
    std::optional<QString> mirrorMessage() const { return m_toggle.validationMessage(); }
    // What assistive technology was last told; empty when nothing is said.
    QString spokenAnnouncement() const;

    // The "Same as Search Zelm" switch's change.
    void setRecordingMirror(bool mirror);

Q_SIGNALS:
    // A refusal, as told to assistive technology (after it was sent there).
    void announcement(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void refreshAccessibility();
    void clearMirrorMessage();
    void announce(const QString &text);
    std::optional<ShortcutRow::Mirror> startRecordingMirror() const;

    shortcuts::GlobalHotkeyManager &m_manager;
    permissions::PermissionsManager &m_permissions;
    RecordingShortcutMirrorToggle m_toggle;
    std::map<shortcuts::HotkeyAction, ShortcutRow *> m_rows;
    SettingsSwitch *m_enable = nullptr;
    SettingsSwitch *m_mirror = nullptr;
    QWidget *m_status = nullptr;
    QHBoxLayout *m_statusLayout = nullptr;
    AccessibleAnnouncer *m_announcer = nullptr;
    bool m_refreshing = false;
};

} // namespace zelm::settings
