/*
 * Carries theme changes in a loop through the user defaults. A page's choice is written there by
 * store(), and the defaults' change signal brings it back to storedThemeChanged, which passes it
 * to the host. Changes made elsewhere take the same path, so store() does not call the host
 * itself.
 */
#include "tabhost/content/WebViewThemeBinding.h"

#include "tabhost/content/LiveTabHost.h"
#include "tabhost/host/WebViewTabHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"

namespace zelm::tabhost {

namespace {

const Logger logger("webview-theme");

QString themeKey() { return QString::fromLatin1(Appearance::themeKey); }

} // namespace

// m_applied starts from the stored theme without a push to the host. storedTheme() reads
// m_defaults, which must therefore stay declared before m_applied.
WebViewThemeBinding::WebViewThemeBinding(WebViewTabHost &host, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_host(host), m_defaults(defaults), m_applied(storedTheme())
{
    connectGuarded(&m_defaults, &UserDefaults::changed, this, logger, "WebViewThemeBinding::storedThemeChanged",
                   [this](const QString &key) {
                       // The signal reports changes of other keys too.
                       if (key == themeKey())
                           storedThemeChanged();
                   });
}

WebViewThemeBinding::~WebViewThemeBinding() = default;

void WebViewThemeBinding::store(const QString &theme)
{
    const std::optional<QString> valid = validTheme(theme);
    if (!valid) {
        logger.notice(QStringLiteral("a theme that is not one of the three was refused"));
        return;
    }
    if (!m_defaults.set(themeKey(), DefaultsValue(*valid)))
        logger.warning(QStringLiteral("the page's theme could not be stored"));
}

std::optional<QString> WebViewThemeBinding::stored() const
{
    return m_defaults.stringValue(themeKey());
}

WebViewThemeBinding &WebViewThemeBinding::shared()
{
    return ServiceRoot::current().instance<WebViewThemeBinding>([] {
        return std::make_unique<WebViewThemeBinding>(LiveTabHost::shared().host(), UserDefaults::standard());
    });
}

std::optional<QString> WebViewThemeBinding::validTheme(const QString &raw)
{
    // The match is exact: "Dark" is refused.
    if (raw == u"system" || raw == u"light" || raw == u"dark")
        return raw;
    return std::nullopt;
}

QString WebViewThemeBinding::storedTheme() const
{
    const std::optional<QString> stored = m_defaults.stringValue(themeKey());
    // An absent value and an unknown word both fail validTheme and end as "system".
    return validTheme(stored.value_or(QString())).value_or(QStringLiteral("system"));
}

void WebViewThemeBinding::storedThemeChanged()
{
    const QString theme = storedTheme();
    // Compares the checked words: going from "system" to an unknown word yields "system" again,
    // and nothing is sent.
    if (theme == m_applied)
        return;
    m_applied = theme;
    logger.info(QStringLiteral("theme %1 to every tab").arg(theme));
    m_host.applyTheme(theme);
}

} // namespace zelm::tabhost

#include "moc_WebViewThemeBinding.cpp"
