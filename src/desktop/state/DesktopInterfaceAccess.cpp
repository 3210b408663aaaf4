/*
 * Decodes the signed-in user's document into the few flags that choose the interface, and answers
 * whether notifications may be shown. Decoding separates three outcomes: no document, a usable
 * document with or without flags, and a malformed one, which throws. Missing flags are no error
 * and read as off.
 */
#include "desktop/state/DesktopInterfaceAccess.h"

#include <stdexcept>

namespace zelm::desktop {

namespace {

// Absent or null reads as none; any other kind but an object is malformed.
const AnyCodable::Object *optionalObject(const AnyCodable *value, const char *what)
{
    if (!value || value->isNull())
        return nullptr;
    if (const auto *object = value->object())
        return object;
    throw std::invalid_argument(std::string(what) + " is not an object");
}

} // namespace

bool DesktopInterfaceAccess::notificationVisibility() const
{
    // Either level may be absent: a document without "authFlags", or flags without "betaFeatures".
    if (!authFlags || !authFlags->betaFeatures)
        return false;
    return authFlags->betaFeatures->value(QStringLiteral("notification_visibility"), false);
}

std::optional<DesktopInterfaceAccess> DesktopInterfaceAccess::decode(const AnyCodable &value)
{
    if (value.isNull())
        return std::nullopt;
    if (!value.object())
        throw std::invalid_argument("the user document is not an object");
    DesktopInterfaceAccess access;
    if (const auto *flags = optionalObject(value.find("authFlags"), "authFlags")) {
        AuthFlags decoded;
        // A missing key becomes a null pointer below, so it is treated like an explicit null.
        const auto found = flags->find("betaFeatures");
        if (const auto *features =
                optionalObject(found == flags->end() ? nullptr : &found->second, "authFlags.betaFeatures")) {
            QMap<QString, bool> map;
            for (const auto &[key, entry] : *features) {
                // With {"a": true, "b": 1} the map ends up holding just "a"; a skipped flag later
                // reads as its default, false.
                if (const auto on = entry.boolean())
                    map.insert(QString::fromStdString(key), *on);
            }
            decoded.betaFeatures = std::move(map);
        }
        access.authFlags = std::move(decoded);
    }
    return access;
}

} // namespace zelm::desktop
