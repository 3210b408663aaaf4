/*
 * Sends each updater message to the system log, to analytics and to a size-capped file. write()
 * redacts the text once, so all three get the same cleaned version, and passes the stamped line to
 * appendLine(), which holds a lock while it appends or trims.
 */
#include "updates/UpdateLog.h"

#include "core/Logger.h"
#include "core/Redaction.h"
#include "core/Safely.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelm::updates {

namespace {
const Logger logger("updater");
}

UpdateLog::UpdateLog(QString filePath, AnalyticsSink analytics, qint64 capBytes, std::function<QDateTime()> now,
                     QObject *parent)
    : QObject(parent), m_path(std::move(filePath)), m_analytics(std::move(analytics)),
      m_cap(std::max<qint64>(capBytes, 1024)), m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
}

QString UpdateLog::standardFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/com.zelm.ZelmAssistantMac");
}

void UpdateLog::write(const QString &message, Level level, const Extra &extra)
{
    const QString text = redact(message);
    logger.info(text);
    if (m_analytics) {
        Extra metadata;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            metadata.insert(it.key(), redact(it.value()));
        // Queued on this object, so the sink runs on its thread whichever thread called write(),
        // and a call still waiting when the log is destroyed is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, text, level, metadata] {
                callSafely(logger, "UpdateLog::analytics", [&] { m_analytics(text, level, metadata); });
            },
            Qt::QueuedConnection);
    }
    if (m_path.isEmpty())
        return;
    const QString stamp = m_now().toUTC().toString(Qt::ISODate);
    appendLine((QLatin1Char('[') + stamp + QStringLiteral("] ") + text + QLatin1Char('\n')).toUtf8());
}

void UpdateLog::appendLine(const QByteArray &line)
{
    // Held across the size test and the write, so no other writer can append to a file that is
    // being replaced.
    std::lock_guard lock(m_fileLock);
    if (!QFileInfo(m_path).dir().exists())
        return;
    QFile file(m_path);
    const qint64 size = file.exists() ? file.size() : 0;
    if (size + line.size() <= m_cap) {
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line);
        return;
    }
    // Over the cap: keep the newest lines, up to half of it, whole lines only.
    QByteArray kept;
    if (file.open(QIODevice::ReadOnly)) {
        // With the default cap of 524288 and a 100-byte line, up to 262044 old bytes stay. Cutting
        // to half leaves room for many appends before the next rewrite.
        const qint64 keep = std::max<qint64>(0, m_cap / 2 - line.size());
        if (keep > 0 && size > 0) {
            file.seek(std::max<qint64>(0, size - keep));
            kept = file.readAll();
            if (size > keep) {
                const qsizetype newline = kept.indexOf('\n');
                // The seek may land inside a line, so everything up to the first newline is
                // dropped.
                kept = newline < 0 ? QByteArray() : kept.mid(newline + 1);
            }
        }
        file.close();
    }
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(kept);
    // A line longer than the cap keeps no old text and is itself cut to the cap.
    out.write(line.left(m_cap));
    out.commit();
}

} // namespace zelm::updates

#include "moc_UpdateLog.cpp"
