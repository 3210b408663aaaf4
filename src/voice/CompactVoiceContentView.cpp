/*
 * Shows a call as a capsule with round cells and turns pointer and keyboard input into actions on
 * a shared model. The view takes all mouse events itself and sends them through handlePointer(),
 * while the child buttons serve focus, keys and accessibility; both ways end in the same activate
 * callback. Hover, press and focus live in the model, whose changed signal leads to
 * modelChanged(), which sets new fade targets and asks for a repaint. Painting reads the model and
 * works out each fade from the scheduler's clock, so a late or skipped frame never shifts an
 * animation. The frame timer runs only while something moves and the view is visible.
 */
#include "voice/CompactVoiceContentView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconDrawing.h"
#include "design/icons/ZelmIconName.h"
#include "design/icons/ZelmIconWeight.h"

#include <QEasingCurve>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace zelm::voice {

namespace {

const Logger logger("voice-compact");

// Pointer travel, in logical pixels, at which a press becomes a window drag. Exactly 4 is already
// a drag; anything less can still be a click.
constexpr qreal dragDistance = 4;

// Lightness runs from 0 to 255, so the lower half counts as dark. The widget's own palette
// decides.
bool isDark(const QWidget &widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

// Replaces the colour's alpha and does not multiply it: a half-transparent colour given 0.94 ends
// at 0.94.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The ease-out timing curve: cubic Bézier (0, 0), (0.58, 1).
double easeOut(double progress)
{
    // Built once, on first use. The closing point (1, 1) is the end that Qt expects of a spline
    // easing curve.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

// Keeps the fraction: 150 ms gives 0.15, where a cast to whole seconds would give 0.
double inSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

CompactVoiceButton::CompactVoiceButton(CompactVoiceControl control, CompactVoiceModel &model,
                                       std::function<void()> activate, QWidget *parent)
    : QAbstractButton(parent), m_control(control), m_model(model), m_activate(std::move(activate))
{
    // Only the Tab key moves focus here, so using the mouse leaves the focus where it is.
    setFocusPolicy(Qt::TabFocus);
    // The content view takes the pointer; the button keeps focus and keys.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // With the mouse passed on to the view, this signal comes from keys, accessibility tools or a
    // click() in code.
    connectGuarded(this, &QAbstractButton::clicked, this, logger, "CompactVoiceButton::clicked", [this] {
        if (isEnabled() && m_activate)
            m_activate();
    });
}

// Called by handlePointer() for a completed click. It runs the action directly and not through
// click(), so clicked is not emitted and the action runs once.
void CompactVoiceButton::activateFromPointer()
{
    if (isEnabled() && m_activate)
        m_activate();
}

void CompactVoiceButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    m_model.setFocused(m_control);
}

void CompactVoiceButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    // Clears the focus only while the model still names this control, so losing focus cannot wipe
    // out a focus that another button has already reported.
    if (m_model.focused() == m_control)
        m_model.setFocused(std::nullopt);
}

// The model and the scheduler are held by reference and must outlive the view. Each button's
// callback keeps its own copy of the feedback and action handlers.
CompactVoiceContentView::CompactVoiceContentView(CompactVoiceModel &model, CompactVoiceModel::Feedback feedback,
                                                 CompactVoiceModel::ActionHandler action, Scheduler &scheduler,
                                                 QWidget *parent)
    : QWidget(parent), m_model(model), m_scheduler(scheduler), m_frame(scheduler)
{
    setFixedSize(width, height);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    for (CompactVoiceControl control : allCompactVoiceControls) {
        auto *button = new CompactVoiceButton(
            control, model, [&model, control, feedback, action] { model.activate(control, feedback, action); }, this);
        // The control's enum value is the index into the cell frames, buttons, fades and hover
        // flags alike, so the values must stay 0, 1, 2 without gaps.
        button->setGeometry(buttonFrame(int(control)));
        m_buttons[int(control)] = button;
    }
    setTabOrder(m_buttons[0], m_buttons[1]);
    setTabOrder(m_buttons[1], m_buttons[2]);
    // Hands the move to the window system. A window that has no native handle yet stays where it
    // is.
    performDrag = [this] {
        if (QWindow *handle = window()->windowHandle())
            handle->startSystemMove();
    };
    // The picture starts at the model's values, without a fade.
    for (CompactVoiceControl control : allCompactVoiceControls) {
        // Must agree with the model from the start, or the first modelChanged() would take the
        // difference for a hover change and fade it.
        m_hoverShown[int(control)] = m_model.hovered() == control;
        retarget(m_highlight[int(control)], highlightTarget(control), false, {});
    }
    retarget(m_ring, m_model.activityRingOpacity(m_reduceMotion), false, {});
    connect(&m_model, &CompactVoiceModel::changed, this, &CompactVoiceContentView::modelChanged);
    refreshControls();
}

double CompactVoiceContentView::Fade::at(MonotonicTime now) const
{
    // A zero length has to return here, since the division below would otherwise divide by zero.
    if (from == to || length <= Duration::zero() || now >= start + length)
        return to;
    if (now <= start)
        return from;
    // Halfway through a fade from 0 to 0.06 this gives about 0.041, because the ease-out curve has
    // covered some 68% of the way by then.
    return from + (to - from) * easeOut(inSeconds(now - start) / inSeconds(length));
}

// The order sets the precedence: a disabled cell shows nothing even under the pointer, and a press
// (0.12) wins over a hover (0.06).
double CompactVoiceContentView::highlightTarget(CompactVoiceControl control) const
{
    if (!m_model.enabled(control))
        return 0;
    if (m_model.pressed() == control)
        return 0.12;
    return m_model.hovered() == control ? 0.06 : 0;
}

double CompactVoiceContentView::highlightShown(CompactVoiceControl control) const
{
    return m_highlight[int(control)].at(m_scheduler.now());
}

double CompactVoiceContentView::ringOpacityShown() const { return m_ring.at(m_scheduler.now()); }

// Both updateFrames() and the badge painting ask this, so the timer runs exactly for the spinner
// that is drawn.
bool CompactVoiceContentView::spinnerTurning() const
{
    const CompactVoiceSnapshot &s = m_model.snapshot();
    return !m_reduceMotion && !s.failed && !s.live;
}

void CompactVoiceContentView::retarget(Fade &fade, double target, bool animate, Duration length)
{
    const MonotonicTime now = m_scheduler.now();
    if (animate && length > Duration::zero())
        // From what is drawn now, so a fade turned back midway does not jump.
        fade = Fade{fade.at(now), target, now, length};
    else
        fade = Fade{target, target, now, Duration::zero()};
}

void CompactVoiceContentView::modelChanged()
{
    const bool animate = !m_reduceMotion;
    for (CompactVoiceControl control : allCompactVoiceControls) {
        Fade &fade = m_highlight[int(control)];
        const double target = highlightTarget(control);
        const bool hovered = m_model.hovered() == control;
        if (hovered != m_hoverShown[int(control)]) {
            // Entering or leaving a cell eases; pressing and enabling do not.
            m_hoverShown[int(control)] = hovered;
            retarget(fade, target, animate, hoverFade);
        } else if (fade.to != target) {
            // The comparison is with the fade's target, not with what is drawn now, so an
            // unrelated model change leaves a running fade alone. A press on a hovered cell jumps
            // from 0.06 to 0.12.
            retarget(fade, target, false, {});
        }
    }
    // The ring fades to each new level from whatever it shows now; with reduced motion it jumps
    // there.
    const double ring = m_model.activityRingOpacity(m_reduceMotion);
    if (ring != m_ring.to)
        retarget(m_ring, ring, animate, ringFade);
    updateFrames();
    update();
}

void CompactVoiceContentView::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    // Set before the calls below, because the ring's target and spinnerTurning() both depend on
    // it.
    m_reduceMotion = reduce;
    // Whatever moves stops where it was going.
    for (CompactVoiceControl control : allCompactVoiceControls)
        retarget(m_highlight[int(control)], highlightTarget(control), false, {});
    retarget(m_ring, m_model.activityRingOpacity(m_reduceMotion), false, {});
    updateFrames();
    update();
}

void CompactVoiceContentView::updateFrames()
{
    const MonotonicTime now = m_scheduler.now();
    const bool fading = m_ring.moving(now)
        || std::any_of(m_highlight.begin(), m_highlight.end(), [now](const Fade &f) { return f.moving(now); });
    // A hidden view needs no frames. The show and hide events call this again, so frames resume
    // when the view returns.
    const bool run = isVisible() && (fading || spinnerTurning());
    if (!run) {
        m_frame.stop();
        return;
    }
    // A timer already running is left alone, so a burst of model changes cannot keep pushing the
    // next frame back. Each tick calls updateFrames() again, which stops the timer once nothing
    // moves.
    if (!m_frame.isActive())
        m_frame.start(frameInterval, [this] {
            update();
            updateFrames();
        });
}

void CompactVoiceContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Fades follow the clock, so one that ran out while the view was hidden appears at its end
    // value.
    updateFrames();
}

void CompactVoiceContentView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateFrames();
}

void CompactVoiceContentView::refreshControls()
{
    // The label names what activating the button does, the value its present state: a muted
    // microphone reads "Unmute microphone" and "Muted".
    const CompactVoiceSnapshot &s = m_model.snapshot();
    for (CompactVoiceButton *button : m_buttons) {
        const CompactVoiceControl control = button->control();
        button->setEnabled(m_model.enabled(control));
        QString label;
        QString tip;
        QString value;
        switch (control) {
        case CompactVoiceControl::microphone:
            label = s.muted ? QStringLiteral("Unmute microphone") : QStringLiteral("Mute microphone");
            // The status is put in lower case to fit the sentence: "Connecting" would give
            // "Microphone unavailable while connecting".
            tip = m_model.canMute() ? label : QStringLiteral("Microphone unavailable while ") + m_model.status().toLower();
            value = s.muted ? QStringLiteral("Muted") : QStringLiteral("On");
            break;
        case CompactVoiceControl::nimbet:
            // A failed call that cannot be retried keeps "Return to call".
            label = s.failed && s.canRetry ? QStringLiteral("Retry call") : QStringLiteral("Return to call");
            tip = label;
            value = m_model.status();
            break;
        case CompactVoiceControl::end:
            label = tip = QStringLiteral("Stop live talk");
            break;
        }
        button->setAccessibleName(label);
        button->setAccessibleDescription(value);
        button->setToolTip(tip);
    }
}

// Forgets the press without running anything. The hover stays, and calling this with no press
// pending does no harm.
void CompactVoiceContentView::cancelPointer()
{
    m_press.reset();
    m_model.setPressed(std::nullopt);
}

// Tests the cells as rectangles, so the corners outside the drawn circle count too. A point
// between cells gives nullopt.
std::optional<CompactVoiceControl> CompactVoiceContentView::controlAt(QPointF position) const
{
    for (CompactVoiceControl control : allCompactVoiceControls)
        if (QRectF(buttonFrame(int(control))).contains(position))
            return control;
    return std::nullopt;
}

// Follows one press from down to up. The result says whether the event was used; false comes only
// from a press that falls outside the view or reaches a hidden window.
bool CompactVoiceContentView::handlePointer(PointerKind kind, QPointF position)
{
    const bool visible = window()->isVisible();
    if (kind == PointerKind::down) {
        // Drops an earlier press whose release never arrived.
        cancelPointer();
        if (!visible || !rect().contains(position.toPoint()))
            return false;
        const auto control = controlAt(position);
        const bool enabled = control && m_model.enabled(*control);
        // Also kept for a disabled cell or the bare capsule, because the window can be dragged
        // from there. The call's ID and the enabled state are stored as they were at the press,
        // for the release to check.
        m_press = Press{position, m_model.snapshot().callID, control, enabled};
        m_model.setKeyboardFocusActive(false);
        m_model.setHovered(control);
        m_model.setPressed(enabled ? control : std::nullopt);
        return true;
    }
    // Moves and the release that follow a cancelled press or a started drag end here without
    // effect.
    if (!m_press)
        return true;
    const qreal distance = std::hypot(position.x() - m_press->location.x(), position.y() - m_press->location.y());
    if (kind == PointerKind::dragged) {
        // If the call was replaced or is ending, the press is dropped, so that its release cannot
        // act on a different call.
        if (!visible || m_model.snapshot().callID != m_press->callID || m_model.snapshot().ending) {
            cancelPointer();
        } else if (distance >= dragDistance) {
            // Cancelled before the move starts, since the window system may then take the pointer
            // and keep the release. A move by (3, 4) is 5 long and gets here.
            cancelPointer();
            m_model.setHovered(std::nullopt);
            if (performDrag)
                performDrag();
        } else {
            // Sliding off the cell releases its pressed look and sliding back restores it, while
            // the press itself stays pending.
            const bool inside = m_press->button && QRectF(buttonFrame(int(*m_press->button))).contains(position);
            m_model.setPressed(m_press->enabled && inside ? m_press->button : std::nullopt);
        }
        return true;
    }
    // Copied first, because cancelPointer() empties m_press and the checks below still need it.
    const Press press = *m_press;
    cancelPointer();
    // The cell must have been enabled at the press and still be enabled now, in the same call. The
    // pointer must also be inside it and less than 4 away from where it went down.
    const bool click = visible && m_model.snapshot().callID == press.callID && !m_model.snapshot().ending
        && press.enabled && press.button && m_model.enabled(*press.button)
        && QRectF(buttonFrame(int(*press.button))).contains(position) && distance < dragDistance;
    // Runs last, when the press is already cleared, so an action that changes the model finds no
    // press left over.
    if (click)
        m_buttons[int(*press.button)]->activateFromPointer();
    return true;
}

void CompactVoiceContentView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons, and presses that handlePointer() refuses, get QWidget's default handling,
    // which passes them on to the parent.
    if (event->button() != Qt::LeftButton || !handlePointer(PointerKind::down, event->position()))
        QWidget::mousePressEvent(event);
}

void CompactVoiceContentView::mouseMoveEvent(QMouseEvent *event)
{
    // The hover is not followed while the left button is held. Without it, mouse tracking still
    // delivers moves, and they update the hover.
    if (event->buttons() & Qt::LeftButton) {
        handlePointer(PointerKind::dragged, event->position());
        return;
    }
    m_model.setHovered(controlAt(event->position()));
}

void CompactVoiceContentView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    handlePointer(PointerKind::up, event->position());
}

void CompactVoiceContentView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_model.setHovered(std::nullopt);
    // A pending press keeps its pressed look, since the pointer may come back before the release.
    if (!m_press)
        m_model.setPressed(std::nullopt);
}

bool CompactVoiceContentView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The buttons are transparent to the mouse, so the tooltip request arrives here and the
        // text is fetched from the button under the pointer.
        if (const auto control = controlAt(help->pos()))
            QToolTip::showText(help->globalPos(), m_buttons[int(*control)]->toolTip(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void CompactVoiceContentView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(*this);
    const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;

    // A shaped window (no compositor) has no transparent edge to blend the
    // capsule's border into: its edge pixels take the capsule's fill.
    if (!window()->mask().isEmpty())
        painter.fillRect(rect(), SemanticColors::background().resolve(scheme));
    // The capsule, 6 points in from every edge.
    const QRectF capsule(6.5, 6.5, 139, 51);
    // The half-point origin puts the 1-wide border on whole pixels: it covers 6 to 7 on the left.
    // A radius of half the height, 25.5, makes the ends half circles.
    painter.setPen(QPen(withAlpha(SemanticColors::foreground().resolve(scheme), dark ? 0.16 : 0.10), 1));
    painter.setBrush(withAlpha(SemanticColors::background().resolve(scheme), 0.94));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    for (CompactVoiceControl control : allCompactVoiceControls)
        paintCell(painter, control, dark);
}

void CompactVoiceContentView::paintCell(QPainter &painter, CompactVoiceControl control, bool dark)
{
    const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
    const QColor primary = SemanticColors::foreground().resolve(scheme);
    const CompactVoiceSnapshot &s = m_model.snapshot();
    const bool enabled = m_model.enabled(control);
    const QRectF cell(buttonFrame(int(control)));
    const QPointF center = cell.center();

    painter.save();
    // Applies to everything the cell draws, on top of each colour's own alpha: a disc at 0.08 in a
    // disabled cell shows at 0.032.
    painter.setOpacity(enabled ? 1.0 : 0.4);
    if (m_model.pressed() == control && !m_reduceMotion) {
        // Moves the origin to the cell's centre and back, so the cell shrinks in place; scaling
        // alone would pull it towards the widget's corner.
        painter.translate(center);
        painter.scale(0.985, 0.985);
        painter.translate(-center);
    }
    painter.setPen(Qt::NoPen);
    if (control == CompactVoiceControl::microphone && s.muted) {
        painter.setBrush(withAlpha(primary, 0.08));
        painter.drawEllipse(cell.adjusted(4, 4, -4, -4));
    }

    switch (control) {
    case CompactVoiceControl::microphone: {
        const auto name = ZelmIconName::fromRawValue(s.muted ? QStringView(u"mic-off-01") : QStringView(u"mic-01"));
        // An unknown icon name leaves out just the icon; the highlight and focus ring are still
        // drawn.
        if (name) {
            painter.save();
            painter.translate(center - QPointF(10, 10));
            ZelmIconDrawing::draw(*name, 20, ZelmIconWeight::standard(20), painter, primary);
            painter.restore();
        }
        break;
    }
    case CompactVoiceControl::nimbet: {
        const QRectF avatar(center.x() - 16, center.y() - 16, 32, 32);
        if (!m_model.avatar().isNull()) {
            painter.save();
            QPainterPath clip;
            clip.addEllipse(avatar);
            painter.setClipPath(clip);
            // Scaled to device pixels to stay sharp: at a pixel ratio of 2, a square avatar
            // becomes 64 by 64 pixels for its 32 points.
            const QImage image = m_model.avatar().scaled(avatar.size().toSize() * devicePixelRatioF(),
                                                         Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            painter.drawImage(avatar, image);
            painter.restore();
        } else {
            painter.setBrush(withAlpha(primary, 0.08));
            painter.drawEllipse(avatar);
            if (const auto name = ZelmIconName::fromRawValue(QStringView(u"bubble-chat"))) {
                painter.save();
                painter.translate(avatar.center() - QPointF(10, 10));
                ZelmIconDrawing::draw(*name, 20, ZelmIconWeight::standard(20), painter, primary);
                painter.restore();
            }
        }
        // The activity ring follows the call's level.
        const qreal ring = ringOpacityShown();
        if (ring > 0) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withAlpha(primary, ring), 1));
            // With a radius of 17.5, the 1-wide line covers 17 to 18 from the centre, which leaves
            // a gap of 1 around the avatar's 16.
            painter.drawEllipse(QRectF(center.x() - 17.5, center.y() - 17.5, 35, 35));
            painter.setPen(Qt::NoPen);
        }
        // The status badge, at the avatar's lower right.
        if (s.failed || !s.live) {
            const QPointF at = center + QPointF(11, 11);
            // A disc in the background colour separates the badge from the avatar it overlaps.
            painter.setBrush(SemanticColors::background().resolve(scheme));
            painter.drawEllipse(at, 8, 8);
            const QColor warning = SemanticColors::warning().resolve(scheme);
            if (s.failed) {
                QFont font = painter.font();
                font.setPixelSize(11);
                font.setBold(true);
                painter.setFont(font);
                painter.setPen(warning);
                painter.drawText(QRectF(at.x() - 8, at.y() - 8, 16, 16), Qt::AlignCenter,
                                 s.canRetry ? QStringLiteral("↻") : QStringLiteral("!"));
                painter.setPen(Qt::NoPen);
            } else if (spinnerTurning()) {
                // The spinner: an arc turning clockwise over a faint track.
                const Duration turn = m_scheduler.now().time_since_epoch() % spinnerTurn;
                // Qt counts angles anticlockwise from three o'clock, so a falling angle turns
                // clockwise. It starts at 90, the top; a quarter turn later it is 0.
                const double angle = 90 - 360 * inSeconds(turn) / inSeconds(spinnerTurn);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(withAlpha(primary, 0.25), 1.5));
                painter.drawEllipse(at, 5, 5);
                painter.setPen(QPen(primary, 1.5, Qt::SolidLine, Qt::RoundCap));
                // drawArc() takes sixteenths of a degree; the negative span runs 110 degrees
                // clockwise from the start angle.
                painter.drawArc(QRectF(at.x() - 5, at.y() - 5, 10, 10), int(std::lround(angle * 16)), -110 * 16);
                painter.setPen(Qt::NoPen);
            } else {
                // With reduced motion a still ellipsis says "connecting".
                painter.setBrush(primary);
                for (const qreal dx : {-3.5, 0.0, 3.5})
                    painter.drawEllipse(at + QPointF(dx, 0), 1.2, 1.2);
            }
        }
        break;
    }
    case CompactVoiceControl::end: {
        painter.setBrush(SemanticColors::danger().resolve(scheme));
        painter.drawRoundedRect(QRectF(center.x() - 7, center.y() - 7, 14, 14), 2.5, 2.5);
        break;
    }
    }

    // Hover and press highlight, then the keyboard focus ring.
    const qreal highlight = highlightShown(control);
    if (highlight > 0) {
        painter.setBrush(withAlpha(primary, highlight));
        painter.drawEllipse(cell);
    }
    if (m_model.keyboardFocusActive() && m_model.focused() == control && enabled) {
        // The focus can remain on a button while this ring is hidden, because a mouse press
        // switches keyboardFocusActive off. The inset of 1 keeps the 2-wide line inside the cell.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(SemanticColors::accent().resolve(scheme), 2));
        painter.drawEllipse(cell.adjusted(1, 1, -1, -1));
    }
    // Undoes the opacity and the press scaling, which would otherwise carry over to the next cell.
    painter.restore();
}

} // namespace zelm::voice

#include "moc_CompactVoiceContentView.cpp"
