/*
 * Builds the onboarding page once, then rewrites its texts, icons and button states whenever the
 * inputs or the colour scheme change. The constructor creates every widget, setInputs stores a new
 * state, and apply pushes that state into the widgets, with presentation() choosing the status
 * wording. Clicks and the Return key end in the callbacks of m_actions; the page does not change
 * its own inputs, so the outcome of an action appears with the next setInputs. The fade and the
 * spoken announcement come from comparing the new state with the one before.
 */
#include "permissions/onboarding/PermissionsOnboardingContent.h"

#include "permissions/onboarding/OnboardingText.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "design/AccessibleAnnouncer.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "design/ZelmSpinner.h"
#include "permissions/onboarding/OnboardingButton.h"
#include "permissions/onboarding/OnboardingPainting.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zelm::permissions {

using onboarding::localized;

namespace {

const Logger contentLogger("permissions-onboarding");

using platform::PermissionStatus;


// A stroke icon whose name and colour change with the inputs.
class Glyph final : public QWidget {
public:
    Glyph(qreal size, QWidget *parent) : QWidget(parent), m_size(size)
    {
        setFixedSize(int(size), int(size));
        // Mouse events pass through the icon to the widget beneath, which in the status card is
        // the button itself.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(ZelmIconName name, const QColor &color)
    {
        m_name = name;
        m_color = color;
        update();
    }
    ZelmIconName name() const { return m_name; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        drawIcon(painter, m_name, m_size, QRectF(rect()), m_color);
    }

private:
    qreal m_size;
    ZelmIconName m_name = "info";
    QColor m_color;
};

// A 1-point line in the divider colour.
class Line final : public QWidget {
public:
    Line(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
    {
        // One side is pinned to a single point and the layout stretches the other.
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A plain field read at paint time; writing it does not repaint, so applyColors() asks for an
    // update after setting it.
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), SemanticColors::divider().resolve(scheme));
    }
};

// The status card. While the permission is missing and nothing is pending
// it is a button that performs the primary action; otherwise it only shows.
class StatusCard final : public QAbstractButton {
public:
    explicit StatusCard(QWidget *parent) : QAbstractButton(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }
    ColorScheme scheme = ColorScheme::light;
    // The card stays enabled in both modes, so its texts are not greyed out when it merely shows a
    // status. Focus policy, cursor and hover tracking follow the flag instead, which takes an
    // inert card out of the tab order.
    void setClickable(bool clickable)
    {
        m_clickable = clickable;
        setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover, clickable);
        update();
    }
    bool clickable() const { return m_clickable; }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    // The labels wrap, so a narrower card needs more height. Passing the layout's answer on lets
    // the page give the card that height; -1 means height does not depend on width.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    bool hitButton(const QPoint &pos) const override
    {
        // Tested against the rounded shape, so a press in a cut-off corner does not count as a
        // hit.
        return m_clickable && continuousRoundedRect(QRectF(rect()), 10).contains(pos);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // An inert card hands the press on to its parent instead of taking it as a button would.
        if (m_clickable)
            QAbstractButton::mousePressEvent(event);
        else
            event->ignore();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // An ignored key goes on to the parents, so Return can still reach the page's own
        // keyPressEvent when the card holds focus but has stopped being a button.
        if (m_clickable)
            QAbstractButton::keyPressEvent(event);
        else
            event->ignore();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = SemanticColors::secondaryBackground().resolve(scheme);
        // The feedback goes towards contrast in both schemes: on dark the fill's HSV value is
        // multiplied by 1.18, so 100 becomes 118, and on light it is divided by 1.04, so 104
        // becomes 100.
        if (m_clickable && (underMouse() || isDown()))
            fill = scheme == ColorScheme::dark ? fill.lighter(118) : fill.darker(104);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 10), fill);
        // Changing the focus policy does not take focus away from a widget that has it, so the
        // ring also depends on the clickable flag.
        if (m_clickable && hasFocus()) {
            painter.setPen(QPen(SemanticColors::accent().resolve(scheme), 2));
            // The path is inset by 1 because a pen 2 wide reaches 1 to each side of it; on the
            // bare edge the outer half would be clipped.
            painter.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10));
        }
    }

private:
    bool m_clickable = false;
};

// The quick-launch shortcut as a key cap: never wrapped or cut.
class KeyCap final : public QLabel {
public:
    explicit KeyCap(QWidget *parent) : QLabel(parent)
    {
        setContentsMargins(8, 4, 8, 4);
        // Fixed in both directions, so the layout gives the cap its size hint and takes any
        // missing width from the texts beside it.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFont(ZelmFont::zelmBodySmallMedium.font());
    }
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This painter must end before QLabel::paintEvent opens its own, since a widget can
            // have one active painter at a time. The inner block ends it, and the label text then
            // lands on top of the fill.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(continuousRoundedRect(QRectF(rect()), 6), SemanticColors::background().resolve(scheme));
        }
        QLabel::paintEvent(event);
    }
};

QLabel *wrappingLabel(const ZelmFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(font.font());
    label->setWordWrap(true);
    // Plain text keeps characters such as "<" visible as typed, which matters for texts that come
    // in through the inputs.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Vertically the wrapped height is a lower limit, so the layout may give a label more room but
    // not cut its lines.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// A row of the card: a 24-point icon at the top, then a title over a
// wrapping detail that take the rest of the width. Answers the two labels.
std::pair<QLabel *, QLabel *> iconTextRow(QWidget *row, QWidget *icon)
{
    // Installs the layout on `row`, which must not have one yet. It has to stay a QHBoxLayout,
    // because the constructor casts it back to append the key cap.
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    QLabel *title = wrappingLabel(ZelmFont::zelmBodySmallMedium, row);
    QLabel *detail = wrappingLabel(ZelmFont::zelmBodySmall, row);
    texts->addWidget(title);
    texts->addWidget(detail);
    // Takes up spare height, so title and detail stay at the top when the row is taller than its
    // text.
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    return {title, detail};
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // Works on a copy of the widget's palette, so roles other than the three text roles keep their
    // colours.
    QPalette palette = widget->palette();
    // Inside the card (a button) labels draw in the button's text role.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

// The scheduler is kept by reference and also handed to the fade timer, the spinner and the
// buttons, so it must outlive this page.
PermissionsOnboardingContent::PermissionsOnboardingContent(Inputs inputs, Actions actions, ArtworkLoader loader,
                                                           Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_actions(std::move(actions)), m_scheduler(scheduler),
      m_fadeFrame(scheduler)
{
    setObjectName(QStringLiteral("PermissionsOnboardingContent"));
    setFixedSize(pageWidth, pageHeight);
    setFont(ZelmFont::zelmBodySmall.font());
    m_announcer = new AccessibleAnnouncer(this);
    m_announcer->setObjectName(QStringLiteral("macOnboarding.announcement"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new OnboardingProgressSidebar(std::move(loader), this);
    row->addWidget(m_sidebar);
    auto *sideLine = new Line(Qt::Vertical, this);
    m_dividers.append(sideLine);
    row->addWidget(sideLine);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);

    // --- the step page -----------------------------------------------------
    m_scroll = verticalScrollArea(this);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    // The effect sits on the scrolled page rather than on this widget, so a step change fades the
    // texts and the card while sidebar and action bar stay solid. The page takes ownership of the
    // effect.
    m_fade = new QGraphicsOpacityEffect(page);
    m_fade->setOpacity(1);
    page->setGraphicsEffect(m_fade);
    auto *pageStack = new QVBoxLayout(page);
    pageStack->setContentsMargins(32, 32, 32, 32);
    pageStack->setSpacing(24);

    auto *intro = new QVBoxLayout;
    intro->setSpacing(16);
    m_heading = wrappingLabel(ZelmFont::zelmH2, page);
    m_heading->setObjectName(QStringLiteral("macOnboarding.heading"));
    QFont headingFont = m_heading->font();
    headingFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.2);
    m_heading->setFont(headingFont);
    m_explanation = wrappingLabel(ZelmFont::zelmBody, page);
    intro->addWidget(m_heading);
    intro->addWidget(m_explanation);
    pageStack->addLayout(intro);

    auto *card = new StatusCard(page);
    m_card = card;
    m_card->setObjectName(QStringLiteral("macOnboarding.statusAction"));
    auto *cardStack = new QVBoxLayout(m_card);
    cardStack->setContentsMargins(0, 0, 0, 0);
    cardStack->setSpacing(0);
    auto *statusRow = new QWidget(m_card);
    statusRow->setObjectName(QStringLiteral("macOnboarding.permissionStatus"));
    // The row covers the card's upper part and would otherwise be the target of the mouse events.
    // Letting them through makes the whole area act as one button.
    statusRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    statusRow->setMinimumHeight(112);
    auto *iconFrame = new QWidget(statusRow);
    iconFrame->setFixedSize(24, 24);
    iconFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Glyph and spinner share this 24-point frame and apply() shows one at a time, so the text
    // beside them does not move. The 20-point spinner is centred by an offset of 2.
    m_glyph = new Glyph(24, iconFrame);
    m_spinner = new ZelmSpinner(20, true, std::nullopt, scheduler, iconFrame);
    m_spinner->setGeometry(2, 2, 20, 20);
    const auto statusTexts = iconTextRow(statusRow, iconFrame);
    m_statusTitle = statusTexts.first;
    m_statusDetail = statusTexts.second;
    cardStack->addWidget(statusRow);

    // The line sits in a holder that carries the 16-point side margins. Hiding the holder removes
    // line and margins together.
    auto *dividerHolder = new QWidget(m_card);
    dividerHolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *dividerLayout = new QHBoxLayout(dividerHolder);
    dividerLayout->setContentsMargins(16, 0, 16, 0);
    auto *cardLine = new Line(Qt::Horizontal, dividerHolder);
    m_dividers.append(cardLine);
    dividerLayout->addWidget(cardLine);
    m_shortcutDivider = dividerHolder;
    cardStack->addWidget(dividerHolder);

    m_shortcutRow = new QWidget(m_card);
    m_shortcutRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shortcutGlyph = new Glyph(24, m_shortcutRow);
    const auto shortcutTexts = iconTextRow(m_shortcutRow, m_shortcutGlyph);
    m_shortcutTitle = shortcutTexts.first;
    m_shortcutSubtitle = shortcutTexts.second;
    m_keyCap = new KeyCap(m_shortcutRow);
    // The cast holds because iconTextRow() has just installed a QHBoxLayout on this row. The cap
    // is appended after the stretching texts and so ends up at the right edge.
    static_cast<QHBoxLayout *>(m_shortcutRow->layout())->addWidget(m_keyCap, 0, Qt::AlignTop);
    cardStack->addWidget(m_shortcutRow);
    pageStack->addWidget(m_card);
    connectGuarded(m_card, &QAbstractButton::clicked, this, contentLogger, "PermissionsOnboardingContent.card", [this] {
        // Checked again at the click, because click() called from code or by an accessibility tool
        // does not go through hitButton(), and the card is never disabled.
        if (cardIsButton())
            call(m_actions.onPrimary);
    });

    m_footnote = wrappingLabel(ZelmFont::zelmBodySmall, page);
    m_footnote->setText(localized("You can skip any step and return to permissions in Zelm Settings."));
    pageStack->addWidget(m_footnote);
    pageStack->addStretch(1);
    // The page was created without a parent; from here on the scroll area owns it. Its layout is
    // already filled at this point, as QScrollArea expects.
    m_scroll->setWidget(page);
    column->addWidget(m_scroll, 1);

    auto *barLine = new Line(Qt::Horizontal, this);
    m_dividers.append(barLine);
    column->addWidget(barLine);

    // --- the action bar ----------------------------------------------------
    auto *bar = new QWidget(this);
    bar->setFixedHeight(80);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(32, 0, 32, 0);
    barLayout->setSpacing(8);
    m_back = new OnboardingButton(localized("Back"), false, 12, m_scheduler, bar);
    m_back->setObjectName(QStringLiteral("macOnboarding.back"));
    m_skip = new OnboardingButton(localized("Skip for now"), false, 12, m_scheduler, bar);
    m_skip->setObjectName(QStringLiteral("macOnboarding.skip"));
    // Created without a label; the apply() call at the end sets it from the current presentation.
    m_primary = new OnboardingButton(QString(), true, 16, m_scheduler, bar);
    m_primary->setObjectName(QStringLiteral("macOnboarding.primary"));
    m_primary->setMinimumTextWidth(96);
    barLayout->addWidget(m_back, 0, Qt::AlignVCenter);
    // The expanding spacer pushes Back to the left edge and the other two to the right, with at
    // least 8 points between them.
    barLayout->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    barLayout->addWidget(m_skip, 0, Qt::AlignVCenter);
    barLayout->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addWidget(bar);
    connectGuarded(m_back, &QAbstractButton::clicked, this, contentLogger, "PermissionsOnboardingContent.back",
                   [this] { call(m_actions.onBack); });
    connectGuarded(m_skip, &QAbstractButton::clicked, this, contentLogger, "PermissionsOnboardingContent.skip",
                   [this] { call(m_actions.onSkip); });
    connectGuarded(m_primary, &QAbstractButton::clicked, this, contentLogger, "PermissionsOnboardingContent.primary",
                   [this] { call(m_actions.onPrimary); });

    // Comes last because both calls reach into the widgets built above. Passing true records the
    // first status title without announcing it, so opening the page does not speak a change.
    apply(true);
    applyColors();
}

PermissionsOnboardingContent::~PermissionsOnboardingContent() = default;

QAbstractButton *PermissionsOnboardingContent::backButton() const { return m_back; }
QAbstractButton *PermissionsOnboardingContent::skipButton() const { return m_skip; }
QAbstractButton *PermissionsOnboardingContent::primaryButton() const { return m_primary; }

int PermissionsOnboardingContent::stepIndex() const
{
    const auto &steps = m_inputs.capabilities;
    const auto it = std::find(steps.begin(), steps.end(), m_inputs.capability);
    // A capability that is not in the list, or an empty list, counts as step 0. That also keeps
    // Back disabled in apply().
    return it == steps.end() ? 0 : int(it - steps.begin());
}

StepStatusPresentation PermissionsOnboardingContent::presentation() const
{
    // With five steps, index 4 is the last one, and a granted status there labels the primary
    // button "Finish setup".
    const bool last = !m_inputs.capabilities.empty() && stepIndex() == int(m_inputs.capabilities.size()) - 1;
    // The base wording is chosen here; the shortcut case below replaces the detail line alone and
    // keeps title, icon and button label.
    StepStatusPresentation shown =
        stepStatusPresentation(m_inputs.capability, status(), isWaiting(), m_inputs.needsRestart, last);
    // The desktop gives keys, but another program holds Zelm's own: say
    // that, not what a desktop without global keys would need.
    if (m_inputs.capability == PermissionCapability::accessibility && status() == PermissionStatus::denied
        && !isWaiting() && !m_inputs.shortcutProblem.isEmpty())
        shown.statusDetail = m_inputs.shortcutProblem + QStringLiteral(" Choose other keys in Settings, under Shortcuts.");
    return shown;
}

bool PermissionsOnboardingContent::cardIsButton() const
{
    // Used both for the card's look in apply() and as the gate on its click, so the two cannot
    // disagree about the same inputs.
    return status() != PermissionStatus::granted && !requestIsInFlight();
}

void PermissionsOnboardingContent::setInputs(Inputs inputs)
{
    // Must be read before the move below replaces the old inputs. A new status for the same step
    // thus neither scrolls nor fades the page.
    const bool stepChanged = inputs.capability != m_inputs.capability;
    m_inputs = std::move(inputs);
    apply(false);
    if (stepChanged) {
        // A new step starts at its heading, not at the scroll position left over from the previous
        // one.
        m_scroll->verticalScrollBar()->setValue(0);
        startFade();
    }
}

void PermissionsOnboardingContent::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    m_sidebar->setColorScheme(scheme);
    applyColors();
    // The glyph colours are resolved inside apply() from m_scheme, so it has to run again after
    // the scheme is stored. The status title does not change by this, so nothing is announced.
    apply(false);
}

void PermissionsOnboardingContent::call(const std::function<void()> &action) const
{
    // Callbacks are optional; calling an empty std::function would throw.
    if (action)
        action();
}

void PermissionsOnboardingContent::apply(bool first)
{
    // The values are matched by position, so their order must follow the fields of
    // OnboardingProgressSidebar::Inputs.
    m_sidebar->setInputs({m_inputs.capabilities, m_inputs.capability, m_inputs.statuses, m_inputs.skipped,
                          m_inputs.agentName, m_inputs.artworkURL, m_inputs.cachedAvatar});

    const PermissionCapability step = m_inputs.capability;
    const StepStatusPresentation shown = presentation();
    m_heading->setText(stepTitle(step));
    m_heading->setAccessibleDescription(stepAccessibilityValue(stepIndex(), int(m_inputs.capabilities.size())));
    m_explanation->setText(onboardingExplanation(step));

    using Icon = StepStatusPresentation::Icon;
    // Spinner and glyph are complementary: the progress state shows the spinner, and every other
    // state shows the glyph set in the switch below.
    m_spinner->setVisible(shown.icon == Icon::progress);
    m_glyph->setVisible(shown.icon != Icon::progress);
    const auto secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    auto *glyph = static_cast<Glyph *>(m_glyph);
    switch (shown.icon) {
    case Icon::progress: break;
    case Icon::restart: glyph->set("refresh-01", SemanticColors::warning().resolve(m_scheme)); break;
    case Icon::granted: glyph->set("checkmark-circle-02", SemanticColors::success().resolve(m_scheme)); break;
    case Icon::denied: glyph->set("info", secondary); break;
    case Icon::unknown: glyph->set("square-lock-01", secondary); break;
    }
    m_statusTitle->setText(shown.statusTitle);
    m_statusDetail->setText(shown.statusDetail);

    auto *card = static_cast<StatusCard *>(m_card);
    card->setClickable(cardIsButton());
    // The card is a button without text of its own, and its words live in child labels, so
    // assistive tools get them from here.
    m_card->setAccessibleName(shown.statusTitle);
    m_card->setAccessibleDescription(shown.statusDetail);

    // Without a shortcut to try (none assigned, or no global shortcuts in
    // this build) the row would offer an empty key.
    const bool showShortcut = step == PermissionCapability::accessibility && status() == PermissionStatus::granted
                              && !m_inputs.shortcutDisplay.isEmpty();
    // Divider and row are switched together; a divider left alone would draw a line at the bottom
    // of the card.
    m_shortcutDivider->setVisible(showShortcut);
    m_shortcutRow->setVisible(showShortcut);
    const ShortcutTryText tryText = shortcutTryText(m_inputs.didTryShortcut);
    m_shortcutTitle->setText(tryText.title);
    m_shortcutSubtitle->setText(tryText.subtitle);
    m_keyCap->setText(m_inputs.shortcutDisplay);
    static_cast<Glyph *>(m_shortcutGlyph)->set("keyboard", secondary);

    // While a request is in flight all three buttons are disabled, so no second action starts and
    // the step cannot change through them. Back is also off on the first step, where there is
    // nothing to go back to.
    const bool busy = requestIsInFlight();
    m_back->setEnabled(stepIndex() != 0 && !busy);
    m_skip->setVisible(status() != PermissionStatus::granted);
    m_skip->setEnabled(!busy);
    m_primary->setText(shown.primaryActionTitle);
    m_primary->setEnabled(!busy);
    // The label may have changed width, for instance from "Set up" to "Allow notifications", so
    // the layout is told to measure the button again.
    m_primary->updateGeometry();

    // Inputs can arrive repeatedly with the same status, and comparing titles keeps those silent.
    // Going from "Set up Notifications" to "Waiting for this computer" is spoken; a change in the
    // detail alone is not.
    if (!first && shown.statusTitle != m_lastStatusTitle) {
        m_announcer->announce(shown.statusTitle);
        Q_EMIT statusAnnounced(shown.statusTitle);
    }
    // Stored on the first pass too, which gives the next call something to compare with.
    m_lastStatusTitle = shown.statusTitle;
}

QString PermissionsOnboardingContent::spokenAnnouncement() const
{
    return m_announcer->text();
}

void PermissionsOnboardingContent::applyColors()
{
    const QColor foreground = SemanticColors::foreground().resolve(m_scheme);
    const QColor secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, SemanticColors::background().resolve(m_scheme));
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Text, foreground);
    palette.setColor(QPalette::Highlight, SemanticColors::accent().resolve(m_scheme));
    // The page palette goes in first and reaches children that set no colours themselves; the
    // labels then get their own text colours on top.
    setPalette(palette);
    for (QLabel *label : {m_explanation, m_statusDetail, m_shortcutSubtitle, m_footnote})
        setTextColor(label, secondary);
    for (QLabel *label : {m_heading, m_statusTitle, m_shortcutTitle, m_keyCap})
        setTextColor(label, foreground);
    // These casts rely on the constructor, which creates m_card as a StatusCard, m_keyCap as a
    // KeyCap, and puts nothing but Line objects into m_dividers. Adding another widget type there
    // would break the loop.
    static_cast<StatusCard *>(m_card)->scheme = m_scheme;
    static_cast<KeyCap *>(m_keyCap)->scheme = m_scheme;
    for (QWidget *line : std::as_const(m_dividers))
        static_cast<Line *>(line)->scheme = m_scheme;
    for (OnboardingButton *button : {m_back, m_skip, m_primary})
        button->setColorScheme(m_scheme);
    m_spinner->setColor(secondary);
    update();
}

void PermissionsOnboardingContent::setReduceMotion(bool reduce)
{
    // startFade() reads this flag when a step changes, so a fade already under way still runs to
    // its end.
    m_reduceMotion = reduce;
    for (OnboardingButton *button : {m_back, m_skip, m_primary})
        button->setReduceMotion(reduce);
}

void PermissionsOnboardingContent::startFade()
{
    if (m_reduceMotion) {
        // An earlier fade may be partway through; stopping its timer without restoring full
        // opacity would leave the page dim.
        m_fadeFrame.stop();
        m_fade->setOpacity(1);
        return;
    }
    // A step change during a fade starts over: opacity back to 0 and a new start time, from which
    // onFadeFrame() measures.
    m_fade->setOpacity(0);
    m_fadeStart = m_scheduler.now();
    m_fadeFrame.start(ZelmSpinner::frameInterval, [this] { onFadeFrame(); });
}

void PermissionsOnboardingContent::onFadeFrame()
{
    // Progress comes from the clock rather than from a count of frames, so late frames make the
    // fade coarser but not longer.
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_fadeStart).count();
    const double total = std::chrono::duration<double>(stepFade).count();
    // The clamp holds a late last frame at exactly 1. The curve below then gives 0.125 at p =
    // 0.25, 0.5 at 0.5, 0.875 at 0.75 and 1 at the end, and both halves meet at 0.5.
    const double p = std::clamp(elapsed / total, 0.0, 1.0);
    // Ease in and out.
    m_fade->setOpacity(p < 0.5 ? 2 * p * p : 1 - (-2 * p + 2) * (-2 * p + 2) / 2);
    // Each frame schedules the next one, so the chain ends by itself once full opacity has been
    // set.
    if (p < 1)
        m_fadeFrame.start(ZelmSpinner::frameInterval, [this] { onFadeFrame(); });
}

void PermissionsOnboardingContent::keyPressEvent(QKeyEvent *event)
{
    // Return activates the primary button, the page's default.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_primary->isEnabled()) {
        // Goes through click() so that the key takes the same guarded connection as the mouse.
        // While the button is disabled, Return is passed to the base class instead.
        m_primary->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PermissionsOnboardingContent::paintEvent(QPaintEvent *)
{
    // The scrolled page does not fill its own background, so this fill is what lies behind it,
    // also while it fades in.
    QPainter(this).fillRect(rect(), SemanticColors::background().resolve(m_scheme));
}

} // namespace zelm::permissions

#include "moc_PermissionsOnboardingContent.cpp"
