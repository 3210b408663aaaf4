/*
 * Checks how hotkey settings are stored, defaulted, read back, shown as text and matched against
 * key presses. Most tests use the manager and the defaults store from ModelFixture; those that
 * need a particular stored value build a store of their own in a temporary directory. The
 * manager's setters write to the store and its getters fall back to a default when a value is
 * missing or unusable. Start recording runs through much of this, because while it is pinned it
 * borrows summon's combination and depends on summon being assigned.
 */
#include "ModelFixture.h"

#include "core/ServiceRoot.h"

#include "platform/shortcuts/KeyChord.h"
#include "shortcuts/HotkeyAssignmentStorage.h"
#include "shortcuts/ShortcutText.h"

#include <QSignalSpy>

namespace zelm::shortcuts::test {

namespace {
namespace F = platform::ModifierFlag;
namespace Storage = HotkeyAssignmentStorage;
using A = HotkeyAction;
} // namespace

// The raw values double as keys in the defaults store: newChatShortcutAssigned is read and written
// under that very name in later tests. Changing one would cut off the settings already stored
// under it.
TEST(HotkeyActionTest, RawValuesRoundTripAndNothingElseParses)
{
    // Listed in the order of allHotkeyActions, since the loop pairs the two by index. Summon comes
    // first, and its key starts with plain "hotkey" where the others carry the action's own name.
    const QStringList raws = {"hotkeyShortcutAssigned",         "newChatShortcutAssigned",
                              "newTaskShortcutAssigned",        "startRecordingShortcutAssigned",
                              "openMainWindowShortcutAssigned", "homeShortcutAssigned",
                              "approvalsShortcutAssigned",      "captureFullScreenShortcutAssigned",
                              "captureSelectionShortcutAssigned"};
    // A fatal check, because the loop below uses the same index for both lists.
    ASSERT_EQ(allHotkeyActions.size(), 9u);
    for (std::size_t i = 0; i < allHotkeyActions.size(); ++i) {
        EXPECT_EQ(rawValue(allHotkeyActions[i]), raws[int(i)]);
        EXPECT_EQ(hotkeyActionFromRawValue(raws[int(i)]), allHotkeyActions[i]);
    }
    // Parsing is exact and sensitive to case: "HotkeyShortcutAssigned" fails over its first
    // letter. Other keys of the store, such as hotkeyKeyCode, must not be taken for actions
    // either.
    for (const char *other : {"", "summon", "hotkeyKeyCode", "HotkeyShortcutAssigned", "hotkeyEnabled"})
        EXPECT_FALSE(hotkeyActionFromRawValue(QString::fromLatin1(other))) << other;
}

// Defaults with nothing stored: key code, modifiers, assigned, text form.
TEST_F(ModelFixture, DefaultsWithNothingStored)
{
    struct Row {
        A action;
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        bool assigned;
        const char *text;
    };
    // New chat and new task have default combinations but are not assigned. That is why new task
    // can share Alt+T with summon without a clash.
    const Row rows[] = {
        {A::summon, 17, F::option, true, "Alt+T"},
        {A::newChat, 45, F::option, false, "Alt+N"},
        {A::newTask, 17, F::option, false, "Alt+T"},
        {A::startRecording, 15, F::command, true, "Ctrl+R"},
        {A::openMainWindow, 17, F::option | F::shift, true, "Alt+Shift+T"},
        {A::home, 4, F::option, true, "Alt+H"},
        {A::approvals, 0, F::option, true, "Alt+A"},
        {A::captureFullScreen, 3, F::option, true, "Alt+F"},
        {A::captureSelection, 1, F::option, true, "Alt+S"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(rawValue(row.action).toStdString());
        EXPECT_EQ(manager().keyCode(row.action), row.keyCode);
        EXPECT_EQ(manager().modifierFlags(row.action), row.modifiers);
        EXPECT_EQ(manager().isShortcutAssigned(row.action), row.assigned);
        EXPECT_EQ(manager().displayString(row.action), QString::fromUtf8(row.text));
    }
    EXPECT_TRUE(manager().isEnabled());
    EXPECT_TRUE(manager().startRecordingPinnedToSummon());
    // Start recording's own combination is Ctrl+R, as the table shows, but it is pinned by
    // default, so the effective one is summon's Alt+T.
    EXPECT_EQ(manager().effectiveStartRecordingDisplayString(), QStringLiteral("Alt+T"));
    EXPECT_TRUE(manager().isEffectiveStartRecordingShortcutAssigned());
    // Reading defaults is not a write, so the revision is still at its start.
    EXPECT_EQ(manager().shortcutAssignmentRevision(), 0);
}

// What stored values read as: a stored 0 key code is A, a stored 0
// modifier set is the default, values of the wrong kind are absent.
TEST_F(ModelFixture, StoredValuesAndUnusableOnes)
{
    struct Row {
        const char *key;
        DefaultsValue value;
        // Runs against a manager whose store holds this one value, so everything else it reads is
        // a default.
        std::function<bool(GlobalHotkeyManager &)> check;
        const char *what;
    };
    // Numbers and bools are not interchangeable: 1 does not assign new chat, and 0 does not unpin
    // start recording. A key code of 70000 falls back to the default 4; cut down to 16 bits it
    // would have become 4464, a different key. Modifiers come back with Caps Lock still in them,
    // so callers that compare them have to mask first.
    const Row rows[] = {
        {"homeKeyCode", 0, [](auto &m) { return m.keyCode(A::home) == 0 && m.displayString(A::home) == "Alt+A"; },
         "stored 0 key code is A"},
        {"homeModifiers", 0, [](auto &m) { return m.modifierFlags(A::home) == F::option; }, "stored 0 modifiers"},
        {"homeModifiers", -5, [](auto &m) { return m.modifierFlags(A::home) == F::option; }, "negative modifiers"},
        {"homeKeyCode", 70000, [](auto &m) { return m.keyCode(A::home) == 4; }, "key code out of range"},
        {"homeKeyCode", "12", [](auto &m) { return m.keyCode(A::home) == 4; }, "key code as text"},
        {"homeModifiers", int(F::command | F::capsLock),
         [](auto &m) { return m.modifierFlags(A::home) == (F::command | F::capsLock); }, "modifiers read unmasked"},
        {"approvalsKeyCode", 12, [](auto &m) { return m.keyCode(A::approvals) == 12; }, "approvals stored"},
        {"newChatShortcutAssigned", 1, [](auto &m) { return !m.isShortcutAssigned(A::newChat); }, "number, not bool"},
        {"homeShortcutAssigned", false, [](auto &m) { return !m.isShortcutAssigned(A::home); }, "stored false"},
        {"hotkeyEnabled", "false", [](auto &m) { return m.isEnabled(); }, "enabled as text"},
        {"hotkeyEnabled", false, [](auto &m) { return !m.isEnabled(); }, "enabled false"},
        {"startRecordingPinned", 0, [](auto &m) { return m.startRecordingPinnedToSummon(); }, "pinned as number"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new directory for each row keeps one row's value out of the next row's store.
        QTemporaryDir fresh;
        UserDefaults store(fresh.path() + QStringLiteral("/d.json"));
        store.set(QString::fromLatin1(row.key), row.value);
        // The manager is given pointers to the store and the capture state, so both are declared
        // before it and outlive it.
        ShortcutCaptureState localCapture;
        GlobalHotkeyManager m({&store, &localCapture, nullptr, {}, {}});
        EXPECT_TRUE(row.check(m));
    }
}

// While pinned, start recording counts as assigned only if summon and start recording both are.
// Unpinned, its own flag decides alone.
TEST_F(ModelFixture, StartRecordingIsEffectivelyAssignedByThePinRule)
{
    struct Row {
        // Empty leaves the key unwritten, which is a different case from storing false: an absent
        // value reads as pinned.
        std::optional<bool> pinned;
        bool summonAssigned;
        bool recordingAssigned;
        bool effective;
    };
    const Row rows[] = {
        {std::nullopt, false, true, false}, // pinned by default, summon off
        {std::nullopt, true, true, true},
        {false, false, true, true},         // its own combination, whatever summon is
        {false, true, false, false},
        {true, true, false, false},
    };
    for (const Row &row : rows) {
        QTemporaryDir fresh;
        UserDefaults store(fresh.path() + QStringLiteral("/d.json"));
        if (row.pinned)
            store.set(Storage::startRecordingPinnedKey, *row.pinned);
        Storage::setAssigned(row.summonAssigned, A::summon, store);
        Storage::setAssigned(row.recordingAssigned, A::startRecording, store);
        EXPECT_EQ(Storage::isStartRecordingEffectivelyAssigned(store), row.effective)
            << "pinned " << (row.pinned ? int(*row.pinned) : -1) << " summon " << row.summonAssigned;
    }
    // Unpinned, the effective combination is start recording's own (Ctrl+R).
    manager().setStartRecordingPinnedToSummon(false);
    // Start recording's own key code was there all along; unpinning only changes which combination
    // counts as the effective one.
    EXPECT_EQ(manager().effectiveStartRecordingKeyCode(), 15);
    EXPECT_EQ(manager().effectiveStartRecordingModifierFlags(), F::command);
    EXPECT_EQ(manager().effectiveStartRecordingDisplayString(), QStringLiteral("Ctrl+R"));
}

TEST_F(ModelFixture, SettersStoreAndEveryAssignedWriteRaisesTheRevision)
{
    QSignalSpy revisions(&manager(), &GlobalHotkeyManager::shortcutAssignmentRevisionChanged);
    manager().setShortcutAssigned(HotkeyAction::home, true); // the value it already has
    manager().setShortcutAssigned(HotkeyAction::home, true);
    manager().setShortcutAssigned(HotkeyAction::newChat, true);
    // The revision counts writes, not changes: two of these three set home to the value it already
    // had. A shortcut that skipped equal values would stop the signal for them and fail here.
    EXPECT_EQ(manager().shortcutAssignmentRevision(), 3);
    EXPECT_EQ(revisions.count(), 3);
    EXPECT_EQ(defaults.boolValue("newChatShortcutAssigned"), true);

    manager().setKeyCode(HotkeyAction::newChat, 11);
    manager().setModifierFlags(HotkeyAction::newChat, F::command | F::shift);
    EXPECT_EQ(defaults.integerValue("newChatKeyCode"), 11);
    // The store keeps integers as signed 64-bit values, so the unsigned flags are cast before the
    // comparison.
    EXPECT_EQ(defaults.integerValue("newChatModifiers"), std::int64_t(F::command | F::shift));
    EXPECT_EQ(manager().displayString(HotkeyAction::newChat), QStringLiteral("Ctrl+Shift+B"));
    EXPECT_EQ(manager().shortcutAssignmentRevision(), 3); // key codes do not raise it
}

TEST(ShortcutTextTest, KeyNamesAndDisplayStrings)
{
    int named = 0;
    // A code without a name reads as "Key" and its number, such as Key10, so the prefix tells
    // unnamed codes from named ones.
    for (int code = 0; code < 256; ++code) {
        if (!keyCodeToString(std::uint16_t(code)).startsWith(QLatin1String("Key")))
            ++named;
    }
    // Pins the size of the name table, so an entry added or lost by accident is noticed even if no
    // row below uses it.
    EXPECT_EQ(named, 68);
    struct Row {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        const char *text;
    };
    // Modifiers print in a fixed order, whatever order the bits were combined in: Fn, Super, Ctrl,
    // Alt, Shift, then the key.
    const Row rows[] = {
        {10, 0, "Key10"},
        {65, F::option, "Alt+Key65"},
        // Stored control is this computer's Super, stored command its Ctrl.
        {49, F::control | F::option, "Super+Alt+Space"},
        {123, F::function | F::command, "Fn+Ctrl+\u2190"},
        {36, F::command, "Ctrl+Enter"},
        {53, F::shift, "Shift+Esc"},
        {51, F::option, "Alt+Backspace"},
        {48, F::command, "Ctrl+Tab"},
        // Every modifier in its order; other bits ignored.
        {17, F::command | F::shift | F::option | F::control | F::function | F::capsLock | F::numericPad,
         "Fn+Super+Ctrl+Alt+Shift+T"},
        {111, 0, "F12"},
        {42, 0, "\\"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(shortcutDisplayString(row.keyCode, row.modifiers), QString::fromUtf8(row.text)) << row.text;
    // The same parts as the display string, one list entry for each keycap and without the plus
    // signs.
    EXPECT_EQ(keycaps(17, F::option | F::shift), QStringList({"Alt", "Shift", "T"}));
}

// These assignments are the kind of input that the assignment policy takes. Only actions that are
// assigned at the moment appear in the map, so absence from it means "holds no combination".
TEST_F(ModelFixture, ValidationAssignmentsFollowFlagsAndThePin)
{
    // Nothing stored: seven actions, start recording carrying summon's.
    auto assignments = manager().shortcutValidationAssignments();
    // All nine actions less new chat and new task, which are unassigned by default.
    EXPECT_EQ(assignments.shortcuts.size(), 7);
    EXPECT_FALSE(assignments.shortcuts.contains(A::newChat));
    EXPECT_FALSE(assignments.shortcuts.contains(A::newTask));
    // Pinned, so the entry is summon's Alt+T (17) and not start recording's own Ctrl+R (15).
    EXPECT_EQ(assignments.shortcuts.value(A::startRecording), ShortcutAssignmentPolicy::Combination(17, F::option));

    // Masked: Caps Lock stored with the modifiers is dropped.
    manager().setModifierFlags(HotkeyAction::home, F::option | F::capsLock);
    assignments = manager().shortcutValidationAssignments();
    EXPECT_EQ(assignments.shortcuts.value(A::home).modifiers, F::option);

    // Without a summon combination, pinned start recording has none.
    manager().setShortcutAssigned(HotkeyAction::summon, false);
    // The variable holds a copy taken at the time of the call, so it has to be fetched again after
    // each change.
    assignments = manager().shortcutValidationAssignments();
    EXPECT_FALSE(assignments.shortcuts.contains(A::startRecording));
    // Summon is still unassigned at this point. Unpinning alone brings start recording back, now
    // with its own combination.
    manager().setStartRecordingPinnedToSummon(false);
    assignments = manager().shortcutValidationAssignments();
    EXPECT_EQ(assignments.shortcuts.value(A::startRecording), ShortcutAssignmentPolicy::Combination(15, F::command));
}

} // namespace zelm::shortcuts::test

namespace zelm::shortcuts::test {

// The root's manager: made once, by the app or on first use.
TEST(GlobalHotkeyManagerSharedTest, OnePerRoot)
{
    // The shared manager belongs to the current root, so a root has to exist before makeShared is
    // called.
    ServiceRoot root;
    QTemporaryDir dir;
    UserDefaults store(dir.path() + QStringLiteral("/d.json"));
    ShortcutCaptureState localCapture;
    GlobalHotkeyManager &made = GlobalHotkeyManager::makeShared({&store, &localCapture, nullptr, {}, {}});
    EXPECT_EQ(&GlobalHotkeyManager::shared(), &made);
    // Written straight to the store after the manager was made. The manager still reports 11, so
    // it does not go on using a key code read at creation.
    store.set(QStringLiteral("hotkeyKeyCode"), 11);
    EXPECT_EQ(GlobalHotkeyManager::shared().keyCode(HotkeyAction::summon), 11);
    {
        // While the nested root is alive, shared() answers for that root and makes a manager of
        // its own on first use.
        ServiceRoot nested;
        EXPECT_NE(&GlobalHotkeyManager::shared(), &made);
    }
}

} // namespace zelm::shortcuts::test

namespace zelm::shortcuts::test {

// Both sides of a comparison keep only the mask's bits (Shift, Control,
// Option, Command, Function).
TEST_F(ModelFixture, MatchingMasksBothSides)
{
    manager().setModifierFlags(HotkeyAction::home, F::option | F::capsLock | F::help); // stored with stray bits
    bool visible = false;
    struct Row {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        bool launcherVisible;
        std::optional<A> expected;
    };
    // For the 17 rows Caps Lock, the numeric pad bit, Help and 0x100 change nothing, while Shift
    // leads to another action and Function to no match. Alt+T means summon with the launcher
    // hidden and start recording with it visible.
    const Row rows[] = {
        {17, F::option, false, A::summon},
        {17, F::option | F::capsLock, false, A::summon},
        {17, F::option | F::numericPad | F::help | 0x100, false, A::summon},
        {17, F::option | F::shift, false, A::openMainWindow},
        {17, F::option | F::shift | F::capsLock, false, A::openMainWindow},
        {17, F::option | F::function, false, std::nullopt}, // Function is kept
        {17, F::command, false, std::nullopt},
        {4, F::option, false, std::nullopt},                // home only with the launcher up
        {4, F::option, true, A::home},
        {4, F::option | F::capsLock, true, A::home},
        {17, F::option, true, A::startRecording},           // pinned to summon, tried first
    };
    // Dropping the manager lets the next manager() call make one that knows the hook set below.
    // The stray modifiers written above are kept, because they are in the defaults store and not
    // in the manager.
    m_manager.reset();
    // Captures visible by reference, so each row can switch the launcher state without building
    // another manager.
    hooks.isQuickLaunchVisible = [&] { return visible; };
    for (const Row &row : rows) {
        visible = row.launcherVisible;
        EXPECT_EQ(manager().matchGlobal({row.keyCode, row.modifiers}), row.expected)
            << row.keyCode << " " << row.modifiers << " visible " << row.launcherVisible;
    }
}

} // namespace zelm::shortcuts::test
