// Reading the server's highlight markup and deciding whether a snippet only
// repeats its title.
#include "quicklaunch/search/SessionSearchText.h"

#include <gtest/gtest.h>

namespace zelm::quicklaunch {
namespace {

using Seg = SessionSearchText::Segment;

struct MarkupCase {
    const char *markup;
    std::vector<Seg> segments;
};

TEST(SessionSearchPresentationTest, MarkupBecomesSegments)
{
    const std::vector<MarkupCase> cases = {
        {"Weekly <mark>plan</mark> notes", {{"Weekly ", false}, {"plan", true}, {" notes", false}}},
        {"<mark>start</mark> of it", {{"start", true}, {" of it", false}}},
        {"a<mark></mark>b", {{"ab", false}}},
        {"<mark>a</mark><mark>b</mark>", {{"ab", true}}},
        {"<MARK>up</MARK>", {{"<MARK>up</MARK>", false}}},
        {"Tom &amp; Jerry", {{"Tom & Jerry", false}}},
        {"&nbsp;", {{"&nbsp;", false}}},
        {"&lt;mark&gt;x", {{"<mark>x", false}}},
        {"&amp;lt;", {{"&lt;", false}}},
        {"open <mark>to the end", {{"open ", false}, {"to the end", true}}},
        {"stray </mark>close", {{"stray close", false}}},
        {"<mark>a<mark>b</mark>c", {{"ab", true}, {"c", false}}},
        {"it&#39;s &quot;q&quot; &gt; 1", {{"it's \"q\" > 1", false}}},
        {"", {}},
    };
    for (const MarkupCase &c : cases) {
        const std::optional<SessionSearchText> text =
            SessionSearchPresentation::highlightedText(QString::fromUtf8(c.markup));
        ASSERT_TRUE(text) << c.markup;
        EXPECT_EQ(text->segments, c.segments) << c.markup;
    }
    EXPECT_FALSE(SessionSearchPresentation::highlightedText(std::nullopt));
}

TEST(SessionSearchPresentationTest, HtmlEscapesEveryStretch)
{
    const auto text = SessionSearchPresentation::highlightedText(QStringLiteral("<mark>a&lt;b</mark> &amp; c"));
    ASSERT_TRUE(text);
    const QString html = text->html(QColor(Qt::yellow), QColor(Qt::black));
    EXPECT_TRUE(html.contains(QStringLiteral("a&lt;b</span>"))) << html.toStdString();
    EXPECT_TRUE(html.endsWith(QStringLiteral(" &amp; c"))) << html.toStdString();
}

TEST(SessionSearchPresentationTest, SnippetRestatesTitle)
{
    struct Case {
        std::optional<QString> snippet;
        std::optional<QString> title;
        bool restates;
    };
    const std::vector<Case> cases = {
        // Three of six words are title words: 0.5.
        {QStringLiteral("the plan for the launch review"), QStringLiteral("Launch plan review"), false},
        {QStringLiteral("<mark>Launch</mark> plan review"), QStringLiteral("Launch plan review"), true},
        // Two of three is below 0.7.
        {QStringLiteral("launch plan dinner"), QStringLiteral("Launch plan review"), false},
        // Only the first ten words count: seven title words among them.
        {QStringLiteral("one two three four five six seven aaa bbb ccc zzz yyy xxx"),
         QStringLiteral("one two three four five six seven"), true},
        {QStringLiteral("a an of to"), QStringLiteral("a an of to"), false},
        {QStringLiteral(""), QStringLiteral("anything"), false},
        {std::nullopt, QStringLiteral("title"), false},
        {QStringLiteral("title words here"), std::nullopt, false},
        // Repeated words count each time.
        {QStringLiteral("plan plan plan other"), QStringLiteral("plan"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessionSearchPresentation::snippetRestatesTitle(c.snippet, c.title), c.restates)
            << c.snippet.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(SessionSearchPresentationTest, WordsSplitAtNonAlphanumericsAndCountGraphemes)
{
    using V = std::vector<QString>;
    EXPECT_EQ(SessionSearchPresentation::words(QStringLiteral("Hello, World! a1 abc-def")),
              (V{QStringLiteral("hello"), QStringLiteral("world"), QStringLiteral("abc"), QStringLiteral("def")}));
    // "é" as e + combining accent is one character the user sees: "éa" has
    // two, so it is dropped; three UTF-16 units would have kept it.
    EXPECT_EQ(SessionSearchPresentation::words(QStringLiteral("e\u0301a bcd")), (V{QStringLiteral("bcd")}));
    // A letter outside the BMP (two UTF-16 units) is still one character.
    EXPECT_EQ(SessionSearchPresentation::words(QStringLiteral("\U0001D400\U0001D400 xyz")), (V{QStringLiteral("xyz")}));
}

} // namespace
} // namespace zelm::quicklaunch
