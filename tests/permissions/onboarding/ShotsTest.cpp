// Pictures of the onboarding and the attention popover, light and dark, in
// the private home and in ZELM_PERMISSIONS_SHOTS_DIR, to be looked at. The
// checks catch what a picture shows at a glance: text cut off, a page that
// drew nothing, dark text on the dark background.
#include "OnboardingFixture.h"
#include "WidgetShots.h"

#include "permissions/indicators/PermissionIndicatorsView.h"
#include "permissions/onboarding/PermissionsOnboardingContent.h"
#include "permissions/onboarding/PermissionsOnboardingView.h"
#include "design/FontRegistrar.h"
#include "design/SemanticColors.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

namespace zelm::permissions {
namespace {

using namespace test;
using platform::PermissionStatus;
using C = PermissionCapability;

// The image that comes back is the one the pixel checks measure. QStringLiteral needs
// ZELM_PERMISSIONS_SHOTS_DIR to expand to a string literal at compile time.
QImage saveShot(QWidget &widget, const QString &name)
{
    return zelm::test::saveWidgetShot(widget, name, QStringLiteral(ZELM_PERMISSIONS_SHOTS_DIR));
}

// Anything but dark counts as light. The word goes into picture file names, where it keeps the two
// schemes apart, and into the googletest parameter names, which allow only letters, digits and
// underscores.
const char *schemeName(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? "dark" : "light";
}

// Every visible label inside `root` shows its whole text within the window,
// in a colour that stands out from the scheme's background.
void expectReadable(QWidget &root, ColorScheme scheme)
{
    // Contrast is judged on lightness alone, from 0 to 255, and against the scheme's background
    // token, not the pixels actually behind a label.
    const int background = SemanticColors::background().resolve(scheme).lightness();
    for (QLabel *label : root.findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would show if root did, so rows hidden on purpose
        // are passed over. A label without text has nothing to measure.
        if (!label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        const QColor text = label->palette().color(label->foregroundRole());
        // With a background lightness of 250, for example, text must be darker than 170; with 30
        // it must be lighter than 110.
        EXPECT_GT(std::abs(text.lightness() - background), 80) << label->text().toStdString();
        // The label's rectangle is moved into root's coordinates before the comparison. Only a
        // label whose immediate parent is a QScrollArea may reach outside.
        const QRect shown(label->mapTo(&root, QPoint(0, 0)), label->size());
        EXPECT_TRUE(root.rect().contains(shown) || label->parentWidget()->inherits("QScrollArea"))
            << label->text().toStdString();
        // Lays the text out again at the label's present width, in a box so tall that height never
        // limits it. Wrapping is forced even for labels that don't wrap, so the height found is
        // what the full text would need.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000),
                                                               int(label->alignment()) | Qt::TextWordWrap,
                                                               label->text());
        // One pixel is allowed for rounding: text needing 33 pixels passes in a label 32 high, and
        // 34 fails.
        EXPECT_LE(needed.height(), label->height() + 1) << label->text().toStdString();
        // Only a label that keeps to one line must hold the full advance of its text; a wrapped
        // one may exceed its width in total and still show everything.
        if (!label->wordWrap()) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width() + 1)
                << label->text().toStdString();
        }
    }
}

class Shots : public ::testing::TestWithParam<ColorScheme> {
protected:
    // The app's own faces (or their Debian stand-ins), as at launch.
    void SetUp() override { FontRegistrar::registerBundledFonts(); }

    // googletest builds a new fixture for each test, so changed probes don't carry over. The views
    // are locals of the test bodies and point into these members, which therefore outlive them.
    ManagerRig rig;
    zelm::test::FakeRealtimeClient client;
};

// Walks one view through the steps by clicking its buttons, as a user would, and takes pictures on
// the way. The number in each picture name is the step's position, so the clicks between two shots
// must add up to it.
TEST_P(Shots, OnboardingSteps)
{
    const ColorScheme scheme = GetParam();
    // These two answers are in place before the view exists, so step 1 opens as granted and step 2
    // as denied. The other capabilities stay unknown, as the rig left them.
    rig.set(C::accessibility, PermissionStatus::granted);
    rig.set(C::notifications, PermissionStatus::denied);
    rig.desktop.screenRequestReportsGrant = true;
    // The currentAccount callback reads this variable by reference, so it has to be declared
    // before the view and outlive it.
    std::optional<OnboardingIdentity::Account> account = OnboardingIdentity::Account{QStringLiteral("ada@example.com"), 1};
    PermissionsOnboardingView::Dependencies deps;
    deps.permissions = rig.manager.get();
    deps.defaults = rig.defaults.get();
    deps.shortcutDisplay = [] { return QStringLiteral("Ctrl+Space"); };
    deps.currentAccount = [&] { return account; };
    deps.client = [this]() -> realtime::ConvexClient & { return client; };
    deps.scheduler = &rig.scheduler;
    PermissionsOnboardingView view(std::move(deps));
    view.setColorScheme(scheme);
    // Nothing in this test advances the virtual scheduler, so a step that faded in would be caught
    // part-way by the picture.
    view.setReduceMotion(true);
    view.show();
    client.deliver(QString::fromLatin1(PermissionsOnboardingView::identityQuery),
                   AnyCodable::fromJson(R"({"email":"ada@example.com","nimbet":{"profile":{"name":"Nimbus the Very Helpful Agent"}}})"));
    // The reference is kept through all the clicks below, so it relies on the view updating one
    // content widget in place.
    auto &page = *view.content();
    const QColor background = SemanticColors::background().resolve(scheme);

    auto shoot = [&](const char *step) {
        const QString name = QStringLiteral("onboarding-%1-%2").arg(QLatin1String(step), QLatin1String(schemeName(scheme)));
        const QImage image = saveShot(view, name);
        // The page size is in logical pixels and the image in device pixels: at a ratio of 2 the
        // image must be twice as wide and twice as high.
        EXPECT_EQ(image.size(), QSize(PermissionsOnboardingContent::pageWidth, PermissionsOnboardingContent::pageHeight) * image.devicePixelRatio());
        expectReadable(view, scheme);
        // The heading is drawn in the foreground colour, readable on the background.
        const QColor text = page.heading()->palette().color(QPalette::WindowText);
        // The heading is held to a stricter gap than the 80 that expectReadable asks of ordinary
        // labels.
        EXPECT_GT(std::abs(text.lightness() - background.lightness()), 120);
    };
    shoot("1-accessibility-granted");
    page.primaryButton()->click();
    shoot("2-notifications-denied");
    // Four skips lead from step 2 past microphone, speech recognition and system audio to step 6,
    // screen recording.
    page.skipButton()->click();
    page.skipButton()->click();
    page.skipButton()->click();
    page.skipButton()->click();
    // Stops the test if the count of skips is off; the next click would otherwise ask for another
    // permission and the picture would carry the wrong name.
    ASSERT_EQ(view.capability(), C::screenRecording);
    page.primaryButton()->click();
    shoot("6-screen-capture-restart");
    page.skipButton()->click();
    page.primaryButton()->click();
    shoot("7-messages-unknown");
    page.skipButton()->click();
    page.primaryButton()->click();
    // The request is left unanswered on purpose: the waiting page exists only while it is in
    // flight.
    ASSERT_EQ(rig.manager->permissionRequestInFlight(), C::contacts);
    shoot("8-contacts-waiting");
    saveShot(*page.sidebar(), QStringLiteral("onboarding-sidebar-%1").arg(QLatin1String(schemeName(scheme))));
}

TEST_P(Shots, AttentionPopover)
{
    const ColorScheme scheme = GetParam();
    // The probes are written directly and checked once at the end, so the model goes straight to
    // the final mix. Calling rig.set() for each would run a check on every half-set state.
    for (C c : allPermissionCapabilities)
        rig.desktop.probes[c] = PermissionStatus::granted;
    rig.desktop.probes[C::microphone] = PermissionStatus::denied;
    rig.desktop.probes[C::fullDiskAccess] = PermissionStatus::unknown;
    rig.manager->checkAllPermissions();
    PermissionIndicatorsView::Dependencies deps;
    deps.permissions = rig.manager.get();
    deps.reconnect.client = [this]() -> realtime::ConvexClient & { return client; };
    deps.account = QStringLiteral("ada@example.com");
    PermissionIndicatorsView view(std::move(deps), {12, 4, true});
    view.setColorScheme(scheme);
    view.show();
    // The first title is far too long for one line, which puts the popover's shortening to the
    // test in expectReadable.
    client.deliver(QString::fromLatin1(ReconnectNotificationsModel::queryPath),
                   AnyCodable::fromJson(R"([{"key":"gmail","title":"Gmail — a very long integration title that needs to be cut to one line","description":"Your Google sign-in expired. Reconnect to keep reading mail."},{"key":"slack","title":"Slack","description":"Access was revoked."}])"));
    view.togglePopover();
    auto *popover = view.popover();
    const QImage image = saveShot(*popover, QStringLiteral("popover-%1").arg(QLatin1String(schemeName(scheme))));
    EXPECT_EQ(popover->width(), PermissionIndicatorsPopover::contentWidth);
    expectReadable(*popover, scheme);
    // Three sections need two dividers, one between each pair of neighbours. The comparison fixes
    // the order as well as the content.
    EXPECT_EQ(popover->outline(), (QStringList{QStringLiteral("permission:Full Disk Access"), QStringLiteral("divider"),
                                               QStringLiteral("permission:Microphone"), QStringLiteral("divider"),
                                               QStringLiteral("reconnect")}));

    // What the picture shows: the scheme's background; each title in the
    // text colour and each explanation in the quieter one, where its label
    // is; the two dividers; and each button filled with the primary colour
    // under its contrasting text.
    const auto colour = [scheme](const DynamicColor &c) { return c.resolve(scheme); };
    // Cuts a widget's area out of the picture already taken, so the popover's layout must not
    // change between the shot and these checks.
    const auto at = [&](QWidget *widget) {
        return zelm::test::shotRegion(image, QRect(widget->mapTo(popover, QPoint()), widget->size()));
    };
    EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(image), colour(SemanticColors::background())))
        << zelm::test::mainColor(image).name().toStdString();
    int titles = 0, explanations = 0;
    for (QLabel *label : popover->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(popover) || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->text().toStdString());
        const QColor drawnIn = label->palette().color(label->foregroundRole());
        const bool title = drawnIn == colour(SemanticColors::foreground());
        // Colours are compared exactly, so a label in a third colour ends the test here and cannot
        // slip out of both counts.
        ASSERT_TRUE(title || drawnIn == colour(SemanticColors::secondaryForeground())) << drawnIn.name().toStdString();
        ++(title ? titles : explanations);
        EXPECT_GT(zelm::test::inkOf(at(label), drawnIn, 2).pixels, 4) << "no text drawn in its colour";
    }
    EXPECT_EQ(titles, 5) << "three headings and two integration names";
    EXPECT_EQ(explanations, 4);
    const int innerWidth = PermissionIndicatorsPopover::contentWidth - 32;
    // For a content width of 320, say, the inner width is 288 and more than 576 pixels are needed,
    // so a single line one pixel thick falls short.
    EXPECT_GT(zelm::test::inkOf(image, colour(SemanticColors::divider()), 2).pixels, 2 * innerWidth) << "no dividers";
    QList<QAbstractButton *> buttons{popover->openSettingsButton(C::fullDiskAccess),
                                     popover->openSettingsButton(C::microphone), popover->reconnectButton()};
    for (QAbstractButton *button : buttons) {
        // The pointer must be checked before the text is read, since a missing button would crash
        // the test instead of failing it.
        ASSERT_TRUE(button);
        SCOPED_TRACE(button->text().toStdString());
        const QImage drawn = at(button);
        EXPECT_TRUE(zelm::test::colorNear(zelm::test::mainColor(drawn), colour(SemanticColors::primary())));
        EXPECT_GT(zelm::test::inkOf(drawn, colour(SemanticColors::primaryContrast()), 40).pixels, 30) << "no button text";
    }

    // The indicator: the warning sign in its colour.
    const QImage indicator = saveShot(view, QStringLiteral("indicator-button-%1").arg(QLatin1String(schemeName(scheme))));
    EXPECT_GT(zelm::test::inkOf(indicator, colour(SemanticColors::warning()), 30).pixels, 10) << "no warning sign";
}

INSTANTIATE_TEST_SUITE_P(Schemes, Shots, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto &info) { return std::string(schemeName(info.param)); });

} // namespace
} // namespace zelm::permissions
