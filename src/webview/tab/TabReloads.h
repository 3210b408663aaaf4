#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QWebEngineView;

namespace zelm::webview {

// The reload coordinator, for reloads a tab may put off until they do no
// harm. Main thread.
class TabReloads {
public:
    virtual ~TabReloads() = default;

    // Asks for an optional reload of `view`'s document; `reload` runs with
    // the coordinator's reason once it decides, if `isCurrent` still holds.
    virtual void requestOptional(QWebEngineView *view, const QString &documentID, const QString &reason,
                                 std::function<bool()> isCurrent,
                                 std::function<void(std::optional<QImage>)> retainSnapshot,
                                 std::function<void(const QString &reason)> reload) = 0;
    virtual void cancelOptional(QWebEngineView *view) = 0;
    virtual void recordWebIntent(const QString &documentID, const QString &reason) = 0;
};

} // namespace zelm::webview
