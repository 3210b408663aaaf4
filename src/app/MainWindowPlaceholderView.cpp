#include "app/MainWindowPlaceholderView.h"

#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "design/ZelmLogoShape.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelm {

namespace {
class Logo final : public QWidget {
public:
    explicit Logo(QWidget *parent) : QWidget(parent) { setFixedSize(64, 64); }
    // Setting this does not repaint by itself. applyColors() sets it and then updates the parent,
    // which redraws this child as well.
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ZelmLogoShape::path(QRectF(rect())), color);
    }
};
} // namespace

MainWindowPlaceholderView::MainWindowPlaceholderView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindowPlaceholder"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // Equal stretches above and below the three items keep them in the vertical middle at any
    // window height.
    layout->addStretch(1);
    m_logo = new Logo(this);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    m_title = new QLabel(QStringLiteral("Zelm"), this);
    m_title->setFont(ZelmFont::zelmH3.font());
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    m_message = new QLabel(QStringLiteral("Sign-in and the assistant's pages are not part of this build yet."), this);
    m_message->setFont(ZelmFont::zelmBodySmall.font());
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    // Full width, so wrapping measures against the window, not the text.
    layout->addWidget(m_message);
    layout->addStretch(1);
    applyColors();
}

void MainWindowPlaceholderView::setColorScheme(ColorScheme scheme)
{
    // The constructor has already applied the starting scheme, so an equal one leaves nothing to
    // do.
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    applyColors();
}

void MainWindowPlaceholderView::applyColors()
{
    static_cast<Logo *>(m_logo)->color = SemanticColors::foreground().resolve(m_scheme);
    // Changes one role in a copy of the label's palette, so its other colours stay as they were.
    QPalette title = m_title->palette();
    title.setColor(QPalette::WindowText, SemanticColors::foreground().resolve(m_scheme));
    m_title->setPalette(title);
    QPalette message = m_message->palette();
    message.setColor(QPalette::WindowText, SemanticColors::secondaryForeground().resolve(m_scheme));
    m_message->setPalette(message);
    update();
}

void MainWindowPlaceholderView::paintEvent(QPaintEvent *)
{
    // Children are painted after their parent, so the logo and labels end up on top of this fill.
    QPainter painter(this);
    painter.fillRect(rect(), SemanticColors::background().resolve(m_scheme));
}

} // namespace zelm

#include "moc_MainWindowPlaceholderView.cpp"
