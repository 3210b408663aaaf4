/*
 * Builds and runs the panel's frameless window: the web page at the bottom, a loading stack above
 * it, and a rounded outline cut by a mask. Button clicks, Ctrl+K and loss of activation leave as
 * signals; the window does not hide itself here. layoutChildren fits both layers and the masks to
 * the current size, after each resize and when content is set. setDark keeps the style sheets and
 * the painted background in the same colours.
 */
#include "searchpanel/DesktopSearchWindow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace zelm::searchpanel {

DesktopSearchWindow::DesktopSearchWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("desktop-search"));
    setWindowTitle(QStringLiteral("Search Zelm"));
    // Rounded by a mask, not by translucency: without a compositor a
    // translucent window shows black where it is clear.
    resize(initialWidth, initialHeight);

    // The resize above sends its event only when the window is first shown, so layoutChildren does
    // not run before m_loading exists.
    m_loading = new QWidget(this);
    // The style sheet in setDark selects the widget by this name; the two must change together.
    m_loading->setObjectName(QStringLiteral("desktop-search-loading"));
    m_loading->setAttribute(Qt::WA_StyledBackground);
    auto *stack = new QVBoxLayout(m_loading);
    stack->setSpacing(16);
    stack->setAlignment(Qt::AlignCenter);
    m_label = new QLabel(QStringLiteral("Opening search…"), m_loading);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setMinimumWidth(400);
    m_label->setMaximumWidth(480);
    m_retry = new QPushButton(QStringLiteral("Try again"), m_loading);
    m_openMain = new QPushButton(QStringLiteral("Open Zelm"), m_loading);
    stack->addWidget(m_label, 0, Qt::AlignHCenter);
    stack->addWidget(m_retry, 0, Qt::AlignHCenter);
    stack->addWidget(m_openMain, 0, Qt::AlignHCenter);
    connect(m_retry, &QPushButton::clicked, this, &DesktopSearchWindow::retryRequested);
    connect(m_openMain, &QPushButton::clicked, this, &DesktopSearchWindow::openMainRequested);

    // Ctrl+K closes the panel, also while the page has the keyboard.
    auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &DesktopSearchWindow::closeRequested);
    // Must come after the label and the loading widget are created, since setDark uses both
    // without a check.
    setDark(false);
}

// Takes the page in as a child. Changing the parent hides a widget, hence the explicit show;
// lowering it keeps the loading stack on top.
void DesktopSearchWindow::setContent(QWidget *webView)
{
    m_content = webView;
    webView->setParent(this);
    webView->lower();
    webView->show();
    layoutChildren();
}

void DesktopSearchWindow::showLoading(const QString &text)
{
    m_label->setText(text);
    m_loading->show();
    m_loading->raise();
}

void DesktopSearchWindow::setLoadingText(const QString &text) { m_label->setText(text); }

void DesktopSearchWindow::hideLoading() { m_loading->hide(); }

// Tests the widget's own hidden flag rather than isVisible, so after showLoading this stays true
// even while the whole window is hidden.
bool DesktopSearchWindow::isLoadingShown() const { return !m_loading->isHidden(); }

QString DesktopSearchWindow::loadingText() const { return m_label->text(); }

void DesktopSearchWindow::setDark(bool dark)
{
    m_dark = dark;
    const QString text = dark ? QStringLiteral("#f2f2f2") : QStringLiteral("#1c1c1e");
    m_label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(text));
    // Same background colours as in paintEvent, so the loading stack blends with the window around
    // it.
    m_loading->setStyleSheet(QStringLiteral("#desktop-search-loading { background: %1; border-radius: %2px; }")
                                 .arg(dark ? QStringLiteral("#1f1f22") : QStringLiteral("#fafafb"))
                                 .arg(cornerRadius));
    update();
}

bool DesktopSearchWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        // Hidden while active, the window stays Qt's active one until the
        // window manager moves the focus; shown again before that happens,
        // the late move would hide it at once.
        m_activatedSinceShown = false;
        break;
    case QEvent::WindowActivate:
        m_activatedSinceShown = true;
        break;
    // Reported once per activation. Activate, hide, show, late deactivate: Show has cleared the
    // flag, so no signal goes out.
    case QEvent::WindowDeactivate:
        if (m_activatedSinceShown)
            Q_EMIT deactivated();
        m_activatedSinceShown = false;
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Catches the chord when it arrives as an ordinary key press instead of through the shortcut.
// Flags outside the four listed, such as the keypad one, are masked out before the comparison.
void DesktopSearchWindow::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+K exactly (not with Shift, Alt or Meta).
    const auto modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                 Qt::MetaModifier);
    if (event->key() == Qt::Key_K && modifiers == Qt::ControlModifier) {
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DesktopSearchWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel border line on the outermost pixels; at 720 wide
    // it runs from 0.5 to 719.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    // Fills the corners too; the window mask cuts them off.
    painter.fillRect(rect(), m_dark ? QColor(0x1f, 0x1f, 0x22) : QColor(0xfa, 0xfa, 0xfb));
    painter.setPen(m_dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40));
    painter.drawPath(path);
}

void DesktopSearchWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Recomputes the masks from the current size, because a mask does not follow a resize by itself.
// The content may be absent, the loading widget may not.
void DesktopSearchWindow::layoutChildren()
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    if (m_content)
        m_content->setGeometry(rect());
    // One pixel in on each side, 718 by 558 in a 720 by 560 window, which leaves the painted
    // border uncovered by the loading stack.
    m_loading->setGeometry(rect().adjusted(1, 1, -1, -1));
    // The page fills the window from its top left corner, so the same outline fits in its own
    // coordinates.
    if (m_content) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        m_content->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

} // namespace zelm::searchpanel

#include "moc_DesktopSearchWindow.cpp"
