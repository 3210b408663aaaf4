#include "telemetry/TelemetryOutput.h"

#include "core/Redaction.h"

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <cstdio>

namespace zelm::telemetry {

QString isoSeconds(WallTime time)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

void printLine(const QString &line)
{
    // The same redaction as every log line: an error text may quote an address.
    const QByteArray text = (redact(line) + QLatin1Char('\n')).toUtf8();
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace zelm::telemetry
