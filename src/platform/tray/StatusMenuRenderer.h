#pragma once

#include "platform/tray/StatusMenu.h"

#include <QHash>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;

namespace zelm::platform {

// Fills a QMenu from a StatusMenu: rows become actions (submenus owned by
// the menu), headers disabled rows, views QWidgetActions. Remembers the
// actions of keyed rows for in-place title changes.
class StatusMenuRenderer {
public:
    // Empties `menu` (deleting what an earlier render made) and fills it.
    void render(QMenu &menu, const StatusMenu &model);
    // False when no row has `key`.
    bool setTitle(const QString &key, const QString &title);

private:
    void fill(QMenu &menu, const std::vector<StatusMenuEntry> &entries);
    QHash<QString, QPointer<QAction>> m_keyed;
};

} // namespace zelm::platform
