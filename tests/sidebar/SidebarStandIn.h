#pragma once

// The sidebar's backend functions on the stand-in service: threads, pins,
// teams, profile, approvals and configuration kept per signed-in subject,
// so two accounts never see each other's data. Live queries re-run after
// every mutation, as the service's do.
#include "StandInBackend.h"

#include "core/json/AnyCodable.h"

#include <QString>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelm::sidebar::test {

struct StandInThread {
    std::string id;
    std::string title;
    bool unread = false;
};

struct StandInAccount {
    std::vector<StandInThread> threads;
    std::set<std::string> pinned;
    std::string firstName = "Ada";
    std::string lastName = "Lovelace";
    std::string email = "ada@example.com";
    AnyCodable approvals = AnyCodable(std::int64_t(0));
    std::string squaresJson = "[]";
    std::string tasksJson = "[]";
    std::string configJson;
    std::string nimbetName;
};

class SidebarStandIn {
public:
    explicit SidebarStandIn(standin::StandInBackend &backend);

    StandInAccount &account(const QString &subject) { return m_accounts[subject.toStdString()]; }
    // State changed outside a function: re-run the live queries.
    void changed() { m_backend.invalidate(); }

    // Names of every function run, in order ("path" or "path:failed").
    std::vector<std::string> calls;
    // Functions that fail while listed.
    std::set<std::string> failing;
    // Threads whose mutations fail while listed.
    std::set<std::string> failingThreads;
    // Every thread mutation, in order: "path threadId", with ":failed" after
    // one that failed.
    std::vector<std::string> threadCalls;
    // Arguments of the last call of each function.
    std::map<std::string, AnyCodable> lastArgs;
    // The configuration's activeTeamId of each configuration run ("" without).
    std::vector<std::string> configTeams;

private:
    StandInAccount &caller(const standin::Call &call);
    void check(const standin::Call &call);

    standin::StandInBackend &m_backend;
    std::map<std::string, StandInAccount> m_accounts;
};

AnyCodable threadJson(const StandInThread &thread);

} // namespace zelm::sidebar::test
