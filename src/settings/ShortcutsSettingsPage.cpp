/*
 * Builds the shortcut rows and switches and keeps them a view of the shortcut manager: edits are
 * written to the manager, and its change signals bring the result back through refresh(). The
 * constructor wires both directions once. While refresh() sets the switches, m_refreshing tells
 * their toggled handlers not to write the same values back. The page's own state is m_toggle,
 * which holds the refusal message of the mirror switch until a later event clears it. The
 * Accessibility status is rebuilt by refreshAccessibility(), which can run without touching the
 * rows.
 */
#include "settings/ShortcutsSettingsPage.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/AccessibleAnnouncer.h"
#include "design/SemanticColors.h"
#include "permissions/PermissionsManager.h"
#include "settings/SettingsControls.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "shortcuts/KeyRecorderView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace zelm::settings {

namespace {

const Logger logger("settings");

using shortcuts::HotkeyAction;

// The modifier bits that count when setRecordingMirror() reads Start Recording's own combination;
// other stored bits are dropped. Bits 17 to 20 and 23 are kept, so stored flags of 0x120100 become
// 0x120000.
constexpr std::uint32_t shortcutModifierMask = 0x9E0000;

// Plain char pointers let the tables below be constexpr; makeRow converts them to QString as
// UTF-8.
struct RowText {
    HotkeyAction action;
    const char *title;
    const char *help;
};

constexpr RowText globalRows[] = {
    {HotkeyAction::summon, "Search Zelm", "Open search from anywhere"},
    {HotkeyAction::openMainWindow, "Open Zelm Window", "Bring the main Zelm window to front"},
};
// The search rows are split in two so that the mirror switch lands right under Start Recording,
// the last entry here. A row added after it would come between them.
constexpr RowText searchRowsBeforeMirror[] = {
    {HotkeyAction::newChat, "New Chat", "Start a new conversation"},
    {HotkeyAction::newTask, "New Task", "Create a task"},
    {HotkeyAction::startRecording, "Start Recording", "Begin an audio recording"},
};
constexpr RowText searchRowsAfterMirror[] = {
    {HotkeyAction::home, "Home", "Go to the home screen"},
    {HotkeyAction::approvals, "Open Approvals", "Jump to pending approvals"},
    {HotkeyAction::captureFullScreen, "Capture Full Screen", "Screenshot the current display"},
    {HotkeyAction::captureSelection, "Capture Selection", "Screenshot a selected area"},
};

// Also the text refresh() goes back to once the switch has no refusal to show.
const QString mirrorTitle = QStringLiteral("Same as Search Zelm");
const QString mirrorHelp = QStringLiteral("Use the Search Zelm shortcut to start a recording.");

} // namespace

// The rows and switches are made first, the signals connected next, and refresh() fills in the
// state last. Both models are kept as references and used by the callbacks, so they must outlive
// the page.
ShortcutsSettingsPage::ShortcutsSettingsPage(shortcuts::GlobalHotkeyManager &manager,
                                             permissions::PermissionsManager &permissions,
                                             shortcuts::ShortcutCaptureState &capture, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_permissions(permissions)
{
    setObjectName(QStringLiteral("settings.shortcuts"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    // Used only while the constructor runs, so holding `capture` by reference is fine. The
    // callbacks live on in the row and therefore copy `action` instead of referring to `text`.
    auto makeRow = [this, &capture](const RowText &text) {
        const HotkeyAction action = text.action;
        ShortcutRow::Callbacks callbacks;
        const bool startRecording = action == HotkeyAction::startRecording;
        // Start Recording can be pinned to the Search Zelm combination. Its row therefore asks for
        // the effective assignment and takes the pin off when it is edited or cleared.
        if (startRecording) {
            callbacks.isAssigned = [this] { return m_manager.isEffectiveStartRecordingShortcutAssigned(); };
            callbacks.setAssigned = [this](bool assigned) {
                // A combination recorded here is Start Recording's own.
                if (assigned && m_manager.startRecordingPinnedToSummon())
                    m_manager.setStartRecordingPinnedToSummon(false);
                m_manager.setShortcutAssigned(HotkeyAction::startRecording, assigned);
            };
            // The default clearing would only mark the action unassigned, which goes through
            // setAssigned(false) and leaves the pin set. Here the pin goes as well.
            callbacks.onClear = [this] {
                m_manager.setStartRecordingPinnedToSummon(false);
                m_manager.setShortcutAssigned(HotkeyAction::startRecording, false);
            };
        } else {
            callbacks.isAssigned = [this, action] { return m_manager.isShortcutAssigned(action); };
            callbacks.setAssigned = [this, action](bool assigned) { m_manager.setShortcutAssigned(action, assigned); };
        }
        // A combination reaches the manager in two separate calls, the key code here and the
        // modifiers below.
        callbacks.onKeyCodeChange = [this, action](std::uint16_t keyCode) { m_manager.setKeyCode(action, keyCode); };
        callbacks.onModifiersChange = [this, action](std::uint32_t modifiers) {
            m_manager.setModifierFlags(action, modifiers);
        };
        // A new recording makes an earlier refusal of the mirror switch out of date.
        callbacks.onRecordingBegan = [this] { clearMirrorMessage(); };
        callbacks.validate = [this, action](const QKeyEvent &event) { return m_manager.shortcutRejection(event, action); };
        // The key and modifiers are handed over once, here. Later calls to the row's refresh()
        // pass nothing but an optional mirror.
        auto *row = new ShortcutRow(QString::fromUtf8(text.title), action, QString::fromUtf8(text.help),
                                    m_manager.keyCode(action), m_manager.modifierFlags(action), std::move(callbacks),
                                    capture);
        // Lets refresh() reach the row by its action. row() looks it up with at(), which throws
        // for an action that has no entry in the tables above.
        m_rows[action] = row;
        return row;
    };

    auto *global = new SettingsSection(QStringLiteral("Global Shortcuts"),
                                       QStringLiteral("Work from anywhere, even when Zelm is in the background."), this);
    m_enable = new SettingsSwitch(QStringLiteral("Enable global shortcuts"));
    m_enable->setObjectName(QStringLiteral("settings.shortcuts.enabled"));
    global->addRow(new SettingsFormRow(m_enable));
    // Left empty here; refreshAccessibility() puts the chip and any button into its layout.
    m_status = new QWidget;
    m_statusLayout = new QHBoxLayout(m_status);
    m_statusLayout->setContentsMargins(0, 0, 0, 0);
    m_statusLayout->setSpacing(12);
    global->addRow(new SettingsFormRow(QStringLiteral("Accessibility"), m_status));
    for (const RowText &text : globalRows)
        global->addRow(makeRow(text));
    layout->addWidget(global);

    auto *search = new SettingsSection(QStringLiteral("Search Shortcuts"),
                                       QStringLiteral("Only active when Search Zelm is open."), this);
    for (const RowText &text : searchRowsBeforeMirror)
        search->addRow(makeRow(text));
    m_mirror = new SettingsSwitch(mirrorTitle);
    m_mirror->setObjectName(QStringLiteral("settings.shortcuts.sameAsSearch"));
    m_mirror->setAccessibleName(mirrorTitle);
    search->addRow(new SettingsFormRow(m_mirror));
    for (const RowText &text : searchRowsAfterMirror)
        search->addRow(makeRow(text));
    layout->addWidget(search);

    // Spoken announcements (the switch shows the message itself).
    m_announcer = new AccessibleAnnouncer(this);
    m_announcer->setObjectName(QStringLiteral("settings.shortcuts.announcement"));

    // setChecked() in refresh() also emits toggled when the value changes, so without the flag a
    // change coming from the manager would be written straight back to it.
    connectGuarded(m_enable, &QAbstractButton::toggled, this, logger, "ShortcutsSettingsPage::enabled",
                   [this](bool on) {
                       if (!m_refreshing)
                           m_manager.setEnabled(on);
                   });
    // The same guard matters more here: if the pin is set elsewhere, refresh() turns the switch
    // on, and an unguarded handler would run the whole mirroring step again and call refresh()
    // from inside itself.
    connectGuarded(m_mirror, &QAbstractButton::toggled, this, logger, "ShortcutsSettingsPage::mirror", [this](bool on) {
        if (!m_refreshing)
            setRecordingMirror(on);
    });
    // An assignment change can make the refusal out of date, so it goes first.
    // clearMirrorMessage() refreshes only if there was a message, hence the explicit refresh()
    // after it.
    connectGuarded(&m_manager, &shortcuts::GlobalHotkeyManager::shortcutAssignmentRevisionChanged, this, logger,
                   "ShortcutsSettingsPage::revision", [this] {
                       clearMirrorMessage();
                       refresh();
                   });
    connectGuarded(&m_manager, &shortcuts::GlobalHotkeyManager::shortcutsChanged, this, logger,
                   "ShortcutsSettingsPage::shortcuts", [this] { refresh(); });
    connectGuarded(&m_manager, &shortcuts::GlobalHotkeyManager::enabledChanged, this, logger,
                   "ShortcutsSettingsPage::enabledChanged", [this] { refresh(); });
    // A portal answers later, and another program may take keys meanwhile.
    connectGuarded(&m_manager, &shortcuts::GlobalHotkeyManager::grabsChanged, this, logger,
                   "ShortcutsSettingsPage::grabs", [this] { refreshAccessibility(); });
    // Other capabilities have no part in this page's status row.
    connectGuarded(&m_permissions, &permissions::PermissionsManager::statusChanged, this, logger,
                   "ShortcutsSettingsPage::permission", [this](permissions::PermissionCapability capability) {
                       if (capability == permissions::PermissionCapability::accessibility)
                           refreshAccessibility();
                   });
    // A refusal is meant for the moment it appears: it goes when the application stops being
    // active.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connectGuarded(application, &QGuiApplication::applicationStateChanged, this, logger,
                       "ShortcutsSettingsPage::appState", [this](Qt::ApplicationState state) {
                           if (state != Qt::ApplicationActive)
                               clearMirrorMessage();
                       });
        // Covers moving between the application's own windows, where the application state stays
        // active and the handler above does nothing.
        connectGuarded(application, &QGuiApplication::focusWindowChanged, this, logger,
                       "ShortcutsSettingsPage::focusWindow", [this] { clearMirrorMessage(); });
    }
    // The signals report later changes only, so the first fill is done directly.
    refresh();
}

std::function<QWidget *(QWidget *)> ShortcutsSettingsPage::factory(shortcuts::GlobalHotkeyManager &manager,
                                                                  permissions::PermissionsManager &permissions,
                                                                  shortcuts::ShortcutCaptureState &capture)
{
    return [&manager, &permissions, &capture](QWidget *parent) -> QWidget * {
        return new ShortcutsSettingsPage(manager, permissions, capture, parent);
    };
}

// What the Start Recording row shows read-only, or nothing when it should show its own
// combination. The pin alone is not enough: if no shortcut is in effect, there is nothing to
// mirror. The Search Zelm values are read on each call, so a change to them shows at the next
// refresh().
std::optional<ShortcutRow::Mirror> ShortcutsSettingsPage::startRecordingMirror() const
{
    if (!m_manager.startRecordingPinnedToSummon() || !m_manager.isEffectiveStartRecordingShortcutAssigned())
        return std::nullopt;
    return ShortcutRow::Mirror{m_manager.keyCode(HotkeyAction::summon), m_manager.modifierFlags(HotkeyAction::summon)};
}

// Brings the switches, rows and refusal text in line with the manager and m_toggle. It writes
// nothing to the manager, so the signal handlers can call it freely.
void ShortcutsSettingsPage::refresh()
{
    m_refreshing = true;
    m_enable->setChecked(m_manager.isEnabled());
    m_mirror->setChecked(m_manager.startRecordingPinnedToSummon());
    // Only Start Recording can mirror; the other rows get an empty mirror.
    for (const auto &[action, row] : m_rows)
        row->refresh(action == HotkeyAction::startRecording ? startRecordingMirror() : std::nullopt);
    // The switch doubles as the place for the refusal: its title gives way to the message, in the
    // danger colour, and comes back when the message is gone.
    const std::optional<QString> message = m_toggle.validationMessage();
    m_mirror->setText(message.value_or(mirrorTitle));
    // The colour is fixed into the style sheet for the scheme in force now; an empty sheet returns
    // the switch to its normal look.
    m_mirror->setStyleSheet(message ? QStringLiteral("color: %1;").arg(SemanticColors::danger().resolve(schemeOf(*this)).name())
                                    : QString());
    m_mirror->setToolTip(message.value_or(mirrorHelp));
    m_mirror->setAccessibleDescription(message ? *message + QStringLiteral(". Same as Search Zelm remains on.") : mirrorHelp);
    // Dropped before the status row is rebuilt, since that step sets no switch.
    m_refreshing = false;
    refreshAccessibility();
}

// Shows one state, the first that holds in the order of the checks. "Off" therefore wins over a
// missing permission, and "Granted" appears only if shortcuts are enabled, can be grabbed
// desktop-wide, and none is unbound or waiting.
void ShortcutsSettingsPage::refreshAccessibility()
{
    // "Grant" may be the button whose click brought us here.
    while (QLayoutItem *item = m_statusLayout->takeAt(0)) {
        // takeAt() gives back just the layout item. Deleting that item does not delete its widget,
        // so the widget has to be retired separately, while the item can still name it.
        retireWidget(item->widget());
        delete item;
    }
    const ColorScheme scheme = schemeOf(*this);
    if (!m_manager.isEnabled()) {
        m_statusLayout->addWidget(
            new SettingsStatusChip(QStringLiteral("Off"), ZelmIconName("minus-sign"), statusSecondary(scheme)));
        return;
    }
    if (!m_manager.canGrabDesktopWide()) {
        // Nothing to grant: this session gives no app the keys pressed in
        // other apps. Say so, and what the computer would need.
        m_statusLayout->addWidget(new SettingsStatusChip(QStringLiteral("Inside Zelm only"),
                                                         ZelmIconName("alert-02"), statusOrange(scheme)));
        auto *learn = new QPushButton(QStringLiteral("Learn More"));
        learn->setObjectName(QStringLiteral("settings.shortcuts.learnMore"));
        learn->setToolTip(QStringLiteral("Shortcuts work while a Zelm window is in front; this desktop does not pass "
                                         "Zelm keys pressed in other apps."));
        connectGuarded(learn, &QPushButton::clicked, this, logger, "ShortcutsSettingsPage::learnMore",
                       [this] { m_permissions.openAccessibilitySettings(); });
        m_statusLayout->addWidget(learn);
        return;
    }
    if (const QList<HotkeyAction> unbound = m_manager.unboundActions(); !unbound.isEmpty()) {
        // The desktop gives keys, but not these: they work inside Zelm only.
        const HotkeyAction action = unbound.first();
        // The first unbound action speaks for the rest: if it is taken and the second is refused,
        // the chip says "Keys in use" and the hint about allowing keys is left out.
        const bool taken = m_manager.grabResult(action) == platform::GrabResult::taken;
        auto *chip = new SettingsStatusChip(taken ? QStringLiteral("Keys in use") : QStringLiteral("Not bound"),
                                            ZelmIconName("alert-02"), statusOrange(scheme));
        chip->setObjectName(QStringLiteral("settings.shortcuts.unbound"));
        const bool refused = m_manager.grabResult(action) == platform::GrabResult::refused;
        chip->setToolTip(m_manager.unboundExplanation()
                         + (refused ? QStringLiteral(" Choose other keys below, or allow them when the desktop asks.")
                                    : QStringLiteral(" Choose other keys below.")));
        // Gives assistive technology the explanation that is otherwise seen only by hovering.
        chip->setAccessibleDescription(chip->toolTip());
        m_statusLayout->addWidget(chip);
        return;
    }
    // Checked after the unbound actions, so that a failure already known is not hidden behind
    // others that are still pending.
    if (!m_manager.waitingActions().isEmpty()) {
        // Asked of the desktop (its dialog may be open): not granted yet.
        auto *chip = new SettingsStatusChip(QStringLiteral("Waiting for the desktop"), ZelmIconName("clock-01"),
                                            statusSecondary(scheme));
        chip->setObjectName(QStringLiteral("settings.shortcuts.waiting"));
        chip->setToolTip(QStringLiteral("The desktop has not answered yet; until it does, the shortcuts work inside "
                                        "Zelm only."));
        chip->setAccessibleDescription(chip->toolTip());
        m_statusLayout->addWidget(chip);
        return;
    }
    if (m_permissions.accessibilityStatus() == platform::PermissionStatus::granted) {
        m_statusLayout->addWidget(new SettingsStatusChip(QStringLiteral("Granted"), ZelmIconName("checkmark-circle-02"),
                                                         statusGreen(scheme)));
        return;
    }
    m_statusLayout->addWidget(
        new SettingsStatusChip(QStringLiteral("Required"), ZelmIconName("alert-02"), statusOrange(scheme)));
    auto *grant = new QPushButton(QStringLiteral("Grant"));
    grant->setObjectName(QStringLiteral("settings.shortcuts.grant"));
    // The click changes nothing on the page itself. When the permission changes, statusChanged
    // leads back here and the row is rebuilt.
    connectGuarded(grant, &QPushButton::clicked, this, logger, "ShortcutsSettingsPage::grant",
                   [this] { m_permissions.openAccessibilitySettings(); });
    m_statusLayout->addWidget(grant);
}

// Lets the toggle decide whether Start Recording may follow Search Zelm, then shows the outcome.
// It runs for the user's flip of the switch and can also be called directly.
void ShortcutsSettingsPage::setRecordingMirror(bool mirror)
{
    using Policy = shortcuts::ShortcutAssignmentPolicy;
    // Start Recording's own combination, or empty if it has none. This asks for the plain
    // assignment, not the effective one that the row uses.
    std::optional<Policy::Combination> own;
    if (m_manager.isShortcutAssigned(HotkeyAction::startRecording))
        own = Policy::Combination(m_manager.keyCode(HotkeyAction::startRecording),
                                  m_manager.modifierFlags(HotkeyAction::startRecording) & shortcutModifierMask);
    // Works on a copy because the setter below can make the manager signal, and those handlers may
    // clear m_toggle while setMirroringSearch() is still running. Copying back afterwards lets the
    // result of this change stand.
    RecordingShortcutMirrorToggle toggle = m_toggle;
    toggle.setMirroringSearch(
        mirror, m_manager.startRecordingPinnedToSummon(), own, [this] { return m_manager.shortcutAssignmentPolicy(); },
        [](const Policy::Combination &stored) { return Policy::Proposal::fromStored(stored); },
        [this](bool value) {
            // Goes straight to the manager, since the row's own setAssigned callback would take
            // the pin off again. Turning mirroring on also marks the action assigned; turning it
            // off leaves that flag to the toggle's caller, the manager's stored state.
            m_manager.setStartRecordingPinnedToSummon(value);
            if (value)
                m_manager.setShortcutAssigned(HotkeyAction::startRecording, true);
        });
    m_toggle = toggle;
    if (const std::optional<QString> message = m_toggle.validationMessage())
        announce(QStringLiteral("Start Recording shortcut. ") + *message + QStringLiteral(". Same as Search Zelm remains on."));
    // The user has already flipped the switch by now; after a refusal this puts it back to what
    // the manager holds and shows the message.
    refresh();
}

QString ShortcutsSettingsPage::spokenAnnouncement() const
{
    return m_announcer->text();
}

void ShortcutsSettingsPage::announce(const QString &text)
{
    m_announcer->announce(text);
    Q_EMIT announcement(text);
}

// Drops the refusal from the toggle and the announcer, then redraws the switch from the cleared
// state. The early return keeps frequent callers, such as each focus change, from refreshing the
// page for nothing.
void ShortcutsSettingsPage::clearMirrorMessage()
{
    if (!m_toggle.validationMessage())
        return;
    m_toggle.clearValidation();
    m_announcer->clear();
    refresh();
}

void ShortcutsSettingsPage::keyPressEvent(QKeyEvent *event)
{
    // Escape is used up only while a refusal is showing. The first press dismisses it; the next
    // one goes to the base class, which passes it on to the parent.
    if (event->key() == Qt::Key_Escape && m_toggle.validationMessage()) {
        clearMirrorMessage();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ShortcutsSettingsPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Keeps an old refusal from being there when the page is shown again.
    clearMirrorMessage();
}

} // namespace zelm::settings

#include "moc_ShortcutsSettingsPage.cpp"
