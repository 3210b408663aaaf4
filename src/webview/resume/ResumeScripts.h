#pragma once

#include <QString>

namespace zelm::webview {

// Scripts the resume work runs in the page's main frame, page world. None
// carries native text.

// Calls `__zelmHydrate` and answers "hydrate-fn", or dispatches "zelm:resume"
// then "visibilitychange" on the document and answers "event-fallback".
QString foregroundResumeScript();
// The page's health as JSON text {hydrate, ready, children, socket,
// dataHealth}, or null when reading it threw.
QString pageHealthScript();
// Asks a page whose data is pending to fetch it again.
QString recoverDataScript();
// The page's consent to a recovery reload: the empty string, or why not.
QString reloadGuardScript();

} // namespace zelm::webview
