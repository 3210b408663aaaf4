/*
 * Combines the stored theme with the desktop's reported preference into one light or dark scheme.
 * A change of the theme key and a report from the source both lead to update(), which works the
 * scheme out afresh and signals only when the result differs.
 */
#include "design/Appearance.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/portal/PortalColorSchemeSource.h"

namespace zelm {

namespace {
const Logger logger("Appearance");
}

Appearance::Appearance(UserDefaults &defaults, std::unique_ptr<ColorSchemeSource> system, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_source(std::move(system))
{
    connectGuarded(&m_defaults, &UserDefaults::changed, this, logger, "Appearance::themeChanged",
                   [this](const QString &key) {
                       if (key == QLatin1String(themeKey))
                           update();
                   });
    // Puts a stored theme into effect before the source has reported anything.
    update();
    // The source is owned here, so its callbacks never outlive this object.
    m_source->start([this](std::optional<ColorSchemeSource::Preference> preference) {
        m_system = preference;
        update();
    });
}

Appearance::~Appearance() = default;

Appearance &Appearance::shared()
{
    return ServiceRoot::current().instance<Appearance>([] {
        auto &defaults = UserDefaults::standard();
        return std::make_unique<Appearance>(defaults, std::make_unique<PortalColorSchemeSource>());
    });
}

void Appearance::update()
{
    // A stored "light" or "dark" wins over the desktop. With other values only preferDark gives
    // dark; no reading leaves it light.
    const QString theme = m_defaults.stringValue(QString::fromLatin1(themeKey), QStringLiteral("system"));
    ColorScheme scheme = ColorScheme::light;
    if (theme == QLatin1String("dark"))
        scheme = ColorScheme::dark;
    else if (theme != QLatin1String("light") && m_system == ColorSchemeSource::Preference::preferDark)
        scheme = ColorScheme::dark;
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so a slot that calls colorScheme() already gets the new value.
    m_scheme = scheme;
    Q_EMIT colorSchemeChanged(scheme);
}

} // namespace zelm

#include "moc_Appearance.cpp"
