/*
 * Exercises a publication through its two entry points: expect() names the scope to show, and
 * accept() offers a snapshot and reports whether it was taken. An accepted snapshot must match the
 * expected scope, must not come from a replaced store, and must not fall below the last accepted
 * revision of the same store. A change of scope empties the shown value but keeps that revision as
 * the floor. Signal counters attached midway check that a refused snapshot stays silent.
 */
#include "telemetry/store/StorePublication.h"

#include <gtest/gtest.h>

#include <QString>

using namespace zelm::store;

namespace {

// Scopes A and B differ in the account ID alone, so a test that refuses one while expecting the
// other depends on that field.
AccountScope publicationScopeA() { return {QStringLiteral("acct-a"), QUrl(QStringLiteral("https://app.zelm.ai")), 1}; }
AccountScope publicationScopeB() { return {QStringLiteral("acct-b"), QUrl(QStringLiteral("https://app.zelm.ai")), 1}; }

using Publication = StorePublication<QString>;
using Snapshot = StoreSnapshot<QString>;

// The default load ID is evaluated on each call, so two snapshots built here count as different
// loads unless the caller passes an ID. The store ID is the null QUuid in all of them, which makes
// them look like the work of one store; the store replacement test overwrites it.
Snapshot snapshotOf(std::optional<AccountScope> scope, std::uint64_t revision, const char *value,
                    StoreStatus status = StoreStatus::Ready, QUuid loadID = QUuid::createUuid())
{
    return Snapshot{std::move(scope), revision, loadID, status, QString::fromUtf8(value), QUuid()};
}

// Counts the change signals of one publication.
struct Notifications {
    int value = 0, status = 0, scope = 0, loadID = 0, revision = 0;

    // Counting starts at construction, so create the counter after the setup steps that should not
    // be counted. The lambdas capture this and the connections last as long as the publication:
    // don't copy the counter, and don't change the publication once the counter is gone.
    explicit Notifications(Publication &p)
    {
        QObject::connect(&p, &StorePublicationSignals::valueChanged, [this] { ++value; });
        QObject::connect(&p, &StorePublicationSignals::statusChanged, [this] { ++status; });
        QObject::connect(&p, &StorePublicationSignals::scopeChanged, [this] { ++scope; });
        QObject::connect(&p, &StorePublicationSignals::loadIDChanged, [this] { ++loadID; });
        QObject::connect(&p, &StorePublicationSignals::revisionChanged, [this] { ++revision; });
    }
    int total() const { return value + status + scope + loadID + revision; }
};

TEST(StorePublicationTest, StartsIdleWithTheInitialValue)
{
    Publication p(QStringLiteral("empty"));
    EXPECT_EQ(p.value(), QStringLiteral("empty"));
    EXPECT_EQ(p.initial(), QStringLiteral("empty"));
    EXPECT_EQ(p.status(), StoreStatus::Idle);
    EXPECT_EQ(p.scope(), std::nullopt);
    EXPECT_EQ(p.loadID(), std::nullopt);
    EXPECT_EQ(p.revision(), 0u);
}

TEST(StorePublicationTest, ExpectClearsWhatIsShownAtOnceAndKeepsTheRevision)
{
    Publication p(QStringLiteral("empty"));
    p.expect(publicationScopeA());
    // Revision 7 has to be in place before the scope changes; otherwise a kept revision could not
    // be told from the starting 0.
    ASSERT_TRUE(p.accept(snapshotOf(publicationScopeA(), 7, "a-data")));

    Notifications n(p);
    p.expect(publicationScopeB());
    EXPECT_EQ(p.scope(), publicationScopeB());
    EXPECT_EQ(p.value(), QStringLiteral("empty"));
    EXPECT_EQ(p.loadID(), std::nullopt);
    EXPECT_EQ(p.status(), StoreStatus::Loading);
    // The revision survives the change of scope because it is the floor for later snapshots. That
    // is also why its signal count stays 0 while the other four are 1.
    EXPECT_EQ(p.revision(), 7u);
    EXPECT_EQ(n.scope, 1);
    EXPECT_EQ(n.value, 1);
    EXPECT_EQ(n.loadID, 1);
    EXPECT_EQ(n.status, 1);
    EXPECT_EQ(n.revision, 0);

    // With no scope there is nothing to wait for, so the status becomes Idle instead of Loading.
    p.expect(std::nullopt);
    EXPECT_EQ(p.status(), StoreStatus::Idle);
    EXPECT_EQ(p.value(), QStringLiteral("empty"));
}

TEST(StorePublicationTest, ExpectingTheSameScopeAgainChangesNothing)
{
    for (const std::optional<AccountScope> &scope : {std::optional<AccountScope>(publicationScopeA()), std::optional<AccountScope>()}) {
        SCOPED_TRACE(scope ? "a scope" : "no scope");
        Publication p(QStringLiteral("empty"));
        p.expect(scope);
        // Moving to a shown value with status Ready makes a wrong reset visible: a second expect()
        // that started over would bring back the initial value and drop the load ID.
        ASSERT_TRUE(p.accept(snapshotOf(scope, 2, "shown")));
        Notifications n(p);
        p.expect(scope);
        EXPECT_EQ(p.value(), QStringLiteral("shown"));
        EXPECT_EQ(p.status(), StoreStatus::Ready);
        EXPECT_NE(p.loadID(), std::nullopt);
        EXPECT_EQ(n.total(), 0);
    }
}

TEST(StorePublicationTest, RefusesForeignScopesAndOlderRevisions)
{
    struct Case {
        const char *name;
        std::optional<AccountScope> scope;
        std::uint64_t revision;
        bool accepted;
    };
    // Expecting scope B, with revision 5 of B shown.
    const Case cases[] = {
        {"other scope, newer", publicationScopeA(), 9, false},
        {"no scope, newer", std::nullopt, 9, false},
        {"expected scope, older", publicationScopeB(), 4, false},
        {"expected scope, same revision", publicationScopeB(), 5, true},
        {"expected scope, newer", publicationScopeB(), 6, true},
    };
    // Each case gets its own publication, since an accepted offer would raise the revision the
    // next case is measured against.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Publication p(QStringLiteral("empty"));
        p.expect(publicationScopeB());
        const auto shownID = QUuid::createUuid();
        ASSERT_TRUE(p.accept(snapshotOf(publicationScopeB(), 5, "b-data", StoreStatus::Ready, shownID)));

        const auto offeredID = QUuid::createUuid();
        Notifications n(p);
        // The offer differs from what is shown in value, status and load ID, so a partly applied
        // refusal would show up. It also proves that a Failed snapshot is published like any
        // other. With 5 shown, revision 4 is refused, while 5 and 6 pass.
        EXPECT_EQ(p.accept(snapshotOf(c.scope, c.revision, "offered", StoreStatus::Failed, offeredID)), c.accepted);
        EXPECT_EQ(p.value(), QString::fromUtf8(c.accepted ? "offered" : "b-data"));
        EXPECT_EQ(p.status(), c.accepted ? StoreStatus::Failed : StoreStatus::Ready);
        EXPECT_EQ(p.loadID(), c.accepted ? offeredID : shownID);
        EXPECT_EQ(p.revision(), c.accepted ? c.revision : 5u);
        if (!c.accepted) {
            EXPECT_EQ(n.total(), 0);
        }
    }
}

TEST(StorePublicationTest, AForeignSnapshotLeavesTheAwaitedScopeEmpty)
{
    Publication p(QStringLiteral("empty"));
    p.expect(publicationScopeB());
    // Revision 1 is above the starting 0, so the scope is the only ground for refusal.
    EXPECT_FALSE(p.accept(snapshotOf(publicationScopeA(), 1, "a-data")));
    EXPECT_EQ(p.value(), QStringLiteral("empty"));
    EXPECT_EQ(p.status(), StoreStatus::Loading);
    EXPECT_EQ(p.loadID(), std::nullopt);
}

TEST(StorePublicationTest, TheSameSnapshotTwiceNotifiesOnlyTheValueTheSecondTime)
{
    Publication p(QStringLiteral("empty"));
    p.expect(publicationScopeA());
    // The same object is offered twice on purpose. A second call of snapshotOf() would make a new
    // load ID and with it one more signal.
    const auto snapshot = snapshotOf(publicationScopeA(), 3, "a-data");
    // Attached after expect(), so the move to Loading is not counted and the single status change
    // is Loading to Ready.
    Notifications first(p);
    EXPECT_TRUE(p.accept(snapshot));
    EXPECT_EQ(first.value, 1);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.loadID, 1);
    EXPECT_EQ(first.revision, 1);

    Notifications second(p);
    EXPECT_TRUE(p.accept(snapshot));
    EXPECT_EQ(second.value, 1);
    // The value is signalled again although it is equal, whereas status, load ID and revision are
    // signalled only on a real change. A total of 1 shows that nothing but the value fired.
    EXPECT_EQ(second.total(), 1);
}

TEST(StorePublicationTest, WithoutAScopeOnlySnapshotsWithoutOneAreAccepted)
{
    Publication p(QStringLiteral("empty"));
    p.expect(publicationScopeA());
    p.expect(std::nullopt);
    EXPECT_FALSE(p.accept(snapshotOf(publicationScopeA(), 1, "a-data")));
    EXPECT_TRUE(p.accept(snapshotOf(std::nullopt, 1, "idle-data", StoreStatus::Idle)));
    EXPECT_EQ(p.value(), QStringLiteral("idle-data"));
    EXPECT_EQ(p.status(), StoreStatus::Idle);
}

TEST(StorePublicationTest, ANewScopeMustCatchUpWithTheLastAcceptedRevision)
{
    Publication p(QStringLiteral("empty"));
    p.expect(publicationScopeA());
    ASSERT_TRUE(p.accept(snapshotOf(publicationScopeA(), 40, "a-data")));
    p.expect(publicationScopeB());
    // The scope is right, but 39 is below the 40 accepted for scope A, so the snapshot is refused
    // and the initial value stays. Revision 41 then passes.
    EXPECT_FALSE(p.accept(snapshotOf(publicationScopeB(), 39, "b-early")));
    EXPECT_EQ(p.value(), QStringLiteral("empty"));
    EXPECT_TRUE(p.accept(snapshotOf(publicationScopeB(), 41, "b-data")));
    EXPECT_EQ(p.value(), QStringLiteral("b-data"));
    EXPECT_EQ(p.revision(), 41u);
}


// A store that is replaced (a new instance counting from 1 again) must not
// be refused for ever by the old store's high revision; the old store is
// not listened to again.
TEST(StorePublicationTest, ANewStoreInstanceStartsItsRevisionsAfresh)
{
    Publication p(QStringLiteral("empty"));
    p.expect(publicationScopeA());
    const QUuid oldStore = QUuid::createUuid();
    const QUuid newStore = QUuid::createUuid();
    // Takes the snapshot by value and stamps a store ID on the copy, so the revisions below can be
    // tied to one of two stores.
    auto fromStore = [](Snapshot s, const QUuid &store) {
        s.storeID = store;
        return s;
    };

    EXPECT_TRUE(p.accept(fromStore(snapshotOf(publicationScopeA(), 40, "old"), oldStore)));
    // Revision 1 after 40 passes only because the store ID changed; the floor drops to 1 and then
    // rises to 2 with the next snapshot.
    EXPECT_TRUE(p.accept(fromStore(snapshotOf(publicationScopeA(), 1, "new"), newStore)));
    EXPECT_EQ(p.value(), QStringLiteral("new"));
    EXPECT_EQ(p.revision(), 1u);
    EXPECT_TRUE(p.accept(fromStore(snapshotOf(publicationScopeA(), 2, "newer"), newStore)));
    // Within the new store the usual order holds again: 1 is below 2.
    EXPECT_FALSE(p.accept(fromStore(snapshotOf(publicationScopeA(), 1, "late"), newStore)));

    // A late snapshot of the replaced store is refused, whatever its revision.
    EXPECT_FALSE(p.accept(fromStore(snapshotOf(publicationScopeA(), 41, "stale"), oldStore)));
    EXPECT_EQ(p.value(), QStringLiteral("newer"));
    // And a foreign scope stays refused from a new store too.
    EXPECT_FALSE(p.accept(fromStore(snapshotOf(publicationScopeB(), 1, "foreign"), QUuid::createUuid())));
}

} // namespace
