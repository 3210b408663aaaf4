#pragma once

#include "platform/BrowserOpener.h"

#include <QString>

namespace zelm::platform {

// Hands http and https addresses to xdg-open, which starts the user's
// default browser, and mailto: and tel: addresses (openWithDesktopHandler)
// to xdg-open, which starts the desktop's handler for them. Other schemes
// are refused. xdg-open's own output (it repeats the address) goes through
// the logger, never to our stderr; its failing exit status is reported.
class XdgBrowserOpener final : public BrowserOpener {
public:
    explicit XdgBrowserOpener(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}

    bool open(const QUrl &url) override;
    bool openReportingFailure(const QUrl &url, std::function<void()> failedLater) override;
    bool openWithDesktopHandler(const QUrl &url) override;

    static bool isWebAddress(const QUrl &url);
    // A mailto: or tel: address with something after the colon.
    static bool isDesktopHandlerAddress(const QUrl &url);

private:
    // xdg-open with its output routed to the log and its failure reported.
    bool start(const QUrl &url, std::function<void()> failedLater);

    QString m_program;
};

} // namespace zelm::platform
