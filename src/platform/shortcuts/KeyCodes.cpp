/*
 * Translates between stored key codes, Qt keys, US characters and X11 keysyms by way of one
 * constant table. Incoming Qt keys are searched by their Qt columns to get a code; the other
 * lookups start from a code, find its row with rowFor() and read one column. Modifiers are
 * translated separately, bit by bit. There is no mutable state, so the calls may come in any
 * order.
 */
#include "platform/shortcuts/KeyCodes.h"

#include <array>

namespace zelm::platform {

namespace {

// One physical key in all its notations. The code must be unique, since both searches stop at the
// first match. Rows need not be sorted, and codes may have gaps: 10 has no row.
struct KeyRow {
    std::uint16_t code;
    // Where Shift changes nothing, as for Return or the arrows, base and shifted hold the same
    // character.
    char32_t base;
    char32_t shifted;
    // The keysym of the key without Shift, so the 1 key gives 0x31 whatever the modifiers are.
    std::uint32_t keysym;
    int qtKey;
    int qtShiftedKey; // 0: none
};

// The ANSI keyboard by position, as the stored key codes count it.
constexpr std::array keys{
    KeyRow{0, U'a', U'A', 0x61, Qt::Key_A, 0},
    KeyRow{1, U's', U'S', 0x73, Qt::Key_S, 0},
    KeyRow{2, U'd', U'D', 0x64, Qt::Key_D, 0},
    KeyRow{3, U'f', U'F', 0x66, Qt::Key_F, 0},
    KeyRow{4, U'h', U'H', 0x68, Qt::Key_H, 0},
    KeyRow{5, U'g', U'G', 0x67, Qt::Key_G, 0},
    KeyRow{6, U'z', U'Z', 0x7a, Qt::Key_Z, 0},
    KeyRow{7, U'x', U'X', 0x78, Qt::Key_X, 0},
    KeyRow{8, U'c', U'C', 0x63, Qt::Key_C, 0},
    KeyRow{9, U'v', U'V', 0x76, Qt::Key_V, 0},
    KeyRow{11, U'b', U'B', 0x62, Qt::Key_B, 0},
    KeyRow{12, U'q', U'Q', 0x71, Qt::Key_Q, 0},
    KeyRow{13, U'w', U'W', 0x77, Qt::Key_W, 0},
    KeyRow{14, U'e', U'E', 0x65, Qt::Key_E, 0},
    KeyRow{15, U'r', U'R', 0x72, Qt::Key_R, 0},
    KeyRow{16, U'y', U'Y', 0x79, Qt::Key_Y, 0},
    KeyRow{17, U't', U'T', 0x74, Qt::Key_T, 0},
    KeyRow{18, U'1', U'!', 0x31, Qt::Key_1, Qt::Key_Exclam},
    KeyRow{19, U'2', U'@', 0x32, Qt::Key_2, Qt::Key_At},
    KeyRow{20, U'3', U'#', 0x33, Qt::Key_3, Qt::Key_NumberSign},
    KeyRow{21, U'4', U'$', 0x34, Qt::Key_4, Qt::Key_Dollar},
    KeyRow{22, U'6', U'^', 0x36, Qt::Key_6, Qt::Key_AsciiCircum},
    KeyRow{23, U'5', U'%', 0x35, Qt::Key_5, Qt::Key_Percent},
    KeyRow{24, U'=', U'+', 0x3d, Qt::Key_Equal, Qt::Key_Plus},
    KeyRow{25, U'9', U'(', 0x39, Qt::Key_9, Qt::Key_ParenLeft},
    KeyRow{26, U'7', U'&', 0x37, Qt::Key_7, Qt::Key_Ampersand},
    KeyRow{27, U'-', U'_', 0x2d, Qt::Key_Minus, Qt::Key_Underscore},
    KeyRow{28, U'8', U'*', 0x38, Qt::Key_8, Qt::Key_Asterisk},
    KeyRow{29, U'0', U')', 0x30, Qt::Key_0, Qt::Key_ParenRight},
    KeyRow{30, U']', U'}', 0x5d, Qt::Key_BracketRight, Qt::Key_BraceRight},
    KeyRow{31, U'o', U'O', 0x6f, Qt::Key_O, 0},
    KeyRow{32, U'u', U'U', 0x75, Qt::Key_U, 0},
    KeyRow{33, U'[', U'{', 0x5b, Qt::Key_BracketLeft, Qt::Key_BraceLeft},
    KeyRow{34, U'i', U'I', 0x69, Qt::Key_I, 0},
    KeyRow{35, U'p', U'P', 0x70, Qt::Key_P, 0},
    KeyRow{36, U'\r', U'\r', 0xff0d, Qt::Key_Return, 0},
    KeyRow{37, U'l', U'L', 0x6c, Qt::Key_L, 0},
    KeyRow{38, U'j', U'J', 0x6a, Qt::Key_J, 0},
    KeyRow{39, U'\'', U'"', 0x27, Qt::Key_Apostrophe, Qt::Key_QuoteDbl},
    KeyRow{40, U'k', U'K', 0x6b, Qt::Key_K, 0},
    KeyRow{41, U';', U':', 0x3b, Qt::Key_Semicolon, Qt::Key_Colon},
    KeyRow{42, U'\\', U'|', 0x5c, Qt::Key_Backslash, Qt::Key_Bar},
    KeyRow{43, U',', U'<', 0x2c, Qt::Key_Comma, Qt::Key_Less},
    KeyRow{44, U'/', U'?', 0x2f, Qt::Key_Slash, Qt::Key_Question},
    KeyRow{45, U'n', U'N', 0x6e, Qt::Key_N, 0},
    KeyRow{46, U'm', U'M', 0x6d, Qt::Key_M, 0},
    KeyRow{47, U'.', U'>', 0x2e, Qt::Key_Period, Qt::Key_Greater},
    KeyRow{48, U'\t', U'\t', 0xff09, Qt::Key_Tab, Qt::Key_Backtab},
    KeyRow{49, U' ', U' ', 0x20, Qt::Key_Space, 0},
    KeyRow{50, U'`', U'~', 0x60, Qt::Key_QuoteLeft, Qt::Key_AsciiTilde},
    KeyRow{51, U'\x7f', U'\x7f', 0xff08, Qt::Key_Backspace, 0},
    KeyRow{53, U'\x1b', U'\x1b', 0xff1b, Qt::Key_Escape, 0},
    KeyRow{76, U'\x03', U'\x03', 0xff8d, Qt::Key_Enter, 0},
    KeyRow{96, U'\xf708', U'\xf708', 0xffc2, Qt::Key_F5, 0},
    KeyRow{97, U'\xf709', U'\xf709', 0xffc3, Qt::Key_F6, 0},
    KeyRow{98, U'\xf70a', U'\xf70a', 0xffc4, Qt::Key_F7, 0},
    KeyRow{99, U'\xf706', U'\xf706', 0xffc0, Qt::Key_F3, 0},
    KeyRow{100, U'\xf70b', U'\xf70b', 0xffc5, Qt::Key_F8, 0},
    KeyRow{101, U'\xf70c', U'\xf70c', 0xffc6, Qt::Key_F9, 0},
    KeyRow{103, U'\xf70e', U'\xf70e', 0xffc8, Qt::Key_F11, 0},
    KeyRow{109, U'\xf70d', U'\xf70d', 0xffc7, Qt::Key_F10, 0},
    KeyRow{111, U'\xf70f', U'\xf70f', 0xffc9, Qt::Key_F12, 0},
    KeyRow{115, U'\xf729', U'\xf729', 0xff50, Qt::Key_Home, 0},
    KeyRow{116, U'\xf72c', U'\xf72c', 0xff55, Qt::Key_PageUp, 0},
    KeyRow{117, U'\xf728', U'\xf728', 0xffff, Qt::Key_Delete, 0},
    KeyRow{118, U'\xf707', U'\xf707', 0xffc1, Qt::Key_F4, 0},
    KeyRow{119, U'\xf72b', U'\xf72b', 0xff57, Qt::Key_End, 0},
    KeyRow{120, U'\xf705', U'\xf705', 0xffbf, Qt::Key_F2, 0},
    KeyRow{121, U'\xf72d', U'\xf72d', 0xff56, Qt::Key_PageDown, 0},
    KeyRow{122, U'\xf704', U'\xf704', 0xffbe, Qt::Key_F1, 0},
    KeyRow{123, U'\xf702', U'\xf702', 0xff51, Qt::Key_Left, 0},
    KeyRow{124, U'\xf703', U'\xf703', 0xff53, Qt::Key_Right, 0},
    KeyRow{125, U'\xf701', U'\xf701', 0xff54, Qt::Key_Down, 0},
    KeyRow{126, U'\xf700', U'\xf700', 0xff52, Qt::Key_Up, 0},
};

// Gives a pointer into the constant table, valid for the whole run, or null for an unknown code.
// Null is needed as the marker because code 0 is a real key, A.
const KeyRow *rowFor(std::uint16_t code)
{
    for (const KeyRow &row : keys) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

QString text(char32_t c)
{
    // The length of 1 is required: c is a single value with no terminator after it.
    return QString::fromUcs4(&c, 1);
}

} // namespace

std::optional<std::uint16_t> keyCodeForQtKey(int qtKey)
{
    for (const KeyRow &row : keys) {
        // Qt reports a shifted symbol as a key of its own, so both columns are compared: Key_1 and
        // Key_Exclam both give 18, and Key_Backtab gives 48 like Key_Tab. The test against 0 keeps
        // a Qt key of 0 from matching the first row without a shifted key, which would turn it
        // into A.
        if (row.qtKey == qtKey || (row.qtShiftedKey != 0 && row.qtShiftedKey == qtKey))
            return row.code;
    }
    return std::nullopt;
}

// Each Qt bit is tested by itself, so combinations add up: Ctrl with Shift gives 0x100000 |
// 0x20000, which is 0x120000. Modifiers not listed here leave no bit behind.
std::uint32_t modifierFlagsForQt(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= ModifierFlag::shift;
    if (modifiers & Qt::ControlModifier)
        flags |= ModifierFlag::command;
    // Qt's Meta becomes the stored control bit, while Qt's Control became command above. Swapping
    // the two would change the meaning of shortcuts already stored.
    if (modifiers & Qt::MetaModifier)
        flags |= ModifierFlag::control;
    if (modifiers & Qt::AltModifier)
        flags |= ModifierFlag::option;
    if (modifiers & Qt::KeypadModifier)
        flags |= ModifierFlag::numericPad;
    return flags;
}

std::optional<QString> usLayoutCharacter(std::uint16_t keyCode, bool shifted)
{
    const KeyRow *row = rowFor(keyCode);
    if (!row)
        return std::nullopt;
    // Space gives the same text with or without Shift, while code 18 gives "1" or "!".
    return text(shifted ? row->shifted : row->base);
}

std::uint32_t x11KeysymForKeyCode(std::uint16_t keyCode)
{
    const KeyRow *row = rowFor(keyCode);
    // 0 can serve as "unknown" here because no row has it as its keysym. PortalKeyGrabber relies
    // on this to turn down keys it cannot name.
    return row ? row->keysym : 0;
}

} // namespace zelm::platform
