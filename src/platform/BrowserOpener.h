#pragma once

#include <QUrl>

#include <functional>

namespace zelm::platform {

// Opens an address in the user's default web browser.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when no browser could be started for the address.
    virtual bool open(const QUrl &url) = 0;
    // As open(); when the opener was started but then reports that it
    // failed, `failedLater` runs on the main thread. Openers that cannot
    // tell never call it.
    virtual bool openReportingFailure(const QUrl &url, std::function<void()> failedLater)
    {
        (void)failedLater;
        return open(url);
    }

    // xdg-open, for http and https addresses only.
    static BrowserOpener &shared();
};

} // namespace zelm::platform
