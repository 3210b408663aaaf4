/*
 * Turns key presses into launcher and window actions along two paths: desktop-wide grabs from a
 * key grabber, and application event filters inside the app. Both match the pressed chord against
 * the stored shortcuts and end in dispatch(), which queues runHandler() on the event loop. Nothing
 * is installed before start(); after it, the setters store their value, emit their signals and
 * rebuild the grabs and filters from scratch. A capturing key recorder suspends the grabs and gets
 * keys first. Handlers act on the rest of the app through optional hooks and the actionTriggered
 * signal.
 */
#include "shortcuts/GlobalHotkeyManager.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationNames.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/shortcuts/KeyCodes.h"
#include "shortcuts/HotkeyAssignmentStorage.h"
#include "shortcuts/ShortcutCaptureState.h"
#include "shortcuts/ShortcutText.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>

namespace zelm::shortcuts {

namespace {

const Logger logger("shortcuts");

namespace F = platform::ModifierFlag;
namespace Storage = HotkeyAssignmentStorage;
using platform::GrabResult;
using platform::KeyChord;

// The permissions' accessibility probe takes Ctrl+Alt+Shift+Super+F12 for a
// moment; a grab of ours there would make it read as refused.
const KeyChord probeChord{platform::KeyCode::f12, F::command | F::option | F::shift | F::control};

} // namespace

// An app-wide event filter: one of the in-app monitors.
class GlobalHotkeyManager::KeyMonitor final : public QObject {
public:
    // A filter on the application object sees events for many receivers, which is why onInAppKey()
    // sorts them by type and receiver first.
    explicit KeyMonitor(GlobalHotkeyManager *manager) : m_manager(manager) { qApp->installEventFilter(this); }
    ~KeyMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // If the guarded body never assigns this, the key counts as not consumed and travels on to
        // its receiver.
        bool consumed = false;
        callSafely(logger, "GlobalHotkeyManager.keyMonitor",
                   [&] { consumed = m_manager->onInAppKey(this, watched, event); });
        return consumed;
    }

private:
    GlobalHotkeyManager *m_manager;
};

// m_grabber reads from m_deps because the parameter has been moved from by then. This needs m_deps
// to be declared before m_grabber in the class.
GlobalHotkeyManager::GlobalHotkeyManager(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_grabber(m_deps.grabber)
{
    Q_ASSERT(m_deps.defaults && m_deps.capture);
    // The grabber is optional. Without one, the shortcuts still work inside the app through the
    // event filters.
    if (m_grabber) {
        connectGuarded(m_grabber.data(), &platform::KeyGrabber::pressed, this, logger, "GlobalHotkeyManager.pressed",
                       [this](const KeyChord &chord, bool isRepeat) { onGrabbedKey(chord, isRepeat); });
        connectGuarded(m_grabber.data(), &platform::KeyGrabber::keyboardMappingChanged, this, logger,
                       "GlobalHotkeyManager.keymap", [this] { reinstallMonitors(); });
        connectGuarded(m_grabber.data(), &platform::KeyGrabber::bindingsChanged, this, logger,
                       "GlobalHotkeyManager.bindings", [this] { reinstallMonitors(); });
    }
    // Desktop-wide grabs step aside while a key recorder captures, so the
    // keys reach the recorder instead of running the shortcuts.
    connectGuarded(m_deps.capture, &ShortcutCaptureState::captureChanged, this, logger,
                   "GlobalHotkeyManager.capture", [this](bool capturing) {
                       // A repeated value is ignored, which saves releasing and asking for the
                       // same grabs again.
                       if (capturing == m_captureSuspendsGrabs)
                           return;
                       // Recorded even before start(), so that the first installMonitors() already
                       // knows whether to hold the grabs back.
                       m_captureSuspendsGrabs = capturing;
                       if (m_started)
                           installMonitors();
                   });
}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    // The grabber is a separate object and would keep our chords. The filters hold a raw pointer
    // to this manager, so they must go with it.
    removeMonitors();
}

GlobalHotkeyManager &GlobalHotkeyManager::makeShared(Dependencies dependencies)
{
    return ServiceRoot::current().instance<GlobalHotkeyManager>(
        [&dependencies] { return std::make_unique<GlobalHotkeyManager>(std::move(dependencies)); });
}

// Fills in the two dependencies the constructor asserts. The grabber, the hooks and the menu
// shortcuts keep their default values.
GlobalHotkeyManager &GlobalHotkeyManager::shared()
{
    return ServiceRoot::current().instance<GlobalHotkeyManager>([] {
        Dependencies dependencies;
        dependencies.defaults = &UserDefaults::standard();
        dependencies.capture = &ShortcutCaptureState::shared();
        return std::make_unique<GlobalHotkeyManager>(std::move(dependencies));
    });
}

// --- Stored assignments ---

std::uint16_t GlobalHotkeyManager::keyCode(HotkeyAction action) const
{
    // This action's key code is read here directly, with its own range check. A missing, negative
    // or too large value gives 0: a stored 70000 is above 65535 and returns 0 instead of being cut
    // down to 4464.
    if (action == HotkeyAction::approvals) {
        const auto stored = m_deps.defaults->integerValue(keysOf(action).keyCodeKey);
        return stored && *stored >= 0 && *stored <= 0xffff ? std::uint16_t(*stored) : 0;
    }
    return Storage::storedKeyCode(action, *m_deps.defaults);
}

std::uint32_t GlobalHotkeyManager::modifierFlags(HotkeyAction action) const
{
    return Storage::storedModifiers(action, *m_deps.defaults);
}

bool GlobalHotkeyManager::isShortcutAssigned(HotkeyAction action) const
{
    return Storage::isAssigned(action, *m_deps.defaults);
}

QString GlobalHotkeyManager::displayString(HotkeyAction action) const
{
    return shortcutDisplayString(keyCode(action), modifierFlags(action));
}

// The value is stored before the signal goes out, because listeners and the reinstall both read it
// back from storage.
void GlobalHotkeyManager::setKeyCode(HotkeyAction action, std::uint16_t keyCode)
{
    Storage::setKeyCode(keyCode, action, *m_deps.defaults);
    Q_EMIT shortcutsChanged();
    reinstallMonitors();
}

void GlobalHotkeyManager::setModifierFlags(HotkeyAction action, std::uint32_t modifierFlags)
{
    Storage::setModifiers(modifierFlags, action, *m_deps.defaults);
    Q_EMIT shortcutsChanged();
    reinstallMonitors();
}

// Besides the usual signal this raises a revision number, even if the stored value was the same.
// Changes of key code or modifiers leave the revision alone.
void GlobalHotkeyManager::setShortcutAssigned(HotkeyAction action, bool assigned)
{
    Storage::setAssigned(assigned, action, *m_deps.defaults);
    ++m_revision;
    Q_EMIT shortcutAssignmentRevisionChanged(m_revision);
    Q_EMIT shortcutsChanged();
    reinstallMonitors();
}

bool GlobalHotkeyManager::isEnabled() const
{
    return Storage::isEnabled(*m_deps.defaults);
}

// Switching off does not silence everything: the reinstall still sets up the launcher filter, so
// shortcuts inside a visible launcher go on working.
void GlobalHotkeyManager::setEnabled(bool enabled)
{
    m_deps.defaults->set(Storage::enabledKey, enabled);
    track(QStringLiteral("hotkey_toggled"),
          {{QStringLiteral("enabled"), enabled ? QStringLiteral("true") : QStringLiteral("false")}});
    Q_EMIT enabledChanged(enabled);
    reinstallMonitors();
}

bool GlobalHotkeyManager::startRecordingPinnedToSummon() const
{
    return Storage::isStartRecordingPinned(*m_deps.defaults);
}

// Pinning changes which stored chord start recording answers to, not the chord stored for it, so
// unpinning brings its own chord back.
void GlobalHotkeyManager::setStartRecordingPinnedToSummon(bool pinned)
{
    m_deps.defaults->set(Storage::startRecordingPinnedKey, pinned);
    Q_EMIT shortcutsChanged();
    reinstallMonitors();
}

std::uint16_t GlobalHotkeyManager::effectiveStartRecordingKeyCode() const
{
    // While pinned, the summon shortcut's key is returned and the key stored for start recording
    // is ignored. The modifiers follow the same rule, so the two always come from the same action.
    return keyCode(startRecordingPinnedToSummon() ? HotkeyAction::summon : HotkeyAction::startRecording);
}

std::uint32_t GlobalHotkeyManager::effectiveStartRecordingModifierFlags() const
{
    return modifierFlags(startRecordingPinnedToSummon() ? HotkeyAction::summon : HotkeyAction::startRecording);
}

bool GlobalHotkeyManager::isEffectiveStartRecordingShortcutAssigned() const
{
    return Storage::isStartRecordingEffectivelyAssigned(*m_deps.defaults);
}

QString GlobalHotkeyManager::effectiveStartRecordingDisplayString() const
{
    return shortcutDisplayString(effectiveStartRecordingKeyCode(), effectiveStartRecordingModifierFlags());
}

QString GlobalHotkeyManager::keyCodeToString(std::uint16_t keyCode)
{
    return shortcuts::keyCodeToString(keyCode);
}

// --- Validation ---

ShortcutAssignmentPolicy::Assignments GlobalHotkeyManager::shortcutValidationAssignments() const
{
    QHash<HotkeyAction, ShortcutAssignmentPolicy::Combination> shortcuts;
    for (const HotkeyAction action : allHotkeyActions) {
        // Unassigned actions are left out, even where storage still returns a key code and
        // modifiers for them.
        if (isShortcutAssigned(action))
            shortcuts.insert(action, ShortcutAssignmentPolicy::Combination(keyCode(action), modifierFlags(action)));
    }
    return ShortcutAssignmentPolicy::Assignments(std::move(shortcuts), startRecordingPinnedToSummon());
}

ShortcutAssignmentPolicy GlobalHotkeyManager::shortcutAssignmentPolicy() const
{
    ShortcutAssignmentPolicy policy(shortcutValidationAssignments(),
                                    m_deps.menuShortcuts ? m_deps.menuShortcuts()
                                                         : QList<ShortcutAssignmentPolicy::MenuShortcut>{},
                                    {}, isDesktopShell());
    if (m_grabber && m_grabber->isAvailable()) {
        // The policy is returned by value and can outlive the grabber, so the probe holds a
        // guarded pointer. Once the grabber is gone the probe answers that the combination is not
        // taken.
        QPointer<platform::KeyGrabber> grabber = m_grabber;
        policy.setSystemShortcutProbe([grabber](const ShortcutAssignmentPolicy::Combination &combination) {
            return grabber && grabber->isTakenByOtherProgram(KeyChord{combination.keyCode, combination.modifiers});
        });
    }
    return policy;
}

std::optional<QString> GlobalHotkeyManager::shortcutRejection(const QKeyEvent &event, HotkeyAction action) const
{
    const auto proposal = ShortcutAssignmentPolicy::Proposal::fromEvent(event);
    // Some key presses give no proposal at all, and these are turned down before the policy is
    // built.
    if (!proposal)
        return QStringLiteral("This key cannot be part of a shortcut");
    return shortcutAssignmentPolicy().rejection(*proposal, action);
}

// --- Monitors ---

bool GlobalHotkeyManager::start()
{
    // A second call changes nothing and returns false, so the caller can tell whether this call
    // did the starting.
    if (m_started)
        return false;
    m_started = true;
    installMonitors();
    if (m_deps.hooks.breadcrumb) {
        m_deps.hooks.breadcrumb(QStringLiteral("GlobalHotkeyManager started"),
                                {{QStringLiteral("keyCode"), QString::number(keyCode(HotkeyAction::summon))},
                                 {QStringLiteral("modifiers"), QString::number(modifierFlags(HotkeyAction::summon))}});
    }
    return true;
}

// Tries the grabs again after a permission change. One successful grab is enough to leave things
// as they are; requests still pending do not count as grabbed, so they are withdrawn and asked for
// again.
void GlobalHotkeyManager::recheckAccessibility()
{
    if (!m_started || !isEnabled() || !m_grabbed.isEmpty() || m_captureSuspendsGrabs || !m_grabber
        || !m_grabber->isAvailable())
        return;
    log(QStringLiteral("Accessibility granted \u2014 installing global hotkey monitor"), HotkeyLogLevel::info);
    installMonitors();
}

// Does nothing before start(), so settings can be changed during setup without taking keys from
// the desktop.
void GlobalHotkeyManager::reinstallMonitors()
{
    if (m_started)
        installMonitors();
}

void GlobalHotkeyManager::removeMonitors()
{
    if (m_grabber) {
        // Walks the requested chords, not just the grabbed ones, so a request the desktop has not
        // answered yet is withdrawn too. A chord is listed once however many actions share it, so
        // it is released once.
        for (const KeyChord &chord : std::as_const(m_requested))
            m_grabber->ungrab(chord);
    }
    m_requested.clear();
    m_grabbed.clear();
    m_inAppMonitor.reset();
    m_launcherMonitor.reset();
}

void GlobalHotkeyManager::installMonitors()
{
    // Everything is taken down first. Otherwise a chord that is no longer assigned would stay
    // grabbed.
    removeMonitors();
    // Remembered before clearing, so that the disabled path signals a change just when there were
    // results to lose.
    const bool hadResults = !m_grabResults.isEmpty();
    m_grabResults.clear();
    if (!isEnabled()) {
        // With global shortcuts off, no grabs are made and no filter looks for summon or the main
        // window. This filter answers solely while the launcher is visible.
        m_launcherMonitor = std::make_unique<KeyMonitor>(this);
        if (hadResults)
            Q_EMIT grabsChanged();
        return;
    }
    if (!m_grabber || !m_grabber->isAvailable()) {
        log(QStringLiteral("Global hotkey monitor not installed \u2014 this session gives no desktop-wide keys"),
            HotkeyLogLevel::info);
    } else if (!m_captureSuspendsGrabs) {
        grabGlobalShortcuts();
    }
    // The in-app filter fills in for grabs that did not succeed. With nothing to grab, all_of over
    // the empty results is true and no filter is needed. With summon grabbed and the main window
    // chord taken by another program it is false, and the filter goes in. Suspended grabs also
    // leave the results empty, so that case is tested separately.
    const bool allGrabbed = m_grabber && m_grabber->isAvailable() && !m_captureSuspendsGrabs
                            && std::all_of(m_grabResults.cbegin(), m_grabResults.cend(),
                                           [](GrabResult r) { return r == GrabResult::grabbed; });
    if (!allGrabbed)
        m_inAppMonitor = std::make_unique<KeyMonitor>(this);
    // Qt asks the filter installed last first: the launcher's actions come
    // before summon while the launcher is visible, as in the grab handler.
    m_launcherMonitor = std::make_unique<KeyMonitor>(this);
    Q_EMIT grabsChanged();
}

void GlobalHotkeyManager::grabGlobalShortcuts()
{
    // These two are the actions that make sense with the launcher hidden. The others are matched
    // while it is visible, so their keys are not taken from other programs.
    for (const HotkeyAction action : {HotkeyAction::summon, HotkeyAction::openMainWindow}) {
        if (!isShortcutAssigned(action))
            continue;
        // Masked in the same way as in matches() and desktopTriggerDescription(), so that stray
        // modifier bits cannot make equal shortcuts look different.
        const KeyChord chord{keyCode(action), modifierFlags(action) & F::shortcutMask};
        if (chord == probeChord) {
            log(QStringLiteral("Shortcut of %1 not grabbed: the accessibility check uses it")
                    .arg(hotkeyActionTitle(action)),
                HotkeyLogLevel::warn);
            // Recorded as a result rather than just skipped, so unboundExplanation() can tell the
            // user and the in-app filter is installed for it.
            m_grabResults.insert(action, GrabResult::unsupported);
            continue;
        }
        // Both actions can carry the same chord. It is asked of the grabber once, and the second
        // action takes its result from the lists.
        if (m_requested.contains(chord)) {
            m_grabResults.insert(action, m_grabbed.contains(chord) ? GrabResult::grabbed : GrabResult::pending);
            continue;
        }
        const GrabResult result = m_grabber->grabFor(chord, hotkeyActionTitle(action));
        m_grabResults.insert(action, result);
        // Added whatever the answer was, since removeMonitors() works from this list and the
        // duplicate test above reads it.
        m_requested.append(chord);
        if (result == GrabResult::grabbed) {
            // This list holds immediate successes; recheckAccessibility() takes a non-empty one as
            // proof that grabbing works.
            m_grabbed.append(chord);
        } else if (result == GrabResult::pending) {
            log(QStringLiteral("Global shortcut %1 (%2) asked of the desktop")
                    .arg(hotkeyActionTitle(action), shortcutDisplayString(chord.keyCode, chord.modifiers)),
                HotkeyLogLevel::info);
        } else if (result == GrabResult::refused) {
            log(QStringLiteral("Global shortcut %1 (%2) was not bound by the desktop")
                    .arg(hotkeyActionTitle(action), shortcutDisplayString(chord.keyCode, chord.modifiers)),
                HotkeyLogLevel::warn);
        } else if (result == GrabResult::taken) {
            log(QStringLiteral("Global shortcut %1 (%2) is taken by another program")
                    .arg(hotkeyActionTitle(action), shortcutDisplayString(chord.keyCode, chord.modifiers)),
                HotkeyLogLevel::warn);
        } else {
            log(QStringLiteral("Global shortcut %1 (%2) cannot be grabbed on this keyboard")
                    .arg(hotkeyActionTitle(action), shortcutDisplayString(chord.keyCode, chord.modifiers)),
                HotkeyLogLevel::warn);
        }
    }
}

// An empty result means no grab was tried at the last install: the action is unassigned, is not
// one of the two global ones, or grabs were off, suspended or unavailable.
std::optional<GrabResult> GlobalHotkeyManager::grabResult(HotkeyAction action) const
{
    const auto found = m_grabResults.constFind(action);
    if (found == m_grabResults.cend())
        return std::nullopt;
    return found.value();
}

QList<HotkeyAction> GlobalHotkeyManager::actionsWhoseGrab(std::initializer_list<GrabResult> results) const
{
    // By result first: the earlier result's actions come first.
    QList<HotkeyAction> actions;
    for (const GrabResult result : results) {
        for (const HotkeyAction action : allHotkeyActions) {
            // An action without a result compares unequal to each result asked for, so it is never
            // listed. Asked for taken then refused, with summon refused and the main window taken,
            // the list is the main window, then summon.
            if (grabResult(action) == result)
                actions.append(action);
        }
    }
    return actions;
}

QList<HotkeyAction> GlobalHotkeyManager::takenActions() const
{
    return actionsWhoseGrab({GrabResult::taken});
}

QString GlobalHotkeyManager::unboundExplanation() const
{
    const QList<HotkeyAction> unbound = unboundActions();
    if (unbound.isEmpty())
        return {};
    // Just one action is explained even if several are unbound. A taken one comes first, because
    // unboundActions() asks for that result first.
    const HotkeyAction action = unbound.first();
    const QString keys = displayString(action);
    const QString title = hotkeyActionTitle(action);
    if (grabResult(action) == GrabResult::taken)
        return QStringLiteral("Another program uses %1, so %2 works only inside Zelm.").arg(keys, title);
    if (grabResult(action) == GrabResult::unsupported)
        return QStringLiteral("%1 cannot be a shortcut for all apps on this desktop, so %2 works only inside Zelm.")
            .arg(keys, title);
    // What remains here is a refused grab, the third result unboundActions() collects.
    return QStringLiteral("The desktop did not bind %1 for %2, so it works only inside Zelm.").arg(keys, title);
}

// Pending grabs are not included, since the desktop may still bind them; waitingActions() lists
// those.
QList<HotkeyAction> GlobalHotkeyManager::unboundActions() const
{
    return actionsWhoseGrab({GrabResult::taken, GrabResult::refused, GrabResult::unsupported});
}

QList<HotkeyAction> GlobalHotkeyManager::waitingActions() const
{
    return actionsWhoseGrab({GrabResult::pending});
}

QString GlobalHotkeyManager::desktopTriggerDescription(HotkeyAction action) const
{
    // There is a description to ask for just when the grab succeeded; otherwise the text is empty.
    if (!m_grabber || grabResult(action) != GrabResult::grabbed)
        return {};
    return m_grabber->triggerDescription(KeyChord{keyCode(action), modifierFlags(action) & F::shortcutMask});
}

bool GlobalHotkeyManager::matches(HotkeyAction action, const KeyChord &pressed) const
{
    std::uint16_t code = 0;
    std::uint32_t modifiers = 0;
    // Start recording is the one action whose chord may be borrowed from summon, so it goes
    // through the effective values. The rest use their own stored ones.
    if (action == HotkeyAction::startRecording) {
        if (!isEffectiveStartRecordingShortcutAssigned())
            return false;
        code = effectiveStartRecordingKeyCode();
        modifiers = effectiveStartRecordingModifierFlags();
    } else {
        if (!isShortcutAssigned(action))
            return false;
        code = keyCode(action);
        modifiers = modifierFlags(action);
    }
    // Modifiers must be equal within the mask, not merely contained: Control+Shift with a key does
    // not trigger a shortcut stored as Control with that key. Bits outside the mask are ignored on
    // both sides.
    return pressed.keyCode == code && (pressed.modifiers & F::shortcutMask) == (modifiers & F::shortcutMask);
}

std::optional<HotkeyAction> GlobalHotkeyManager::matchLauncher(const KeyChord &pressed) const
{
    if (!isLauncherVisible())
        return std::nullopt;
    // The order settles shared chords: the first match wins, so new chat comes before home if both
    // use the same keys.
    for (const HotkeyAction action :
         {HotkeyAction::newChat, HotkeyAction::newTask, HotkeyAction::startRecording, HotkeyAction::approvals,
          HotkeyAction::home, HotkeyAction::captureFullScreen, HotkeyAction::captureSelection}) {
        if (matches(action, pressed))
            return action;
    }
    return std::nullopt;
}

std::optional<HotkeyAction> GlobalHotkeyManager::matchInApp(const KeyChord &pressed) const
{
    for (const HotkeyAction action : {HotkeyAction::summon, HotkeyAction::openMainWindow}) {
        if (matches(action, pressed))
            return action;
    }
    return std::nullopt;
}

// The visible launcher goes first, so one chord can mean two things. With start recording pinned
// to summon, the chord opens the launcher while it is hidden and starts recording while it is
// visible.
std::optional<HotkeyAction> GlobalHotkeyManager::matchGlobal(const KeyChord &pressed) const
{
    if (const auto action = matchLauncher(pressed))
        return action;
    return matchInApp(pressed);
}

void GlobalHotkeyManager::onGrabbedKey(const KeyChord &chord, bool isRepeat)
{
    // Asked before repeats are dropped, so the capture state hears about repeated presses as well.
    if (m_deps.capture->shouldSuppressHotkeys(chord.keyCode, isRepeat))
        return;
    // A held shortcut runs once, not once per auto-repeat.
    if (isRepeat)
        return;
    if (const auto action = matchGlobal(chord))
        dispatch(*action);
}

bool GlobalHotkeyManager::onInAppKey(KeyMonitor *monitor, QObject *receiver, QEvent *event)
{
    // One key press can pass through the application filter for several receivers; those that fail
    // this test are left alone.
    if (event->type() != QEvent::KeyPress || !ShortcutCaptureState::isAppWindow(receiver))
        return false;
    // The capture state is asked before any matching, so a key meant for a recorder is swallowed
    // here and runs no shortcut.
    if (m_deps.capture->filterLocalEvent(receiver, event))
        return true;
    const auto &key = static_cast<const QKeyEvent &>(*event);
    const auto code = platform::keyCodeForQtKey(key.key());
    // A key without a key code cannot match a stored shortcut, so it goes on to its receiver.
    if (!code)
        return false;
    const KeyChord pressed{*code, platform::modifierFlagsForQt(key.modifiers())};
    // The monitor that asks decides which actions are tried. If the launcher filter finds no match
    // it returns false, and Qt then offers the event to the in-app filter, if one is installed.
    const auto action = monitor == m_launcherMonitor.get() ? matchLauncher(pressed) : matchInApp(pressed);
    if (!action)
        return false;
    // Repeats of a held shortcut run nothing but are still consumed, or they would reach the
    // focused widget as ordinary typing.
    if (!key.isAutoRepeat())
        dispatch(*action);
    return true;
}

// Since the call is queued, things can change before it runs, so the handlers check for an active
// capture again. With this object as the context, Qt drops the call if the manager is destroyed
// first.
void GlobalHotkeyManager::dispatch(HotkeyAction action)
{
    // Monitors only decide; the action runs after the key event is done.
    QMetaObject::invokeMethod(
        this, guarded(logger, "GlobalHotkeyManager.dispatch", [this, action] { runHandler(action); }),
        Qt::QueuedConnection);
}

void GlobalHotkeyManager::runHandler(HotkeyAction action)
{
    // There is no default branch, so a compiler that checks enum switches can point out an action
    // added without a handler.
    switch (action) {
    case HotkeyAction::summon: handleHotkeyTriggered(); break;
    case HotkeyAction::newChat: handleNewChatTriggered(); break;
    case HotkeyAction::newTask: handleNewTaskTriggered(); break;
    case HotkeyAction::startRecording: handleStartRecordingTriggered(); break;
    case HotkeyAction::openMainWindow: handleOpenMainWindowTriggered(); break;
    case HotkeyAction::home: navigateFromLauncher(QStringLiteral("/")); break;
    case HotkeyAction::approvals: navigateFromLauncher(QStringLiteral("/approvals")); break;
    case HotkeyAction::captureFullScreen: handleCaptureFullScreenTriggered(); break;
    case HotkeyAction::captureSelection: handleCaptureSelectionTriggered(); break;
    }
}

// --- Handlers ---

bool GlobalHotkeyManager::captureActive() const
{
    return m_deps.capture->isActive();
}

// A missing hook reads as false, which sends the handlers down the quick launch path.
bool GlobalHotkeyManager::isDesktopShell() const
{
    return m_deps.hooks.isDesktopShell && m_deps.hooks.isDesktopShell();
}

// The launcher is the search panel in the desktop shell and the quick launch window elsewhere.
// Without the matching hook it counts as hidden, and then matchLauncher() finds nothing.
bool GlobalHotkeyManager::isLauncherVisible() const
{
    const HotkeyHooks &h = m_deps.hooks;
    if (isDesktopShell())
        return h.isSearchPanelVisible && h.isSearchPanelVisible();
    return h.isQuickLaunchVisible && h.isQuickLaunchVisible();
}

void GlobalHotkeyManager::track(const QString &event, const QMap<QString, QString> &metadata)
{
    if (m_deps.hooks.track)
        m_deps.hooks.track(event, metadata);
}

void GlobalHotkeyManager::log(const QString &message, HotkeyLogLevel level)
{
    // Warnings keep their level in the logger and all other levels are written as info, while the
    // hook receives the level unchanged.
    if (level == HotkeyLogLevel::warn)
        logger.warning(message);
    else
        logger.info(message);
    if (m_deps.hooks.log)
        m_deps.hooks.log(message, level);
}

void GlobalHotkeyManager::post(const QString &name)
{
    if (m_deps.hooks.post)
        m_deps.hooks.post(name);
}

namespace {
// Skips hooks that were not set, as calling an empty std::function throws. The template parameter
// F hides the modifier flag alias of the same name in this function.
template <class F, class... Args>
void call(const F &f, Args &&...args)
{
    if (f)
        f(std::forward<Args>(args)...);
}
} // namespace

void GlobalHotkeyManager::handleHotkeyTriggered()
{
    if (captureActive())
        return;
    const HotkeyHooks &h = m_deps.hooks;
    if (isDesktopShell()) {
        if (isLauncherVisible()) {
            // In the shell one chord steps through three cases: a hidden panel is shown, a visible
            // one with an idle recorder starts recording, and a visible one in any other state is
            // hidden. Without the hook the recorder counts as idle.
            const HotkeyRecorderState state = h.recorderState ? h.recorderState() : HotkeyRecorderState::idle;
            if (state == HotkeyRecorderState::idle)
                call(h.searchPanelStartRecording);
            else
                call(h.hideSearchPanel);
        } else {
            call(h.showSearchPanel);
        }
    } else {
        call(h.toggleQuickLaunch);
    }
    post(quickLaunchSummonShortcutTriggered);
    // Visibility is read after the hooks have run, so the event names the state the launcher ended
    // in, not the one it started from. A panel that stays visible and starts recording is
    // therefore tracked as a summon.
    track(isLauncherVisible() ? QStringLiteral("hotkey_summon") : QStringLiteral("hotkey_hide"));
    Q_EMIT actionTriggered(HotkeyAction::summon);
}

void GlobalHotkeyManager::handleNewChatTriggered()
{
    handleNewItem(HotkeyAction::newChat, QStringLiteral("newChat"), NotificationName::spotlightNewChatShortcut,
                  QStringLiteral("hotkey_new_chat"));
}

void GlobalHotkeyManager::handleNewTaskTriggered()
{
    handleNewItem(HotkeyAction::newTask, QStringLiteral("newTask"), NotificationName::spotlightNewTaskShortcut,
                  QStringLiteral("hotkey_new_task"));
}

void GlobalHotkeyManager::handleNewItem(HotkeyAction action, const QString &launcherAction,
                                        const QString &notification, const QString &event)
{
    if (captureActive())
        return;
    // A visible search panel gets the action by name, and nothing is posted or tracked here. In
    // the other cases, including a hidden panel, the notification and the event go out instead.
    // The signal below follows either way.
    if (isDesktopShell() && isLauncherVisible()) {
        call(m_deps.hooks.searchPanelSendShortcut, launcherAction);
    } else {
        post(notification);
        track(event);
    }
    Q_EMIT actionTriggered(action);
}

void GlobalHotkeyManager::handleStartRecordingTriggered()
{
    if (captureActive())
        return;
    // The shell and the quick launch window start recording through different hooks, but tracking
    // and the signal are the same for both.
    if (isDesktopShell())
        call(m_deps.hooks.searchPanelStartRecording);
    else
        call(m_deps.hooks.startRecordingInQuickLaunch);
    track(QStringLiteral("hotkey_start_recording"));
    Q_EMIT actionTriggered(HotkeyAction::startRecording);
}

void GlobalHotkeyManager::navigateFromLauncher(const QString &path)
{
    if (captureActive())
        return;
    if (isDesktopShell())
        call(m_deps.hooks.searchPanelNavigate, path);
    else
        call(m_deps.hooks.quickLaunchNavigate, path);
    // The action is worked out from the path, and any path other than "/approvals" is reported as
    // home. A further destination needs its own case here as well as in runHandler().
    Q_EMIT actionTriggered(path == QLatin1String("/approvals") ? HotkeyAction::approvals : HotkeyAction::home);
}

void GlobalHotkeyManager::handleCaptureFullScreenTriggered()
{
    handleCapture(HotkeyCaptureMode::fullScreen);
}

void GlobalHotkeyManager::handleCaptureSelectionTriggered()
{
    handleCapture(HotkeyCaptureMode::selection);
}

void GlobalHotkeyManager::handleCapture(HotkeyCaptureMode mode)
{
    if (captureActive())
        return;
    // Hiding comes before the capture call, or the panel could still be on the screen when the
    // capture begins. The capture hook itself is the same with and without the shell.
    if (isDesktopShell())
        call(m_deps.hooks.hideSearchPanel);
    call(m_deps.hooks.quickLaunchCapture, mode);
    const bool fullScreen = mode == HotkeyCaptureMode::fullScreen;
    track(fullScreen ? QStringLiteral("hotkey_capture_full_screen") : QStringLiteral("hotkey_capture_selection"));
    Q_EMIT actionTriggered(fullScreen ? HotkeyAction::captureFullScreen : HotkeyAction::captureSelection);
}

void GlobalHotkeyManager::handleOpenMainWindowTriggered()
{
    if (captureActive())
        return;
    // Works the same in the shell and outside it, and does not look at the launcher, unlike the
    // summon handler.
    call(m_deps.hooks.surfaceMainWindow);
    track(QStringLiteral("hotkey_open_main_window"));
    Q_EMIT actionTriggered(HotkeyAction::openMainWindow);
}

} // namespace zelm::shortcuts

#include "moc_GlobalHotkeyManager.cpp"
