/*
 * Turns a key code and modifier bits into text. keyCodeToString() names the key, keycaps() puts
 * the modifier names before it, and shortcutDisplayString() joins the caps with "+", so a new name
 * in either table shows up in the caps and the joined text alike.
 */
#include "shortcuts/ShortcutText.h"

#include "platform/shortcuts/KeyChord.h"

#include <utility>

namespace zelm::shortcuts {

namespace {

struct KeyName {
    std::uint16_t code;
    const char *name; // UTF-8
};

// Searched from start to end, so the entries need no order by code, but a code listed twice would
// take its first name.
constexpr KeyName keyNames[] = {
    {0, "A"},   {1, "S"},   {2, "D"},  {3, "F"},   {4, "H"},    {5, "G"},   {6, "Z"},   {7, "X"},
    {8, "C"},   {9, "V"},   {11, "B"}, {12, "Q"},  {13, "W"},   {14, "E"},  {15, "R"},  {16, "Y"},
    {17, "T"},  {18, "1"},  {19, "2"}, {20, "3"},  {21, "4"},   {22, "6"},  {23, "5"},  {24, "="},
    {25, "9"},  {26, "7"},  {27, "-"}, {28, "8"},  {29, "0"},   {30, "]"},  {31, "O"},  {32, "U"},
    {33, "["},  {34, "I"},  {35, "P"}, {37, "L"},  {38, "J"},   {39, "'"},  {40, "K"},  {41, ";"},
    {42, "\\"}, {43, ","},  {44, "/"}, {45, "N"},  {46, "M"},   {47, "."},  {49, "Space"}, {50, "`"},
    {36, "Enter"}, {48, "Tab"}, {51, "Backspace"}, {53, "Esc"},
    {96, "F5"}, {97, "F6"}, {98, "F7"}, {99, "F3"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"},
    {111, "F12"}, {118, "F4"}, {120, "F2"}, {122, "F1"},
    {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"}, {126, "\u2191"},
};

} // namespace

QString keyCodeToString(std::uint16_t keyCode)
{
    for (const KeyName &entry : keyNames) {
        if (entry.code == keyCode)
            return QString::fromUtf8(entry.name);
    }
    // A code without an entry still gets a distinct text: 10 gives "Key10".
    return QStringLiteral("Key") + QString::number(keyCode);
}

QStringList keycaps(std::uint16_t keyCode, std::uint32_t modifiers)
{
    namespace F = platform::ModifierFlag;
    // The order of this array is the order of the caps. The command bit reads "Ctrl" and the
    // control bit "Super", so the two must not be swapped.
    static const std::pair<std::uint32_t, const char *> names[] = {
        {F::function, "Fn"}, {F::control, "Super"}, {F::command, "Ctrl"}, {F::option, "Alt"}, {F::shift, "Shift"},
    };
    QStringList caps;
    for (const auto &[flag, name] : names) {
        if (modifiers & flag)
            caps.append(QString::fromLatin1(name));
    }
    caps.append(keyCodeToString(keyCode));
    return caps;
}

QString shortcutDisplayString(std::uint16_t keyCode, std::uint32_t modifiers)
{
    // Code 17 with option and shift gives the caps "Alt", "Shift" and "T", hence "Alt+Shift+T".
    return keycaps(keyCode, modifiers).join(QLatin1Char('+'));
}

} // namespace zelm::shortcuts
