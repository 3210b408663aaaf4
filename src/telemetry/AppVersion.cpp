/*
 * Supplies the version and build number as trimmed text, with a fixed fallback for a blank one.
 */
#include "telemetry/AppVersion.h"

#ifndef ZELM_APP_VERSION
#define ZELM_APP_VERSION ""
#endif
#ifndef ZELM_BUILD_NUMBER
#define ZELM_BUILD_NUMBER ""
#endif

namespace zelm::telemetry {

namespace {
QString orFallback(const char *value, const char *fallback)
{
    // Trimming first makes a value of spaces alone count as blank.
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}
} // namespace

QString AppVersion::current() { return orFallback(ZELM_APP_VERSION, "0.0"); }

QString AppVersion::buildNumber() { return orFallback(ZELM_BUILD_NUMBER, "0"); }

} // namespace zelm::telemetry
