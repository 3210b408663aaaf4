#pragma once

#include <QString>

#include <optional>

namespace zelm::webview {

// The stored app theme ("system", "light" or "dark"). Main thread.
class ThemeBridge {
public:
    virtual ~ThemeBridge() = default;

    // The page's choice; anything but the three words is refused.
    virtual void store(const QString &theme) = 0;
    virtual std::optional<QString> stored() const = 0;
};

} // namespace zelm::webview
