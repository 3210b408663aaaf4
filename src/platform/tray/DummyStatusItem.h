#pragma once

#include "platform/tray/StatusItem.h"

#include <utility>

namespace zelm::platform {

// The status item on a desktop without a tray: keeps what it is given so the
// rest of the application runs unchanged, and shows nothing.
class DummyStatusItem final : public StatusItem {
    Q_OBJECT
public:
    using StatusItem::StatusItem;

    void setIcon(const QIcon &icon) override { m_icon = icon; }
    void setToolTip(const QString &text) override { m_toolTip = text; }
    void setMenu(StatusMenu menu) override { m_menu = std::move(menu); }
    void setEntryTitle(const QString &key, const QString &title) override;
    void closeMenu() override {}
    void show() override {}
    bool isShownByHost() const override { return false; }

    const QIcon &icon() const { return m_icon; }
    const QString &toolTip() const { return m_toolTip; }
    const StatusMenu &menu() const { return m_menu; }

private:
    QIcon m_icon;
    QString m_toolTip;
    StatusMenu m_menu;
};

} // namespace zelm::platform
