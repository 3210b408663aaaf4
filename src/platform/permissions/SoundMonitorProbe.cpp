#include "platform/permissions/SoundMonitorProbe.h"

#include "core/Logger.h"
#include "core/Worker.h"

#include <QDeadlineTimer>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace zelm::platform {

namespace {

const Logger logger("permissions");

struct SourceScan {
    bool done = false;
    bool foundMonitor = false;
};

void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata)
{
    auto *scan = static_cast<SourceScan *>(userdata);
    if (eol != 0) {
        scan->done = true;
        return;
    }
    if (info && info->monitor_of_sink != PA_INVALID_INDEX)
        scan->foundMonitor = true;
}

// One turn of the loop, waiting at most until `deadline`; false when the
// loop failed or the time is up.
bool turn(pa_mainloop *loop, const QDeadlineTimer &deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        return false;
    if (pa_mainloop_prepare(loop, int(left * 1000)) < 0)
        return false;
    if (pa_mainloop_poll(loop) < 0)
        return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

} // namespace

SoundMonitorProbe::SoundMonitorProbe(QByteArray server) : m_server(std::move(server)) {}

QCoro::Task<PermissionStatus> SoundMonitorProbe::check() const
{
    const QByteArray server = m_server;
    auto asking = onWorker([server] {
        QString error;
        const bool found = hasMonitorSource(server, &error);
        return std::make_pair(found, error);
    });
    const auto [found, error] = co_await asking;
    if (!found)
        logger.info(QStringLiteral("No monitor source for system audio: ") + error);
    co_return found ? PermissionStatus::granted : PermissionStatus::denied;
}

bool SoundMonitorProbe::hasMonitorSource(const QByteArray &server, QString *error)
{
    const QDeadlineTimer deadline(timeoutMs);
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), &pa_mainloop_free);
    if (!loop) {
        *error = QStringLiteral("no main loop");
        return false;
    }
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Zelm Assistant"), &pa_context_unref);
    if (!context) {
        *error = QStringLiteral("no context");
        return false;
    }
    // Never spawn a server of our own just to ask.
    if (pa_context_connect(context.get(), server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        *error = QString::fromUtf8(pa_strerror(pa_context_errno(context.get())));
        return false;
    }
    const auto disconnect = qScopeGuard([&] { pa_context_disconnect(context.get()); });
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            *error = QString::fromUtf8(pa_strerror(pa_context_errno(context.get())));
            return false;
        }
        if (!turn(loop.get(), deadline)) {
            *error = QStringLiteral("the sound server did not answer");
            return false;
        }
    }
    SourceScan scan;
    std::unique_ptr<pa_operation, decltype(&pa_operation_unref)> listing(
        pa_context_get_source_info_list(context.get(), &onSource, &scan), &pa_operation_unref);
    if (!listing) {
        *error = QString::fromUtf8(pa_strerror(pa_context_errno(context.get())));
        return false;
    }
    while (!scan.done) {
        if (!turn(loop.get(), deadline)) {
            *error = QStringLiteral("the sound server did not list its sources");
            return false;
        }
    }
    if (!scan.foundMonitor)
        *error = QStringLiteral("the sound server has no output monitor");
    return scan.foundMonitor;
}

} // namespace zelm::platform
