// The main window around real pages of the stand-in web application (Qt
// WebEngine offscreen): every full-screen change of the root view's window,
// as the root follows it, reaches the active tab's page.
#include "FakeRootServices.h"
#include "OffscreenPage.h"
#include "PageTabHost.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "app/FullscreenWindowState.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/views/DesktopInterfaceState.h"
#include "mainwindow/views/RootView.h"
#include "tabhost/handshake/RootTabHost.h"
#include "webview/tab/WebViewTab.h"

#include <QVBoxLayout>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using namespace std::chrono_literals;

namespace {

QCoro::Task<bool> noPhone(CancellationToken) { co_return false; }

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
