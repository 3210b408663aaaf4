/*
 * Turns the text fields of one page message into a checked update for the window and view. The
 * window colour and the drag regions are required, so a bad value in either refuses the whole
 * message; the toolbar centre and the content colour fall back instead. The update is returned
 * only once these checks are done, so a refused message leaves nothing half applied.
 */
#include "webview/bridge/DesktopChrome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace zelm::webview {
namespace {

std::optional<double> unitComponent(const BridgeBody &body, const QString &key)
{
    const auto value = parseFiniteNumber(body.value(key));
    if (!value || *value < 0.0 || *value > 1.0)
        return std::nullopt;
    return value;
}

std::optional<QColor> unitColor(const BridgeBody &body, const QString &r, const QString &g, const QString &b)
{
    const auto red = unitComponent(body, r);
    const auto green = unitComponent(body, g);
    const auto blue = unitComponent(body, b);
    if (!red || !green || !blue)
        return std::nullopt;
    return QColor::fromRgbF(float(*red), float(*green), float(*blue), 1.0f);
}

// {x, y, width, height}: all numbers, finite, not negative, with finite ends.
std::optional<QRectF> dragRegion(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    double parts[4];
    const char *keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue part = object.value(QLatin1String(keys[i]));
        if (!part.isDouble())
            return std::nullopt;
        parts[i] = part.toDouble();
        if (!std::isfinite(parts[i]) || parts[i] < 0.0)
            return std::nullopt;
    }
    // Two finite numbers can still add up to infinity: x and width of 1e308 each pass the checks
    // above and fail here.
    if (!std::isfinite(parts[0] + parts[2]) || !std::isfinite(parts[1] + parts[3]))
        return std::nullopt;
    return QRectF(parts[0], parts[1], parts[2], parts[3]);
}

} // namespace

std::optional<double> parseFiniteNumber(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || text.trimmed() != text || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<DesktopChromeUpdate> parseDesktopChrome(const BridgeBody &body, const QSizeF &viewBounds)
{
    // Checked before "glass" is looked at, so a glass message also needs a valid red, green and
    // blue.
    const auto window = unitColor(body, QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue"));
    if (!window)
        return std::nullopt;

    const auto regionsText = body.constFind(QStringLiteral("regions"));
    if (regionsText == body.constEnd())
        return std::nullopt;
    const QByteArray bytes = regionsText->toUtf8();
    // The limit counts UTF-8 bytes, not characters, and applies before the JSON is parsed.
    if (bytes.size() > maxDragRegionsBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    if (array.size() > maxDragRegions)
        return std::nullopt;

    DesktopChromeUpdate update;
    const QRectF bounds(QPointF(0, 0), viewBounds);
    for (const QJsonValue &value : array) {
        const auto region = dragRegion(value);
        if (!region)
            return std::nullopt;
        // In a view 800 wide, a region at x 700 with width 200 keeps 100. One wholly outside is
        // skipped, while a malformed one refuses the message.
        const QRectF clipped = region->intersected(bounds);
        if (!clipped.isEmpty())
            update.dragRegions.append(clipped);
    }

    if (const auto centre = parseFiniteNumber(body.value(QStringLiteral("toolbarCenterY")));
        centre && *centre >= 16.0 && *centre <= 32.0)
        update.toolbarCenterY = centre;

    if (body.value(QStringLiteral("glass")) == QStringLiteral("true")) {
        update.glass = true;
        update.windowColor = QColor(Qt::transparent);
        update.contentColor = QColor(Qt::transparent);
        return update;
    }
    update.windowColor = *window;
    // One missing or invalid content component replaces the whole content colour with the window
    // colour; the two are never mixed.
    update.contentColor =
        unitColor(body, QStringLiteral("contentRed"), QStringLiteral("contentGreen"), QStringLiteral("contentBlue"))
            .value_or(*window);
    return update;
}

} // namespace zelm::webview
