#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <span>

namespace zelm {

// Registers the application's five font files so the logical names of
// ZelmFont ("ABCDiatype-Regular", "Material-Light", ...) resolve. Missing or
// refused files are skipped without a message.
class FontRegistrar {
public:
    struct BundledFont {
        const char *resourceName;
        const char *extension;
        // The free Debian font that stands in when the original is not installed.
        const char *substitute;
    };

    // Where a font resource lives, or an empty string when there is none.
    using Locator = std::function<QString(const QString &resourceName, const QString &extension)>;

    explicit FontRegistrar(Locator locator = defaultLocator());

    // The process-wide registration; a second call changes nothing. Needs the
    // GUI application object (font registration is a QtGui service).
    static void registerBundledFonts();

    // The five entries in registration order.
    static std::span<const BundledFont> bundledFonts();

    // First <application dir>/../share/zelm-assistant/fonts/<name>.<ext> (the
    // original files, when a package provides them), then the Debian substitute.
    static Locator defaultLocator();

    // Registers every entry not registered by this registrar yet.
    void registerAll();
    // Logical names registered so far, in registration order.
    QStringList registeredNames() const { return m_registered; }

private:
    Locator m_locator;
    QStringList m_registered;
};

} // namespace zelm
