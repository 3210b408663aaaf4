#pragma once

#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/CallNativeContext.h"

namespace zelm::webview {

class WebViewTab;

// The voice panel's side of the main document: its messages, its card
// presence and the change of document. Main thread.
class VoicePanelBridge {
public:
    virtual ~VoicePanelBridge() = default;

    virtual bool isMainRequest(const BridgeBody &body) const = 0;
    virtual void mainMessage(const BridgeBody &body) = 0;
    // A card presence the tab confirmed for its current document.
    virtual void cardPresence(WebViewTab *tab, const CardPresence &presence, bool present) = 0;
    virtual void mainDocumentDidChange() = 0;
};

} // namespace zelm::webview
