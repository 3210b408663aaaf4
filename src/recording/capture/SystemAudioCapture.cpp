/*
 * Opens a monitor stream on the system's output, hands its samples to a replaceable hook, and
 * brings the stream back after the sound server ends it. Both startCapture and reconnect obtain
 * their stream from openStream, which ties it to a generation number. An end reported by a stream
 * is queued to the main thread, where streamEnded drops the stream and arms a timer; reconnect
 * then retries until a stream starts or stopCapture clears m_interrupted.
 */
#include "recording/capture/SystemAudioCapture.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace zelm::recording {

namespace {

const Logger logger("recording");

} // namespace

using telemetry::printLine;

SystemAudioCapture::SystemAudioCapture(platform::AudioDevices *devices, telemetry::CrashReporter *crashReporter,
                                       Scheduler *scheduler, QObject *parent)
    : QObject(parent)
    , m_devices(devices ? devices : &platform::AudioDevices::system())
    , m_crashReporter(crashReporter ? crashReporter : &telemetry::CrashReporter::shared())
    , m_reconnect(scheduler ? *scheduler : Scheduler::system())
{
}

SystemAudioCapture::~SystemAudioCapture()
{
    if (m_stream)
        m_stream->stop();
}

std::unique_ptr<platform::AudioCaptureStream> SystemAudioCapture::openStream(QString *error)
{
    // The sample callback shares ownership of the slot and does not capture this object, so
    // replacing or clearing the hook takes effect on a running stream.
    auto hook = m_hook;
    QPointer<SystemAudioCapture> self(this);
    // Raised before the attempt, so a failed opening also makes the ends of earlier streams out of
    // date.
    const quint64 generation = ++m_generation;
    auto stream = m_devices->openOutputMonitor(
        [hook](const float *samples, qsizetype frames) { hook->call(samples, frames); },
        [self, generation](const QString &message) {
            printLine(QStringLiteral("[SystemAudioCapture] Stream stopped with error: ") + message);
            // Posted to the application object, since this one may be gone by then; the QPointer
            // is tested only when the call runs on the main thread.
            QMetaObject::invokeMethod(qApp,
                                      guarded(logger, "SystemAudioCapture::streamEnded",
                                              [self, generation, message] {
                                                  if (self)
                                                      self->streamEnded(generation, message);
                                              }),
                                      Qt::QueuedConnection);
        });
    if (!stream->start(error)) {
        stream->stop();
        return nullptr;
    }
    return stream;
}

void SystemAudioCapture::startCapture()
{
    if (m_capturing)
        return;
    QString error;
    std::unique_ptr<platform::AudioCaptureStream> stream = openStream(&error);
    if (!stream)
        throw SystemAudioCaptureError(error);
    // Reached only with a started stream, so a throw above leaves m_stream and m_capturing as they
    // were.
    m_stream = std::move(stream);
    setCapturing(true);
    printLine(QStringLiteral("[SystemAudioCapture] Started system audio capture"));
    breadcrumb(QStringLiteral("System audio capture started"));
}

void SystemAudioCapture::stopCapture()
{
    // The timer goes first, so no reconnection can follow a stop.
    m_reconnect.stop();
    const bool wasInterrupted = std::exchange(m_interrupted, false);
    if (!m_stream || !m_capturing) {
        // Waiting for the server: that ends here too.
        if (wasInterrupted)
            m_hook->set({});
        return;
    }
    m_stream->stop();
    m_stream.reset();
    setCapturing(false);
    m_hook->set({});
    printLine(QStringLiteral("[SystemAudioCapture] Stopped system audio capture"));
    breadcrumb(QStringLiteral("System audio capture stopped"));
}

void SystemAudioCapture::streamEnded(quint64 generation, const QString &error)
{
    // An end queued by stream 1 is dropped once stream 2 has been tried. The null test covers an
    // end queued just before stopCapture, when the generation still matches but the stream is
    // gone.
    if (generation != m_generation || !m_stream)
        return;
    // The hook stays for the stream that comes back.
    m_stream->stop();
    m_stream.reset();
    setCapturing(false);
    // Set before the signal: a slot that calls stopCapture clears it again, and the timer armed
    // below then finds nothing to do in reconnect.
    m_interrupted = true;
    breadcrumb(QStringLiteral("System audio capture interrupted"));
    Q_EMIT interrupted(error);
    m_reconnect.start(reconnectInterval, guarded(logger, "SystemAudioCapture::reconnect", [this] { reconnect(); }));
}

void SystemAudioCapture::reconnect()
{
    if (!m_interrupted || m_stream)
        return;
    QString error;
    std::unique_ptr<platform::AudioCaptureStream> stream = openStream(&error);
    if (!stream) {
        // A failed try emits nothing and keeps m_interrupted set, so listeners hear of one
        // interruption however many tries it takes.
        m_reconnect.start(reconnectInterval, guarded(logger, "SystemAudioCapture::reconnect", [this] { reconnect(); }));
        return;
    }
    // State is complete before `restored` goes out, so its slots already see isCapturing() as
    // true.
    m_stream = std::move(stream);
    m_interrupted = false;
    setCapturing(true);
    printLine(QStringLiteral("[SystemAudioCapture] System audio capture reconnected"));
    breadcrumb(QStringLiteral("System audio capture reconnected"));
    Q_EMIT restored();
}

void SystemAudioCapture::setOnAudioBuffer(BufferHook hook)
{
    m_hook->set(std::move(hook));
}

bool SystemAudioCapture::hasOnAudioBuffer() const
{
    return m_hook->isSet();
}

void SystemAudioCapture::setCapturing(bool capturing)
{
    if (m_capturing == capturing)
        return;
    m_capturing = capturing;
    Q_EMIT isCapturingChanged(capturing);
}

void SystemAudioCapture::breadcrumb(const QString &message)
{
    telemetry::Breadcrumb crumb;
    crumb.level = telemetry::Breadcrumb::Level::Info;
    crumb.category = QStringLiteral("recording");
    crumb.message = message;
    m_crashReporter->addBreadcrumb(crumb);
}

} // namespace zelm::recording

#include "moc_SystemAudioCapture.cpp"
