#include "core/TurnGate.h"
#include "Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using zelm::TurnGate;
// Handovers resume through the event loop.
using zelm::test::pumpUntil;

namespace {

void drainEvents()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// Callers that take a turn and keep it until the test releases it.
struct Callers {
    std::vector<std::string> order; // who got a turn, in order
    std::map<std::string, TurnGate::Turn> held;
    std::vector<std::string> cancelled;

    void release(const std::string &name) { held.at(name).release(); }
};

QCoro::Task<void> takeTurn(TurnGate &gate, Callers &callers, std::string name)
{
    try {
        TurnGate::Turn turn = co_await gate.waitForTurn();
        callers.order.push_back(name);
        callers.held[name] = std::move(turn);
    } catch (const zelm::Cancelled &) {
        callers.cancelled.push_back(name);
    }
}

} // namespace

TEST(TurnGate, ServesCallersInArrivalOrderIncludingArrivalsDuringAHandover)
{
    TurnGate gate;
    Callers callers;
    EXPECT_FALSE(gate.isRunning());

    takeTurn(gate, callers, "a");
    ASSERT_EQ(callers.order, (std::vector<std::string>{"a"})) << "an idle gate grants at once";
    takeTurn(gate, callers, "b");
    takeTurn(gate, callers, "c");
    EXPECT_EQ(gate.waiterCount(), 2u);

    // The turn is handed to "b", which has not resumed yet: a caller that
    // arrives now must not slip in ahead of "b" or "c".
    callers.release("a");
    EXPECT_TRUE(gate.isRunning());
    takeTurn(gate, callers, "d");
    EXPECT_EQ(gate.waiterCount(), 2u); // "c" and "d"; "b" holds the handed-over turn
    ASSERT_TRUE(pumpUntil([&] { return callers.order.size() == 2; }));

    for (const char *next : {"b", "c"}) {
        callers.release(next);
        takeTurn(gate, callers, std::string("late-") + next); // arrives mid-handover again
        const auto expected = callers.order.size() + 1;
        ASSERT_TRUE(pumpUntil([&] { return callers.order.size() == expected; }));
    }
    callers.release("d");
    ASSERT_TRUE(pumpUntil([&] { return callers.order.size() == 5; }));
    callers.release("late-b");
    ASSERT_TRUE(pumpUntil([&] { return callers.order.size() == 6; }));
    callers.release("late-c");

    EXPECT_EQ(callers.order, (std::vector<std::string>{"a", "b", "c", "d", "late-b", "late-c"}));
    EXPECT_FALSE(gate.isRunning());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(TurnGate, ATurnIsReleasedExactlyOnce)
{
    TurnGate gate;
    Callers callers;
    takeTurn(gate, callers, "a");
    takeTurn(gate, callers, "b");
    takeTurn(gate, callers, "c");

    // Releasing again, moving the released turn and destroying it must not
    // hand "b"'s turn on to "c" as well.
    TurnGate::Turn a = std::move(callers.held.at("a"));
    EXPECT_TRUE(a.held());
    EXPECT_FALSE(callers.held.at("a").held());
    a.release();
    a.release();
    EXPECT_FALSE(a.held());
    {
        TurnGate::Turn movedAgain = std::move(a);
    }
    callers.held.erase("a");
    ASSERT_TRUE(pumpUntil([&] { return callers.order.size() == 2; }));
    drainEvents();
    EXPECT_EQ(callers.order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(gate.waiterCount(), 1u);

    // Assigning over a held turn releases that turn once; the turn taken
    // over is released once, by its new owner.
    TurnGate other;
    Callers others;
    takeTurn(other, others, "x");
    takeTurn(other, others, "y");
    TurnGate::Turn b = std::move(callers.held.at("b"));
    b = std::move(others.held.at("x"));
    ASSERT_TRUE(pumpUntil([&] { return callers.order.size() == 3; }));
    EXPECT_EQ(callers.order.back(), "c");
    drainEvents();
    EXPECT_EQ(others.order, (std::vector<std::string>{"x"})) << "the turn taken over is still held";
    b.release();
    ASSERT_TRUE(pumpUntil([&] { return others.order.size() == 2; }));

    callers.held.clear();
    others.held.clear();
    EXPECT_FALSE(gate.isRunning());
    EXPECT_FALSE(other.isRunning());

    // A free gate grants again at once after the last release.
    takeTurn(gate, callers, "e");
    EXPECT_EQ(callers.order.back(), "e");
    callers.held.clear();
    EXPECT_FALSE(gate.isRunning());
}

TEST(TurnGate, DestroyingTheGateEndsItsWaitersWithCancelled)
{
    Callers callers;
    auto gate = std::make_unique<TurnGate>();
    takeTurn(*gate, callers, "holder");
    for (const char *name : {"w1", "w2", "w3"})
        takeTurn(*gate, callers, name);
    // "w1" has been handed the turn but not resumed yet when the gate goes:
    // it keeps that turn. The others end with Cancelled, in order, from the
    // event loop rather than inside the destructor.
    callers.release("holder");
    gate.reset();
    EXPECT_TRUE(callers.cancelled.empty());
    ASSERT_TRUE(pumpUntil([&] { return callers.order.size() + callers.cancelled.size() == 4; }));
    EXPECT_EQ(callers.order, (std::vector<std::string>{"holder", "w1"}));
    EXPECT_EQ(callers.cancelled, (std::vector<std::string>{"w2", "w3"}));
    callers.held.clear(); // releasing after the gate is gone touches nothing freed
}
