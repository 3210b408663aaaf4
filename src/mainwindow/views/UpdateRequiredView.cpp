#include "mainwindow/views/UpdateRequiredView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/ContinuousRoundedRect.h"
#include "design/FocusRing.h"
#include "design/SemanticColors.h"
#include "design/ZelmLogoShape.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelm {

namespace {

const Logger logger("lifecycle");

class LogoView final : public QWidget {
public:
    explicit LogoView(QWidget *parent) : QWidget(parent) { setFixedSize(80, 80); }
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ZelmLogoShape::path(QRectF(rect())), color);
    }
};

// A plain, bezel-less button: text on a filled continuous rounded rectangle.
class FilledButton final : public QAbstractButton {
public:
    explicit FilledButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        QFont medium = font();
        medium.setPixelSize(13);
        medium.setWeight(QFont::Medium);
        setFont(medium);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QColor fill;
    QColor textColor;
    ColorScheme scheme = ColorScheme::light;
    FocusRing focusRing;

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * 24, metrics.height() + 2 * 10};
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        focusRing.focusIn(*event);
        QAbstractButton::focusInEvent(event);
    }
    bool focusNextPrevChild(bool next) override
    {
        focusRing.tabPressed(*this);
        return QAbstractButton::focusNextPrevChild(next);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor background = fill;
        if (!isEnabled())
            background.setAlphaF(0.4f);
        else if (isDown())
            background = background.darker(115);
        // With keyboard focus the face steps in, leaving a gap of the page's
        // colour inside the ring: the ring is the fill's own colour.
        const bool ring = focusRing.shows(*this);
        const qreal inset = ring ? FocusRing::width + 1 : 0;
        painter.fillPath(continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12 - inset),
                         background);
        painter.setPen(textColor);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (ring)
            FocusRing::paint(painter, QRectF(rect()), 12, scheme);
    }
};

} // namespace

UpdateRequiredView::UpdateRequiredView(std::function<void()> checkForUpdates, QWidget *parent)
    : QWidget(parent), m_checkForUpdates(std::move(checkForUpdates))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addStretch(1);

    m_logo = new LogoView(this);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_title = new QLabel(QStringLiteral("Update Required"), this);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(m_title, 0, Qt::AlignHCenter);

    m_message = new QLabel(QStringLiteral("A new version of Zelm is available. Please update to continue."), this);
    QFont subheadline = m_message->font();
    subheadline.setPixelSize(11);
    m_message->setFont(subheadline);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(32, 0, 32, 0);
    texts->addWidget(m_message);
    layout->addLayout(texts);

    m_button = new FilledButton(QStringLiteral("Update Now"), this);
    m_button->setEnabled(bool(m_checkForUpdates));
    connectGuarded(m_button, &QAbstractButton::clicked, this, logger, "UpdateRequiredView::updateNow", [this] {
        if (m_checkForUpdates)
            m_checkForUpdates();
    });
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    layout->addSpacing(48 - layout->spacing());
    layout->addStretch(1);

    setAutoFillBackground(false);
    applyColors();
}

void UpdateRequiredView::setColorScheme(ColorScheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    applyColors();
}

void UpdateRequiredView::applyColors()
{
    static_cast<LogoView *>(m_logo)->color = SemanticColors::foreground().resolve(m_scheme);
    auto *button = static_cast<FilledButton *>(m_button);
    button->fill = SemanticColors::primary().resolve(m_scheme);
    button->textColor = SemanticColors::primaryContrast().resolve(m_scheme);
    button->scheme = m_scheme;

    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, SemanticColors::foreground().resolve(m_scheme));
    m_title->setPalette(titlePalette);
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(m_scheme));
    m_message->setPalette(messagePalette);
    update();
}

void UpdateRequiredView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::background().resolve(m_scheme));
}

} // namespace zelm

#include "moc_UpdateRequiredView.cpp"
