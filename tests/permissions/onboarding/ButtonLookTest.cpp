// The onboarding's buttons in the settings look, read pixel by pixel: the
// fill, the text colour laid over it at 6 % when hovered (faded in over
// 0.12 s) and 12 % when pressed, and the whole button at 40 % when disabled.
#include "OnboardingFixture.h"

#include "design/SemanticColors.h"
#include "permissions/onboarding/PermissionsOnboardingContent.h"
#include "permissions/onboarding/PermissionsOnboardingView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace zelm::permissions {
namespace {

using namespace test;
using C = PermissionCapability;

// Shows through wherever the button is not opaque.
const QColor buttonLookCanvas(40, 200, 90);

// Source-over mixing done channel by channel, with alpha as the share of the colour on top. A
// channel of 255 over 40 at 0.4 gives 255 * 0.4 + 40 * 0.6 = 126. The result is opaque, so it
// compares directly with a pixel read from the image.
QColor buttonLookBlend(const QColor &over, const QColor &under, qreal alpha)
{
    return QColor::fromRgbF(float(over.redF() * alpha + under.redF() * (1 - alpha)),
                            float(over.greenF() * alpha + under.greenF() * (1 - alpha)),
                            float(over.blueF() * alpha + under.blueF() * (1 - alpha)));
}

// The colour inside the button's edge, beside its text.
QColor buttonLookFill(QAbstractButton &button)
{
    // The canvas colour goes in first, and DrawChildren alone leaves out the widget's window
    // background. Otherwise that background would fill the image and a translucent button could
    // not be told from an opaque one.
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(buttonLookCanvas);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(5, button.height() / 2);
}

::testing::AssertionResult buttonLookNear(const QColor &actual, const QColor &expected)
{
    // Two steps out of 255 per channel absorb the rounding of 8-bit blending. A 6 % overlay of
    // black on white moves a channel by about 15, so the states stay apart.
    const int tolerance = 2;
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "drawn " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

void buttonLookHover(QAbstractButton &button, bool inside)
{
    // The events are made by hand, so no real pointer is needed. sendEvent returns only after the
    // button has handled the event and does not take it over, which is why both can live on the
    // stack.
    if (inside) {
        const QPointF at(5, 5);
        QEnterEvent enter(at, at, button.mapToGlobal(at));
        QCoreApplication::sendEvent(&button, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
    }
}

class OnboardingButtonLook : public ::testing::TestWithParam<ColorScheme> {
protected:
    // The scheme is set before the view is shown. No account is given, and the scheduler is the
    // rig's own, so the fade moves only as far as a test advances it.
    void SetUp() override
    {
        PermissionsOnboardingView::Dependencies deps;
        deps.permissions = rig.manager.get();
        deps.defaults = rig.defaults.get();
        deps.shortcutDisplay = [] { return QStringLiteral("Ctrl+Space"); };
        deps.currentAccount = [] { return std::optional<OnboardingIdentity::Account>(); };
        deps.client = [this]() -> realtime::ConvexClient & { return client; };
        deps.scheduler = &rig.scheduler;
        view = std::make_unique<PermissionsOnboardingView>(std::move(deps));
        view->setColorScheme(GetParam());
        view->show();
    }

    // The view is declared last and therefore destroyed first, while the rig and client that its
    // dependencies point to still exist.
    ManagerRig rig;
    zelm::test::FakeRealtimeClient client;
    std::unique_ptr<PermissionsOnboardingView> view;
};

TEST_P(OnboardingButtonLook, HoverPressedAndDisabled)
{
    const ColorScheme scheme = GetParam();
    PermissionsOnboardingContent &page = *view->content();
    // The text colour is kept beside the fill because it is also the colour of the overlay.
    struct Case {
        QAbstractButton *button;
        QColor fill;
        QColor text;
    };
    const Case cases[] = {
        {page.skipButton(), SemanticColors::background().resolve(scheme), SemanticColors::foreground().resolve(scheme)},
        {page.primaryButton(), SemanticColors::primary().resolve(scheme),
         SemanticColors::primaryContrast().resolve(scheme)},
    };
    for (const Case &c : cases) {
        QAbstractButton &button = *c.button;
        SCOPED_TRACE(button.objectName().toStdString());
        ASSERT_TRUE(button.isEnabled());
        EXPECT_TRUE(buttonLookNear(buttonLookFill(button), c.fill)) << "at rest";

        // Hovered: fades in, then holds the 6 % overlay.
        buttonLookHover(button, true);
        // 40 ms is a third of the 120 ms fade, so the overlay must still fall short of 6 %. The
        // next 200 ms bring the total to 240 ms, well past its end.
        rig.scheduler.advance(std::chrono::milliseconds(40));
        const QColor fading = buttonLookFill(button);
        EXPECT_FALSE(buttonLookNear(fading, buttonLookBlend(c.text, c.fill, 0.06))) << "still fading in";
        rig.scheduler.advance(std::chrono::milliseconds(200));
        EXPECT_TRUE(buttonLookNear(buttonLookFill(button), buttonLookBlend(c.text, c.fill, 0.06))) << "hovered";

        // Pressed: 12 %.
        button.setDown(true);
        // setDown gives the pressed look without emitting clicked, so the page does not act and
        // the same button can be measured on. The 12 % replaces the hover's 6 % and is not added
        // to it.
        EXPECT_TRUE(buttonLookNear(buttonLookFill(button), buttonLookBlend(c.text, c.fill, 0.12))) << "pressed";
        button.setDown(false);

        // Disabled, still under the pointer: no overlay, the button at 40 %.
        button.setEnabled(false);
        // The expected colour is the plain fill over the canvas. An overlay left over from the
        // hover would shift it.
        EXPECT_TRUE(buttonLookNear(buttonLookFill(button), buttonLookBlend(c.fill, buttonLookCanvas, 0.4)))
            << "disabled";
        button.setEnabled(true);

        // Left: back to the plain fill.
        buttonLookHover(button, false);
        rig.scheduler.advance(std::chrono::milliseconds(200));
        EXPECT_TRUE(buttonLookNear(buttonLookFill(button), c.fill)) << "left";
    }

    // With motion reduced the hover shows at once.
    view->setReduceMotion(true);
    // The scheduler is not advanced between the hover and the reading, so a fade of any length
    // would fail here.
    QAbstractButton &skip = *page.skipButton();
    buttonLookHover(skip, true);
    EXPECT_TRUE(buttonLookNear(buttonLookFill(skip),
                               buttonLookBlend(SemanticColors::foreground().resolve(scheme),
                                               SemanticColors::background().resolve(scheme), 0.06)));
}

// The body runs once per scheme, and the lambda turns the scheme into the readable end of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Schemes, OnboardingButtonLook, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto &info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace zelm::permissions
