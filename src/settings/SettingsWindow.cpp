/*
 * Builds the settings window once, a sidebar, a header with two chevrons and a scroll area, and
 * swaps the page inside it as the user moves. Sidebar clicks, chevrons and keyboard shortcuts
 * first change m_history; showPage() then makes the page the history points at, and syncChrome()
 * copies the history's state into the sidebar, buttons and title. The history is thus the one
 * source for what is current, and the widgets follow it. Colours are resolved from the palette, in
 * the paint events and in restyle(), which runs again when the palette changes.
 */
#include "settings/SettingsWindow.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "design/icons/ZelmIconImage.h"
#include "settings/SettingsControls.h"
#include "settings/SettingsNavigationRouter.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace zelm::settings {

namespace {

const Logger logger("settings");

constexpr int rowHeight = 36;
constexpr int headerHeight = 52;

// One chevron of the navigation capsule: 30 × 26, a capsule behind it while
// hovered.
class NavigationButton final : public QAbstractButton {
public:
    NavigationButton(ZelmIconName icon, const QString &label, const QString &identifier, QWidget *parent)
        : QAbstractButton(parent), m_icon(icon)
    {
        // The chevron button is wider than its 14-pixel glyph, which leaves room for the hover
        // capsule.
        setFixedSize(30, 26);
        setToolTip(label);
        setAccessibleName(label);
        setObjectName(identifier);
        // Makes Qt repaint the button when the pointer enters or leaves; the hover capsule in
        // paintEvent() depends on that.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // Focus comes by Tab and not by click, so clicking a chevron leaves the keyboard where it
        // was.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme scheme = schemeOf(*this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor label = palette().color(QPalette::WindowText);
        if (isEnabled() && underMouse()) {
            QColor fill = label;
            fill.setAlphaF(0.16f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // A radius of half the height, 13 for 26, turns the short sides into half circles.
            painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        if (!isEnabled())
            label.setAlphaF(0.3f);
        const qreal scale = devicePixelRatioF();
        // The glyph is requested for the screen's scale and then tagged with the same ratio, so it
        // is placed in logical pixels: (30 - 14) / 2 = 8 from the left and (26 - 14) / 2 = 6 from
        // the top.
        QImage glyph = ZelmIconImage::tinted(ZelmIconImage::image(m_icon, 14, std::nullopt, scale), label);
        glyph.setDevicePixelRatio(scale);
        painter.drawImage(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), glyph);
        Q_UNUSED(scheme);
    }

private:
    ZelmIconName m_icon;
};

// The capsule behind the two chevrons.
class NavigationCapsule final : public QWidget {
public:
    explicit NavigationCapsule(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        QColor stroke = fill;
        fill.setAlphaF(0.04f);
        stroke.setAlphaF(0.14f);
        // A 1-pixel pen is centred on the outline, so the half-pixel inset keeps the whole stroke
        // inside the widget instead of clipping its outer half.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(fill);
        painter.setPen(QPen(stroke, 1));
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    }
};

} // namespace

// CustomizeWindowHint drops the default title bar buttons, so the title and the close button are
// what this fixed-size window asks for.
SettingsWindow::SettingsWindow(std::map<SettingsPageId, PageFactory> pages, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_pages(std::move(pages))
{
    setObjectName(QStringLiteral("settings.window"));
    setWindowTitle(QStringLiteral("Zelm Settings"));
    setFixedSize(windowWidth, windowHeight);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sidebar = new QListWidget(this);
    m_sidebar->setObjectName(QStringLiteral("settings.sidebar"));
    m_sidebar->setFixedWidth(sidebarWidth);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setSpacing(0);
    m_sidebar->setContentsMargins(0, 0, 0, 0);
    for (SettingsPageId page : allSettingsPages) {
        if (!m_pages.contains(page))
            continue;
        auto *item = new QListWidgetItem(rawValue(page), m_sidebar);
        // The page travels with its row as an int. The selection handler, syncChrome() and
        // restyle() read it back, because a row number does not identify a page once some page is
        // left out of the list.
        item->setData(Qt::UserRole, int(page));
        item->setData(Qt::AccessibleDescriptionRole, accessibilityIdentifier(page));
        // 220 - 16 = 204: the sidebar's width less the 8 pixels of padding on either side that
        // restyle() sets in the style sheet.
        item->setSizeHint(QSize(sidebarWidth - 16, rowHeight));
    }
    layout->addWidget(m_sidebar);

    auto *detail = new QWidget(this);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    auto *header = new QWidget(detail);
    header->setFixedHeight(headerHeight);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    headerLayout->setSpacing(12);
    auto *capsule = new NavigationCapsule(header);
    auto *capsuleLayout = new QHBoxLayout(capsule);
    capsuleLayout->setContentsMargins(3, 3, 3, 3);
    capsuleLayout->setSpacing(2);
    m_back = new NavigationButton(ZelmIconName("arrow-left-01"), QStringLiteral("Back"), QStringLiteral("settings.back"),
                                  capsule);
    m_forward = new NavigationButton(ZelmIconName("arrow-right-01"), QStringLiteral("Forward"),
                                     QStringLiteral("settings.forward"), capsule);
    capsuleLayout->addWidget(m_back);
    capsuleLayout->addWidget(m_forward);
    headerLayout->addWidget(capsule, 0, Qt::AlignVCenter);
    // Starts empty; the first showPage() fills it through syncChrome().
    m_title = plainLabel(QString(), header);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAccessibleDescription(QStringLiteral("heading"));
    headerLayout->addWidget(m_title, 1, Qt::AlignVCenter);
    detailLayout->addWidget(header);

    m_scroll = new QScrollArea(detail);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Keeps Tab from stopping at the scroll area itself on its way into the page.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailLayout->addWidget(m_scroll, 1);
    layout->addWidget(detail, 1);

    connectGuarded(m_back, &QAbstractButton::clicked, this, logger, "SettingsWindow::back", [this] { goBack(); });
    connectGuarded(m_forward, &QAbstractButton::clicked, this, logger, "SettingsWindow::forward",
                   [this] { goForward(); });
    // syncChrome() changes the selection too and so triggers this signal; m_syncing tells those
    // changes from the user's and keeps them from coming back here as a new choice.
    connectGuarded(m_sidebar, &QListWidget::itemSelectionChanged, this, logger, "SettingsWindow::sidebar", [this] {
        if (m_syncing)
            return;
        const QList<QListWidgetItem *> selected = m_sidebar->selectedItems();
        // A deselecting click leaves the current page.
        if (selected.isEmpty()) {
            // The history has not moved, so this puts the highlight back on the current page's
            // row.
            syncChrome();
            return;
        }
        select(SettingsPageId(selected.first()->data(Qt::UserRole).toInt()));
    });
    const std::pair<QKeySequence, bool> keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), true},
                                                  {QKeySequence(Qt::CTRL | Qt::Key_BracketRight), false},
                                                  {QKeySequence(Qt::ALT | Qt::Key_Left), true},
                                                  {QKeySequence(Qt::ALT | Qt::Key_Right), false}};
    for (const auto &[sequence, back] : keys) {
        auto *shortcut = new QShortcut(sequence, this);
        // The keys work from whichever child of the window has the focus, as long as this window
        // is the active one.
        shortcut->setContext(Qt::WindowShortcut);
        // The direction is copied into the handler, since the keys array is gone once the
        // constructor returns.
        connectGuarded(shortcut, &QShortcut::activated, this, logger, "SettingsWindow::keyboard",
                       [this, back = back] { keyboardNavigate(back); });
    }
    // Both calls come last: restyle() needs the sidebar rows and the scroll area, and showPage()
    // also needs the chevrons and the title.
    restyle();
    showPage(m_history.selection());
    // The keyboard starts in the list of pages; Tab goes on into the page.
    m_sidebar->setFocus();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::select(SettingsPageId page)
{
    // A page without an entry is turned away before it can enter the history.
    if (!m_pages.contains(page))
        return;
    const SettingsPageId before = m_history.selection();
    m_history.select(page);
    // Choosing the current page again does not rebuild it, so what the user has typed or scrolled
    // there stays; the chrome is still synced. A missing page widget forces a build even when the
    // selection is unchanged.
    if (m_history.selection() != before || !m_page)
        showPage(m_history.selection());
    else
        syncChrome();
}

// The chevron's path. Unlike keyboardNavigate(), it does not ask whether keys are being captured.
void SettingsWindow::goBack()
{
    if (!m_history.canGoBack())
        return;
    m_history.goBack();
    showPage(m_history.selection());
}

void SettingsWindow::goForward()
{
    if (!m_history.canGoForward())
        return;
    m_history.goForward();
    showPage(m_history.selection());
}

void SettingsWindow::keyboardNavigate(bool back)
{
    SettingsNavigationRouter router;
    // With the history set, the router does not look at its main window fields, which is why they
    // are left at their defaults.
    router.settingsHistory = &m_history;
    router.isCapturingKeys = m_isCapturing;
    // The router has already moved the history when it returns true, so only the page is left to
    // show; calling goBack() here would step twice.
    if (back ? router.goBack() : router.goForward())
        showPage(m_history.selection());
}

void SettingsWindow::showPage(SettingsPageId page)
{
    if (m_page) {
        // Takes ownership back from the scroll area, so that the delete below is the only one. The
        // next page is built new, and nothing held in the old widgets carries over.
        m_scroll->takeWidget();
        delete m_page;
        m_page = nullptr;
    }
    auto it = m_pages.find(page);
    if (it != m_pages.end() && it->second) {
        auto *holder = new QWidget;
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(24, 8, 24, 24);
        holderLayout->setSpacing(0);
        QWidget *content = it->second(holder);
        // A factory may return null: the page is then blank, but the title and the history still
        // follow.
        if (content)
            holderLayout->addWidget(content);
        // Takes up the spare height, so a short page stays at the top instead of spreading over
        // the viewport.
        holderLayout->addStretch(1);
        // The scroll area takes ownership here and turns on the widget's background filling, so
        // switching that off has to come after this call. The layout is filled beforehand because
        // the area sizes the widget from it.
        m_scroll->setWidget(holder);
        // The window's own background shows through the page.
        holder->setAutoFillBackground(false);
        m_page = holder;
    }
    syncChrome();
    // Sent last, so a receiver already finds the new page widget, title and button states.
    Q_EMIT pageShown(page);
}

void SettingsWindow::syncChrome()
{
    // Selecting items below emits itemSelectionChanged at once, inside this loop; the flag has to
    // cover all of it.
    m_syncing = true;
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem *item = m_sidebar->item(row);
        const bool current = SettingsPageId(item->data(Qt::UserRole).toInt()) == m_history.selection();
        item->setSelected(current);
        if (current)
            m_sidebar->setCurrentItem(item);
    }
    m_syncing = false;
    m_back->setEnabled(m_history.canGoBack());
    m_forward->setEnabled(m_history.canGoForward());
    m_title->setText(rawValue(m_history.selection()));
    m_back->update();
    m_forward->update();
}

void SettingsWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The sidebar's style sheet and icons hold colours already resolved, so a new palette reaches
    // them only when both are made again.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SettingsWindow::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = schemeOf(*this);
    QPainter painter(this);
    // The order matters: the window colour covers everything, then the sidebar strip goes over x 0
    // to 219 and the divider over x 220. The list and the scroll viewport leave their backgrounds
    // unfilled, so this shows through them.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.fillRect(QRect(0, 0, sidebarWidth, height()), SemanticColors::sidebarBackground().resolve(scheme));
    painter.fillRect(QRect(sidebarWidth, 0, 1, height()), SemanticColors::divider().resolve(scheme));
}

void SettingsWindow::restyle()
{
    const ColorScheme scheme = schemeOf(*this);
    const QString foreground = SemanticColors::foreground().resolve(scheme).name();
    // name() without a format drops the alpha, so the selected row is filled opaque, while the
    // hover fill below uses HexArgb and keeps the colour's own alpha.
    const QString selected = SemanticColors::sidebarAccent().resolve(scheme).name();
    m_sidebar->setStyleSheet(QStringLiteral("QListWidget { background: transparent; border: none; outline: none; padding: 4px 8px 0px 8px; }"
                                            "QListWidget::item { color: %1; border-radius: 6px; padding-left: 8px; }"
                                            "QListWidget::item:selected { background: %2; color: %1; }"
                                            "QListWidget::item:hover:!selected { background: %3; }")
                                 .arg(foreground, selected,
                                      SemanticColors::sidebarAccent().resolve(scheme).name(QColor::HexArgb)));
    const QColor iconColor = SemanticColors::foreground().resolve(scheme);
    for (int row = 0; row < m_sidebar->count(); ++row) {
        QListWidgetItem *item = m_sidebar->item(row);
        const qreal scale = devicePixelRatioF();
        QImage glyph = ZelmIconImage::tinted(
            ZelmIconImage::image(icon(SettingsPageId(item->data(Qt::UserRole).toInt())), 16, std::nullopt, scale),
            iconColor);
        glyph.setDevicePixelRatio(scale);
        // Icons are plain pixels in one colour and at one scale, so they are drawn anew here and
        // not recoloured.
        item->setIcon(QIcon(QPixmap::fromImage(glyph)));
    }
    m_scroll->viewport()->setAutoFillBackground(false);
    update();
}

} // namespace zelm::settings

#include "moc_SettingsWindow.cpp"
