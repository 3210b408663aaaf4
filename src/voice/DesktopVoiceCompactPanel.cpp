/*
 * Runs the floating compact call window: a frameless, always-on-top tool window holding one
 * content view, both fed from a single model. Snapshots, levels, the avatar and window activation
 * are written to that model, and the content view is built on it. The window's position is read
 * from the user defaults at construction and written back on hiding or closing, which has to
 * happen while the window is still visible. Pending pointer input is cancelled before the window
 * is hidden, closed or destroyed.
 */
#include "voice/DesktopVoiceCompactPanel.h"

#include "core/UserDefaults.h"
#include "design/ColorScheme.h"
#include "design/SemanticColors.h"
#include "platform/portal/MotionPreference.h"
#include "voice/VoiceControlClick.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace zelm::voice {

namespace {

QPalette paletteFor(bool dark)
{
    QPalette palette;
    const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
    palette.setColor(QPalette::Window, SemanticColors::background().resolve(scheme));
    palette.setColor(QPalette::WindowText, SemanticColors::foreground().resolve(scheme));
    return palette;
}

// A partial overlap with one screen's available area is enough; with no screens the result is
// false.
bool onSomeScreen(const QRect &frame)
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&frame](QScreen *screen) { return screen->availableGeometry().intersects(frame); });
}

void centre(QWidget &window)
{
    // Without a primary screen the window keeps its position.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

} // namespace

CompactVoiceWindow::CompactVoiceWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Diri Rezo"));
    setObjectName(QStringLiteral("desktop-voice-compact"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(CompactVoiceContentView::width, CompactVoiceContentView::height);
    // An X server may run without a compositor, which would fill the
    // transparent corners black: the window is shaped to its capsule there.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QPainterPath capsule;
        // The radius of 26 is half the height of 52, which makes both ends semicircles. The
        // 6-point inset on each side adds up to the full size: 6 + 140 + 6 = 152 and 6 + 52 + 6 =
        // 64.
        capsule.addRoundedRect(QRectF(6, 6, 140, 52), 26, 26);
        setMask(QRegion(capsule.toFillPolygon().toPolygon()));
    }
}

void CompactVoiceWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The callback is optional, and it receives the state the window has after the change.
    if (event->type() == QEvent::ActivationChange && focusChanged)
        focusChanged(isActiveWindow());
}

DesktopVoiceCompactPanel::DesktopVoiceCompactPanel(const CompactVoiceSnapshot &snapshot,
                                                   CompactVoiceModel::Feedback feedback,
                                                   CompactVoiceModel::ActionHandler action, MotionPreference &motion,
                                                   std::function<QImage()> avatar, Scheduler &scheduler)
    : m_model(snapshot), m_window(std::make_unique<CompactVoiceWindow>()), m_avatar(std::move(avatar))
{
    // Remembered now because feedback is filled in just below and later moved into the content
    // view, after which it no longer tells whether the caller supplied one.
    const bool defaultFeedback = !feedback;
    if (defaultFeedback)
        feedback = [] { VoiceControlClick::play(); };
    // The avatar function is called unconditionally, so the caller must pass a callable one.
    m_model.setAvatar(m_avatar());
    m_controls =
        new CompactVoiceContentView(m_model, std::move(feedback), std::move(action), scheduler, m_window.get());
    // The current preference is applied by hand, since the connection below reports only later
    // changes. With the content view as receiver, the connection ends when that view is destroyed.
    m_controls->setReduceMotion(motion.reduceMotion());
    QObject::connect(&motion, &MotionPreference::reduceMotionChanged, m_controls,
                     &CompactVoiceContentView::setReduceMotion);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controls);
    if (defaultFeedback)
        VoiceControlClick::prepare();
    m_window->focusChanged = [this](bool active) { m_model.setKeyboardFocusActive(active); };
    // Centring comes first as the fallback; a stored position replaces it only when both
    // coordinates exist.
    centre(*m_window);
    const auto x = UserDefaults::standard().doubleValue(positionKey + QStringLiteral(".x"));
    const auto y = UserDefaults::standard().doubleValue(positionKey + QStringLiteral(".y"));
    if (x && y)
        m_window->move(int(*x), int(*y));
}

DesktopVoiceCompactPanel::~DesktopVoiceCompactPanel() { m_controls->cancelPointer(); }

void DesktopVoiceCompactPanel::show(const CompactVoiceSnapshot &snapshot, std::optional<bool> dark)
{
    m_model.setSnapshot(snapshot);
    // A null avatar is asked for again on each show, so an image that becomes available after
    // construction still appears; one already held is kept.
    if (m_model.avatar().isNull())
        m_model.setAvatar(m_avatar());
    m_controls->refreshControls();
    // Without an explicit choice, the application's window colour decides: a lightness of 127 or
    // less counts as dark.
    const bool isDark = dark.value_or(QGuiApplication::palette().color(QPalette::Window).lightness() < 128);
    m_window->setPalette(paletteFor(isDark));
    m_controls->setPalette(paletteFor(isDark));
    // Recovers a window whose stored position lies on a screen that is gone or has been
    // rearranged.
    if (!onSomeScreen(m_window->frameGeometry()))
        centre(*m_window);
    if (!m_window->isVisible())
        m_window->show();
}

void DesktopVoiceCompactPanel::hide()
{
    m_controls->cancelPointer();
    // Must precede the hide, because saving does nothing once the window is invisible.
    savePosition();
    m_window->hide();
}

void DesktopVoiceCompactPanel::close()
{
    m_controls->cancelPointer();
    savePosition();
    m_window->close();
}

void DesktopVoiceCompactPanel::updateLevel(double level)
{
    // Levels arriving while hidden are dropped, so the model keeps the last one set while visible.
    if (!m_window->isVisible())
        return;
    // Out-of-range input is limited here: 1.4 is stored as 1.0 and -0.2 as 0.
    m_model.setLevel(std::clamp(level, 0.0, 1.0));
}

bool DesktopVoiceCompactPanel::hasKeyboardFocus() const { return m_window->isActiveWindow(); }

void DesktopVoiceCompactPanel::savePosition()
{
    // Leaves the stored position untouched when the window is not showing, for example on a close
    // that follows a hide.
    if (!m_window->isVisible())
        return;
    const QPoint at = m_window->pos();
    // Both coordinates are written together, as doubles under the keys the constructor reads,
    // which ignores a lone one.
    UserDefaults::standard().set(positionKey + QStringLiteral(".x"), DefaultsValue(double(at.x())));
    UserDefaults::standard().set(positionKey + QStringLiteral(".y"), DefaultsValue(double(at.y())));
}

} // namespace zelm::voice

#include "moc_DesktopVoiceCompactPanel.cpp"
