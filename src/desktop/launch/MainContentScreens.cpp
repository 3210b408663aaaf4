/*
 * Picks one of six stacked pages from the load state and layers a snapshot, a loading cover and an
 * offline banner over the web page. setState() maps the state to a page through
 * mainContentScreen() and signals when the offline-or-error condition flips. Banner and cover
 * animate alike: the setter notes the present value and time, a frame callback works out the new
 * value from the clock and books the next frame, and a place function applies it. These layers are
 * children of the web page but not in its layout, so their geometry and stacking order are kept by
 * hand.
 */
#include "desktop/launch/MainContentScreens.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/ContinuousRoundedRect.h"
#include "design/SemanticColors.h"
#include "design/ZelmSpinner.h"
#include "design/icons/ZelmIcon.h"
#include "design/icons/ZelmIconImage.h"
#include "design/WebAppBackground.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-launch");
} // namespace

namespace {
// About 60 frames a second: the 300 ms banner slide takes some 18 frames, the 150 ms cover fade
// some 9.
constexpr Duration screensFrameInterval = std::chrono::microseconds(16'667);

QString screensLocalized(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}

// The name must be a known icon name, since the lookup result is dereferenced without a check.
ZelmIcon *makeIcon(const char *name, qreal size, QWidget *parent)
{
    return new ZelmIcon(*ZelmIconName::fromRawValue(std::string_view(name)), size, std::nullopt, std::nullopt, parent);
}

} // namespace

// Works on a copy of the button's present palette, so roles not named here keep their colours. The
// recovery view uses it for its retry button as well.
void styleButton(QAbstractButton *button, ColorScheme scheme)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, SemanticColors::secondaryBackground().resolve(scheme));
    palette.setColor(QPalette::ButtonText, SemanticColors::foreground().resolve(scheme));
    palette.setColor(QPalette::WindowText, SemanticColors::foreground().resolve(scheme));
    button->setPalette(palette);
}

namespace {
// Sets both text roles, so one helper serves labels, icons and spinners alike; the widget's other
// palette roles are kept.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Sizes in device-independent pixels, as the design system's fonts.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The subheadline and headline text styles, a step up from the desktop's
// compact sizes for legibility here.
QFont subheadline() { return systemFont(13); }
QFont headline() { return systemFont(15, QFont::DemiBold); }

// Quadratic ease in and out: 0.5 gives 0.5 and 0.8 gives 0.92. The clamp matters for the last
// frame, which may come late: p = 1.2 would otherwise give 0.92 again instead of 1, and the
// animation would stop short of its target.
double easeInOut(double p)
{
    p = std::clamp(p, 0.0, 1.0);
    return p < 0.5 ? 2 * p * p : 1 - (-2 * p + 2) * (-2 * p + 2) / 2;
}

// The workspace's picture, stretched to fill and clipped.
class SnapshotView final : public QWidget {
public:
    using QWidget::QWidget;
    // Null until setRecoverySnapshot() passes a picture; that method also hides the view when
    // there is none.
    QImage image;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The picture is scaled whenever its size differs from the view's, for example after the
        // window is resized; smooth filtering avoids jagged edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
    }
};

// The classic interface's cover while a document loads.
class LoadingOverlay final : public QWidget {
public:
    using QWidget::QWidget;
    // A plain field, read while painting: whoever changes it has to ask for a repaint.
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), WebAppBackground::classic(scheme));
    }
};

// A plain fill of the page's background (loading in the desktop shell).
class Fill final : public QWidget {
public:
    using QWidget::QWidget;
    ColorScheme scheme = ColorScheme::light;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The first argument is a fixed true because mainContentScreen() picks this page only for
        // a messaging state. The colour is read from the shared background at each paint.
        QPainter(this).fillRect(rect(), WebAppBackground::shared().color(true, scheme));
    }
};
} // namespace

// The order of the tests is the rule. With isOffline and an error both set the result is offline,
// and the error screen appears once isOffline clears. isMessaging matters only while loading,
// where it swaps the spinner page for a plain fill.
MainContentScreen mainContentScreen(const MainContentState &state)
{
    if (state.isLoading)
        return state.isMessaging ? MainContentScreen::backgroundFill : MainContentScreen::loading;
    if (state.isOffline)
        return MainContentScreen::offline;
    if (state.error)
        return MainContentScreen::error;
    if (!state.hasBaseURL)
        return MainContentScreen::empty;
    return MainContentScreen::webContent;
}

// Has to agree with the order in mainContentScreen(): loading hides a failure, while a missing
// base address leads to the empty page and does not count as one.
bool mainContentBootstrapFailed(const MainContentState &state)
{
    return !state.isLoading && (state.isOffline || state.error.has_value());
}

// --- loading ---------------------------------------------------------------------

MainContentLoadingView::MainContentLoadingView(Scheduler &scheduler, QWidget *parent) : QWidget(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(16);
    // Equal stretches here and at the end keep the spinner and its text centred vertically.
    stack->addStretch(1);
    m_spinner = new ZelmSpinner(48, true, std::nullopt, scheduler, this);
    stack->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_text = new QLabel(screensLocalized("Loading..."), this);
    m_text->setFont(subheadline());
    stack->addWidget(m_text, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    // Gives the widgets colours from the start; the owner replaces them with its own call.
    setColorScheme(ColorScheme::light);
}

void MainContentLoadingView::setColorScheme(ColorScheme scheme)
{
    // The spinner keeps its default colour: the text colour of the scheme.
    setTextColor(m_spinner, SemanticColors::foreground().resolve(scheme));
    setTextColor(m_text, SemanticColors::secondaryForeground().resolve(scheme));
}

void MainContentLoadingView::setReduceMotion(bool reduce)
{
    m_spinner->setReduceMotion(reduce);
}

// --- offline and error -----------------------------------------------------------

MainContentMessageView::MainContentMessageView(Kind kind, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_onRetry(std::move(onRetry))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(20);
    stack->addStretch(1);
    m_icon = makeIcon(kind == Kind::offline ? "wifi-off-01" : "alert-02", 48, this);
    stack->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_title = new QLabel(kind == Kind::offline ? screensLocalized("You're Offline") : screensLocalized("Failed to Load"),
                         this);
    m_title->setFont(headline());
    m_title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(m_title, 0, Qt::AlignHCenter);
    m_description = new QLabel(this);
    m_description->setFont(subheadline());
    m_description->setAlignment(Qt::AlignHCenter);
    m_description->setWordWrap(true);
    // Error descriptions are shown as text, never as markup.
    m_description->setTextFormat(Qt::PlainText);
    // The offline text is fixed. The error screen starts with an empty description, filled later
    // through setDescription().
    if (kind == Kind::offline)
        m_description->setText(
            screensLocalized("Check your network connection.\nThe app will reconnect automatically."));
    // Full width, so a wrapped description is never cut to a narrow column.
    texts->addWidget(m_description);
    stack->addLayout(texts);
    // Only the error kind gets a button. For the offline kind m_retry stays null and the callback
    // is never called, which is why setColorScheme() tests the pointer.
    if (kind == Kind::error) {
        auto *retry = new QPushButton(screensLocalized("Retry"), this);
        m_retry = retry;
        stack->addWidget(m_retry, 0, Qt::AlignHCenter);
        connectGuarded(m_retry, &QAbstractButton::clicked, this, logger, "MainContentScreens::retry", [this] {
            if (m_onRetry)
                m_onRetry();
        });
    }
    stack->addStretch(1);
    // Runs last because it colours the icon, the labels and the button, which must all exist by
    // then.
    setColorScheme(ColorScheme::light);
}

void MainContentMessageView::setDescription(const QString &description)
{
    m_description->setText(description);
}

void MainContentMessageView::setColorScheme(ColorScheme scheme)
{
    const QColor secondary = SemanticColors::secondaryForeground().resolve(scheme);
    // Only the error icon gets the warning colour; the offline icon matches the description.
    setTextColor(m_icon, m_kind == Kind::error ? SemanticColors::warning().resolve(scheme) : secondary);
    setTextColor(m_title, SemanticColors::foreground().resolve(scheme));
    setTextColor(m_description, secondary);
    if (m_retry) {
        // The palette must be restyled before the icon is built, as the icon is made from that
        // palette. For the same reason the icon is built anew on each scheme change.
        styleButton(m_retry, scheme);
        const auto name = ZelmIconName::fromRawValue(std::string_view("refresh-01"));
        // The cast holds because the constructor creates the button as a QPushButton.
        auto *retry = static_cast<QPushButton *>(m_retry);
        retry->setIcon(ZelmIconImage::templateIcon(*name, 16, retry->palette()));
        retry->setIconSize(QSize(16, 16));
    }
}

// --- offline banner --------------------------------------------------------------

OfflineBanner::OfflineBanner(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    m_icon = makeIcon("wifi-off-01", 11, this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    m_text = new QLabel(screensLocalized("You're offline"), this);
    m_text->setFont(systemFont(12, QFont::Medium));
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    setColorScheme(ColorScheme::light);
}

// Icon and text take their colours now, while the fill and outline are resolved from m_scheme in
// paintEvent(), hence the stored scheme and the repaint.
void OfflineBanner::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    const QColor secondary = SemanticColors::secondaryForeground().resolve(scheme);
    setTextColor(m_icon, secondary);
    setTextColor(m_text, secondary);
    update();
}

void OfflineBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = SemanticColors::background().resolve(m_scheme);
    fill.setAlphaF(0.9f);
    // Moves the 1-pixel outline onto whole pixels: for a height of 28 the path runs from 0.5 to
    // 27.5, so the stroke is neither blurred nor cut at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(continuousRoundedRect(box, 8), fill);
    painter.setPen(QPen(SemanticColors::divider().resolve(m_scheme), 1));
    painter.drawPath(continuousRoundedRect(box, 8));
}

// --- the screens -----------------------------------------------------------------

MainContentScreens::MainContentScreens(std::function<void()> onRetry, Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_scheduler(scheduler), m_bannerFrame(scheduler), m_loadingFrame(scheduler)
{
    // The frame colour the page reports takes over from the built-in one.
    connectGuarded(&WebAppBackground::shared(), &WebAppBackground::resolvedFrameColorChanged, this, logger,
                   "MainContentScreens::frameColor", [this] {
                       // Applying the present scheme again makes the window palette pick up the
                       // new frame colour.
                       setColorScheme(m_scheme);
                       // The fill reads the shared colour only while painting, so it needs a
                       // repaint of its own.
                       m_fill->update();
                   });
    m_stack = new QStackedLayout(this);
    m_fill = new Fill(this);
    m_loading = new MainContentLoadingView(scheduler, this);
    // No callback is needed here, since the offline kind has no button to call it.
    m_offline = new MainContentMessageView(MainContentMessageView::Kind::offline, {}, this);
    m_error = new MainContentMessageView(MainContentMessageView::Kind::error, std::move(onRetry), this);
    m_empty = new QWidget(this);
    m_web = new QWidget(this);
    for (QWidget *page : {m_fill, static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_offline),
                          static_cast<QWidget *>(m_error), m_empty, m_web})
        m_stack->addWidget(page);
    // This layout holds the web content alone. Snapshot, cover and banner are created as children
    // of m_web without being added, so that they can overlap the content.
    auto *webLayout = new QVBoxLayout(m_web);
    webLayout->setContentsMargins(0, 0, 0, 0);
    m_snapshot = new SnapshotView(m_web);
    m_snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_snapshot->hide();
    m_loadingOverlay = new LoadingOverlay(m_web);
    auto *overlayLayout = new QVBoxLayout(m_loadingOverlay);
    overlayLayout->addWidget(new ZelmSpinner(48, true, std::nullopt, scheduler, m_loadingOverlay), 0, Qt::AlignCenter);
    m_loadingEffect = new QGraphicsOpacityEffect(m_loadingOverlay);
    // Opacity 0 and hidden match the initial m_loadingOpacity; the banner below starts the same
    // way with m_bannerProgress.
    m_loadingEffect->setOpacity(0);
    m_loadingOverlay->setGraphicsEffect(m_loadingEffect);
    m_loadingOverlay->hide();
    m_banner = new OfflineBanner(m_web);
    m_bannerOpacity = new QGraphicsOpacityEffect(m_banner);
    m_bannerOpacity->setOpacity(0);
    m_banner->setGraphicsEffect(m_bannerOpacity);
    m_banner->hide();
    // Selects the page for the default state, which is loading. Old and new state are the same
    // here, so no signal is emitted.
    setState(m_state);
}

MainContentScreens::~MainContentScreens() = default;

QWidget *MainContentScreens::currentWidget() const
{
    return m_stack->currentWidget();
}

void MainContentScreens::setState(const MainContentState &state)
{
    // Read before m_state is overwritten, as the comparison at the end needs the old condition.
    const bool wasFailed = mainContentBootstrapFailed(m_state);
    m_state = state;
    // Set even when loading or offline hides the error page, so the text is in place once that
    // page shows.
    if (state.error)
        m_error->setDescription(*state.error);
    switch (mainContentScreen(state)) {
    case MainContentScreen::backgroundFill: m_stack->setCurrentWidget(m_fill); break;
    case MainContentScreen::loading: m_stack->setCurrentWidget(m_loading); break;
    case MainContentScreen::offline: m_stack->setCurrentWidget(m_offline); break;
    case MainContentScreen::error: m_stack->setCurrentWidget(m_error); break;
    case MainContentScreen::empty: m_stack->setCurrentWidget(m_empty); break;
    case MainContentScreen::webContent: m_stack->setCurrentWidget(m_web); break;
    }
    // Going from offline to error emits nothing, because both count as failed. The signal comes
    // after the page switch, so a listener that asks for currentScreen() gets the new one.
    if (mainContentBootstrapFailed(state) != wasFailed)
        emit bootstrapFailureChanged(!wasFailed);
}

// Takes ownership: the previous content is deleted, so callers must not use it afterwards. Null
// leaves the page without content, and passing the present widget again returns early, before the
// delete could destroy it.
void MainContentScreens::setWebContent(QWidget *content)
{
    if (m_webContent == content)
        return;
    delete m_webContent;
    m_webContent = content;
    if (content) {
        content->setParent(m_web);
        static_cast<QVBoxLayout *>(m_web->layout())->addWidget(content);
        content->show();
    }
    // A newly added child lies above its siblings, so the layers are raised again from bottom to
    // top: snapshot, loading cover, banner.
    m_snapshot->raise();
    m_loadingOverlay->raise();
    m_banner->raise();
}

void MainContentScreens::setShowOfflineBanner(bool show)
{
    if (show == m_bannerShown)
        return;
    m_bannerShown = show;
    // The slide starts from where the banner is now. Hidden again at progress 0.4, it moves from
    // 0.4 to 0 without first jumping to 1.
    m_bannerFrom = m_bannerProgress;
    m_bannerStart = m_scheduler.now();
    m_banner->show();
    m_banner->raise();
    if (m_reduceMotion) {
        m_bannerProgress = show ? 1 : 0;
        // A frame still pending from an earlier slide would overwrite the final progress, so it is
        // cancelled.
        m_bannerFrame.stop();
        placeBanner();
        return;
    }
    m_bannerFrame.start(screensFrameInterval, [this] { onBannerFrame(); });
    placeBanner();
}

// Takes progress from the clock, so a slow frame skips ahead instead of stretching the slide.
void MainContentScreens::onBannerFrame()
{
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_bannerStart).count();
    const double total = std::chrono::duration<double>(bannerAnimation).count();
    const double p = easeInOut(elapsed / total);
    const double target = m_bannerShown ? 1 : 0;
    m_bannerProgress = m_bannerFrom + (target - m_bannerFrom) * p;
    placeBanner();
    // The first frame at or past the full time is the last one; easing is clamped to 1 there, so
    // the progress lands on its target.
    if (elapsed < total)
        m_bannerFrame.start(screensFrameInterval, [this] { onBannerFrame(); });
}

// Turns m_bannerProgress into position, opacity and visibility. With a height of 28 the banner
// moves from y = -28, just above the edge, through -10 at half progress to 8 when in place.
void MainContentScreens::placeBanner()
{
    m_banner->adjustSize();
    const QSize size = m_banner->sizeHint();
    const double hiddenY = -size.height();
    const double y = hiddenY + (bannerTop - hiddenY) * m_bannerProgress;
    m_banner->setGeometry((m_web->width() - size.width()) / 2, int(y), size.width(), size.height());
    m_bannerOpacity->setOpacity(m_bannerProgress);
    // At progress 0 the banner is hidden, so a slide in becomes visible with its first frame that
    // moves it.
    m_banner->setVisible(m_bannerProgress > 0);
}

void MainContentScreens::setRecoverySnapshot(std::optional<QImage> snapshot)
{
    auto *view = static_cast<SnapshotView *>(m_snapshot);
    // No snapshot stores a null image, so the previous picture is dropped as well as hidden.
    view->image = snapshot.value_or(QImage());
    view->setVisible(snapshot && !snapshot->isNull());
    view->update();
    placeOverlays();
}

void MainContentScreens::setDocumentLoading(bool loading)
{
    if (loading == m_documentLoading)
        return;
    m_documentLoading = loading;
    // As with the banner, a reversal continues from the present value: a cover at 0.3 fades out
    // from 0.3.
    m_loadingFrom = m_loadingOpacity;
    m_loadingStart = m_scheduler.now();
    if (m_reduceMotion) {
        m_loadingOpacity = loading ? 1 : 0;
        m_loadingFrame.stop();
    } else {
        m_loadingFrame.start(screensFrameInterval, [this] { onLoadingFrame(); });
    }
    // Under reduced motion no frame follows, so this call is what puts the final opacity on
    // screen.
    placeOverlays();
}

// Halfway through a fade out that began at 0.3, after 75 of 150 ms, the eased progress is 0.5 and
// the opacity 0.15.
void MainContentScreens::onLoadingFrame()
{
    const double elapsed = std::chrono::duration<double>(m_scheduler.now() - m_loadingStart).count();
    const double total = std::chrono::duration<double>(loadingOverlayAnimation).count();
    const double target = m_documentLoading ? 1 : 0;
    m_loadingOpacity = m_loadingFrom + (target - m_loadingFrom) * easeInOut(elapsed / total);
    placeOverlays();
    if (elapsed < total)
        m_loadingFrame.start(screensFrameInterval, [this] { onLoadingFrame(); });
}

void MainContentScreens::placeOverlays()
{
    // The layers are children of m_web, so its own rect() is already in their coordinates.
    m_snapshot->setGeometry(m_web->rect());
    m_loadingOverlay->setGeometry(m_web->rect());
    m_loadingEffect->setOpacity(m_loadingOpacity);
    // The cover does take mouse events while visible, whatever its opacity; hiding it at 0 lets
    // clicks reach the web content again.
    m_loadingOverlay->setVisible(m_loadingOpacity > 0);
    m_snapshot->raise();
    m_loadingOverlay->raise();
    m_banner->raise();
}

void MainContentScreens::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the layers, so their size and the banner's centring are worked out again
    // for each new size.
    placeOverlays();
    placeBanner();
}

void MainContentScreens::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    static_cast<Fill *>(m_fill)->scheme = scheme;
    m_loading->setColorScheme(scheme);
    m_offline->setColorScheme(scheme);
    m_error->setColorScheme(scheme);
    m_banner->setColorScheme(scheme);
    static_cast<LoadingOverlay *>(m_loadingOverlay)->scheme = scheme;
    // The cover's spinner is not kept in a member, so it is found through the cover's children.
    for (auto *spinner : m_loadingOverlay->findChildren<ZelmSpinner *>())
        setTextColor(spinner, SemanticColors::foreground().resolve(scheme));
    m_loadingOverlay->update();
    QPalette palette = this->palette();
    // The window colour depends on isMessaging as well as on the scheme, so it is taken from the
    // present state.
    palette.setColor(QPalette::Window, WebAppBackground::shared().color(m_state.isMessaging, scheme));
    setPalette(palette);
    // Without this Qt would not paint the palette's window colour for a child widget, and pages
    // that paint no background of their own would lack it.
    setAutoFillBackground(true);
    update();
}

// The flag is read when a slide or fade is started; one already running plays to its end.
void MainContentScreens::setReduceMotion(bool reduce)
{
    m_reduceMotion = reduce;
    m_loading->setReduceMotion(reduce);
}

} // namespace zelm::desktop

#include "moc_MainContentScreens.cpp"
