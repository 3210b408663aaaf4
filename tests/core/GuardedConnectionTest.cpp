/*
 * Connects lambdas to a signal or a timer through the guard and checks how they are called, and
 * what happens when they throw. Everything lives on one thread, so an emit runs its slots before
 * returning and results can be checked on the next line. Tests that expect an error capture the
 * process-wide log sink for their duration.
 */
#include "core/GuardedConnection.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using zelm::Logger;

namespace {

const Logger logger("GuardedConnectionTest");

// Q_OBJECT in a source file needs the generated .moc included at the end of that same file, or the
// signal has no definition.
class Emitter : public QObject {
    Q_OBJECT
signals:
    void changed(int value, const QString &text);
};

// The sink holds this object's address, so an instance must stay where it was built. The
// destructor body removes the sink before the vector is destroyed, and only one instance can be
// capturing at a time.
struct LogLines {
    LogLines()
    {
        Logger::setSink([this](Logger::Level, const char *, const QString &message) { lines.push_back(message); });
    }
    ~LogLines() { Logger::setSink({}); }
    std::vector<QString> lines;
};

} // namespace

TEST(GuardedConnection, PassesAsManyArgumentsAsTheSlotTakes)
{
    Emitter emitter;
    QObject context;
    int seen = 0;
    QString text;
    int calls = 0;
    zelm::connectGuarded(&emitter, &Emitter::changed, &context, logger, "both",
                         [&](int value, const QString &t) { seen = value, text = t; });
    // Slots run in connection order: "both" sets seen to 21, then this one adds 21 to make 42.
    // Connected the other way round, the total would end at 21.
    zelm::connectGuarded(&emitter, &Emitter::changed, &context, logger, "first", [&](int value) { seen += value; });
    zelm::connectGuarded(&emitter, &Emitter::changed, &context, logger, "none", [&] { ++calls; });
    emit emitter.changed(21, QStringLiteral("x"));
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(text, QStringLiteral("x"));
    EXPECT_EQ(calls, 1);
}

TEST(GuardedConnection, AnExceptionIsLoggedWithItsPlaceAndNotUnwoundIntoQt)
{
    LogLines log;
    Emitter emitter;
    QObject context;
    int after = 0;
    zelm::connectGuarded(&emitter, &Emitter::changed, &context, logger, "Test::throwing",
                         [](int) { throw std::runtime_error("boom"); });
    // Connected after the throwing slot, so a count of 1 shows that the emission carried on past
    // the exception.
    zelm::connectGuarded(&emitter, &Emitter::changed, &context, logger, "Test::after", [&] { ++after; });
    emit emitter.changed(1, {});
    EXPECT_EQ(after, 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("Test::throwing")));
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("boom")));
}

TEST(GuardedConnection, NoCallOnceTheContextIsGone)
{
    Emitter emitter;
    auto context = std::make_unique<QObject>();
    int calls = 0;
    zelm::connectGuarded(&emitter, &Emitter::changed, context.get(), logger, "gone", [&] { ++calls; });
    // Destroying the context drops the connection, so the lambda's references are not used
    // afterwards.
    context.reset();
    emit emitter.changed(1, {});
    EXPECT_EQ(calls, 0);
}

TEST(GuardedConnection, GuardedWrapsTimerCallbacks)
{
    LogLines log;
    QObject context;
    bool ran = false;
    // The flag is set before the throw; set after it, the wait loop below would never end. The
    // guard logs before processEvents() returns, so the line is already captured when the loop
    // exits.
    QTimer::singleShot(0, &context, zelm::guarded(logger, "Test::timer", [&] {
                           ran = true;
                           throw std::runtime_error("late");
                       }));
    QTimer::singleShot(0, &context, [] {});
    while (!ran)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].contains(QStringLiteral("Test::timer")));
}

#include "GuardedConnectionTest.moc"
