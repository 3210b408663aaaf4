#pragma once

#include <QString>

#include <functional>

namespace zelm::app {

class AppDelegate;

// Points the web view tabs' resume hooks at the running app: the
// application's state (QGuiApplication::applicationState), the delegate's
// recorder and its readiness wait for a health probe (network monitor,
// connection recovery, application state, recorder), and the foreground
// session script. Keeps every other installed hook. With the delegate gone
// the recorder counts as idle and the readiness wait returns at once.
void installTabResumeServices(AppDelegate &delegate, std::function<QString()> foregroundSessionScript);

} // namespace zelm::app
