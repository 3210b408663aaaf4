/*
 * Keeps one row of preference names and defaults per shortcut action and answers lookups from it.
 * The action's enum value is the row index, and the raw value, the default assigned flag and the
 * reverse lookup all read that same row. Titles come from a separate switch, so a new action needs
 * an entry there as well as in the table, the enum and allHotkeyActions.
 */
#include "shortcuts/HotkeyAction.h"

#include "platform/shortcuts/KeyChord.h"

namespace zelm::shortcuts {

namespace {

using platform::ModifierFlag::command;
using platform::ModifierFlag::option;
using platform::ModifierFlag::shift;

const std::array<HotkeyActionKeys, 9> &table()
{
    // Rows must stand in the enum's order, because nothing in a row names its action. Summon and
    // new task both default to key code 17 with option; new task starts unassigned, so the two do
    // not compete until the user assigns it.
    static const std::array<HotkeyActionKeys, 9> rows{
        HotkeyActionKeys{"hotkeyKeyCode", "hotkeyModifiers", "hotkeyShortcutAssigned", 17, option, true},
        HotkeyActionKeys{"newChatKeyCode", "newChatModifiers", "newChatShortcutAssigned", 45, option, false},
        HotkeyActionKeys{"newTaskKeyCode", "newTaskModifiers", "newTaskShortcutAssigned", 17, option, false},
        HotkeyActionKeys{"startRecordingKeyCode", "startRecordingModifiers", "startRecordingShortcutAssigned", 15,
                         command, true},
        HotkeyActionKeys{"openMainWindowKeyCode", "openMainWindowModifiers", "openMainWindowShortcutAssigned", 17,
                         option | shift, true},
        HotkeyActionKeys{"homeKeyCode", "homeModifiers", "homeShortcutAssigned", 4, option, true},
        HotkeyActionKeys{"approvalsKeyCode", "approvalsModifiers", "approvalsShortcutAssigned", 0, option, true},
        HotkeyActionKeys{"captureFullScreenKeyCode", "captureFullScreenModifiers", "captureFullScreenShortcutAssigned",
                         3, option, true},
        HotkeyActionKeys{"captureSelectionKeyCode", "captureSelectionModifiers", "captureSelectionShortcutAssigned", 1,
                         option, true},
    };
    return rows;
}

} // namespace

const HotkeyActionKeys &keysOf(HotkeyAction action)
{
    // There is no range check: the action must be one of the nine enumerators, or the index runs
    // past the table.
    return table()[static_cast<std::size_t>(action)];
}

QString rawValue(HotkeyAction action)
{
    return keysOf(action).assignedKey;
}

std::optional<HotkeyAction> hotkeyActionFromRawValue(const QString &raw)
{
    // The comparison is exact and case-sensitive, so "hotkeyKeyCode" finds nothing while
    // "hotkeyShortcutAssigned" gives summon.
    for (const HotkeyAction action : allHotkeyActions) {
        if (rawValue(action) == raw)
            return action;
    }
    return std::nullopt;
}

bool defaultIsAssigned(HotkeyAction action)
{
    return keysOf(action).defaultIsAssigned;
}

QString hotkeyActionTitle(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::summon: return QStringLiteral("Search Zelm");
    case HotkeyAction::newChat: return QStringLiteral("New Chat");
    case HotkeyAction::newTask: return QStringLiteral("New Task");
    case HotkeyAction::startRecording: return QStringLiteral("Start Recording");
    case HotkeyAction::openMainWindow: return QStringLiteral("Open Zelm Window");
    case HotkeyAction::home: return QStringLiteral("Home");
    case HotkeyAction::approvals: return QStringLiteral("Open Approvals");
    case HotkeyAction::captureFullScreen: return QStringLiteral("Capture Full Screen");
    case HotkeyAction::captureSelection: return QStringLiteral("Capture Selection");
    }
    return {};
}

} // namespace zelm::shortcuts
