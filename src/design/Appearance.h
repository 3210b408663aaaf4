#pragma once

#include "design/ColorScheme.h"
#include "platform/portal/ColorSchemeSource.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zelm {

class UserDefaults;

// The colour scheme the interface draws with: the stored theme ("appTheme":
// "light" or "dark"), or for "system" (and anything unreadable) the desktop's
// preference, light until it is known and when it cannot be read.
class Appearance final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *themeKey = "appTheme";

    Appearance(UserDefaults &defaults, std::unique_ptr<ColorSchemeSource> system, QObject *parent = nullptr);
    ~Appearance() override;

    // Standard user defaults and the desktop portal on the session bus.
    static Appearance &shared();

    ColorScheme colorScheme() const { return m_scheme; }
    // The desktop's last reading; nullopt before the first or when unreadable.
    std::optional<ColorSchemeSource::Preference> systemPreference() const { return m_system; }

Q_SIGNALS:
    void colorSchemeChanged(zelm::ColorScheme scheme);

private:
    void update();

    UserDefaults &m_defaults;
    std::unique_ptr<ColorSchemeSource> m_source;
    std::optional<ColorSchemeSource::Preference> m_system;
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace zelm
