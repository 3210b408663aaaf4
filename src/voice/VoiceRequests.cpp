/*
 * Decides which messages and JSON texts the voice panel accepts, and turns a main-page message
 * into a MainRequest. No state is kept between calls: the current call's id and whether it is
 * ending come in as arguments, so the answer is only as fresh as what the caller passes. An open
 * or context request leaves as text, and checking its content against the source rules is a
 * separate step. validRequest and validState both run validSource on their nested source, so a
 * change to the accepted kinds changes both. A text is accepted whole or refused; nothing is
 * repaired or clamped.
 */
#include "voice/VoiceRequests.h"

#include "voice/VoiceJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cmath>

namespace zelm::voice {

namespace {

// An action listed here needs its own branch in mainRequest: whatever reaches the end of that
// method is handled as desktopVoiceVoice.
const QStringList mainActions{
    QStringLiteral("desktopVoiceOpen"), QStringLiteral("desktopVoiceRequestState"),
    QStringLiteral("desktopVoiceContext"), QStringLiteral("desktopVoiceMute"),
    QStringLiteral("desktopVoiceEnd"), QStringLiteral("desktopVoiceRetry"),
    QStringLiteral("desktopVoiceVoice"),
};

// A set, so that key comparisons ignore order.
QSet<QString> keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// Both sides must agree on whether there is a call. A body without callId matches only while there
// is no call, and one with a callId never matches then. Otherwise the text must equal callIdText
// exactly, so another spelling of the same id does not match.
bool callMatches(const BridgeBody &body, const std::optional<QUuid> &callID)
{
    const auto it = body.constFind(QStringLiteral("callId"));
    if (it == body.constEnd())
        return !callID.has_value();
    return callID && *it == callIdText(*callID);
}

// The limit of 32 counts UTF-16 units, so a letter outside the basic plane uses two of them.
// Digits, spaces and hyphens are refused.
bool isVoiceName(const QString &voice)
{
    if (voice.isEmpty() || voice.size() > 32)
        return false;
    for (auto it = voice.cbegin(); it != voice.cend(); ++it) {
        char32_t code = it->unicode();
        // Half of a surrogate pair is not a letter by itself, so a pair is joined and its second
        // half skipped. An unpaired half stays as it is and fails the letter test below.
        if (it->isHighSurrogate() && it + 1 != voice.cend() && (it + 1)->isLowSurrogate()) {
            code = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        if (!QChar::isLetter(code))
            return false;
    }
    return true;
}

} // namespace

bool VoiceRequests::handlesMainMessage(const BridgeBody &body)
{
    // The placeholder call id and ending flag cannot change this answer: mainRequest returns none
    // only for an absent or unlisted action, and a dropped request is still a value.
    return mainRequest(body, std::nullopt, false).has_value();
}

std::optional<MainRequest> VoiceRequests::mainRequest(const BridgeBody &body, const std::optional<QUuid> &callID,
                                                      bool ending)
{
    const auto action = body.constFind(QStringLiteral("action"));
    if (action == body.constEnd() || !mainActions.contains(*action))
        return std::nullopt;
    // Starts as dropped. From here on, returning the untouched result means the message was a
    // voice action but must have no effect, which differs from none.
    MainRequest result;
    const QString &name = *action;
    if (name == QLatin1String("desktopVoiceOpen")) {
        if (!body.contains(QStringLiteral("request")))
            return result;
        result.kind = MainRequest::Kind::open;
        result.request = body.value(QStringLiteral("request"));
        if (body.contains(QStringLiteral("origin")))
            result.origin = body.value(QStringLiteral("origin"));
        return result;
    }
    if (name == QLatin1String("desktopVoiceRequestState")) {
        result.kind = MainRequest::Kind::requestState;
        return result;
    }
    if (name == QLatin1String("desktopVoiceContext")) {
        const auto source = body.constFind(QStringLiteral("source"));
        // The source must parse as an object within the byte limit, but its kind and id are not
        // checked here. The text is passed on as it came.
        if (source == body.constEnd() || !jsonObject(*source, maxContextBytes))
            return result;
        result.kind = MainRequest::Kind::context;
        result.context = *source;
        return result;
    }
    // Open, state and context requests have returned by now, so they work without naming a call.
    // End, mute, retry and voice must name the current one, which keeps a late message about an
    // earlier call from acting on its successor.
    if (!callMatches(body, callID))
        return result;
    if (name == QLatin1String("desktopVoiceEnd")) {
        result.kind = MainRequest::Kind::end;
        return result;
    }
    // Stands after the end branch on purpose: a repeated end still gets through while the call is
    // ending, but mute, retry and voice are dropped.
    if (ending)
        return result;
    if (name == QLatin1String("desktopVoiceMute") || name == QLatin1String("desktopVoiceRetry")) {
        result.kind = MainRequest::Kind::command;
        result.command = name == QLatin1String("desktopVoiceMute") ? QStringLiteral("mute") : QStringLiteral("retry");
        return result;
    }
    const auto voice = body.constFind(QStringLiteral("voice"));
    if (voice == body.constEnd() || !isVoiceName(*voice))
        return result;
    result.kind = MainRequest::Kind::command;
    result.command = QStringLiteral("voice");
    result.voice = *voice;
    return result;
}

std::optional<QJsonObject> VoiceRequests::validRequest(const QString &text)
{
    const auto object = jsonObject(text, maxRequestBytes);
    if (!object)
        return std::nullopt;
    const QJsonValue source = object->value(QStringLiteral("source"));
    if (!source.isObject() || !validSource(source.toObject()))
        return std::nullopt;
    if (!object->value(QStringLiteral("autoStart")).isBool())
        return std::nullopt;
    static const QSet<QString> allowed{QStringLiteral("source"), QStringLiteral("autoStart"),
                                       QStringLiteral("invitationId"), QStringLiteral("topic")};
    // A subset test: optional keys may be absent, but one unknown key refuses the request. The two
    // required keys were proven present above, because an absent value is neither an object nor a
    // bool.
    if (!allowed.contains(keysOf(*object)))
        return std::nullopt;
    if (object->contains(QStringLiteral("invitationId"))
        && !isStringWithin(object->value(QStringLiteral("invitationId")), 1, 100))
        return std::nullopt;
    if (object->contains(QStringLiteral("topic")) && !isStringWithin(object->value(QStringLiteral("topic")), 0, 2000))
        return std::nullopt;
    return object;
}

bool VoiceRequests::validSource(const QJsonObject &source)
{
    const QJsonValue kind = source.value(QStringLiteral("kind"));
    if (!kind.isString())
        return false;
    const QString k = kind.toString();
    if (k == QLatin1String("coordinator"))
        return keysOf(source) == QSet<QString>{QStringLiteral("kind")};
    // Each remaining kind has exactly one id key. A channel with a documentId, or with both
    // channelId and documentId, fails the set comparison below.
    QString key;
    if (k == QLatin1String("channel"))
        key = QStringLiteral("channelId");
    else if (k == QLatin1String("document"))
        key = QStringLiteral("documentId");
    else if (k == QLatin1String("routine"))
        key = QStringLiteral("agentId");
    else if (k == QLatin1String("session"))
        key = QStringLiteral("sessionId");
    else
        return false;
    if (keysOf(source) != QSet<QString>{QStringLiteral("kind"), key})
        return false;
    const QJsonValue id = source.value(key);
    if (!isStringWithin(id, 1, 100))
        return false;
    // Only a channel's id has to be a UUID; for the other kinds 1 to 100 characters are enough.
    return k != QLatin1String("channel") || isUuidText(id.toString());
}

bool VoiceRequests::validOrigin(const QJsonValue &origin)
{
    if (!origin.isString())
        return false;
    const QString o = origin.toString();
    return o == QLatin1String("dialog") || o == QLatin1String("coordinator-rail") || o == QLatin1String("composer");
}

// Unlike validRequest and validFeed, this does not compare the key set, so unknown keys pass and
// remain in the returned object. Source, origin and connectionState are checked only when present.
std::optional<QJsonObject> VoiceRequests::validState(const QString &text)
{
    const auto object = jsonObject(text, maxStateBytes);
    if (!object)
        return std::nullopt;
    const QJsonValue callId = object->value(QStringLiteral("callId"));
    if (!callId.isString() || !isUuidText(callId.toString()))
        return std::nullopt;
    if (!object->value(QStringLiteral("live")).isBool() || !object->value(QStringLiteral("muted")).isBool())
        return std::nullopt;
    if (object->contains(QStringLiteral("source"))) {
        const QJsonValue source = object->value(QStringLiteral("source"));
        if (!source.isObject() || !validSource(source.toObject()))
            return std::nullopt;
    }
    if (object->contains(QStringLiteral("origin")) && !validOrigin(object->value(QStringLiteral("origin"))))
        return std::nullopt;
    if (object->contains(QStringLiteral("connectionState"))) {
        static const QStringList states{QStringLiteral("connecting"), QStringLiteral("listening"),
                                        QStringLiteral("thinking"), QStringLiteral("speaking"),
                                        QStringLiteral("ended")};
        const QJsonValue state = object->value(QStringLiteral("connectionState"));
        if (!state.isString() || !states.contains(state.toString()))
            return std::nullopt;
    }
    return object;
}

std::optional<QJsonObject> VoiceRequests::validFeed(const QString &text)
{
    const auto object = jsonObject(text, maxFeedBytes);
    if (!object)
        return std::nullopt;
    const QJsonValue callId = object->value(QStringLiteral("callId"));
    if (!callId.isString() || !isUuidText(callId.toString()))
        return std::nullopt;
    if (!isStringWithin(object->value(QStringLiteral("status")), 0, 200))
        return std::nullopt;
    const QJsonValue transcript = object->value(QStringLiteral("transcript"));
    if (!transcript.isArray() || transcript.toArray().size() > 6)
        return std::nullopt;
    // All entries are checked to be objects first, since toObject() further down would turn
    // anything else into an empty object.
    for (const QJsonValue &entry : transcript.toArray())
        if (!entry.isObject())
            return std::nullopt;
    if (!isStringWithin(object->value(QStringLiteral("voice")), 1, 32))
        return std::nullopt;
    for (const char *flag : {"voiceSaveError", "voiceLocked", "canRetry"})
        if (!object->value(QLatin1String(flag)).isBool())
            return std::nullopt;
    static const QSet<QString> feedKeys{QStringLiteral("callId"),         QStringLiteral("status"),
                                        QStringLiteral("transcript"),     QStringLiteral("error"),
                                        QStringLiteral("voice"),          QStringLiteral("voiceSaveError"),
                                        QStringLiteral("voiceLocked"),    QStringLiteral("canRetry")};
    // Equality, not a subset: all eight keys must be there. A feed without an error therefore
    // still carries the key, with null as its value.
    if (keysOf(*object) != feedKeys)
        return std::nullopt;
    const QJsonValue error = object->value(QStringLiteral("error"));
    if (!error.isNull() && !isStringWithin(error, 0, 500))
        return std::nullopt;
    static const QSet<QString> entryKeys{QStringLiteral("id"), QStringLiteral("role"), QStringLiteral("text")};
    for (const QJsonValue &value : transcript.toArray()) {
        const QJsonObject entry = value.toObject();
        if (!isStringWithin(entry.value(QStringLiteral("id")), 1, 100))
            return std::nullopt;
        const QJsonValue role = entry.value(QStringLiteral("role"));
        if (role != QJsonValue(QStringLiteral("user")) && role != QJsonValue(QStringLiteral("assistant")))
            return std::nullopt;
        // The key comparison refuses extra fields in an entry. Text may be empty, while the id
        // needs at least one character.
        if (!isStringWithin(entry.value(QStringLiteral("text")), 0, 2000) || keysOf(entry) != entryKeys)
            return std::nullopt;
    }
    return object;
}

std::optional<double> VoiceRequests::validLevel(const QString &text)
{
    const auto level = parseDecimal(text);
    // Values outside the range are refused, not clamped: 1.2 gives none, 1.0 is returned.
    if (!level || *level < 0.0 || *level > 1.0)
        return std::nullopt;
    return level;
}

std::optional<QList<QRectF>> VoiceRequests::validRegions(const std::optional<QString> &text)
{
    // The limit is measured in UTF-8 bytes, not in QString's UTF-16 units. Absent text gives none,
    // whereas an empty array gives an empty list, so callers can tell the two apart.
    if (!text || text->toUtf8().size() > maxRegionsBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() > maxRegions)
        return std::nullopt;
    QList<QRectF> regions;
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject region = value.toObject();
        double numbers[4];
        int i = 0;
        // The order of these keys fixes the indexes used below: 0 is x, 1 is y, 2 is width, 3 is
        // height.
        for (const char *key : {"x", "y", "width", "height"}) {
            const QJsonValue v = region.value(QLatin1String(key));
            if (!v.isDouble() || !std::isfinite(v.toDouble()))
                return std::nullopt;
            numbers[i++] = v.toDouble();
        }
        // Two finite numbers can still overflow when added: x 1e308 with width 1e308 gives
        // infinity, so the right and bottom edges are tested too. Zero sizes and negative
        // positions pass; negative sizes do not.
        if (!std::isfinite(numbers[0] + numbers[2]) || !std::isfinite(numbers[1] + numbers[3]) || numbers[2] < 0
            || numbers[3] < 0)
            return std::nullopt;
        regions.append(QRectF(numbers[0], numbers[1], numbers[2], numbers[3]));
    }
    return regions;
}

bool VoiceRequests::isInternalPath(const QString &path, const QUrl &webOrigin)
{
    // The leading slash ends the host part when the path is appended to the origin. Without it, a
    // text such as ".other" would lengthen the host name instead of starting a path. Browsers read
    // a backslash in web URLs as a slash, hence its refusal.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")) || path.contains(QLatin1Char('\\')))
        return false;
    // Joins the path to the bare origin, parses the result again and compares scheme, host and
    // port with the origin's. A query or fragment within the path is allowed. With no explicit
    // port both sides give -1 and match.
    const QUrl url(webOrigin.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) + path);
    return url.isValid() && url.scheme() == webOrigin.scheme() && url.host() == webOrigin.host()
        && url.port() == webOrigin.port();
}

} // namespace zelm::voice
