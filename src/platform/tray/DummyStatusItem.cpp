/*
 * Changes a title in the stored menu model, so that menu() returns the current text although
 * nothing is displayed.
 */
#include "platform/tray/DummyStatusItem.h"

namespace zelm::platform {

namespace {
// Searches depth first, a row before its children, and stops at the first match.
bool retitle(std::vector<StatusMenuEntry> &entries, const QString &key, const QString &title)
{
    for (StatusMenuEntry &entry : entries) {
        if (entry.key == key) {
            entry.title = title;
            return true;
        }
        if (retitle(entry.children, key, title))
            return true;
    }
    return false;
}
} // namespace

void DummyStatusItem::setEntryTitle(const QString &key, const QString &title)
{
    // Rows without a key hold an empty one, so an empty search would retitle the first of them.
    if (!key.isEmpty())
        retitle(m_menu.entries, key, title);
}

} // namespace zelm::platform

#include "moc_DummyStatusItem.cpp"
