/*
 * Shows a small button while the updater reports a downloaded update and drops a popover below it
 * with a message and one action button. The updater's change signal drives visibility through
 * follow(). A click goes through togglePopover(), which builds the popover on first use and later
 * refreshes just its texts, height and position. The popover is a separate top-level window, so
 * the view has to delete it itself. Its button hides the popover and then asks the updater to
 * install.
 */
#include "settings/UpdateIndicatorView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIcon.h"
#include "design/icons/ZelmIconImage.h"
#include "settings/SettingsControls.h"
#include "updates/UpdaterController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {
const Logger logger("settings");
}

// The updater is kept by reference, so it has to outlive this view.
UpdateIndicatorView::UpdateIndicatorView(updates::UpdaterController &updater, QWidget *parent)
    : QAbstractButton(parent), m_updater(updater)
{
    setObjectName(QStringLiteral("updates.indicator"));
    setFixedSize(24, 28);
    setToolTip(QStringLiteral("Update ready"));
    setAccessibleName(QStringLiteral("Update ready"));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves, which the hover fill in
    // paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
    connectGuarded(this, &QAbstractButton::clicked, this, logger, "UpdateIndicatorView::click",
                   [this] { togglePopover(); });
    connectGuarded(&m_updater, &updates::UpdaterController::updateDownloadedChanged, this, logger,
                   "UpdateIndicatorView::downloaded", [this] { follow(); });
    // The signal reports changes, so a download that finished before this view existed has to be
    // picked up here.
    follow();
}

UpdateIndicatorView::~UpdateIndicatorView()
{
    // The popover has no parent to delete it. If it was never opened the pointer is null, and
    // deleting null does nothing.
    delete m_popover;
}

void UpdateIndicatorView::follow()
{
    // Takes no room at all until there is an update.
    setVisible(m_updater.updateDownloaded());
}

bool UpdateIndicatorView::isPopoverShown() const
{
    // Qt closes a popup by itself on a click outside it, so the widget is asked rather than a flag
    // of our own.
    return m_popover && m_popover->isVisible();
}

void UpdateIndicatorView::togglePopover()
{
    if (isPopoverShown()) {
        m_popover->hide();
        return;
    }
    if (!m_popover) {
        // Without a parent the popup is its own window and is not clipped to the 24 by 28 button.
        m_popover = new QFrame(nullptr, Qt::Popup);
        m_popover->setObjectName(QStringLiteral("updates.indicator.popover"));
        m_popover->setFixedWidth(280);
        m_popover->setFrameShape(QFrame::StyledPanel);
        auto *layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        auto *heading = new QHBoxLayout;
        heading->setSpacing(6);
        heading->addWidget(new ZelmIcon(ZelmIconName("refresh-01"), 16, std::nullopt, std::nullopt, m_popover));
        QLabel *title = plainLabel(QStringLiteral("Update Ready"), m_popover);
        QFont font = title->font();
        font.setWeight(QFont::DemiBold);
        title->setFont(font);
        heading->addWidget(title, 1);
        layout->addLayout(heading);
        m_message = plainLabel(QString(), m_popover);
        QLabel *text = m_message;
        text->setWordWrap(true);
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(text);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        m_restart = new QPushButton(m_popover);
        m_restart->setObjectName(QStringLiteral("updates.indicator.restart"));
        const QColor blue = systemBlue(schemeOf(*this));
        m_restart->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                                "border-radius: 6px; padding: 6px 14px; font-weight: 500; }")
                                     .arg(blue.name()));
        buttons->addWidget(m_restart);
        layout->addLayout(buttons);
        connectGuarded(m_restart, &QPushButton::clicked, this, logger, "UpdateIndicatorView::restart", [this] {
            m_popover->hide();
            m_updater.installDownloadedUpdate(QStringLiteral("toolbar_indicator"));
        });
    }
    // What the button does depends on the download (restart, installer, folder).
    const updates::UpdateInstallKind kind = m_updater.installKind();
    // Set at each opening, since the kind can differ from last time, and before the height is
    // measured, since the wrapped text decides it.
    m_message->setText(updates::readyMessage(kind));
    m_restart->setText(updates::indicatorButtonTitle(kind));
    // The text wraps: the height follows from the fixed width.
    QLayout *layout = m_popover->layout();
    m_popover->setFixedHeight(layout->hasHeightForWidth() ? layout->totalHeightForWidth(280)
                                                          : layout->totalSizeHint().height());
    // Anchors at the middle of the bottom edge. A button at global (500, 50) gives (512, 78), so
    // the 280 wide popover starts at x = 512 - 140 = 372 and y = 82.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    m_popover->move(below.x() - m_popover->width() / 2, below.y() + 4);
    m_popover->show();
}

void UpdateIndicatorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = schemeOf(*this);
    if (underMouse() || isDown()) {
        QColor fill = palette().color(QPalette::WindowText);
        // Pressed wins over hovered: 12% of the text colour instead of 6%.
        fill.setAlphaF(isDown() ? 0.12f : 0.06f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const qreal scale = devicePixelRatioF();
    QImage glyph =
        ZelmIconImage::tinted(ZelmIconImage::image(ZelmIconName("refresh-01"), 14, std::nullopt, scale), systemBlue(scheme));
    // With its ratio set, the image is laid out in logical pixels, so the centring below can count
    // it as 14 wide: (24 - 14) / 2 = 5 and (28 - 14) / 2 = 7.
    glyph.setDevicePixelRatio(scale);
    painter.drawImage(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), glyph);
}

} // namespace zelm::settings

#include "moc_UpdateIndicatorView.cpp"
