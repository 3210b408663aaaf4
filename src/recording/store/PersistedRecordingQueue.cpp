/*
 * Reads the recording queue from the user defaults and writes it back without losing what it could
 * not read. Single unreadable elements travel with the caller from load to write, while a wholly
 * unreadable value is held in m_setAsideOnWrite until the first write. load must therefore run
 * before write, or such a value would be overwritten unseen.
 */
#include "recording/store/PersistedRecordingQueue.h"

#include "core/Logger.h"
#include "core/UserDefaults.h"
#include "recording/store/RecordingQueueCodec.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

namespace zelm::recording {

namespace {

const Logger logger("recording");

void queuePrint(const QString &text) { telemetry::printLine(QStringLiteral("[LocalRecordingStore] ") + text); }

} // namespace

PersistedRecordingQueue::PersistedRecordingQueue(UserDefaults *defaults, telemetry::CrashReporter *crashReporter)
    : m_defaults(defaults), m_crashReporter(crashReporter)
{
}

PersistedRecordingQueue::Loaded PersistedRecordingQueue::load()
{
    Loaded loaded;
    // Without defaults, or with nothing stored yet, the queue is simply empty and no error is
    // logged.
    if (!m_defaults)
        return loaded;
    const std::optional<DefaultsValue> stored = m_defaults->value(QString::fromLatin1(defaultsKey));
    if (!stored)
        return loaded;
    // Points into stored, which must stay alive while the bytes are decoded; null means the value
    // has another type.
    const QByteArray *bytes = stored->toData();
    RecordingQueueContents contents;
    if (bytes) {
        contents = RecordingQueueCodec::decode(*bytes);
    } else {
        contents.wholeValueUnreadable = true;
        contents.problems.push_back(QStringLiteral("the stored value is not a data value"));
    }
    for (const QString &problem : contents.problems)
        queuePrint(QStringLiteral("failed to decode persisted recordings: ") + problem);
    if (contents.wholeValueUnreadable) {
        // Kept aside at the first write instead of being overwritten.
        m_setAsideOnWrite = *stored;
        logger.error(QStringLiteral("stored recording queue is unreadable; it is set aside under \"%1\" at the next write")
                         .arg(QLatin1String(unreadableDefaultsKey)));
        // Returned empty, so launch recovery can adopt the WAV files as partial recordings; the
        // write that follows then sets the old value aside.
        return loaded;
    }
    if (!contents.unreadable.isEmpty())
        logger.error(QStringLiteral("%1 stored recording(s) could not be read; they are kept as stored")
                         .arg(contents.unreadable.size()));
    loaded.recordings = std::move(contents.recordings);
    loaded.unreadable = std::move(contents.unreadable);
    return loaded;
}

void PersistedRecordingQueue::write(const QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable)
{
    if (!m_defaults)
        return;
    if (m_setAsideOnWrite) {
        // On failure the value stays in m_setAsideOnWrite, so the next write tries again; until
        // then the new queue exists only in memory.
        if (!m_defaults->set(QString::fromLatin1(unreadableDefaultsKey), *m_setAsideOnWrite)) {
            // Never replace what could not be kept.
            reportWriteFailure(m_defaults->lastError());
            return;
        }
        // Cleared only after the copy is stored, so later writes do not repeat it.
        m_setAsideOnWrite.reset();
    }
    // The unreadable elements are encoded along with the records, as this replaces the whole
    // stored value.
    const QByteArray json = RecordingQueueCodec::encode(recordings, unreadable);
    if (!m_defaults->set(QString::fromLatin1(defaultsKey), DefaultsValue(json)))
        reportWriteFailure(m_defaults->lastError());
}

void PersistedRecordingQueue::reportWriteFailure(const QString &error) const
{
    logger.error(QStringLiteral("cannot store the recording queue: %1").arg(error));
    // The detail names local paths; the report carries a fixed text.
    if (m_crashReporter)
        m_crashReporter->captureError(QStringLiteral("The recording queue could not be stored"),
                                      {{QStringLiteral("subsystem"), QStringLiteral("recording")}},
                                      {{QStringLiteral("phase"), QStringLiteral("persist")}});
}

} // namespace zelm::recording
