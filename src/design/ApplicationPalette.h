#pragma once

#include "design/ColorScheme.h"

#include <QObject>
#include <QPalette>
#include <QString>

namespace zelm {

class Appearance;

// The whole application drawn from the design system: every widget's
// palette (windows, menus, the menu bar, message boxes and file dialogs),
// the small style sheet for what the palette does not reach, and the
// design's text font, in the appearance's colour scheme and again on every
// change of it. Needs the widget application object. Main thread.
class ApplicationPalette final : public QObject {
    Q_OBJECT
public:
    // `appearance` outlives this object.
    explicit ApplicationPalette(Appearance &appearance, QObject *parent = nullptr);
    ~ApplicationPalette() override;

    // Over the shared appearance (a ServiceRoot instance).
    static ApplicationPalette &shared();

    // The application palette of a scheme: the design palette with the
    // shading roles the widget style draws bevels and outlines with.
    static QPalette palette(ColorScheme scheme);
    // Rules only for what the palette cannot say.
    static QString styleSheet(ColorScheme scheme);
    // Applies palette, style sheet and font to the running application.
    static void apply(ColorScheme scheme);

    ColorScheme appliedScheme() const { return m_scheme; }

private:
    ColorScheme m_scheme = ColorScheme::light;
};

} // namespace zelm
