/*
 * Makes the logical font names usable in Qt. The table gives each name a file extension and a
 * substitute path, a locator turns that into a file path, and registerAll loads the file and
 * points the logical name at the family found in it. Successful names collect in m_registered,
 * which decides what a later call still has to do.
 */
#include "design/FontRegistrar.h"

#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QStandardPaths>

#include <array>

namespace zelm {

namespace {

constexpr std::array<FontRegistrar::BundledFont, 5> fonts{{
    {"ABCDiatype-Regular", "otf", "fonts/opentype/inter/Inter-Regular.otf"},
    {"ABCDiatype-Medium", "otf", "fonts/opentype/inter/Inter-Medium.otf"},
    {"Material-Black", "otf", "fonts/opentype/inter/InterDisplay-Black.otf"},
    {"Material-Light", "otf", "fonts/opentype/inter/InterDisplay-Light.otf"},
    {"ABCStefan-Simple", "ttf", "fonts/opentype/inter/InterDisplay-Bold.otf"},
}};

} // namespace

FontRegistrar::FontRegistrar(Locator locator) : m_locator(std::move(locator)) {}

std::span<const FontRegistrar::BundledFont> FontRegistrar::bundledFonts()
{
    return fonts;
}

FontRegistrar::Locator FontRegistrar::defaultLocator()
{
    return [](const QString &name, const QString &extension) -> QString {
        const QString bundled = QCoreApplication::applicationDirPath()
                                + QStringLiteral("/../share/zelm-assistant/fonts/") + name + u'.' + extension;
        if (QFileInfo(bundled).isFile())
            return bundled;
        // GenericDataLocation covers the user's and the system's data directories, so the table's
        // relative path is found under /usr/share, for example.
        for (const BundledFont &font : fonts)
            if (name == QLatin1String(font.resourceName))
                return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(font.substitute));
        // A name outside the table has no substitute, so it ends as not found.
        return {};
    };
}

void FontRegistrar::registerBundledFonts()
{
    ServiceRoot::current().instance<FontRegistrar>([] { return std::make_unique<FontRegistrar>(); }).registerAll();
}

void FontRegistrar::registerAll()
{
    for (const BundledFont &font : fonts) {
        const QString name = QString::fromLatin1(font.resourceName);
        if (m_registered.contains(name))
            continue;
        // Calling an empty std::function would throw, so a registrar without a locator treats
        // every file as missing.
        const QString file = m_locator ? m_locator(name, QString::fromLatin1(font.extension)) : QString();
        if (file.isEmpty())
            continue;
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0)
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // The last family is the face's own ("Inter Medium"), so the logical
        // name selects that face, not just its typeface.
        if (!families.isEmpty() && families.last() != name)
            QFont::insertSubstitution(name, families.last());
        // Only a loaded font is recorded, so an entry skipped above is tried again on the next
        // call.
        m_registered.append(name);
    }
}

} // namespace zelm
