/*
 * Draws a shortcut field and records a new key combination into it. A click, Space or Return
 * starts a recording, which first needs the keyboard focus and then the shared capture state's
 * consent. Key presses are offered to that capture state before the field handles them itself, and
 * captureKeyDown judges a pressed combination. Losing focus, activation, visibility or the parent
 * cancels the recording, so the capture is given back on each of these paths. Changes of state
 * also refresh the texts for assistive technology and the tooltip.
 */
#include "shortcuts/KeyRecorderView.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/AccessibleAnnouncer.h"
#include "design/SemanticColors.h"
#include "platform/shortcuts/KeyChord.h"
#include "platform/shortcuts/KeyCodes.h"
#include "shortcuts/ShortcutCaptureState.h"
#include "shortcuts/ShortcutText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <mutex>

namespace zelm::shortcuts {

namespace {

const Logger logger("shortcuts");

namespace F = platform::ModifierFlag;
namespace K = platform::KeyCode;

// Shift is left out on purpose: Shift+T is still ordinary typing, so Shift counts as an addition
// to one of these and not as enough by itself.
constexpr std::uint32_t requiredModifiers = F::command | F::control | F::option | F::function;
constexpr int leastWidth = 132;
constexpr int fieldHeight = 28;
constexpr int keycapGap = 4;

QFont capFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

QFont pillFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R: case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// The field as assistive technology sees it.
class KeyRecorderAccessible final : public QAccessibleWidget {
public:
    explicit KeyRecorderAccessible(KeyRecorderView *view) : QAccessibleWidget(view, QAccessible::Button) {}

    // Asked afresh on each call, because dimming can change after the interface was made: a dimmed
    // field cannot be pressed and reads as plain text.
    QAccessible::Role role() const override
    {
        return view()->isDimmed() ? QAccessible::StaticText : QAccessible::Button;
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name: return view()->accessibleName();
        case QAccessible::Value: return view()->accessibleValue();
        case QAccessible::Description:
        case QAccessible::Help: return view()->accessibleHelp();
        default: return QAccessibleWidget::text(kind);
        }
    }

private:
    // The cast holds because recorderAccessible creates this interface for KeyRecorderView objects
    // and nothing else.
    KeyRecorderView *view() const { return static_cast<KeyRecorderView *>(widget()); }
};

// Qt calls a factory with class names from the object's inheritance chain. Returning null for
// other names leaves those objects to the other factories.
QAccessibleInterface *recorderAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(KeyRecorderView::staticMetaObject.className()) && object && object->isWidgetType())
        return new KeyRecorderAccessible(static_cast<KeyRecorderView *>(object));
    return nullptr;
}

// Qt keeps a process-wide list of factories, so the installation must happen once and not per
// recorder.
std::once_flag accessibleFactoryInstalled;

} // namespace

KeyRecorderView::KeyRecorderView(QWidget *parent) : KeyRecorderView(ShortcutCaptureState::shared(), parent) {}

KeyRecorderView::KeyRecorderView(ShortcutCaptureState &capture, QWidget *parent) : QWidget(parent), m_capture(&capture)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("keyRecorder"));
    std::call_once(accessibleFactoryInstalled, [] { QAccessible::installFactory(recorderAccessible); });
    m_announcer = new AccessibleAnnouncer(this);
    // Covers the whole application going to the background; changeEvent covers the user moving to
    // another window of the same application.
    connectGuarded(qApp, &QGuiApplication::applicationStateChanged, this, logger, "KeyRecorderView.appState",
                   [this](Qt::ApplicationState state) {
                       if (state != Qt::ApplicationActive)
                           cancelRecording();
                   });
    updateAccessibility();
}

KeyRecorderView::~KeyRecorderView()
{
    // Ends the capture directly instead of through cancelRecording, which would emit signals and
    // could create a private capture state during destruction.
    if (m_isRecording && m_capture)
        m_capture->end(this);
}

ShortcutCaptureState &KeyRecorderView::capture()
{
    // The capture state outlives every recorder in the running app; a
    // recorder left over after it is gone keeps a private idle one.
    if (!m_capture) {
        m_ownCapture = std::make_unique<ShortcutCaptureState>();
        m_capture = m_ownCapture.get();
    }
    return *m_capture;
}

void KeyRecorderView::setKeyCode(std::uint16_t keyCode)
{
    m_keyCode = keyCode;
    // The size hint depends on the keycaps, so the layout has to ask for it again. setAssigned
    // needs no such call, because contentWidth does not look at the assigned flag.
    updateGeometry();
    updateAccessibility();
    update();
}

void KeyRecorderView::setModifierFlags(std::uint32_t modifierFlags)
{
    m_modifierFlags = modifierFlags;
    updateGeometry();
    updateAccessibility();
    update();
}

void KeyRecorderView::setAssigned(bool assigned)
{
    m_isAssigned = assigned;
    updateAccessibility();
    update();
}

void KeyRecorderView::setDimmed(bool dimmed)
{
    m_isDimmed = dimmed;
    if (dimmed)
        cancelRecording();
    setFocusPolicy(dimmed ? Qt::NoFocus : Qt::StrongFocus);
    updateAccessibility();
    update();
}

void KeyRecorderView::setShortcutName(const QString &name)
{
    m_shortcutName = name;
    updateAccessibility();
}

void KeyRecorderView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    update();
}

QStringList KeyRecorderView::keycaps(std::uint16_t keyCode, std::uint32_t modifiers)
{
    return shortcuts::keycaps(keyCode, modifiers);
}

// Each step depends on the one before. Focus comes first because losing it is what cancels a
// recording, and it is checked because setFocus may not take effect. The capture state may refuse,
// and until it agrees nothing in the field has changed, so each early return leaves the old state
// intact.
void KeyRecorderView::beginRecording()
{
    if (m_isRecording || m_isDimmed || !window() || !window()->isActiveWindow())
        return;
    setFocus(Qt::OtherFocusReason);
    if (QApplication::focusWidget() != this)
        return;
    if (!capture().begin(this))
        return;
    setValidationMessage(std::nullopt);
    m_isRecording = true;
    Q_EMIT recordingBegan();
    updateAccessibility();
    update();
}

void KeyRecorderView::cancelRecording()
{
    // Several events can cancel in a row, such as a hide followed by a focus loss; the later ones
    // stop here and emit nothing.
    if (!m_isRecording && !m_validationMessage)
        return;
    m_isRecording = false;
    capture().end(this);
    setValidationMessage(std::nullopt);
    updateAccessibility();
    update();
}

// Ends the recording without touching the message, the accessible texts or the painting; callers
// do that afterwards. The optional key code is the key just pressed, which the user is probably
// still holding down.
void KeyRecorderView::finishRecording(std::optional<std::uint16_t> suppressRepeatsOf)
{
    m_isRecording = false;
    capture().end(this, suppressRepeatsOf);
}

// Judges one key press during a recording. Escape and Tab leave first, then come the checks for a
// required modifier, a known key and the validator's approval. A refused press shows a message and
// the recording goes on, so the user can try again at once. The stored combination changes after
// all checks have passed.
void KeyRecorderView::captureKeyDown(const QKeyEvent &event)
{
    if (!m_isRecording)
        return;
    if (isModifierKey(event.key()))
        return; // modifiers alone make no combination yet
    const auto keyCode = platform::keyCodeForQtKey(event.key());
    const std::uint32_t flags = platform::modifierFlagsForQt(event.modifiers());
    // The key code is optional; an unknown key compares unequal to Escape and Tab and is refused
    // further down. Modifiers are not looked at, so Shift+Escape cancels too.
    if (keyCode == K::escape) {
        finishRecording(K::escape);
        setValidationMessage(std::nullopt);
        updateAccessibility();
        update();
        return;
    }
    // Plain Tab and Shift+Tab keep moving the focus, so keyboard users are not trapped in the
    // field. Ctrl+Tab goes on as a candidate combination. Qt can report Shift+Tab as Key_Backtab,
    // hence the second test for the direction.
    if (keyCode == K::tab && !(flags & (F::command | F::option | F::control | F::function))) {
        cancelRecording();
        const bool backwards = (flags & F::shift) || event.key() == Qt::Key_Backtab;
        focusNextPrevChild(!backwards);
        return;
    }
    // A held key would otherwise be judged again on each repeat.
    if (event.isAutoRepeat())
        return;
    // Tested before the unknown-key case, so an unknown key pressed without a modifier gets the
    // modifier message first.
    if (!(flags & requiredModifiers)) {
        setValidationMessage(QStringLiteral("Include Ctrl, Alt or Super"));
        return;
    }
    if (!keyCode) {
        setValidationMessage(QStringLiteral("This key cannot be part of a shortcut"));
        return;
    }
    // Without a validator nothing can be approved, so the press is dropped and the recording
    // continues without a message.
    if (!m_validator)
        return;
    if (const auto message = m_validator(event)) {
        setValidationMessage(*message);
        return;
    }
    // The same masked value is kept in the field and sent with the signal, so the display and the
    // listener agree.
    const std::uint32_t masked = flags & F::shortcutMask;
    m_keyCode = *keyCode;
    m_modifierFlags = masked;
    m_isAssigned = true;
    updateGeometry();
    finishRecording(*keyCode);
    setValidationMessage(std::nullopt);
    updateAccessibility();
    update();
    // Emitted last: by now the capture has ended and the field shows the new combination, so a
    // listener may safely change the field or start another recording.
    Q_EMIT shortcutChanged(*keyCode, masked);
}

void KeyRecorderView::setValidationMessage(const std::optional<QString> &message)
{
    // Pressing the same wrong kind of key twice stops here, so the same message is not announced a
    // second time.
    if (message == m_validationMessage)
        return;
    // Stored before the signal goes out, so a listener that leads back into this method with the
    // same message returns at once.
    m_validationMessage = message;
    Q_EMIT validationChanged(message);
    updateAccessibility();
    if (message) {
        const QString text = m_shortcutName + QStringLiteral(" shortcut. ") + *message
                             + QStringLiteral(". Try another shortcut or press Escape.");
        m_accessibleHelp = text;
        updateAccessibility();
        m_announcer->announce(text);
        Q_EMIT announcement(text);
    }
}

// Derives all texts from the current state, with recording ahead of the assigned combination.
// After a refused Shift+T the value reads "Press keys… Include Ctrl, Alt or Super". For the help
// text, dimmed wins over a message. Call it after changing the name, key, flags or message;
// otherwise screen readers and the tooltip keep the old text.
void KeyRecorderView::updateAccessibility()
{
    setAccessibleName(m_shortcutName + QStringLiteral(" shortcut"));
    QString value;
    if (m_isRecording) {
        value = QStringLiteral("Press keys\u2026");
        if (m_validationMessage)
            value += QLatin1Char(' ') + *m_validationMessage;
    } else if (m_isAssigned) {
        value = shortcutDisplayString(m_keyCode, m_modifierFlags);
    } else {
        value = QStringLiteral("Not assigned");
    }
    QString help;
    if (m_isDimmed)
        help = QStringLiteral("Uses the Search Zelm shortcut.");
    else if (m_validationMessage)
        help = *m_validationMessage + QStringLiteral(". Try another shortcut or press Escape.");
    else
        help = QStringLiteral("Press to record a shortcut. Include Ctrl, Alt or Super. Escape cancels.");
    m_accessibleValue = value;
    m_accessibleHelp = help;
    setAccessibleDescription(help);
    setToolTip(help);
}

int KeyRecorderView::keycapWidth(const QString &text) const
{
    const QFontMetrics metrics(capFont());
    // Rounded up plus 6 pixels on each side, with a floor of 24: text 20.3 wide gives 33, while
    // text 8 wide gives 24 instead of 20. paintEvent uses the same font and function, so measured
    // and drawn caps match.
    return std::max(24, int(std::ceil(metrics.horizontalAdvance(text))) + 12);
}

int KeyRecorderView::contentWidth() const
{
    const QStringList caps = keycaps(m_keyCode, m_modifierFlags);
    int width = 0;
    for (const QString &cap : caps)
        width += keycapWidth(cap);
    // Gaps lie between caps, one fewer than the caps: two caps of 24 make 48 + 4 = 52.
    return width + keycapGap * int(caps.size() - 1);
}

QSize KeyRecorderView::sizeHint() const
{
    return {std::max(leastWidth, contentWidth()), fieldHeight};
}

QSize KeyRecorderView::minimumSizeHint() const
{
    return sizeHint();
}

bool KeyRecorderView::event(QEvent *event)
{
    // While recording, the app's own shortcuts (menus) do not take the keys.
    if (event->type() == QEvent::ShortcutOverride && m_isRecording) {
        // Qt delivers an accepted override as an ordinary key press, which then arrives in
        // keyPressEvent.
        event->accept();
        return true;
    }
    // A new parent can mean a different window, where the recording's focus and activation checks
    // no longer hold.
    if (event->type() == QEvent::ParentChange)
        cancelRecording();
    return QWidget::event(event);
}

void KeyRecorderView::mousePressEvent(QMouseEvent *event)
{
    // Accepted even when dimmed, so the click does not pass on to the parent widget.
    event->accept();
    if (m_isDimmed)
        return;
    if (m_isRecording)
        cancelRecording();
    else
        beginRecording();
}

void KeyRecorderView::keyPressEvent(QKeyEvent *event)
{
    // The capture state sees the press before the field does; what it takes must not also start a
    // recording or move on to the parent.
    if (capture().filterLocalEvent(this, event))
        return;
    const std::uint32_t flags = platform::modifierFlagsForQt(event->modifiers()) & F::shortcutMask;
    // Modifiers must be absent, so Ctrl+Space and the like stay available to the parent through
    // the base class.
    if (!m_isDimmed && flags == 0 && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        beginRecording();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KeyRecorderView::focusOutEvent(QFocusEvent *event)
{
    cancelRecording();
    QWidget::focusOutEvent(event);
}

void KeyRecorderView::hideEvent(QHideEvent *event)
{
    cancelRecording();
    QWidget::hideEvent(event);
}

void KeyRecorderView::changeEvent(QEvent *event)
{
    // Activation changes arrive for gaining it as well; that case must not cancel anything.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        cancelRecording();
    QWidget::changeEvent(event);
}

void KeyRecorderView::enterEvent(QEnterEvent *event)
{
    m_isHovered = true;
    update();
    QWidget::enterEvent(event);
}

void KeyRecorderView::leaveEvent(QEvent *event)
{
    m_isHovered = false;
    update();
    QWidget::leaveEvent(event);
}

void KeyRecorderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor label = SemanticColors::foreground().resolve(m_scheme);
    const QRectF bounds = QRectF(rect());

    const auto drawPill = [&](const QString &text, bool accent) {
        painter.setFont(pillFont());
        const QFontMetrics metrics(pillFont());
        const qreal width = std::ceil(metrics.horizontalAdvance(text)) + 24;
        // The pill hugs the right edge and is 26 high, centred in the field. The path below is
        // inset by 0.75, half of the 1.5 pen, so the stroke is not cut off at the edge.
        const QRectF pill(bounds.right() - width, bounds.center().y() - 13, width, 26);
        QPainterPath path;
        path.addRoundedRect(pill.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
        if (accent) {
            const QColor color = SemanticColors::ns::accent().resolve(m_scheme);
            painter.fillPath(path, withAlpha(color, 0.15));
            painter.setPen(QPen(color, 1.5));
            painter.drawPath(path);
            painter.setPen(color);
        } else {
            painter.fillPath(path, withAlpha(label, m_isHovered ? 0.14 : 0.09));
            painter.setPen(SemanticColors::ns::secondaryForeground().resolve(m_scheme));
        }
        painter.drawText(pill, Qt::AlignCenter, text);
    };

    if (m_isRecording) {
        drawPill(QStringLiteral("Press keys\u2026"), true);
    } else if (m_isAssigned) {
        const QStringList caps = keycaps(m_keyCode, m_modifierFlags);
        painter.setFont(capFont());
        // Starts so that the last cap ends at the right edge: in a field 132 wide, two caps of 24
        // start at 80 and 108, and the second ends at 132.
        qreal x = bounds.right() - contentWidth();
        const QColor text = m_isDimmed ? SemanticColors::ns::secondaryForeground().resolve(m_scheme)
                                       : SemanticColors::ns::foreground().resolve(m_scheme);
        // A dimmed field ignores hovering, since it does not react to clicks.
        const double fill = m_isDimmed ? 0.05 : (m_isHovered ? 0.14 : 0.09);
        const double stroke = m_isDimmed ? 0.06 : 0.12;
        for (const QString &cap : caps) {
            const int width = keycapWidth(cap);
            const QRectF box(x, bounds.center().y() - 12, width, 24);
            QPainterPath path;
            path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            painter.fillPath(path, withAlpha(label, fill));
            painter.setPen(QPen(withAlpha(label, stroke), 1));
            painter.drawPath(path);
            painter.setPen(text);
            painter.drawText(box, Qt::AlignCenter, cap);
            x += width + keycapGap;
        }
    } else {
        drawPill(QStringLiteral("Set Shortcut"), false);
    }
    // The accent-coloured pill already marks a recording field, so the focus ring is drawn for the
    // idle states: around the keycaps when assigned, otherwise across the whole field.
    if (hasFocus() && !m_isRecording) {
        painter.setPen(QPen(withAlpha(SemanticColors::ns::accent().resolve(m_scheme), 0.6), 1.5));
        // Outline without a fill, because the ring is painted over the finished caps or pill.
        painter.setBrush(Qt::NoBrush);
        const qreal width = m_isAssigned ? contentWidth() : bounds.width();
        painter.drawRoundedRect(QRectF(bounds.right() - width, 1, width, bounds.height() - 2).adjusted(0.75, 0.75,
                                                                                                      -0.75, -0.75),
                                6, 6);
    }
}

} // namespace zelm::shortcuts

#include "moc_KeyRecorderView.cpp"
