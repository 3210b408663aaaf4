/*
 * Builds and paints the section of recordings. The section view sorts the store's entries, makes a
 * row for each, and passes the row's signals on with the recording's id added. A row works out its
 * state, icon and texts once, in its constructor, and chooses a trailing widget by state; the
 * badge and the texts it paints itself, in the space the layout leaves free. Rows have no setters,
 * so new data, another focus or a later time calls for a new view.
 */
#include "quicklaunch/views/QuickLaunchRecordingsSectionView.h"

#include "quicklaunch/views/QuickLaunchAccessible.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace zelm::quicklaunch {

namespace {

const Logger sectionLogger("quicklaunch");
using RowState = QuickLaunchRecordingsSection::RowState;

constexpr int recordingRowHeight = 44;
constexpr int recordingBadgeSize = 28;
constexpr int recordingRowInset = 10;
constexpr int recordingRowSpacing = 10;

// HexArgb keeps the alpha in the text, as #AARRGGBB, a form style sheets read; the default name()
// would drop it and make faint colours solid.
QString sectionCss(const QColor &color) { return color.name(QColor::HexArgb); }

// Multiplies the alpha instead of replacing it: a colour at 0.5 with a factor of 0.5 ends at 0.25.
QColor sectionAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// Builds the two buttons in one box that belongs to the row. They do no work of their own: a click
// becomes the row's retry or discard signal, which carries no id until the section adds it.
QWidget *retryAndDiscard(const QuickLaunchPalette &p, QuickLaunchRecordingRowView *row)
{
    auto *box = new QWidget(row);
    auto *l = new QHBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto *retry = new QPushButton(QStringLiteral("Retry"), box);
    retry->setObjectName(QStringLiteral("recordings.retry"));
    retry->setCursor(Qt::PointingHandCursor);
    // A click on the button leaves the keyboard focus where it was.
    retry->setFocusPolicy(Qt::NoFocus);
    retry->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid %3;border-radius:5px;"
                                        "padding:2px 9px;font-size:11px}"
                                        "QPushButton:hover{background:%4}")
                             .arg(sectionCss(p.foreground), sectionCss(sectionAlpha(p.foreground, 0.04)),
                                  sectionCss(p.border), sectionCss(sectionAlpha(p.foreground, 0.1))));
    auto *discard = new QToolButton(box);
    discard->setObjectName(QStringLiteral("recordings.discard"));
    discard->setAutoRaise(true);
    discard->setCursor(Qt::PointingHandCursor);
    discard->setFocusPolicy(Qt::NoFocus);
    discard->setToolTip(QStringLiteral("Discard recording"));
    // The button shows an icon and no text, so a screen reader needs this name.
    discard->setAccessibleName(QStringLiteral("Discard recording"));
    discard->setIconSize(QSize(10, 10));
    discard->setIcon(QIcon(QPixmap::fromImage(
        quickLaunchIcon(QStringLiteral("cancel-01"), 10, p.secondary, row->devicePixelRatioF()))));
    discard->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;padding:4px}"));
    l->addWidget(retry, 0, Qt::AlignVCenter);
    l->addWidget(discard, 0, Qt::AlignVCenter);
    connectGuarded(retry, &QPushButton::clicked, row, sectionLogger, "QuickLaunchRecordingRow.retry",
                   [row] { Q_EMIT row->retry(); });
    connectGuarded(discard, &QToolButton::clicked, row, sectionLogger, "QuickLaunchRecordingRow.discard",
                   [row] { Q_EMIT row->discard(); });
    return box;
}

} // namespace

QuickLaunchProgressIndicator::QuickLaunchProgressIndicator(const QColor &color, QWidget *parent)
    : QWidget(parent), m_color(color), m_turn(new QVariantAnimation(this))
{
    setFixedSize(16, 16);
    // Clicks go through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn->setStartValue(0.0);
    // 0 and 360 degrees draw the same arc, so the endless loop (-1) shows no jump between turns.
    // One turn takes a second.
    m_turn->setEndValue(360.0);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    // The value is ignored here: the signal just asks for a repaint, and paintEvent reads the
    // current angle itself.
    connectGuarded(m_turn, &QVariantAnimation::valueChanged, this, sectionLogger, "QuickLaunchProgressIndicator.turn",
                   [this](const QVariant &) { update(); });
}

bool QuickLaunchProgressIndicator::isTurning() const { return m_turn->state() == QAbstractAnimation::Running; }

void QuickLaunchProgressIndicator::showEvent(QShowEvent *) { m_turn->start(); }

// No frames for what nobody sees.
void QuickLaunchProgressIndicator::hideEvent(QHideEvent *) { m_turn->stop(); }

void QuickLaunchProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves a ring of 12 by 12 in the 16 by 16 widget. The 1.8 wide pen reaches 0.9
    // beyond the ring, so the stroke isn't cut at the edges.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(sectionAlpha(m_color, 0.25), 1.8));
    painter.drawEllipse(ring);
    painter.setPen(QPen(m_color, 1.8, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. 90 is
    // therefore the top, and subtracting the turn moves the start clockwise: after a quarter turn
    // it is 0, at the right. The negative span draws 100 degrees clockwise from there.
    const int start = int(90 - m_turn->currentValue().toDouble()) * 16;
    painter.drawArc(ring, start, -100 * 16);
}

// The icon and title are computed from m_state, which works because members are initialised in the
// order they are declared and m_state comes before them. Keep that order.
QuickLaunchRecordingRowView::QuickLaunchRecordingRowView(const QuickLaunchRecording &recording, bool focused,
                                                         const QDateTime &now, const QuickLaunchPalette &palette,
                                                         QWidget *parent)
    : QWidget(parent), m_id(recording.id), m_state(QuickLaunchRecordingsSection::rowState(recording)),
      m_icon(QuickLaunchRecordingsSection::icon(m_state)), m_title(QuickLaunchRecordingsSection::title(m_state)),
      m_subtitle(QuickLaunchRecordingsSection::subtitle(recording, now)), m_focused(focused), m_palette(palette)
{
    // Done before a screen reader can ask for this row, which would otherwise get Qt's generic
    // widget interface.
    installQuickLaunchAccessibility();
    setObjectName(QStringLiteral("recordings.row.") + m_id);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(recordingRowHeight);
    setAccessibleName(m_title);
    setAccessibleDescription(m_subtitle);
    if (opensRecovery())
        setCursor(Qt::PointingHandCursor);
    auto *l = new QHBoxLayout(this);
    // The left margin is 10 + 28 + 10 = 48, which keeps the layout clear of the badge that
    // paintEvent draws there.
    l->setContentsMargins(recordingRowInset + recordingBadgeSize + recordingRowSpacing, 6, recordingRowInset, 6);
    l->setSpacing(8);
    l->addStretch(1);
    // Each case must set m_trailing, as it is added to the layout below without a null check. A
    // new state needs its own case here.
    switch (m_state) {
    case RowState::Interrupted: {
        auto *arrow = new QLabel(this);
        arrow->setObjectName(QStringLiteral("recordings.open"));
        arrow->setPixmap(QPixmap::fromImage(
            quickLaunchIcon(QStringLiteral("arrow-right-01"), 11, palette.tertiary, devicePixelRatioF())));
        arrow->setFixedSize(11, 11);
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_trailing = arrow;
        break;
    }
    case RowState::Uploading: {
        auto *progress = new QuickLaunchProgressIndicator(palette.secondary, this);
        progress->setObjectName(QStringLiteral("recordings.progress"));
        progress->setAccessibleName(QStringLiteral("Uploading"));
        m_trailing = progress;
        break;
    }
    case RowState::Pending:
    case RowState::Failed:
        m_trailing = retryAndDiscard(palette, this);
        break;
    }
    l->addWidget(m_trailing, 0, Qt::AlignVCenter);
}

QSize QuickLaunchRecordingRowView::sizeHint() const { return {QWidget::sizeHint().width(), recordingRowHeight}; }

void QuickLaunchRecordingRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_focused) {
        QPainterPath back;
        back.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(back, sectionAlpha(m_palette.accent, 0.28));
    }
    // Centred in the row's height: (44 - 28) / 2 = 8, so the badge covers 8 to 36 vertically and
    // 10 to 38 across.
    const QRectF badge(recordingRowInset, (height() - recordingBadgeSize) / 2.0, recordingBadgeSize, recordingBadgeSize);
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badge, 6, 6);
    painter.fillPath(badgeShape, m_focused ? sectionAlpha(QColor(Qt::white), 0.15) : sectionAlpha(m_palette.foreground, 0.06));
    const QImage icon = quickLaunchIcon(m_icon, 14, m_palette.foreground, devicePixelRatioF());
    // Half of the 14 wide icon is 7, so the icon's centre falls on the badge's.
    painter.drawImage(QPointF(badge.center().x() - 7, badge.center().y() - 7), icon);

    // For a QRectF, right() is x plus width, here 38, so the text starts at 48, the same as the
    // layout's left margin.
    const int left = int(badge.right()) + recordingRowSpacing;
    // The text ends 8 before the trailing widget, wherever the layout has put it, so wide buttons
    // shorten the text instead of covering it.
    const int right = (m_trailing ? m_trailing->x() : width() - recordingRowInset) - 8;
    // In a very narrow row the difference goes below zero; the text then gets no width rather than
    // a negative one.
    const int textWidth = std::max(0, right - left);
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(m_focused ? QFont::Medium : QFont::Normal);
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(11);
    const QFontMetrics tm(titleFont);
    const QFontMetrics sm(subtitleFont);
    // Both lines and the gap of 1 are centred as one block. With line heights of 16 and 14 the
    // block is 31, and top is (44 - 31) / 2 = 6 in whole pixels.
    const int block = tm.height() + 1 + sm.height();
    const int top = (height() - block) / 2;
    painter.setFont(titleFont);
    painter.setPen(m_palette.foreground);
    painter.drawText(QRect(left, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     tm.elidedText(m_title, Qt::ElideRight, textWidth));
    painter.setFont(subtitleFont);
    painter.setPen(m_palette.secondary);
    // Elided in the middle, so the start and the end of the subtitle both stay readable, while the
    // title loses its end.
    painter.drawText(QRect(left, top + tm.height() + 1, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     sm.elidedText(m_subtitle, Qt::ElideMiddle, textWidth));
}

// Acts on release and only inside the row, so dragging off the row before letting go cancels the
// click.
void QuickLaunchRecordingRowView::mouseReleaseEvent(QMouseEvent *event)
{
    // Retry and Discard take their own clicks; an upload in progress has
    // nothing to open.
    if (event->button() == Qt::LeftButton && opensRecovery() && rect().contains(event->position().toPoint()))
        Q_EMIT openRecovery();
}

QuickLaunchRecordingsSectionView::QuickLaunchRecordingsSectionView(const std::vector<QuickLaunchRecording> &storeOrder,
                                                                   const std::optional<QString> &focusedId,
                                                                   const QDateTime &now,
                                                                   const QuickLaunchPalette &palette, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordings.section"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto *header = new QLabel(QStringLiteral("RECORDINGS"), this);
    header->setObjectName(QStringLiteral("recordings.header"));
    header->setAccessibleName(QStringLiteral("Recordings"));
    QFont f = header->font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    header->setFont(f);
    header->setContentsMargins(12, 8, 12, 0);
    header->setStyleSheet(QStringLiteral("color:%1;background:transparent").arg(sectionCss(palette.secondary)));
    col->addWidget(header);
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(6, 0, 6, 6);
    rows->setSpacing(2);
    for (const QuickLaunchRecording &r : QuickLaunchRecordingsSection::sortedRecordings(storeOrder)) {
        // Without a focused id no row is focused; the test also keeps an empty optional from being
        // read.
        auto *row = new QuickLaunchRecordingRowView(r, focusedId && *focusedId == r.id, now, palette, this);
        // Copied for the lambdas, which run on later clicks, when the loop's reference r is long
        // out of scope.
        const QString id = r.id;
        connectGuarded(row, &QuickLaunchRecordingRowView::openRecovery, this, sectionLogger,
                       "QuickLaunchRecordingsSection.open", [this, id] { Q_EMIT openRecovery(id); });
        connectGuarded(row, &QuickLaunchRecordingRowView::retry, this, sectionLogger,
                       "QuickLaunchRecordingsSection.retry", [this, id] { Q_EMIT retry(id); });
        connectGuarded(row, &QuickLaunchRecordingRowView::discard, this, sectionLogger,
                       "QuickLaunchRecordingsSection.discard", [this, id] { Q_EMIT discard(id); });
        rows->addWidget(row);
        // Plain pointers in display order: the rows are owned by this widget as their parent, not
        // by the vector.
        m_rows.push_back(row);
    }
    col->addLayout(rows);
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchRecordingsSectionView.cpp"
