/*
 * Moves a position through the list of visited pages.
 */
#include "settings/SettingsPageHistory.h"

namespace zelm::settings {

void SettingsPageHistory::select(SettingsPageId page)
{
    if (page == selection())
        return;
    // With three pages at position 1, this keeps two; the new page becomes index 2.
    m_pages.resize(m_position + 1);
    m_pages.push_back(page);
    m_position = m_pages.size() - 1;
}

void SettingsPageHistory::goBack()
{
    if (canGoBack())
        --m_position;
}

void SettingsPageHistory::goForward()
{
    if (canGoForward())
        ++m_position;
}

} // namespace zelm::settings
