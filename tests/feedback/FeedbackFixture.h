/*
 * Runs a real SendFeedbackView against a local backend, with its time under the test's control.
 * SetUp registers the backend functions and the upload route, then makeView builds the view from
 * dependencies(), whose callbacks write into the fixture's counters and lists. Tests steer replies
 * by setting members such as uploadReply, failSubmits or currentUser, which the handlers read when
 * a request comes in. Network traffic takes real time while the view's timers follow the virtual
 * clock, so advance() moves both along together. TearDown waits for the view to go quiet before
 * destroying it, because its callbacks point into the fixture.
 */
#pragma once

// The feedback view against the stand-in service on 127.0.0.1: the realtime
// client for the backend functions, a plain route for the file storage, the
// view's timers on a virtual clock and a fake diagnostics source.

#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/RealtimeClient.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "feedback/SendFeedbackView.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zelm::test {

using namespace std::chrono_literals;

using feedback::FeedbackAttachment;
using feedback::SendFeedbackView;

// Stands in for the collectors; called on a worker.
class FakeDiagnostics : public feedback::FeedbackDiagnosticsSource {
public:
    telemetry::DiagnosticsZipResult collectDiagnosticsZip(const std::optional<telemetry::DiagnosticsReporter> &reporter,
                                                          double hours, double sliceHours, double timeout,
                                                          std::int64_t maxBytes) override
    {
        // The capture runs on a worker while the test owns the object, so the counters and the
        // recorded arguments are written under the lock.
        std::lock_guard lock(mutex);
        ++zipCalls;
        lastReporter = reporter;
        // Stored in the order hours, sliceHours, timeout, maxBytes. The byte limit becomes a
        // double so that all four fit one vector; whole numbers up to 2^53 stay exact.
        lastArgs = {hours, sliceHours, timeout, static_cast<double>(maxBytes)};
        return zip;
    }
    telemetry::AppLogsResult collectAppLogs(double hours) override
    {
        std::lock_guard lock(mutex);
        ++logCalls;
        lastLogHours = hours;
        return logs;
    }

    std::mutex mutex;
    // The space after \x04 is needed: "f" and "a" are hex digits, so "\x04fake" would be read as
    // one longer escape.
    telemetry::DiagnosticsZipResult zip{QByteArray("PK\x03\x04 fake zip"), QStringLiteral("zelm-diagnostics.zip"),
                                        std::nullopt, QStringLiteral("summary")};
    telemetry::AppLogsResult logs{QStringLiteral("app log text"), std::nullopt};
    int zipCalls = 0;
    int logCalls = 0;
    std::optional<telemetry::DiagnosticsReporter> lastReporter;
    std::vector<double> lastArgs;
    double lastLogHours = 0;
};

// Holds the bundle until released, as a slow log capture does; at most
// `longest`, so a test that stops before releasing it leaves no worker
// waiting for ever (and says it was not released).
class SlowDiagnostics : public FakeDiagnostics {
public:
    // Real time, not the virtual clock: advancing the clock does not shorten this wait.
    static constexpr auto longest = std::chrono::seconds(60);

    telemetry::DiagnosticsZipResult collectDiagnosticsZip(const std::optional<telemetry::DiagnosticsReporter> &r,
                                                          double h, double s, double t, std::int64_t b) override
    {
        {
            // The inner scope drops gate before the base class takes its own mutex, so the two
            // locks are not held together.
            std::unique_lock lock(gate);
            // The predicate covers spurious wake-ups and a release() that came before the capture
            // started; in that case there is no wait at all.
            if (!opened.wait_for(lock, longest, [this] { return released; }))
                ADD_FAILURE() << "the slow capture was never released";
        }
        return FakeDiagnostics::collectDiagnosticsZip(r, h, s, t, b);
    }
    void release()
    {
        {
            std::lock_guard lock(gate);
            // Set under gate so that a worker between testing the flag and going to sleep cannot
            // miss it. It is not reset, so later captures on this object pass straight through.
            released = true;
        }
        opened.notify_all();
    }

private:
    std::mutex gate;
    std::condition_variable opened;
    bool released = false;
};

struct LoggedRecord {
    QString message;
    telemetry::Analytics::LogLevel level;
    telemetry::Analytics::Metadata metadata;
};

class FeedbackFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listening comes first because the client and the upload address below are both built
        // from the backend's address.
        ASSERT_TRUE(backend.listen());
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        backend.addMutation(QStringLiteral("feedback/mutations:generateUploadUrl"), [this](const standin::Call &) {
            ++uploadUrlCalls;
            // Read per call, so a test can set another uploadAddress after SetUp and the next
            // upload is sent there.
            return AnyCodable(uploadAddress.toStdString());
        });
        backend.addMutation(QStringLiteral("feedback/mutations:submitFeedback"), [this](const standin::Call &call) {
            // Recorded before the failure check, so refused attempts count too: with failSubmits =
            // 1 and one retry, submitted holds two entries and the second gets submitResult.
            submitted.push_back(call.args);
            if (failSubmits > 0) {
                --failSubmits;
                throw standin::FunctionError{"Server Error", std::nullopt};
            }
            return submitResult;
        });
        backend.addQuery(QStringLiteral("users/users:getCurrentUser"),
                         [this](const standin::Call &) { return currentUser; });
        backend.addRoute("POST", "/upload", [this](const standin::HttpRequest &request) {
            // Counted before uploadReply is looked at, so overridden replies use up numbers as
            // well. If the first upload gets an override and the second does not, the second
            // receives storage-2.
            const int n = ++storageCount;
            // The override stays in force for later uploads until the test clears it.
            if (uploadReply)
                return *uploadReply;
            Q_UNUSED(request)
            return standin::StandInHttpReply::json(
                200, QStringLiteral("{\"storageId\":\"storage-%1\",\"extra\":true}").arg(n).toUtf8());
        });
        uploadAddress = backend.deploymentUrl().toString() + QStringLiteral("/upload");
    }

    void TearDown() override
    {
        // Let the view's work (uploads, capture, submission) end before the
        // services go; the capture may wait out the reporter's time-out.
        if (view) {
            // Up to 100 rounds of 500 ms each, so as much as 50 s of virtual time passes before
            // the test is failed for unfinished work.
            for (int i = 0; i < 100 && !quiet(); ++i) {
                pumpUntil(clock, [this] { return quiet(); }, 200ms);
                advance(std::chrono::milliseconds(500));
            }
            EXPECT_TRUE(quiet()) << "work still running at the end of the test";
        }
        // Destroyed while the clock, client and backend still exist. The rounds below then deliver
        // events and due timers left behind, without moving time forward.
        view.reset();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.runDue();
        }
    }

    bool quiet() const
    {
        // Needs a view, as both this line and allSettled() dereference it. A capture that was not
        // started counts as quiet, just like a finished one.
        return allSettled() && !view->isSubmitting() &&
               (!view->hasDiagnosticsTask() || view->isDiagnosticsCaptureFinished());
    }

    SendFeedbackView::Dependencies dependencies()
    {
        SendFeedbackView::Dependencies deps;
        deps.client = [this]() -> realtime::ConvexClient & { return *client; };
        deps.http = &http;
        deps.scheduler = &clock;
        // Taken when dependencies() runs, so a test that wants another source, such as
        // SlowDiagnostics, has to replace the member before that.
        deps.diagnostics = diagnostics;
        deps.log = [this](const QString &message, telemetry::Analytics::LogLevel level,
                          const telemetry::Analytics::Metadata &metadata) {
            logged.push_back({message, level, metadata});
        };
        deps.pickFiles = [this](QWidget *, std::function<void(QList<QUrl>, std::optional<QString>)> done) {
            ++pickerShown;
            // No dialog opens. The test plays the user by calling pickerDone later, with the
            // chosen files or an error text.
            pickerDone = std::move(done);
        };
        return deps;
    }

    SendFeedbackView &makeView(std::optional<SendFeedbackView::Dependencies> deps = std::nullopt)
    {
        // The new view is complete before the assignment destroys a previous one, so both exist
        // for a moment when a test calls this twice.
        view = std::make_unique<SendFeedbackView>([this] { ++dismissals; }, deps ? *deps : dependencies());
        view->setWindowTitle(QStringLiteral("Send Feedback"));
        return *view;
    }

    // Advances virtual time in small steps while pumping, so the loopback
    // traffic keeps up.
    void advance(std::chrono::milliseconds total)
    {
        const auto step = std::chrono::milliseconds(100);
        for (auto done = std::chrono::milliseconds(0); done < total; done += step) {
            // The last step is cut to what remains: 250 ms runs as 100, 100 and 50, so virtual
            // time does not overshoot a deadline under test.
            clock.advance(std::min(step, total - done));
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }

    bool allSettled() const
    {
        for (const auto &a : view->attachments()) {
            // Uploading is the one state that counts as pending; a failed attachment is settled
            // too, and so is an empty list.
            if (a.state == FeedbackAttachment::State::uploading)
                return false;
        }
        return true;
    }

    std::vector<standin::HttpRequest> uploads() const { return backend.routedRequests("/upload"); }

    const LoggedRecord *findLog(const QString &message) const
    {
        for (const auto &record : logged) {
            if (record.message == message)
                return &record;
        }
        return nullptr;
    }

    static std::string str(const AnyCodable &object, const char *key)
    {
        const AnyCodable *value = object.find(key);
        // A missing key and a value that is not a string give the same marker, so a comparison
        // fails with readable text instead of dereferencing null.
        return value && value->string() ? *value->string() : std::string("<absent>");
    }

    // Process-wide and never advanced: only the view's time moves, and a
    // reply that lands after its test still finds its client.
    static platform::HttpClient &sharedHttp()
    {
        // Both objects are allocated once and not deleted, so they outlive every fixture.
        static VirtualScheduler *httpClock = new VirtualScheduler;
        static platform::HttpClient *client = new platform::HttpClient(*httpClock);
        return *client;
    }

    // Declared before the client and the view, and therefore destroyed after them, since both work
    // with this clock.
    VirtualScheduler clock;
    platform::HttpClient &http = sharedHttp();
    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> client;
    std::shared_ptr<FakeDiagnostics> diagnostics = std::make_shared<FakeDiagnostics>();
    std::vector<LoggedRecord> logged;
    std::unique_ptr<SendFeedbackView> view;

    QString uploadAddress;
    int uploadUrlCalls = 0;
    int storageCount = 0;
    std::optional<standin::StandInHttpReply> uploadReply;
    std::vector<AnyCodable> submitted;
    int failSubmits = 0;
    AnyCodable submitResult{std::string("feedback-1")};
    AnyCodable currentUser{AnyCodable::Object{
        {"_id", "user-7"}, {"email", "ada@example.com"}, {"firstName", "Ada"}, {"lastName", "Lovelace"}}};
    int dismissals = 0;
    int pickerShown = 0;
    // Empty until the picker has been shown; calling it earlier throws std::bad_function_call.
    // Check pickerShown first.
    std::function<void(QList<QUrl>, std::optional<QString>)> pickerDone;
};

} // namespace zelm::test
