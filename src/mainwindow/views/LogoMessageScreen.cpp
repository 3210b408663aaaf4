/*
 * Builds a centred column of logo, title and message, and paints the background behind it. Colours
 * are kept apart from construction: applyColors writes them into the logo and the label palettes,
 * once at the end of the constructor and again after each real scheme change.
 */
#include "mainwindow/views/LogoMessageScreen.h"

#include "design/SemanticColors.h"
#include "mainwindow/views/SignInParts.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelm {

LogoMessageScreen::LogoMessageScreen(const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(24);
    // This stretch and the one added last have equal factors, so they share the spare height and
    // centre the column.
    m_layout->addStretch(1);

    m_logo = new mainwindow::LogoView(QSize(80, 80), this);
    m_layout->addWidget(m_logo, 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_title = new QLabel(title, this);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(m_title, 0, Qt::AlignHCenter);

    m_message = new QLabel(message, this);
    QFont subheadline = m_message->font();
    subheadline.setPixelSize(11);
    m_message->setFont(subheadline);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(32, 0, 32, 0);
    texts->addWidget(m_message);
    m_layout->addLayout(texts);
    m_layout->addStretch(1);

    setAutoFillBackground(false);
    // Named with its class because a virtual call from a constructor cannot reach a subclass,
    // whose members do not exist yet.
    LogoMessageScreen::applyColors();
}

void LogoMessageScreen::setColorScheme(ColorScheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    applyColors();
}

void LogoMessageScreen::addBelowMessage(QWidget *widget, int spaceAfter)
{
    // Before the lower stretch, so the column stays centred as a whole.
    const int lowerStretch = m_layout->count() - 1;
    // Inserting at the stretch's index pushes the stretch down, so it stays last and a later call
    // adds its widget below this one.
    m_layout->insertWidget(lowerStretch, widget, 0, Qt::AlignHCenter);
    // The column's own spacing is taken off: with spacing 24, a spaceAfter of 40 inserts 16
    // pixels.
    m_layout->insertSpacing(lowerStretch + 1, spaceAfter - m_layout->spacing());
}

void LogoMessageScreen::applyColors()
{
    m_logo->setColor(SemanticColors::foreground().resolve(m_scheme));
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, SemanticColors::foreground().resolve(m_scheme));
    m_title->setPalette(titlePalette);
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(m_scheme));
    m_message->setPalette(messagePalette);
    update();
}

void LogoMessageScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::background().resolve(m_scheme));
}

} // namespace zelm

#include "moc_LogoMessageScreen.cpp"
