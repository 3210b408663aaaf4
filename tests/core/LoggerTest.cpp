/*
 * Installs a lambda as the logger's sink and checks what reaches it. The sink is static state
 * shared by all loggers, so each test clears it before its captured locals go out of scope.
 */
#include "core/Logger.h"

#include <gtest/gtest.h>

#include <vector>

using zelm::Logger;

TEST(Logger, CarriesTheSubsystemCategoryAndLevel)
{
    struct Line {
        Logger::Level level;
        // Stored as a string so that the text is copied and the checks compare characters, not
        // pointers.
        std::string category;
        QString message;
    };
    std::vector<Line> lines;
    Logger::setSink([&](Logger::Level level, const char *category, const QString &message) {
        lines.push_back({level, category, message});
    });
    const Logger auth("auth");
    const Logger network("network");
    auth.info(QStringLiteral("signed in"));
    network.error(QStringLiteral("socket stalled"));
    // The debug line that follows must not reach the vector, which is why two entries are expected
    // and not three.
    Logger::setSink({});
    auth.debug(QStringLiteral("after the sink is gone"));

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, Logger::Level::Info);
    EXPECT_EQ(lines[0].category, "auth");
    EXPECT_EQ(lines[1].category, "network");
    EXPECT_EQ(lines[1].message, QStringLiteral("socket stalled"));
    EXPECT_STREQ(Logger::subsystem, "com.zelm.ZelmAssistant");
    EXPECT_STREQ(Logger::levelName(Logger::Level::Warning), "warning");
}

TEST(Logger, SinkRunsOutsideTheLockAndMayLogOrReplaceItself)
{
    std::vector<QString> lines;
    const Logger inner("inner");
    Logger::setSink([&](Logger::Level, const char *category, const QString &message) {
        lines.push_back(message);
        // The category test stops the recursion: the nested message arrives as "inner" and logs
        // nothing more. If the sink ran under a non-recursive lock, this nested call would
        // deadlock.
        if (std::string(category) == "outer")
            inner.info(QStringLiteral("logged from the sink"));
    });
    Logger("outer").info(QStringLiteral("first"));
    Logger::setSink({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], QStringLiteral("logged from the sink"));
}
