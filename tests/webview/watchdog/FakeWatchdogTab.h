/*
 * Stands in for the tab and the crash reporter so that a test can drive the watchdog without a web
 * view. The test sets public fields, which the const overrides hand back unchanged, and the
 * watchdog's requests are appended to lists that the test reads afterwards. Loads, reloads, the
 * desktop reset and the bootstrap outcome share one list, so their relative order can be checked;
 * log records, breadcrumbs and messages each have their own.
 */
#pragma once

#include "webview/watchdog/BlankScreenWatchdog.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace zelm::webview::test {

// A tab that writes down what the watchdog asks of it, in order.
class FakeWatchdogTab : public WatchdogTab {
public:
    struct Record {
        QString message;
        telemetry::Analytics::LogLevel level;
        Metadata metadata;
    };

    bool webViewPresent = true;
    QUrl currentUrl;
    std::optional<QString> identifier = QStringLiteral("desktop");
    bool desktopShell = false;
    bool loadingDocument = true;
    bool bootstrapFinished = false;
    QStringList calls;
    std::vector<Record> records;
    // Runs on every load or reload (a provisional start re-arms the watchdog).
    std::function<void()> onLoad;

    bool hasWebView() const override { return webViewPresent; }
    QUrl url() const override { return currentUrl; }
    std::optional<QString> tabIdentifier() const override { return identifier; }
    bool usesDesktopShell() const override { return desktopShell; }
    void performLoad(const QUrl &url) override
    {
        // Written down before onLoad runs, so whatever the hook causes lands after this entry in
        // the list.
        calls << QStringLiteral("load ") + url.toString();
        if (onLoad)
            onLoad();
    }
    void reloadPreservingAuth(const QString &reason) override
    {
        calls << QStringLiteral("reload ") + reason;
        if (onLoad)
            onLoad();
    }
    // Keeps just the latest value and adds nothing to calls.
    void setLoadingDocument(bool loading) override { loadingDocument = loading; }
    void resetDesktopDocumentAfterTermination() override { calls << QStringLiteral("desktop reset"); }
    void finishBootstrapTelemetry(const QString &outcome) override
    {
        // Only the first outcome is kept; later ones are dropped until a test clears
        // bootstrapFinished.
        if (bootstrapFinished)
            return;
        bootstrapFinished = true;
        calls << QStringLiteral("bootstrap ") + outcome;
    }
    void logWebViewRecord(const QString &message, telemetry::Analytics::LogLevel level,
                          const Metadata &metadata) override
    {
        records.push_back({message, level, metadata});
    }

    QStringList loads() const { return calls.filter(QStringLiteral("load ")) + calls.filter(QStringLiteral("reload ")); }
    std::vector<Record> recordsNamed(const QString &message) const
    {
        // Copies in logging order, matched on the exact message; empty when none matches.
        std::vector<Record> found;
        for (const auto &record : records)
            if (record.message == message)
                found.push_back(record);
        return found;
    }
};

// Keeps the breadcrumbs and captured messages.
class RecordingReporter : public telemetry::CrashReporter {
public:
    std::vector<telemetry::Breadcrumb> breadcrumbs;
    QStringList messages;
    QStringList errors;

    void addBreadcrumb(const telemetry::Breadcrumb &breadcrumb) override { breadcrumbs.push_back(breadcrumb); }
    // Just the description is kept, so tags and extra data can't be checked through this class.
    void captureError(const QString &description, const Tags &, const QVariantMap &) override
    {
        errors << description;
    }
    void captureMessage(const QString &message, const Tags &, const QVariantMap &) override { messages << message; }
};

} // namespace zelm::webview::test
