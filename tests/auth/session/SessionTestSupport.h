#pragma once

#include "MemoryKeychain.h"
#include "auth/ZelmAuthService.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "platform/BrowserOpener.h"
#include "platform/HttpClient.h"
#include "telemetry/CrashReporter.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <ostream>

namespace zelm::telemetry {
class Analytics;
}

// Readable values in assertion messages.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *os) { *os << '"' << bytes.toStdString() << '"'; }

namespace sessiontest {

using zelm::test::pumpUntil;

using Metadata = QMap<QString, QString>;

// One "app_log" record as the service wrote it to the journal.
struct AppLog {
    zelm::Logger::Level level;
    QString message;
    Metadata metadata;
};

// Captures the log lines (any thread) and reads the auth app logs back.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The app logs whose message is exactly `message` (all of them when empty).
    std::vector<AppLog> appLogs(const QString &message = {}) const;
    // The "Keychain op failed" logs with this "op".
    std::vector<AppLog> keychainFailures(const QString &op) const;
    std::vector<AppLog> allKeychainFailures() const { return appLogs(QStringLiteral("Keychain op failed")); }
    void clear();

private:
    struct Line {
        zelm::Logger::Level level;
        QString category;
        QString text;
    };
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};

// Records breadcrumbs and captures from any thread.
class CapturingCrashReporter final : public zelm::telemetry::CrashReporter {
public:
    struct Capture {
        QString description;
        Tags tags;
        QVariantMap extras;
    };

    void addBreadcrumb(const zelm::telemetry::Breadcrumb &breadcrumb) override;
    void captureError(const QString &description, const Tags &tags, const QVariantMap &extras) override;
    void captureMessage(const QString &message, const Tags &tags, const QVariantMap &extras) override;

    std::vector<Capture> captures() const;
    std::vector<zelm::telemetry::Breadcrumb> breadcrumbs() const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::vector<Capture> m_captures;
    std::vector<zelm::telemetry::Breadcrumb> m_breadcrumbs;
};

// A browser that records the pages it was asked to open.
class FakeBrowser final : public zelm::platform::BrowserOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.push_back(url);
        if (onOpen)
            onOpen(url);
        return succeeds;
    }

    std::vector<QUrl> opened;
    bool succeeds = true;
    std::function<void(const QUrl &)> onOpen;
};

// A nested service root with the auth context over memory keychains, a
// fake browser, temporary defaults and a capturing crash reporter; the
// analytics records stay in a local queue.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The context of the current service root, installed there on first
    // use with the fixture's parts (a nested root stands for a new launch).
    zelm::auth::ZelmAuthServiceContext &context();
    // A service over that context (runs its start-up work the first time).
    zelm::auth::ZelmAuthService service() { return zelm::auth::ZelmAuthService(context()); }

    // Analytics for the current service root (records queue and stay).
    void installAnalytics();
    // Runs posted main-thread work (the app logs' records).
    static void drainEvents();

    QTemporaryDir dir;
    zelm::VirtualScheduler scheduler;
    std::unique_ptr<zelm::UserDefaults> defaults;
    std::unique_ptr<zelm::platform::HttpClient> http;
    std::shared_ptr<zelm::test::MemoryKeychain> keychain = std::make_shared<zelm::test::MemoryKeychain>();
    std::shared_ptr<zelm::test::MemoryKeychain> legacyKeychain = std::make_shared<zelm::test::MemoryKeychain>();
    std::shared_ptr<zelm::platform::Keychain> appLocation;    // keychain unless a test sets another
    std::shared_ptr<zelm::platform::Keychain> legacyLocation; // legacyKeychain unless a test sets another
    CapturingCrashReporter crashes;
    FakeBrowser browser;
    QUrl webOrigin = QUrl(QStringLiteral("https://app.zelm.test"));
    LogCapture logs;
    std::unique_ptr<zelm::ServiceRoot> root;
    zelm::telemetry::Analytics *analytics = nullptr; // in `root`
};

} // namespace sessiontest
