// The tab page's JavaScript dialogs and pop-up windows against a real
// Chromium page (Qt WebEngine, offscreen), with the native dialogs replaced
// by a recorder that answers as a user would.
#include "webview/drop/WebViewPopupController.h"
#include "webview/drop/WebViewTabPage.h"

#include "DropTestSupport.h"
#include "StandInBackend.h"

#include <QMouseEvent>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>
#include <chrono>

namespace zelm::webview {

using namespace std::chrono_literals;
namespace {

// Answers at once from preset values and opens no window, so a script that blocks in alert,
// confirm or prompt goes on without anyone at the screen. `calls` keeps the requests in the order
// in which they were made.
class RecordingDialogs : public JavaScriptDialogs {
public:
    // One shape serves all four kinds. Only a prompt fills `defaultText`; a file request has no
    // title and puts its two modes into `text`.
    struct Call {
        QString kind, title, text, defaultText;
    };
    void showAlert(const QString &title, const QString &message, QWidget *) override
    {
        calls.push_back({QStringLiteral("alert"), title, message, {}});
    }
    bool showConfirm(const QString &title, const QString &message, QWidget *) override
    {
        calls.push_back({QStringLiteral("confirm"), title, message, {}});
        return confirmAnswer;
    }
    std::optional<QString> showPrompt(const QString &title, const QString &prompt, const QString &defaultText,
        QWidget *) override
    {
        calls.push_back({QStringLiteral("prompt"), title, prompt, defaultText});
        return promptAnswer;
    }
    std::optional<QStringList> chooseFiles(bool multiple, bool directories, QWidget *) override
    {
        // arg() writes a bool as 0 or 1, so a request for several files and no folders is recorded
        // as "1/0".
        calls.push_back({QStringLiteral("files"), {}, QStringLiteral("%1/%2").arg(multiple).arg(directories), {}});
        // No selection is what a cancelled file dialog gives. The tests look only at what was
        // asked for, so no real files are needed.
        return std::nullopt;
    }

    bool confirmAnswer = false;
    // Empty by default, so a prompt counts as cancelled until a test sets an answer. An empty
    // string is a different answer: OK was pressed with nothing typed.
    std::optional<QString> promptAnswer;
    std::vector<Call> calls;
};

class WebViewTabPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs = std::make_shared<RecordingDialogs>();
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        // Ownership runs down a chain of parents: the window owns the view and the view owns the
        // page. `view` and `page` are plain pointers for that reason and are dead once the window
        // is gone.
        view = new QWebEngineView(window.get());
        page = new WebViewTabPage(&profile, view);
        page->setDialogs(dialogs);
        page->setHostWidget(view);
        // Scripts started by runJavaScript carry no user gesture, and the engine would block their
        // window.open calls without this setting.
        page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        view->setPage(page);
        // The pop-ups share the tab's profile and its dialog recorder, so a dialog asked for by a
        // pop-up would show up in the same `calls`.
        popups = std::make_unique<WebViewPopupControllers>(&profile, dialogs);
        // The factory looks up `popups` and the window each time it is called and does not copy
        // them, so it may only run while both exist.
        page->setPopupFactory([this] { return popups->createPopup(window.get()); });
        window->show();
    }
    void TearDown() override
    {
        // Pop-ups go first, because their windows are children of the main window, which would
        // otherwise delete them underneath their controllers. The queued deletions are run last,
        // while the profile still exists.
        popups.reset();
        window.reset();
        test::runDeferredDeletes(); // pop-ups are deleted from the event loop
    }

    void load(const QUrl &baseUrl, const QString &html = QStringLiteral("<!doctype html><html><body>page</body></html>"))
    {
        bool loaded = false;
        // The slot writes to a local variable, so the connection is cut again below. Otherwise the
        // next load would write to a variable that no longer exists.
        auto connection = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        page->setHtml(html, baseUrl);
        ASSERT_TRUE(test::pumpUntil([&] { return loaded; }));
        QObject::disconnect(connection);
    }

    QVariant run(QWebEnginePage *target, const QString &script)
    {
        QVariant result;
        bool done = false;
        target->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        // A fatal assertion is not possible in a function that returns a value. On a timeout the
        // test is marked as failed and the caller gets an invalid QVariant, which reads as an
        // empty string or 0.
        EXPECT_TRUE(test::pumpUntil([&] { return done; })) << script.toStdString();
        return result;
    }

    // Declared first and so destroyed last: Qt requires the pages of a profile to be deleted
    // before the profile itself.
    QWebEngineProfile profile;
    std::shared_ptr<RecordingDialogs> dialogs;
    std::unique_ptr<QWidget> window;
    QWebEngineView *view = nullptr;
    WebViewTabPage *page = nullptr;
    std::unique_ptr<WebViewPopupControllers> popups;
};

TEST_F(WebViewTabPageTest, DialogsAnswerThePageTitledByTheFramesHost)
{
    load(QUrl(QStringLiteral("http://127.0.0.1/app")));
    // The scripts turn their result into text, so that undefined, null and an empty string stay
    // distinct: JSON.stringify gives null without quotes for a cancelled prompt and two quotes for
    // an empty answer.
    struct Case {
        bool confirmAnswer;
        std::optional<QString> promptAnswer;
        QString script;
        QString pageSees;
    } cases[] = {
        {false, {}, QStringLiteral("String(alert('hi'))"), QStringLiteral("undefined")},
        {true, {}, QStringLiteral("String(confirm('sure?'))"), QStringLiteral("true")},
        {false, {}, QStringLiteral("String(confirm('sure?'))"), QStringLiteral("false")},
        // Cancel is null whatever was typed; OK on an empty field is "".
        {false, std::nullopt, QStringLiteral("JSON.stringify(prompt('name?', 'typed'))"), QStringLiteral("null")},
        {false, QString(), QStringLiteral("JSON.stringify(prompt('name?'))"), QStringLiteral("\"\"")},
        {false, QStringLiteral("Ada"), QStringLiteral("JSON.stringify(prompt('name?', 'x'))"), QStringLiteral("\"Ada\"")},
    };
    for (const Case &c : cases) {
        dialogs->confirmAnswer = c.confirmAnswer;
        dialogs->promptAnswer = c.promptAnswer;
        EXPECT_EQ(run(page, c.script).toString(), c.pageSees) << c.script.toStdString();
        ASSERT_FALSE(dialogs->calls.empty());
        // The title is the host alone. Neither the scheme nor the path "/app" appears in it.
        EXPECT_EQ(dialogs->calls.back().title, QStringLiteral("127.0.0.1"));
    }
    // `calls` is not cleared between cases, and each case makes one call, so the index equals the
    // row of the table: 0 is the alert, 3 the cancelled prompt with a default, 4 the prompt
    // without one.
    EXPECT_EQ(dialogs->calls[0].text, QStringLiteral("hi"));
    EXPECT_EQ(dialogs->calls[3].defaultText, QStringLiteral("typed"));
    EXPECT_EQ(dialogs->calls[4].defaultText, QString());
}

TEST_F(WebViewTabPageTest, DialogFromADocumentWithoutHostIsTitledZelm)
{
    // An empty base URL gives the document no host to be named after, so the title has to fall
    // back to the program's name.
    load(QUrl());
    run(page, QStringLiteral("alert('x')"));
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Zelm"));
    EXPECT_EQ(WebViewJavaScriptDialogPresenter::dialogTitle(QUrl(QStringLiteral("data:text/html,x"))), QStringLiteral("Zelm"));
    // The port 8443 and the path are left out as well, so only the host name remains.
    EXPECT_EQ(WebViewJavaScriptDialogPresenter::dialogTitle(QUrl(QStringLiteral("https://other.example:8443/f"))),
        QStringLiteral("other.example"));
}

// Clicks the file input until the page has drawn and asks for files.
bool clickUntil(QWidget *content, const std::function<bool()> &done)
{
    // Each round sends a full click and then waits 150 ms for the condition, because a click
    // before the first drawing is lost. The page may therefore receive more than one click, and
    // callers must accept repeats: they look at the first call or use "at least" conditions.
    return test::pumpUntil([&] {
        const QPointF at(40, 40);
        QMouseEvent press(QEvent::MouseButtonPress, at, content->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(content, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, content->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(content, &release);
        return test::pumpUntil(done, 150ms);
    });
}

TEST_F(WebViewTabPageTest, FileInputsAskForSeveralFilesOrAFolderAsDeclared)
{
    view->resize(400, 300);
    // Each row pairs the markup with the modes it must lead to: nothing special gives one file,
    // "multiple" gives several files, and "webkitdirectory" gives a folder.
    struct Case {
        const char *attributes;
        QString modes; // "multiple/directories"
    } cases[] = {{"", QStringLiteral("0/0")}, {"multiple", QStringLiteral("1/0")}, {"webkitdirectory", QStringLiteral("0/1")}};
    for (const Case &c : cases) {
        // Cleared for each row, since the wait below ends as soon as the list is not empty. A call
        // left from the previous row would end it before the click.
        dialogs->calls.clear();
        // The input is stretched over the whole page, so the fixed click point (40, 40) always
        // hits it. The percent signs in the style survive arg() because no digit follows them.
        load(QUrl(QStringLiteral("http://127.0.0.1/app")),
            QStringLiteral("<!doctype html><html><body style='margin:0'><input type='file' %1 "
                           "style='position:fixed;left:0;top:0;width:100%;height:100%'></body></html>")
                .arg(QString::fromLatin1(c.attributes)));
        ASSERT_TRUE(clickUntil(view->focusProxy(), [this] { return !dialogs->calls.empty(); })) << c.attributes;
        // The first call is examined because repeated clicks may have added more.
        EXPECT_EQ(dialogs->calls.front().kind, QStringLiteral("files"));
        EXPECT_EQ(dialogs->calls.front().text, c.modes) << c.attributes;
    }
}

TEST_F(WebViewTabPageTest, FileInputInAPopupReceivesNothing)
{
    load(QUrl(QStringLiteral("http://127.0.0.1/app")));
    // The trailing "true" makes the result of the script a simple value and not a window object.
    // The handle is kept in the page as `__a`.
    run(page, QStringLiteral("window.__a = window.open('about:blank'); true"));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 1; }));
    WebViewPopupController *popup = popups->controllers().first();
    bool loaded = false;
    QObject::connect(popup->page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    // The page counts clicks on its input itself. That count is the proof that a click arrived,
    // which an empty `calls` list alone could not give.
    popup->page()->setHtml(QStringLiteral("<!doctype html><html><body style='margin:0'><input type='file' "
                                          "style='position:fixed;left:0;top:0;width:100%;height:100%'>"
                                          "<script>window.__clicks = 0; document.querySelector('input')"
                                          ".addEventListener('click', function () { window.__clicks++; });</script>"
                                          "</body></html>"),
        QUrl(QStringLiteral("http://127.0.0.1/popup")));
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }));
    auto *popupView = popup->popupWindow()->findChild<QWebEngineView *>();
    ASSERT_NE(popupView, nullptr);
    // The condition runs a script in the pop-up, so it also checks that the page still answers
    // after the click.
    ASSERT_TRUE(clickUntil(popupView->focusProxy(), [&] { return run(popup->page(), QStringLiteral("window.__clicks")).toInt() > 0; }));
    // A dialog the click asked for would hold the page until answered: the
    // page answering the count means none was asked.
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(WebViewTabPageTest, PopupOpenedOnlyForADownloadHandsItToTheTabAndCloses)
{
    // The server offers two routes that differ in what a window makes of them: "/file" is sent as
    // an attachment and becomes a download, while "/doc" is HTML and becomes a document in the
    // window.
    standin::StandInBackend server;
    ASSERT_TRUE(server.listen());
    server.addRoute("GET", "/file", [](const standin::HttpRequest &) {
        standin::StandInHttpReply reply;
        reply.headers.emplace_back("Content-Type", "application/octet-stream");
        reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"report.bin\"");
        reply.body = "bytes";
        return reply;
    });
    server.addRoute("GET", "/doc", [](const standin::HttpRequest &) {
        standin::StandInHttpReply reply;
        reply.headers.emplace_back("Content-Type", "text/html");
        reply.body = "<!doctype html><title>doc</title>";
        return reply;
    });
    QList<QWebEnginePage *> handedOff;
    // The handler notes the hand-over and cancels the download, so nothing is written to disk.
    popups->setDownloadHandler([&](QWebEngineDownloadRequest *download) {
        handedOff.append(download->page());
        download->cancel();
    });
    // Downloads are reported by the profile, which the tab and its pop-ups share. The pop-up
    // controllers are asked first, and a download they do not take over is cancelled here.
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, [&](QWebEngineDownloadRequest *download) {
        if (!popups->handOffDownload(download))
            download->cancel();
    });
    const QString base = server.deploymentUrl().toString(QUrl::FullyEncoded);
    // load() passes its HTML directly, so the address only gives the page the server's origin.
    // "/app" is not requested and needs no route.
    load(QUrl(base + QStringLiteral("/app")));

    // Straight to a file: handed off, and the empty window goes.
    run(page, QStringLiteral("window.open('%1/file'); true").arg(base));
    // The hand-over is awaited first. A count of 0 is also true before the pop-up has been opened,
    // so that check alone could pass too early.
    ASSERT_TRUE(test::pumpUntil([&] { return handedOff.size() == 1; }));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 0; }));

    // A window showing a document stays when it later downloads.
    run(page, QStringLiteral("window.__doc = window.open('%1/doc'); true").arg(base));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 1; }));
    WebViewPopupController *popup = popups->controllers().first();
    // Without this wait, the download below could start while the window is still empty, and the
    // pop-up would then fall under the first case and close.
    ASSERT_TRUE(test::pumpUntil([&] { return popup->hasCommittedDocument(); }));
    // The window is named after the host, not after the title "doc" that the document gives
    // itself.
    EXPECT_EQ(popup->popupWindow()->windowTitle(), QStringLiteral("127.0.0.1"));
    run(popup->page(), QStringLiteral("location.href = '%1/file'; true").arg(base));
    ASSERT_TRUE(test::pumpUntil([&] { return handedOff.size() == 2; }));
    // A pop-up that goes is closed from the event loop: run what is queued.
    QCoreApplication::sendPostedEvents();
    test::runDeferredDeletes();
    // Queued closings and deletions have been run by now, so a count of 1 means that the window
    // was kept and not that its closing is still to come.
    EXPECT_EQ(popups->count(), 1u);
    EXPECT_FALSE(popup->hasClosed());
}

TEST(WebViewPopupGeometryTest, RequestedSizesAreClampedOrDefaulted)
{
    using C = WebViewPopupController;
    // Zero and negative values count as not requested and give the default of 720. Others are
    // clamped: 300 rises to 420 in width and 320 in height, 2000 falls to 1200 and 900, and 500 is
    // within both ranges. 420 is the minimum width itself and stays.
    struct Case {
        int requested, expectedWidth, expectedHeight;
    } cases[] = {{0, 720, 720}, {-5, 720, 720}, {300, 420, 320}, {2000, 1200, 900}, {500, 500, 500}, {420, 420, 420}};
    for (const Case &c : cases) {
        EXPECT_EQ(C::boundedDimension(c.requested, C::defaultWidth, C::minimumWidth, C::maximumWidth), c.expectedWidth);
        EXPECT_EQ(C::boundedDimension(c.requested, C::defaultHeight, C::minimumHeight, C::maximumHeight), c.expectedHeight);
    }
}

TEST_F(WebViewTabPageTest, WindowOpenMakesAPopupSizedWithinBounds)
{
    load(QUrl(QStringLiteral("http://127.0.0.1/app")));
    // (Chromium itself keeps a request within the screen, so the upper
    // bounds are the table's above.)
    run(page, QStringLiteral("window.__a = window.open('about:blank', '', 'width=300,height=200'); true"));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 1; }));
    WebViewPopupController *popup = popups->controllers().first();
    // The requested 300 x 200 is below both minimums, so the window must end at 420 x 320. The
    // size is awaited because the pop-up can be counted before its geometry has been applied.
    ASSERT_TRUE(test::pumpUntil([&] { return popup->popupWindow()->size() == QSize(420, 320); }))
        << popup->popupWindow()->width() << "x" << popup->popupWindow()->height();
    // The tab's window as parent ties the pop-up to it: it stays above that window and is deleted
    // with it.
    EXPECT_EQ(popup->popupWindow()->parentWidget(), window.get());
    EXPECT_TRUE(popup->popupWindow()->isVisible());

    run(page, QStringLiteral("window.__b = window.open('about:blank'); true"));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 2; }));
    // The new pop-up is found by leaving out the known one, so the test does not depend on the
    // order of the list. Its request named no size, which gives the default of 720 both ways.
    for (WebViewPopupController *other : popups->controllers()) {
        if (other != popup) {
            EXPECT_EQ(other->popupWindow()->size(), QSize(720, 720));
        }
    }
}

TEST_F(WebViewTabPageTest, PopupClosedByPageAndUserCleansUpOnce)
{
    load(QUrl(QStringLiteral("http://127.0.0.1/app")));
    run(page, QStringLiteral("window.__a = window.open('about:blank'); true"));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 1; }));
    WebViewPopupController *popup = popups->controllers().first();
    int closes = 0;
    // The existing handler is saved and called from the replacement, so the usual clean-up still
    // runs while the test counts.
    auto inner = popup->onClose;
    popup->onClose = [&closes, inner] {
        ++closes;
        inner();
    };
    // The page's close and the user's, before either has been handled.
    page->runJavaScript(QStringLiteral("window.__a.close()"));
    popup->close();
    popup->close();
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 0; }));
    // The count has already dropped, but the page's own close may still be queued. Running what is
    // left gives a second onClose the chance to happen before it is counted.
    QCoreApplication::sendPostedEvents();
    test::runDeferredDeletes();
    EXPECT_EQ(closes, 1);
}

TEST_F(WebViewTabPageTest, PopupOfAPopupIsTrackedByTheSameTabAndParentedOnIt)
{
    load(QUrl(QStringLiteral("http://127.0.0.1/app")));
    run(page, QStringLiteral("window.__a = window.open('about:blank'); true"));
    ASSERT_TRUE(test::pumpUntil([this] { return popups->count() == 1; }));
    WebViewPopupController *first = popups->controllers().first();
    // Allowed here so that the engine passes the request on. If the setting were off, the engine
    // would block the script's window.open and the pop-up's own rule would not be tried.
    first->page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // A pop-up's own windows open only from a user gesture in it.
    int asked = 0;
    QObject::connect(first->page(), &QWebEnginePage::newWindowRequested, first,
        [&asked](QWebEngineNewWindowRequest &) { ++asked; });
    run(first->page(), QStringLiteral("window.open('about:blank'); true"));
    // The request is seen to arrive before the count is read. A count of 1 then means that it was
    // turned down, not that it is still under way.
    ASSERT_TRUE(test::pumpUntil([&] { return asked == 1; }));
    EXPECT_EQ(popups->count(), 1u);
    bool loaded = false;
    QObject::connect(first->page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    // The button fills the page, so the click at (40, 40) hits it, and window.open runs inside a
    // real click handler with a user gesture behind it.
    first->page()->setHtml(QStringLiteral("<!doctype html><html><body style='margin:0'><button "
                                          "style='position:fixed;left:0;top:0;width:100%;height:100%' "
                                          "onclick=\"window.open('about:blank')\">open</button></body></html>"),
        QUrl(QStringLiteral("http://127.0.0.1/popup")));
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }));
    auto *firstView = first->popupWindow()->findChild<QWebEngineView *>();
    ASSERT_NE(firstView, nullptr);
    // Repeated clicks can open more than one window, so the condition is "at least two" and the
    // loop below checks each of the new ones.
    ASSERT_TRUE(clickUntil(firstView->focusProxy(), [this] { return popups->count() >= 2; }));
    for (WebViewPopupController *other : popups->controllers()) {
        if (other != first) {
            // The new window belongs to the pop-up that opened it and not to the tab's window,
            // although both are in the same tab's list.
            EXPECT_EQ(other->popupWindow()->parentWidget(), first->popupWindow());
        }
    }
    popups->closeAll();
    // The list is empty as soon as closeAll returns, with no turn of the event loop in between.
    EXPECT_EQ(popups->count(), 0u);
}

} // namespace
} // namespace zelm::webview
