/*
 * Lets the resume code run against settable state, with no web view, application or real clock
 * behind it. A script given to the fake page is recorded and put to a responder at once, but its
 * answer arrives through the shared Scheduler, so nothing comes back until the test advances time.
 * The fake environment supplies activity, recorder and session state and collects the reported
 * records, while TabLog catches the log lines. Tests steer by writing public fields and judge by
 * the recorded lists. Both fakes hold the scheduler by reference, so it has to outlive them.
 */
#pragma once

// Stand-ins for the tab's page and the application around it, in virtual
// time: the page answers scripts after a short delay through the scheduler.
#include "core/Logger.h"
#include "VirtualScheduler.h"
#include "webview/resume/ResumePage.h"
#include "webview/resume/ResumeScripts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::webview::test {

using namespace std::chrono_literals;

class FakeResumePage : public ResumePage {
public:
    explicit FakeResumePage(Scheduler &scheduler) : m_scheduler(scheduler) {}

    // What the page answers to a script; none: it never answers.
    using Responder = std::function<std::optional<ScriptResult>(const QString &script)>;

    bool hasWebView() const override { return webView; }
    // The responder runs inside this call and its answer is delivered answerDelay later. A
    // responder that changes the page, for example by raising navigation, therefore acts while the
    // caller is still waiting, which is how tests simulate events during a check.
    void evaluateJavaScript(const QString &script, std::function<void(const ScriptResult &)> done) override
    {
        evaluated.append(script);
        // Counted before the responder runs, so inside the responder the first health check
        // already reads healthChecks == 1.
        if (script == pageHealthScript())
            ++healthChecks;
        std::optional<ScriptResult> answer = respond ? respond(script) : std::nullopt;
        // The callback is dropped without being called; a caller gets on only through its own
        // timeout or cancellation.
        if (!answer)
            return;
        // Callback and answer are moved or copied into the scheduled task, so a responder replaced
        // in the meantime does not change an answer already on its way.
        m_scheduler.schedule(answerDelay, [done = std::move(done), value = *answer] { done(value); });
    }
    QUrl url() const override { return pageUrl; }
    bool isLoading() const override { return loading; }
    bool hasCommittedContent() const override { return committed; }
    std::optional<WallTime> currentLoadStartedAt() const override { return loadStartedAt; }
    std::uint64_t navigationGeneration() const override { return navigation; }
    bool usesDesktopShell() const override { return desktopShell; }
    QString telemetryTabKind() const override { return QStringLiteral("desktop"); }
    // Records the reason and nothing else: navigation and loading keep their values, so a test
    // that wants the effects of a reload has to set them itself.
    void reloadPreservingAuth(const QString &reason) override { reloads.append(reason); }

    int count(const QString &script) const { return static_cast<int>(evaluated.count(script)); }

    bool webView = true;
    QUrl pageUrl = QUrl(QStringLiteral("https://app.zelm.test/messages"));
    bool loading = false;
    bool committed = true;
    std::optional<WallTime> loadStartedAt;
    std::uint64_t navigation = 1;
    bool desktopShell = true;
    Duration answerDelay = 10ms;
    Responder respond;
    QStringList evaluated;
    int healthChecks = 0;
    QStringList reloads;

private:
    Scheduler &m_scheduler;
};

// The health script's JSON answer.
inline ScriptResult healthAnswer(bool socket, std::optional<QString> dataHealth = std::nullopt, int children = 3)
{
    QJsonObject object{{QStringLiteral("hydrate"), true},
                       {QStringLiteral("ready"), QStringLiteral("complete")},
                       {QStringLiteral("children"), children},
                       {QStringLiteral("socket"), socket}};
    // Without a value the key is still present, as JSON null.
    object.insert(QStringLiteral("dataHealth"), dataHealth ? QJsonValue(*dataHealth) : QJsonValue());
    return ScriptResult{QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), std::nullopt};
}

inline ScriptResult text(const QString &value)
{
    return ScriptResult{value, std::nullopt};
}

class FakeResumeEnvironment : public ResumeEnvironment {
public:
    // One call of logWebViewRecord(), kept whole so tests can compare the complete metadata.
    struct Record {
        QString message;
        Metadata metadata;
    };

    explicit FakeResumeEnvironment(Scheduler &scheduler) : m_scheduler(scheduler) {}

    bool isAppActive() const override { return active; }
    bool isRecorderIdle() const override { return recorderIdle; }
    std::uint64_t webSessionGeneration() const override { return session; }
    // Like the application's: polls once a second until the recorder is idle
    // and, for a foreground reason, the application active.
    QCoro::Task<std::optional<bool>> waitForResumeHealthProbeReadiness(ResumeProbeReason reason,
                                                                       CancellationToken cancel) override
    {
        // Counts calls, including those that return without waiting.
        ++readinessWaits;
        bool waited = false;
        // Activity matters only for the foreground reason; a busy recorder holds up any reason.
        // readinessBlocked keeps the wait going whatever the other flags say.
        while (!recorderIdle || (reason == ResumeProbeReason::appForeground && !active) || readinessBlocked) {
            try {
                auto pause = sleep(m_scheduler, 1s, cancel);
                co_await pause;
            } catch (const Cancelled &) {
                co_return std::nullopt;
            }
            waited = true;
        }
        // Covers a token cancelled before the call when nothing had to be waited for; the catch
        // above handles cancellation during a pause.
        if (cancel.isCancelled())
            co_return std::nullopt;
        // True means that the caller had to wait, so what it knew about the page may be out of
        // date. reportWaited gives that answer without spending any virtual time.
        std::optional<bool> answer = waited || reportWaited;
        co_return answer;
    }
    QString foregroundSessionScript() const override { return sessionScript; }
    void logWebViewRecord(const QString &message, const Metadata &metadata) override
    {
        records.push_back({message, metadata});
    }

    bool active = true;
    bool recorderIdle = true;
    bool readinessBlocked = false;
    bool reportWaited = false;
    std::uint64_t session = 7;
    QString sessionScript = QStringLiteral("window.__zelmNativeForegroundSessionId = 's-1';");
    int readinessWaits = 0;
    std::vector<Record> records;

private:
    Scheduler &m_scheduler;
};

// Collects the "webview-tab" log lines while it lives.
class TabLog {
public:
    TabLog()
    {
        // The sink is static and captures this object, so the log must stay where it was built,
        // and only one may live at a time: a second would take over the first one's lines.
        Logger::setSink([this](Logger::Level level, const char *category, const QString &message) {
            if (QString::fromLatin1(category) == QStringLiteral("webview-tab"))
                lines.push_back({level, message});
        });
    }
    // Clears the sink instead of restoring an earlier one, so no line can reach the destroyed
    // object.
    ~TabLog() { Logger::setSink({}); }
    bool contains(const QString &part) const
    {
        for (const auto &line : lines)
            if (line.second.contains(part))
                return true;
        return false;
    }
    std::vector<std::pair<Logger::Level, QString>> lines;
};

} // namespace zelm::webview::test
