/*
 * Relays what the page posts to a native callback. A shim in the page's world fires a DOM event, a
 * relay in the isolated world picks it up and calls post() or refuseOversized() over the web
 * channel, and both end in receive(), which checks, parses and delivers. Which document may speak
 * is decided by the token from documentToken(), the current generation and the navigation calls.
 * Messages caught in between wait in `m_held` until the navigation ends or another document comes.
 */
#include "webview/bridge/CallNativeChannel.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelm::webview {

// The header gives the world as a plain number; the build stops here if that number and the enum
// ever differ.
static_assert(CallNativeChannel::channelWorld == QWebEngineScript::ApplicationWorld);

namespace {

const Logger logger("webview-tab");

const QString postEventName = QStringLiteral("__zelmNativePost");
const QString channelObjectName = QStringLiteral("zelmCallNative");

QString qwebchannelSource()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QWebEngineScript makeScript(const QString &name, const QString &source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    // Main frame only, which is what lets messages be delivered with `isMainFrame` set to true
    // without a further check.
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

// The body is stringified on its own and then again with the name, so {action:"x"} travels as
// ["callNative","{\"action\":\"x\"}"]. A body that cannot be stringified is sent as the text null,
// which later fails the body check.
QString CallNativeChannel::mainWorldScript()
{
    // Built-ins are taken before any page script runs. The body travels as
    // JSON text, so value types survive for the native check.
    return QStringLiteral(R"JS((function () {
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var doc = document;
  function handler(name) {
    return Object.freeze({ postMessage: function (body) {
      var text;
      try { text = stringify(body); } catch (e) { text = undefined; }
      if (typeof text !== 'string') text = 'null';
      dispatch.call(doc, new Custom('%1', { detail: stringify([name, text]) }));
    } });
  }
  var webkit = Object.freeze({ messageHandlers: Object.freeze({ callNative: handler('callNative') }) });
  try { Object.defineProperty(window, 'webkit', { value: webkit, writable: false, configurable: false }); } catch (e) {}
})();)JS")
        .arg(postEventName);
}

// Messages posted before the token arrives wait in `queue`, as text or, when too long, as a bare
// length. The callback sets the token and endpoint first and then empties the queue in order, so
// early messages go out ahead of later ones.
QString CallNativeChannel::isolatedWorldScript()
{
    return QStringLiteral(R"JS((function () {
  var queue = [];
  var endpoint = null;
  var token = null;
  // Text over the limit never crosses to native code: only its length does.
  function send(item) {
    if (typeof item === 'number') endpoint.refuseOversized(item, token); else endpoint.post(item, token);
  }
  document.addEventListener('%1', function (event) {
    if (typeof event.detail !== 'string') return;
    var item = event.detail.length > %3 ? event.detail.length : event.detail;
    if (endpoint) send(item); else queue.push(item);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects.%2;
    bridge.documentToken(function (value) {
      token = value;
      endpoint = bridge;
      queue.splice(0).forEach(send);
    });
  });
})();)JS")
        .arg(postEventName, channelObjectName, QString::number(maxCallNativeMessageLength));
}

CallNativeChannel::CallNativeChannel(QWebEnginePage *page, Generation documentGeneration, Deliver deliver,
                                     QObject *parent)
    : QObject(parent), m_page(page), m_generation(std::move(documentGeneration)), m_deliver(std::move(deliver))
{
    m_channel = new QWebChannel(this);
    // Publishes this object under the name the relay looks up in `channel.objects`; the two must
    // match.
    m_channel->registerObject(channelObjectName, this);
    page->setWebChannel(m_channel, channelWorld);
    QWebEngineScriptCollection &scripts = page->scripts();
    scripts.insert(makeScript(QStringLiteral("zelm-callnative-shim"), mainWorldScript(),
                              QWebEngineScript::MainWorld));
    // The relay constructs a QWebChannel as soon as it runs, so the library goes in before it and
    // into the same world.
    scripts.insert(makeScript(QStringLiteral("zelm-qwebchannel"), qwebchannelSource(),
                              channelWorld));
    scripts.insert(makeScript(QStringLiteral("zelm-callnative-relay"), isolatedWorldScript(),
                              channelWorld));
}

CallNativeChannel::~CallNativeChannel()
{
    // Another channel may have been set on the page since; only our own is taken off, before it is
    // destroyed as a child of this object.
    if (m_page && m_page->webChannel() == m_channel)
        m_page->setWebChannel(nullptr, channelWorld);
}

QString CallNativeChannel::documentToken()
{
    // Listeners hear of the new document first: one may move the generation
    // on for it, and the token must already be the new one.
    emit handshake();
    const QString token = QString::number(m_generation());
    // What the previous document said while leaving is not for this one.
    if (token != m_liveToken)
        dropHeld();
    m_liveToken = token;
    // While this is set, the live token is accepted even after the generation has moved on.
    m_liveHeard = true;
    return m_liveToken;
}

// The token itself stays, so that messages from the document being left can still be recognised
// and held.
void CallNativeChannel::navigationStarted() { m_liveHeard = false; }

void CallNativeChannel::navigationEndedWithoutCommit()
{
    // Stays false when no document has asked for a token since the last replacement, as there is
    // nobody to listen to.
    m_liveHeard = !m_liveToken.isEmpty();
    if (m_held.empty())
        return;
    // On a later turn: whoever ended the navigation first restores what the
    // document on screen relies on.
    QMetaObject::invokeMethod(this, guarded(logger, "CallNativeChannel::handOverHeld", [this] { handOverHeld(); }),
                              Qt::QueuedConnection);
}

void CallNativeChannel::documentReplaced()
{
    m_liveToken.clear();
    m_liveHeard = false;
    dropHeld();
}

// The list is swapped out before the loop because receive() may put messages back into `m_held`,
// which would invalidate an iteration over the member.
void CallNativeChannel::handOverHeld()
{
    // Each goes through the checks again: another navigation may have
    // started meanwhile (they are held again), or another document come.
    for (const Held &message : std::exchange(m_held, {}))
        receive(message);
}

void CallNativeChannel::dropHeld()
{
    if (m_held.empty())
        return;
    logger.notice(QStringLiteral("Dropping callNative from a replaced document (%1 held while it was leaving)")
                      .arg(m_held.size()));
    m_held.clear();
}

// Holding starts only once the generation has moved on. With live token "7" and a navigation in
// flight, a message is held at generation 8 but goes straight through while the generation is
// still 7.
bool CallNativeChannel::holdDuringNavigation(const Held &message)
{
    if (!m_page || m_liveHeard || m_liveToken.isEmpty() || message.token != m_liveToken
        || message.token == QString::number(m_generation()))
        return false;
    if (m_held.size() >= maxHeldMessages) {
        logger.notice(QStringLiteral("Dropping callNative: %1 messages already wait for a navigation to end")
                          .arg(maxHeldMessages));
        // True means the message has been dealt with, here by dropping it, so receive() goes no
        // further.
        return true;
    }
    m_held.push_back(message);
    return true;
}

void CallNativeChannel::post(const QString &detail, const QString &token)
{
    callSafely(logger, "callNative", [&] { receive(Held{detail, token, std::nullopt}); });
}

void CallNativeChannel::refuseOversized(double length, const QString &token)
{
    callSafely(logger, "callNative", [&] { receive(Held{QString(), token, length}); });
}

void CallNativeChannel::receive(const Held &held)
{
    // Holding is tried first: the second check would log and drop a message whose token is merely
    // waiting for the navigation to end.
    if (holdDuringNavigation(held) || !fromCurrentDocument(held.token))
        return;
    if (held.oversizedLength) {
        // The length comes from the isolated world; it is only ever logged.
        const double length = *held.oversizedLength;
        const double limit = double(maxCallNativeMessageLength);
        // A length of 2000000 is reported as it is; NaN, infinity or 5 becomes 1048577, so the
        // result is always over the limit. The cap at 1e15 keeps the conversion from double within
        // a 64-bit range.
        const qsizetype reported = std::isfinite(length) && length > limit
            ? qsizetype(std::min(length, 1e15))
            : maxCallNativeMessageLength + 1;
        deliverOversized(reported);
        return;
    }
    const QString &detail = held.detail;
    // By length alone, before any parsing: a huge text must not hold the
    // main thread.
    if (detail.size() > maxCallNativeMessageLength) {
        deliverOversized(detail.size());
        return;
    }
    const QJsonDocument outer = QJsonDocument::fromJson(detail.toUtf8());
    const QJsonArray parts = outer.array();
    // Exactly two strings, the handler name and the body's JSON text; any other shape is dropped
    // without a record.
    if (!outer.isArray() || parts.size() != 2 || !parts[0].isString() || !parts[1].isString())
        return;
    CallNativeMessage message;
    message.handlerName = parts[0].toString();
    message.frameUrl = m_page->url();
    message.isMainFrame = true;
    // Top-level scalars are not valid documents here; they stay undefined
    // and fail the body check like any non-object.
    const QJsonDocument body = QJsonDocument::fromJson(parts[1].toString().toUtf8());
    if (body.isObject())
        message.body = body.object();
    else if (body.isArray())
        message.body = body.array();
    message.sender = m_page.data();
    m_deliver(message);
}

bool CallNativeChannel::fromCurrentDocument(const QString &token) const
{
    if (!m_page)
        return false;
    if (token != QString::number(m_generation()) && !(m_liveHeard && token == m_liveToken)) {
        // Seen in the log: a page that asks and hears nothing back is
        // otherwise a mystery.
        logger.notice(QStringLiteral("Dropping callNative from a replaced document"));
        return false;
    }
    return true;
}

// Handler name and body stay empty, so the receiver has to look at `oversizedLength` before it
// tests the name.
void CallNativeChannel::deliverOversized(qsizetype length)
{
    CallNativeMessage message;
    message.frameUrl = m_page->url();
    message.isMainFrame = true;
    message.oversizedLength = length;
    message.sender = m_page.data();
    m_deliver(message);
}

} // namespace zelm::webview

#include "moc_CallNativeChannel.cpp"
