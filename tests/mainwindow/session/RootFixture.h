/*
 * Gives the session tests their common ground: builders that wrap a success or one kind of failure
 * as a login result, and a fixture owning the fakes and the model under test. A test queues
 * results in the fake services, starts the model through appeared(), and then moves virtual time
 * with advance(), which settles the event loop afterwards. Results must be queued before
 * appeared(), because the restore starts inside it.
 */
#pragma once

#include "RootFakes.h"

#include "auth/ZelmAuthError.h"
#include "mainwindow/session/RootViewModel.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zelm::mainwindow::test {

using AuthState = RootViewModel::AuthState;
using LoginResult = RootServices::LoginResult;

inline QString tokenFor(const QString &subject)
{
    const QByteArray payload = QJsonDocument(QJsonObject{{QStringLiteral("sub"), subject}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("eyJhbGciOiJub25lIn0.")
           + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
           + QStringLiteral(".sig");
}

inline LoginResult signedInAs(const QString &subject)
{
    return LoginResult::success({tokenFor(subject), subject + QStringLiteral("@example.com"), QStringLiteral("Ada")});
}
inline LoginResult transientFailure()
{
    return LoginResult::failure(std::make_exception_ptr(auth::ZelmAuthError::tokenFetchFailed(503, std::nullopt)));
}
inline LoginResult refusedSession()
{
    return LoginResult::failure(std::make_exception_ptr(auth::ZelmAuthError::sessionUnusable()));
}
inline LoginResult noStoredSession()
{
    return LoginResult::failure(std::make_exception_ptr(platform::KeychainError::itemNotFound()));
}
inline LoginResult browserFailure()
{
    return LoginResult::failure(std::make_exception_ptr(auth::ZelmAuthError::noCallback()));
}

class RootFixture : public ::testing::Test {
protected:
    ~RootFixture() override
    {
        // The model goes first, while the fakes it was built on still exist. Held promises are
        // released after that, and the final drain gives coroutines still suspended a chance to
        // finish before the members are destroyed.
        model.reset();
        if (tabHost.pendingTearDown)
            tabHost.pendingTearDown->set(true);
        services.releaseAll();
        // Cancelled sleeps wake through the scheduler.
        clock.runDue();
        settle();
    }

    RootViewModel &make()
    {
        model = std::make_unique<RootViewModel>(services, tabHost, center);
        return *model;
    }
    RootViewModel &appeared()
    {
        make().appear();
        settle();
        return *model;
    }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        clock.runDue();
    }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }

    // Declaration order matters: defaults needs the directory's path, and services is built from
    // clock, defaults and client, so each must be declared after what it uses.
    QTemporaryDir dir;
    VirtualScheduler clock;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    zelm::test::FakeRealtimeClient client;
    FakeServices services{clock, defaults, client};
    FakeTabHost tabHost;
    NotificationCenter center;
    std::unique_ptr<RootViewModel> model;
};

} // namespace zelm::mainwindow::test

// Global on purpose: GoogleTest finds PrintTo by argument-dependent lookup, and the Qt string
// types live in the global namespace.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']'; }
