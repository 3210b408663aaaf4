#pragma once

#include <QUrl>

namespace zelm::platform {

// Opens an address in the user's default web browser.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when no browser could be started for the address.
    virtual bool open(const QUrl &url) = 0;

    // xdg-open, for http and https addresses only.
    static BrowserOpener &shared();
};

} // namespace zelm::platform
