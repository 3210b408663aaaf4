#pragma once

// The web session's hand-over against the stand-in web application: the
// app's token client (its ServiceRoot instance, made here) asks the
// stand-in for hand-off tokens as the signed-in "user-1", and the web
// authentication on the stand-in's origin puts the cookies it answers into
// the app's web profile, as the live one does on the build's origin.
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "auth/HandoffTokenClient.h"
#include "auth/websession/WebAuthService.h"
#include "core/ServiceRoot.h"
#include "platform/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace zelm::test {

inline QCoro::Task<std::optional<QString>> backendTokenOf(QString token)
{
    co_return token;
}

inline QCoro::Task<void> keepBackendToken()
{
    co_return;
}

inline std::unique_ptr<auth::WebAuthService> standInHandover(const standin::StandInWebApp &web)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString token = standin::StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 3600);
    const QString deployment = web.backend().deploymentUrl().toString();
    ServiceRoot::current().instance<auth::HandoffTokenClient>([&deployment, token] {
        return std::make_unique<auth::HandoffTokenClient>(
            deployment, [token] { return backendTokenOf(token); }, [] { return keepBackendToken(); },
            platform::HttpClient::shared());
    });
    return std::make_unique<auth::WebAuthService>(web.origin().toString(QUrl::FullyEncoded),
                                                  auth::WebAuthService::Dependencies::live(),
                                                  platform::HttpClient::shared());
}

} // namespace zelm::test
