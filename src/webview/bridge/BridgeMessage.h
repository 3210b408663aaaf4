#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace zelm::webview {

// A "callNative" body: flat text to text, with an "action" key.
using BridgeBody = QMap<QString, QString>;

inline const QString callNativeHandlerName = QStringLiteral("callNative");

// The most message text a page may hand over in one message: 1 MiB, counted
// in UTF-16 code units of the text as relayed (the handler name and the
// body's JSON). A longer message is refused by its length alone, before any
// of it is parsed.
inline constexpr qsizetype maxCallNativeMessageLength = qsizetype(1) << 20;

// One message as the transport hands it over.
struct CallNativeMessage {
    QString handlerName;
    // The sending frame's URL at the moment the message arrived.
    QUrl frameUrl;
    bool isMainFrame = true;
    QJsonValue body;
    // Set (to the text's length) for a message refused for its size: it
    // was never parsed, so its handler name and body are empty.
    qsizetype oversizedLength = 0;
    // The web view (page) the message came from; replies go back to it.
    QPointer<QObject> sender;
};

// The body when it is an object whose values are all strings and which has
// "action"; anything else (numbers, flags, null, nested values, arrays,
// non-objects) refuses the whole body.
std::optional<BridgeBody> parseBridgeBody(const QJsonValue &body);

// "window.<callback>?.(<json>)": the reply as a JSON literal, so nothing the
// reply carries can break out of the call.
QString replyScript(const QString &callbackName, const QJsonObject &reply);

// {"error":"unknown action: <name>"} for an action nothing handles. The name
// is cut to `maxEchoedActionLength` characters (an ellipsis marks the cut)
// and control characters become U+FFFD.
inline constexpr qsizetype maxEchoedActionLength = 64;
QJsonObject unknownActionReply(const QString &action);

inline const QString nativeBridgeCallback = QStringLiteral("window.__nativeBridgeCallback");
inline const QString fetchAppLogsCallback = QStringLiteral("window.__zelmNativeFetchAppLogsCallback");

// The page's theme script for a resolved appearance.
QString themeApplyScript(bool dark);

} // namespace zelm::webview
