#include "design/icons/IconAccessibility.h"

#include "design/icons/ZelmBrandMarkView.h"
#include "design/icons/ZelmIcon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace zelm {

namespace {

class GlyphAccessible final : public QAccessibleWidget {
public:
    GlyphAccessible(QWidget *widget, const AccessibleGlyph &glyph)
        : QAccessibleWidget(widget, QAccessible::Graphic), m_glyph(glyph)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return m_glyph.accessibilityLabel().value_or(QString());
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        // Hidden exactly when unlabelled (besides not being shown at all).
        QAccessible::State s = QAccessibleWidget::state();
        if (!m_glyph.accessibilityLabel())
            s.invisible = true;
        return s;
    }

    // The strokes are drawing, not elements.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

private:
    const AccessibleGlyph &m_glyph;
};

QAccessibleInterface *glyphFactory(const QString &className, QObject *object)
{
    // Asked for every object that takes focus, including the web engine's
    // own items (built without type information): look at our glyph
    // classes only, by name, before touching the object.
    if (className != QLatin1String(ZelmIcon::staticMetaObject.className()) &&
        className != QLatin1String(ZelmBrandMarkView::staticMetaObject.className()))
        return nullptr;
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (const auto *glyph = dynamic_cast<const AccessibleGlyph *>(widget))
        return new GlyphAccessible(widget, *glyph);
    return nullptr;
}

} // namespace

void installGlyphAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&glyphFactory); });
}

} // namespace zelm
