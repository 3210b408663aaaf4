#pragma once

#include "settings/SettingsPageId.h"

#include <vector>

namespace zelm::settings {

// The pages visited in the settings window, as a browser keeps them: never
// empty, starting at General.
class SettingsPageHistory {
public:
    SettingsPageId selection() const { return m_pages[m_position]; }
    bool canGoBack() const { return m_position > 0; }
    bool canGoForward() const { return m_position + 1 < m_pages.size(); }

    // A repeat of the current page is ignored; otherwise the forward part is
    // dropped and the page appended.
    void select(SettingsPageId page);
    void goBack();
    void goForward();

    const std::vector<SettingsPageId> &pages() const { return m_pages; }
    std::size_t position() const { return m_position; }

    friend bool operator==(const SettingsPageHistory &, const SettingsPageHistory &) = default;

private:
    std::vector<SettingsPageId> m_pages{SettingsPageId::general};
    std::size_t m_position = 0;
};

} // namespace zelm::settings
