/*
 * Records breadcrumbs and turns each captured event into log lines and, with a storage folder, a
 * JSON file. captureError and captureMessage only build an event for captureEvent, which copies
 * the shared state under m_lock and then strips, logs, filters and stores without holding it, so
 * slow disk work or the hook cannot block other threads. Crashes take another route: configure and
 * setScopeTags hand a path and header to the crash handler, and addBreadcrumb sends it each line
 * as well. m_lock is not recursive, which decides where the helpers may be called.
 */
#include "telemetry/crash/LocalCrashReporter.h"

#include "core/Clock.h"
#include "core/Logger.h"
#include "core/Redaction.h"
#include "telemetry/crash/CrashHandler.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <unistd.h>

namespace zelm::telemetry {

namespace {

const Logger logger("crash-reporter");

// Only string values go through redact(); the others are converted directly, so a number such as a
// status code stays a number in the JSON.
QJsonObject redacted(const QVariantMap &values)
{
    QJsonObject out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QString)
            out.insert(it.key(), redact(it.value().toString()));
        else
            out.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return out;
}

QString isoUtc(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs); }

// Fixed-width fields from year down to millisecond make the order of names the order of time; 0
// gives "19700101-000000-000". UTC keeps that order when local clocks are set back.
QString fileStamp(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

// Compares trimmed and in lower case, as header names do not depend on case.
bool isAuthorizationHeader(const QString &name)
{
    static const QStringList names{QStringLiteral("authorization"), QStringLiteral("proxy-authorization"),
                                   QStringLiteral("cookie"), QStringLiteral("set-cookie")};
    return names.contains(name.trimmed().toLower());
}

// Names sort oldest first, so with 102 reports and 100 to keep the first two go. The pattern
// leaves "zelm-crash-" files out of both the count and the removal. A negative limit counts as 0,
// and a file that cannot be removed still leaves the list, so the loop ends.
void pruneReports(const QString &directory, int keep)
{
    QDir dir(directory);
    QStringList reports = dir.entryList({QStringLiteral("zelm-event-*.json")}, QDir::Files, QDir::Name);
    while (reports.size() > std::max(0, keep))
        dir.remove(reports.takeFirst());
}

} // namespace

CapturedRequest LocalCrashReporter::sanitizedRequest(const CapturedRequest &request)
{
    CapturedRequest clean;
    clean.method = request.method;
    QString url = request.url;
    // Cuts the text at the first "?" or "#" before any parsing, so an address that QUrl rejects
    // loses its query too: "/a?b=1#c" becomes "/a".
    const qsizetype cut = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        url.truncate(cut);
    QUrl parsed(url);
    // The address is written anew only when it holds user info; otherwise its spelling stays as it
    // was given.
    if (parsed.isValid() && !parsed.userInfo().isEmpty()) {
        parsed.setUserInfo(QString());
        url = parsed.toString();
    }
    clean.url = url;
    for (const auto &header : request.headers) {
        if (!isAuthorizationHeader(header.first))
            clean.headers.append(header);
    }
    return clean;
}

// Replaces all options at once, including scope tags set before. The result speaks of the folder
// alone: a crash handler that could not be installed is logged but still gives true.
bool LocalCrashReporter::configure(CrashReporterOptions options)
{
    bool ok = true;
    QString crashPath;
    if (!options.storageDirectory.isEmpty()) {
        if (!QDir().mkpath(options.storageDirectory)) {
            logger.warning(QStringLiteral("Crash reports cannot be kept: the folder could not be made"));
            // An empty folder is what switches storing off, so the reporter counts as configured
            // and goes on logging captures.
            options.storageDirectory.clear();
            ok = false;
        } else {
            // Owner access only, since reports can hold messages and addresses from the user's
            // session.
            QFile::setPermissions(options.storageDirectory,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    {
        // The block ends before crashHeader() is called, because that takes m_lock itself and
        // would deadlock.
        std::lock_guard lock(m_lock);
        m_options = std::move(options);
        m_configured = true;
        // Breadcrumbs recorded before the set-up are kept, down to the new limit.
        while (m_breadcrumbs.size() > m_options.maxBreadcrumbs)
            m_breadcrumbs.pop_front();
        // Runs after the options are moved in, so the stamp comes from the new clock. The name
        // carries the time of this set-up, not of the crash, since the handler cannot format one;
        // the process id tells apart processes started together.
        if (m_options.handleCrashes && !m_options.storageDirectory.isEmpty())
            crashPath = QDir(m_options.storageDirectory)
                            .filePath(QStringLiteral("zelm-crash-%1-%2.txt").arg(fileStamp(nowMsecs())).arg(::getpid()));
        m_crashReportPath = crashPath;
    }
    if (!crashPath.isEmpty() && !installCrashHandler(crashPath, crashHeader())) {
        logger.warning(QStringLiteral("The crash handler could not be installed"));
        std::lock_guard lock(m_lock);
        // An empty path means no handler, so setScopeTags will not try to install it again.
        m_crashReportPath.clear();
    }
    return ok;
}

// The crash handler sees only a copied header, so changed tags reach it by passing the same path
// with a fresh header. The flag is read under the lock and used after it, as both calls below lock
// again.
void LocalCrashReporter::setScopeTags(const Tags &tags)
{
    bool handler = false;
    {
        std::lock_guard lock(m_lock);
        for (auto it = tags.cbegin(); it != tags.cend(); ++it)
            m_options.scopeTags.insert(it.key(), it.value());
        handler = !m_crashReportPath.isEmpty();
    }
    if (handler)
        installCrashHandler(crashReportPath(), crashHeader());
}

bool LocalCrashReporter::isConfigured() const
{
    std::lock_guard lock(m_lock);
    return m_configured;
}

QString LocalCrashReporter::crashReportPath() const
{
    std::lock_guard lock(m_lock);
    return m_crashReportPath;
}

// Takes no lock, because configure and addBreadcrumb call it while holding m_lock. The clock is
// not owned and must outlive the reporter.
qint64 LocalCrashReporter::nowMsecs() const
{
    if (m_options.clock)
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_options.clock->wallNow().time_since_epoch()).count();
    return QDateTime::currentMSecsSinceEpoch();
}

// Locks m_lock itself, so it must be called without it.
QByteArray LocalCrashReporter::crashHeader() const
{
    std::lock_guard lock(m_lock);
    QString header = QStringLiteral("Zelm Assistant crash report\nenvironment=%1\n").arg(m_options.environment);
    for (auto it = m_options.scopeTags.cbegin(); it != m_options.scopeTags.cend(); ++it)
        header += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n');
    // The cut is in bytes and stays below the handler's 4096-byte buffer, so many or long tags
    // shorten the header instead of making the install fail.
    return header.toUtf8().left(3000);
}

// Each breadcrumb goes two ways: whole into the deque for event reports, and as one redacted line,
// without its data, into the crash handler's ring. The ring is fed even before a handler is
// installed, so an early crash still shows what came first.
void LocalCrashReporter::addBreadcrumb(const Breadcrumb &breadcrumb)
{
    std::size_t limit = 0;
    qint64 now = 0;
    {
        std::lock_guard lock(m_lock);
        limit = m_options.maxBreadcrumbs;
        now = nowMsecs();
        m_breadcrumbs.push_back({breadcrumb, now});
        // Trimming after the push makes a limit of 0 keep none.
        while (m_breadcrumbs.size() > limit)
            m_breadcrumbs.pop_front();
    }
    noteCrashBreadcrumb((isoUtc(now) + QLatin1Char(' ') + QLatin1String(breadcrumbLevelName(breadcrumb.level)) + QLatin1Char(' ')
                         + breadcrumb.category + QStringLiteral(": ") + redact(breadcrumb.message))
                            .toUtf8());
}

void LocalCrashReporter::captureError(const QString &description, const Tags &tags, const QVariantMap &extras)
{
    CrashEvent event;
    event.kind = CrashEvent::Kind::Error;
    event.message = description;
    event.tags = tags;
    event.extras = extras;
    captureEvent(event);
}

void LocalCrashReporter::captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras)
{
    CrashEvent event;
    event.kind = CrashEvent::Kind::Message;
    event.message = message;
    event.tags = tags;
    event.extras = extras;
    captureEvent(event);
}

// The log entry comes before the storage check and the hook, so an event that is dropped or cannot
// be stored still shows in the log.
void LocalCrashReporter::captureEvent(const CrashEvent &raw)
{
    std::deque<Crumb> trail;
    CrashReporterOptions options;
    {
        std::lock_guard lock(m_lock);
        trail = m_breadcrumbs;
        options = m_options;
    }
    CrashEvent event = raw;
    if (event.request)
        event.request = sanitizedRequest(*event.request);
    logCapture(event, trail);
    if (options.storageDirectory.isEmpty())
        return;
    // The event is moved into the hook and must not be used afterwards; only what the hook
    // returned is stored.
    std::optional<CrashEvent> kept = options.beforeSend ? options.beforeSend(std::move(event)) : std::optional(event);
    if (!kept)
        return;
    // The hook may have touched the request: strip again.
    if (kept->request)
        kept->request = sanitizedRequest(*kept->request);
    store(*kept, trail, options);
}

void LocalCrashReporter::logCapture(const CrashEvent &event, const std::deque<Crumb> &trail) const
{
    const QString kind = event.kind == CrashEvent::Kind::Message ? QStringLiteral("message") : QStringLiteral("error");
    // Passing both values in one arg() call fills them in a single pass, so a "%1" inside the
    // message is left as text.
    QString line = QStringLiteral("captured %1: %2").arg(kind, event.message);
    if (!event.tags.isEmpty())
        line += QStringLiteral(" [tags: %1]").arg(describeTags(event.tags));
    if (!event.extras.isEmpty())
        line += QStringLiteral(" [extras: %1]").arg(describeValues(event.extras));
    if (event.request)
        line += QStringLiteral(" [request: %1 %2]").arg(event.request->method, event.request->url);
    logger.warning(line);
    // The trail is logged at debug level, below the warning for the event itself.
    for (const Crumb &crumb : trail) {
        QString entry = QStringLiteral("  breadcrumb %1 %2: %3")
                            .arg(QLatin1String(breadcrumbLevelName(crumb.breadcrumb.level)), crumb.breadcrumb.category,
                                 crumb.breadcrumb.message);
        if (!crumb.breadcrumb.data.isEmpty())
            entry += QStringLiteral(" [%1]").arg(describeValues(crumb.breadcrumb.data));
        logger.debug(entry);
    }
}

// Builds the JSON from the copies captureEvent made, redacting free text on the way in, since
// breadcrumbs are held in memory as they were given.
void LocalCrashReporter::store(const CrashEvent &event, const std::deque<Crumb> &trail,
                               const CrashReporterOptions &options) const
{
    const qint64 now = nowMsecs();
    QJsonObject report;
    report.insert(QStringLiteral("kind"),
                  event.kind == CrashEvent::Kind::Message ? QStringLiteral("message") : QStringLiteral("error"));
    report.insert(QStringLiteral("message"), redact(event.message));
    report.insert(QStringLiteral("timestamp"), isoUtc(now));
    report.insert(QStringLiteral("environment"), options.environment);
    QJsonObject tags;
    for (auto it = options.scopeTags.cbegin(); it != options.scopeTags.cend(); ++it)
        tags.insert(it.key(), it.value());
    // Inserted after the scope tags, so an event's own tag replaces a scope tag of the same key.
    for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it)
        tags.insert(it.key(), redact(it.value()));
    report.insert(QStringLiteral("tags"), tags);
    report.insert(QStringLiteral("extras"), redacted(event.extras));
    if (event.request) {
        QJsonObject request;
        request.insert(QStringLiteral("method"), event.request->method);
        request.insert(QStringLiteral("url"), event.request->url);
        QJsonObject headers;
        // A JSON object holds one value per name, so of repeated headers the last one stays.
        for (const auto &header : event.request->headers)
            headers.insert(header.first, redact(header.second));
        request.insert(QStringLiteral("headers"), headers);
        report.insert(QStringLiteral("request"), request);
    }
    QJsonArray exceptions;
    for (const CapturedException &exception : event.exceptions)
        exceptions.append(QJsonObject{{QStringLiteral("type"), exception.type},
                                      {QStringLiteral("value"), redact(exception.value)}});
    // The list is left out when empty, unlike the breadcrumbs, which are written even as an empty
    // array.
    if (!exceptions.isEmpty())
        report.insert(QStringLiteral("exceptions"), exceptions);
    QJsonArray crumbs;
    for (const Crumb &crumb : trail) {
        QJsonObject entry{{QStringLiteral("timestamp"), isoUtc(crumb.msecsSinceEpoch)},
                          {QStringLiteral("level"), QLatin1String(breadcrumbLevelName(crumb.breadcrumb.level))},
                          {QStringLiteral("category"), crumb.breadcrumb.category},
                          {QStringLiteral("message"), redact(crumb.breadcrumb.message)}};
        if (!crumb.breadcrumb.data.isEmpty())
            entry.insert(QStringLiteral("data"), redacted(crumb.breadcrumb.data));
        crumbs.append(entry);
    }
    report.insert(QStringLiteral("breadcrumbs"), crumbs);

    // Names sort by age, which is what pruning keeps by: reports made in the
    // same millisecond are told apart by their sequence, not by chance.
    const QString name = QStringLiteral("zelm-event-%1-%2-%3.json")
                             .arg(fileStamp(now))
                             .arg(m_stored.fetch_add(1), 6, 10, QLatin1Char('0'))
                             .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a collector of
    // these files does not meet a half-written report under this name.
    QSaveFile file(QDir(options.storageDirectory).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(report).toJson()) < 0 || !file.commit()) {
        logger.warning(QStringLiteral("A captured report could not be kept: %1").arg(file.errorString()));
        // Returning before the pruning means a failed write does not cost an older report.
        return;
    }
    pruneReports(options.storageDirectory, options.maxStoredReports);
}

} // namespace zelm::telemetry
