#pragma once

#include "webview/tab/TabSession.h"

#include <QString>

#include <optional>
#include <utility>

namespace zelm::test {

// The tabs' session, signed in with a fixed bearer.
class SignedInTabSession final : public webview::TabSession {
public:
    explicit SignedInTabSession(QString bearer) : m_bearer(std::move(bearer)) {}

    std::optional<QString> token() const override { return m_bearer; }
    bool signedIn() const override { return true; }

private:
    QString m_bearer;
};

} // namespace zelm::test
