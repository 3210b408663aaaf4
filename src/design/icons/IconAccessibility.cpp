#include "design/icons/IconAccessibility.h"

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

QAccessibleInterface *glyphFactory(const QString &, QObject *object)
{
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
