// Pictures of every settings page, light and dark, in the private home and
// in ZELM_SETTINGS_SHOTS_DIR, to be looked at. The checks catch what a
// picture shows at a glance: a page that drew nothing, text in a colour
// that does not stand out from the background, text cut off.
#include "SettingsRig.h"
#include "WidgetShots.h"
#include "Wait.h"
#include "design/ApplicationPalette.h"
#include "design/FontRegistrar.h"
#include "design/SemanticColors.h"
#include "settings/UpdateIndicatorView.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace zelm::settings {
namespace {

using permissions::PermissionCapability;
using platform::PermissionStatus;

// Used in picture names and as the test's suffix, where GoogleTest accepts only letters, digits
// and underscores.
const char *schemeText(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? "dark" : "light";
}

// Checks every visible, non-empty label under root against the scheme's general background,
// whatever surface the label itself lies on. Lightness runs from 0 to 255, so on a background of
// 255 the text must be 184 or darker. Failures do not stop the loop, so one run names all
// offending labels.
void expectLegible(QWidget &root, ColorScheme scheme)
{
    const int background = SemanticColors::background().resolve(scheme).lightness();
    for (QLabel *label : root.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&root) || label->text().trimmed().isEmpty())
            continue;
        const QColor text = label->palette().color(label->foregroundRole());
        EXPECT_GT(std::abs(text.lightness() - background), 70) << label->text().toStdString();
        // Wrapped labels spread their text over several lines, so its full length says nothing
        // about clipping. For the others two pixels are tolerated: in a label 100 wide, text of
        // 102 passes and 103 fails.
        if (!label->wordWrap() && label->width() > 0) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width() + 2)
                << label->text().toStdString();
        }
    }
}

class Shots : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override
    {
        FontRegistrar::registerBundledFonts();
        ApplicationPalette::apply(GetParam());
    }
    // The palette belongs to the whole application, so a dark run would otherwise colour the tests
    // after it.
    void TearDown() override { ApplicationPalette::apply(ColorScheme::light); }

    test::SettingsRig rig;
};

TEST_P(Shots, EveryPage)
{
    const ColorScheme scheme = GetParam();
    using C = PermissionCapability;
    rig.desktop.probes[C::accessibility] = PermissionStatus::granted;
    rig.desktop.probes[C::notifications] = PermissionStatus::granted;
    rig.desktop.probes[C::microphone] = PermissionStatus::unknown;
    rig.defaults->set(QStringLiteral("recordingInputGainMode"), QStringLiteral("custom"));
    // Build 101 is above the rig's build 100 and properly signed, so the updater can download it
    // further down.
    rig.appcast->setReleases("/desktop/appcast.xml", {{QStringLiteral("101"), QStringLiteral("1.0.1"),
                                                       QByteArray(2000, 'p'), standin::StandInAppcast::Signing::good}});
    // Has to come before the window, so that the General page is built with its update section.
    updates::UpdaterController &updater = rig.makeUpdater();
    ASSERT_TRUE(zelm::test::pumpUntil(rig.scheduler, [&] { return updater.canCheckForUpdates(); }));

    SettingsWindow window(rig.pages());
    window.show();
    const QColor background = window.palette().color(QPalette::Window);
    for (SettingsPageId page : allSettingsPages) {
        if (!window.hasPage(page))
            continue;
        window.select(page);
        // Lets queued updates from the page change finish, so the picture shows the settled page.
        zelm::test::drainQueued(&rig.scheduler);
        const QString name = QStringLiteral("settings-%1-%2").arg(rawValue(page).toLower(), QLatin1String(schemeText(scheme)));
        const QImage image = zelm::test::saveWidgetShot(window, name, QStringLiteral(ZELM_SETTINGS_SHOTS_DIR));
        ASSERT_FALSE(image.isNull());
        const qreal ratio = image.devicePixelRatio();
        // Samples a spot in the page area just right of the sidebar, near the bottom edge. The
        // image is in device pixels, so the logical x is scaled: at a ratio of 2, sidebarWidth +
        // 10 is doubled. The 4 is already in device pixels.
        EXPECT_EQ(image.pixelColor(int((SettingsWindow::sidebarWidth + 10) * ratio), image.height() - 4).rgb(), background.rgb())
            << name.toStdString();
        expectLegible(window, scheme);
    }

    // The update section once a release is downloaded, and the indicator.
    updater.checkForUpdates();
    // Checking and downloading run asynchronously. The section and the indicator below are
    // pictured in their downloaded state, so nothing may go on before this holds.
    ASSERT_TRUE(zelm::test::pumpUntil(rig.scheduler, [&] { return updater.updateDownloaded(); }));
    window.select(SettingsPageId::general);
    auto *scroll = window.findChild<QScrollArea *>();
    // Scrolled to its end, so the picture shows the bottom of the scroll area.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    zelm::test::saveWidgetShot(window, QStringLiteral("settings-general-updateready-%1").arg(QLatin1String(schemeText(scheme))),
                               QStringLiteral(ZELM_SETTINGS_SHOTS_DIR));
    UpdateIndicatorView indicator(updater);
    indicator.show();
    EXPECT_TRUE(indicator.isVisible());
    indicator.click();
    // The popover is used from here on, so the test stops if it did not open.
    ASSERT_TRUE(indicator.isPopoverShown());
    // A downloaded package: the popover offers the installer, not a restart.
    EXPECT_EQ(indicator.restartButton()->text(), QStringLiteral("Open Installer"));
    zelm::test::saveWidgetShot(*indicator.popover(),
                               QStringLiteral("settings-update-popover-%1").arg(QLatin1String(schemeText(scheme))),
                               QStringLiteral(ZELM_SETTINGS_SHOTS_DIR));
    expectLegible(*indicator.popover(), scheme);
    indicator.popover()->hide();
}

INSTANTIATE_TEST_SUITE_P(Schemes, Shots, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const ::testing::TestParamInfo<ColorScheme> &info) {
                             // Names the runs after their scheme, as in
                             // Schemes/Shots.EveryPage/dark, instead of by index.
                             return std::string(schemeText(info.param));
                         });

} // namespace
} // namespace zelm::settings
