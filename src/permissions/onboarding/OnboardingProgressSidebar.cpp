/*
 * Builds a fixed-width column with a title, one row per onboarding step and, at the bottom, a tile
 * with the agent's picture and name. New data enters through setInputs(), which recreates the rows
 * only when something they show has changed and then lets applyIdentity() choose the picture.
 * applyIdentity() starts a load when the picture address changes, and the answer runs it again.
 * Rows receive their colours once, on creation, so a change of colour scheme recreates them too.
 * Assistive technology reads a row through an accessible object made by a factory that is
 * registered once per process.
 */
#include "permissions/onboarding/OnboardingProgressSidebar.h"

#include "permissions/onboarding/OnboardingText.h"

#include "design/ContinuousRoundedRect.h"
#include "design/DesktopNimbetAvatarTile.h"
#include "design/SemanticColors.h"
#include "design/ZelmFont.h"
#include "permissions/onboarding/OnboardingPainting.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <mutex>

namespace zelm::permissions {

using onboarding::localized;

namespace {


// One step: icon, navigation title, and the state mark at the trailing end.
class StepRow final : public QWidget {
public:
    StepRow(PermissionCapability capability, bool current, StepRowState state, QWidget *parent)
        : QWidget(parent), m_capability(capability), m_current(current), m_state(state)
    {
        setMinimumHeight(32);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFont((current ? ZelmFont::zelmBodySmallMedium : ZelmFont::zelmBodySmall).font());
        // Rows only display progress; mouse events pass through to the widget beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ColorScheme scheme = ColorScheme::light;

    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override { return {200, std::max(32, fontMetrics().height() + 8)}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_current)
            painter.fillPath(continuousRoundedRect(QRectF(rect()), 8), SemanticColors::sidebarAccent().resolve(scheme));
        const QColor color = (m_current ? SemanticColors::foreground() : SemanticColors::secondaryForeground())
                                 .resolve(scheme);
        const QRectF inner = QRectF(rect()).adjusted(10, 0, -10, 0);
        drawIcon(painter, capabilityIcon(m_capability), 16, QRectF(inner.left(), inner.top(), 16, inner.height()),
                 color);
        qreal right = inner.right();
        if (const auto mark = stepRowMark(m_state)) {
            drawIcon(painter, *mark, 14, QRectF(right - 14, inner.top(), 14, inner.height()), color);
            // Leaves room for the mark and a gap of 8. In a row 200 wide the inner area runs from
            // 10 to 190, so the text may then reach 168.
            right -= 14 + 8;
        }
        // The 24 is the icon's 16 plus a gap of 8. In the same row the text starts at 34 and is
        // 168 - 10 - 24 = 134 wide with a mark, or 156 without one.
        const QRectF textBox(inner.left() + 16 + 8, inner.top(), right - inner.left() - 24, inner.height());
        painter.setPen(color);
        painter.setFont(font());
        // Shortened to the width left over, so a long title cannot run under the mark.
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(navigationTitle(m_capability), Qt::ElideRight, int(textBox.width())));
    }

private:
    PermissionCapability m_capability;
    bool m_current;
    StepRowState m_state;
};

// A step row as assistive technology reads it: one list item, labelled with
// the step, its position and its state; the current step carries the
// selected state, the others none.
class StepRowAccessible final : public QAccessibleWidget {
public:
    explicit StepRowAccessible(StepRow *row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selected = static_cast<const StepRow *>(widget())->isCurrent();
        return s;
    }
    // A row is a leaf: its icon, title and mark are painted, not child widgets, and its label
    // carries the whole meaning.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
};

QAccessibleInterface *stepRowFactory(const QString &, QObject *object)
{
    // StepRow has no Q_OBJECT, so its class name cannot identify it and a cast is used. Null for
    // other objects lets Qt go on to its other factories.
    if (auto *row = dynamic_cast<StepRow *>(object))
        return new StepRowAccessible(row);
    return nullptr;
}

// The rounded tile behind the agent's picture and name.
class IdentityTile final : public QWidget {
public:
    using QWidget::QWidget;
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), 10),
                         SemanticColors::secondaryBackground().resolve(scheme));
    }
};

} // namespace

OnboardingProgressSidebar::OnboardingProgressSidebar(ArtworkLoader loader, QWidget *parent)
    : QWidget(parent), m_loader(std::move(loader))
{
    // Accessibility factories are global to the process, so a second sidebar must not install this
    // one again.
    static std::once_flag accessibility;
    std::call_once(accessibility, [] { QAccessible::installFactory(&stepRowFactory); });
    setFixedWidth(columnWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scroll = verticalScrollArea(this);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 16);
    stack->setSpacing(20);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(20, 24, 20, 0);
    header->setSpacing(8);
    m_title = new QLabel(localized("Zelm for Linux"), content);
    m_title->setFont(ZelmFont::zelmH3.font());
    m_subtitle = new QLabel(localized("Desktop setup"), content);
    m_subtitle->setFont(ZelmFont::zelmBodySmall.font());
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    stack->addLayout(header);

    m_rowList = new QVBoxLayout;
    m_rowList->setContentsMargins(12, 0, 12, 0);
    m_rowList->setSpacing(4);
    stack->addLayout(m_rowList);
    // Takes up spare height below the rows, keeping the header and steps at the top of a tall
    // window.
    stack->addStretch(1);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    // The tile stays at the bottom while the steps scroll.
    auto *tileHolder = new QVBoxLayout;
    tileHolder->setContentsMargins(12, 0, 12, 12);
    auto *tile = new IdentityTile(this);
    m_tile = tile;
    m_tile->setObjectName(QStringLiteral("macOnboarding.nimbet"));
    auto *tileStack = new QVBoxLayout(m_tile);
    tileStack->setContentsMargins(12, 12, 12, 12);
    tileStack->setSpacing(8);
    m_avatarTile = new DesktopNimbetAvatarTile(std::nullopt, QColor(), false, 0, m_tile);
    m_avatarTile->setFixedSize(80, 80);
    // Shares its place with the avatar tile: both are 80 by 80 and applyIdentity() shows exactly
    // one of them, so the name below does not move when a picture arrives.
    m_artwork = new QLabel(m_tile);
    m_artwork->setFixedSize(80, 80);
    m_artwork->setAlignment(Qt::AlignCenter);
    tileStack->addWidget(m_avatarTile, 0, Qt::AlignHCenter);
    tileStack->addWidget(m_artwork, 0, Qt::AlignHCenter);
    m_name = new ElidedLabel(m_tile);
    m_name->setFont(ZelmFont::zelmH5.font());
    m_name->setFixedHeight(24);
    m_name->setAlignment(Qt::AlignCenter);
    tileStack->addWidget(m_name);
    tileHolder->addWidget(m_tile);
    column->addLayout(tileHolder);

    // These calls use the row list, labels and tile created above, so they must come last.
    rebuildRows();
    applyIdentity();
    applyColors();
}

OnboardingProgressSidebar::~OnboardingProgressSidebar() = default;

void OnboardingProgressSidebar::setInputs(Inputs inputs)
{
    // The view renders again on every status or defaults change: rows whose
    // inputs did not change are kept, not rebuilt and laid out anew.
    const bool rowsChanged = m_rows.isEmpty() || inputs.capabilities != m_inputs.capabilities ||
                             inputs.capability != m_inputs.capability || inputs.statuses != m_inputs.statuses ||
                             inputs.skipped != m_inputs.skipped;
    // The comparison above needs the old inputs, so they are replaced only after it.
    m_inputs = std::move(inputs);
    if (rowsChanged)
        rebuildRows();
    applyIdentity();
}

void OnboardingProgressSidebar::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    applyColors();
    // A row copies the scheme when it is created, so existing rows would keep the old colours.
    rebuildRows();
    applyIdentity();
}

void OnboardingProgressSidebar::rebuildRows()
{
    // Deleting a widget also takes it out of its layout, so the row list needs no separate
    // clean-up.
    for (QWidget *row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    const auto &steps = m_inputs.capabilities;
    for (int i = 0; i < int(steps.size()); ++i) {
        const PermissionCapability step = steps[std::size_t(i)];
        const bool current = step == m_inputs.capability;
        // The state comes from both the statuses and the skipped steps, which is why setInputs()
        // compares the two.
        auto *row = new StepRow(step, current, stepRowState(step, m_inputs.statuses, m_inputs.skipped),
                                m_scroll->widget());
        row->scheme = m_scheme;
        row->setAccessibleName(progressAccessibilityLabel(steps, i, m_inputs.statuses, m_inputs.skipped));
        row->setProperty("selected", current);
        m_rowList->addWidget(row);
        // Added to a column already on screen: shown now, not on a later turn.
        row->show();
        m_rows.append(row);
    }
}

OnboardingProgressSidebar::AvatarShown OnboardingProgressSidebar::avatarShown() const
{
    // With an address set, the cached avatar is left out: the fallback stands in while the picture
    // loads and after a failed load. The cached avatar counts only when there is no address at
    // all.
    if (m_inputs.artworkURL)
        return m_artworkImage ? AvatarShown::artwork : AvatarShown::fallback;
    return m_inputs.cachedAvatar ? AvatarShown::cachedAvatar : AvatarShown::fallback;
}

void OnboardingProgressSidebar::applyIdentity()
{
    // A new address starts a new load; a failed one shows the fallback, never
    // the cached avatar.
    if (m_inputs.artworkURL != m_artworkURL) {
        // Recorded before the loader runs, because the callback compares against it and may be
        // called straight away. It also keeps the nested applyIdentity() from starting the same
        // load again.
        m_artworkURL = m_inputs.artworkURL;
        m_artworkImage.reset();
        if (m_artworkURL && m_loader) {
            const QUrl url = *m_artworkURL;
            QPointer<OnboardingProgressSidebar> self(this);
            m_loader(url, this, [self, url](std::optional<QImage> image) {
                // If the address changes from A to B during a load, the answer for A no longer
                // matches and is dropped, so it cannot cover B's picture.
                if (!self || self->m_artworkURL != url)
                    return;
                // A null image counts as a failure, so the artwork state is never chosen without
                // something to draw.
                self->m_artworkImage = image && !image->isNull() ? image : std::nullopt;
                self->applyIdentity();
            });
            // The loader may run its callback, and whatever that sets off, before returning; if
            // this widget is gone by then, no member may be touched.
            if (!self)
                return;
        }
    }
    const AvatarShown shown = avatarShown();
    m_artwork->setVisible(shown == AvatarShown::artwork);
    m_avatarTile->setVisible(shown != AvatarShown::artwork);
    if (shown == AvatarShown::artwork) {
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels: at a ratio of 2 the limit is 160 by 160, so a 200 by 100
        // picture becomes 160 by 80. With the ratio set on the pixmap it is drawn as 80 by 40
        // points.
        QPixmap picture = QPixmap::fromImage(m_artworkImage->scaled(QSize(80, 80) * ratio, Qt::KeepAspectRatio,
                                                                    Qt::SmoothTransformation));
        picture.setDevicePixelRatio(ratio);
        m_artwork->setPixmap(picture);
    } else {
        m_avatarTile->setAvatar(shown == AvatarShown::cachedAvatar ? m_inputs.cachedAvatar : std::nullopt);
    }
    m_name->setText(identityTileName(m_inputs.agentName));
    m_tile->setAccessibleName(identityTileAccessibilityLabel(m_inputs.agentName));
}

void OnboardingProgressSidebar::applyColors()
{
    const QColor foreground = SemanticColors::foreground().resolve(m_scheme);
    const QColor secondary = SemanticColors::secondaryForeground().resolve(m_scheme);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Text, foreground);
    palette.setColor(QPalette::Window, SemanticColors::sidebarBackground().resolve(m_scheme));
    setPalette(palette);
    // Child widgets inherit the palette set above; the subtitle gets its own copy so that only its
    // text turns to the secondary colour.
    QPalette secondaryPalette = palette;
    secondaryPalette.setColor(QPalette::WindowText, secondary);
    m_subtitle->setPalette(secondaryPalette);
    m_name->setColor(foreground);
    // The cast holds because the constructor creates m_tile as an IdentityTile; the member has a
    // more general type as that class is local to this source file.
    static_cast<IdentityTile *>(m_tile)->scheme = m_scheme;
    m_avatarTile->setColorScheme(m_scheme);
    m_avatarTile->setAccent(SemanticColors::sidebarBackground().resolve(m_scheme));
    update();
}

void OnboardingProgressSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Painted over the full area on each paint event, so the column has its own colour whatever
    // the parent draws.
    painter.fillRect(rect(), SemanticColors::sidebarBackground().resolve(m_scheme));
}

} // namespace zelm::permissions

#include "moc_OnboardingProgressSidebar.cpp"
