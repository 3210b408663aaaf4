#pragma once

#include "settings/SettingsControls.h"
#include "settings/ShortcutsSettingsPage.h"

#include <QPushButton>
#include <QStringList>

namespace zelm::test {

// What the Shortcuts page's status row shows: its chips' texts, then its
// buttons'.
inline QStringList shortcutsStatusTexts(const settings::ShortcutsSettingsPage &page)
{
    QStringList texts;
    for (auto *chip : page.accessibilityStatus()->findChildren<settings::SettingsStatusChip *>())
        texts << chip->text();
    for (auto *button : page.accessibilityStatus()->findChildren<QPushButton *>())
        texts << button->text();
    return texts;
}

} // namespace zelm::test
