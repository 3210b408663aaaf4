#include "desktop/launch/MainContentScreens.h"

#include "Shots.h"
#include "VirtualScheduler.h"
#include "design/icons/ZelmIcon.h"
#include "design/WebAppBackground.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace zelm::desktop {
namespace {

using test::coverage;
using test::saveShot;

TEST(MainContentScreenChoice, LoadingThenOfflineThenErrorThenContent)
{
    struct Case {
        MainContentState state;
        MainContentScreen screen;
        bool failed;
    };
    const QString err = QStringLiteral("The request timed out.");
    const std::vector<Case> cases{
        {{true, false, std::nullopt, false, false}, MainContentScreen::loading, false},
        {{true, false, std::nullopt, false, true}, MainContentScreen::backgroundFill, false},
        {{true, true, err, true, false}, MainContentScreen::loading, false},
        {{false, true, err, false, false}, MainContentScreen::offline, true},
        {{false, false, err, true, true}, MainContentScreen::error, true},
        {{false, false, std::nullopt, false, false}, MainContentScreen::empty, false},
        {{false, false, std::nullopt, true, true}, MainContentScreen::webContent, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mainContentScreen(c.state), c.screen);
        EXPECT_EQ(mainContentBootstrapFailed(c.state), c.failed);
    }
}

class MainContentScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screens = std::make_unique<MainContentScreens>([this] { ++retries; }, scheduler);
        screens->resize(900, 600);
        screens->show();
    }
    void TearDown() override
    {
        screens.reset();
        scheduler.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }

    VirtualScheduler scheduler;
    std::unique_ptr<MainContentScreens> screens;
    int retries = 0;
};

TEST_F(MainContentScreensTest, ShowsEachScreenAndReportsBootstrapFailure)
{
    QSignalSpy failure(screens.get(), &MainContentScreens::bootstrapFailureChanged);
    EXPECT_EQ(screens->currentWidget(), screens->loadingView());

    screens->setState({false, true, std::nullopt, false, false});
    EXPECT_EQ(screens->currentWidget(), screens->offlineView());
    EXPECT_EQ(screens->offlineView()->title()->text(), QStringLiteral("You're Offline"));
    EXPECT_EQ(screens->offlineView()->retryButton(), nullptr);

    // Markup in an error's description stays text.
    screens->setState({false, false, QStringLiteral("<b>boom</b>"), false, false});
    EXPECT_EQ(screens->currentWidget(), screens->errorView());
    EXPECT_EQ(screens->errorView()->title()->text(), QStringLiteral("Failed to Load"));
    EXPECT_EQ(screens->errorView()->description()->textFormat(), Qt::PlainText);
    // A short description shows whole on one line.
    screens->setState({false, false, QStringLiteral("The request timed out."), false, false});
    QCoreApplication::processEvents();
    QLabel *description = screens->errorView()->description();
    EXPECT_GE(description->width(), description->fontMetrics().horizontalAdvance(description->text()));
    ASSERT_NE(screens->errorView()->retryButton(), nullptr);
    QTest::mouseClick(screens->errorView()->retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);

    screens->setState({true, false, std::nullopt, false, false});
    ASSERT_EQ(failure.size(), 2);
    EXPECT_TRUE(failure[0][0].toBool());
    EXPECT_FALSE(failure[1][0].toBool());
}

TEST_F(MainContentScreensTest, BannerSlidesInFromTheTopAndOutAgain)
{
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    screens->setWebContent(content);
    screens->setState({false, false, std::nullopt, true, false});
    EXPECT_EQ(screens->currentScreen(), MainContentScreen::webContent);
    EXPECT_FALSE(screens->offlineBanner()->isVisible());

    screens->setShowOfflineBanner(true);
    scheduler.advance(std::chrono::milliseconds(150));
    const double midway = screens->bannerProgress();
    EXPECT_GT(midway, 0.2);
    EXPECT_LT(midway, 0.8);
    EXPECT_LT(screens->offlineBanner()->y(), MainContentScreens::bannerTop);
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(screens->bannerProgress(), 1);
    EXPECT_EQ(screens->offlineBanner()->y(), MainContentScreens::bannerTop);
    EXPECT_NEAR(screens->offlineBanner()->geometry().center().x(), 450, 1);
    EXPECT_EQ(screens->offlineBanner()->text()->text(), QStringLiteral("You're offline"));

    screens->setShowOfflineBanner(false);
    scheduler.advance(std::chrono::milliseconds(350));
    EXPECT_EQ(screens->bannerProgress(), 0);
    EXPECT_FALSE(screens->offlineBanner()->isVisible());
}

TEST_F(MainContentScreensTest, SnapshotAndLoadingCoverTheWebContent)
{
    auto *content = new QWidget;
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(30, 160, 90));
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    screens->setWebContent(content);
    screens->setState({false, false, std::nullopt, true, true});

    QImage snapshot(90, 60, QImage::Format_RGB32);
    snapshot.fill(QColor(200, 40, 160));
    screens->setRecoverySnapshot(snapshot);
    const QImage withSnapshot = saveShot(*screens, QStringLiteral("screen-recovery-snapshot-light"));
    EXPECT_GT(coverage(withSnapshot, withSnapshot.rect(), QColor(200, 40, 160)), 0.99); // stretched over everything
    EXPECT_TRUE(screens->recoverySnapshotView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    screens->setRecoverySnapshot(std::nullopt);
    const QImage without = saveShot(*screens, QStringLiteral("screen-web-content-light"));
    EXPECT_GT(coverage(without, without.rect(), QColor(30, 160, 90)), 0.99);

    // The classic cover fades in over 0.15 s and out again.
    screens->setState({false, false, std::nullopt, true, false});
    screens->setDocumentLoading(true);
    scheduler.advance(std::chrono::milliseconds(75));
    EXPECT_GT(screens->documentLoadingOpacity(), 0.2);
    EXPECT_LT(screens->documentLoadingOpacity(), 0.8);
    scheduler.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(screens->documentLoadingOpacity(), 1);
    const QImage covered = saveShot(*screens, QStringLiteral("screen-document-loading-light"));
    EXPECT_GT(coverage(covered, QRect(0, 0, 900, 100), WebAppBackground::classic(ColorScheme::light)),
              0.99);
    screens->setDocumentLoading(false);
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(screens->documentLoadingOpacity(), 0);
    EXPECT_FALSE(screens->documentLoadingOverlay()->isVisible());
}

TEST_F(MainContentScreensTest, LooksInLightAndDark)
{
    auto *content = new QWidget;
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(30, 160, 90));
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    screens->setWebContent(content);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        screens->setColorScheme(scheme);
        screens->setState({true, false, std::nullopt, false, false});
        saveShot(*screens, QStringLiteral("screen-loading") + suffix);
        screens->setState({true, false, std::nullopt, false, true});
        const QImage fill = saveShot(*screens, QStringLiteral("screen-desktop-loading") + suffix);
        EXPECT_GT(coverage(fill, fill.rect(), WebAppBackground::messaging(scheme)), 0.99);
        screens->setState({false, true, std::nullopt, false, false});
        saveShot(*screens, QStringLiteral("screen-offline") + suffix);
        screens->setState({false, false, QStringLiteral("The request timed out."), false, false});
        saveShot(*screens, QStringLiteral("screen-error") + suffix);
        screens->setState({false, false, std::nullopt, true, false});
        screens->setShowOfflineBanner(true);
        scheduler.advance(std::chrono::milliseconds(400));
        saveShot(*screens, QStringLiteral("screen-offline-banner") + suffix);
        screens->setShowOfflineBanner(false);
        scheduler.advance(std::chrono::milliseconds(400));
    }
}

} // namespace
} // namespace zelm::desktop
