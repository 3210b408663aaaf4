// The whole application's colours and font from the design system: the
// palette of each scheme, following the appearance, and what menus, the
// menu bar and message boxes draw with it.
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "design/ApplicationPalette.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// Answers at once that there is no reading, so the scheme is light until a test stores a theme.
class NoDesktopPreference final : public ColorSchemeSource {
public:
    void start(Callback onReading) override { onReading(std::nullopt); }
};

// Restores the application's palette, style sheet and font after a test.
class ApplicationPaletteTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // All three belong to the whole process and would leak into later tests. The sheet goes
        // back to empty, not to a remembered value.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
    }

    // The darkest and the lightest grey in an image.
    static std::pair<int, int> greyRange(const QImage &image)
    {
        // Each bound starts at the opposite end so that the first pixel replaces both; an image
        // without pixels gives {255, 0}.
        int darkest = 255;
        int lightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
                lightest = std::max(lightest, qGray(image.pixel(x, y)));
            }
        return {darkest, lightest};
    }

    // How much of the image is (nearly) `color`.
    static double share(const QImage &image, const QColor &color)
    {
        int hits = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The three channel differences are added up: 7 + 8 + 8 = 23 still counts as the
                // colour, 8 + 8 + 8 = 24 does not. The comparison adds 1 or 0 to the hits.
                hits += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                            + std::abs(c.blue() - color.blue())
                        < 24;
            }
        // An image without pixels gives 0/0, which is NaN, and any EXPECT_GT on it fails, so a
        // failed grab does not pass.
        return double(hits) / (image.width() * image.height());
    }

private:
    // Read when the fixture is constructed, which happens anew for each test and before its body
    // changes anything.
    QPalette m_palette = QApplication::palette();
    QFont m_font = QApplication::font();
};

TEST_F(ApplicationPaletteTest, EachSchemesPaletteIsTheDesignsColours)
{
    namespace C = SemanticColors;
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette p = ApplicationPalette::palette(scheme);
        // The same colours in both groups, so a window does not change its look when it loses the
        // focus.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_EQ(p.color(group, QPalette::Window), C::background().resolve(scheme));
            EXPECT_EQ(p.color(group, QPalette::WindowText), C::foreground().resolve(scheme));
            EXPECT_EQ(p.color(group, QPalette::ButtonText), C::foreground().resolve(scheme));
            EXPECT_EQ(p.color(group, QPalette::Text), C::foreground().resolve(scheme));
            EXPECT_EQ(p.color(group, QPalette::Base), C::background().resolve(scheme));
            EXPECT_EQ(p.color(group, QPalette::Highlight), C::accent().resolve(scheme));
        }
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::WindowText), C::tertiaryForeground().resolve(scheme));
        // Text stands well apart from its background in both.
        const int contrast = std::abs(qGray(p.color(QPalette::Window).rgb()) - qGray(p.color(QPalette::WindowText).rgb()));
        // Greys run from 0 to 255, so this asks for more than two thirds of the range. It also
        // catches a palette whose two colours match the design but were resolved for different
        // schemes.
        EXPECT_GT(contrast, 180);
    }
    EXPECT_LT(ApplicationPalette::palette(ColorScheme::dark).color(QPalette::Window).lightness(), 40);
}

// Walks one application through light, dark and light again by storing the theme. The palette is
// checked right after each set() with no events in between, so the change has to travel from the
// store through the appearance to the application within that call.
TEST_F(ApplicationPaletteTest, TheApplicationFollowsTheAppearanceIntoMenusTheMenuBarAndMessageBoxes)
{
    namespace C = SemanticColors;
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    Appearance appearance(defaults, std::make_unique<NoDesktopPreference>());
    ApplicationPalette palette(appearance);
    EXPECT_EQ(palette.appliedScheme(), ColorScheme::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), C::background().resolve(ColorScheme::light));
    EXPECT_EQ(QApplication::font().family(), ZelmFont::zelmBodySmall.font().family());

    // The key is written out here; the change arrives only because Appearance reads the theme
    // under this name.
    ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("dark"))));
    EXPECT_EQ(palette.appliedScheme(), ColorScheme::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), C::background().resolve(ColorScheme::dark));
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), C::foreground().resolve(ColorScheme::dark));

    // A window whose background was set alone keeps the rest from the
    // application: its menu bar's text is light on the dark bar.
    QMainWindow window;
    // Starts from the window's own palette and sets one role. Qt remembers which roles were set on
    // a widget and lets the others follow the application.
    QPalette background = window.palette();
    background.setColor(QPalette::Window, C::background().resolve(ColorScheme::dark));
    window.setPalette(background);
    window.setAutoFillBackground(true);
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Quit"));
    window.menuBar()->addMenu(QStringLiteral("&View"));
    window.resize(400, 200);
    window.show();
    // Lets the show and the layout take effect, so the menu bar has its real size when it is
    // grabbed.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.menuBar()->palette().color(QPalette::ButtonText), C::foreground().resolve(ColorScheme::dark));
    const QImage bar = window.menuBar()->grab().toImage();
    // The titles take up part of the bar, so the background is asked for on well over half of it
    // and not on the whole.
    EXPECT_GT(share(bar, C::background().resolve(ColorScheme::dark)), 0.6) << "the bar is dark";
    // The dark background lies far below 200, so a grey this light can only come from what is
    // drawn on top of it.
    EXPECT_GT(greyRange(bar).second, 200) << "its titles are light";

    // An open menu: dark face, light text.
    file->popup(window.mapToGlobal(QPoint(0, window.menuBar()->height())));
    // popup() returns at once, where exec() would hold the test until the menu closes.
    QCoreApplication::processEvents();
    const QImage menu = file->grab().toImage();
    EXPECT_GT(share(menu, C::background().resolve(ColorScheme::dark)), 0.6);
    EXPECT_GT(greyRange(menu).second, 200);
    file->hide();

    // A message box takes the application palette.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Title"), QStringLiteral("Something to read"), QMessageBox::Ok);
    // Never shown: the palette is there from construction, so no modal loop is needed.
    EXPECT_EQ(box.palette().color(QPalette::Window), C::background().resolve(ColorScheme::dark));
    EXPECT_EQ(box.palette().color(QPalette::WindowText), C::foreground().resolve(ColorScheme::dark));

    // And back to light.
    ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("light"))));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), C::background().resolve(ColorScheme::light));
    // The window existed before the switch, so this shows that open windows follow too. Its text
    // role is checked and not its background, which was set by hand to the dark colour and stays
    // so.
    EXPECT_EQ(window.menuBar()->palette().color(QPalette::ButtonText), C::foreground().resolve(ColorScheme::light));
    // The style sheet carries colours as text, so it has to be written again for the new scheme;
    // name() gives the #rrggbb form searched for.
    EXPECT_TRUE(qApp->styleSheet().contains(C::divider().resolve(ColorScheme::light).name()));
}

} // namespace
