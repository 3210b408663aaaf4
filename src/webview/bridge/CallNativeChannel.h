#pragma once

#include "webview/bridge/BridgeMessage.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QWebChannel;
class QWebEnginePage;

namespace zelm::webview {

// Carries the page's `window.webkit.messageHandlers.callNative.postMessage`
// to native code on Qt WebEngine. The page-facing shim lives in the main
// world of the main frame; it hands each message as text to a script in an
// isolated world (which the page cannot reach) that owns the QWebChannel.
// That script tags messages with the document token it was given when its
// document started, so messages of a document that has since been replaced
// are dropped; the frame URL of each message is the page's URL when it
// arrives. Sub-frames get no bridge. Message text over
// `maxCallNativeMessageLength` is refused by its length before it is parsed
// (the isolated world already keeps it from crossing at all).
//
// `documentGeneration` must move on no later than the commit of the next
// main-frame document (the new document asks for its token as it is
// created); a document that asked before the move keeps a stale token.
// `handshake` is emitted before the token is read, so a listener may move
// the generation on exactly when the new document appears. What the
// document on screen posts while a navigation away from it is in flight
// (`navigationStarted`) is held: it is handed over, in order, once that
// navigation ends without a new document (`navigationEndedWithoutCommit`: a
// download, a refused or failed navigation), on a later turn of the event
// loop, and dropped when another document replaces it (`documentReplaced`).
// At most `maxHeldMessages` are held; later ones are dropped.
class CallNativeChannel : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(const CallNativeMessage &)>;
    using Generation = std::function<qint64()>;

    // Installs the scripts and the channel on `page` (before it loads).
    CallNativeChannel(QWebEnginePage *page, Generation documentGeneration, Deliver deliver,
                      QObject *parent = nullptr);
    ~CallNativeChannel() override;

    // The main-world shim that defines `window.webkit.messageHandlers`.
    static QString mainWorldScript();
    static QString isolatedWorldScript();

    static constexpr qsizetype maxHeldMessages = 64;

    // The world the channel and its scripts live in.
    static constexpr quint32 channelWorld = 1; // QWebEngineScript::ApplicationWorld

    // From the isolated world (through the channel). Asking for the token
    // is the document's handshake: its bridge is up.
    Q_INVOKABLE QString documentToken();
    Q_INVOKABLE void post(const QString &detail, const QString &token);
    // A message the isolated world held back for its length (over
    // `maxCallNativeMessageLength`); only the length crosses.
    Q_INVOKABLE void refuseOversized(double length, const QString &token);

    // A main-frame navigation away from the document on screen started.
    void navigationStarted();
    // That navigation ended with no new document: the one on screen stays.
    void navigationEndedWithoutCommit();
    // A new main-frame document committed, or the renderer ended: the
    // document that last asked for its token is gone.
    void documentReplaced();

signals:
    void handshake();

private:
    // A message of the document on screen while a navigation away from it
    // is in flight: what the isolated world handed over, as it did.
    struct Held {
        QString detail;
        QString token;
        std::optional<double> oversizedLength;
    };

    // Holds the message when it comes from the document on screen while a
    // navigation away from it is in flight.
    bool holdDuringNavigation(const Held &message);
    void handOverHeld();
    void dropHeld();
    void receive(const Held &message);
    // The page is still there and the message comes from its current document.
    bool fromCurrentDocument(const QString &token) const;
    void deliverOversized(qsizetype length);

    QPointer<QWebEnginePage> m_page;
    Generation m_generation;
    Deliver m_deliver;
    QWebChannel *m_channel = nullptr;
    // The token of the last document that asked for one, while it is the
    // document on screen.
    QString m_liveToken;
    bool m_liveHeard = false;
    std::vector<Held> m_held;
};

} // namespace zelm::webview
