/*
 * Checks the bundled font list, the lookup of the files and what registration does with the
 * results. A FontRegistrar asks a locator for the path of each font and registers what it finds;
 * the tests replace the locator to count lookups or to return bad paths. The last test registers
 * the real files and asks Qt which face each named font ends up with. Two of the tests depend on
 * fonts installed on the machine.
 */
#include "design/FontRegistrar.h"
#include "design/ZelmFont.h"

#include <QFontInfo>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// The order matters to the tests below, which expect registered names in this same order.
TEST(Fonts, FiveFilesInRegistrationOrder)
{
    const auto fonts = FontRegistrar::bundledFonts();
    // Fatal, because names and extensions hold five entries each and are indexed by the size of
    // fonts.
    ASSERT_EQ(fonts.size(), 5u);
    const char *names[] = {"ABCDiatype-Regular", "ABCDiatype-Medium", "Material-Black", "Material-Light", "ABCStefan-Simple"};
    const char *extensions[] = {"otf", "otf", "otf", "otf", "ttf"};
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        EXPECT_STREQ(fonts[i].resourceName, names[i]);
        EXPECT_STREQ(fonts[i].extension, extensions[i]);
    }
}

TEST(Fonts, TheDebianSubstitutesAreInstalled)
{
    const auto locate = FontRegistrar::defaultLocator();
    for (const auto &font : FontRegistrar::bundledFonts())
        EXPECT_FALSE(locate(QString::fromLatin1(font.resourceName), QString::fromLatin1(font.extension)).isEmpty())
            << font.resourceName << ": install fonts-inter (scripts/setup)";
    // An unknown name gives an empty path, the sign for a missing file that the registrar has to
    // handle.
    EXPECT_TRUE(locate(QStringLiteral("Unknown-Font"), QStringLiteral("otf")).isEmpty());
}

TEST(Fonts, MissingFileIsSkippedAndASecondCallChangesNothing)
{
    const auto real = FontRegistrar::defaultLocator();
    int lookups = 0;
    // Passes lookups on to the real locator but hides one font and counts the calls. It captures
    // local variables by reference, so the registrar must not outlive this test.
    FontRegistrar registrar([&](const QString &name, const QString &extension) {
        ++lookups;
        return name == QLatin1String("Material-Black") ? QString() : real(name, extension);
    });
    registrar.registerAll();
    EXPECT_EQ(registrar.registeredNames(),
              QStringList({QStringLiteral("ABCDiatype-Regular"), QStringLiteral("ABCDiatype-Medium"),
                           QStringLiteral("Material-Light"), QStringLiteral("ABCStefan-Simple")}));
    // One lookup for each of the five entries, the hidden one included.
    EXPECT_EQ(lookups, 5);

    registrar.registerAll(); // only the still-missing entry is looked up again
    EXPECT_EQ(registrar.registeredNames().size(), 4);
    // Five lookups from the first call plus one for Material-Black; the four registered fonts are
    // not looked up again.
    EXPECT_EQ(lookups, 6);

    // Here the lookup succeeds but the file cannot be loaded, which is a different failure from an
    // empty path.
    FontRegistrar broken([](const QString &, const QString &) { return QStringLiteral("/nonexistent/font.otf"); });
    broken.registerAll(); // refused files are ignored
    EXPECT_TRUE(broken.registeredNames().isEmpty());
}

TEST(Fonts, NamedFontsResolveToTheirFacesAfterRegistration)
{
    // Has to come before the fonts are resolved below, as their names are not those of the
    // installed Inter families.
    FontRegistrar::registerBundledFonts();
    FontRegistrar::registerBundledFonts(); // idempotent
    struct Case {
        const ZelmFont &font;
        const char *fontName;
        int size;
        const char *style;
    };
    const Case cases[] = {
        {ZelmFont::zelmH2, "Material-Light", 30, "Light"},
        {ZelmFont::zelmH3, "Material-Light", 24, "Light"},
        {ZelmFont::zelmH5, "Material-Light", 16, "Light"},
        {ZelmFont::zelmH4Sans, "ABCDiatype-Medium", 20, "Medium"},
        {ZelmFont::zelmBody, "ABCDiatype-Regular", 16, "Regular"},
        {ZelmFont::zelmBodySmall, "ABCDiatype-Regular", 14, "Regular"},
        {ZelmFont::zelmBodySmallMedium, "ABCDiatype-Medium", 14, "Medium"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fontName);
        EXPECT_STREQ(c.font.fontName, c.fontName);
        EXPECT_EQ(c.font.size, c.size);
        const QFont font = c.font.font();
        // Sizes are set in pixels, so the result does not depend on the screen's resolution.
        EXPECT_EQ(font.pixelSize(), c.size);
        // QFontInfo describes the font Qt really matched, whereas QFont would only repeat the
        // request and hide a silent fallback.
        const QFontInfo info(font);
        EXPECT_TRUE(info.family().startsWith(QLatin1String("Inter"))) << info.family().toStdString();
        EXPECT_EQ(info.styleName(), QLatin1String(c.style));
    }
    // The scale multiplies the size: 16 times 1.5 is 24. A negative scale counts as 1.
    EXPECT_EQ(ZelmFont::zelmBody.font(1.5).pixelSize(), 24); // text scale
    EXPECT_EQ(ZelmFont::zelmBody.font(-1).pixelSize(), 16);  // nonsense scale ignored
    EXPECT_TRUE(QFontInfo(QFont(QStringLiteral("Material-Light"))).family().startsWith(QLatin1String("Inter Display")));
}

} // namespace
