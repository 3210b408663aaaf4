#pragma once

#include "platform/BrowserOpener.h"

#include <QString>

namespace zelm::platform {

// Hands http and https addresses to xdg-open, which starts the user's
// default browser. Other schemes are refused: this opener only ever shows
// web pages. xdg-open's own output (it repeats the address) goes through
// the logger, never to our stderr; its failing exit status is reported.
class XdgBrowserOpener final : public BrowserOpener {
public:
    explicit XdgBrowserOpener(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}

    bool open(const QUrl &url) override;
    bool openReportingFailure(const QUrl &url, std::function<void()> failedLater) override;

    static bool isWebAddress(const QUrl &url);

private:
    QString m_program;
};

} // namespace zelm::platform
