/*
 * Lays out an icon, a headline and a two-line hint in a vertically centred column. The constructor
 * builds the widgets and then colours them through applyColors, which setColorScheme runs again
 * whenever the owner passes a scheme.
 */
#include "mainwindow/views/OfflineView.h"

#include "design/SemanticColors.h"
#include "design/icons/ZelmIcon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelm::mainwindow {

namespace {
// Works on a copy of the widget's palette and replaces only WindowText, so its other colour roles
// stay as they were.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}
} // namespace

OfflineView::OfflineView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OfflineView"));
    auto *stack = new QVBoxLayout(this);
    // The platform's default padding: the style's layout margins.
    stack->setSpacing(20);
    stack->addStretch(1);
    m_icon = new ZelmIcon(ZelmIconName::wifiOff01, 48, std::nullopt, std::nullopt, this);
    stack->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_title = new QLabel(QStringLiteral("You're Offline"), this);
    // Both text fonts start from this view's own font, so they keep its family and change only
    // size and, here, weight.
    QFont headline = font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::DemiBold);
    m_title->setFont(headline);
    m_title->setAlignment(Qt::AlignHCenter);
    m_message = new QLabel(QStringLiteral("Check your network connection.\nThe app will reconnect automatically."), this);
    QFont subheadline = font();
    subheadline.setPixelSize(11);
    m_message->setFont(subheadline);
    m_message->setAlignment(Qt::AlignHCenter);
    // Plain text keeps the line break in the string; rich text would treat it as ordinary white
    // space.
    m_message->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    stack->addLayout(texts);
    stack->addStretch(1);
    // Must come last, since it reads the palettes of all three widgets.
    applyColors();
}

void OfflineView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
}

void OfflineView::applyColors()
{
    setTextColor(m_icon, SemanticColors::secondaryForeground().resolve(m_scheme));
    // The headline keeps the default label colour: the foreground.
    setTextColor(m_title, SemanticColors::foreground().resolve(m_scheme));
    setTextColor(m_message, SemanticColors::secondaryForeground().resolve(m_scheme));
}

} // namespace zelm::mainwindow

#include "moc_OfflineView.cpp"
