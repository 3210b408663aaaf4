/*
 * Hooks an auditor into the logger that turns a leaked secret into a gtest failure. Watched
 * secrets sit in one mutex-guarded list, so a secret added after installation is checked too.
 */
#include "LogAudit.h"

#include "core/Logger.h"
#include "core/Redaction.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

namespace zelm::test {

namespace {
std::mutex watchedMutex;
QStringList &watched()
{
    static QStringList list{QStringLiteral("s3cr3t"), QStringLiteral("hunter2")};
    return list;
}
} // namespace

void watchSecret(const QString &secret)
{
    // Every string contains the empty one, so watching it would fail every message.
    if (secret.isEmpty())
        return;
    std::lock_guard lock(watchedMutex);
    if (!watched().contains(secret))
        watched().append(secret);
}

void installLogAudit()
{
    Logger::setAuditor([](Logger::Level, const char *category, const QString &message) {
        if (containsJwtShape(message))
            ADD_FAILURE() << "a JWT-shaped string reached the log [" << category << "]: " << message.toStdString();
        // Works on a copy, so the mutex is not held while failures are reported.
        QStringList secrets;
        {
            std::lock_guard lock(watchedMutex);
            secrets = watched();
        }
        for (const QString &secret : secrets) {
            if (message.contains(secret))
                ADD_FAILURE() << "a test secret reached the log [" << category << "]: " << message.toStdString();
        }
    });
}

} // namespace zelm::test
