/*
 * Pins the colour values of the design and the way they reach drawing code. The first test fixes
 * the hex pairs, the second checks that the drawable colours resolve to those pairs in light and
 * dark, and the last one checks the roles of the QPalette built from the scheme. Between them, the
 * parser test fixes how colorFromHex treats odd input. The expected values are written out here as
 * literals, so changing a design colour means changing these tables too.
 */
#include "design/ColorHex.h"
#include "design/DesignPalette.h"
#include "design/SemanticColors.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelm;

namespace {

// Compares the full list by position, so inserting, removing or reordering an entry fails here
// even when no colour value has changed.
TEST(SemanticColors, PaletteInDeclarationOrder)
{
    // One expected entry: its name and its hex text for each appearance.
    struct Row {
        const char *name;
        const char *light;
        const char *dark;
    };
    const Row table[] = {
        {"background", "#FDFDFC", "#151613"},       {"secondaryBackground", "#F4F4F0", "#222320"},
        {"foreground", "#171717", "#FAFAFA"},       {"secondaryForeground", "#404040", "#E5E5E5"},
        {"tertiaryForeground", "#737373", "#A3A3A3"}, {"divider", "#E5E5E5", "#262626"},
        {"primary", "#262626", "#E5E5E5"},          {"primaryContrast", "#FFFFFF", "#171717"},
        {"success", "#33C759", "#30D158"},          {"warning", "#F29919", "#F29919"},
        {"danger", "#C03D18", "#C03D18"},           {"accent", "#262626", "#E5E5E5"},
        {"sidebarBackground", "#F7F8F4", "#131410"}, {"sidebarAccent", "#EDEEE8", "#222320"},
        {"shadow", "#000000", "#000000"},           {"overlayLight", "#FFFFFF", "#FFFFFF"},
    };
    const auto all = SemanticColors::hex::all();
    // Fatal on a mismatch, because the loop below indexes table by the size of all.
    ASSERT_EQ(all.size(), std::size(table));
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Adds the entry's name to a failure message, which would otherwise show only the
        // differing values.
        SCOPED_TRACE(table[i].name);
        EXPECT_STREQ(all[i].name, table[i].name);
        EXPECT_EQ(all[i].pair().light, QLatin1String(table[i].light));
        EXPECT_EQ(all[i].pair().dark, QLatin1String(table[i].dark));
    }
    // Same values, still two names.
    EXPECT_EQ(SemanticColors::hex::accent(), SemanticColors::hex::primary());
    // Comparing addresses shows that the two accessors return separate objects, so one can later
    // get another value without changing the other.
    EXPECT_NE(&SemanticColors::hex::accent(), &SemanticColors::hex::primary());
}

TEST(SemanticColors, DrawableFormsResolvePerAppearance)
{
    // The same object gives #151613 in dark and #FDFDFC in light; the appearance is passed in at
    // resolve time and is not stored with the colour.
    EXPECT_EQ(SemanticColors::background().resolve(ColorScheme::dark), QColor(0x15, 0x16, 0x13));
    EXPECT_EQ(SemanticColors::background().resolve(ColorScheme::light), QColor(0xFD, 0xFD, 0xFC));
    // The universal entries look the same in both.
    for (const DynamicColor *c : {&SemanticColors::warning(), &SemanticColors::danger(), &SemanticColors::ns::shadow(),
                                  &SemanticColors::overlayLight()})
        EXPECT_EQ(c->resolve(ColorScheme::light), c->resolve(ColorScheme::dark));
    // The drawing-code subset carries the same pairs.
    EXPECT_EQ(SemanticColors::ns::divider().pair(), SemanticColors::divider().pair());
    // A resolved value is checked as well as a pair, since equal pairs alone would not show that
    // this form picks the dark half when asked for it.
    EXPECT_EQ(SemanticColors::ns::foreground().resolve(ColorScheme::dark), QColor(0xFA, 0xFA, 0xFA));
    // Every drawable form draws its own entry's pair, in both appearances.
    namespace hex = SemanticColors::hex;
    // Ties a drawable colour to the hex entry it must come from. A copy-and-paste slip between two
    // accessors would show up as a mismatch in one row.
    struct Form {
        const char *name;
        const DynamicColor &drawable;
        const SemanticColor &pair;
    };
    // Rows whose name starts with ns:: cover the subset for drawing code; they point at the same
    // hex entries as the plain forms.
    const Form forms[] = {
        {"background", SemanticColors::background(), hex::background()},
        {"secondaryBackground", SemanticColors::secondaryBackground(), hex::secondaryBackground()},
        {"foreground", SemanticColors::foreground(), hex::foreground()},
        {"secondaryForeground", SemanticColors::secondaryForeground(), hex::secondaryForeground()},
        {"tertiaryForeground", SemanticColors::tertiaryForeground(), hex::tertiaryForeground()},
        {"divider", SemanticColors::divider(), hex::divider()},
        {"primary", SemanticColors::primary(), hex::primary()},
        {"primaryContrast", SemanticColors::primaryContrast(), hex::primaryContrast()},
        {"success", SemanticColors::success(), hex::success()},
        {"warning", SemanticColors::warning(), hex::warning()},
        {"danger", SemanticColors::danger(), hex::danger()},
        {"accent", SemanticColors::accent(), hex::accent()},
        {"sidebarBackground", SemanticColors::sidebarBackground(), hex::sidebarBackground()},
        {"sidebarAccent", SemanticColors::sidebarAccent(), hex::sidebarAccent()},
        {"overlayLight", SemanticColors::overlayLight(), hex::overlayLight()},
        {"ns::foreground", SemanticColors::ns::foreground(), hex::foreground()},
        {"ns::secondaryForeground", SemanticColors::ns::secondaryForeground(), hex::secondaryForeground()},
        {"ns::divider", SemanticColors::ns::divider(), hex::divider()},
        {"ns::danger", SemanticColors::ns::danger(), hex::danger()},
        {"ns::accent", SemanticColors::ns::accent(), hex::accent()},
        {"ns::shadow", SemanticColors::ns::shadow(), hex::shadow()},
        {"ns::overlayLight", SemanticColors::ns::overlayLight(), hex::overlayLight()},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        // QColor reads the "#RRGGBB" text with Qt's own parser, so the expected value does not
        // depend on colorFromHex.
        EXPECT_EQ(form.drawable.resolve(ColorScheme::light), QColor(form.pair.light));
        EXPECT_EQ(form.drawable.resolve(ColorScheme::dark), QColor(form.pair.dark));
    }
}

// The parser takes every string and always gives an opaque colour. It reads one hexadecimal number
// and uses its low 24 bits as red, green and blue, from high to low.
TEST(ColorHex, ReadsLikeTheScannerAndNeverFails)
{
    // Input text with the expected channels from 0 to 255. The text is UTF-16, the form QString
    // holds.
    struct Case {
        const char16_t *text;
        int red, green, blue;
    };
    // The channels follow from the number, not from the digit count. "#FFF" is 0x000FFF, so red is
    // 0, green 0x0F or 15, and blue 0xFF or 255. "#12G4" stops at G with 0x12, which is 18 in
    // blue. "#80FF0000" has FF in bits 16 to 23, so it is plain red. A saturated value has all low
    // bits set and comes out white.
    const Case cases[] = {
        {u"#FDFDFC", 253, 253, 252},
        {u"FDFDFC", 253, 253, 252},       // the "#" is optional
        {u"#fdfdfc", 253, 253, 252},      // either case
        {u"##FFFFFF", 0, 0, 0},           // only one "#" is removed; the scan stops at the second
        {u"", 0, 0, 0},
        {u"#", 0, 0, 0},
        {u"#FFF", 0, 15, 255},            // no shorthand expansion
        {u"#80FF0000", 255, 0, 0},        // top byte ignored, no alpha
        {u"#12G4", 0, 0, 18},             // digits up to the first other character
        {u"# \n\tFF0000", 255, 0, 0},     // leading white space and line ends skipped
        {u"#0xFF8000", 255, 128, 0},      // optional 0x
        {u"#0x", 0, 0, 0},
        {u" #FF0000", 0, 0, 0},           // a "#" after white space is not removed
        {u"#FFFFFFFFFFFFFFFFFF", 255, 255, 255}, // too large for 64 bits saturates
        {u"#nothing", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Without a length argument fromUtf16 reads up to the terminating zero, so the empty
        // literal becomes an empty string.
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const QColor color = colorFromHex(text);
        EXPECT_EQ(color, QColor(c.red, c.green, c.blue));
        // Alpha stays 255 even for the eight-digit case, whose leading 80 could be mistaken for
        // half transparency.
        EXPECT_EQ(color.alpha(), 255);
        // Unreadable text gives real black, not a default-built QColor, whose spec would be
        // Invalid.
        EXPECT_EQ(color.spec(), QColor::Rgb);
    }
}

// Window text takes the foreground colour and the window takes the background colour of the
// scheme.
TEST(DesignPalette, TextAndWindowFollowTheScheme)
{
    const QPalette dark = designPalette(ColorScheme::dark);
    EXPECT_EQ(dark.color(QPalette::WindowText), QColor(0xFA, 0xFA, 0xFA));
    EXPECT_EQ(dark.color(QPalette::Window), QColor(0x15, 0x16, 0x13));
    // Disabled text takes the tertiary foreground, #A3A3A3 in dark. The group has to be named
    // here, because the shorter overload reads the current group.
    EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::WindowText), QColor(0xA3, 0xA3, 0xA3));
    EXPECT_EQ(designPalette(ColorScheme::light).color(QPalette::WindowText), QColor(0x17, 0x17, 0x17));
}

} // namespace
