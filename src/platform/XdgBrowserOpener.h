#pragma once

#include "platform/BrowserOpener.h"

#include <QString>

namespace zelm::platform {

// Hands http and https addresses to xdg-open, which starts the user's
// default browser. Other schemes are refused: this opener only ever shows
// web pages.
class XdgBrowserOpener final : public BrowserOpener {
public:
    explicit XdgBrowserOpener(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}

    bool open(const QUrl &url) override;

    static bool isWebAddress(const QUrl &url);

private:
    QString m_program;
};

} // namespace zelm::platform
