#pragma once

#include "platform/shortcuts/KeyChord.h"
#include "core/MissingDependencies.h"
#include "platform/shortcuts/KeyGrabber.h"
#include "shortcuts/HotkeyAction.h"
#include "shortcuts/HotkeyHooks.h"
#include "shortcuts/ShortcutAssignmentPolicy.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QKeyEvent;

namespace zelm {
class UserDefaults;
}

namespace zelm::shortcuts {

class ShortcutCaptureState;

// Notification posted after every summon (the onboarding listens).
inline const QString quickLaunchSummonShortcutTriggered = QStringLiteral("quickLaunchSummonShortcutTriggered");

// The nine shortcut actions: their stored assignments (thin views of the
// user defaults, read afresh every time), their text forms, the validation
// of new assignments, the keyboard monitors and the handlers. Main thread.
//
// Monitors, once started: desktop-wide key grabs for summon and open main
// window (while the launcher is visible a grabbed combination first tries
// the launcher's actions); an in-app monitor for the launcher's actions
// while the launcher is visible; and, when desktop-wide grabs are not
// possible (no desktop-wide keys in this session, a grab refused, or the
// desktop not answered yet), an in-app monitor for summon and open main
// window. Every setter rebuilds them from the stored values.
class GlobalHotkeyManager : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        UserDefaults *defaults = nullptr;          // required
        ShortcutCaptureState *capture = nullptr;   // required
        platform::KeyGrabber *grabber = nullptr;   // none: in-app monitors only
        HotkeyHooks hooks;
        // The app's live menu shortcuts, for validation.
        std::function<QList<ShortcutAssignmentPolicy::MenuShortcut>()> menuShortcuts;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("GlobalHotkeyManager"))
                .require("defaults", defaults)
                .require("capture", capture)
                .require("menuShortcuts", menuShortcuts)
                .names();
        }
    };

    explicit GlobalHotkeyManager(Dependencies dependencies, QObject *parent = nullptr);
    ~GlobalHotkeyManager() override;

    // What the handlers act on, as the app filled it.
    const HotkeyHooks &hooks() const { return m_deps.hooks; }

    // The root's manager: the one the app made at launch (over this
    // computer's key grabs); in a root without it, one over the standard
    // defaults and the shared capture state, with in-app monitors only.
    static GlobalHotkeyManager &shared();
    // Makes the root's manager with `dependencies` (the app, at launch);
    // returns the existing one when it was made already.
    static GlobalHotkeyManager &makeShared(Dependencies dependencies);

    // --- Stored assignments, per action (defaults applied) ---
    std::uint16_t keyCode(HotkeyAction action) const;
    std::uint32_t modifierFlags(HotkeyAction action) const;
    bool isShortcutAssigned(HotkeyAction action) const;
    QString displayString(HotkeyAction action) const;
    // Each setter stores, then rebuilds the monitors. Setting an assigned
    // flag also raises shortcutAssignmentRevision (even to the same value).
    void setKeyCode(HotkeyAction action, std::uint16_t keyCode);
    void setModifierFlags(HotkeyAction action, std::uint32_t modifierFlags);
    void setShortcutAssigned(HotkeyAction action, bool assigned);

    // --- Master switch and the start-recording rule ---
    // "hotkeyEnabled" (true when absent). Setting records "hotkey_toggled".
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // "startRecordingPinned" (true when absent): start recording uses the
    // summon combination.
    bool startRecordingPinnedToSummon() const;
    void setStartRecordingPinnedToSummon(bool pinned);
    std::uint16_t effectiveStartRecordingKeyCode() const;
    std::uint32_t effectiveStartRecordingModifierFlags() const;
    bool isEffectiveStartRecordingShortcutAssigned() const;
    QString effectiveStartRecordingDisplayString() const;

    // Raised on every write of an assigned flag; views re-read then.
    int shortcutAssignmentRevision() const { return m_revision; }

    // --- Validation ---
    // The masked combination of every assigned action (start recording
    // carries summon's while pinned).
    ShortcutAssignmentPolicy::Assignments shortcutValidationAssignments() const;
    // Built from the assignments, the app's menu shortcuts and what other
    // programs on this computer hold (asked through the key grabber).
    ShortcutAssignmentPolicy shortcutAssignmentPolicy() const;
    // None when the pressed combination may be assigned to `action`.
    std::optional<QString> shortcutRejection(const QKeyEvent &event, HotkeyAction action) const;

    // The name of a key ("T", "↩", "Key10").
    static QString keyCodeToString(std::uint16_t keyCode);

    // --- Monitors ---
    // Installs the monitors once; later calls do nothing. True when this
    // call started them.
    bool start();
    bool isStarted() const { return m_started; }
    // When started, enabled, no desktop-wide grab is held and grabs are
    // possible: installs the monitors again (the accessibility change).
    void recheckAccessibility();
    // How the last desktop-wide grab of `action` went; none when it was not
    // asked for.
    std::optional<platform::GrabResult> grabResult(HotkeyAction action) const;
    // Actions whose combination another program holds.
    QList<HotkeyAction> takenActions() const;
    // Actions whose desktop-wide combination another program holds, the
    // desktop did not bind, or cannot be bound here (a key the desktop has
    // no name for): they work inside the app's windows only.
    QList<HotkeyAction> unboundActions() const;
    // Actions asked of the desktop that it has not answered yet (a portal
    // may be showing its dialog): inside the app's windows until it does.
    QList<HotkeyAction> waitingActions() const;
    // The first of those, as the user reads it ("Another program uses
    // Alt+T, so Search Zelm works only inside Zelm."); empty when none.
    QString unboundExplanation() const;
    bool holdsGlobalGrabs() const { return !m_grabbed.isEmpty(); }
    // Whether this session can give desktop-wide keys at all (X11 grabs in
    // an X11 session, the desktop portal in a Wayland one). When not, the
    // shortcuts work inside the app's own windows only.
    bool canGrabDesktopWide() const { return m_grabber && m_grabber->isAvailable(); }
    // How the desktop shows the combination of `action`, when it chose its
    // own (the portal); empty: as stored.
    QString desktopTriggerDescription(HotkeyAction action) const;
    bool hasInAppMonitor() const { return m_inAppMonitor != nullptr; }
    bool hasLauncherMonitor() const { return m_launcherMonitor != nullptr; }

    // --- Handlers (each does nothing while a key recorder captures) ---
    void handleHotkeyTriggered();
    void handleNewChatTriggered();
    void handleNewTaskTriggered();
    void handleStartRecordingTriggered();
    void handleCaptureFullScreenTriggered();
    void handleCaptureSelectionTriggered();
    void handleOpenMainWindowTriggered();
    void navigateFromLauncher(const QString &path);

    // The handler of an action (home "/", approvals "/approvals").
    void runHandler(HotkeyAction action);

    // Which action a key press reaches in the desktop-wide monitor, in its
    // order (the launcher's actions first while it is visible).
    std::optional<HotkeyAction> matchGlobal(const platform::KeyChord &pressed) const;
    // The same for the in-app monitors.
    std::optional<HotkeyAction> matchInApp(const platform::KeyChord &pressed) const;
    std::optional<HotkeyAction> matchLauncher(const platform::KeyChord &pressed) const;

Q_SIGNALS:
    void shortcutAssignmentRevisionChanged(int revision);
    // Any stored shortcut value changed through the manager.
    void shortcutsChanged();
    void enabledChanged(bool enabled);
    // The desktop-wide grabs were rebuilt (see grabResult, takenActions).
    void grabsChanged();
    // A handler ran for `action` (after its checks).
    void actionTriggered(zelm::shortcuts::HotkeyAction action);

private:
    class KeyMonitor;

    void reinstallMonitors();
    void installMonitors();
    void removeMonitors();
    void grabGlobalShortcuts();
    // The actions whose last desktop-wide grab ended in one of `results`.
    QList<HotkeyAction> actionsWhoseGrab(std::initializer_list<platform::GrabResult> results) const;
    void onGrabbedKey(const platform::KeyChord &chord, bool isRepeat);
    bool onInAppKey(KeyMonitor *monitor, QObject *receiver, QEvent *event);
    void dispatch(HotkeyAction action);
    bool matches(HotkeyAction action, const platform::KeyChord &pressed) const;
    bool isLauncherVisible() const;
    bool isDesktopShell() const;
    void track(const QString &event, const QMap<QString, QString> &metadata = {});
    void log(const QString &message, HotkeyLogLevel level);
    void post(const QString &name);
    bool captureActive() const;
    void handleNewItem(HotkeyAction action, const QString &launcherAction, const QString &notification,
                       const QString &event);
    void handleCapture(HotkeyCaptureMode mode);

    Dependencies m_deps;
    QPointer<platform::KeyGrabber> m_grabber;
    int m_revision = 0;
    bool m_started = false;
    bool m_captureSuspendsGrabs = false;
    QHash<HotkeyAction, platform::GrabResult> m_grabResults;
    // Asked of the grabber, and of those the ones it holds.
    QList<platform::KeyChord> m_requested;
    QList<platform::KeyChord> m_grabbed;
    std::unique_ptr<KeyMonitor> m_launcherMonitor;
    std::unique_ptr<KeyMonitor> m_inAppMonitor;
};

} // namespace zelm::shortcuts
