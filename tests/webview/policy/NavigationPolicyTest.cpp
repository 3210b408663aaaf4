// Which navigations stay, leave for the browser, download or are intercepted;
// which responses download; what the bridge may open or download.
#include "webview/policy/LoggableUrl.h"
#include "webview/policy/NavigationPolicy.h"

#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using P = NavigationActionPolicy;
using F = NavigationFollowUp;

const WebAppOrigin app(QStringLiteral("https://app.zelm.ai"));

QUrl url(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

TEST(NavigationPolicyTest, InternalUrlsAreTheWholeOriginOrItsBlobs)
{
    struct Case {
        const char *url;
        bool internal;
    };
    const Case cases[] = {
        {"https://app.zelm.ai/messages", true},
        {"https://APP.zelm.ai:443/x", true},
        {"blob:https://app.zelm.ai/0b7e-uuid", true},
        {"http://app.zelm.ai/messages", false},        // same host, other scheme
        {"https://app.zelm.ai:8443/messages", false},  // same host, other port
        {"https://app.zelm.ai.evil.example/", false},
        {"https://evil.example/app.zelm.ai", false},
        {"blob:https://evil.example/0b7e-uuid", false},
        {"blob:http://app.zelm.ai/0b7e-uuid", false},
        {"blob:null/0b7e-uuid", false},                // no inner host
        {"blob:", false},
        {"about:blank", false},
        {"mailto:someone@app.zelm.ai", false},
        {"data:text/html,x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(app.isInternalURL(url(c.url)), c.internal) << c.url;
}

TEST(NavigationPolicyTest, SignInClassification)
{
    VirtualScheduler clock;
    const WallTime t0 = clock.wallNow();
    struct Case {
        const char *url;
        std::optional<WallTime> last;
        WallTime now;
        WebSignInAction expected;
    };
    const Case cases[] = {
        {"https://app.zelm.ai/sign-in?intent=signout", std::nullopt, t0, WebSignInAction::signOutIntent},
        {"https://app.zelm.ai/sign-in?a=1&intent=signout", t0, t0, WebSignInAction::signOutIntent},
        {"https://app.zelm.ai/sign-in?intent=SIGNOUT", std::nullopt, t0, WebSignInAction::reestablish},
        {"https://app.zelm.ai/sign-in?intent", t0 - 60s, t0, WebSignInAction::reestablish},
        {"https://app.zelm.ai/sign-in", std::nullopt, t0, WebSignInAction::reestablish},
        {"https://app.zelm.ai/sign-in", t0 - 5s, t0, WebSignInAction::allow},
        {"https://app.zelm.ai/sign-in", t0 - 15s, t0, WebSignInAction::reestablish}, // "less than" 15 s
        {"https://app.zelm.ai/sign-in", t0 - 14900ms, t0, WebSignInAction::allow},
        {"https://app.zelm.ai/sign-in", t0 + 60s, t0, WebSignInAction::allow},       // future counts as recent
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifyWebSignInNavigation(url(c.url), c.last, c.now), c.expected) << c.url;
}

TEST(NavigationPolicyTest, ActionDecisions)
{
    VirtualScheduler clock;
    const WallTime now = clock.wallNow();
    struct Case {
        std::optional<QUrl> url;
        bool download;
        bool link;
        std::optional<WallTime> last;
        NavigationActionDecision expected;
    };
    const Case cases[] = {
        {std::nullopt, false, true, std::nullopt, {P::allow, F::none}},
        {url("https://app.zelm.ai/messages"), false, true, std::nullopt, {P::allow, F::none}},
        {url("https://app.zelm.ai/file.csv"), true, true, std::nullopt, {P::download, F::none}},
        // A download attribute wins before any sign-in check.
        {url("https://app.zelm.ai/sign-in"), true, false, std::nullopt, {P::download, F::none}},
        {url("https://app.zelm.ai/sign-in?intent=signout"), false, false, std::nullopt,
         {P::cancel, F::requestSignOut}},
        {url("https://app.zelm.ai/sign-in"), false, false, std::nullopt, {P::cancel, F::reestablishWebSession}},
        {url("https://app.zelm.ai/sign-in"), false, false, now - 5s, {P::allow, F::none}},
        {url("https://app.zelm.ai/sign-in"), false, false, now - 20s, {P::cancel, F::reestablishWebSession}},
        {url("https://app.zelm.ai/sign-in/extra"), false, false, std::nullopt, {P::allow, F::none}},
        // Another host's sign-in page is just an external page.
        {url("https://other.example/sign-in"), false, true, std::nullopt, {P::cancel, F::openInBrowser}},
        {url("https://other.example/sign-in"), false, false, std::nullopt, {P::allow, F::none}},
        {url("http://news.example/a"), false, true, std::nullopt, {P::cancel, F::openInBrowser}},
        // Clicked links to other schemes are cancelled and never handed to
        // the desktop, but for mail and telephone addresses, which go to the
        // desktop's handler.
        {url("file:///etc/passwd"), false, true, std::nullopt, {P::cancel, F::none}},
        {url("smb://server/share"), false, true, std::nullopt, {P::cancel, F::none}},
        {url("javascript:alert(1)"), false, true, std::nullopt, {P::cancel, F::none}},
        {url("data:text/html,<b>x</b>"), false, true, std::nullopt, {P::cancel, F::none}},
        {url("x-custom-handler:do-something"), false, true, std::nullopt, {P::cancel, F::none}},
        {url("mailto:a@b.example"), false, true, std::nullopt, {P::cancel, F::openInDesktopHandler}},
        {url("MAILTO:a@b.example?subject=Hi"), false, true, std::nullopt, {P::cancel, F::openInDesktopHandler}},
        {url("tel:+15551234567"), false, true, std::nullopt, {P::cancel, F::openInDesktopHandler}},
        {url("mailto:"), false, true, std::nullopt, {P::cancel, F::none}},
        // Not clicked (a script's navigation): left to the engine as before.
        {url("mailto:a@b.example"), false, false, std::nullopt, {P::allow, F::none}},
        // The mended origin test: same host over http, or another port, is external.
        {url("http://app.zelm.ai/sign-in"), false, true, std::nullopt, {P::cancel, F::openInBrowser}},
        {url("https://app.zelm.ai:8443/sign-in"), false, false, std::nullopt, {P::allow, F::none}},
        {url("blob:https://app.zelm.ai/uuid"), true, true, std::nullopt, {P::download, F::none}},
        {url("blob:https://evil.example/uuid"), false, false, std::nullopt, {P::allow, F::none}},
    };
    for (const Case &c : cases) {
        const NavigationActionDecision d = decideNavigationAction(app, {c.url, c.download, c.link}, c.last, now);
        EXPECT_EQ(d.policy, c.expected.policy) << (c.url ? c.url->toString().toStdString() : "<none>");
        EXPECT_EQ(d.followUp, c.expected.followUp) << (c.url ? c.url->toString().toStdString() : "<none>");
    }
}

// A link click the person did not make (a script's navigation, a click in
// a sub-frame): web pages of any host load in place and start nothing; other
// schemes are cancelled and never launched.
TEST(NavigationPolicyTest, UnattendedLinkClicksStayInTheView)
{
    struct Case {
        const char *url;
        NavigationActionDecision expected;
    };
    const Case cases[] = {
        {"https://elsewhere.example/x", {P::allow, F::none}},
        {"http://127.0.0.2:8080/page", {P::allow, F::none}},
        {"https://app.zelm.ai/messages", {P::allow, F::none}},
        {"mailto:a@b.example", {P::cancel, F::none}},
        {"tel:+15551234567", {P::cancel, F::none}},
        {"file:///etc/passwd", {P::cancel, F::none}},
        {"x-custom-handler:do-something", {P::cancel, F::none}},
        {"javascript:alert(1)", {P::cancel, F::none}},
    };
    for (const Case &c : cases) {
        NavigationActionRequest request;
        request.url = url(c.url);
        request.isUnattendedLinkClick = true;
        const NavigationActionDecision d = decideNavigationAction(app, request, std::nullopt, WallTime{});
        EXPECT_EQ(d, c.expected) << c.url;
    }
}

// A new window opens only from the person's activation: a foreign page
// goes to the browser, the web application's pages and blank documents to
// the pop-up, anything else nowhere.
TEST(NavigationPolicyTest, NewWindowsFollowTheLinkPolicy)
{
    using W = NewWindowDecision;
    struct Case {
        const char *url;
        bool activated;
        W expected;
    };
    const Case cases[] = {
        {"https://elsewhere.example/x", true, W::openInBrowser},
        {"https://elsewhere.example/x", false, W::refuse},
        {"http://app.zelm.ai/x", true, W::openInBrowser}, // another origin: the scheme differs
        {"https://app.zelm.ai/report", true, W::popup},
        {"https://app.zelm.ai/report", false, W::refuse},
        {"blob:https://app.zelm.ai/uuid", true, W::popup},
        {"", true, W::popup},
        {"about:blank", true, W::popup},
        {"about:blank", false, W::refuse},
        {"mailto:a@b.example", true, W::openInDesktopHandler},
        {"mailto:a@b.example", false, W::refuse},
        {"javascript:alert(1)", true, W::refuse},
        {"data:text/html,<b>x</b>", true, W::refuse},
        {"file:///etc/passwd", true, W::refuse},
        {"x-custom-handler:do-something", true, W::refuse},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decideNewWindow(app, url(c.url), c.activated), c.expected) << c.url << " " << c.activated;
}

// The interception loop in time: first sign-in page intercepted, a second
// within 15 s shown, the next after 15 s intercepted again.
TEST(NavigationPolicyTest, ReestablishDebounceOverTime)
{
    VirtualScheduler clock;
    std::optional<WallTime> last;
    const NavigationActionRequest signIn{url("https://app.zelm.ai/sign-in"), false, false};
    auto step = [&] {
        const NavigationActionDecision d = decideNavigationAction(app, signIn, last, clock.wallNow());
        if (d.followUp == F::reestablishWebSession)
            last = clock.wallNow();
        return d.policy;
    };
    EXPECT_EQ(step(), P::cancel);
    clock.advance(5s);
    EXPECT_EQ(step(), P::allow);
    clock.advance(15s);
    EXPECT_EQ(step(), P::cancel);
    clock.advance(14s);
    EXPECT_EQ(step(), P::allow);
    // A sign-out intent never moves the debounce.
    const std::optional<WallTime> before = last;
    const NavigationActionDecision out = decideNavigationAction(
        app, {url("https://app.zelm.ai/sign-in?intent=signout"), false, false}, last, clock.wallNow());
    EXPECT_EQ(out.followUp, F::requestSignOut);
    EXPECT_EQ(last, before);
}

TEST(NavigationPolicyTest, ResponseDownloads)
{
    struct Case {
        std::optional<QString> disposition;
        bool canShow;
        bool mainFrame;
        bool download;
    };
    const Case cases[] = {
        {std::nullopt, false, true, true},                             // main-frame application/zip
        {std::nullopt, false, false, false},                           // unshowable in a sub-frame
        {std::nullopt, true, false, false},                            // an image in a frame
        {QStringLiteral("attachment; filename=a.json"), true, true, true},
        {QStringLiteral("Attachment; filename=a.pdf"), true, false, true},
        {QStringLiteral("  ATTACHMENT  "), true, true, true},
        {QStringLiteral(";attachment"), true, true, true},              // leading ";" skipped
        {QStringLiteral("inline; filename=a.pdf"), true, true, false},
        {QStringLiteral("inline; x=attachment"), true, true, false},
        {QStringLiteral("attachments"), true, true, false},
        {QStringLiteral(""), true, true, false},
        {QStringLiteral(";"), true, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shouldDownloadResponse(c.disposition, c.canShow, c.mainFrame), c.download)
            << c.disposition.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(navigationResponsePolicy(c.disposition, c.canShow, c.mainFrame),
                  c.download ? NavigationResponsePolicy::download : NavigationResponsePolicy::allow);
    }
}

TEST(NavigationPolicyTest, BridgeOpenAndDownloadTargets)
{
    struct Case {
        const char *url;
        bool openable;
        bool downloadable;
    };
    const Case cases[] = {
        {"https://example.com/page", true, true},
        {"HTTP://example.com/page", true, true},
        {"https://app.zelm.ai/api/export?id=1", true, true},
        {"file:///home/user/.ssh/id_rsa", false, false},
        {"FILE:///etc/passwd", false, false},
        {"file://server/share/x", false, false},
        {"blob:https://app.zelm.ai/uuid", false, true},
        {"BLOB:https://APP.zelm.ai:443/uuid", false, true},
        {"blob:https://evil.example/uuid", false, false},
        {"blob:http://app.zelm.ai/uuid", false, false},
        {"blob:https://app.zelm.ai:8443/uuid", false, false},
        {"blob:null/uuid", false, false},
        {"data:text/plain,hello", false, true},
        {"data:", false, false},
        {"smb://server/share", false, false},
        {"ftp://example.com/file.zip", false, false},
        {"javascript:alert(1)", false, false},
        {"x-custom-handler:do-something", false, false},
        {"mailto:someone@example.com", false, false},
        {"https://", false, false},
        {"relative/path", false, false},
    };
    // The page the message came from: the web application's.
    const WebAppOrigin page(QStringLiteral("https://app.zelm.ai"));
    for (const Case &c : cases) {
        EXPECT_EQ(isBrowserOpenable(url(c.url)), c.openable) << c.url;
        EXPECT_EQ(isBridgeDownloadAllowed(url(c.url), page), c.downloadable) << c.url;
    }
}

TEST(NavigationPolicyTest, LoggedUrlsLoseQueryFragmentAndUserInfo)
{
    struct Case {
        const char *url;
        const char *logged;
    };
    const Case cases[] = {
        {"https://app.zelm.ai/messages?token=abc&isWebView=true#t=1", "https://app.zelm.ai/messages"},
        {"https://user:secret@app.zelm.ai:8443/p?q=1", "https://app.zelm.ai:8443/p"},
        {"https://app.zelm.ai/search#q=private", "https://app.zelm.ai/search"},
        {"blob:https://app.zelm.ai/uuid?x=1", "blob:https://app.zelm.ai/uuid"},
        {"about:blank", "about:blank"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loggableURL(url(c.url)), QString::fromUtf8(c.logged)) << c.url;
}

} // namespace
} // namespace zelm::webview
