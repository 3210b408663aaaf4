#pragma once

#include "webview/tab/DiagnosticsBridge.h"
#include "webview/tab/DictationBridge.h"
#include "webview/tab/DownloadsBridge.h"
#include "webview/tab/NotificationsBridge.h"
#include "webview/tab/PermissionsBridge.h"
#include "webview/tab/QuickLaunchBridge.h"
#include "webview/tab/RecorderBridge.h"
#include "webview/tab/SearchPanelBridge.h"
#include "webview/tab/SidebarBridge.h"
#include "webview/tab/TabHostBridge.h"
#include "webview/tab/TabNavigation.h"
#include "webview/tab/TabReloads.h"
#include "webview/tab/TabResume.h"
#include "webview/tab/TabSession.h"
#include "webview/tab/TabWebViews.h"
#include "webview/tab/ThemeBridge.h"
#include "webview/tab/VoicePanelBridge.h"
#include "webview/tab/WindowBridge.h"

namespace zelm::webview {

// The app's areas that the page's bridge and the tab reach, one interface
// each, composed once by the app's root. An area left null is one this
// build does not provide: current() answers it with a stand-in that drops
// the page's commands, answers its questions with "nothing", and its
// permission questions with the page's error reply. The tab's own plumbing
// (web views, session, reloads, navigation, resume) comes the same way; its
// stand-ins make the engine's plain web view, see no session, drop what
// leaves the tab and count the app as active with an idle recorder. Whoever installs keeps
// every implementation alive until it installs again (the root clears them
// as it goes). Main thread.
struct WebViewTabBridges {
    RecorderBridge *recorder = nullptr;
    DictationBridge *dictation = nullptr;
    VoicePanelBridge *voicePanel = nullptr;
    PermissionsBridge *permissions = nullptr;
    NotificationsBridge *notifications = nullptr;
    SearchPanelBridge *searchPanel = nullptr;
    QuickLaunchBridge *quickLaunch = nullptr;
    SidebarBridge *sidebar = nullptr;
    WindowBridge *window = nullptr;
    ThemeBridge *theme = nullptr;
    TabHostBridge *tabHost = nullptr;
    DownloadsBridge *downloads = nullptr;
    DiagnosticsBridge *diagnostics = nullptr;

    TabWebViews *webViews = nullptr;
    TabSession *session = nullptr;
    TabReloads *reloads = nullptr;
    TabNavigation *navigation = nullptr;
    TabResume *resume = nullptr;

    static void install(const WebViewTabBridges &bridges);
    // Every area set: the installed one or its stand-in.
    static const WebViewTabBridges &current();
};

} // namespace zelm::webview
