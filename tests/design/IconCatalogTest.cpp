/*
 * Guards the icon vocabulary and its artwork data without drawing anything. The name tests check
 * that raw strings, indexes, identifiers and hashes all lead to the same case, using the generated
 * name list as a second source. The catalog tests then walk the names and check that their path
 * data keeps to a narrow grammar, is accepted by the parser and uses one of two stroke widths. A
 * few chosen records are compared in full. The expected counts are fixed, so adding or removing an
 * icon means updating them.
 */
#include "design/icons/IconCatalog.h"
#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmSVGPathParser.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

using zelm::IconCatalog;
using zelm::IconPath;
using zelm::ZelmIconName;
using zelm::ZelmSVGPathParser;

namespace {

// Literals convert at compile time; an unknown one would not compile.
constexpr ZelmIconName addIcon = "add-01";
// These checks run in the compiler: a failure stops the build before any test starts.
static_assert(addIcon == ZelmIconName::add01);
static_assert(ZelmIconName("airplane-take-off-02") == ZelmIconName::airplaneTakeOff02);
// The reverse direction also works at compile time, from case to raw string.
static_assert(ZelmIconName(ZelmIconName::arrowUpDown).rawValue() == "arrow-up-down");

// Turns a raw name into the identifier expected for it: hyphens are dropped and the character
// after one is raised. So "airplane-take-off-02" becomes "airplaneTakeOff02"; digits pass through
// toupper unchanged.
std::string lowerCamel(std::string_view raw)
{
    std::string out;
    bool upper = false;
    for (const char c : raw) {
        if (c == '-') {
            upper = true;
            continue;
        }
        // The cast is needed because toupper is undefined for negative values, which a plain char
        // can hold.
        out += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

TEST(IconNames, VocabularyIs407NamesInByteOrder)
{
    const auto all = ZelmIconName::allCases();
    ASSERT_EQ(all.size(), 407u);
    EXPECT_EQ(all.front().rawValue(), "add-01");
    EXPECT_EQ(all.back().rawValue(), "zsh");
    for (std::size_t i = 0; i < all.size(); ++i) {
        // An index equals the position in allCases, so it can be used directly to address a table
        // in the same order.
        EXPECT_EQ(all[i].index(), i);
        if (i > 0) { // std::string_view compares bytes
            // Strictly less, so this proves both the sort order and that no raw value occurs
            // twice.
            EXPECT_LT(all[i - 1].rawValue(), all[i].rawValue());
        }
        // Every raw value converts back to its own case.
        EXPECT_EQ(ZelmIconName::fromRawValue(all[i].rawValue()), all[i]);
        // The same round trip through the QString form, which takes another overload.
        EXPECT_EQ(ZelmIconName::fromRawValue(all[i].rawValueString()), all[i]);
    }
}

TEST(IconNames, RawValuesFollowTheNamingRule)
{
    // Lower-case groups, digits only as a final group, 2 to 28 characters.
    const QRegularExpression rule(QStringLiteral("^[a-z]+(-[a-z]+)*(-[0-9]+)?$"));
    // The rule accepts "add-01" and "at" but rejects "add01", since digits need a hyphen before
    // them, and "add-01-b", since nothing may follow them.
    for (const ZelmIconName name : ZelmIconName::allCases()) {
        const QString raw = name.rawValueString();
        EXPECT_TRUE(rule.match(raw).hasMatch()) << raw.toStdString();
        EXPECT_GE(raw.size(), 2);
        EXPECT_LE(raw.size(), 28);
    }
    EXPECT_EQ(ZelmIconName(ZelmIconName::at).rawValue(), "at");
    // The longest form allowed, with exactly 28 characters.
    EXPECT_EQ(ZelmIconName(ZelmIconName::distributeHorizontalCenter).rawValue(), "distribute-horizontal-center");
}

TEST(IconNames, CaseIdentifiersAreTheLowerCamelRawValues)
{
    // Checks the generated list against the rule written here independently.
    // A table, not one assertion pair per name: 814 expanded assertions in
    // one function cost minutes of compile time.
    struct GeneratedCase {
        // One generated row: the identifier as text, the enum value it names and the raw string
        // listed beside it.
        std::string_view identifier;
        ZelmIconName::Case value;
        std::string_view raw;
    };
    // The included list is a series of ZELM_ICON entries. The macro turns each into a row, with #
    // giving the identifier as text, so the identifier seen by the compiler and the one compared
    // below cannot differ.
    static constexpr GeneratedCase generated[] = {
#define ZELM_ICON(identifier, raw) {#identifier, ZelmIconName::identifier, raw},
#include "design/icons/ZelmIconNames.inc"
#undef ZELM_ICON
    };
    for (const GeneratedCase &c : generated) {
        EXPECT_EQ(lowerCamel(c.raw), c.identifier);
        EXPECT_EQ(ZelmIconName(c.value).rawValue(), c.raw) << c.identifier;
    }
    // Together with the count of allCases this shows that neither list has entries the other
    // lacks.
    EXPECT_EQ(std::size(generated), 407u);
}

TEST(IconNames, OnlyExactRawValuesConvert)
{
    // Very short names convert as well, so there is no minimum length above two.
    for (const char *raw : {"at", "cpu", "pin", "rss", "zap", "zsh"})
        EXPECT_TRUE(ZelmIconName::fromRawValue(std::string_view(raw))) << raw;
    // Near misses have to fail: other letter case, a missing hyphen, spaces at either end, a
    // number without its zero, a variant that does not exist and a mere prefix.
    for (const char *raw : {"Add-01", "ADD-01", "add01", " add-01", "add-01 ", "", "add-1", "wrench-03", "a"})
        EXPECT_FALSE(ZelmIconName::fromRawValue(std::string_view(raw))) << '"' << raw << '"';
    // The UTF-16 overload must not fold U+2011 into the ASCII hyphen that it resembles.
    EXPECT_FALSE(ZelmIconName::fromRawValue(QStringView(u"add\u2011" "01"))); // a non-ASCII hyphen
}

TEST(IconNames, EqualityAndHashingAgree)
{
    QSet<ZelmIconName> set;
    for (const ZelmIconName name : ZelmIconName::allCases())
        set.insert(name);
    // A second insert of a name already present; the size stays at 407 only if equality and the
    // hash used by QSet agree.
    set.insert(ZelmIconName::add01);
    EXPECT_EQ(set.size(), 407);
    // std::hash is separate from the hash QSet uses, so it gets its own check: a name built from a
    // literal hashes like the constant.
    EXPECT_EQ(std::hash<ZelmIconName>()(ZelmIconName::zsh), std::hash<ZelmIconName>()(ZelmIconName("zsh")));
    EXPECT_NE(ZelmIconName(ZelmIconName::add01), ZelmIconName(ZelmIconName::addCircle));
}

TEST(IconCatalogData, EveryNameHasArtworkInTheRestrictedGrammar)
{
    // Absolute M L H V C A Z, unsigned decimals with at most six fraction
    // digits, one space between numbers, none after a letter.
    const QString n = QStringLiteral("(?:0|[1-9][0-9]*)(?:\\.[0-9]{0,5}[1-9])?");
    // The number pattern n allows "0.5" and "12" but not ".5", "012" or "1.50". As arg replaces
    // each %1, a segment is a letter with its full set of numbers; the two [01] places are the arc
    // flags.
    const QString seg = QStringLiteral("(?:M%1 %1|L%1 %1|H%1|V%1|C%1 %1 %1 %1 %1 %1|A%1 %1 %1 [01] [01] %1 %1|Z)").arg(n);
    // A path has to begin with a move. The segment pattern is one group, so the star repeats whole
    // segments.
    const QRegularExpression grammar(QStringLiteral("^M%1 %1%2*$").arg(n, seg));
    int paths = 0;
    std::size_t mostPaths = 0;
    for (const ZelmIconName name : ZelmIconName::allCases()) {
        const auto &asset = IconCatalog::asset(name);
        const std::string raw(name.rawValue());
        EXPECT_EQ(asset.viewBox, QRectF(0, 0, 24, 24)) << raw;
        EXPECT_FALSE(asset.paths.empty()) << raw;
        mostPaths = std::max(mostPaths, asset.paths.size());
        for (const IconPath &path : asset.paths) {
            ++paths;
            // The length is passed along because a string view need not end in a zero.
            const QString d = QString::fromLatin1(path.d.data(), qsizetype(path.d.size()));
            EXPECT_TRUE(grammar.match(d).hasMatch()) << raw << ": " << d.toStdString();
            // Matching the grammar does not prove that the parser agrees, so the same data is
            // parsed too. The target equals the view box, which leaves coordinates unscaled.
            EXPECT_TRUE(ZelmSVGPathParser::path(path.d, QRectF(0, 0, 24, 24), QSizeF(24, 24))) << raw;
            // Exact comparison works here, as 1.5 and 2.0 are both exact in binary.
            EXPECT_TRUE(path.strokeWidth == 1.5 || path.strokeWidth == 2.0) << raw;
        }
    }
    EXPECT_GT(paths, 1000);
    // Eleven paths is the most any icon has, and cpu reaches it.
    EXPECT_EQ(IconCatalog::asset(ZelmIconName::cpu).paths.size(), 11u);
    EXPECT_EQ(mostPaths, 11u);
}

// Spot checks of single records, for details that the general sweep would accept in more than one
// form.
TEST(IconCatalogData, TellingRows)
{
    const auto &add = IconCatalog::asset("add-01");
    ASSERT_EQ(add.paths.size(), 2u);
    for (const IconPath &path : add.paths) {
        EXPECT_EQ(path.lineCap, Qt::RoundCap);
        EXPECT_EQ(path.lineJoin, Qt::RoundJoin);
    }

    // A circle element becomes two half arcs.
    const auto &circle = IconCatalog::asset("circle");
    ASSERT_EQ(circle.paths.size(), 1u);
    // The path starts at (2, 12), runs by an arc of radius 10 to (22, 12) and by another back,
    // which gives a circle around (12, 12). Two arcs are needed because one whose ends coincide
    // draws nothing.
    EXPECT_EQ(circle.paths[0].d, "M2 12A10 10 0 1 0 22 12A10 10 0 1 0 2 12Z");
    EXPECT_EQ(circle.paths[0].lineCap, Qt::FlatCap);
    EXPECT_EQ(circle.paths[0].lineJoin, Qt::RoundJoin);

    // The dot-like strokes keep their source width in the record.
    const auto &cookie = IconCatalog::asset("cookie");
    ASSERT_GE(cookie.paths.size(), 2u);
    // This line is only 0.009 units long, so what is seen of it comes almost entirely from its
    // caps and width.
    EXPECT_EQ(cookie.paths[1].d, "M12.0078 18L11.9988 18");
    EXPECT_EQ(cookie.paths[1].strokeWidth, 2.0);
    for (const ZelmIconName name : {ZelmIconName::navigation05, ZelmIconName::swatch}) {
        // Looks for at least one path of width 2.0 and does not depend on which one it is.
        bool wide = false;
        for (const IconPath &path : IconCatalog::asset(name).paths)
            wide = wide || path.strokeWidth == 2.0;
        EXPECT_TRUE(wide) << name.rawValue();
    }

    // A name the artwork set lacks still draws (its placeholder).
    EXPECT_FALSE(IconCatalog::asset("wrench").paths.empty());
}

TEST(IconCatalogData, LookupsReturnTheConstantRecords)
{
    // Equal addresses show that a lookup hands out the stored record by reference, whether the
    // name came from a constant or a literal.
    EXPECT_EQ(&IconCatalog::asset(ZelmIconName::zsh), &IconCatalog::asset("zsh"));
    EXPECT_EQ(IconCatalog::asset(ZelmIconName::zsh).paths.data(), IconCatalog::asset("zsh").paths.data());
}

TEST(IconCatalogData, CarriesTheArtworkLicense)
{
    const std::string_view notice = IconCatalog::artworkLicense();
    EXPECT_NE(notice.find("@hugeicons/core-free-icons"), std::string_view::npos);
    EXPECT_NE(notice.find("MIT License"), std::string_view::npos);
    EXPECT_NE(notice.find("Copyright (c) 2025 Hugeicons"), std::string_view::npos);
    EXPECT_NE(notice.find("The above copyright notice and this permission notice shall be included"),
              std::string_view::npos);
}

} // namespace
