/*
 * Puts key combinations to an assignment policy and checks which reason, if any, it gives for
 * refusing them. A policy is built from the current assignments, a list of menu shortcuts and a
 * set of combinations the system holds; several tests leave some of these empty so that a refusal
 * has one possible source. Key presses go through reject(), which makes a proposal and asks the
 * policy on behalf of one action. The remaining checks cover the static helpers that prepare those
 * inputs from menus, system records and stored combinations. Reasons are compared word for word,
 * so rewording a title breaks these tests.
 */
#include "platform/shortcuts/KeyChord.h"
#include "shortcuts/ShortcutAssignmentPolicy.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace zelm::shortcuts::test {

namespace {

namespace F = platform::ModifierFlag;
using A = HotkeyAction;
using Policy = ShortcutAssignmentPolicy;
using C = Policy::Combination;

// Command is the bit that users see as Ctrl: a menu shortcut set with Qt::CTRL comes back as cmd
// in the live menu test. The ctl bit is a separate modifier, so cmd and ctl rows in the tables are
// different combinations.
constexpr std::uint32_t cmd = F::command;
constexpr std::uint32_t ctl = F::control;
constexpr std::uint32_t opt = F::option;
constexpr std::uint32_t sft = F::shift;
constexpr std::uint32_t fn = F::function;

// Key codes by name.
enum : std::uint16_t {
    // Zero is a real key code here (A), so no code can treat 0 as "no key".
    kA = 0, kS = 1, kD = 2, kF = 3, kH = 4, kZ = 6, kX = 7, kC = 8, kV = 9, kB = 11, kY = 16, kT = 17,
    kO = 31, kU = 32, kK = 40, kN = 45, kM = 46, kR = 15, kSlash = 44, kReturn = 36, kTab = 48, kDelete = 51,
    kEnter = 76, kForwardDelete = 117, kHome = 115, kLeft = 123, kUp = 126, kF5 = 96,
};

Policy::Assignments defaultAssignments()
{
    // New chat and new task are left out, so in these tests neither holds a combination that
    // another action could clash with. Summon and open main window share T and differ by Shift
    // alone, which makes them a good check that modifiers take part in the comparison.
    return Policy::Assignments({{A::summon, C(kT, opt)},
                                {A::startRecording, C(kR, cmd)},
                                {A::openMainWindow, C(kT, opt | sft)},
                                {A::home, C(kH, opt)},
                                {A::approvals, C(kA, opt)},
                                {A::captureFullScreen, C(kF, opt)},
                                {A::captureSelection, C(kS, opt)}},
                               true);
}

// Returns the reason for a refusal, or nothing when the action may take the combination. The
// action matters as much as the keys, because some rules spare certain actions and an action does
// not conflict with its own assignment.
std::optional<QString> reject(const Policy &policy, std::uint16_t key, std::uint32_t modifiers, A action)
{
    return policy.rejection(Policy::Proposal::fromKeyPress(key, modifiers), action);
}

} // namespace

// One combination can break several rules, and the text returned shows which rule answered first.
// Adding or reordering rules in the policy can therefore change a reason here even where the
// combination stays refused.
TEST(AssignmentPolicyTest, RulesInTheirOrder)
{
    // With no live menus and no system shortcuts, a refusal can come only from the policy's fixed
    // rules or from the default assignments.
    const Policy policy(defaultAssignments(), {}, {});
    struct Row {
        std::uint16_t key;
        std::uint32_t modifiers;
        A action;
        const char *expected; // nullptr: accepted
    };
    // The same keys return with another action or modifier to show where a rule stops. Command+R
    // is accepted for start recording but names Reload Page for new chat, and Control+X is refused
    // for summon yet accepted for new chat. Return is refused with Command or Control and accepted
    // with Option alone.
    const Row rows[] = {
        // The search letter, before the menus.
        {kK, cmd, A::newChat, "Reserved for Search Zelm"},
        {kK, ctl, A::home, "Reserved for Search Zelm"},
        {kK, cmd | sft, A::summon, "Reserved for Search Zelm"},
        {kK, ctl | sft, A::summon, "Reserved for Search Zelm"},
        {kK, opt, A::newChat, nullptr},
        {kK, cmd | opt, A::newChat, nullptr},
        // Menus, with the permitted aliases.
        {kR, cmd, A::startRecording, nullptr},
        {kR, cmd, A::newChat, "Reserved for Reload Page"},
        {kN, cmd, A::newChat, nullptr},
        {kN, cmd, A::summon, "Reserved for New Chat"},
        {kT, cmd, A::newChat, nullptr},
        {kM, cmd, A::newTask, "Reserved for Minimize"},
        {kDelete, cmd, A::home, "Reserved for Discard Recording"},
        {kO, cmd | sft, A::home, "Reserved for Sign Out"},
        {kS, cmd | ctl, A::home, "Reserved for Toggle Sidebar"},
        // Submitting, switching, text.
        {kReturn, cmd, A::home, "Reserved for Submit / Finish Recording"},
        {kEnter, cmd | fn, A::home, "Reserved for Submit / Finish Recording"},
        {kReturn, cmd | sft, A::home, "Reserved for Submit"},
        {kReturn, ctl, A::home, "Reserved for Submit"},
        {kReturn, opt, A::home, nullptr},
        {kTab, cmd, A::home, "Reserved for Switching Apps"},
        {kTab, cmd | sft, A::home, "Reserved for Switching Apps"},
        {kLeft, 0, A::home, "Reserved for Text Navigation"},
        {kUp, opt | fn, A::home, "Reserved for Text Navigation"},
        {kHome, cmd | sft, A::home, "Reserved for Text Navigation"},
        {kLeft, ctl, A::home, nullptr},
        {kDelete, opt, A::home, "Reserved for Text Editing"},
        {kForwardDelete, 0, A::home, "Reserved for Text Editing"},
        // Editing commands.
        {kV, cmd | opt, A::home, "Reserved for Paste"},
        {kA, cmd | opt | ctl, A::home, nullptr}, // Alt types no "a"
        {kU, cmd | ctl, A::home, "Reserved for Underline"},
        {kZ, cmd | ctl, A::home, "Reserved for Undo"},
        {kZ, cmd | ctl | sft, A::home, "Reserved for Redo"},
        {kY, cmd, A::home, "Reserved for Redo"},
        {kY, cmd | sft, A::home, "Reserved for Redo"},
        // The letters only the system-wide shortcuts may not take.
        {kX, ctl, A::summon, "Reserved for Cut"},
        {kC, ctl, A::openMainWindow, "Reserved for Copy"},
        {kV, ctl, A::summon, "Reserved for Paste"},
        {kD, ctl, A::summon, "Reserved for Duplicate Slide"},
        {kF, ctl, A::summon, "Reserved for Find"},
        {kX, ctl, A::newChat, nullptr},
        {kF, ctl, A::newChat, nullptr},
        {kM, ctl, A::summon, "Reserved for New Slide"},
        {kM, ctl | sft, A::summon, "Reserved for Choose Assignee"},
        {kM, cmd | sft, A::summon, "Reserved for Choose Assignee"},
        {kM, cmd, A::summon, "Reserved for Minimize"},
        // Conflicts with other actions; summon and start recording may share.
        {kT, opt, A::startRecording, nullptr},
        {kT, opt, A::newTask, "Already used by Search Zelm"},
        {kH, opt, A::approvals, "Already used by Home"},
        {kT, opt | sft, A::summon, "Already used by Open Zelm Window"},
        {kH, opt, A::home, nullptr}, // its own combination
        {kF5, opt, A::home, nullptr},
    };
    for (const Row &row : rows) {
        const auto got = reject(policy, row.key, row.modifiers, row.action);
        // The loop shares one source line between all rows, so the label is what identifies the
        // failing row. It prints raw numbers: A with Option starts with "key 0".
        const std::string label = "key " + std::to_string(row.key) + " mods " + std::to_string(row.modifiers)
                                  + " action " + std::to_string(int(row.action));
        // An unexpected acceptance is compared as "<accepted>", so it fails with a readable text
        // instead of reading an empty optional.
        if (row.expected)
            EXPECT_EQ(got.value_or("<accepted>"), QString::fromUtf8(row.expected)) << label;
        else
            EXPECT_FALSE(got) << label << ": " << got.value_or("").toStdString();
    }
}

TEST(AssignmentPolicyTest, MessagingInterfaceDropsTheSecondNewChatRow)
{
    // Both policies get the same assignments, and only the last argument differs, so any
    // difference in the answers comes from the interface flag.
    const Policy classic(defaultAssignments(), {}, {}, false);
    const Policy messaging(defaultAssignments(), {}, {}, true);
    EXPECT_EQ(reject(classic, kN, cmd, A::summon), QStringLiteral("Reserved for New Chat"));
    EXPECT_FALSE(reject(messaging, kN, cmd, A::summon));
    // The two counts differ by the one row that the messaging interface drops. A row added to the
    // fixed table has to be counted here for both interfaces.
    EXPECT_EQ(Policy::fixedMenuShortcuts(false).size(), 32);
    EXPECT_EQ(Policy::fixedMenuShortcuts(true).size(), 31);
}

TEST(AssignmentPolicyTest, StartRecordingConflictsFollowItsAssignment)
{
    // Only start recording holds Ctrl+Shift+B: not a conflict for summon, one for new task.
    Policy::Assignments held({{A::startRecording, C(kB, cmd | sft)}}, false);
    const Policy policy(held, {}, {});
    EXPECT_FALSE(reject(policy, kB, cmd | sft, A::summon));
    EXPECT_EQ(reject(policy, kB, cmd | sft, A::newTask), QStringLiteral("Already used by Start Recording"));
    // With nothing assigned, the same keys are accepted for new task, which shows that the refusal
    // above came from start recording's assignment and not from a fixed rule.
    const Policy unassigned(Policy::Assignments({}, false), {}, {});
    EXPECT_FALSE(reject(unassigned, kB, cmd | sft, A::newTask));
    // Summon and start recording on one combination: summon is named first.
    Policy::Assignments both({{A::summon, C(kB, opt)}, {A::startRecording, C(kB, opt)}}, false);
    EXPECT_EQ(reject(Policy(both, {}, {}), kB, opt, A::newTask), QStringLiteral("Already used by Search Zelm"));
}

// Covers two separate sources of the same reason: a set read from system records beforehand, and a
// probe function that the policy can ask about a combination.
TEST(AssignmentPolicyTest, SystemShortcutsFromRecordsAndTheProbe)
{
    // Only the first and sixth records are usable. The others are disabled, flagged with the
    // number 1 instead of a bool, carry a key code that does not fit 16 bits (70000), carry the
    // code as text, or have no modifiers entry.
    const QList<QVariantMap> records = {
        {{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", 49}, {"kHISymbolicHotKeyModifiers", 0x0100}},
        {{"kHISymbolicHotKeyEnabled", false}, {"kHISymbolicHotKeyCode", 50}, {"kHISymbolicHotKeyModifiers", 0x0100}},
        {{"kHISymbolicHotKeyEnabled", 1}, {"kHISymbolicHotKeyCode", 51}, {"kHISymbolicHotKeyModifiers", 0x0100}},
        {{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", 70000}, {"kHISymbolicHotKeyModifiers", 0}},
        {{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", "12"}, {"kHISymbolicHotKeyModifiers", 0}},
        {{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", 96}, {"kHISymbolicHotKeyModifiers", 0x8000 | 0x4000 | 0x2000 | 0x20000}},
        {{"kHISymbolicHotKeyEnabled", true}, {"kHISymbolicHotKeyCode", 97}},
    };
    // The records use their own modifier bits, which are translated on the way in: 0x0100 becomes
    // cmd, and the four bits on key 96 become Control, Option, Shift and Function.
    const QSet<C> system = Policy::systemShortcuts(records);
    EXPECT_EQ(system, (QSet<C>{C(49, cmd), C(96, ctl | opt | sft | fn)}));

    const Policy policy(Policy::Assignments({}, false), {}, system);
    EXPECT_EQ(reject(policy, 96, ctl | opt | sft | fn, A::newChat), QStringLiteral("Reserved by this computer"));
    EXPECT_FALSE(reject(policy, 96, ctl | opt | sft, A::newChat)); // without Function: another combination
    EXPECT_FALSE(reject(policy, 50, cmd | opt, A::newChat));        // a disabled record

    // The system set is empty here, so the refusal below can come only from the probe. The policy
    // is not const because the probe is set after construction.
    Policy probed(Policy::Assignments({}, false), {}, {});
    probed.setSystemShortcutProbe([](const C &c) { return c == C(kB, ctl | opt); });
    EXPECT_EQ(reject(probed, kB, ctl | opt, A::newChat), QStringLiteral("Reserved by this computer"));
    EXPECT_FALSE(reject(probed, kB, ctl | sft, A::newChat));
}

TEST(AssignmentPolicyTest, LiveMenusAndTheirShiftedKeys)
{
    // QMenu::addMenu does not take ownership of a menu passed to it, so help stays a local object
    // and has to live as long as top is read.
    QMenu help;
    QAction *question = help.addAction(QStringLiteral("Keyboard Help\u2026"));
    // The shortcut names the typed character and no Shift, although the key needs Shift on a US
    // keyboard. The snapshot keeps it that way, as "?" with cmd, and the policy has to match it
    // through the shifted character of the pressed key.
    question->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    QMenu top;
    QAction *helpItem = top.addMenu(&help);
    Q_UNUSED(helpItem);
    // The ampersand marks the mnemonic letter and is gone from the snapshot's title, so it does
    // not appear in the reason shown to the user.
    QAction *print = top.addAction(QStringLiteral("&Print"));
    print->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    top.addAction(QStringLiteral("No shortcut"));

    // Three actions in top give two entries. The submenu is replaced by the item inside it, in
    // menu order, and the action with no shortcut is left out.
    const auto menus = Policy::menuSnapshot(top.actions());
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0].title, QStringLiteral("Keyboard Help\u2026"));
    EXPECT_EQ(menus[0].character, QStringLiteral("?"));
    EXPECT_EQ(menus[0].modifiers, cmd);
    EXPECT_EQ(menus[1].title, QStringLiteral("Print"));
    EXPECT_EQ(menus[1].modifiers, cmd | opt);

    const Policy policy(Policy::Assignments({}, false), menus, {});
    // Ctrl+Shift+/ types "?" on a US keyboard: the live item's title, "…" kept.
    EXPECT_EQ(reject(policy, kSlash, cmd | sft, A::home), QStringLiteral("Reserved for Keyboard Help\u2026"));
    EXPECT_EQ(reject(policy, 35, cmd | opt, A::home), QStringLiteral("Reserved for Print"));

    // An upper-case key equivalent stands for Shift.
    const Policy::MenuShortcut upper(QStringLiteral("X"), QStringLiteral("E"), cmd);
    EXPECT_EQ(upper.modifiers, cmd | sft);
    // Aliases need exactly Command and a matching, trimmed title.
    EXPECT_TRUE(Policy::MenuShortcut(QStringLiteral(" New Recording\u2026"), "r", cmd).permitsAlias(A::startRecording));
    EXPECT_FALSE(Policy::MenuShortcut(QStringLiteral("New Recording"), "r", cmd | sft).permitsAlias(A::startRecording));
    EXPECT_TRUE(Policy::MenuShortcut(QStringLiteral("New Message"), "t", cmd).permitsAlias(A::newChat));
    // The title alone does not earn the alias: New Message is accepted for new chat on "t" but not
    // on "n".
    EXPECT_FALSE(Policy::MenuShortcut(QStringLiteral("New Message"), "n", cmd).permitsAlias(A::newChat));
}

TEST(AssignmentPolicyTest, ProposalsFromStoredCombinations)
{
    // A stored combination holds no characters, so fromStored has to derive them from the key
    // code. Caps Lock is dropped on the way, which leaves plain Command+R to compare.
    const auto stored = Policy::Proposal::fromStored(C(kR, cmd | F::capsLock));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->combination, C(kR, cmd));
    EXPECT_EQ(stored->baseCharacter, QStringLiteral("r"));
    EXPECT_EQ(stored->shiftedCharacter, QStringLiteral("r"));
    // Both characters are kept for a shifted key, here "1" and "!", so a menu shortcut written
    // with a typed symbol can be found, as "?" is in the menu test above.
    const auto shifted = Policy::Proposal::fromStored(C(18, cmd | sft));
    ASSERT_TRUE(shifted);
    EXPECT_EQ(shifted->shiftedCharacter, QStringLiteral("!"));
    EXPECT_EQ(shifted->baseCharacter, QStringLiteral("1"));
    // A key this computer cannot name has no characters: no proposal.
    EXPECT_FALSE(Policy::Proposal::fromStored(C(10, cmd)));
    // A translate function that yields nothing fails the proposal too.
    EXPECT_FALSE(Policy::Proposal::fromStored(C(kR, cmd), [](std::uint32_t) { return std::optional<QString>(); }));
}

} // namespace zelm::shortcuts::test
