/*
 * Puts an icon and a title in one row and names the whole widget by the title, whose translation
 * is looked up once, at construction.
 */
#include "design/icons/ZelmIconLabel.h"

#include "design/icons/ZelmIcon.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

namespace zelm {

ZelmIconLabel::ZelmIconLabel(const char *titleKey, ZelmIconName icon, qreal size, QWidget *parent)
    : QWidget(parent), m_icon(new ZelmIcon(icon, size, std::nullopt, std::nullopt, this)),
      m_title(new QLabel(QCoreApplication::translate("Localizable", titleKey), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The stretch of 1 gives spare width to the title, so the icon stays beside it at the leading
    // edge.
    layout->addWidget(m_title, 1, Qt::AlignVCenter);
    setAccessibleName(m_title->text());
}

QString ZelmIconLabel::title() const
{
    return m_title->text();
}

} // namespace zelm

#include "moc_ZelmIconLabel.cpp"
