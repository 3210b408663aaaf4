#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zelm::webview {

// The permission actions of the page ("checkAccessibility", ...). Main thread.
class PermissionsBridge {
public:
    virtual ~PermissionsBridge() = default;

    // The reply to `action`; none for an action that is not a permission one.
    virtual std::optional<QJsonObject> handle(const QString &action) = 0;
};

} // namespace zelm::webview
