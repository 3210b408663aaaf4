#pragma once

#include "core/Clock.h"

#include <functional>

namespace zelm::webview {

// Notices a document that came up without its bridge: a renderer can start
// a document without the tab's injected scripts or without the web channel's
// transport (after a renderer restart, and now and then in a new page made
// while another page's renderer exits), so the page never hears from native
// code and never reveals itself. Until a handshake, from the page's first
// document and again from each renderer restart, a loaded document found
// without the injected scripts is replaced at once through `recover`. From a
// renderer restart on, so is each committed main-frame document that has
// not asked for its bridge token within `handshakeBound` (scheduler time).
// At most `maxRecoveries` times per restart (or for the first document). A
// handshake ends the watch until the next restart. Main thread.
class BridgeHandshakeWatch {
public:
    static constexpr Duration handshakeBound = std::chrono::seconds(3);
    static constexpr int maxRecoveries = 3;

    BridgeHandshakeWatch(Scheduler &scheduler, std::function<void()> recover);
    BridgeHandshakeWatch(const BridgeHandshakeWatch &) = delete;
    BridgeHandshakeWatch &operator=(const BridgeHandshakeWatch &) = delete;

    // The page's renderer ended: the next documents are watched.
    void rendererRestarted();
    // A main-frame document committed; arms the bound while watching.
    void documentCommitted();
    // A document asked for its bridge token: its bridge is up.
    void handshake();
    // The loaded document runs without the injected scripts: no handshake
    // can come.
    void scriptsMissing();

    // Loaded documents are to be checked for the injected scripts.
    bool isProbing() const { return m_probing; }
    // Committed documents are held to the handshake bound.
    bool isWatching() const { return m_watching; }
    bool isBoundArmed() const { return m_bound.isActive(); }
    int recoveries() const { return m_recoveries; }

private:
    void recover(const char *why);

    std::function<void()> m_recover;
    ScopedTimer m_bound;
    bool m_probing = true;
    bool m_watching = false;
    int m_recoveries = 0;
};

} // namespace zelm::webview
