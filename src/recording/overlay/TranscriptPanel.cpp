/*
 * Draws and runs the frameless transcript window. The constructor builds header, scrolling text
 * and button row; restyle() colours them, and renderTranscript() turns the stored finalised and
 * volatile text into rich text. Buttons and shortcuts end in the callbacks of Actions, so the
 * panel knows nothing of the recording itself. Having no window frame, it also handles moving and
 * resizing: a press on the border or background sets the drag state, moves act on it, and the
 * release clears it, with the window system taking over where it can.
 */
#include "recording/overlay/TranscriptPanel.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/ZelmLogoShape.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace zelm::recording {

namespace {

const Logger &panelLogger()
{
    static const Logger logger("recording");
    return logger;
}

// At a ratio of 2 the pixmap has 32 by 32 pixels but is still painted in 16 by 16 coordinates. The
// ratio must be set before the painter starts, and the fill is needed because a new pixmap holds
// undefined pixels.
QPixmap logoPixmap(const QColor &color, qreal ratio)
{
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ZelmLogoShape::path(QRectF(0, 0, 16, 16)), color);
    return pixmap;
}

// Written as #AARRGGBB, so a translucent colour keeps its alpha.
QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

// Has no colour until restyle() sets one.
QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    return line;
}

// Escaping comes first, or the inserted line breaks would be escaped too: "a<b", a newline and "c"
// become "a&lt;b<br>c".
QString escaped(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}
} // namespace

TranscriptPanel::TranscriptPanel(Actions actions, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_actions(std::move(actions))
{
    // A replaceable step that asks the window system to run the move; its result tells
    // mouseMoveEvent() whether it did.
    moveEffect = [](QWindow &handle) { return handle.startSystemMove(); };
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the panel does not take the focus from the window in use; a caller that wants keys
    // must activate it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Recording"));
    // Lets the panel itself hold the keyboard focus, which keyPressEvent() needs for Escape.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);
    // The cursor tells where a press resizes.
    setMouseTracking(true);

    auto *column = new QVBoxLayout(this);
    // A thin frame of the window's own around the content: its edges resize.
    column->setContentsMargins(resizeBorder, resizeBorder, resizeBorder, resizeBorder);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    // The column already adds resizeBorder on the outer sides, so it is subtracted to put the
    // content 14 px from the window's edge. The bottom faces the divider and keeps its full 10.
    header->setContentsMargins(14 - resizeBorder, 10 - resizeBorder, 14 - resizeBorder, 10);
    header->setSpacing(8);
    m_logo = new QLabel(this);
    m_logo->setFixedSize(16, 16);
    m_title = new QLabel(QStringLiteral("Recording"), this);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_close = new QPushButton(QStringLiteral("✕"), this);
    m_close->setFixedSize(22, 22);
    m_close->setFlat(true);
    // A click must not draw the focus away from the panel.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setToolTip(QStringLiteral("Close (esc)"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    header->addWidget(m_logo);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_close);
    column->addLayout(header);

    m_dividers << divider(this);
    column->addWidget(m_dividers.last());

    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::RichText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont transcriptFont(QStringLiteral("ABCDiatype-Regular"));
    transcriptFont.setPixelSize(18);
    m_text->setFont(transcriptFont);
    m_scroll = new QScrollArea(this);
    auto *content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(18, 18, 18, 28);
    contentColumn->setSpacing(0);
    contentColumn->addWidget(m_text);
    contentColumn->addStretch(1);
    m_scroll->setWidget(content);
    // The content takes the viewport's width, so the label wraps to it and no horizontal scroll
    // bar is needed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_text->setAutoFillBackground(false);
    // The oldest words fade out under the header: the top of the area is
    // masked by a gradient from clear to opaque.
    auto *fade = new QGraphicsOpacityEffect(m_scroll);
    // Below the fade the words keep their own colours (the effect's default
    // opacity is 0.7).
    fade->setOpacity(1.0);
    QLinearGradient mask(0, 0, 0, 1);
    // Coordinates from 0 to 1 span the area's bounding box, so the fade covers the same fraction
    // of the height at any window size.
    mask.setCoordinateMode(QGradient::ObjectBoundingMode);
    mask.setColorAt(0, Qt::transparent);
    mask.setColorAt(fadedTop, Qt::black);
    mask.setColorAt(1, Qt::black);
    fade->setOpacityMask(QBrush(mask));
    m_scroll->setGraphicsEffect(fade);
    // The stretch gives all spare height to the transcript.
    column->addWidget(m_scroll, 1);

    m_dividers << divider(this);
    column->addWidget(m_dividers.last());

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(14 - resizeBorder, 12, 14 - resizeBorder, 12 - resizeBorder);
    controls->setSpacing(10);
    m_discard = new QPushButton(QStringLiteral("Discard"), this);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    for (QPushButton *button : {m_discard, m_pause, m_done}) {
        button->setMinimumHeight(32);
        button->setCursor(Qt::PointingHandCursor);
    }
    m_discard->setToolTip(QStringLiteral("Discard (Ctrl+Backspace)"));
    m_pause->setToolTip(QStringLiteral("Pause or resume (Ctrl+P)"));
    m_done->setToolTip(QStringLiteral("Done (Ctrl+Return)"));
    controls->addWidget(m_discard);
    controls->addStretch(1);
    controls->addWidget(m_pause);
    controls->addWidget(m_done);
    column->addLayout(controls);

    // An action left empty makes its button do nothing, where calling an empty std::function would
    // throw.
    auto call = [](const std::function<void()> &fn) {
        if (fn)
            fn();
    };
    connectGuarded(m_close, &QPushButton::clicked, this, panelLogger(), "TranscriptPanel::close",
                   [this, call] { call(m_actions.close); });
    connectGuarded(m_discard, &QPushButton::clicked, this, panelLogger(), "TranscriptPanel::discard",
                   [this, call] { call(m_actions.discard); });
    connectGuarded(m_pause, &QPushButton::clicked, this, panelLogger(), "TranscriptPanel::pause",
                   [this, call] { call(m_actions.togglePause); });
    connectGuarded(m_done, &QPushButton::clicked, this, panelLogger(), "TranscriptPanel::done",
                   [this, call] { call(m_actions.done); });
    auto *discardKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), this);
    // Shortcuts click the button instead of calling the action, so both ways share one guarded
    // handler.
    connect(discardKey, &QShortcut::activated, m_discard, &QPushButton::click);
    auto *pauseKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(pauseKey, &QShortcut::activated, m_pause, &QPushButton::click);
    // Return and the keypad's Enter are separate keys in Qt.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *doneKey = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        connect(doneKey, &QShortcut::activated, m_done, &QPushButton::click);
    }
    // Needed once here, after the widgets exist: setColorScheme() and setTranscript() return early
    // when nothing differs from the initial values.
    restyle();
    renderTranscript();
}

// Unchanged text returns before the scrolling, so a mere pause or resume does not pull a reader
// who has scrolled up back to the end.
void TranscriptPanel::setTranscript(const QString &formatted, const QString &volatileText)
{
    if (formatted == m_formatted && volatileText == m_volatile)
        return;
    m_formatted = formatted;
    m_volatile = volatileText;
    renderTranscript();
    // Follow the newest words once the label has its new height.
    QTimer::singleShot(0, this, guarded(panelLogger(), "TranscriptPanel::follow", [this] {
                           // The maximum is read when the timer fires; read earlier, it would
                           // still be that of the old text.
                           m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
                       }));
}

void TranscriptPanel::setPaused(bool paused)
{
    // The button names what a click will do, not the present state.
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void TranscriptPanel::setColorScheme(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    restyle();
    renderTranscript();
    // restyle() covers the child widgets; the background and outline are drawn in paintEvent() and
    // need a repaint.
    update();
}

// The plain text matching what renderTranscript() shows, the two parts joined by one space. It is
// empty only if both parts are, which is when the placeholder appears.
QString TranscriptPanel::displayText() const
{
    QString text = m_formatted;
    if (!m_volatile.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += m_volatile;
    }
    return text;
}

QString TranscriptPanel::pauseButtonText() const
{
    return m_pause->text();
}

void TranscriptPanel::renderTranscript()
{
    const QColor secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    const QColor primary = SemanticColors::foreground().resolve(m_scheme);
    const QColor tertiary = SemanticColors::tertiaryForeground().resolve(m_scheme);
    if (displayText().isEmpty()) {
        m_text->setText(QStringLiteral("<i style=\"color:%1\">Listening…</i>").arg(css(tertiary)));
        return;
    }
    // Both strings go into one arg() call, which replaces in a single pass. With chained calls a
    // "%2" in the spoken text itself would be taken for a placeholder.
    QString html = QStringLiteral("<div style=\"line-height:130%\"><span style=\"color:%1\">%2</span>")
                       .arg(css(secondary), escaped(m_formatted));
    // The volatile words get the primary colour and stand out from the finalised ones. The space
    // before them is left out when no finalised text precedes.
    if (!m_volatile.isEmpty()) {
        html += QStringLiteral("<span style=\"color:%1\">%2%3</span>")
                    .arg(css(primary), m_formatted.isEmpty() ? QString() : QStringLiteral(" "), escaped(m_volatile));
    }
    m_text->setText(html + QStringLiteral("</div>"));
}

// Resolves the colours for the current scheme and rewrites the style sheets, so it can be repeated
// at any time. The logo is a pixmap and has to be drawn anew in the new colour.
void TranscriptPanel::restyle()
{
    const QColor foreground = SemanticColors::foreground().resolve(m_scheme);
    const QColor secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    const QColor divider = SemanticColors::divider().resolve(m_scheme);
    const QColor surface = SemanticColors::secondaryBackground().resolve(m_scheme);
    const QColor danger = SemanticColors::danger().resolve(m_scheme);
    m_logo->setPixmap(logoPixmap(foreground, devicePixelRatioF()));
    m_title->setStyleSheet(QStringLiteral("color:%1").arg(css(foreground)));
    m_close->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;font-size:10px;font-weight:600;}"
                                          "QPushButton:hover{color:%2;}")
                               .arg(css(secondary), css(foreground)));
    QColor dividerColor = divider;
    // Scales the colour's own alpha: an opaque divider ends at 0.35, one at 0.5 ends at 0.175.
    dividerColor.setAlphaF(dividerColor.alphaF() * 0.35f);
    for (QWidget *line : m_dividers)
        line->setStyleSheet(QStringLiteral("background:%1").arg(css(dividerColor)));
    // The second selector reaches the content widget inside the viewport; both stay clear so that
    // the painted background shows through.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"
                                           "QScrollArea > QWidget > QWidget{background:transparent;}"));
    // darker(108) divides the brightness by 1.08 for the hover state, so a value of 200 falls to
    // about 185.
    const QString plain = QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid %3;border-radius:8px;"
                                         "padding:4px 14px;font-size:13px;}"
                                         "QPushButton:hover{background:%4;}")
                              .arg(css(foreground), css(surface), css(divider), css(surface.darker(108)));
    m_discard->setStyleSheet(plain);
    m_pause->setStyleSheet(plain);
    m_done->setStyleSheet(QStringLiteral("QPushButton{color:white;background:%1;border:none;border-radius:8px;"
                                         "padding:4px 18px;font-size:13px;font-weight:600;}"
                                         "QPushButton:hover{background:%2;}")
                              .arg(css(danger), css(danger.darker(110))));
}

void TranscriptPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1 px outline on the outermost pixels: at a width of 100 the
    // line runs along 0.5 and 99.5 and is neither blurred nor cut off on the straight sides.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    QColor fill = SemanticColors::background().resolve(m_scheme);
    fill.setAlphaF(0.97f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
    painter.drawPath(shape);
}

void TranscriptPanel::resizeEvent(QResizeEvent *event)
{
    // Without a compositor the translucent corners would show black: the
    // window itself takes the rounded shape.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The mask has a fixed size and must be rebuilt on each resize, or a grown window would stay
    // clipped to its old shape.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    QWidget::resizeEvent(event);
}

void TranscriptPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // The callback runs out of this panel's own member, so it may only schedule the panel's
        // deletion, not delete it directly.
        if (m_actions.close)
            m_actions.close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Combines the borders the point lies in, so a corner yields two flags and the inside none. With a
// border of 6 and a width of 400, x from 0 to 5 is left and from 394 to 399 right.
Qt::Edges TranscriptPanel::edgesAt(const QPoint &point) const
{
    Qt::Edges edges;
    if (point.x() < resizeBorder)
        edges |= Qt::LeftEdge;
    if (point.x() >= width() - resizeBorder)
        edges |= Qt::RightEdge;
    if (point.y() < resizeBorder)
        edges |= Qt::TopEdge;
    if (point.y() >= height() - resizeBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

void TranscriptPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint global = event->globalPosition().toPoint();
        // The distance from the window's corner to the pointer, held constant during a move by
        // hand.
        m_dragOffset = global - frameGeometry().topLeft();
        // Cleared on each press as well as on release, since a move run by the window system may
        // swallow the release.
        m_movePressed = false;
        m_movingItself = false;
        if (const Qt::Edges edges = edgesAt(event->position().toPoint())) {
            // The window manager's own resize where it offers one (Wayland
            // needs it); else ours.
            if (!windowHandle() || !windowHandle()->startSystemResize(edges)) {
                m_resizing = edges;
                // The resize is computed from this start geometry and the press point on each
                // move, so steps held back by the minimum size do not add up to a drift.
                m_resizeStart = geometry();
                m_resizePress = global;
            }
            event->accept();
            return;
        }
        // The press only arms the move; nothing happens until the pointer moves, so a plain click
        // leaves the window in place.
        m_movePressed = true;
    }
    QWidget::mousePressEvent(event);
}

// Three cases: without the left button it only picks the cursor, with m_resizing set it resizes,
// and with a press on the background it moves the window.
void TranscriptPanel::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        const Qt::Edges edges = edgesAt(event->position().toPoint());
        // A corner has one horizontal and one vertical edge. Top left and bottom right share one
        // diagonal cursor, the other two corners the opposite one.
        const bool diagonal = (edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge));
        if (!edges)
            unsetCursor();
        else if (diagonal)
            setCursor(edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)
                          ? Qt::SizeFDiagCursor
                          : Qt::SizeBDiagCursor);
        else
            setCursor(edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    } else if (m_resizing) {
        const QPoint delta = event->globalPosition().toPoint() - m_resizePress;
        QRect next = m_resizeStart;
        // Each edge is clamped against the opposite one, which stays put. QRect's right is left +
        // width - 1, hence the 1: with right at 499 and a minimum width of 300, left stops at 200,
        // which leaves exactly 300.
        if (m_resizing & Qt::LeftEdge)
            next.setLeft(std::min(next.left() + delta.x(), next.right() - minimumWidth + 1));
        if (m_resizing & Qt::RightEdge)
            next.setRight(std::max(next.right() + delta.x(), next.left() + minimumWidth - 1));
        if (m_resizing & Qt::TopEdge)
            next.setTop(std::min(next.top() + delta.y(), next.bottom() - minimumHeight + 1));
        if (m_resizing & Qt::BottomEdge)
            next.setBottom(std::max(next.bottom() + delta.y(), next.top() + minimumHeight - 1));
        setGeometry(next);
    } else if (m_movePressed) {
        // Moved by dragging its background: by the window system where it
        // runs the move (Wayland places windows itself), else by hand.
        if (!m_movingItself) {
            QWindow *handle = windowHandle();
            if (handle && moveEffect && moveEffect(*handle)) {
                // The window system now runs the move, so ours is disarmed and later events do not
                // fight it.
                m_movePressed = false;
                event->accept();
                return;
            }
            // Once declined, the system is not asked again during this drag.
            m_movingItself = true;
        }
        // Pressed at (110, 220) in a window at (100, 200), the offset is (10, 20); a pointer at
        // (150, 230) then puts the window at (140, 210).
        move(event->globalPosition().toPoint() - m_dragOffset);
    }
    QWidget::mouseMoveEvent(event);
}

void TranscriptPanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Ends a resize or move by hand, and the next motion goes back to choosing the cursor.
        m_resizing = {};
        m_movePressed = false;
        m_movingItself = false;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace zelm::recording

#include "moc_TranscriptPanel.cpp"
