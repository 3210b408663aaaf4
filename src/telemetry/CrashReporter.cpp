/*
 * Keeps a bounded trail of recent breadcrumbs and, on each capture, writes one warning line with
 * the tags and extras, then the trail at debug level. Errors and messages share one path and
 * differ only in the word that names them; an event is reduced to its text, tags and extras and
 * sent down the same path. A capture does not clear the trail, so the same breadcrumbs can follow
 * several captures.
 */
#include "telemetry/CrashReporter.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QStringList>

#include <deque>
#include <mutex>

namespace zelm::telemetry {

namespace {

const Logger logger("crash-reporter");

// The minimal reporter: nothing is uploaded. A capture goes to the log at
// warning level, followed by the breadcrumbs that led to it, so the
// journal holds what a support look needs until the full reporter exists.
class LoggingCrashReporter final : public CrashReporter {
public:
    static constexpr std::size_t maxBreadcrumbs = 100;

    void addBreadcrumb(const Breadcrumb &breadcrumb) override
    {
        std::lock_guard lock(m_lock);
        m_breadcrumbs.push_back(breadcrumb);
        // The oldest go first: adding the 101st breadcrumb drops the first.
        while (m_breadcrumbs.size() > maxBreadcrumbs)
            m_breadcrumbs.pop_front();
    }

    void captureError(const QString &description, const Tags &tags, const QVariantMap &extras) override
    {
        capture(QStringLiteral("error"), description, tags, extras);
    }

    void captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras) override
    {
        capture(QStringLiteral("message"), message, tags, extras);
    }

private:
    void capture(const QString &kind, const QString &text, const Tags &tags, const QVariantMap &extras)
    {
        // The trail is copied under the lock and written after it is released, so slow logging
        // does not hold up threads that add breadcrumbs.
        std::deque<Breadcrumb> trail;
        {
            std::lock_guard lock(m_lock);
            trail = m_breadcrumbs;
        }
        // Passing both values in one arg() call keeps a "%2" inside the kind or text from being
        // taken for a placeholder.
        QString line = QStringLiteral("captured %1: %2").arg(kind, text);
        if (!tags.isEmpty())
            line += QStringLiteral(" [tags: %1]").arg(describeTags(tags));
        if (!extras.isEmpty())
            line += QStringLiteral(" [extras: %1]").arg(describeValues(extras));
        logger.warning(line);
        for (const Breadcrumb &crumb : trail) {
            QString entry = QStringLiteral("  breadcrumb %1 %2: %3")
                                .arg(QLatin1String(breadcrumbLevelName(crumb.level)), crumb.category, crumb.message);
            if (!crumb.data.isEmpty())
                entry += QStringLiteral(" [%1]").arg(describeValues(crumb.data));
            logger.debug(entry);
        }
    }

    std::mutex m_lock;
    std::deque<Breadcrumb> m_breadcrumbs;
};

} // namespace

void CrashReporter::captureEvent(const CrashEvent &event)
{
    if (event.kind == CrashEvent::Kind::Message)
        captureMessage(event.message, event.tags, event.extras);
    else
        captureError(event.message, event.tags, event.extras);
}

CrashReporter &CrashReporter::shared()
{
    return ServiceRoot::current().instance<CrashReporter>([] { return std::make_unique<LoggingCrashReporter>(); });
}

const char *breadcrumbLevelName(Breadcrumb::Level level)
{
    switch (level) {
    case Breadcrumb::Level::Debug: return "debug";
    case Breadcrumb::Level::Info: return "info";
    case Breadcrumb::Level::Warning: return "warning";
    case Breadcrumb::Level::Error: return "error";
    }
    // Reached only with a value outside the enum; the switch has no default, so compilers can warn
    // about a level left out.
    return "info";
}

QString describeTags(const QMap<QString, QString> &tags)
{
    // QMap iterates in key order, so equal tags give equal text: b=2 and a=1 come out as "a=1
    // b=2". Values are not quoted or escaped.
    QStringList parts;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    return parts.join(QLatin1Char(' '));
}

QString describeValues(const QVariantMap &values)
{
    QStringList parts;
    // A value QVariant cannot turn into a string, such as a nested map, leaves just "key=".
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().toString();
    return parts.join(QLatin1Char(' '));
}

} // namespace zelm::telemetry
