// The update-required screen drawn offscreen in light and dark; the grabs
// are kept in the views shots folder to be looked at.
#include "mainwindow/views/UpdateRequiredView.h"
#include "design/SemanticColors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelm;

namespace {

QImage grab(UpdateRequiredView &view, const QString &name)
{
    view.resize(1200, 800);
    view.show();
    QCoreApplication::processEvents();
    QImage image = view.grab().toImage();
    QDir().mkpath(QStringLiteral(ZELM_VIEWS_SHOTS_DIR));
    image.save(QStringLiteral(ZELM_VIEWS_SHOTS_DIR "/%1.png").arg(name));
    return image;
}

// The share of pixels in `area` that are (nearly) `color`.
double updateCoverage(const QImage &image, const QRect &area, const QColor &color)
{
    int hits = 0;
    int total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            hits += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green())
                            + std::abs(c.blue() - color.blue()) < 24;
            ++total;
        }
    }
    return total ? double(hits) / total : 0;
}

} // namespace

TEST(UpdateRequiredView, DrawsTheLogoTextsAndButtonInBothSchemes)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const bool dark = scheme == ColorScheme::dark;
        UpdateRequiredView view([] {});
        view.setColorScheme(scheme);
        const QImage image = grab(view, dark ? QStringLiteral("update-required-dark")
                                             : QStringLiteral("update-required-light"));
        SCOPED_TRACE(dark ? "dark" : "light");

        const QColor background = SemanticColors::background().resolve(scheme);
        EXPECT_GT(updateCoverage(image, QRect(0, 0, 200, 200), background), 0.99);

        // The logo: 80 × 80, centred horizontally, filled with the foreground.
        const QList<QWidget *> children = view.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QWidget *logo = nullptr;
        for (QWidget *child : children)
            if (child->size() == QSize(80, 80))
                logo = child;
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->x() + logo->width() / 2, view.width() / 2);
        const QRect logoRect(logo->mapTo(&view, QPoint(0, 0)), logo->size());
        EXPECT_GT(updateCoverage(image, logoRect, SemanticColors::foreground().resolve(scheme)), 0.3);

        // Title above message above button, 24 apart, the button 48 above the
        // lower spacer's balance point.
        const QList<QLabel *> labels = view.findChildren<QLabel *>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("Update Required"));
        EXPECT_TRUE(labels[0]->font().bold());
        EXPECT_EQ(labels[1]->text(), QStringLiteral("A new version of Zelm is available. Please update to continue."));
        EXPECT_EQ(labels[1]->palette().color(QPalette::WindowText),
                  SemanticColors::secondaryForeground().resolve(scheme));
        QAbstractButton *button = view.updateButton();
        EXPECT_EQ(button->text(), QStringLiteral("Update Now"));
        EXPECT_GT(button->y(), labels[1]->y());
        EXPECT_GT(labels[1]->y(), labels[0]->y());
        EXPECT_GT(labels[0]->y(), logo->y());

        const QRect buttonRect(button->mapTo(&view, QPoint(0, 0)), button->size());
        EXPECT_GT(updateCoverage(image, buttonRect, SemanticColors::primary().resolve(scheme)), 0.5);
    }
}

TEST(UpdateRequiredView, UpdateNowStartsOneCheckAndTheScreenStays)
{
    int checks = 0;
    UpdateRequiredView view([&] { ++checks; });
    view.resize(800, 600);
    view.show();
    QTest::mouseClick(view.updateButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.updateButton()->isVisible());

    // Without an updater in the build the button cannot be pressed.
    UpdateRequiredView without;
    EXPECT_FALSE(without.updateButton()->isEnabled());
}

TEST(UpdateRequiredView, TabReachesUpdateNowAndItsFocusRingStandsApartFromTheFill)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        UpdateRequiredView view([] {});
        view.setColorScheme(scheme);
        view.resize(800, 600);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        QAbstractButton *button = view.updateButton();
        const QImage unfocused = button->grab().toImage();
        // The key goes where a real one would: the focused widget, if any.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button);
        const QImage focused = button->grab().toImage();
        focused.save(QStringLiteral(ZELM_VIEWS_SHOTS_DIR "/update-now-focus-%1.png")
                         .arg(scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_NE(focused, unfocused);
        // The ring in the accent colour on the edge, then a gap of the
        // page's colour before the fill.
        const int middle = focused.height() / 2;
        const QColor accent = SemanticColors::accent().resolve(scheme);
        // (The face's continuous corners leave little straight edge: the
        // stroke's middle column, at the middle rows.)
        EXPECT_GT(updateCoverage(focused, QRect(1, middle - 1, 1, 3), accent), 0.9);
        EXPECT_GT(updateCoverage(unfocused, QRect(2, middle - 2, 1, 5), SemanticColors::primary().resolve(scheme)), 0.9);
        EXPECT_NE(focused.pixel(2, middle), unfocused.pixel(2, middle));
        // A click gives focus without a ring.
        button->clearFocus();
        button->setFocus(Qt::MouseFocusReason);
        EXPECT_EQ(button->grab().toImage(), unfocused);
    }
}
