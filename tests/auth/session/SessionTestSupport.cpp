/*
 * Records what the auth session code logs and reports, and wires that code to fakes for each test.
 * Log lines and crash reports are stored under a lock, and readers get copies. SetUp opens a
 * service root and puts analytics in it; the auth context joins on the first context() call, built
 * from what the fixture's members hold at that moment. Services are handed pointers into the
 * fixture, so TearDown drains posted work and closes the root while those members are still alive.
 */
#include "SessionTestSupport.h"

#include "telemetry/Analytics.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace sessiontest {

using zelm::Logger;

LogCapture::LogCapture()
{
    Logger::setSink([this](Logger::Level level, const char *category, const QString &text) {
        std::lock_guard lock(m_lock);
        m_lines.push_back({level, QString::fromUtf8(category), text});
    });
}

// The sink holds `this`, so it must be replaced before m_lock and m_lines are destroyed.
LogCapture::~LogCapture() { Logger::setSink({}); }

std::vector<AppLog> LogCapture::appLogs(const QString &message) const
{
    std::vector<AppLog> out;
    std::lock_guard lock(m_lock);
    for (const Line &line : m_lines) {
        if (line.category != QLatin1String("ZelmAuthService"))
            continue;
        // "<message>" or "<message> {json metadata}"
        const qsizetype brace = line.text.indexOf(QLatin1String(" {\""));
        // In 'Keychain op failed {"op":"load"}' brace is 18, so the text is the first 18
        // characters and the JSON starts at 19. An empty object has no quote after its brace and
        // stays in the text.
        const QString text = brace < 0 ? line.text : line.text.left(brace);
        if (!message.isEmpty() && text != message)
            continue;
        AppLog log{line.level, text, {}};
        if (brace >= 0) {
            const QJsonObject object = QJsonDocument::fromJson(line.text.mid(brace + 1).toUtf8()).object();
            // A value that is not a JSON string keeps its key but reads as an empty string.
            for (auto it = object.begin(); it != object.end(); ++it)
                log.metadata.insert(it.key(), it.value().toString());
        }
        out.push_back(log);
    }
    return out;
}

std::vector<AppLog> LogCapture::keychainFailures(const QString &op) const
{
    std::vector<AppLog> out;
    // appLogs() takes m_lock underneath, and the mutex is not recursive, so locking here as well
    // would deadlock.
    for (const AppLog &log : allKeychainFailures()) {
        if (log.metadata.value(QStringLiteral("op")) == op)
            out.push_back(log);
    }
    return out;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_lock);
    m_lines.clear();
}

void CapturingCrashReporter::addBreadcrumb(const zelm::telemetry::Breadcrumb &breadcrumb)
{
    std::lock_guard lock(m_lock);
    m_breadcrumbs.push_back(breadcrumb);
}

void CapturingCrashReporter::captureError(const QString &description, const Tags &tags, const QVariantMap &extras)
{
    std::lock_guard lock(m_lock);
    m_captures.push_back({description, tags, extras});
}

void CapturingCrashReporter::captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras)
{
    std::lock_guard lock(m_lock);
    // Errors and messages share one list in arrival order; a Capture does not tell which call made
    // it.
    m_captures.push_back({message, tags, extras});
}

std::vector<CapturingCrashReporter::Capture> CapturingCrashReporter::captures() const
{
    std::lock_guard lock(m_lock);
    return m_captures;
}

std::vector<zelm::telemetry::Breadcrumb> CapturingCrashReporter::breadcrumbs() const
{
    std::lock_guard lock(m_lock);
    return m_breadcrumbs;
}

void CapturingCrashReporter::clear()
{
    std::lock_guard lock(m_lock);
    m_captures.clear();
    m_breadcrumbs.clear();
}

void SessionFixture::SetUp()
{
    // A failure here skips the test body but not TearDown, which copes with a null root.
    ASSERT_TRUE(dir.isValid());
    appLocation = keychain;
    legacyLocation = legacyKeychain;
    root = std::make_unique<zelm::ServiceRoot>();
    defaults = std::make_unique<zelm::UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
    // Most tests are about other things than the access-group migration.
    defaults->set(QStringLiteral("keychainAccessGroupMigrated"), true);
    http = std::make_unique<zelm::platform::HttpClient>(scheduler);
    installAnalytics();
    analytics = &zelm::telemetry::Analytics::shared();
}

void SessionFixture::installAnalytics()
{
    // Records queue here and are never sent: the host is a closed loopback
    // port and virtual time does not move.
    zelm::ServiceRoot::current().instance<zelm::telemetry::Analytics>([this] {
        zelm::telemetry::Analytics::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.http = http.get();
        deps.analyticsHost = QUrl(QStringLiteral("http://127.0.0.1:9"));
        deps.defaults = defaults.get();
        return std::make_unique<zelm::telemetry::Analytics>(std::move(deps));
    });
}

void SessionFixture::TearDown()
{
    // Records posted by the work of this test go to this test's analytics.
    drainEvents();
    root.reset();
}

zelm::auth::ZelmAuthServiceContext &SessionFixture::context()
{
    // A test may have nested a new root since SetUp, and that one has no analytics yet.
    installAnalytics();
    return zelm::ServiceRoot::current().instance<zelm::auth::ZelmAuthServiceContext>([this] {
            zelm::auth::ZelmAuthServiceContext::Dependencies deps;
            deps.keychain = appLocation;
            deps.legacyKeychain = legacyLocation;
            deps.browser = &browser;
            deps.defaults = defaults.get();
            deps.crashReporter = &crashes;
            deps.webOrigin = webOrigin;
        return std::make_unique<zelm::auth::ZelmAuthServiceContext>(std::move(deps));
    });
}

void SessionFixture::drainEvents()
{
    // Work run in one pass can post more; later passes pick up what is still queued.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace sessiontest
