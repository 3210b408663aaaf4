// The main window around real pages of the stand-in web application (Qt
// WebEngine offscreen): every full-screen change of the root view's window,
// as the root follows it, reaches the active tab's page; and the desktop
// document's "desktopChrome" through a real desktop-shell tab
// (Qt WebEngine offscreen, the stand-in web application) and the app's own
// window area: the window takes the page's frame colour, the page's
// under-page colour is its content colour, a message without a toolbar
// centre keeps the previous one, glass clears both and leaves the frame
// colour; and the root view, its glass and the desktop's content
// screens paint the reported frame colour.
#include "FakeRootServices.h"
#include "OffscreenPage.h"
#include "PageTabHost.h"
#include "SignedInTabSession.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "app/DesktopShell.h"
#include "app/FullscreenWindowState.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "design/WebAppBackground.h"
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/launch/MainContentScreens.h"
#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/views/DesktopInterfaceState.h"
#include "mainwindow/views/RootView.h"
#include "tabhost/handshake/RootTabHost.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QImage>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> noPhone(CancellationToken) { co_return false; }

// The tab is the host's active one.
class ActiveTabHost final : public webview::TabHostBridge {
public:
    bool isActive(const webview::WebViewTab *) const override { return true; }
    bool holds(const webview::WebViewTab *) const override { return true; }
    bool canReuseAuthenticatedTabs() const override { return true; }
    void syncDocumentVisibility() override {}
    void recordDesktopPresentation(qint64) override {}
};

class IdleRootTabs final : public tabhost::RootTabHost {
public:
    bool canReuseAuthenticatedTabs() const override { return false; }
    bool hasPresentedDesktopWorkspace() const override { return false; }
    void stopDeferringActivations() override {}
    QCoro::Task<void> tearDown() override { co_return; }
};

// The desktop shell's root view over a real model with fake services.
struct DesktopRoot {
    DesktopRoot()
    {
        desktop.setInterface(true, true);
        model = std::make_unique<mainwindow::RootViewModel>(services, rootTabs, center);
    }
    // For a layout, which takes it.
    mainwindow::RootView *makeView()
    {
        mainwindow::RootView::Options options;
        options.phoneAvailability = noPhone;
        options.scheduler = &services.clock;
        options.framelessShell = false;
        return new mainwindow::RootView(*model, desktop, std::move(options));
    }

    mainwindow::test::FakeRootServices services;
    IdleRootTabs rootTabs;
    NotificationCenter center;
    mainwindow::DesktopInterfaceState desktop;
    std::unique_ptr<mainwindow::RootViewModel> model;
};

// What `widget` paints itself, without its children.
QColor ownPaint(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawWindowBackground);
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(DesktopChromePage, ThePagesColoursReachTheWindowThePageAndTheNativeBackgrounds)
{
    ServiceRoot root;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    standin::StandInWebPages pages(backend);
    test::SignedInTabSession session(QStringLiteral("chrome-bearer"));
    ActiveTabHost host;
    app::DesktopWindowTabBridge windowArea(app::DesktopBridgeActions::live());
    webview::WebViewTabBridges areas;
    areas.session = &session;
    areas.tabHost = &host;
    areas.window = &windowArea;
    webview::WebViewTabBridges::install(areas);

    // The main window: the root view of the desktop shell and the page.
    DesktopRoot shell;
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    mainwindow::RootView *view = shell.makeView();
    layout->addWidget(view);
    desktop::MainContentScreens screens([] {}, clock);
    desktop::MainContentState loading;
    loading.isMessaging = true;
    screens.setState(loading);
    screens.resize(200, 200);

    webview::WebViewTab tab(QStringLiteral("desktop"), QString::fromLatin1(standin::StandInWebPages::desktopPath), true,
                            clock, webview::WebAppOrigin(pages.origin().toString()));
    layout->addWidget(tab.webView());
    window.resize(1000, 700);
    window.show();
    QWebEnginePage &page = *tab.webView()->page();
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); },
                                60s, test::VirtualTime::followsRealTime));
    ASSERT_TRUE(test::pumpUntil(clock, [&] {
        const auto ready = webview::test::evaluateAndWait(page, QStringLiteral("!!window.__standin"));
        return ready && ready->toBool();
    }));
    const QColor builtIn = WebAppBackground::messaging(ColorScheme::light);
    EXPECT_EQ(view->glass()->palette().color(QPalette::Window), builtIn);
    const auto chrome = [&](const QString &fields) {
        webview::test::evaluateAndWait(
            page, QStringLiteral("window.__standin.post({action: 'desktopChrome', regions: '[]', %1}); 0").arg(fields));
    };

    const QColor frame = QColor::fromRgbF(1, 0.5, 0);
    const QColor content = QColor::fromRgbF(0, 0, 1);
    chrome(QStringLiteral("red: '1', green: '0.5', blue: '0', toolbarCenterY: '20', "
                          "contentRed: '0', contentGreen: '0', contentBlue: '1'"));
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return page.backgroundColor() == content; }, 10s))
        << page.backgroundColor().name().toStdString();
    EXPECT_EQ(window.palette().color(QPalette::Window), frame);
    EXPECT_EQ(tab.webView()->desktopToolbarCenterY(), std::optional<double>(20));
    EXPECT_EQ(WebAppBackground::shared().resolvedFrameColor(), std::optional<QColor>(frame));
    // The native surfaces around the page paint it.
    EXPECT_EQ(view->glass()->palette().color(QPalette::Window), frame);
    EXPECT_EQ(ownPaint(*view).rgb(), frame.rgb());
    EXPECT_EQ(screens.palette().color(QPalette::Window), frame);

    // No toolbar centre: the previous one stays; no content colour: the
    // window's.
    const QColor second = QColor::fromRgbF(0, 0.5, 0);
    chrome(QStringLiteral("red: '0', green: '0.5', blue: '0'"));
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return page.backgroundColor() == second; }, 10s));
    EXPECT_EQ(window.palette().color(QPalette::Window), second);
    EXPECT_EQ(tab.webView()->desktopToolbarCenterY(), std::optional<double>(20));

    // Glass: the window and the page go clear; the frame colour stays.
    chrome(QStringLiteral("red: '1', green: '1', blue: '1', glass: 'true'"));
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return page.backgroundColor().alpha() == 0; }, 10s));
    EXPECT_EQ(window.palette().color(QPalette::Window).alpha(), 0);
    EXPECT_EQ(WebAppBackground::shared().resolvedFrameColor(), std::optional<QColor>(second));
    EXPECT_EQ(view->glass()->palette().color(QPalette::Window), second);

    layout->removeWidget(tab.webView());
    tab.webView()->setParent(nullptr);
    window.hide();
    tab.prepareForRemoval();
    webview::WebViewTabBridges::install({});
    test::drainQueued(&clock);
}

// The "zelm:desktop-window-state" details the page got, in order.
QStringList windowStates(QWebEnginePage &page)
{
    return webview::test::evaluateAndWait(
               page, QStringLiteral("window.__standin.events.filter(function (e) {"
                                    " return e.name === 'zelm:desktop-window-state'; }).map(function (e) {"
                                    " return e.detail; })"))
        .value_or(QVariant())
        .toStringList();
}

TEST(FullscreenPage, EveryFullScreenChangeOfTheMainWindowReachesTheActivePage)
{
    ServiceRoot root;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    standin::StandInWebPages pages(backend);
    pages.addPage("/chat", "plain");
    test::PageTabHost tabs(clock, pages.origin());
    tabs.navigation->navigate(QStringLiteral("/chat"));
    ASSERT_TRUE(tabs.host->activeTab());
    webview::WebViewTab &tab = tabhost::WebViewTabAdapter::of(tabs.host->activeTab().get())->tab();

    // The main window: the root view and the tab's page in it.
    DesktopRoot shell;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    mainwindow::RootView *view = shell.makeView();
    layout->addWidget(view);
    layout->addWidget(tab.webView());
    followFullscreen(*view, *tabs.host);
    window.resize(900, 700);
    window.show();
    QWebEnginePage &page = *tab.webView()->page();
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); },
                                60s, test::VirtualTime::followsRealTime));
    ASSERT_TRUE(test::pumpUntil(clock, [&] {
        const auto ready = webview::test::evaluateAndWait(page, QStringLiteral("!!window.__standin"));
        return ready && ready->toBool();
    }));
    const qsizetype before = windowStates(page).size();

    window.showFullScreen();
    ASSERT_TRUE(view->isMainWindowFullscreen());
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return windowStates(page).size() > before; }, 10s));
    EXPECT_TRUE(windowStates(page).last().contains(u"\"fullscreen\":true")) << windowStates(page).join(u'\n').toStdString();

    const qsizetype entered = windowStates(page).size();
    window.showNormal();
    ASSERT_FALSE(view->isMainWindowFullscreen());
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return windowStates(page).size() > entered; }, 10s));
    EXPECT_TRUE(windowStates(page).last().contains(u"\"fullscreen\":false")) << windowStates(page).join(u'\n').toStdString();

    layout->removeWidget(tab.webView());
    tab.webView()->setParent(nullptr);
    window.hide();
    test::drainQueued(&shell.services.clock);
}

} // namespace
