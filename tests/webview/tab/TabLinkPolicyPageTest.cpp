// Links, script navigations, frames and new windows of a tab over a real
// offscreen page: only the person's click or key on a link of the main frame
// leaves for the system browser, once; script navigations and frames load in
// place; a new window opens only from a user gesture, and one for a foreign
// page goes to the browser instead. The web application is the stand-in on
// 127.0.0.1, the foreign site is on 127.0.0.2. The tab's timers run in
// virtual time, advanced with the real clock.
#include "ForeignSite.h"
#include "OffscreenPage.h"
#include "StandInBackend.h"
#include "TabTestSupport.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;

const QByteArray linkPolicyAppPage = R"html(<!doctype html><html><head><title>app</title></head>
<body style="margin:0"><h1>app</h1>
<script>
window.__frames = [];
window.addEventListener('message', function (e) {
  if (typeof e.data === 'string' && e.data.indexOf('frame-') === 0) window.__frames.push(e.data);
});
</script></body></html>)html";

// A foreign page that goes on by script to the next one, by turns through
// location.href, a synthetic link click and location.assign, until `n` is 25.
const QByteArray chainPage = R"html(<!doctype html><html><body><script>
var n = Number(new URLSearchParams(location.search).get('n'));
if (n < 25) {
  var next = '/chain?n=' + (n + 1);
  if (n % 3 === 0) { location.href = next; }
  else if (n % 3 === 1) { var a = document.createElement('a'); a.href = next; document.body.appendChild(a); a.click(); }
  else { location.assign(next); }
}
</script></body></html>)html";

// A frame page that tells the embedding page its name once loaded.
QByteArray framePage(const char *name, const QByteArray &body = {})
{
    return QByteArray(R"html(<!doctype html><html><body style="margin:0">)html") + "<script>parent.postMessage('"
        + name + "', '*');</script>" + body + "</body></html>";
}

class TabLinkPolicyPageTest : public test::TabFixture {
protected:
    void SetUp() override
    {
        test::TabFixture::SetUp();
        engineWebViews = true;
        onDesktopHandler = [this](const QUrl &url) { handed << url; };
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(foreign.isListening());
        origin = WebAppOrigin(backend.deploymentUrl().toString());
        auto page = [](const standin::HttpRequest &) {
            return standin::StandInHttpReply{200, {{"Content-Type", "text/html"}}, linkPolicyAppPage, false};
        };
        for (const char *path : {"/messages", "/report"})
            backend.addRoute("GET", path, page);
        foreign.setPage("/landing", "<!doctype html><title>landing</title><p>landing</p>");
        foreign.setPage("/chain", chainPage);
        // The frame navigates itself on load, then offers a link to click.
        foreign.setPage("/frame-a", framePage("frame-a", "<script>location.href = '/frame-b';</script>"));
        foreign.setPage("/frame-b", framePage("frame-b", R"html(<a href="/frame-c" style="display:block;
            width:300px;height:200px;background:#888">next</a>)html"));
        foreign.setPage("/frame-c", framePage("frame-c"));
    }

    void TearDown() override
    {
        tab.reset();
        test::runDeferredDeletes();
        test::TabFixture::TearDown();
    }


    std::optional<QVariant> evaluate(const QString &script)
    {
        return test::evaluateAndWait(*view()->page(), script);
    }

    // Round trips to the page with the tab's timers moved on: for "nothing
    // more happens" (a follow-up is scheduled at once, on the tab's timers).
    void settle(int rounds = 3)
    {
        for (int round = 0; round < rounds; ++round) {
            scheduler.advance(std::chrono::milliseconds(100));
            ASSERT_TRUE(evaluate(QStringLiteral("0")).has_value());
        }
    }

    QWebEngineView *view() const { return tab->webView(); }

    // What the view, the browser opener and the foreign site saw, for a failure.
    std::string seen() const
    {
        QStringList out{QStringLiteral("view: ") + view()->url().toString()};
        for (const QUrl &url : opened)
            out << QStringLiteral("opened: ") + url.toString();
        for (const QByteArray &target : foreign.targets())
            out << QStringLiteral("foreign: ") + QString::fromLatin1(target);
        return out.join(u'\n').toStdString();
    }

    // A signed-in tab on the web application's page, shown so that it takes
    // input.
    void openTab()
    {
        tab = std::make_unique<WebViewTab>(QStringLiteral("tab-x"), QStringLiteral("/messages"), false, scheduler,
                                           origin);
        ASSERT_NE(view(), nullptr);
        view()->resize(400, 300);
        view()->show();
        ASSERT_TRUE(runRealTimeUntil([&] { return tab->hasCompletedDocumentLoad() && !tab->isLoadingDocument(); })) << seen();
        ASSERT_TRUE(runRealTimeUntil([&] { return view()->focusProxy() != nullptr; })) << seen();
    }

    // An element covering the page's top-left 200 x 100 pixels, where the
    // person's click lands.
    void addTarget(const QString &html)
    {
        ASSERT_TRUE(evaluate(QStringLiteral("var t = document.createElement('div'); t.innerHTML = %1;"
                                            "var e = t.firstElementChild; e.id = 'target'; e.style = "
                                            "'position:fixed;left:0;top:0;width:200px;height:100px;display:block;"
                                            "background:#888;z-index:9';document.body.appendChild(e); 0")
                                 .arg(jsString(html)))
                        .has_value());
        settle();
    }

    static QString jsString(const QString &text)
    {
        QString out = QStringLiteral("'");
        for (const QChar c : text)
            out += c == u'\'' ? QStringLiteral("\\'") : (c == u'\n' ? QStringLiteral(" ") : QString(c));
        return out + u'\'';
    }

    // The person's click on the target, once the view shows it: the view
    // drops input that comes before the frame it would land on.
    void clickTarget()
    {
        waitUntilTargetShows();
        QTest::mouseClick(view()->focusProxy(), Qt::LeftButton, {}, QPoint(50, 50));
    }

    void waitUntilTargetShows()
    {
        ASSERT_TRUE(runRealTimeUntil([&] {
            return view()->grab().toImage().pixelColor(50, 50) == QColor(0x88, 0x88, 0x88);
        })) << seen();
    }

    QString app(const char *path) const { return backend.deploymentUrl().toString() + QString::fromUtf8(path); }
    QString away(const char *path) const { return foreign.url(QString::fromUtf8(path)).toString(); }

    // Visible web views other than the tab's: its pop-ups.
    QList<QWebEngineView *> popupViews() const
    {
        QList<QWebEngineView *> views;
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *other = qobject_cast<QWebEngineView *>(widget);
            if (other && other != tab->webView() && other->isVisible())
                views << other;
        }
        return views;
    }

    standin::StandInBackend backend;
    test::ForeignSite foreign;
    std::unique_ptr<WebViewTab> tab;
    QList<QUrl> handed;
};

TEST_F(TabLinkPolicyPageTest, ScriptNavigationToAForeignOriginLoadsInTheViewAndStartsNothing)
{
    openTab();
    evaluate(QStringLiteral("location.href = %1").arg(jsString(away("/landing"))));
    ASSERT_TRUE(runRealTimeUntil([&] { return view()->url().path() == u"/landing" && !tab->isLoadingDocument(); })) << seen();
    EXPECT_EQ(view()->url().host(), QStringLiteral("127.0.0.2"));
    settle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(handed.isEmpty());
}

// Twenty-five script navigations in a row, by href, by a script's link click
// and by assign, each reported by the engine as a clicked link.
TEST_F(TabLinkPolicyPageTest, TwentyFiveScriptNavigationsStartNothing)
{
    openTab();
    evaluate(QStringLiteral("location.href = %1").arg(jsString(away("/chain?n=1"))));
    ASSERT_TRUE(runRealTimeUntil([&] { return foreign.requests("/chain") == 25; }, 60s)) << seen();
    ASSERT_TRUE(runRealTimeUntil([&] { return view()->url().query() == u"n=25" && !tab->isLoadingDocument(); })) << seen();
    settle();
    EXPECT_TRUE(opened.isEmpty());
    // A script's link click on the web application's own page stays too.
    tab->coordinator().load(QUrl(app("/messages")));
    ASSERT_TRUE(runRealTimeUntil([&] { return view()->url().path() == u"/messages" && tab->hasCompletedDocumentLoad(); }))
        << seen();
    evaluate(QStringLiteral("var a = document.createElement('a'); a.href = %1; document.body.appendChild(a);"
                            "a.click();")
                 .arg(jsString(away("/landing"))));
    ASSERT_TRUE(runRealTimeUntil([&] { return view()->url().path() == u"/landing" && !tab->isLoadingDocument(); })) << seen();
    settle();
    EXPECT_TRUE(opened.isEmpty());
}

// The person's click on a foreign link: the browser once, the view stays.
// The click is used up: a script's navigation right after it loads in place.
TEST_F(TabLinkPolicyPageTest, ClickedExternalLinkGoesToTheBrowserOnce)
{
    openTab();
    addTarget(QStringLiteral("<a href=\"%1\">away</a>").arg(away("/landing?from=click")));
    ASSERT_NO_FATAL_FAILURE(clickTarget());
    ASSERT_TRUE(runRealTimeUntil([&] { return !opened.isEmpty(); }, 5s)) << seen();
    settle();
    EXPECT_EQ(opened, QList<QUrl>{foreign.url(QStringLiteral("/landing?from=click"))});
    EXPECT_EQ(view()->url().path(), QStringLiteral("/messages"));
    EXPECT_EQ(foreign.requests("/landing"), 0);

    evaluate(QStringLiteral("location.href = %1").arg(jsString(away("/landing?from=script"))));
    ASSERT_TRUE(runRealTimeUntil([&] { return view()->url().path() == u"/landing" && !tab->isLoadingDocument(); })) << seen();
    settle();
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(TabLinkPolicyPageTest, KeyOnAForeignLinkGoesToTheBrowserOnce)
{
    openTab();
    addTarget(QStringLiteral("<a href=\"%1\">away</a>").arg(away("/landing?from=key")));
    ASSERT_NO_FATAL_FAILURE(waitUntilTargetShows());
    view()->setFocus();
    // The key goes where the page's focus is once the view has it: a loaded
    // machine gets there later than the script's answer.
    ASSERT_TRUE(runRealTimeUntil([&] {
        return view()->focusProxy()->hasFocus()
            && evaluate(QStringLiteral("document.getElementById('target').focus();"
                                       "document.activeElement.id === 'target'"))
                   .value_or(false)
                   .toBool();
    })) << seen();
    QTest::keyClick(view()->focusProxy(), Qt::Key_Return);
    ASSERT_TRUE(runRealTimeUntil([&] { return !opened.isEmpty(); }, 5s)) << seen();
    settle();
    EXPECT_EQ(opened, QList<QUrl>{foreign.url(QStringLiteral("/landing?from=key"))});
    EXPECT_EQ(view()->url().path(), QStringLiteral("/messages"));
}

// A foreign frame that navigates itself loads in place; so does a link the
// person clicks inside it: a frame never reaches the desktop.
TEST_F(TabLinkPolicyPageTest, CrossOriginFrameNavigatesInPlace)
{
    openTab();
    ASSERT_TRUE(evaluate(QStringLiteral("var f = document.createElement('iframe'); f.src = %1;"
                                        "f.style = 'position:fixed;left:0;top:0;width:320px;height:220px;border:0';"
                                        "document.body.appendChild(f); 0")
                             .arg(jsString(away("/frame-a"))))
                    .has_value());
    auto frames = [&] { return evaluate(QStringLiteral("window.__frames.join(',')")).value_or(QVariant()).toString(); };
    ASSERT_TRUE(runRealTimeUntil([&] { return frames() == u"frame-a,frame-b"; }))
        << seen() << "\nframes: " << frames().toStdString();
    settle();
    ASSERT_NO_FATAL_FAILURE(clickTarget());
    ASSERT_TRUE(runRealTimeUntil([&] { return frames() == u"frame-a,frame-b,frame-c"; }))
        << seen() << "\nframes: " << frames().toStdString();
    settle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(view()->url().path(), QStringLiteral("/messages"));
    EXPECT_EQ(foreign.requests("/frame-c"), 1);
}

TEST_F(TabLinkPolicyPageTest, WindowOpenWithoutAGestureOpensNothing)
{
    openTab();
    int asked = 0;
    QObject::connect(view()->page(), &QWebEnginePage::newWindowRequested, view(),
                     [&asked](QWebEngineNewWindowRequest &) { ++asked; });
    evaluate(QStringLiteral("window.open(%1); 0").arg(jsString(app("/report"))));
    evaluate(QStringLiteral("window.open(%1); 0").arg(jsString(away("/landing"))));
    // A script's click on a blank-target link is no gesture either.
    evaluate(QStringLiteral("var a = document.createElement('a'); a.href = %1; a.target = '_blank';"
                            "document.body.appendChild(a); a.click(); 0")
                 .arg(jsString(away("/landing"))));
    ASSERT_TRUE(runRealTimeUntil([&] { return asked == 3; })) << seen();
    settle();
    EXPECT_TRUE(popupViews().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(backend.routedRequests("/report").empty());
    EXPECT_EQ(foreign.requests("/landing"), 0);
}

// window.open from the person's click on a button: the web application's
// page opens in the in-app pop-up; a foreign page goes to the browser, and
// no window is made for it.
TEST_F(TabLinkPolicyPageTest, WindowOpenFromAGesture)
{
    openTab();
    addTarget(QStringLiteral("<button onclick=\"window.open('%1')\">open</button>").arg(app("/report")));
    ASSERT_NO_FATAL_FAILURE(clickTarget());
    ASSERT_TRUE(runRealTimeUntil([&] { return backend.routedRequests("/report").size() == 1 && popupViews().size() == 1; })) << seen();
    EXPECT_TRUE(opened.isEmpty());

    addTarget(QStringLiteral("<button onclick=\"window.open('%1')\">away</button>").arg(away("/landing")));
    ASSERT_NO_FATAL_FAILURE(clickTarget());
    ASSERT_TRUE(runRealTimeUntil([&] { return !opened.isEmpty(); }, 5s)) << seen();
    settle();
    EXPECT_EQ(opened, QList<QUrl>{foreign.url(QStringLiteral("/landing"))});
    EXPECT_EQ(popupViews().size(), 1);
    EXPECT_EQ(foreign.requests("/landing"), 0);
}

// A blank-target link the person clicks: a foreign page goes to the browser
// once, with no window; the web application's own page opens in the pop-up.
TEST_F(TabLinkPolicyPageTest, BlankTargetLinks)
{
    openTab();
    addTarget(QStringLiteral("<a href=\"%1\" target=\"_blank\">away</a>").arg(away("/landing")));
    ASSERT_NO_FATAL_FAILURE(clickTarget());
    ASSERT_TRUE(runRealTimeUntil([&] { return !opened.isEmpty(); }, 5s)) << seen();
    settle();
    EXPECT_EQ(opened, QList<QUrl>{foreign.url(QStringLiteral("/landing"))});
    EXPECT_TRUE(popupViews().isEmpty());
    EXPECT_EQ(foreign.requests("/landing"), 0);
    EXPECT_EQ(view()->url().path(), QStringLiteral("/messages"));

    addTarget(QStringLiteral("<a href=\"%1\" target=\"_blank\">report</a>").arg(app("/report")));
    ASSERT_NO_FATAL_FAILURE(clickTarget());
    ASSERT_TRUE(runRealTimeUntil([&] { return backend.routedRequests("/report").size() == 1 && popupViews().size() == 1; })) << seen();
    settle();
    EXPECT_EQ(opened.size(), 1);
}

} // namespace
} // namespace zelm::webview
