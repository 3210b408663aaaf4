// The drop view in a real Chromium page (Qt WebEngine, offscreen): which
// drops the view takes, what the page's listeners receive, and the drag
// regions that keep presses away from the page.
#include "webview/drop/PromiseDropWebView.h"

#include "webview/drop/DroppedFile.h"

#include "DropTestSupport.h"

#include "VirtualScheduler.h"

#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <chrono>

namespace zelm::webview {

using namespace std::chrono_literals;
namespace {

// The listeners keep each event in arrival order as a plain object, with the file's bytes decoded
// by atob so tests can compare text. The engine's own drop and mouse presses are recorded too,
// which lets tests tell a drop taken by the view from one left to the page.
const QString pageHtml = QStringLiteral(R"(<!doctype html><html><body style="margin:0">
<div style="width:100%;height:100vh"></div>
<script>
window.__events = [];
window.addEventListener('zelm:native-file-drop', function (e) {
  window.__events.push({type: e.type, name: e.detail.name, mimeType: e.detail.mimeType, text: atob(e.detail.dataBase64)});
});
window.addEventListener('zelm:native-file-drop-error', function (e) {
  window.__events.push({type: e.type, reason: e.detail.reason});
});
window.addEventListener('drop', function (e) { window.__events.push({type: 'html-drop'}); });
window.addEventListener('mousedown', function (e) { window.__events.push({type: 'mousedown', y: e.clientY}); });
document.title = 'ready';
</script></body></html>)");

class PromiseDropWebViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        view = std::make_unique<PromiseDropWebView>(nullptr, scheduler);
        view->resize(400, 300);
        view->show();
        bool loaded = false;
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        view->setHtml(pageHtml, QUrl(QStringLiteral("http://127.0.0.1/")));
        // Loading is asynchronous, and the listeners exist only once the page's script has run. A
        // drop sent earlier would leave no trace in `__events`.
        ASSERT_TRUE(test::pumpUntil([&] { return loaded; }));
    }
    void TearDown() override
    {
        // The view is destroyed before the scheduler is run off, so tasks that are left over meet
        // the same state as after a closed tab.
        view.reset();
        while (scheduler.runNext()) {
        }
    }

    QJsonArray events()
    {
        QVariant result;
        bool done = false;
        // The page answers through a callback, so the event loop has to run until it comes. The
        // list crosses over as one JSON string and is parsed on this side.
        view->page()->runJavaScript(QStringLiteral("JSON.stringify(window.__events)"), [&](const QVariant &value) {
            result = value;
            done = true;
        });
        // A page that does not answer in time looks the same as a page without events: both give
        // an empty array. Tests that expect events therefore wait for them.
        if (!test::pumpUntil([&] { return done; }))
            return {};
        return QJsonDocument::fromJson(result.toString().toUtf8()).array();
    }

    void drop(QMimeData &data)
    {
        QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Qt hands the drop to the widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The enter event must go first although it is built second. Both are delivered before
        // sendEvent returns, so the caller's `data` can live on its stack.
        QCoreApplication::sendEvent(view.get(), &enter);
        QCoreApplication::sendEvent(view.get(), &event);
    }

    QTemporaryDir files;
    VirtualScheduler scheduler;
    std::unique_ptr<PromiseDropWebView> view;
};

TEST_F(PromiseDropWebViewTest, PromiseDropWithFileUrlsReachesThePageInOrder)
{
    // The oversized file is dropped between two good ones, so its error has to keep its place and
    // must not stop the third file.
    const QString big = test::sizedFile(files.filePath(QStringLiteral("big.bin")), dropFileSizeLimit + 1);
    const QString a = test::writeFile(files.filePath(QStringLiteral("hello.txt")), "hello page");
    const QString b = test::writeFile(files.filePath(QStringLiteral("raw.zzqqxx")), "second");
    QMimeData data;
    // The format's payload is empty; only its presence counts. It is also what sets this drop
    // apart from the plain file drop below, which the view leaves alone.
    data.setData(QString::fromLatin1(PromiseDropWebView::legacyFilesPromiseType), QByteArray());
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(big), QUrl::fromLocalFile(b)});
    drop(data);
    // Waiting for at least three events, and then asserting exactly three, makes a surplus event
    // fail at once and not show up as a timeout.
    ASSERT_TRUE(test::pumpUntil([this] { return events().size() >= 3; }));
    const QJsonArray seen = events();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].toObject()[QStringLiteral("name")].toString(), QStringLiteral("hello.txt"));
    EXPECT_EQ(seen[0].toObject()[QStringLiteral("mimeType")].toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(seen[0].toObject()[QStringLiteral("text")].toString(), QStringLiteral("hello page"));
    EXPECT_EQ(seen[1].toObject()[QStringLiteral("reason")].toString(), QStringLiteral("too_large"));
    EXPECT_EQ(seen[2].toObject()[QStringLiteral("mimeType")].toString(), QString());
    EXPECT_EQ(seen[2].toObject()[QStringLiteral("text")].toString(), QStringLiteral("second"));
    // Concrete files need no temporary folder.
    EXPECT_TRUE(test::dropFolders(QDir::tempPath()).isEmpty());
}

TEST_F(PromiseDropWebViewTest, PromiseOnlyDropAsksTheSourceAndFailsWithoutOne)
{
    // There are no URLs in this drop, only the promise format, so the view has nothing concrete to
    // read and must turn to the promise.
    QMimeData data;
    data.setData(QString::fromLatin1(PromiseDropWebView::legacyFilesPromiseType), QByteArray());
    drop(data);
    // The drop ends once its one error is sent; the page has run it (and
    // anything else the drop sent) before it answers the next question.
    ASSERT_TRUE(test::pumpUntil([this] { return !events().isEmpty() && view->dropBridge().isIdle(); }));
    const QJsonArray seen = events();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].toObject()[QStringLiteral("reason")].toString(), QStringLiteral("materialization_failed"));
    // The fixture sets no temporary root, so the search is in the system's temporary folder. A
    // drop folder left there by something else would also fail this check.
    EXPECT_TRUE(test::dropFolders(QDir::tempPath()).isEmpty());
}

TEST_F(PromiseDropWebViewTest, PlainFileDropIsLeftToTheEngine)
{
    const QString a = test::writeFile(files.filePath(QStringLiteral("plain.txt")), "plain");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a)});
    drop(data);
    // Nothing was taken on: the bridge has no drop under way, and the page
    // has run anything sent before it answers.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(view->dropBridge().isIdle());
    // Only the bridge's event type is excluded. What the engine itself makes of the drop is not
    // examined.
    for (const auto &event : events())
        EXPECT_NE(event.toObject()[QStringLiteral("type")].toString(), QStringLiteral("zelm:native-file-drop"));
}

TEST_F(PromiseDropWebViewTest, DragRegionsUseHalfOpenEdges)
{
    // The two strips cover x from 0 to 100 and from 300 to 400, both with y from 0 to 40. The left
    // and top edges belong to a region, the right and bottom ones do not: (300, 0) is inside,
    // while (100, 10) and (10, 40) are outside. The point (200, 10) falls in the gap between them.
    view->setDesktopDragRegions({QRectF(0, 0, 100, 40), QRectF(300, 0, 100, 40)});
    struct Case {
        QPointF point;
        bool inside;
    } cases[] = {
        {{0, 0}, true}, {{99.9, 39.9}, true}, {{100, 10}, false}, {{10, 40}, false},
        {{300, 0}, true}, {{200, 10}, false}, {{-0.1, 5}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(view->dragRegionAt(c.point).has_value(), c.inside) << c.point.x() << "," << c.point.y();
    // An empty list removes all regions. The point (1, 1) was inside the first strip, so a
    // leftover region would be noticed.
    view->setDesktopDragRegions({});
    EXPECT_FALSE(view->dragRegionAt({1, 1}));
}

TEST_F(PromiseDropWebViewTest, PressInDragRegionMovesTheWindowAndNeverReachesThePage)
{
    view->setDesktopDragRegions({QRectF(0, 0, 400, 40)});
    QSignalSpy drags(view.get(), &PromiseDropWebView::windowDragRequested);
    QSignalSpy zooms(view.get(), &PromiseDropWebView::windowZoomRequested);
    // Mouse input goes to the engine's inner widget, which Qt WebEngine sets as the view's focus
    // proxy, and not to the view. Events sent to the view itself would not follow the path of real
    // clicks.
    QWidget *content = view->focusProxy();
    ASSERT_NE(content, nullptr);
    auto press = [&](QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, content->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(content, &event);
        // Each press is followed by its release. Without it the engine would take the button as
        // still held, and the next press would not count as a new one.
        QMouseEvent release(QEvent::MouseButtonRelease, at, content->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
            Qt::NoModifier);
        QCoreApplication::sendEvent(content, &release);
    };
    // The y coordinate identifies a press. The test uses 200, 20, 30 and 220 for different
    // purposes, so one recorded event can be traced to the press that caused it.
    auto pageSawPressAt = [this](int y) {
        for (const auto &event : events()) {
            if (event.toObject()[QStringLiteral("type")].toString() == QStringLiteral("mousedown")
                && event.toObject()[QStringLiteral("y")].toInt() == y)
                return true;
        }
        return false;
    };
    // Chromium takes input only once it has drawn the page: press outside
    // until the page answers.
    ASSERT_TRUE(test::pumpUntil([&] {
        // Each round sends a fresh press and gives the page 100 ms to report it. Presses lost
        // before the first drawing are simply repeated. At y = 200 they are below the 40-pixel
        // strip and start no drag.
        press(QEvent::MouseButtonPress, {20, 200});
        return test::pumpUntil([&] { return pageSawPressAt(200); }, 100ms);
    }));

    press(QEvent::MouseButtonPress, {20, 20});
    press(QEvent::MouseButtonDblClick, {20, 20});
    // The double click must ask for a zoom and nothing else. If it were also treated as a press,
    // there would be two drags here.
    EXPECT_EQ(drags.count(), 1);
    EXPECT_EQ(zooms.count(), 1);
    // Only the left button drags: a right press in the region is the page's.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(20, 30), content->mapToGlobal(QPointF(20, 30)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(content, &right);
    QMouseEvent rightUp(QEvent::MouseButtonRelease, QPointF(20, 30), content->mapToGlobal(QPointF(20, 30)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(content, &rightUp);
    // The page does see this press at y = 30, inside the strip. So the position alone does not
    // keep a press from the page; the button counts as well.
    ASSERT_TRUE(test::pumpUntil([&] { return pageSawPressAt(30); }));
    EXPECT_EQ(drags.count(), 1);
    // A later press outside arrives after anything the region let through.
    press(QEvent::MouseButtonPress, {20, 220});
    ASSERT_TRUE(test::pumpUntil([&] { return pageSawPressAt(220); }));
    // Input reaches the page in order, so once the press at 220 is recorded, one at 20 would have
    // been recorded too. Without that later press, its absence could just mean that it had not
    // arrived yet.
    EXPECT_FALSE(pageSawPressAt(20));
    EXPECT_EQ(drags.count(), 1);
}

TEST_F(PromiseDropWebViewTest, ToolbarCentreChangesOnlyOnADifferentValue)
{
    QSignalSpy changes(view.get(), &PromiseDropWebView::desktopToolbarCenterYChanged);
    // Four calls give two signals. The first 24 is a change from the unset state and the second is
    // not; the first nullopt is a change back and the second is not.
    view->setDesktopToolbarCenterY(24);
    view->setDesktopToolbarCenterY(24);
    view->setDesktopToolbarCenterY(std::nullopt);
    view->setDesktopToolbarCenterY(std::nullopt);
    EXPECT_EQ(changes.count(), 2);
}

} // namespace
} // namespace zelm::webview
