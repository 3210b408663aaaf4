/*
 * Puts a colour scheme onto the running QApplication as palette, style sheet and font. The
 * constructor applies the appearance's present scheme and the connection repeats this for each
 * later change. palette() and styleSheet() only build values, while apply() changes the
 * application and marks on it, as a property, that the menu style is installed.
 */
#include "design/ApplicationPalette.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "design/Appearance.h"
#include "design/DesignPalette.h"
#include "design/MenuItemStyle.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"

#include <QApplication>
#include <QStyleFactory>

namespace zelm {

namespace {
const Logger logger("Appearance");
const char *const menuStyleProperty = "zelmMenuItemStyle";
} // namespace

ApplicationPalette::ApplicationPalette(Appearance &appearance, QObject *parent)
    : QObject(parent), m_scheme(appearance.colorScheme())
{
    // The signal reports changes only, so the scheme already in effect has to be applied here.
    apply(m_scheme);
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, this, logger, "ApplicationPalette::colorScheme",
                   [this](ColorScheme scheme) {
                       m_scheme = scheme;
                       apply(scheme);
                   });
}

ApplicationPalette::~ApplicationPalette() = default;

ApplicationPalette &ApplicationPalette::shared()
{
    return ServiceRoot::current().instance<ApplicationPalette>(
        [] { return std::make_unique<ApplicationPalette>(Appearance::shared()); });
}

QPalette ApplicationPalette::palette(ColorScheme scheme)
{
    namespace C = SemanticColors;
    const auto c = [scheme](const DynamicColor &color) { return color.resolve(scheme); };
    QPalette p = designPalette(scheme);
    const bool dark = scheme == ColorScheme::dark;
    const QColor button = c(C::secondaryBackground());
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // The style shades raised faces and draws outlines from these.
        p.setColor(group, QPalette::Light, dark ? button.lighter(130) : QColor(Qt::white));
        // Replaces the divider colour that designPalette() gave this role. The factors are
        // percentages: lighter(115) raises the brightness by 15 %, darker(104) divides it by 1.04.
        p.setColor(group, QPalette::Midlight, dark ? button.lighter(115) : button.darker(104));
        p.setColor(group, QPalette::Dark, dark ? c(C::background()).darker(150) : button.darker(150));
        p.setColor(group, QPalette::Shadow, C::ns::shadow().resolve(scheme));
        p.setColor(group, QPalette::LinkVisited, c(C::secondaryForeground()));
        p.setColor(group, QPalette::NoRole, QColor());
    }
    return p;
}

QString ApplicationPalette::styleSheet(ColorScheme scheme)
{
    namespace C = SemanticColors;
    // The style draws menu separators and borders from the window colour
    // darkened, which vanishes on a near-black window: the divider colour
    // says where they are in both schemes.
    const QString divider = C::divider().resolve(scheme).name();
    // The single argument fills both %1 places, so separator and border share one colour.
    return QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 4px 6px; }\n"
                          "QMenu { border: 1px solid %1; }\n")
        .arg(divider);
}

void ApplicationPalette::apply(ColorScheme scheme)
{
    // The cast gives null both without an application object and with one that is not a
    // QApplication; then nothing is applied.
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!application) {
        logger.warning(QStringLiteral("no widget application: the palette is not applied"));
        return;
    }
    // Once, before the first style sheet wraps the style.
    if (!qobject_cast<MenuItemStyle *>(QApplication::style()) && !application->property(menuStyleProperty).toBool()) {
        // Once a style sheet is set, QApplication::style() can return Qt's style sheet wrapper,
        // and the cast above no longer finds the MenuItemStyle. The property still tells that it
        // is there; without it a later scheme change could install another one.
        application->setProperty(menuStyleProperty, true);
        // setStyle() takes ownership of the new style and disposes of the one it replaces, so the
        // base is a fresh instance made by name and not the current object.
        QApplication::setStyle(new MenuItemStyle(QStyleFactory::create(QApplication::style()->name())));
    }
    QApplication::setPalette(palette(scheme));
    application->setStyleSheet(styleSheet(scheme));
    QApplication::setFont(ZelmFont::zelmBodySmall.font());
}

} // namespace zelm

#include "moc_ApplicationPalette.cpp"
