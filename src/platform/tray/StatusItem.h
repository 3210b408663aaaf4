#pragma once

#include "platform/tray/StatusMenu.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

namespace zelm::platform {

// The application's item in the desktop's status area (the tray): an icon,
// a tooltip and a menu. Main thread.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    // Replaces the whole menu.
    virtual void setMenu(StatusMenu menu) = 0;
    // Changes the title of the row with `key` without rebuilding the menu
    // (safe while it is open). Unknown keys are ignored.
    virtual void setEntryTitle(const QString &key, const QString &title) = 0;
    // Closes the menu when it is open.
    virtual void closeMenu() = 0;
    // Puts the item into the status area; hosts may show it later.
    virtual void show() = 0;
    // Whether a desktop host shows this item.
    virtual bool isShownByHost() const = 0;

Q_SIGNALS:
    void menuAboutToShow();
    void menuAboutToHide();
    // The primary click on the item.
    void activated();
};

// The QSystemTrayIcon item when the desktop has a tray (a StatusNotifierItem
// host or an XEmbed tray), else the dummy, which logs once what is missing.
std::unique_ptr<StatusItem> makeStatusItem(QObject *parent = nullptr);

} // namespace zelm::platform
