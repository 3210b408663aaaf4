#pragma once

#include <QUrl>

namespace zelm::platform {

// Opens an address in the user's default web browser.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when no browser could be started for the address.
    virtual bool open(const QUrl &url) = 0;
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
