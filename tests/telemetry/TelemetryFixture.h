#pragma once

// The telemetry senders against the stand-in web app: their own timers on a
// virtual clock, the HTTP client's time-outs on another one that is never
// advanced, so only the sender's own timer moves time.

#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "VirtualScheduler.h"
#include "platform/HttpClient.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::test {

class TelemetryFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.listen()); }

    void advance(std::chrono::milliseconds by) { clock.advance(by); }

    // An address where nothing listens: connections are refused at once.
    static QUrl closedOrigin()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    VirtualScheduler clock;
    VirtualScheduler httpClock;
    platform::HttpClient http{httpClock};
    standin::StandInBackend backend;
    standin::StandInWebApp web{backend};
};

} // namespace zelm::test
