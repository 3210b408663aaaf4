// The status menu model rendered into a QMenu, the dummy item, and the
// choice between them.
#include "platform/tray/DummyStatusItem.h"
#include "platform/tray/StatusItem.h"
#include "platform/tray/StatusMenuRenderer.h"
#include "platform/tray/SystemTrayStatusItem.h"

#include "core/Logger.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

#include <stdexcept>

namespace zelm::platform {
namespace {

// Leaves `key` and `kind` at their defaults, so a test that wants to retitle such a row must set
// `key` on the returned entry itself.
StatusMenuEntry row(const QString &title, const QString &shortcut = {}, bool enabled = true,
                    std::function<void()> trigger = {})
{
    StatusMenuEntry entry;
    entry.title = title;
    entry.shortcut = shortcut;
    entry.enabled = enabled;
    entry.trigger = std::move(trigger);
    return entry;
}

// Closures stored in the returned menu hold `opened` and `view` by reference, so both must outlive
// the menu and whatever is rendered from it. Entry order matters too: tests pick actions by
// position, with the view at 0, the header at 1, "Open Zelm" at 2 and the submenu at 3.
StatusMenu sampleMenu(int &opened, QPointer<QLabel> &view)
{
    StatusMenuEntry header;
    header.kind = StatusMenuEntry::Kind::Header;
    header.key = QStringLiteral("header");
    header.title = QStringLiteral("Recording · 1:05");

    StatusMenuEntry custom;
    custom.kind = StatusMenuEntry::Kind::View;
    custom.title = QStringLiteral("Diri Rezo");
    // The label is made without a parent only when the closure is called, so whoever calls it has
    // to take ownership. The QPointer goes null when the label is destroyed, which is how a test
    // can tell that the view was released.
    custom.makeView = [&view] {
        auto *label = new QLabel(QStringLiteral("call row"));
        view = label;
        return label;
    };

    StatusMenuEntry newMenu;
    newMenu.kind = StatusMenuEntry::Kind::Submenu;
    newMenu.title = QStringLiteral("New");
    newMenu.submenuTitle = QStringLiteral("New");
    newMenu.children = {row(QStringLiteral("New Chat"), QStringLiteral("Ctrl+N")),
                        row(QStringLiteral("New Recording"), QStringLiteral("Ctrl+R"), false)};

    StatusMenu menu;
    menu.title = QStringLiteral("Zelm");
    menu.entries = {custom,
                    header,
                    row(QStringLiteral("Open Zelm"), QStringLiteral("Ctrl+O"), true, [&opened] { ++opened; }),
                    newMenu,
                    StatusMenuEntry::separator(),
                    row(QStringLiteral("Quit Zelm"), QStringLiteral("Ctrl+Q"), false)};
    return menu;
}

// Flattens a menu into one string per action, depth first, so a whole menu can be compared in one
// go. At depth 1 a disabled row with a shortcut becomes "  New Recording [Ctrl+R] (off)": two
// spaces per level, then text, shortcut and state in that fixed order.
QStringList describe(const QMenu &menu, int depth = 0)
{
    QStringList out;
    for (QAction *action : menu.actions()) {
        QString line(depth * 2, QLatin1Char(' '));
        // Separators are handled first and skip the rest, so no state or shortcut is ever added to
        // their dash.
        if (action->isSeparator()) {
            out << line + QStringLiteral("—");
            continue;
        }
        line += action->text();
        // PortableText gives the same spelling on each platform and in each language, which the
        // literal expectations depend on.
        if (!action->shortcut().isEmpty())
            line += QStringLiteral(" [") + action->shortcut().toString(QKeySequence::PortableText) + QLatin1Char(']');
        if (!action->isEnabled())
            line += QStringLiteral(" (off)");
        if (qobject_cast<QWidgetAction *>(action))
            line += QStringLiteral(" {widget}");
        out << line;
        if (action->menu())
            out += describe(*action->menu(), depth + 1);
    }
    return out;
}

TEST(StatusMenuRenderer, RendersRowsAndRetitlesInPlace)
{
    QMenu menu;
    StatusMenuRenderer renderer;
    int opened = 0;
    QPointer<QLabel> view;
    renderer.render(menu, sampleMenu(opened, view));
    EXPECT_EQ(describe(menu), (QStringList{
                                  QStringLiteral("Diri Rezo {widget}"),
                                  QStringLiteral("Recording · 1:05 (off)"),
                                  QStringLiteral("Open Zelm [Ctrl+O]"),
                                  QStringLiteral("New"),
                                  QStringLiteral("  New Chat [Ctrl+N]"),
                                  QStringLiteral("  New Recording [Ctrl+R] (off)"),
                                  QStringLiteral("—"),
                                  QStringLiteral("Quit Zelm [Ctrl+Q] (off)"),
                              }));
    EXPECT_EQ(menu.title(), QStringLiteral("Zelm"));
    ASSERT_TRUE(view);

    // Triggering the action directly runs the row's closure at once, without the menu having to be
    // shown.
    menu.actions().at(2)->trigger();
    EXPECT_EQ(opened, 1);

    // The pointer is taken before the title changes, so the comparison below fails if the renderer
    // replaces the action instead of editing it.
    QAction *header = menu.actions().at(1);
    EXPECT_TRUE(renderer.setTitle(QStringLiteral("header"), QStringLiteral("Recording · 1:06")));
    EXPECT_EQ(menu.actions().at(1), header) << "changed in place";
    EXPECT_EQ(header->text(), QStringLiteral("Recording · 1:06"));
    EXPECT_FALSE(renderer.setTitle(QStringLiteral("missing"), QStringLiteral("x")));

    // A second render replaces everything; the old rows and views go.
    QPointer<QMenu> oldSubmenu = menu.actions().at(3)->menu();
    renderer.render(menu, StatusMenu{QStringLiteral("Zelm"), {row(QStringLiteral("Open Zelm"))}});
    // Objects released with deleteLater() are destroyed only when their DeferredDelete event is
    // delivered. No event loop runs here, so the events are sent by hand before the QPointers are
    // checked for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(describe(menu), QStringList{QStringLiteral("Open Zelm")});
    EXPECT_FALSE(view);
    EXPECT_FALSE(oldSubmenu);
    EXPECT_FALSE(renderer.setTitle(QStringLiteral("header"), QStringLiteral("x")));
}

TEST(StatusMenuRenderer, ARowThatThrowsDoesNotReachTheEventLoop)
{
    QMenu menu;
    StatusMenuRenderer renderer;
    // trigger() calls its slots synchronously, so an exception that escaped the row's closure
    // would surface from the trigger() call below.
    renderer.render(menu, StatusMenu{{}, {row(QStringLiteral("Bad"), {}, true, [] { throw std::runtime_error("x"); })}});
    EXPECT_NO_THROW(menu.actions().at(0)->trigger());
}

TEST(SystemTrayStatusItem, ReportsItsMenuOpeningAndClosing)
{
    SystemTrayStatusItem item;
    int shows = 0;
    int hides = 0;
    QObject::connect(&item, &StatusItem::menuAboutToShow, [&shows] { ++shows; });
    QObject::connect(&item, &StatusItem::menuAboutToHide, [&hides] { ++hides; });
    int opened = 0;
    QPointer<QLabel> view;
    item.setMenu(sampleMenu(opened, view));
    EXPECT_EQ(item.trayIcon().contextMenu(), &item.menu());
    // popup() returns right away, unlike exec(), so the test can go on to count the signal and
    // close the menu itself.
    item.menu().popup(QPoint(10, 10));
    EXPECT_EQ(shows, 1);
    item.closeMenu();
    EXPECT_EQ(hides, 1);
    EXPECT_FALSE(item.menu().isVisible());
    item.setEntryTitle(QStringLiteral("header"), QStringLiteral("Paused · 1:05"));
    EXPECT_EQ(item.menu().actions().at(1)->text(), QStringLiteral("Paused · 1:05"));
    item.setToolTip(QStringLiteral("Zelm menu — 1:05"));
    EXPECT_EQ(item.trayIcon().toolTip(), QStringLiteral("Zelm menu — 1:05"));
}

TEST(StatusItemFactory, WithoutATrayTheDummyIsChosenAndSaysSoOnce)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    QStringList lines;
    // The sink holds `lines` by reference, so it has to be removed before this test returns.
    // Filtering on the category keeps unrelated log messages out of the count.
    Logger::setSink([&lines](Logger::Level, const char *category, const QString &message) {
        if (QLatin1String(category) == QLatin1String("status-item"))
            lines << message;
    });
    auto first = makeStatusItem();
    auto second = makeStatusItem();
    Logger::setSink({});
    // These are ASSERTs because the static_cast further down is valid only if the factory really
    // returned a DummyStatusItem.
    ASSERT_NE(dynamic_cast<DummyStatusItem *>(first.get()), nullptr);
    ASSERT_NE(dynamic_cast<DummyStatusItem *>(second.get()), nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("no system tray"))) << lines.first().toStdString();

    // The dummy keeps what it is given, nested titles included.
    auto &dummy = static_cast<DummyStatusItem &>(*first);
    // The submenu itself has no key, while its child has "k" and its sibling "l". Retitling "k"
    // therefore has to search inside an unkeyed entry, and must leave the later sibling alone.
    StatusMenuEntry nested;
    nested.kind = StatusMenuEntry::Kind::Submenu;
    nested.title = QStringLiteral("New");
    StatusMenuEntry inner = row(QStringLiteral("old"));
    inner.key = QStringLiteral("k");
    nested.children = {inner};
    StatusMenuEntry later = row(QStringLiteral("later"));
    later.key = QStringLiteral("l");
    dummy.setMenu(StatusMenu{QStringLiteral("Zelm"), {nested, later}});
    dummy.setEntryTitle(QStringLiteral("k"), QStringLiteral("new"));
    EXPECT_EQ(dummy.menu().entries.at(0).children.at(0).title, QStringLiteral("new"));
    EXPECT_EQ(dummy.menu().entries.at(1).title, QStringLiteral("later"));
    // An entry without a key is never retitled, nor is anything for an
    // unknown key.
    dummy.setEntryTitle(QString(), QStringLiteral("blank"));
    dummy.setEntryTitle(QStringLiteral("gone"), QStringLiteral("blank"));
    EXPECT_EQ(dummy.menu().entries.at(0).title, QStringLiteral("New"));
    EXPECT_EQ(dummy.menu().entries.at(0).children.at(0).title, QStringLiteral("new"));
    EXPECT_EQ(dummy.menu().entries.at(1).title, QStringLiteral("later"));
    EXPECT_FALSE(dummy.isShownByHost());
}

} // namespace
} // namespace zelm::platform
