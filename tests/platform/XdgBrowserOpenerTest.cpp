#include "core/ServiceRoot.h"
#include "platform/XdgBrowserOpener.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using zelm::platform::BrowserOpener;
using zelm::platform::XdgBrowserOpener;

namespace {

// A stand-in for xdg-open that writes the address it was given to a file.
class FakeXdgOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        script = dir.filePath(QStringLiteral("xdg-open"));
        output = dir.filePath(QStringLiteral("opened"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("#!/bin/sh\nprintf '%s' \"$*\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(output).toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The real child process bounds the wait; a failing test ends at the deadline.
    QString opened() const
    {
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(output) && !deadline.hasExpired())
            QThread::msleep(5);
        QFile file(output);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString script;
    QString output;
};

TEST_F(FakeXdgOpen, HandsWebAddressesOverWhole)
{
    XdgBrowserOpener opener(script);
    const QUrl page(QStringLiteral("https://app.zelm.test/api/auth/zelm/login?platform=desktop&native_state=AB-12"));
    ASSERT_TRUE(opener.open(page));
    EXPECT_EQ(opened(), page.toString(QUrl::FullyEncoded));

    QFile::remove(output);
    ASSERT_TRUE(opener.open(QUrl(QStringLiteral("http://127.0.0.1:8080/x"))));
    EXPECT_EQ(opened(), QStringLiteral("http://127.0.0.1:8080/x"));
}

TEST_F(FakeXdgOpen, RefusesOtherAddresses)
{
    XdgBrowserOpener opener(script);
    for (const char *address : {"zelm-assistant://auth?state=A&session=B", "file:///etc/passwd", "mailto:a@zelm.test",
                                "javascript:alert(1)", "ftp://zelm.test/", "https://", "relative/path", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(opener.open(QUrl(QString::fromUtf8(address))));
    }
    EXPECT_FALSE(QFile::exists(output));
}

TEST_F(FakeXdgOpen, HandsMailAndTelephoneAddressesToTheDesktopHandler)
{
    XdgBrowserOpener opener(script);
    for (const char *address : {"mailto:someone@zelm.test?subject=Hello%20there", "tel:+15551234567"}) {
        SCOPED_TRACE(address);
        QFile::remove(output);
        const QUrl url(QString::fromUtf8(address));
        ASSERT_TRUE(opener.openWithDesktopHandler(url));
        EXPECT_EQ(opened(), url.toString(QUrl::FullyEncoded));
    }
}

TEST_F(FakeXdgOpen, TheDesktopHandlerRefusesEveryOtherAddress)
{
    XdgBrowserOpener opener(script);
    for (const char *address : {"https://app.zelm.test/", "javascript:alert(1)", "file:///etc/passwd",
                                "data:text/html,hi", "zelm-assistant://auth?state=A", "mailto:", "tel:", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(opener.openWithDesktopHandler(QUrl(QString::fromUtf8(address))));
    }
    EXPECT_FALSE(QFile::exists(output));
}

TEST(XdgBrowserOpener, FalseWhenTheOpenerCannotStart)
{
    XdgBrowserOpener opener(QStringLiteral("/nonexistent/xdg-open"));
    EXPECT_FALSE(opener.open(QUrl(QStringLiteral("https://app.zelm.test/"))));
}

TEST(XdgBrowserOpener, SharedIsTheXdgOpener)
{
    zelm::ServiceRoot root;
    BrowserOpener &shared = BrowserOpener::shared();
    EXPECT_NE(dynamic_cast<XdgBrowserOpener *>(&shared), nullptr);
    EXPECT_EQ(&shared, &BrowserOpener::shared());
}

} // namespace
