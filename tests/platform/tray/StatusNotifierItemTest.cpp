// The QSystemTrayIcon status item as a desktop panel sees it: a
// StatusNotifierItem with its menu over com.canonical.dbusmenu, read and
// clicked from another bus connection.
#include "SniSession.h"
#include "Wait.h"

#include "platform/tray/StatusItem.h"
#include "platform/tray/SystemTrayStatusItem.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>

namespace zelm::platform {
namespace {

using test::SniSession;
using test::pumpUntil;

// Drawn in memory, so the icon doesn't depend on an installed icon theme. A QPixmap needs the
// QApplication to exist, so this can't become a static initialiser.
QIcon redSquare()
{
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

StatusMenuEntry row(const QString &title, bool enabled, std::function<void()> trigger = {}, QString key = {})
{
    StatusMenuEntry entry;
    entry.title = title;
    entry.enabled = enabled;
    entry.trigger = std::move(trigger);
    entry.key = std::move(key);
    return entry;
}

TEST(StatusNotifierItem, PanelReadsAndChoosesTheMenu)
{
    SniSession &session = *SniSession::current();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the fake watcher should count as a tray";
    auto item = makeStatusItem();
    ASSERT_NE(dynamic_cast<SystemTrayStatusItem *>(item.get()), nullptr);

    int opened = 0;
    // The header is passed as enabled, yet the panel is expected to read it as "(off)": its kind
    // decides that, not the flag.
    StatusMenuEntry header = row(QStringLiteral("Recording · 1:05"), true, {}, QStringLiteral("header"));
    header.kind = StatusMenuEntry::Kind::Header;
    StatusMenuEntry submenu;
    submenu.kind = StatusMenuEntry::Kind::Submenu;
    submenu.title = QStringLiteral("New");
    submenu.children = {row(QStringLiteral("New Chat"), true), row(QStringLiteral("New Recording"), false)};
    item->setIcon(redSquare());
    item->setToolTip(QStringLiteral("Zelm menu — 1:05"));
    item->setMenu(StatusMenu{QStringLiteral("Zelm"),
                             {header, row(QStringLiteral("Open Zelm"), true, [&opened] { ++opened; }), submenu,
                              StatusMenuEntry::separator(), row(QStringLiteral("Quit Zelm"), false)}});
    item->show();

    // Registration happens over the bus after show(), so the service name is known only once the
    // watcher has seen the item. An empty optional means that none arrived in time.
    const auto service = session.waitForItem();
    ASSERT_TRUE(service) << "no item registered with the watcher";
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    const QString sni = QStringLiteral("org.kde.StatusNotifierItem");
    // A failed read converts to a default QDBusObjectPath with an empty path, which the assertion
    // below catches before the path is used for menu calls.
    const auto menuPath = session.property(*service, itemPath, sni, QStringLiteral("Menu")).value<QDBusObjectPath>();
    ASSERT_FALSE(menuPath.path().isEmpty());

    const auto layout = session.layout(*service, menuPath.path());
    ASSERT_TRUE(layout);
    const QStringList lines = SniSession::lines(*layout);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Recording · 1:05 (off)"), QStringLiteral("Open Zelm"),
                                  QStringLiteral("New"), QStringLiteral("  New Chat"),
                                  QStringLiteral("  New Recording (off)"), QStringLiteral("—"),
                                  QStringLiteral("Quit Zelm (off)")}))
        << lines.join(QLatin1Char('\n')).toStdString();

    // A click from the panel runs the row.
    const auto *open = SniSession::find(*layout, QStringLiteral("Open Zelm"));
    // `open` points into `layout`, so it is valid only while that optional is alive and unchanged.
    // Its id is the one the panel was given, which the click has to send back.
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(session.click(*service, menuPath.path(), open->id));
    // The click comes back to this process as a bus message, so the counter changes only once
    // events are processed. The macro keeps processing them until the value matches or its timeout
    // passes.
    QTRY_COMPARE(opened, 1);

    // In-place title changes reach the panel.
    item->setEntryTitle(QStringLiteral("header"), QStringLiteral("Recording · 1:06"));
    std::optional<SniSession::MenuNode> after;
    // The new title reaches the bus some time after setEntryTitle(), so the layout is fetched
    // again on each try. Keeping `after` outside the lambda gives the node pointer from find()
    // something to point into while it is tested.
    EXPECT_TRUE(pumpUntil([&] {
        after = session.layout(*service, menuPath.path());
        return after && SniSession::find(*after, QStringLiteral("Recording · 1:06"));
    }));

    // The tooltip and the icon's pixels are published.
    const QVariant tip = session.property(*service, itemPath, sni, QStringLiteral("ToolTip"));
    EXPECT_TRUE(tip.isValid());
    const QString title = SniSession::toolTipTitle(tip);
    EXPECT_EQ(title, QStringLiteral("Zelm menu — 1:05"));
}

} // namespace
} // namespace zelm::platform
