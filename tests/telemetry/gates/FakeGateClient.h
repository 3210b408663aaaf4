/*
 * Lets a test play the gate service by hand. Each request is logged with its account and its
 * completion parked at the back of a queue; answer() completes from the front, so replies come in
 * request order. Nothing runs on its own, which lets a test look at the state between a request
 * and its reply. values() returns whatever the test last put in answers.
 */
#pragma once

#include "telemetry/gates/FeatureGateClient.h"

#include <QStringList>

#include <deque>
#include <optional>

namespace zelm::test {

// Records each request and holds its completion until the test answers it.
class FakeGateClient : public telemetry::FeatureGateClient {
public:
    struct Request {
        QString kind; // "start", "identify" or "refresh"
        std::optional<QString> accountID;
    };

    std::vector<Request> requests;
    std::deque<Completion> outstanding;
    QMap<QString, bool> answers;
    std::function<void(bool)> refreshHandler;

    std::function<void(bool)> onRefresh() const override { return refreshHandler; }
    void setOnRefresh(std::function<void(bool)> handler) override { refreshHandler = std::move(handler); }
    void start(const std::optional<QString> &accountID, Completion completion) override
    {
        requests.push_back({QStringLiteral("start"), accountID});
        outstanding.push_back(std::move(completion));
    }
    void identify(const std::optional<QString> &accountID, Completion completion) override
    {
        requests.push_back({QStringLiteral("identify"), accountID});
        outstanding.push_back(std::move(completion));
    }
    void refresh(Completion completion) override
    {
        // refresh takes no account, so its entry holds nullopt, the same as a start without an
        // account; kind tells the two apart.
        requests.push_back({QStringLiteral("refresh"), std::nullopt});
        outstanding.push_back(std::move(completion));
    }
    QMap<QString, bool> values() override { return answers; }

    // Completes the oldest outstanding request.
    void answer(bool success)
    {
        // Taken off the queue before it runs, because a completion may send another request, which
        // pushes onto the same deque. At least one request must be outstanding, since front() on
        // an empty deque is undefined.
        auto completion = std::move(outstanding.front());
        outstanding.pop_front();
        completion(success);
    }

    QStringList kinds() const
    {
        QStringList out;
        for (const auto &request : requests)
            out << request.kind;
        return out;
    }
};

} // namespace zelm::test
