/*
 * Keeps at most one version check running for the root model and turns its answers into model and
 * service state. The callbacks use this and the model, and belong to the check in m_check, which
 * restart() replaces and stop() destroys.
 */
#include "mainwindow/session/RootVersionGate.h"

#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/session/VersionCheckSubscription.h"
#include "telemetry/CrashReporter.h"

namespace zelm::mainwindow {

RootVersionGate::RootVersionGate(RootViewModel &model) : m_model(model) {}

RootVersionGate::~RootVersionGate() = default;

void RootVersionGate::stop() { m_check.reset(); }

void RootVersionGate::restart()
{
    m_check.reset();
    RootServices &services = m_model.services();
    VersionCheckSubscription::Callbacks callbacks;
    callbacks.onValue = [this, &services](const DesktopVersionCheckResult &value) {
        m_model.setVersionSupported(value.supported);
        // An answer without the flag counts as attribution not supported.
        const bool attribution = value.nativeAnalyticsAttributionSupported.value_or(false);
        services.setAttributionSupported(attribution);
        services.refreshWebViewForegroundSession();
        if (attribution)
            m_model.m_postSignIn.persistPendingForegrounds();
    };
    callbacks.onError = [this, &services](const QString &error) {
        services.log(QStringLiteral("Version check subscribe error: ") + error, RootServices::LogLevel::Warn,
                     QStringLiteral("version"), {});
        m_model.breadcrumb(int(telemetry::Breadcrumb::Level::Warning), QStringLiteral("version"),
                           QStringLiteral("Version check subscription failed (fail-open)"));
    };
    // The test asks whether the optional holds an answer, not what the answer is: with none yet
    // the version becomes supported, while an earlier true or false stays as it was.
    callbacks.onEnded = [this] {
        if (!m_model.isVersionSupported())
            m_model.setVersionSupported(true);
    };
    m_check = std::make_unique<VersionCheckSubscription>(services, std::move(callbacks));
    m_check->start();
}

} // namespace zelm::mainwindow
