#pragma once

#include "webview/bridge/BridgeMessage.h"

#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace zelm::voice {

using webview::BridgeBody;

// What the main web application asks of the voice panel.
struct MainRequest {
    enum class Kind { open, context, command, requestState, end, dropped };
    Kind kind = Kind::dropped;
    // open: the request text (not yet validated) and the origin.
    QString request;
    std::optional<QString> origin;
    // context: the source text.
    QString context;
    // command: "mute", "retry" or "voice"; voice only with "voice".
    QString command;
    std::optional<QString> voice;

    bool operator==(const MainRequest &) const = default;
};

// Validation of the messages that cross between the pages and the call.
// Pure: reads only its arguments.
class VoiceRequests {
public:
    // The body names one of the seven main-page voice actions (also those
    // that would be dropped).
    static bool handlesMainMessage(const BridgeBody &body);
    // None when the body is not a voice request.
    static std::optional<MainRequest> mainRequest(const BridgeBody &body, const std::optional<QUuid> &callID,
                                                  bool ending);

    static std::optional<QJsonObject> validRequest(const QString &text);
    static bool validSource(const QJsonObject &source);
    static bool validOrigin(const QJsonValue &origin);
    static std::optional<QJsonObject> validState(const QString &text);
    static std::optional<QJsonObject> validFeed(const QString &text);
    // A level of 0 to 1 (both included) in the whole text.
    static std::optional<double> validLevel(const QString &text);
    // The page's interactive regions; none on any fault.
    static std::optional<QList<QRectF>> validRegions(const std::optional<QString> &text);
    // A path of the web application: one leading slash, no backslash.
    static bool isInternalPath(const QString &path, const QUrl &webOrigin);

    static constexpr qsizetype maxRequestBytes = 8192;
    static constexpr qsizetype maxContextBytes = 1024;
    static constexpr qsizetype maxStateBytes = 2048;
    static constexpr qsizetype maxFeedBytes = 65536;
    static constexpr qsizetype maxRegionsBytes = 65536;
    static constexpr qsizetype maxRegions = 512;
};

} // namespace zelm::voice
