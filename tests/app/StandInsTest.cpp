// The root's list of stand-in neighbours can only shrink: every line it has
// must be one of those pinned here. A subsystem that lands takes its line
// out of StandIns.cpp (and out of this list); a new stand-in does not get in.
#include "app/StandIns.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>

using zelm::StandIns;

namespace {

// Empty: every subsystem is wired to the real thing.
const QSet<QString> pinned{};

} // namespace

TEST(StandIns, TheListOnlyShrinks)
{
    QSet<QString> seen;
    for (const StandIns::Entry &entry : StandIns::shipped()) {
        const QString subsystem = QString::fromUtf8(entry.subsystem);
        SCOPED_TRACE(subsystem.toStdString());
        EXPECT_TRUE(pinned.contains(subsystem)) << "a new stand-in in the shipped app: build the subsystem instead";
        EXPECT_FALSE(seen.contains(subsystem)) << "listed twice";
        EXPECT_FALSE(QString::fromUtf8(entry.standIn).trimmed().isEmpty()) << "say what stands in";
        seen.insert(subsystem);
    }
    EXPECT_LE(StandIns::shipped().size(), std::size_t(pinned.size()));
}

TEST(StandIns, TheLogLineNamesEveryStandInOnce)
{
    const QString line = StandIns::logLine();
    EXPECT_TRUE(line.startsWith(QStringLiteral("stand-ins in this build (%1): ").arg(StandIns::shipped().size())))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    for (const StandIns::Entry &entry : StandIns::shipped()) {
        EXPECT_EQ(line.count(QString::fromUtf8(entry.subsystem) + QStringLiteral(" [")), 1) << entry.subsystem;
        EXPECT_TRUE(line.contains(QString::fromUtf8(entry.standIn))) << entry.standIn;
    }
}

TEST(StandIns, ThePagesSidebarThreadsReachTheSidebar)
{
    for (const StandIns::Entry &entry : StandIns::shipped())
        EXPECT_FALSE(QString::fromUtf8(entry.standIn).contains(QStringLiteral("sidebarThreads"))) << entry.subsystem;
}
