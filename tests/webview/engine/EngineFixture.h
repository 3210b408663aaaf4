/*
 * Gives engine tests a real web view, two local HTTP servers and helpers that turn asynchronous
 * page work into plain return values. A test takes a config, passes it to build, loads a URL of
 * the app server through loadAuthenticated and then reads the page with eval. The servers must be
 * listening before config, appUrl or origin is used, since each of these reads the server's
 * deployment URL.
 */
#pragma once

// A tab's web view built by makeWebView against two stand-in servers on
// 127.0.0.1: "app" is the web-app origin, "other" a foreign origin on
// another port.
#include "OffscreenPage.h"
#include "StandInBackend.h"

#include "core/ServiceRoot.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/policy/WebAppOrigin.h"

#include <QWebEngineHttpRequest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <chrono>

namespace zelm::webview::test {

using namespace std::chrono_literals;

inline standin::StandInHttpReply htmlReply(const QByteArray &body)
{
    return {200, {{"Content-Type", "text/html; charset=utf-8"}}, body, false};
}

// The test run's service root holds the one shared web profile.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.listen());
        ASSERT_TRUE(other.listen());
    }

    // Views go first and their deferred deletes run at once, while both servers are still alive as
    // members.
    void TearDown() override
    {
        views.clear();
        test::runDeferredDeletes();
    }

    QUrl appUrl(const QString &pathAndQuery) const
    {
        return QUrl(app.deploymentUrl().toString() + pathAndQuery);
    }
    QUrl otherUrl(const QString &pathAndQuery) const
    {
        return QUrl(other.deploymentUrl().toString() + pathAndQuery);
    }
    WebAppOrigin origin() const { return WebAppOrigin(app.deploymentUrl().toString()); }

    WebViewConfig config(bool desktopShell, std::optional<QString> token) const
    {
        WebViewConfig c;
        c.tabId = desktopShell ? QStringLiteral("desktop") : QStringLiteral("home");
        c.usesDesktopShell = desktopShell;
        c.webAppOrigin = app.deploymentUrl();
        c.sessionToken = std::move(token);
        c.appVersion = QStringLiteral("1.4.2");
        c.buildNumber = QStringLiteral("311");
        return c;
    }

    // The fixture keeps ownership, so the returned pointer is good until TearDown. Building
    // another view may move the unique_ptrs in the vector but not the views they point to.
    PromiseDropWebView *build(const WebViewConfig &c)
    {
        views.push_back(std::unique_ptr<PromiseDropWebView>(makeWebView(c)));
        views.back()->resize(800, 600);
        return views.back().get();
    }

    // Loads the request the tab would: WebAppOrigin's authenticated one.
    bool loadAuthenticated(QWebEnginePage &page, const QUrl &url, const std::optional<QString> &token)
    {
        // Stays empty until the signal arrives, which tells a timeout apart from a load that
        // finished with false.
        std::optional<bool> loaded;
        auto connection = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        page.load(engineRequest(origin().authenticatedRequest(url, token)));
        const bool finished = pumpUntil([&] { return loaded.has_value(); }, 60s);
        // The lambda writes to a local by reference, so after a timeout a late loadFinished must
        // not reach it.
        QObject::disconnect(connection);
        return finished && *loaded;
    }

    // A script without an answer fails the test but does not stop it: the caller goes on with an
    // invalid QVariant.
    QVariant eval(QWebEnginePage &page, const QString &script)
    {
        const auto value = evaluateAndWait(page, script);
        EXPECT_TRUE(value.has_value()) << script.toStdString();
        return value.value_or(QVariant());
    }

    standin::StandInBackend app;
    standin::StandInBackend other;
    std::vector<std::unique_ptr<PromiseDropWebView>> views;
};

} // namespace zelm::webview::test
