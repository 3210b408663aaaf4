// The origin, path and JSON tests the search panel trusts.
#include "searchpanel/SearchPageOrigin.h"
#include "searchpanel/SearchPageReadiness.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace zelm::searchpanel {
namespace {

TEST(SearchPageOrigin, WebOriginComparesSchemeHostAndPortWithDefaults)
{
    const SearchPageOrigin secure(QStringLiteral("https://app.zelm.ai"));
    // Each row differs from the base in a few parts. Case in the scheme and host does not count,
    // an explicit 443 equals the https default, and user info, query and fragment are ignored.
    // Another port, scheme or host fails, and so does a relative URL, which has neither scheme nor
    // host.
    const std::vector<std::pair<const char *, bool>> cases{
        {"https://app.zelm.ai/x", true},
        {"https://APP.ZELM.AI/x", true},
        {"HTTPS://app.zelm.ai", true},
        {"https://app.zelm.ai:443/x", true},
        {"https://app.zelm.ai:8443/x", false},
        {"http://app.zelm.ai/x", false},
        {"https://user@app.zelm.ai/x?q#f", true},
        {"https://other.zelm.ai/x", false},
        {"/relative", false},
    };
    for (const auto &[url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(secure.isWebOrigin(QUrl(QString::fromLatin1(url))), expected);
    }
    // With 8080 in the base, a URL without a port stands for http's default 80 and does not match.
    const SearchPageOrigin local(QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_TRUE(local.isWebOrigin(QUrl(QStringLiteral("http://127.0.0.1:8080/desktop-search"))));
    EXPECT_FALSE(local.isWebOrigin(QUrl(QStringLiteral("http://127.0.0.1/desktop-search"))));
    // An origin made from text that is no URL matches nothing, not even a well-formed https
    // address.
    EXPECT_FALSE(SearchPageOrigin(QStringLiteral("not a url")).isWebOrigin(QUrl(QStringLiteral("https://a.b"))));
}

TEST(SearchPageOrigin, InternalPathsAndTheSearchPage)
{
    const SearchPageOrigin origin(QStringLiteral("https://app.zelm.ai"));
    // A leading slash is required but not enough: browsers read "//evil.example" as another host,
    // and treat a backslash like a slash. Spaces and the empty string are refused too.
    const std::vector<std::pair<const char *, bool>> paths{
        {"/approvals", true}, {"/", true},       {"//evil.example", false}, {"/a\\b", false},
        {"approvals", false}, {"", false},       {"/a b", false},
    };
    for (const auto &[path, expected] : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(origin.isInternalPath(QString::fromLatin1(path)), expected);
    }
    // The path must equal /desktop-search exactly. Query and fragment are left out of the
    // comparison, but a trailing slash makes it a different path.
    EXPECT_TRUE(origin.isSearchPage(QUrl(QStringLiteral("https://app.zelm.ai/desktop-search?t=1#x"))));
    EXPECT_FALSE(origin.isSearchPage(QUrl(QStringLiteral("https://app.zelm.ai/desktop-search/"))));
    EXPECT_FALSE(origin.isSearchPage(QUrl(QStringLiteral("https://app.zelm.ai/sign-in"))));
}

TEST(SearchPageOrigin, JsonMustBeABoundedObjectAndIsWrittenAgain)
{
    EXPECT_TRUE(validJSON(QStringLiteral("{}")));
    EXPECT_FALSE(validJSON(QStringLiteral("[]")));
    EXPECT_FALSE(validJSON(QStringLiteral("\"x\"")));
    EXPECT_FALSE(validJSON(QStringLiteral("1")));
    EXPECT_FALSE(validJSON(QStringLiteral("{\"a\":")));
    // Script after the object is not JSON: nothing of it can reach a page.
    EXPECT_FALSE(validJSON(QStringLiteral("{}); alert(1); ({")));
    // Exactly 2,000,000 bytes pass; one more does not.
    const QString pad = QStringLiteral("{\"a\":\"%1\"}");
    // The wrapper {"a":""} takes 8 bytes, so 1,999,992 letters bring the text to exactly
    // 2,000,000. Each x is one byte in UTF-8.
    const QString exact = pad.arg(QString(2'000'000 - 8, QLatin1Char('x')));
    ASSERT_EQ(exact.toUtf8().size(), 2'000'000);
    EXPECT_TRUE(validJSON(exact));
    // One letter more gives 2,000,001 bytes.
    EXPECT_FALSE(validJSON(pad.arg(QString(2'000'000 - 7, QLatin1Char('x')))));
    const auto parsed = parseJsonObject(QStringLiteral("{ \"b\" : 1 ,\n \"a\" : \"x\" }"));
    ASSERT_TRUE(parsed);
    // QJsonObject keeps its keys sorted, so b, a comes back as a, b, and the spaces and line break
    // are gone.
    EXPECT_EQ(compactJson(*parsed), QStringLiteral("{\"a\":\"x\",\"b\":1}"));
}

TEST(SearchPageReadiness, OnlyAMainFrameLoadStartResetsReadiness)
{
    using E = SearchPageReadiness::Event;
    // One run of events on a fresh object, with the state expected after the last of them. The
    // document number goes up by one with each main-frame load start and stays put for the other
    // events.
    struct Row {
        const char *label;
        std::vector<E> events;
        bool ready;
        bool filesReady;
        qint64 document;
    };
    // The two flags move separately: a refused file clears filesReady but leaves ready set, while
    // a new load clears both.
    const std::vector<Row> rows{
        {"nothing yet", {}, false, false, 0},
        {"a load, then ready", {E::mainFrameLoadStarted, E::pageReady, E::filesReady}, true, true, 1},
        {"an in-page route change", {E::mainFrameLoadStarted, E::pageReady, E::filesReady, E::urlChanged}, true, true, 1},
        {"the load finishing after ready", {E::mainFrameLoadStarted, E::pageReady, E::loadFinished}, true, false, 1},
        {"a new load", {E::mainFrameLoadStarted, E::pageReady, E::filesReady, E::mainFrameLoadStarted}, false, false, 2},
        {"ready again after a reload", {E::mainFrameLoadStarted, E::pageReady, E::mainFrameLoadStarted, E::pageReady}, true, false, 2},
        {"a refused file", {E::mainFrameLoadStarted, E::pageReady, E::filesReady, E::fileRefused}, true, false, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        SearchPageReadiness readiness;
        for (E event : row.events)
            readiness.apply(event);
        EXPECT_EQ(readiness.ready(), row.ready);
        EXPECT_EQ(readiness.filesReady(), row.filesReady);
        EXPECT_EQ(readiness.document(), row.document);
    }
}

} // namespace
} // namespace zelm::searchpanel
