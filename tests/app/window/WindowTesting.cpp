/*
 * Installs a log sink that keeps one category's lines; destruction sets an empty sink, because the
 * lambda captures this.
 */
#include "WindowTesting.h"

namespace zelm::test {

CapturedLog::CapturedLog(const char *category)
{
    Logger::setSink([this, category](Logger::Level level, const char *c, const QString &message) {
        if (QLatin1String(c) == QLatin1String(category))
            lines.push_back({level, message});
    });
}

CapturedLog::~CapturedLog()
{
    Logger::setSink({});
}

} // namespace zelm::test
