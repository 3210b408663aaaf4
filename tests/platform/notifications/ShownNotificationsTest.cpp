// The bookkeeping of shown notifications when the server's answers come
// back out of order or after a withdrawal.
#include "platform/notifications/ShownNotifications.h"

#include <gtest/gtest.h>

using zelm::platform::ShownNotifications;

namespace {

ShownNotifications::Shown shown(uint id, const QString &identifier, const QString &server = QStringLiteral(":1.5"))
{
    ShownNotifications::Shown s;
    s.id = id;
    s.server = server;
    s.identifier = identifier;
    s.actionKeys = {QStringLiteral("default")};
    return s;
}

const QString a = QStringLiteral("approval-a"); // the identifier most cases use

TEST(ShownNotifications, AnswersOutOfOrderLeaveOnlyTheLatestRequestOnScreen)
{
    struct Case {
        const char *name;
        uint firstId, secondId;
        bool secondAnswersFirst;
        // Ids closed by the two answers, in the order they come.
        QList<uint> closedByEarlierAnswer, closedByLaterAnswer;
        uint kept;
    };
    const Case cases[] = {
        // The server replaced in place: nothing to close.
        {"in order, same id", 1, 1, false, {}, {}, 1},
        {"out of order, same id", 1, 1, true, {}, {}, 1},
        // The two went out before either id was known: two notifications.
        {"in order, two ids", 1, 2, false, {}, {1}, 2},
        {"out of order, two ids", 1, 2, true, {}, {1}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownNotifications book;
        const quint64 first = book.begin();
        const quint64 second = book.begin();
        QList<uint> earlier, later;
        if (c.secondAnswersFirst) {
            earlier = book.record(second, shown(c.secondId, a));
            later = book.record(first, shown(c.firstId, a));
        } else {
            earlier = book.record(first, shown(c.firstId, a));
            later = book.record(second, shown(c.secondId, a));
        }
        EXPECT_EQ(earlier, c.closedByEarlierAnswer);
        EXPECT_EQ(later, c.closedByLaterAnswer);
        EXPECT_EQ(book.replacesId(a), c.kept);
        EXPECT_EQ(book.size(), 1);
        ASSERT_TRUE(book.find(QStringLiteral(":1.5"), c.kept).has_value());
        EXPECT_EQ(book.find(QStringLiteral(":1.5"), c.kept)->identifier, a);
    }
}

TEST(ShownNotifications, WithdrawnBeforeTheAnswerIsClosedWhenItComes)
{
    ShownNotifications book;
    const quint64 ticket = book.begin();
    EXPECT_TRUE(book.withdraw({a}).isEmpty());
    EXPECT_EQ(book.record(ticket, shown(4, a)), QList<uint>{4});
    EXPECT_EQ(book.replacesId(a), 0u);
    // A request that starts after the withdrawal is shown as usual.
    const quint64 next = book.begin();
    EXPECT_TRUE(book.record(next, shown(5, a)).isEmpty());
    EXPECT_EQ(book.replacesId(a), 5u);
    EXPECT_EQ(book.withdraw({a, QStringLiteral("approval-unknown")}), QList<uint>{5});
    EXPECT_EQ(book.size(), 0);
}

TEST(ShownNotifications, OnlyTheServerThatShowedANotificationSpeaksForIt)
{
    ShownNotifications book;
    book.record(book.begin(), shown(1, a, QStringLiteral(":1.5")));
    EXPECT_FALSE(book.find(QStringLiteral(":1.9"), 1).has_value());
    book.forget(QStringLiteral(":1.9"), 1);
    EXPECT_EQ(book.replacesId(a), 1u);
    book.forget(QStringLiteral(":1.5"), 1);
    EXPECT_EQ(book.replacesId(a), 0u);
    EXPECT_FALSE(book.find(QStringLiteral(":1.5"), 1).has_value());
}

TEST(ShownNotifications, AnIdTheServerReusesBelongsToTheNewestIdentifier)
{
    // A server that closed a notification without telling and gave its id
    // to the next one.
    ShownNotifications book;
    const QString b = QStringLiteral("approval-b");
    book.record(book.begin(), shown(1, a));
    book.record(book.begin(), shown(1, b));
    EXPECT_EQ(book.replacesId(a), 0u);
    EXPECT_EQ(book.find(QStringLiteral(":1.5"), 1)->identifier, b);
}

} // namespace
