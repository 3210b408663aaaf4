#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVariantMap>

// The portal's list of shortcuts, a(sa{sv}): an id and its properties each.
// Global, as the generated proxy names it.
using PortalShortcutList = QList<QPair<QString, QVariantMap>>;
