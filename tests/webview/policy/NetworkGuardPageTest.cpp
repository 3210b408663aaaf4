// The guard every test process runs with (tests/support/NetworkGuard.h)
// sees what the web engine sends: Chromium's network service and its name
// resolution are refused and reported like any other socket of the test.
#include "NetworkGuard.h"
#include "OffscreenPage.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace zelm::webview {
namespace {

using zelm::test::NetworkGuard;
using zelm::test::pumpUntil;

TEST(NetworkGuardPageTest, APageReachesNoOtherHost)
{
    struct Case
    {
        const char *url;
        const char *refused;
    };
    const Case cases[] = {
        {"http://192.0.2.1/", "refused a connection to 192.0.2.1:80"},
        {"https://example.com/", "refused a lookup of the name \"example.com\""},
    };
    QWebEngineProfile profile; // off the record
    QWebEnginePage page(&profile);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_FALSE(test::loadAndWait(page, QUrl(QString::fromLatin1(c.url))));
        QStringList refusals;
        // Taken here, so that the refusals this test asks for fail nothing.
        EXPECT_TRUE(pumpUntil([&] {
            refusals << NetworkGuard::takeRefusals();
            return refusals.join(QLatin1Char('\n')).contains(QLatin1String(c.refused));
        })) << refusals.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
} // namespace zelm::webview
