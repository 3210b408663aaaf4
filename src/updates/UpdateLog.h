#pragma once

#include "telemetry/Analytics.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

namespace zelm::updates {

// Every message of the updater: the system log, an "app_log" record and a
// line in the updater's own file. Callable from any thread: the file has one
// writer at a time, and it never grows past its cap (the oldest lines go
// first). The analytics record is handed to the main thread.
class UpdateLog final : public QObject {
    Q_OBJECT
public:
    using Level = telemetry::Analytics::LogLevel;
    using Extra = QMap<QString, QString>;
    using AnalyticsSink = std::function<void(const QString &message, Level level, const Extra &metadata)>;

    static constexpr qint64 defaultCapBytes = 512 * 1024;
    static constexpr const char *fileName = "updater.log";
    static constexpr const char *subsystem = "updater";

    // `filePath`: the log file; its folder is never created here, and while
    // it is missing lines go to the system log and analytics only.
    // Constructed on the main thread.
    UpdateLog(QString filePath, AnalyticsSink analytics, qint64 capBytes = defaultCapBytes,
              std::function<QDateTime()> now = {}, QObject *parent = nullptr);

    // "$XDG_CACHE_HOME/com.zelm.ZelmAssistantMac".
    static QString standardFolder();

    void write(const QString &message, Level level = Level::Info, const Extra &extra = {});

    QString filePath() const { return m_path; }
    qint64 capBytes() const { return m_cap; }

private:
    void appendLine(const QByteArray &line);

    QString m_path;
    AnalyticsSink m_analytics;
    qint64 m_cap;
    std::function<QDateTime()> m_now;
    std::mutex m_fileLock;
};

} // namespace zelm::updates
