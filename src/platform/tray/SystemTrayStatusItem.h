#pragma once

#include "platform/tray/StatusItem.h"
#include "platform/tray/StatusMenuRenderer.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace zelm::platform {

// The status item as a QSystemTrayIcon: a StatusNotifierItem with its menu
// exported over D-Bus where a watcher runs, an XEmbed tray icon otherwise.
class SystemTrayStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit SystemTrayStatusItem(QObject *parent = nullptr);
    ~SystemTrayStatusItem() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setMenu(StatusMenu menu) override;
    void setEntryTitle(const QString &key, const QString &title) override;
    void closeMenu() override;
    void show() override;
    bool isShownByHost() const override;

    // The rendered menu (tests read it).
    QMenu &menu() { return m_menu; }
    QSystemTrayIcon &trayIcon() { return m_tray; }

private:
    QMenu m_menu;
    QSystemTrayIcon m_tray;
    StatusMenuRenderer m_renderer;
};

} // namespace zelm::platform
