/*
 * Shows one shortcut as a row of title, clear button and key recorder, and reports the user's
 * changes through optional callbacks. Signals from the recorder come in: a validation message
 * takes the title's place, and an accepted combination is stored and passed on. refresh() works
 * the other way, pushing the row's own combination, or a mirrored one, into the recorder. The
 * accept and clear handlers do not call refresh() themselves, so the clear button follows
 * isAssigned at the next refresh().
 */
#include "settings/ShortcutRow.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconImage.h"
#include "settings/SettingsControls.h"
#include "shortcuts/KeyRecorderView.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace zelm::settings {

namespace {

const Logger logger("settings");

// The clear button: drawn only while `shown` answers true, its slot kept.
class ClearButton final : public QAbstractButton {
public:
    // The predicate is called on every paint without a check, so it must not be empty.
    ClearButton(std::function<bool()> shown, QWidget *parent) : QAbstractButton(parent), m_shown(std::move(shown))
    {
        setFixedSize(22, 22);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QAbstractButton::focusInEvent(event);
        // Focus is one of the conditions isClearButtonShown() tests, so gaining or losing it has
        // to repaint the button.
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QAbstractButton::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        // Drawing nothing, instead of hiding the widget, keeps the button reachable by Tab, and
        // the focus then makes it appear.
        if (!m_shown())
            return;
        QPainter painter(this);
        const qreal scale = devicePixelRatioF();
        QImage glyph = ZelmIconImage::tinted(ZelmIconImage::image(ZelmIconName("cancel-circle"), 16, std::nullopt, scale),
                                             SemanticColors::tertiaryForeground().resolve(schemeOf(*this)));
        glyph.setDevicePixelRatio(scale);
        // (22 - 16) / 2 = 3 centres the glyph.
        painter.drawImage(QPointF(3, 3), glyph);
    }

private:
    std::function<bool()> m_shown;
};

} // namespace

ShortcutRow::ShortcutRow(const QString &title, shortcuts::HotkeyAction action, const QString &helpText,
                         std::uint16_t keyCode, std::uint32_t modifiers, Callbacks callbacks,
                         shortcuts::ShortcutCaptureState &capture, QWidget *parent)
    : QWidget(parent), m_title(title), m_action(action), m_helpText(helpText), m_keyCode(keyCode),
      m_modifiers(modifiers), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("settings.shortcut.") + shortcuts::rawValue(action));
    setAttribute(Qt::WA_Hover);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(0);
    m_label = plainLabel(title, this);
    m_label->setAccessibleName(title);
    // The label's width hint is ignored, so a long validation message cannot widen the row.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_label, 1);
    layout->addSpacing(12);
    // The fixed slot holds its 22 pixels even when refresh() hides the button, so the title and
    // the recorder do not shift. Its height is 3 + 22 + 3 = 28.
    auto *slot = new QWidget(this);
    slot->setFixedSize(22, 28);
    auto *slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 3, 0, 3);
    m_clear = new ClearButton([this] { return isClearButtonShown(); }, slot);
    const QString clearText = QStringLiteral("Clear the %1 shortcut").arg(title);
    m_clear->setToolTip(clearText);
    m_clear->setAccessibleName(clearText);
    slotLayout->addWidget(m_clear);
    layout->addWidget(slot);
    layout->addSpacing(8);
    m_recorder = new shortcuts::KeyRecorderView(capture, this);
    m_recorder->setShortcutName(title);
    m_recorder->setMinimumWidth(132);
    m_recorder->setFixedHeight(28);
    m_recorder->setValidator([this](const QKeyEvent &event) -> std::optional<QString> {
        // Without a validate callback no message is ever returned.
        return m_callbacks.validate ? m_callbacks.validate(event) : std::nullopt;
    });
    layout->addWidget(m_recorder);
    // 28 + 12 = 40: the common row height plus the layout's 6 pixels above and below.
    setMinimumHeight(settingsRowHeight + 12);

    connectGuarded(m_recorder, &shortcuts::KeyRecorderView::validationChanged, this, logger,
                   "ShortcutRow::validation", [this](const std::optional<QString> &message) { setMessage(message); });
    connectGuarded(m_recorder, &shortcuts::KeyRecorderView::recordingBegan, this, logger, "ShortcutRow::began", [this] {
        if (m_callbacks.onRecordingBegan)
            m_callbacks.onRecordingBegan();
    });
    connectGuarded(m_recorder, &shortcuts::KeyRecorderView::shortcutChanged, this, logger, "ShortcutRow::accepted",
                   [this](std::uint16_t newKeyCode, std::uint32_t newModifiers) {
                       // While a mirror is shown, the recorder holds a combination that is not
                       // this row's, so a change signalled then must not be stored or reported.
                       if (m_mirror)
                           return;
                       // The flag first, then what changed of the combination.
                       if (m_callbacks.setAssigned)
                           m_callbacks.setAssigned(true);
                       // Only the part that differs is reported: the same key with other modifiers
                       // runs onModifiersChange alone. The field is set before its callback, so a
                       // refresh() made from inside the callback already uses the new value.
                       if (newKeyCode != m_keyCode) {
                           m_keyCode = newKeyCode;
                           if (m_callbacks.onKeyCodeChange)
                               m_callbacks.onKeyCodeChange(newKeyCode);
                       }
                       if (newModifiers != m_modifiers) {
                           m_modifiers = newModifiers;
                           if (m_callbacks.onModifiersChange)
                               m_callbacks.onModifiersChange(newModifiers);
                       }
                   });
    // onClear replaces the plain setAssigned(false) when it is given; the two do not both run. The
    // stored key code and modifiers are kept either way.
    connectGuarded(m_clear, &QAbstractButton::clicked, this, logger, "ShortcutRow::clear", [this] {
        if (m_callbacks.onClear)
            m_callbacks.onClear();
        else if (m_callbacks.setAssigned)
            m_callbacks.setAssigned(false);
    });
    setToolTip(m_helpText);
    m_recorder->setColorScheme(schemeOf(*this));
    // Needs the clear button and the recorder, so it comes after both are made; the row starts
    // without a mirror.
    refresh(std::nullopt);
}

void ShortcutRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_recorder->setColorScheme(schemeOf(*this));
}

// Decides whether the glyph is drawn. Whether the button is there at all is up to refresh(), which
// goes by isAssigned.
bool ShortcutRow::isClearButtonShown() const
{
    return m_hovering || m_clear->hasFocus() || m_mirror.has_value();
}

void ShortcutRow::refresh(std::optional<Mirror> mirror)
{
    // Stored before the recorder is touched, so the accept handler already sees the mirror if a
    // setter below makes it run.
    m_mirror = mirror;
    // Without an isAssigned callback the shortcut counts as unassigned.
    const bool assigned = m_callbacks.isAssigned && m_callbacks.isAssigned();
    m_clear->setVisible(assigned);
    if (m_mirror) {
        m_recorder->setKeyCode(m_mirror->keyCode);
        m_recorder->setModifierFlags(m_mirror->modifiers);
        m_recorder->setAssigned(true);
        m_recorder->setDimmed(true);
        // A mirrored combination is for display: mouse events pass the recorder by, and the other
        // branch has to undo this and the dimming.
        m_recorder->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    } else {
        m_recorder->setDimmed(false);
        m_recorder->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // The row's own combination was kept in the fields meanwhile, so ending a mirror brings it
        // back.
        m_recorder->setKeyCode(m_keyCode);
        m_recorder->setModifierFlags(m_modifiers);
        m_recorder->setAssigned(assigned);
    }
    // The mirror also decides whether the glyph is drawn, and setVisible() with an unchanged value
    // repaints nothing.
    m_clear->update();
}

// Shows a message in the title's place, in the danger colour, and as the tooltip. Null restores
// the title, the help text and, through the empty style sheet, the inherited colour. The
// accessible name stays the title, so the row can still be told apart while a message is up.
void ShortcutRow::setMessage(const std::optional<QString> &message)
{
    m_message = message;
    m_label->setText(message.value_or(m_title));
    m_label->setStyleSheet(message ? QStringLiteral("color: %1;").arg(SemanticColors::danger().resolve(schemeOf(*this)).name())
                                   : QString());
    m_label->setAccessibleDescription(message.value_or(QString()));
    setToolTip(message.value_or(m_helpText));
}

void ShortcutRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    // Hovering is tracked for the whole row, so the button does not learn of it by itself and has
    // to be repainted.
    m_clear->update();
}

void ShortcutRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    m_clear->update();
}

} // namespace zelm::settings

#include "moc_ShortcutRow.cpp"
