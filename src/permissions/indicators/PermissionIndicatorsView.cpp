/*
 * Draws a warning button and the popover it opens, both driven by the permission statuses and the
 * reconnect list. A change in either source leads to refresh(), which hands the popover new
 * inputs, shows or hides the button, and closes or moves an open popover. The popover rebuilds its
 * widgets from those inputs and only emits signals when its buttons are clicked; the view acts on
 * them by opening settings or the browser. The small painted widgets at the top serve these two
 * classes.
 */
#include "permissions/indicators/PermissionIndicatorsView.h"

#include "permissions/indicators/IndicatorText.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconImage.h"
#include "permissions/PermissionsManager.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace zelm::permissions {

using indicators::localized;

namespace {

const Logger indicatorsLogger("permission-indicators");


QFont textFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
// The subheadline and caption text styles.
QFont subheadline() { return textFont(13, QFont::DemiBold); }
QFont caption(QFont::Weight weight = QFont::Normal) { return textFont(12, weight); }

void paintIcon(QPainter &painter, ZelmIconName name, qreal size, const QRectF &box, const QColor &color)
{
    // The mask is requested at the device's pixel ratio so that it stays sharp on dense screens;
    // the target rectangle below remains in logical units.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage mask = ZelmIconImage::image(name, size, std::nullopt, scale);
    // Without an image nothing is drawn, but the space set aside for the icon stays.
    if (mask.isNull())
        return;
    painter.drawImage(QRectF(box.center().x() - size / 2, box.center().y() - size / 2, size, size),
                      ZelmIconImage::tinted(mask, color));
}

class Glyph final : public QWidget {
public:
    Glyph(ZelmIconName name, QColor color, QWidget *parent) : QWidget(parent), m_name(name), m_color(color)
    {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintIcon(painter, m_name, 16, QRectF(rect()), m_color);
    }

private:
    ZelmIconName m_name;
    QColor m_color;
};

class Divider final : public QWidget {
public:
    Divider(QColor color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// "Open Settings" and "Reconnect": caption text on the primary colour.
class ActionButton final : public QAbstractButton {
public:
    ActionButton(const QString &text, ColorScheme scheme, QWidget *parent) : QAbstractButton(parent), m_scheme(scheme)
    {
        setText(text);
        setFont(caption(QFont::Medium));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override
    {
        // The text is drawn centred, so the extra 28 by 12 pixels become 14 at each side and 6
        // above and below: a text 60 wide asks for 88.
        return {fontMetrics().horizontalAdvance(text()) + 28, fontMetrics().height() + 12};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = SemanticColors::primary().resolve(m_scheme);
        // A factor of 115 divides the colour's brightness by 1.15, which is the only sign of a
        // press this button gives.
        if (isDown())
            fill = fill.darker(115);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 6), fill);
        painter.setPen(SemanticColors::primaryContrast().resolve(m_scheme));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    ColorScheme m_scheme;
};

// The warning icon with its paddings; with the sidebar look a rounded
// highlight under the pointer.
class IndicatorButton final : public QAbstractButton {
public:
    IndicatorButton(int leading, int trailing, bool sidebarLook, QWidget *parent)
        : QAbstractButton(parent), m_leading(leading), m_trailing(trailing), m_sidebarLook(sidebarLook)
    {
        // Makes Qt repaint when the pointer enters or leaves; the highlight in paintEvent()
        // depends on underMouse() and would otherwise lag behind.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // A plain field that does not trigger a repaint: whoever sets it has to call update()
    // afterwards, as PermissionIndicatorsView::setColorScheme() does.
    ColorScheme scheme = ColorScheme::light;
    // With the view's default paddings the width is 12 + 16 + 4 = 32.
    QSize sizeHint() const override { return {m_leading + 16 + m_trailing, m_sidebarLook ? 28 : 16}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_sidebarLook && (underMouse() || isDown() || isChecked()))
            painter.fillPath(continuousRoundedRect(QRectF(rect()), 6), SemanticColors::sidebarAccent().resolve(scheme));
        // The box starts after the leading padding and spans the full height, so paintIcon()
        // centres the icon vertically: at a height of 28 it begins 6 pixels down.
        paintIcon(painter, "alert-02", 16, QRectF(m_leading, 0, 16, height()), SemanticColors::warning().resolve(scheme));
    }

private:
    int m_leading;
    int m_trailing;
    bool m_sidebarLook;
};

QLabel *label(const QString &text, const QFont &font, const QColor &color, bool wraps, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    // Plain text keeps markup in a title or description from being interpreted; the reconnect
    // entries bring their own texts.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    QPalette palette = l->palette();
    // QLabel draws plain text in the WindowText role, so this colours the label without a style
    // sheet.
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

} // namespace

// --- popover ---------------------------------------------------------------

PermissionIndicatorsPopover::PermissionIndicatorsPopover(QWidget *parent) : QWidget(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("PermissionIndicatorsPopover"));
    // Leaves the corners outside the rounded box of paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(16, 16, 16, 16);
    m_stack->setSpacing(16);
    // Ties the popover's size to the layout's size hint, so it grows and shrinks with the sections
    // that rebuild() puts in.
    m_stack->setSizeConstraint(QLayout::SetFixedSize);
    rebuild();
}

void PermissionIndicatorsPopover::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

void PermissionIndicatorsPopover::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    rebuild();
}

QAbstractButton *PermissionIndicatorsPopover::openSettingsButton(PermissionCapability capability) const
{
    // Null when the capability has no row at the moment. The pointer is good only until the next
    // rebuild(), which replaces all the buttons.
    for (const auto &[cap, button] : m_settingsButtons)
        if (cap == capability)
            return button;
    return nullptr;
}

// Replaces the whole content from m_inputs and m_scheme. It runs on every new input or colour
// scheme, so nothing may be kept in the section widgets themselves, and widget pointers taken
// earlier must be fetched again.
void PermissionIndicatorsPopover::rebuild()
{
    // Later: a rebuild may come from inside one of these buttons' clicks.
    while (QLayoutItem *item = m_stack->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once, because deleteLater() waits for the event loop and the old section
            // would stay visible among the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() passes the layout item to the caller; the widget is not owned by it and is
        // dealt with above.
        delete item;
    }
    // These describe the removed widgets, so they are emptied before anything new is added;
    // m_reconnect stays null if there is no reconnect section.
    m_outline.clear();
    m_settingsButtons.clear();
    m_reconnect = nullptr;
    m_reconnectTitle.clear();

    const QColor foreground = SemanticColors::foreground().resolve(m_scheme);
    const QColor secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    const QColor divider = SemanticColors::divider().resolve(m_scheme);
    // The layout has a margin of 16 on both sides: 300 - 32 leaves 268 for the sections.
    const int innerWidth = contentWidth - 32;

    auto addSection = [&](QWidget *section) {
        // With the width fixed, wrapped descriptions can only add height, and the popover keeps
        // its width whatever the texts are.
        section->setFixedWidth(innerWidth);
        m_stack->addWidget(section);
    };
    auto addDivider = [&] {
        addSection(new Divider(divider, this));
        m_outline << QStringLiteral("divider");
    };
    auto header = [&](QWidget *parent, ZelmIconName icon, const QString &title) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new Glyph(icon, foreground, parent), 0, Qt::AlignVCenter);
        auto *titleLabel = label(title, subheadline(), foreground, false, parent);
        row->addWidget(titleLabel, 1, Qt::AlignVCenter);
        return row;
    };
    auto buttonRow = [&](QAbstractButton *button) {
        auto *row = new QHBoxLayout;
        // The stretch takes the spare width and pushes the button to the end of the row.
        row->addStretch(1);
        row->addWidget(button);
        return row;
    };

    bool first = true;
    // Dividers go between sections, never before the first or after the last. Two permissions and
    // some reconnects give the outline permission, divider, permission, divider, reconnect.
    for (const PendingPermission &pending : m_inputs.permissions) {
        if (!first)
            addDivider();
        first = false;
        auto *section = new QWidget(this);
        auto *stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->addLayout(header(section, pending.icon, pending.title));
        stack->addWidget(label(pending.description, caption(), secondary, true, section));
        auto *open = new ActionButton(localized("Open Settings"), m_scheme, section);
        stack->addLayout(buttonRow(open));
        // Copied for the click handler, since `pending` refers into m_inputs, which setInputs()
        // may replace while the button exists.
        const PermissionCapability capability = pending.capability;
        connectGuarded(open, &QAbstractButton::clicked, this, indicatorsLogger, "PermissionIndicatorsPopover.openSettings",
                       [this, capability] { Q_EMIT openSettingsRequested(capability); });
        m_settingsButtons.append({capability, open});
        addSection(section);
        m_outline << QStringLiteral("permission:") + pending.title;
    }

    if (!m_inputs.reconnects.isEmpty()) {
        // Only needed when permission rows stand above; a popover with reconnects alone starts
        // without a line.
        if (!m_inputs.permissions.empty())
            addDivider();
        auto *section = new QWidget(this);
        auto *stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        m_reconnectTitle = reconnectHeading(m_inputs.reconnects.size());
        stack->addLayout(header(section, "plug-socket", m_reconnectTitle));
        auto *entries = new QVBoxLayout;
        entries->setSpacing(6);
        for (const ReconnectNotification &item : std::as_const(m_inputs.reconnects)) {
            auto *entry = new QVBoxLayout;
            entry->setSpacing(1);
            // Created empty because the text can be cut only once the label has its font to
            // measure with. The full title remains available as the tooltip.
            QLabel *title = label(QString(), caption(QFont::Medium), foreground, false, section);
            // One line, cut at the end.
            title->setText(title->fontMetrics().elidedText(item.title, Qt::ElideRight, innerWidth));
            title->setToolTip(item.title);
            title->setObjectName(QStringLiteral("reconnect:") + item.key);
            entry->addWidget(title);
            entry->addWidget(label(item.description, caption(), secondary, true, section));
            entries->addLayout(entry);
        }
        stack->addLayout(entries);
        auto *reconnect = new ActionButton(localized("Reconnect"), m_scheme, section);
        stack->addLayout(buttonRow(reconnect));
        connectGuarded(reconnect, &QAbstractButton::clicked, this, indicatorsLogger, "PermissionIndicatorsPopover.reconnect",
                       [this] { Q_EMIT reconnectRequested(); });
        m_reconnect = reconnect;
        addSection(section);
        m_outline << QStringLiteral("reconnect");
    }
    adjustSize();
    update();
}

void PermissionIndicatorsPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path. Moving the path in by half a pixel keeps the
    // whole line inside the widget: at a width of 300 it runs from 0.5 to 299.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(continuousRoundedRect(box, 10), SemanticColors::background().resolve(m_scheme));
    painter.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
    painter.drawPath(continuousRoundedRect(box, 10));
}

// --- the control -------------------------------------------------------------

PermissionIndicatorsView::PermissionIndicatorsView(Dependencies dependencies, Options options, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies)), m_options(options)
{
    // Checked in debug builds only. The pointer is used without a null test from here on and has
    // to outlive the view's use of it.
    Q_ASSERT(m_deps.permissions);
    setObjectName(QStringLiteral("PermissionIndicatorsView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new IndicatorButton(options.leadingPadding, options.trailingPadding,
                                       options.usesSidebarButtonStyle, this);
    m_button = button;
    m_button->setToolTip(localized("Needs attention"));
    m_button->setAccessibleName(localized("Needs attention"));
    layout->addWidget(m_button);
    // A child for ownership, yet a window of its own through Qt::Popup, so the view's layout does
    // not contain it and its position is in screen coordinates.
    m_popover = new PermissionIndicatorsPopover(this);
    m_popover->hide();
    m_reconnect = new ReconnectNotificationsModel(m_deps.reconnect, m_deps.account, this);

    connectGuarded(m_button, &QAbstractButton::clicked, this, indicatorsLogger, "PermissionIndicatorsView.toggle",
                   [this] { togglePopover(); });
    connectGuarded(m_popover, &PermissionIndicatorsPopover::openSettingsRequested, this, indicatorsLogger,
                   "PermissionIndicatorsView.openSettings",
                   [this](PermissionCapability capability) { openSettings(capability); });
    connectGuarded(m_popover, &PermissionIndicatorsPopover::reconnectRequested, this, indicatorsLogger,
                   "PermissionIndicatorsView.reconnect", [this] { openIntegrationsInBrowser(); });
    connectGuarded(m_deps.permissions, &PermissionsManager::statusChanged, this, indicatorsLogger,
                   "PermissionIndicatorsView.status", [this] { refresh(); });
    connectGuarded(m_reconnect, &ReconnectNotificationsModel::itemsChanged, this, indicatorsLogger,
                   "PermissionIndicatorsView.items", [this] { refresh(); });
    // The signals above report later changes only, so the first state is worked out here. It has
    // to come last, as refresh() uses the button, the popover and the model.
    refresh();
}

PermissionIndicatorsView::~PermissionIndicatorsView() = default;

void PermissionIndicatorsView::setAccount(std::optional<QString> account)
{
    // Goes to the model alone; m_deps.account is just the value the model started with. The view
    // follows when the model emits itemsChanged.
    m_reconnect->setAccount(std::move(account));
}

void PermissionIndicatorsView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    // The cast holds because the constructor only ever stores an IndicatorButton in m_button.
    static_cast<IndicatorButton *>(m_button)->scheme = scheme;
    m_popover->setColorScheme(scheme);
    m_button->update();
}

bool PermissionIndicatorsView::needsAttention() const
{
    // Asks the manager and the model directly instead of the popover, so the answer does not
    // depend on refresh() having run.
    return !pendingPermissions(*m_deps.permissions).empty() || !m_reconnect->items().isEmpty();
}

void PermissionIndicatorsView::refresh()
{
    // The inputs go in before placePopover() below, which needs the size of the new content.
    m_popover->setInputs({pendingPermissions(*m_deps.permissions), m_reconnect->items()});
    const bool attention = needsAttention();
    // Calls the base class on purpose: the override would record this result in m_wanted and lose
    // what the owner asked for.
    QWidget::setVisible(m_wanted && attention);
    // The popover is a separate window, so it is closed explicitly when the last item goes. If
    // items remain, it is placed again because its height may have changed.
    if (!attention)
        closePopover();
    else if (isPopoverOpen())
        placePopover();
}

void PermissionIndicatorsView::setVisible(bool visible)
{
    // The wish is stored even if nothing needs attention now, so a later refresh() can show the
    // button without the owner asking again.
    m_wanted = visible;
    // m_reconnect is null until the constructor has made the model, and needsAttention()
    // dereferences it, so the order of these tests matters.
    QWidget::setVisible(visible && m_reconnect && needsAttention());
}

void PermissionIndicatorsView::togglePopover()
{
    if (isPopoverOpen()) {
        closePopover();
        return;
    }
    if (!needsAttention())
        return;
    // Positioned before it is shown, so it does not appear at its former place first.
    placePopover();
    m_popover->show();
}

void PermissionIndicatorsView::closePopover()
{
    m_popover->hide();
}

void PermissionIndicatorsView::placePopover()
{
    // Above the button (its arrow edge at the bottom) when there is room,
    // below it otherwise.
    const QSize size = m_popover->sizeHint();
    // The middle of the button's top edge, in screen coordinates.
    const QPoint anchor = m_button->mapToGlobal(QPoint(m_button->width() / 2, 0));
    // Centred on the button with a gap of 4. For an anchor at (500, 700) and a popover of 300 by
    // 200, the top left corner is (350, 496).
    QPoint topLeft(anchor.x() - size.width() / 2, anchor.y() - size.height() - 4);
    QScreen *screen = m_button->screen() ? m_button->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Measured against the available area, which leaves out space reserved by the system, such
        // as a taskbar.
        if (topLeft.y() < area.top())
            topLeft.setY(m_button->mapToGlobal(QPoint(0, m_button->height())).y() + 4);
        // Keeps the popover within the screen's sides. std::clamp needs its lower bound not to
        // exceed the upper one, which std::max ensures when the popover is wider than the area; it
        // then starts at the left edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    }
    m_popover->move(topLeft);
}

void PermissionIndicatorsView::openSettings(PermissionCapability capability)
{
    openSettingsFor(*m_deps.permissions, capability);
    closePopover();
}

std::optional<QUrl> PermissionIndicatorsView::integrationsPage(const QUrl &webOrigin)
{
    // A plain http origin or one without a host gives no page, so nothing is opened for it.
    if (webOrigin.scheme() != QLatin1String("https") || webOrigin.host().isEmpty())
        return std::nullopt;
    // Assembled from the host and port alone, so a path, query or user name in the origin is not
    // carried over. An origin on port 8443 keeps that port; without one, port() returns -1, which
    // setPort() takes as unset.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(webOrigin.host());
    url.setPort(webOrigin.port());
    url.setPath(QStringLiteral("/integrations"));
    return url;
}

void PermissionIndicatorsView::openIntegrationsInBrowser()
{
    // Does nothing if there is no valid page or no opener was supplied; the popover closes in
    // either case.
    if (const auto url = integrationsPage(m_deps.webOrigin); url && m_deps.openInBrowser)
        m_deps.openInBrowser(*url);
    closePopover();
}

} // namespace zelm::permissions

#include "moc_PermissionIndicatorsView.cpp"
