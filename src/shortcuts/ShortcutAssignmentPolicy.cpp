/*
 * Decides whether a key combination may be given to one of the app's actions, and if not, which
 * reason to show. A Proposal pairs the masked combination with three lowercase readings of its
 * key, taken from a live key press or a stored combination. rejection() runs it through menu rows,
 * editing rules, the computer's own shortcuts and the other actions' assignments, and the first
 * test that hits supplies the reason, so their order decides the wording. menuSnapshot() and
 * systemShortcuts() turn Qt actions and system records into the row list and the set that the
 * constructor takes.
 */
#include "shortcuts/ShortcutAssignmentPolicy.h"

#include "platform/shortcuts/KeyCodes.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QRegularExpression>
#include <QVariant>

#include <limits>

namespace zelm::shortcuts {

namespace {

namespace F = platform::ModifierFlag;
namespace K = platform::KeyCode;
using Combination = ShortcutAssignmentPolicy::Combination;
using Proposal = ShortcutAssignmentPolicy::Proposal;
using MenuShortcut = ShortcutAssignmentPolicy::MenuShortcut;

// Keys type their US-layout character with or without Shift; Ctrl
// (command) leaves it unchanged. Alt (option) types no text here, so a
// combination with it never reads as a plain letter.
ShortcutAssignmentPolicy::Translate usLayout(std::uint16_t keyCode)
{
    return [keyCode](std::uint32_t modifiers) -> std::optional<QString> {
        // An empty string means the key has a character but types none with Alt; none means the
        // key has no US character at all. Callers depend on the difference: only none triggers the
        // fallback in fromKeyPress() or the failure in fromStored().
        if (modifiers & F::option)
            return platform::usLayoutCharacter(keyCode, false).has_value() ? std::optional<QString>(QString())
                                                                          : std::nullopt;
        return platform::usLayoutCharacter(keyCode, modifiers & F::shift);
    };
}

// Strips dots, spaces and ellipses from both ends and lowercases the rest, so "New Recording…"
// compares equal to "new recording". Inner spaces stay, and a title made only of these characters
// becomes empty.
QString trimmedTitle(const QString &title)
{
    static const QString trimmed = QStringLiteral(". \u2026");
    int start = 0;
    int end = int(title.size());
    while (start < end && trimmed.contains(title.at(start)))
        ++start;
    while (end > start && trimmed.contains(title.at(end - 1)))
        --end;
    return title.mid(start, end - start).toLower();
}

bool isNavigationKey(std::uint16_t key)
{
    switch (key) {
    case K::home: case K::pageUp: case K::end: case K::pageDown:
    case K::leftArrow: case K::rightArrow: case K::downArrow: case K::upArrow:
        return true;
    default:
        return false;
    }
}

// The character of a menu item's key: printable keys as typed, others as
// their key's character.
QString menuKeyCharacter(Qt::Key key)
{
    // Qt's codes below 0x10000 coincide with the character, uppercase for letters: Qt::Key_T is
    // 'T' and gives "t". Lowercasing matters because MenuShortcut reads an uppercase key as an
    // implied Shift. An empty result makes menuSnapshot() skip the item.
    if (key < 0x10000 && QChar(char16_t(key)).isPrint())
        return QString(QChar(char16_t(key))).toLower();
    if (const auto code = platform::keyCodeForQtKey(key))
        return platform::usLayoutCharacter(*code, false).value_or(QString());
    return {};
}

} // namespace

// Masking here lets the lookups in rejection() compare modifiers directly: bits outside
// shortcutMask never reach a stored or pressed combination built this way.
Combination::Combination(std::uint16_t keyCode, std::uint32_t modifiers)
    : keyCode(keyCode), modifiers(modifiers & F::shortcutMask)
{
}

size_t qHash(const Combination &combination, size_t seed)
{
    return qHashMulti(seed, combination.keyCode, combination.modifiers);
}

// The readings are lowercased once here, so rejection() and matches() can compare them with
// lowercase letters whether or not Shift was held.
Proposal::Proposal(std::uint16_t keyCode, std::uint32_t modifiers, const QString &baseCharacter,
                   const QString &shiftedCharacter, const QString &textCharacter)
    : combination(keyCode, modifiers),
      baseCharacter(baseCharacter.toLower()),
      shiftedCharacter(shiftedCharacter.toLower()),
      textCharacter(textCharacter.toLower())
{
}

// The shifted reading comes straight from the US layout and honours Shift alone, even when a
// translator is given; it also stands in wherever the translator returns none. Ctrl+Shift+/ gives
// base "/" and shifted "?". With the default translator, Ctrl+Alt+V gives base and shifted "v" but
// an empty text reading, because an empty string does not trigger the fallback.
Proposal Proposal::fromKeyPress(std::uint16_t keyCode, std::uint32_t modifiers, const Translate &translate)
{
    const Translate characters = translate ? translate : usLayout(keyCode);
    const QString ignoringModifiers =
        platform::usLayoutCharacter(keyCode, modifiers & F::shift).value_or(QString());
    const QString base = characters(modifiers & F::command).value_or(ignoringModifiers);
    const QString text = characters(modifiers & (F::command | F::option | F::shift)).value_or(ignoringModifiers);
    return Proposal(keyCode, modifiers, base, ignoringModifiers, text);
}

std::optional<Proposal> Proposal::fromEvent(const QKeyEvent &event, const Translate &translate)
{
    const auto keyCode = platform::keyCodeForQtKey(event.key());
    // A Qt key without a known key code yields no proposal, so callers have to handle none before
    // asking for a rejection.
    if (!keyCode)
        return std::nullopt;
    return fromKeyPress(*keyCode, platform::modifierFlagsForQt(event.modifiers()), translate);
}

// Unlike fromKeyPress(), this takes all three readings from the translator and gives none if one
// of them is missing. The shifted reading is requested with Shift whether or not the stored
// combination has it, and without Alt, so it stays usable for Alt combinations.
std::optional<Proposal> Proposal::fromStored(const Combination &stored, const Translate &translate)
{
    const Translate characters = translate ? translate : usLayout(stored.keyCode);
    const std::uint32_t m = stored.modifiers;
    const auto base = characters(m & F::command);
    const auto shifted = characters(m & (F::command | F::shift));
    const auto text = characters(m & (F::command | F::option | F::shift));
    if (!base || !shifted || !text)
        return std::nullopt;
    return Proposal(stored.keyCode, m, *base, *shifted, *text);
}

MenuShortcut::MenuShortcut(const QString &title, const QString &key, std::uint32_t modifiers)
    : title(title), character(key.toLower()), modifiers(modifiers)
{
    // An uppercase key implies Shift: "T" with command is kept as "t" with command and Shift.
    if (key != character)
        this->modifiers |= F::shift;
}

bool MenuShortcut::matches(const Proposal &proposal) const
{
    // Function is dropped from the press, so a menu row also covers the same combination with
    // Function held.
    const std::uint32_t p = proposal.combination.modifiers & ~F::function;
    if (p == modifiers)
        return character == proposal.baseCharacter || character == proposal.shiftedCharacter;
    // Covers characters that need Shift to be typed. A row "?" with command matches Ctrl+Shift+/,
    // whose base is "/" and shifted reading "?". A row "t" with command does not match
    // Ctrl+Shift+T, since base and shifted are both "t" there; that combination stays free.
    if (p == (modifiers | F::shift))
        return character == proposal.shiftedCharacter && character != proposal.baseCharacter;
    return false;
}

// Lets an action take the combination of a menu row that rejection() would otherwise reserve. Row
// title, character and a bare command modifier must all agree, so renaming a menu item can
// withdraw the exemption. Start recording needs both titles listed, because the fixed rows hold
// Ctrl+R twice, as "Reload Page" and as "New Recording".
bool MenuShortcut::permitsAlias(HotkeyAction action) const
{
    if (modifiers != F::command)
        return false;
    const QString name = trimmedTitle(title);
    switch (action) {
    case HotkeyAction::startRecording:
        return character == QLatin1String("r")
               && (name == QLatin1String("new recording") || name == QLatin1String("reload page"));
    case HotkeyAction::newChat:
        return (character == QLatin1String("t")
                && (name == QLatin1String("new chat") || name == QLatin1String("new message")))
               || (character == QLatin1String("n") && name == QLatin1String("new chat"));
    default:
        return false;
    }
}

ShortcutAssignmentPolicy::Assignments::Assignments(QHash<HotkeyAction, Combination> shortcuts,
                                                   bool recordingMirrorsSearch)
    : shortcuts(std::move(shortcuts))
{
    // While recording mirrors search, its own stored combination is replaced by the one for
    // summon, or dropped if summon has none, so an outdated value cannot block other actions. When
    // recording has no entry, none is added.
    if (recordingMirrorsSearch && this->shortcuts.contains(HotkeyAction::startRecording)) {
        const auto summon = this->shortcuts.constFind(HotkeyAction::summon);
        if (summon != this->shortcuts.cend())
            this->shortcuts.insert(HotkeyAction::startRecording, summon.value());
        else
            this->shortcuts.remove(HotkeyAction::startRecording);
    }
}

ShortcutAssignmentPolicy::ShortcutAssignmentPolicy(Assignments assignments, QList<MenuShortcut> menuShortcuts,
                                                   QSet<Combination> systemShortcuts, bool isMessagingInterface)
    : m_assignments(std::move(assignments)),
      m_menuShortcuts(std::move(menuShortcuts)),
      m_systemShortcuts(std::move(systemShortcuts)),
      m_isMessagingInterface(isMessagingInterface)
{
}

QList<MenuShortcut> ShortcutAssignmentPolicy::fixedMenuShortcuts(bool isMessagingInterface)
{
    const std::uint32_t cmd = F::command;
    // Order matters where rows share a combination, since rejection() reports the first row that
    // matches: Ctrl+R proposed for summon is refused as "Reload Page", not "New Recording".
    QList<MenuShortcut> rows{
        {"Search Zelm", "k", cmd},
        {"New Chat", "t", cmd},
        {"Back", "[", cmd},
        {"Forward", "]", cmd},
        {"Reload Page", "r", cmd},
        {"Toggle Sidebar", "s", cmd | F::control},
        {"Sign Out", "o", cmd | F::shift},
        {"Open Zelm", "o", cmd},
        {"New Recording", "r", cmd},
        {"Pause / Resume Recording", "p", cmd},
        {"Discard Recording", QString(QChar(0x7f)), cmd},
        {"Settings", ",", cmd},
        {"Quit Zelm", "q", cmd},
        {"Close Window", "w", cmd},
        {"Hide Zelm", "h", cmd},
        {"Hide Other Apps", "h", cmd | F::option},
        {"Minimize", "m", cmd},
        {"Next Window", "`", cmd},
        {"Previous Window", "`", cmd | F::shift},
        {"Cut", "x", cmd},
        {"Copy", "c", cmd},
        {"Paste", "v", cmd},
        {"Bold", "b", cmd},
        {"Italic", "i", cmd},
        {"Paste and Match Style", "v", cmd | F::option | F::shift},
        {"Select All", "a", cmd},
        {"Undo", "z", cmd},
        {"Redo", "z", cmd | F::shift},
        {"Find", "f", cmd},
        {"Find Next", "g", cmd},
        {"Find Previous", "g", cmd | F::shift},
    };
    // With the messaging interface, Ctrl+N is not held by these rows, though a row from the menu
    // snapshot may still reserve it.
    if (!isMessagingInterface)
        rows.append(MenuShortcut("New Chat", "n", cmd));
    return rows;
}

// Returns the reason for refusing the proposal for this action, or none to accept it. The action
// matters for the alias exemption, the stricter letter rules for system-wide shortcuts and the
// comparison with other assignments.
std::optional<QString> ShortcutAssignmentPolicy::rejection(const Proposal &proposal, HotkeyAction action) const
{
    const std::uint16_t k = proposal.combination.keyCode;
    const std::uint32_t m = proposal.combination.modifiers;
    // m keeps every modifier, m1 ignores Function and m2 ignores Function and Shift; each test
    // picks the one that decides how exact it is. Ctrl+Shift+Tab, for example, has m2 equal to
    // command and is refused just like Ctrl+Tab.
    const std::uint32_t m1 = m & ~F::function;
    const std::uint32_t m2 = m1 & ~F::shift;
    const QString &t = proposal.textCharacter;
    const QString &s = proposal.shiftedCharacter;
    const bool command = m & F::command;
    const bool control = m & F::control;
    const bool shift = m & F::shift;
    const auto reserved = [](const char *what) { return QStringLiteral("Reserved for ") + QLatin1String(what); };

    // 1. The search shortcut's letter.
    if (t == QLatin1String("k") && (command || control))
        return reserved("Search Zelm");

    // 2. The app's menus.
    QList<MenuShortcut> menus = fixedMenuShortcuts(m_isMessagingInterface);
    // The fixed rows come first, so their titles win over a snapshot row with the same
    // combination.
    menus.append(m_menuShortcuts);
    for (const MenuShortcut &menu : menus) {
        // An exempt row only skips itself. Later rows are still tested, so each row that matches
        // has to permit the alias.
        if (menu.matches(proposal) && !menu.permitsAlias(action))
            return QStringLiteral("Reserved for ") + menu.title;
    }

    // 3. Submitting.
    if (k == K::returnKey || k == K::keypadEnter) {
        // Only Ctrl+Return, with or without Function, gets this wording. Ctrl+Shift+Return falls
        // to the next test, and Alt+Return passes both.
        if (m1 == F::command)
            return reserved("Submit / Finish Recording");
        if (command || control)
            return reserved("Submit");
    }

    // 4. Switching between programs.
    if (k == K::tab && m2 == F::command)
        return reserved("Switching Apps");

    // 5. Moving through and editing text.
    if (m2 == 0 || m2 == F::option || m2 == F::command) {
        if (isNavigationKey(k))
            return reserved("Text Navigation");
        if (k == K::forwardDelete || k == K::deleteKey)
            return reserved("Text Editing");
    }

    // 6. Editing commands.
    if (command) {
        // Tests the shifted reading rather than the text one, which is empty with Alt under the
        // default layout. That way Ctrl+Alt+V is refused too, although no menu row matches it.
        if (s == QLatin1String("v") && !shift)
            return reserved("Paste");
        if (t == QLatin1String("a") && !shift)
            return reserved("Select All");
        if (t == QLatin1String("u") && !shift)
            return reserved("Underline");
        // Catches what the exact menu rows miss: Ctrl+Super+Z matches no Undo row but is refused
        // here.
        if (t == QLatin1String("z"))
            return reserved(shift ? "Redo" : "Undo");
        if (t == QLatin1String("y"))
            return reserved("Redo");
    }

    // 7. What the system-wide shortcuts would take from other programs.
    if ((action == HotkeyAction::summon || action == HotkeyAction::openMainWindow) && !(m & F::option)) {
        bool checkLetters = false;
        // M is handled apart because it is refused with Shift as well, while the other letters are
        // checked only without it. Super+M reaches the "New Slide" test below; Ctrl+M has already
        // been refused by the "Minimize" row.
        if (t == QLatin1String("m")) {
            if (command || control) {
                if (shift)
                    return reserved("Choose Assignee");
                checkLetters = true;
            }
        } else {
            checkLetters = (command || control) && !shift;
        }
        if (checkLetters) {
            if (t == QLatin1String("x"))
                return reserved("Cut");
            if (t == QLatin1String("c"))
                return reserved("Copy");
            if (t == QLatin1String("v"))
                return reserved("Paste");
            if (t == QLatin1String("d"))
                return reserved("Duplicate Slide");
            if (t == QLatin1String("f"))
                return reserved("Find");
            if (t == QLatin1String("m") && m1 == F::control)
                return reserved("New Slide");
        }
    }

    // 8. This computer's own shortcuts.
    const Combination pressed(k, m);
    // Compares the whole masked combination, Function included, unlike the menu rows. The probe is
    // optional and is asked only when the set has no match.
    if (m_systemShortcuts.contains(pressed) || (m_systemProbe && m_systemProbe(pressed)))
        return QStringLiteral("Reserved by this computer");

    // 9. The other actions.
    for (const HotkeyAction other : allHotkeyActions) {
        if (other == action)
            continue;
        // Summon and start recording may hold the same combination; without this exception, a
        // mirrored recording shortcut would block summon from keeping its own.
        if ((action == HotkeyAction::summon && other == HotkeyAction::startRecording)
            || (action == HotkeyAction::startRecording && other == HotkeyAction::summon))
            continue;
        const auto held = m_assignments.shortcuts.constFind(other);
        if (held != m_assignments.shortcuts.cend() && held->keyCode == k && held->modifiers == m)
            return QStringLiteral("Already used by ") + hotkeyActionTitle(other);
    }
    return std::nullopt;
}

// Walks the actions depth first, placing a submenu's rows before the row of the action that opens
// it. Null actions, and those without a shortcut or a usable character, give no row of their own.
QList<MenuShortcut> ShortcutAssignmentPolicy::menuSnapshot(const QList<QAction *> &actions)
{
    QList<MenuShortcut> result;
    for (const QAction *action : actions) {
        if (!action)
            continue;
        if (const QMenu *menu = action->menu())
            result.append(menuSnapshot(menu->actions()));
        const QKeySequence sequence = action->shortcut();
        if (sequence.isEmpty())
            continue;
        // Only the first chord of a multi-chord sequence is reserved.
        const QKeyCombination chord = sequence[0];
        const QString character = menuKeyCharacter(chord.key());
        if (character.isEmpty())
            continue;
        // matches() removes Function from the press, so a row that kept it could never match;
        // other Qt modifiers such as the keypad flag are dropped as well.
        const std::uint32_t modifiers = platform::modifierFlagsForQt(chord.keyboardModifiers())
                                        & (F::command | F::option | F::control | F::shift);
        QString title = action->text();
        // Removes an ampersand unless another follows it: "&New Chat" becomes "New Chat" and "Cut
        // && Paste" becomes "Cut & Paste". The title is shown in the refusal and compared in
        // permitsAlias().
        title.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        result.append(MenuShortcut(title, character, modifiers));
    }
    return result;
}

QSet<Combination> ShortcutAssignmentPolicy::systemShortcuts(const QList<QVariantMap> &records)
{
    QSet<Combination> result;
    for (const QVariantMap &record : records) {
        // Only a real boolean true counts; a missing value or a number 1 leaves the record out.
        const QVariant enabled = record.value(QStringLiteral("kHISymbolicHotKeyEnabled"));
        if (enabled.typeId() != QMetaType::Bool || !enabled.toBool())
            continue;
        const QVariant code = record.value(QStringLiteral("kHISymbolicHotKeyCode"));
        const QVariant carbon = record.value(QStringLiteral("kHISymbolicHotKeyModifiers"));
        bool codeOk = false;
        bool modifiersOk = false;
        const qlonglong keyCode = code.toLongLong(&codeOk);
        const qlonglong bits = carbon.toLongLong(&modifiersOk);
        // toLongLong() also converts booleans and numeric strings, so the types are checked
        // separately to leave those records out.
        const bool numbers = code.typeId() != QMetaType::Bool && code.typeId() != QMetaType::QString
                             && carbon.typeId() != QMetaType::Bool && carbon.typeId() != QMetaType::QString;
        // The range test comes before the narrowing cast, which would otherwise wrap 65553 to key
        // code 17 and reserve the wrong key.
        if (!numbers || !codeOk || !modifiersOk || keyCode < 0 || keyCode > std::numeric_limits<std::uint16_t>::max())
            continue;
        const auto value = std::uint32_t(bits);
        std::uint32_t modifiers = 0;
        // Control, option and shift can each come from either of two bits, and having both set
        // changes nothing. A value of 0x0300 gives command and shift; bits not tested here are
        // ignored.
        if (value & 0x0100)
            modifiers |= F::command;
        if (value & (0x1000 | 0x8000))
            modifiers |= F::control;
        if (value & (0x0800 | 0x4000))
            modifiers |= F::option;
        if (value & (0x0200 | 0x2000))
            modifiers |= F::shift;
        if (value & 0x20000)
            modifiers |= F::function;
        result.insert(Combination(std::uint16_t(keyCode), modifiers));
    }
    return result;
}

} // namespace zelm::shortcuts
