/*
 * Adds a single button to the logo and message screen and forwards its click to the update
 * callback. The button is painted by hand from colour fields that applyColors fills, so
 * applyColors has to run once the button exists and before the first paint. Whether a callback was
 * given decides at construction if the button is enabled.
 */
#include "mainwindow/views/UpdateRequiredView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/ContinuousRoundedRect.h"
#include "design/FocusRing.h"
#include "design/SemanticColors.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

namespace zelm {

namespace {

const Logger logger("lifecycle");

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
        // Padding of 24 at each side and 10 above and below: a text 70 wide and 16 high gives a
        // button of 118 by 36.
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
        // Disabled wins over pressed. A factor of 115 divides the brightness by 1.15, so a value
        // of 200 becomes about 174.
        QColor background = fill;
        if (!isEnabled())
            background.setAlphaF(0.4f);
        else if (isDown())
            background = background.darker(115);
        // With keyboard focus the face steps in, leaving a gap of the page's
        // colour inside the ring: the ring is the fill's own colour.
        const bool ring = focusRing.shows(*this);
        // The inset also comes off the corner radius of 12, so the smaller face keeps an even gap
        // to the ring around the corners.
        const qreal inset = ring ? FocusRing::width + 1 : 0;
        painter.fillPath(continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12 - inset),
                         background);
        painter.setPen(textColor);
        // Centred in the full rectangle, not the inset one, so the text stays put when the ring
        // appears.
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (ring)
            FocusRing::paint(painter, QRectF(rect()), 12, scheme);
    }
};

} // namespace

UpdateRequiredView::UpdateRequiredView(std::function<void()> checkForUpdates, QWidget *parent)
    : LogoMessageScreen(QStringLiteral("Update Required"),
                        QStringLiteral("A new version of Zelm is available. Please update to continue."), parent),
      m_checkForUpdates(std::move(checkForUpdates))
{
    m_button = new FilledButton(QStringLiteral("Update Now"), this);
    m_button->setEnabled(bool(m_checkForUpdates));
    connectGuarded(m_button, &QAbstractButton::clicked, this, logger, "UpdateRequiredView::updateNow", [this] {
        if (m_checkForUpdates)
            m_checkForUpdates();
    });
    addBelowMessage(m_button, 48);
    // A virtual call made while the base class is being constructed does not reach this class's
    // override, so the button gets its first colours here.
    applyColors();
}

void UpdateRequiredView::applyColors()
{
    // The header knows the button only as a QAbstractButton. The cast holds because the
    // constructor is the one place that sets m_button, and it creates a FilledButton.
    auto *button = static_cast<FilledButton *>(m_button);
    button->fill = SemanticColors::primary().resolve(colorScheme());
    button->textColor = SemanticColors::primaryContrast().resolve(colorScheme());
    button->scheme = colorScheme();
    LogoMessageScreen::applyColors();
}

} // namespace zelm

#include "moc_UpdateRequiredView.cpp"
