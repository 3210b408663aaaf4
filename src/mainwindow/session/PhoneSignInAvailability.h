#pragma once

#include "core/Coro.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace zelm::platform {
class HttpClient;
}

namespace zelm::mainwindow {

// Whether the sign-in screen offers sign-in by phone: the service's roll-out
// document on the web application's origin, combined with a bucket drawn
// once per process. Every failure answers false. Main thread.
class PhoneSignInAvailability {
public:
    PhoneSignInAvailability() = delete;

    static inline const QString rolloutPath = QStringLiteral("/api/text-signup/rollout");

    // 0 to 99, drawn on first use and kept for the process.
    static int sessionBucket();

    // Over the shared HTTP client, the web origin of the build and the
    // process's bucket.
    static QCoro::Task<bool> isAvailable(CancellationToken cancel = {});
    // A GET of `webAppBase` + rolloutPath, 5 s limit, no cookies, no
    // credentials; `bucket` is asked only when the document allows the
    // roll-out.
    static QCoro::Task<bool> isAvailable(platform::HttpClient &http, QUrl webAppBase, std::function<int()> bucket,
                                         CancellationToken cancel = {});

    // The decision on a 200 body.
    static bool allows(const QByteArray &body, const std::function<int()> &bucket);
};

} // namespace zelm::mainwindow
