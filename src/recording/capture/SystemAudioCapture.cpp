#include "recording/capture/SystemAudioCapture.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace zelm::recording {

namespace {

const Logger logger("recording");

} // namespace

using telemetry::printLine;

SystemAudioCapture::SystemAudioCapture(platform::AudioDevices *devices, telemetry::CrashReporter *crashReporter,
                                       QObject *parent)
    : QObject(parent)
    , m_devices(devices ? devices : &platform::AudioDevices::system())
    , m_crashReporter(crashReporter ? crashReporter : &telemetry::CrashReporter::shared())
{
}

SystemAudioCapture::~SystemAudioCapture()
{
    if (m_stream)
        m_stream->stop();
}

void SystemAudioCapture::startCapture()
{
    if (m_capturing)
        return;
    auto hook = m_hook;
    QPointer<SystemAudioCapture> self(this);
    auto stream = m_devices->openOutputMonitor(
        [hook](const float *samples, qsizetype frames) { hook->call(samples, frames); },
        [self](const QString &error) {
            printLine(QStringLiteral("[SystemAudioCapture] Stream stopped with error: ") + error);
            QMetaObject::invokeMethod(qApp,
                                      guarded(logger, "SystemAudioCapture::streamEnded",
                                              [self] {
                                                  if (self)
                                                      self->streamEnded();
                                              }),
                                      Qt::QueuedConnection);
        });
    QString error;
    if (!stream->start(&error)) {
        stream->stop();
        throw SystemAudioCaptureError(error);
    }
    m_stream = std::move(stream);
    setCapturing(true);
    printLine(QStringLiteral("[SystemAudioCapture] Started system audio capture"));
    breadcrumb(QStringLiteral("System audio capture started"));
}

void SystemAudioCapture::stopCapture()
{
    if (!m_stream || !m_capturing)
        return;
    m_stream->stop();
    m_stream.reset();
    setCapturing(false);
    m_hook->set({});
    printLine(QStringLiteral("[SystemAudioCapture] Stopped system audio capture"));
    breadcrumb(QStringLiteral("System audio capture stopped"));
}

void SystemAudioCapture::streamEnded()
{
    // The hook stays: the recording simply gets no more system audio.
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    setCapturing(false);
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
