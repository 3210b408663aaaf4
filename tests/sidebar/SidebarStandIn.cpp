/*
 * Answers the sidebar's queries and mutations from plain per-account structs that tests edit
 * directly. The constructor registers a handler for each function path; apart from the ping, a
 * handler runs check, which logs the call and throws if its path is listed in failing, and then
 * works on the account that caller finds by the call's subject. Most thread mutations share one
 * wrapper that also logs the thread id and can fail for a single thread. The handlers capture
 * this, so the object must stay alive and in place while calls can arrive.
 */
#include "SidebarStandIn.h"

#include <algorithm>

namespace zelm::sidebar::test {

AnyCodable threadJson(const StandInThread &thread)
{
    return AnyCodable(AnyCodable::Object{{"_id", AnyCodable(thread.id)},
                                         {"title", AnyCodable(thread.title)},
                                         {"isUnread", AnyCodable(thread.unread)}});
}

namespace {

// A missing key and a value that is not a string both give the empty string.
std::string argString(const standin::Call &call, const char *key)
{
    if (const AnyCodable *v = call.args.find(key))
        if (const std::string *s = v->string())
            return *s;
    return {};
}

} // namespace

SidebarStandIn::SidebarStandIn(standin::StandInBackend &backend) : m_backend(backend)
{
    backend.addQuery(QStringLiteral("users/users:getCurrentUser"), [this](const standin::Call &call) {
        check(call);
        const StandInAccount &a = caller(call);
        AnyCodable::Object user{{"firstName", AnyCodable(a.firstName)},
                                {"lastName", AnyCodable(a.lastName)},
                                {"email", AnyCodable(a.email)}};
        // Without a name the nimbet key is left out altogether, not sent empty.
        if (!a.nimbetName.empty())
            user.emplace("nimbet", AnyCodable(AnyCodable::Object{
                                       {"profile", AnyCodable(AnyCodable::Object{{"id", AnyCodable(std::string("agent"))},
                                                                                 {"name", AnyCodable(a.nimbetName)}})}}));
        return AnyCodable(std::move(user));
    });
    backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovalsCount"), [this](const standin::Call &call) {
        check(call);
        return caller(call).approvals;
    });
    backend.addQuery(QStringLiteral("squares/squares:listMySquares"), [this](const standin::Call &call) {
        check(call);
        return AnyCodable::fromJson(caller(call).squaresJson);
    });
    backend.addQuery(QStringLiteral("assistant/queries:listThreadsPaginated"), [this](const standin::Call &call) {
        check(call);
        AnyCodable::Array page;
        for (const StandInThread &thread : caller(call).threads)
            page.push_back(threadJson(thread));
        // The whole list goes out as one finished page, whatever its length.
        return AnyCodable(AnyCodable::Object{{"page", AnyCodable(std::move(page))},
                                             {"isDone", AnyCodable(true)},
                                             {"continueCursor", AnyCodable(std::string("end"))}});
    });
    backend.addQuery(QStringLiteral("assistant/queries:listPinnedThreads"), [this](const standin::Call &call) {
        check(call);
        const StandInAccount &a = caller(call);
        AnyCodable::Array pinned;
        // The order is that of threads, not of pinning; a pinned id without a thread is skipped.
        for (const StandInThread &thread : a.threads)
            if (a.pinned.count(thread.id))
                pinned.push_back(threadJson(thread));
        return AnyCodable(std::move(pinned));
    });
    backend.addQuery(QStringLiteral("tasks/queries:listPinnedTasks"), [this](const standin::Call &call) {
        check(call);
        return AnyCodable::fromJson(caller(call).tasksJson);
    });
    backend.addQuery(QStringLiteral("sidebar/config:getSidebarConfig"), [this](const standin::Call &call) {
        check(call);
        // Comes after check, so a run that fails leaves no entry.
        configTeams.push_back(argString(call, "activeTeamId"));
        const std::string &config = caller(call).configJson;
        return AnyCodable::fromJson(
            config.empty() ? R"({"navItems":[],"footerModules":[],"threadSections":{"showRecents":true,"showPinned":true,)"
                             R"("filters":{"showUnread":true,"showRead":true,"includeTaskThreads":false,"includeRecordingThreads":true}}})"
                           : config);
    });
    // The handler keeps path as a bare pointer, which works because the callers below pass string
    // literals.
    const auto mutation = [this, &backend](const char *path, std::function<void(StandInAccount &, const std::string &)> fn) {
        backend.addMutation(QString::fromLatin1(path), [this, fn, path](const standin::Call &call) {
            const std::string id = argString(call, "threadId");
            const std::string entry = std::string(path) + " " + id;
            // Tested before check: a failure for one thread is logged in threadCalls only, for
            // example as "assistant/mutations:pinThread t1:failed", and leaves calls and lastArgs
            // alone.
            if (failingThreads.count(id)) {
                threadCalls.push_back(entry + ":failed");
                throw standin::FunctionError{"Server Error", std::nullopt};
            }
            check(call);
            threadCalls.push_back(entry);
            fn(caller(call), id);
            return AnyCodable();
        });
    };
    mutation("assistant/mutations:pinThread", [](StandInAccount &a, const std::string &id) { a.pinned.insert(id); });
    mutation("assistant/mutations:unpinThread", [](StandInAccount &a, const std::string &id) { a.pinned.erase(id); });
    mutation("assistant/mutations:markThreadAsRead", [](StandInAccount &a, const std::string &id) {
        for (auto &t : a.threads)
            if (t.id == id)
                t.unread = false;
    });
    mutation("assistant/mutations:markThreadAsUnread", [](StandInAccount &a, const std::string &id) {
        for (auto &t : a.threads)
            if (t.id == id)
                t.unread = true;
    });
    mutation("assistant/mutations:deleteThread", [](StandInAccount &a, const std::string &id) {
        std::erase_if(a.threads, [&id](const StandInThread &t) { return t.id == id; });
        // Without this, a later thread with the same id would come back pinned.
        a.pinned.erase(id);
    });
    backend.addMutation(QStringLiteral("assistant/mutations:renameThread"), [this](const standin::Call &call) {
        check(call);
        for (auto &t : caller(call).threads)
            if (t.id == argString(call, "threadId"))
                t.title = argString(call, "title");
        return AnyCodable();
    });
    backend.addMutation(QStringLiteral("tasks/mutations:setTaskPinnedFromUI"), [this](const standin::Call &call) {
        check(call);
        // Empties the whole list, whichever task is named.
        caller(call).tasksJson = "[]";
        return AnyCodable(AnyCodable::Object{{"success", AnyCodable(true)}, {"taskId", AnyCodable(argString(call, "taskId"))}, {"pinned", AnyCodable(false)}});
    });
    // Skips check, so the ping from settle adds nothing to calls or lastArgs.
    backend.addAction(QStringLiteral("test:ping"), [](const standin::Call &) { return AnyCodable(); });
}

// An unknown subject gets a default account on first use, and a call without a subject uses the
// account keyed by the empty string. Map nodes stay put, so the reference survives the adding of
// other accounts.
StandInAccount &SidebarStandIn::caller(const standin::Call &call)
{
    return m_accounts[call.subject ? call.subject->toStdString() : std::string()];
}

// Arguments are kept before the failure test, so lastArgs covers failed calls too. The throw ends
// the handler, so a failing mutation changes no account.
void SidebarStandIn::check(const standin::Call &call)
{
    const std::string path = call.udfPath.toStdString();
    lastArgs[path] = call.args;
    if (failing.count(path)) {
        calls.push_back(path + ":failed");
        throw standin::FunctionError{"Server Error", std::nullopt};
    }
    calls.push_back(path);
}

} // namespace zelm::sidebar::test
