#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <exception>
#include <optional>
#include <utility>

namespace zelm::telemetry {

struct Breadcrumb {
    enum class Level { Debug, Info, Warning, Error };
    Level level = Level::Info;
    QString category;
    QString message;
    QVariantMap data;
};

// The request a failed network call was making, as a report carries it.
// Reporters strip the query, fragment and credentials of `url` and the
// authorization headers before a report is kept.
struct CapturedRequest {
    QString method;
    QString url;
    QList<std::pair<QString, QString>> headers;
};

// An error as the platform described it: its type and its text, e.g. a
// Chromium net error of a web view's navigation:
// {"ChromiumNetError", "net::ERR_TIMED_OUT Code: -7"}.
struct CapturedException {
    // The type of a Chromium net error (Qt WebEngine's error code).
    static constexpr const char *networkErrorType = "ChromiumNetError";

    QString type;
    QString value;
};

// One report: a captured error or message with everything attached.
struct CrashEvent {
    enum class Kind { Error, Message };
    Kind kind = Kind::Error;
    QString message;
    QMap<QString, QString> tags;
    QVariantMap extras;
    std::optional<CapturedRequest> request;
    QList<CapturedException> exceptions;
};

// Where errors worth a support look go: breadcrumbs (the last steps before
// a problem), captured errors and messages with tags and extra values.
class CrashReporter {
public:
    using Tags = QMap<QString, QString>;

    virtual ~CrashReporter() = default;

    virtual void addBreadcrumb(const Breadcrumb &breadcrumb) = 0;
    // `description` is the error's user-facing text; never a token or URL.
    virtual void captureError(const QString &description, const Tags &tags, const QVariantMap &extras) = 0;
    virtual void captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras) = 0;
    // A report with a request or platform exceptions attached. Reporters
    // that keep only texts get the error or message without them.
    virtual void captureEvent(const CrashEvent &event);

    // The process-wide reporter (ServiceRoot instance).
    static CrashReporter &shared();
};

// How reporters write breadcrumb levels, tags and extras into a log line.
const char *breadcrumbLevelName(Breadcrumb::Level level);
QString describeTags(const QMap<QString, QString> &tags);
QString describeValues(const QVariantMap &values);

} // namespace zelm::telemetry
