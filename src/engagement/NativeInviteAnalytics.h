#pragma once

#include "core/TaskGuard.h"
#include "core/MissingDependencies.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace zelm {
class Scheduler;
}
namespace zelm::realtime {
class ConvexClient;
}
namespace zelm::auth {
class ZelmAuthProvider;
class ZelmConvexAuthOperations;
struct ZelmAuthPublicationLifetime;
}

namespace zelm::telemetry {

// Tags the web app's invite pages with where the invitation started
// ("invite_source") and tells the backend that the entry point was clicked,
// so a resulting invitation can be attributed. Main thread.
class NativeInviteAnalytics {
public:
    enum class Source { NativeNavigation, NativeSettings, People, PersonCard };
    static QString sourceText(Source source);
    // "personal_invite_page" or "legacy_share" for an invite page's path;
    // none for any other path.
    static std::optional<QString> experienceFor(const QString &path);

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        auth::ZelmAuthProvider *provider = nullptr;
        auth::ZelmConvexAuthOperations *operations = nullptr;
        // The shared backend client of the moment.
        std::function<realtime::ConvexClient &()> currentClient;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("NativeInviteAnalytics"))
                .require("scheduler", scheduler)
                .require("provider", provider)
                .require("operations", operations)
                .require("currentClient", currentClient)
                .names();
        }
    };

    explicit NativeInviteAnalytics(Dependencies dependencies);
    NativeInviteAnalytics(const NativeInviteAnalytics &) = delete;
    NativeInviteAnalytics &operator=(const NativeInviteAnalytics &) = delete;

    // Over the app's provider, its operations and the shared client.
    static NativeInviteAnalytics &shared();

    // The in-app path to open: an invite page gains "invite_source" and its
    // click is reported in the background; anything else (an absolute
    // address, another path, an address already attributed) comes back
    // unchanged and is not reported.
    QString route(const QString &path, Source source);

private:
    QCoro::Task<void> report(QString experience, QString source, auth::ZelmAuthPublicationLifetime lifetime,
                             realtime::ConvexClient *client);

    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::telemetry
