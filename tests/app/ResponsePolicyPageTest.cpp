// Which responses become downloads, through a real tab (Qt WebEngine
// offscreen) with the app's downloads: the engine decides this itself (it
// offers no per-response hook), and its decision must be the app's rule
// (shouldDownloadResponse): an attachment in any frame or a main-frame
// response it cannot show is downloaded, inline and showable content is
// shown, in the page and in its frames. A frame's response it cannot show
// is downloaded too, which the rule would show (the README's limits).
#include "OffscreenPage.h"
#include "SignedInTabSession.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"

#include "app/DesktopShell.h"
#include "core/ServiceRoot.h"
#include "webview/engine/WebViewDownloads.h"
#include "webview/policy/NavigationPolicy.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace zelm {
namespace {

using namespace std::chrono_literals;
using webview::test::evaluateAndWait;
using webview::test::pumpUntil;

struct Response {
    const char *path;
    QByteArray mimeType;
    std::optional<QByteArray> disposition;
    QByteArray body;
    // Whether the engine can show the type.
    bool showable;
};

const Response responses[] = {
    {"/r/archive", "application/zip", std::nullopt, QByteArray("PK\x03\x04", 4) + QByteArray(64, '\0'), false},
    {"/r/attached.json", "application/json", QByteArray("attachment; filename=a.json"), "{\"a\":1}", true},
    {"/r/inline.json", "application/json", QByteArray("inline"), "{\"a\":1}", true},
    {"/r/page.html", "text/html", QByteArray("Attachment; filename=p.html"), "<p>page</p>", true},
    {"/r/notes.txt", "text/plain", std::nullopt, "notes", true},
    {"/r/frame-notes.txt", "text/plain", QByteArray("attachment"), "notes", true},
};

TEST(ResponsePolicyPage, TheEnginesDownloadsAreTheAppsRuleInThePageAndItsFrames)
{
    ServiceRoot root;
    VirtualScheduler scheduler;
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.addRoute("GET", "/app", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>app</title><body></body>", false};
    });
    for (const Response &r : responses) {
        backend.addRoute("GET", r.path, [r](const standin::HttpRequest &) {
            standin::StandInHttpReply reply{200, {{"Content-Type", r.mimeType}}, r.body, false};
            if (r.disposition)
                reply.headers.push_back({"Content-Disposition", *r.disposition});
            return reply;
        });
    }
    app::DownloadsTabBridge appDownloads;
    app::DesktopTabWebViews appWebViews;
    test::SignedInTabSession session(QStringLiteral("tok-1"));
    webview::WebViewTabBridges areas;
    areas.downloads = &appDownloads;
    areas.webViews = &appWebViews;
    areas.session = &session;
    webview::WebViewTabBridges::install(areas);
    auto tab = std::make_unique<webview::WebViewTab>(QStringLiteral("tab-x"), QStringLiteral("/app"), false, scheduler,
                                                     webview::WebAppOrigin(backend.deploymentUrl().toString()));
    auto *downloads = tab->webView()->findChild<webview::WebViewDownloads *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(downloads, nullptr);
    // Every download the engine asks for is seen here, and cancelled.
    QStringList asked;
    downloads->setSaveDialog(
        [&asked](QWidget *, const QString &proposed, std::function<void(std::optional<QString>)> done) {
            asked << proposed;
            done(std::nullopt);
        });
    QWebEnginePage &page = *tab->webView()->page();
    ASSERT_TRUE(pumpUntil([&] { return tab->hasCompletedDocumentLoad() && !tab->isLoadingDocument(); }, 60s));
    const QString origin = backend.deploymentUrl().toString();

    for (const bool mainFrame : {true, false}) {
        for (const Response &r : responses) {
            const QString path = QString::fromLatin1(r.path);
            SCOPED_TRACE((mainFrame ? "main frame " : "frame ") + path.toStdString());
            const std::optional<QString> disposition =
                r.disposition ? std::optional<QString>(QString::fromLatin1(*r.disposition)) : std::nullopt;
            // A sub-frame response the engine cannot show is the one case
            // where it downloads and the rule shows it in the frame: the
            // engine tells neither the frame nor the headers, so the app
            // cannot refuse it (the README's limits). Held to what it does,
            // so a change of the engine's shows here.
            const bool engineOwnCase = !mainFrame && !r.showable && !disposition;
            const bool download =
                engineOwnCase || webview::shouldDownloadResponse(disposition, r.showable, mainFrame);
            const qsizetype before = asked.size();
            if (mainFrame) {
                evaluateAndWait(page, QStringLiteral("location.href = '%1'; 0").arg(path));
            } else {
                if (page.url().path() != QLatin1String("/app") || !evaluateAndWait(page, QStringLiteral("!!document.body"))
                                                                        .value_or(false)
                                                                        .toBool()) {
                    page.load(QUrl(origin + QStringLiteral("/app")));
                    ASSERT_TRUE(pumpUntil([&] {
                        return page.url().path() == u"/app" && !tab->isLoadingDocument()
                               && evaluateAndWait(page, QStringLiteral("!!document.body")).value_or(false).toBool();
                    }, 20s));
                }
                ASSERT_TRUE(evaluateAndWait(page, QStringLiteral("window.__frameLoaded = false;"
                                                                 "var f = document.createElement('iframe');"
                                                                 "f.onload = function () { window.__frameLoaded = true; };"
                                                                 "f.src = '%1'; document.body.appendChild(f); 0")
                                                      .arg(path)));
            }
            if (download) {
                EXPECT_TRUE(pumpUntil([&] { return asked.size() > before; }, 20s)) << "not downloaded";
                // Downloading leaves the page where it was.
                if (mainFrame) {
                    EXPECT_FALSE(page.url().path().startsWith(u"/r/")) << page.url().toString().toStdString();
                }
                continue;
            }
            // Shown: the document (or the frame) holds it, and nothing was asked.
            if (mainFrame) {
                EXPECT_TRUE(pumpUntil([&] { return page.url().path() == path && !tab->isLoadingDocument(); }, 20s))
                    << page.url().toString().toStdString();
            } else {
                EXPECT_TRUE(pumpUntil([&] {
                    return evaluateAndWait(page, QStringLiteral("window.__frameLoaded === true")) == QVariant(true);
                }, 20s));
            }
            evaluateAndWait(page, QStringLiteral("0"));
            EXPECT_EQ(asked.size(), before) << "downloaded";
            // Back to the app's page for the next case.
            if (mainFrame && page.url().path() != QLatin1String("/app")) {
                page.load(QUrl(origin + QStringLiteral("/app")));
                ASSERT_TRUE(pumpUntil([&] { return page.url().path() == u"/app" && !tab->isLoadingDocument(); }, 20s));
            }
        }
    }

    tab.reset();
    webview::WebViewTabBridges::install({});
    webview::test::runDeferredDeletes();
}

} // namespace
} // namespace zelm
