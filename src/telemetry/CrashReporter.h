#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <exception>

namespace zelm::telemetry {

struct Breadcrumb {
    enum class Level { Debug, Info, Warning, Error };
    Level level = Level::Info;
    QString category;
    QString message;
    QVariantMap data;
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

    // The process-wide reporter (ServiceRoot instance).
    static CrashReporter &shared();
};

} // namespace zelm::telemetry
