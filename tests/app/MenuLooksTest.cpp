// The window's menus and the tray's as they draw with the app's palette,
// style sheet and style (offscreen), in both schemes: the checked theme's
// icon sits on the menu's own colours (no black box), the icon of the row
// under the pointer reads on the highlight, and the window menus' icons take
// the new scheme's tint when the desktop switches while they exist.
// Pictures go to the app shots folder.
#include "app/AppTheme.h"
#include "app/MenuCommands.h"
#include "app/WindowMenuRenderer.h"
#include "design/ApplicationPalette.h"
#include "desktop/tray/TrayController.h"
#include "platform/tray/DummyStatusItem.h"
#include "platform/tray/StatusMenuRenderer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace zelm {
namespace {

QMenu *submenu(QMenuBar &bar, const QString &title)
{
    for (QAction *top : bar.actions())
        if (top->menu())
            for (QAction *action : top->menu()->actions())
                if (action->menu() && action->text() == title)
                    return action->menu();
    return nullptr;
}

QAction *row(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// The menu on screen, with `active` under the pointer (none: no row).
QImage picture(QMenu &menu, QAction *active, const QString &name)
{
    if (!menu.isVisible()) {
        menu.popup(QPoint(40, 40));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu));
    }
    menu.setActiveAction(active);
    QCoreApplication::processEvents();
    const QImage image = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QStringLiteral(ZELM_APP_SHOTS_DIR);
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// The leading square of `action`'s row, where its icon (and check) sits.
QImage iconCell(const QImage &image, const QMenu &menu, QAction *action)
{
    const QRect rowRect = menu.actionGeometry(action);
    return image.copy(QRect(rowRect.left(), rowRect.top(), rowRect.height() + 4, rowRect.height()));
}

int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How many of the cell's pixels lie within `tolerance` of `color`.
int count(const QImage &cell, QColor color, int tolerance)
{
    int near = 0;
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            near += distance(QColor(cell.pixel(x, y)), color) <= tolerance;
    return near;
}

double share(const QImage &cell, QColor color, int tolerance)
{
    return cell.isNull() ? 0 : double(count(cell, color, tolerance)) / (cell.width() * cell.height());
}

// An icon's strokes: a 16-point icon draws a few dozen pixels.
constexpr int strokePixels = 10;

const char *nameOf(ColorScheme scheme) { return scheme == ColorScheme::dark ? "dark" : "light"; }

TEST(MenuLooks, TheCheckedThemeAndTheHighlightedRowsShowTheirIconsInBothSchemes)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(nameOf(scheme));
        ApplicationPalette::apply(scheme);
        const QPalette palette = QApplication::palette("QMenu");
        QMenuBar bar;
        MenuCommands::Actions actions;
        actions.storeTheme = [](AppTheme) {};
        MenuCommands::State state;
        state.theme = AppTheme::light;
        WindowMenuRenderer::render(bar, MenuCommands::build(state, actions));
        QMenu *themes = submenu(bar, QStringLiteral("Theme"));
        ASSERT_NE(themes, nullptr);
        QAction *checked = row(*themes, AppTheme(AppTheme::light).label());
        QAction *other = row(*themes, AppTheme(AppTheme::dark).label());
        ASSERT_TRUE(checked && other && checked->isChecked());

        // The checked row, not under the pointer: its icon on the menu's
        // colours, no black panel.
        const QImage resting = picture(*themes, nullptr, QStringLiteral("theme-menu-%1").arg(nameOf(scheme)));
        const QImage cell = iconCell(resting, *themes, checked);
        EXPECT_LT(share(cell, Qt::black, 12), 0.05) << "a black box behind the checked theme's icon";

        // The row under the pointer: its icon in the highlighted text colour,
        // clear of the highlight.
        const QImage lit = picture(*themes, other, QStringLiteral("theme-menu-highlighted-%1").arg(nameOf(scheme)));
        const QImage litCell = iconCell(lit, *themes, other);
        EXPECT_GE(count(litCell, palette.color(QPalette::Active, QPalette::HighlightedText), 40), strokePixels)
            << "the highlighted row's icon does not show";
        themes->hide();
    }
}

TEST(MenuLooks, TheTrayMenusHighlightedRowShowsItsIcon)
{
    TrayController &controller = TrayController::shared();
    controller.start();
    auto *dummy = dynamic_cast<platform::DummyStatusItem *>(controller.statusItem());
    ASSERT_NE(dummy, nullptr);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(nameOf(scheme));
        ApplicationPalette::apply(scheme);
        const QPalette palette = QApplication::palette("QMenu");
        // Built anew at each opening, with the icons of the scheme now.
        controller.menuWillOpen();
        controller.menuDidClose();
        QMenu menu;
        platform::StatusMenuRenderer renderer;
        renderer.render(menu, dummy->menu());
        QAction *open = row(menu, QStringLiteral("Open Zelm"));
        ASSERT_NE(open, nullptr);
        ASSERT_FALSE(open->icon().isNull());
        const QImage lit = picture(menu, open, QStringLiteral("tray-menu-highlighted-%1").arg(nameOf(scheme)));
        EXPECT_GE(count(iconCell(lit, menu, open), palette.color(QPalette::Active, QPalette::HighlightedText), 40),
                  strokePixels)
            << "the highlighted row's icon does not show";
        menu.hide();
    }
}

// The theme follows the desktop: the window menus stay, and their icons
// take the new scheme's tint.
TEST(MenuLooks, WindowMenuIconsFollowTheDesktopBetweenLightAndDark)
{
    ApplicationPalette::apply(ColorScheme::light);
    QMenuBar bar;
    MenuCommands::Actions actions;
    actions.storeTheme = [](AppTheme) {};
    MenuCommands::State state;
    WindowMenuRenderer::render(bar, MenuCommands::build(state, actions));
    QMenu *themes = submenu(bar, QStringLiteral("Theme"));
    ASSERT_NE(themes, nullptr);
    QAction *dark = row(*themes, AppTheme(AppTheme::dark).label());
    ASSERT_NE(dark, nullptr);

    ApplicationPalette::apply(ColorScheme::dark);
    const QColor text = QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
    const QImage image = picture(*themes, nullptr, QStringLiteral("theme-menu-after-switch-to-dark"));
    EXPECT_GE(count(iconCell(image, *themes, dark), text, 40), strokePixels) << "the icon kept the light scheme's tint";
    const QImage icon = dark->icon().pixmap(16).toImage();
    int strokes = 0, light = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 200) {
                ++strokes;
                light += QColor(icon.pixel(x, y)).lightness() > 128;
            }
    ASSERT_GT(strokes, 0);
    EXPECT_EQ(light, strokes) << "dark strokes on a dark menu";
    themes->hide();
    ApplicationPalette::apply(ColorScheme::light);
}

} // namespace
} // namespace zelm
