#pragma once

namespace zelm::mainwindow {
class RootView;
}
namespace zelm::tabhost {
class WebViewTabHost;
}

namespace zelm {

// After every full-screen change of the root view's window, the active tab
// of `host` publishes its desktop window state to its page, even when the
// page was told the same before. For as long as `view` lives; `host`
// outlives it. Main thread.
void followFullscreen(mainwindow::RootView &view, tabhost::WebViewTabHost &host);

} // namespace zelm
