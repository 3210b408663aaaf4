/*
 * Reduces a URL to loggable text, testing for empty first because an empty QUrl is also invalid.
 */
#include "webview/policy/LoggableUrl.h"

namespace zelm::webview {

QString loggableURL(const QUrl &url)
{
    if (url.isEmpty())
        return {};
    if (!url.isValid())
        return QStringLiteral("<invalid url>");
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

} // namespace zelm::webview
