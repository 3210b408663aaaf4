#pragma once

#include "platform/shortcuts/KeyChord.h"
#include "shortcuts/HotkeyAction.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QKeyEvent;

namespace zelm::shortcuts {

// Decides whether a key combination may be assigned to an action, and if
// not, the one-line reason the settings page shows. A value built afresh
// for each validation from the current assignments, the app's menu
// shortcuts and the combinations this computer already uses.
class ShortcutAssignmentPolicy {
public:
    // A key code and modifiers, kept to the shortcut mask.
    struct Combination {
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;

        Combination() = default;
        Combination(std::uint16_t keyCode, std::uint32_t modifiers);
        friend bool operator==(const Combination &, const Combination &) = default;
    };

    // Given the modifiers, the characters the key types; none when it types
    // none.
    using Translate = std::function<std::optional<QString>(std::uint32_t modifiers)>;

    // The pressed combination and the characters compared with menu
    // shortcuts and reserved letters (all lower case).
    struct Proposal {
        Combination combination;
        QString baseCharacter;    // the key's character with at most Command
        QString shiftedCharacter; // with Shift as pressed
        QString textCharacter;    // with Command, Option and Shift as pressed

        Proposal(std::uint16_t keyCode, std::uint32_t modifiers, const QString &baseCharacter,
                 const QString &shiftedCharacter, const QString &textCharacter);
        // From a key press: its key code, modifiers and characters.
        // `translate` defaults to the US layout of this computer's keys.
        static std::optional<Proposal> fromEvent(const QKeyEvent &event, const Translate &translate = {});
        // The same from the key code and modifiers of a key press.
        static Proposal fromKeyPress(std::uint16_t keyCode, std::uint32_t modifiers, const Translate &translate = {});
        // For a stored combination; none when its characters cannot be
        // worked out (an unknown key).
        static std::optional<Proposal> fromStored(const Combination &stored, const Translate &translate = {});
    };

    // One menu item's key equivalent.
    struct MenuShortcut {
        QString title;
        QString character; // lower case
        std::uint32_t modifiers = 0;

        // An upper-case key adds Shift.
        MenuShortcut(const QString &title, const QString &key, std::uint32_t modifiers);
        bool matches(const Proposal &proposal) const;
        // Whether `action` may share this shortcut.
        bool permitsAlias(HotkeyAction action) const;
    };

    // The combination of every action that has one assigned.
    struct Assignments {
        QHash<HotkeyAction, Combination> shortcuts;

        Assignments() = default;
        // With `recordingMirrorsSearch`, an entry for start recording is
        // replaced by summon's (or removed when summon has none).
        Assignments(QHash<HotkeyAction, Combination> shortcuts, bool recordingMirrorsSearch);
    };

    ShortcutAssignmentPolicy(Assignments assignments, QList<MenuShortcut> menuShortcuts,
                             QSet<Combination> systemShortcuts, bool isMessagingInterface = false);

    // None when `proposal` may be assigned to `action`, else the reason.
    std::optional<QString> rejection(const Proposal &proposal, HotkeyAction action) const;

    // Asked for a combination not in the system set: whether this computer
    // uses it (another program holds it). Optional.
    void setSystemShortcutProbe(std::function<bool(const Combination &)> probe) { m_systemProbe = std::move(probe); }

    const Assignments &assignments() const { return m_assignments; }
    const QList<MenuShortcut> &menuShortcuts() const { return m_menuShortcuts; }
    const QSet<Combination> &systemShortcuts() const { return m_systemShortcuts; }

    // The key equivalents of `actions` and their submenus, in order
    // (submenu items before their parent item's own shortcut).
    static QList<MenuShortcut> menuSnapshot(const QList<QAction *> &actions);

    // Symbolic hot-key records (string-keyed): "kHISymbolicHotKeyEnabled"
    // (bool true), "kHISymbolicHotKeyCode" (0…65535),
    // "kHISymbolicHotKeyModifiers" (Carbon modifier bits). Malformed records
    // are skipped.
    static QSet<Combination> systemShortcuts(const QList<QVariantMap> &records);

    // The app's own fixed menu shortcuts; the second "New Chat" (Command-N)
    // only outside the messaging interface.
    static QList<MenuShortcut> fixedMenuShortcuts(bool isMessagingInterface);

private:
    Assignments m_assignments;
    QList<MenuShortcut> m_menuShortcuts;
    QSet<Combination> m_systemShortcuts;
    bool m_isMessagingInterface = false;
    std::function<bool(const Combination &)> m_systemProbe;
};

size_t qHash(const ShortcutAssignmentPolicy::Combination &combination, size_t seed = 0);

} // namespace zelm::shortcuts
