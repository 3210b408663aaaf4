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

    // Hands a mailto: or tel: address to the desktop's handler for it (the
    // user's mail or telephony application). False for any other address
    // or when no handler could be started; refusing is the default.
    virtual bool openWithDesktopHandler(const QUrl &url)
    {
        (void)url;
        return false;
    }

    // xdg-open, for http and https addresses (and mailto: and tel: to the
    // desktop's handlers) only.
    static BrowserOpener &shared();
};

} // namespace zelm::platform
