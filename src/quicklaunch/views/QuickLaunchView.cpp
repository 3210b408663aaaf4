/*
 * Builds the launcher's panel as a fixed-width column: an input row that lives as long as the
 * view, and a body that is thrown away and made again on each rebuild. Keys, text, clicks and
 * drops go to the view model or the actions object; model changes, recorder changes and a
 * one-second timer then queue a rebuild, which reads mode, query, results and recordings afresh.
 * Body widgets therefore keep no lasting state, except the playback view, which is carried over.
 * Rows share one selection index that starts with the recording's controls. File reading runs on a
 * worker, so its result may arrive after the view has gone.
 */
#include "quicklaunch/views/QuickLaunchView.h"


#include "quicklaunch/model/QuickLaunchRecordingsSection.h"
#include "quicklaunch/views/QuickLaunchRecordingsSectionView.h"
#include "quicklaunch/views/QuickLaunchRowList.h"
#include "quicklaunch/views/QuickLaunchTextField.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "design/ThinScrollBar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelm::quicklaunch {

namespace {

const Logger logger("quicklaunch");
using Entry = QuickLaunchRowList::Entry;
using Type = QuickLaunchResultKind::Type;
using Mode = QuickLaunchViewModel::Mode;

Entry header(const QString &title)
{
    Entry e;
    e.kind = Entry::Kind::Header;
    e.title = title;
    return e;
}

Entry status(const QString &title)
{
    Entry e;
    e.kind = Entry::Kind::Status;
    e.title = title;
    return e;
}

// The index is the row's place in the shared selection order, not its place in this list. The list
// hands it back when the row is activated, so a wrong value here would run a different row. Kind
// is left at the default of Entry, which is what sets such a row apart from headers and status
// lines.
Entry item(const QString &title, std::optional<QString> subtitle, const QString &icon, int index, bool selected,
           bool danger = false)
{
    Entry e;
    e.title = title;
    e.subtitle = std::move(subtitle);
    e.icon = icon;
    e.index = index;
    e.selected = selected;
    e.danger = danger;
    return e;
}

// Writes the colour with its alpha first, the form Qt style sheets read: QColor(0x34, 0xc7, 0x59)
// becomes #ff34c759. Dropping the alpha would turn faded and translucent palette colours solid.
QString css(const QColor &color) { return color.name(QColor::HexArgb); }

// The colour is fixed in the label's own style sheet when it is made. A label in the body follows
// a scheme change because the whole body is built again, not because anything recolours it.
QLabel *label(const QString &text, int pixelSize, const QColor &color, QWidget *parent, bool bold = false)
{
    auto *l = new QLabel(parent);
    // Names and messages from outside are shown, never interpreted as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    if (bold)
        f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color:%1;background:transparent").arg(css(color)));
    return l;
}

// Takes no keyboard focus, so a click leaves the focus where it was, in the field or on the panel.
// The disabled colour is given for the prominent style alone.
QPushButton *button(const QString &text, bool prominent, const QuickLaunchPalette &p, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    if (prominent)
        b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:6px;"
                                        "padding:6px 14px;font-size:12px;font-weight:500}"
                                        "QPushButton:disabled{color:%3}")
                             .arg(css(p.primaryContrast), css(p.primary), css(p.tertiary)));
    else
        b->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:transparent;border:none;padding:6px 8px;"
                                        "font-size:12px}")
                             .arg(css(p.secondary)));
    return b;
}

// The size is in logical pixels, so 16 gives a 16 by 16 label on any screen. The parent's pixel
// ratio is handed to the drawing, so the parent must not be null.
QLabel *iconLabel(const QString &icon, int size, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setPixmap(QPixmap::fromImage(quickLaunchIcon(icon, size, color, parent->devicePixelRatioF())));
    l->setFixedSize(size, size);
    l->setStyleSheet(QStringLiteral("background:transparent"));
    return l;
}

// Past this a stored text is cut: the panel stays within its screen.
constexpr qsizetype maxExplanationLength = 600;
// A run of this many characters without a break may wrap anywhere.
constexpr int longestUnbrokenRun = 32;

QString recoveryTitle(const QuickLaunchRecording &recording)
{
    return recording.isPartial ? QStringLiteral("Interrupted recording") : QStringLiteral("Recording awaiting upload");
}

// The entry's own words when it has them, an empty text too.
QString recoveryExplanation(const QuickLaunchRecording &recording)
{
    // An interrupted recording is explained by its partial reason alone; an error message it may
    // also have is not shown here. The standard sentence stands in when the optional holds
    // nothing.
    if (recording.isPartial)
        return recording.partialReason.value_or(
            QStringLiteral("This recording was recovered after an unexpected interruption. It may be incomplete."));
    return recording.errorMessage.value_or(QStringLiteral("This recording is saved on this computer and awaiting upload."));
}

// A label wraps only at breaks: a long path or address in a message gets
// zero-width breaks so it wraps inside the panel instead of widening it.
QString wrappable(const QString &text)
{
    QString shown = text;
    // A text of exactly 600 code units stays whole; one of 601 keeps its first 600 and gains an
    // ellipsis. If the unit at index 599 is the first half of a pair, the cut moves to 599 so the
    // pair is dropped together.
    if (shown.size() > maxExplanationLength) {
        // Never half of a character made of two code units.
        const qsizetype cut = shown.at(maxExplanationLength - 1).isHighSurrogate() ? maxExplanationLength - 1
                                                                                    : maxExplanationLength;
        shown = shown.left(cut) + QChar(0x2026);
    }
    QString out;
    // Room for the text and one added break per 32 characters, which is the most the loop can
    // insert: 601 characters can gain at most 18.
    out.reserve(shown.size() + shown.size() / longestUnbrokenRun);
    int run = 0;
    for (const QChar c : shown) {
        // Any space starts the count again, so ordinary words pass through untouched. A run of 70
        // letters gets a zero-width break after the 32nd and the 64th, and the last 6 follow
        // without one.
        run = c.isSpace() ? 0 : run + 1;
        out += c;
        // When the 32nd unit is the first half of a pair, the break waits for the second half and
        // comes after 33 units. Put between the halves it would spoil the character.
        if (run >= longestUnbrokenRun && !c.isHighSurrogate()) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

} // namespace

// Fractions are cut, not rounded, and minutes do not roll over into hours: 125.9 gives 2:05 and
// 3725 gives 62:05. Negative, infinite and NaN lengths give 0:00; the finite check has to come
// before the cast, since casting such a value to an integer is undefined.
QString QuickLaunchView::durationText(double seconds)
{
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

QuickLaunchView::~QuickLaunchView() = default;

QuickLaunchView::QuickLaunchView(Dependencies dependencies, std::unique_ptr<QuickLaunchViewActions> actions,
                                 ColorScheme scheme, QWidget *parent)
    : QWidget(parent), m_deps(std::move(dependencies)), m_actions(std::move(actions)), m_palette(QuickLaunchPalette::of(scheme)), m_scheme(scheme)
{
    // Leaves the unpainted parts of the panel see-through, which is also why the widgets below
    // turn their own background filling off.
    setAttribute(Qt::WA_TranslucentBackground);
    // The panel itself must be able to hold the focus: when a mode hides the input row, rebuild()
    // moves the focus from the field to this widget.
    setFocusPolicy(Qt::StrongFocus);
    // Files and images dropped anywhere on the launcher are attached.
    setAcceptDrops(true);
    setFixedWidth(panelWidth);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_inputRow = new QWidget(this);
    auto *input = new QHBoxLayout(m_inputRow);
    input->setContentsMargins(16, 14, 16, 14);
    input->setSpacing(12);
    m_logo = new QLabel(m_inputRow);
    m_logo->setFixedSize(20, 24);
    m_logo->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    input->addWidget(m_logo, 0, Qt::AlignTop);
    // The indicators are optional twice over: the factory may be unset, and it may return null.
    // Later uses check the pointer for that reason.
    if (m_deps.makeIndicators) {
        m_indicators = m_deps.makeIndicators(m_inputRow);
        if (m_indicators)
            input->addWidget(m_indicators, 0, Qt::AlignTop);
    }
    m_field = new QuickLaunchTextField(m_inputRow);
    m_field->setAccessibleName(QStringLiteral("Search"));
    input->addWidget(m_field, 1);
    m_clear = new QToolButton(m_inputRow);
    m_clear->setAccessibleName(QStringLiteral("Clear"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setCursor(Qt::PointingHandCursor);
    input->addWidget(m_clear, 0, Qt::AlignTop);
    root->addWidget(m_inputRow);

    // The body is the part that changes. clearBody() empties its layout and rebuild() fills it
    // again, while the input row above keeps its widgets, and with them the cursor and focus of
    // the field.
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    root->addWidget(m_body);

    // The handlers below use this pointer without a null check, so the model must be set before
    // the view is made and stay alive while they can fire.
    QuickLaunchViewModel *model = m_deps.model;
    // Typing goes to the model, but text that rebuild() puts into the field must not come back as
    // a new query; the flag marks that case.
    connectGuarded(m_field, &QPlainTextEdit::textChanged, this, logger, "QuickLaunchView.textChanged", [this, model] {
        if (!m_syncingField)
            model->setQuery(m_field->toPlainText());
    });
    connectGuarded(m_field, &QuickLaunchTextField::moveRequested, this, logger, "QuickLaunchView.move",
                   [model](int delta) { model->moveSelection(delta); });
    connectGuarded(m_field, &QuickLaunchTextField::confirmRequested, this, logger, "QuickLaunchView.confirm",
                   [model] { model->confirmSelection(); });
    connectGuarded(m_field, &QuickLaunchTextField::escapeRequested, this, logger, "QuickLaunchView.escape",
                   [model] { model->escape(); });
    connectGuarded(m_field, &QuickLaunchTextField::imagesPasted, this, logger, "QuickLaunchView.paste",
                   [model](const std::vector<QImage> &images) { model->addImages(images); });
    // Clearing is done in the model, and the next rebuild empties the field from it. The focus
    // goes back to the field so that typing can go on.
    connectGuarded(m_clear, &QToolButton::clicked, this, logger, "QuickLaunchView.clear", [this, model] {
        model->clear();
        focusField();
    });
    // Model changes are queued rather than drawn at once. One action can change the model several
    // times, and the widget whose handler caused the change is still running at that point.
    connectGuarded(model, &QuickLaunchViewModel::changed, this, logger, "QuickLaunchView.modelChanged",
                   [this] { scheduleRefresh(); });
    connectGuarded(model, &QuickLaunchViewModel::notice, this, logger, "QuickLaunchView.notice",
                   [this](const QString &message) {
                       logger.notice(message);
                       if (m_deps.tellUser)
                           m_deps.tellUser(message);
                   });
    // One second matches the smallest step of the elapsed time shown. The timer is not started
    // here: rebuild() starts it when a recorder that is not idle is seen and stops it again at
    // idle.
    m_tick.setInterval(1000);
    connectGuarded(&m_tick, &QTimer::timeout, this, logger, "QuickLaunchView.tick", [this] { scheduleRefresh(); });
    // The palette goes first, as it dresses the lasting input row; rebuild() then colours the body
    // as it makes it. setColorScheme() keeps the same order.
    applyPalette();
    rebuild();
}

void QuickLaunchView::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    m_palette = QuickLaunchPalette::of(scheme);
    applyPalette();
    rebuild();
}

void QuickLaunchView::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    rebuild();
}

// Logo and icon are drawn as pixmaps with the colour baked in, so they must be drawn again when
// the scheme changes. This covers just the input row; callers follow it with rebuild() for the
// body.
void QuickLaunchView::applyPalette()
{
    const qreal scale = devicePixelRatioF();
    m_logo->setPixmap(QPixmap::fromImage(quickLaunchLogo(20, m_palette.secondary, scale)));
    m_field->setTextColor(m_palette.foreground, m_palette.tertiary);
    m_clear->setIcon(QIcon(QPixmap::fromImage(quickLaunchIcon(QStringLiteral("cancel-circle"), 14, m_palette.tertiary, scale))));
    m_clear->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;padding:7px 0 0 0}"));
}

void QuickLaunchView::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

void QuickLaunchView::injectImage(const QImage &image)
{
    m_deps.model->addImages({image});
}

// Folds many requests in one turn of the event loop into a single rebuild: the first sets the flag
// and queues the call, later ones return at once. With the view as the context object, Qt drops
// the queued call if the view is destroyed first.
void QuickLaunchView::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] { callSafely(logger, "QuickLaunchView.refresh", [this] { rebuild(); }); },
                              Qt::QueuedConnection);
}

// For callers that need the new content before they go on. A refresh already queued still runs
// afterwards and just builds the same content again.
void QuickLaunchView::refreshNow() { rebuild(); }

// The order matters to addRows(), which turns a selection index into a position in this list.
// Newest come first, and the stable sort keeps recordings with the same creation time in the order
// they are stored.
std::vector<QuickLaunchRecording> QuickLaunchView::partialRecordings() const
{
    std::vector<QuickLaunchRecording> out;
    for (const QuickLaunchRecording &r : m_actions->recordings())
        if (r.isPartial)
            out.push_back(r);
    std::stable_sort(out.begin(), out.end(),
                     [](const QuickLaunchRecording &a, const QuickLaunchRecording &b) { return a.createdAt > b.createdAt; });
    return out;
}

bool QuickLaunchView::hasStoredRecordings() const
{
    return QuickLaunchRecordingsSection::hasListedRecordings(m_actions->recordings());
}

void QuickLaunchView::clearBody()
{
    // These point into the widgets about to go. Cleared first, they cannot be left dangling when
    // the new content has no list or scroll area.
    m_list = nullptr;
    m_commandList = nullptr;
    m_scroll = nullptr;
    // Taking an item out of the layout does not delete its widget, so both are dealt with here.
    // The widget goes by deleteLater() because one of its own handlers may be running, and because
    // recoveryView() still has to move the player out of the old view before that view dies.
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone from the screen now, not at the next turn.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void QuickLaunchView::addDivider()
{
    auto *line = new QWidget(m_body);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1").arg(css(m_palette.divider)));
    m_bodyLayout->addWidget(line);
}

void QuickLaunchView::rebuild()
{
    // Cleared before the work starts, so a change signalled while the rebuild runs can queue
    // another one instead of being lost.
    m_refreshQueued = false;
    QuickLaunchViewModel &model = *m_deps.model;
    // Comes before anything is read from the model, because a recording that has just begun or
    // ended moves the selection back to the top. Read in the other order, the rows would be drawn
    // with the old selection.
    observeRecorder();
    const RecorderState recorder = m_lastRecorderState;
    // Also while paused: the end of a paused recording is seen too.
    if (recorder != RecorderState::idle && !m_tick.isActive())
        m_tick.start();
    else if (recorder == RecorderState::idle)
        m_tick.stop();
    // Zero means that no recording is on. The first rebuild that sees one stores the time, and
    // later rebuilds keep it, so the recording header gets the same origin each second although
    // its widget is new.
    if (recorder == RecorderState::idle)
        m_pulseOrigin = 0;
    else if (m_pulseOrigin == 0)
        m_pulseOrigin = QDateTime::currentMSecsSinceEpoch();

    // The field follows the model (a clear, a new panel) without echoing.
    if (m_field->toPlainText() != model.query()) {
        // setPlainText() emits textChanged before it returns. Without the flag that signal would
        // send the text back to the model as if it had been typed.
        m_syncingField = true;
        m_field->setPlainText(model.query());
        m_field->moveCursor(QTextCursor::End);
        m_syncingField = false;
    }
    m_field->setPlaceholder(model.placeholder());
    // Attachments count too: with an empty query but an image attached there is still something to
    // clear.
    m_clear->setVisible(!model.query().isEmpty() || model.hasAttachments());
    if (m_indicators)
        m_indicators->setVisible(!model.isComposerMode());

    clearBody();
    const Mode mode = model.mode();
    // Focus stays inside the panel when the field goes with its row, or the
    // window would lose activation and hide.
    const bool fieldHadFocus = m_field->hasFocus();
    // Has to happen before the row is hidden on the next line. The panel itself takes the
    // keyboard, and being a child of the same window it keeps that window active.
    if (mode != Mode::Search && fieldHadFocus)
        setFocus(Qt::OtherFocusReason);
    m_inputRow->setVisible(mode == Mode::Search);
    // The way back: when the search row returns and the panel itself holds the focus, the field
    // gets it again. Focus held by some other widget is left alone.
    if (mode == Mode::Search && !m_field->hasFocus() && hasFocus())
        focusField();
    if (mode == Mode::Offline) {
        m_bodyLayout->addWidget(offlineNotice());
    } else if (mode == Mode::MicrophonePermission) {
        m_bodyLayout->addWidget(microphonePrompt());
    }
    // Stays false when the selected recording has vanished or no longer opens in recovery. The
    // body is then left empty in this mode, and the player is stopped below.
    bool recovering = false;
    if (mode == Mode::Recovery) {
        for (const QuickLaunchRecording &r : m_actions->recordings())
            if (r.id == model.selectedRecordingId() && QuickLaunchRecordingsSection::opensRecovery(r)) {
                m_bodyLayout->addWidget(recoveryView(r));
                recovering = true;
            }
    }
    // Off the screen: the player stops and rewinds, and goes with its view.
    if (m_player && !recovering) {
        m_player->stopPlayback();
        m_player = nullptr;
        m_playerRecordingId.clear();
    }
    // Order down the panel: attachments, a failed recording start, then either the composer or the
    // rows. Each of the first two brings its own divider, and addRows() adds one only if it has
    // something to show.
    if (mode == Mode::Search) {
        if (model.hasAttachments()) {
            addDivider();
            m_bodyLayout->addWidget(attachmentStrip());
        }
        if (const auto &error = m_deps.dataSource->recordingStartError()) {
            addDivider();
            m_bodyLayout->addWidget(errorRow(*error));
        }
        // Without a sync check the launcher counts as synced. When it is not synced the sign-in
        // row takes the place of both results and composer, even if text or attachments are
        // waiting.
        const bool synced = m_deps.isSynced ? m_deps.isSynced() : true;
        // While composing, the rows are left out unless a recording is being controlled; its
        // commands then stay in reach above the composer bar.
        if (synced && model.isComposerMode()) {
            if (model.recordingCommandCount() > 0)
                addRows(false);
            m_bodyLayout->addWidget(composerBar());
        } else {
            addRows(!synced);
        }
    }
    // The new content shows now, not on the next turn: the window is sized
    // to it at once. Sized to the hidden content, a window whose input row
    // is hidden too (recovery, offline) would be unmapped for a turn and
    // lose the keyboard.
    for (int i = 0; i < m_bodyLayout->count(); ++i)
        if (QWidget *w = m_bodyLayout->itemAt(i)->widget();
            w && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            w->show();
    // The view's own layout places the body at the full width.
    adjustSize();
    // Sent after adjustSize(), so a listener that fits the window to the panel reads the final
    // size.
    Q_EMIT contentResized();
}

// Shows up to three groups in one scrolling column and gives every row its selection index. With 3
// recording commands and 2 interrupted recordings, indices 0 to 2 are the commands and 3 and 4 the
// recordings; the result rows start at the offset the model reports. The numbering must agree with
// the model, or the highlighted row and the confirmed row would differ.
void QuickLaunchView::addRows(bool signInOnly)
{
    QuickLaunchViewModel &model = *m_deps.model;
    const int selected = model.selectedIndex();
    const int c = model.recordingCommandCount();
    // The recording's controls are never highlighted while composing.
    const bool composing = model.isComposerMode();
    std::vector<Entry> commands;
    if (c > 0) {
        const bool paused = m_actions->recorderState() == RecorderState::paused;
        // Read at each rebuild; the one-second tick is what makes the shown time advance.
        const double duration = m_actions->recordingDuration();
        Entry head;
        head.kind = Entry::Kind::RecordingHeader;
        head.title = QStringLiteral("Recording");
        head.subtitle = durationText(duration);
        head.accessibleName = QStringLiteral("Elapsed recording time");
        head.paused = paused;
        head.pulseOrigin = m_pulseOrigin;
        head.steady = m_reduceMotion;
        commands.push_back(head);
        struct Command {
            QString title;
            QString icon;
            QString spoken;
        };
        // The order is fixed by performRecordingCommand(), which takes the position as the
        // command: 0 pauses or resumes, 1 stops, 2 deletes. Moving a row here means changing that
        // method as well.
        const Command rows[] = {
            {paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
             paused ? QStringLiteral("play") : QStringLiteral("pause"),
             paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording")},
            {QStringLiteral("Stop"), QStringLiteral("stop"), QStringLiteral("Stop recording")},
            {QStringLiteral("Delete"), QStringLiteral("trash"), QStringLiteral("Delete recording")},
        };
        for (int i = 0; i < 3; ++i) {
            Entry e = item(rows[i].title, std::nullopt, rows[i].icon, i, !composing && selected == i);
            e.style = Entry::Style::Command;
            e.accessibleName = rows[i].spoken;
            commands.push_back(e);
        }
    }
    std::vector<Entry> entries;
    bool showSection = false;
    std::optional<QString> focusedPartial;
    if (signInOnly) {
        // The sign-in row takes the first index after the recording's commands: 0 when there are
        // none, 3 when there are three.
        Entry e = item(QStringLiteral("Sign in to Zelm"), std::nullopt, QStringLiteral("login-square-02"), c,
                       selected == c);
        e.hint = QStringLiteral("Open");
        entries.push_back(e);
    } else {
        const auto partials = partialRecordings();
        showSection = hasStoredRecordings() && !composing;
        // Turns the shared index into a recording. With c = 3 and two interrupted recordings,
        // index 4 gives partials[1]; index 5 is past them and leaves no recording focused.
        if (selected >= c && selected < c + int(partials.size()))
            focusedPartial = partials[std::size_t(selected - c)].id;
        const std::vector<QuickLaunchResult> results = model.results();
        const int offset = model.resultSelectionOffset();
        // With no check supplied, capture counts as allowed. Otherwise the answer is asked for at
        // each rebuild, so a permission granted meanwhile shows at the next one.
        const bool captureAllowed = !m_deps.captureAvailable || m_deps.captureAvailable();
        // Position k in the results becomes index offset + k, for the row's own index and for the
        // highlight alike. With an offset of 5, the third result has index 7.
        auto row = [&](const QuickLaunchResult &r, int k) {
            Entry e = item(r.title, r.subtitle, r.icon, offset + k, selected == offset + k);
            e.titleHighlight = r.titleHighlight;
            e.subtitleHighlight = r.subtitleHighlight;
            const Type t = r.kind.type;
            if (m_deps.shortcutFor)
                e.shortcut = m_deps.shortcutFor(r);
            // The unread mark needs both a thread inside the result and a thread type. A thread
            // whose unread state is unknown counts as read.
            if (const QuickLaunchThread *thread = r.kind.as<QuickLaunchThread>();
                thread && (t == Type::Thread || t == Type::PinnedThread))
                e.unread = thread->isUnread.value_or(false);
            e.dimmed = (t == Type::CaptureFullScreen || t == Type::CaptureSelection) && !captureAllowed;
            e.linkSubtitle = r.id == QLatin1String("page-approvals");
            e.hint = t == Type::PinnedThread       ? QStringLiteral("Open pinned chat")
                     : t == Type::PinnedTask       ? QStringLiteral("Open pinned task")
                     : t == Type::RetryPinnedItems ? QStringLiteral("Reload pinned chats and tasks")
                                                   : QStringLiteral("Open");
            return e;
        };
        auto statusLine = [](const QString &title, const QString &spoken, bool progress) {
            Entry e = status(title);
            e.accessibleName = spoken;
            e.showsProgress = progress;
            return e;
        };
        // An empty query shows the grouped default menu; any other query shows a plain list of
        // matches below. With no results at all neither branch adds a row.
        if (!results.empty() && model.query().isEmpty()) {
            // The default menu: actions, the pinned section, more actions.
            const auto [leading, trailing] = m_deps.dataSource->defaultActionsAroundPinned();
            const auto pinned = m_deps.dataSource->pinnedSectionResults();
            entries.push_back(header(QStringLiteral("Actions")));
            // One counter runs through all three groups, because results() holds them end to end:
            // leading actions, pinned items, trailing actions. With 3 leading, 2 pinned and 2
            // trailing, k covers 0 to 2, 3 to 4 and 5 to 6. A change to the order on either side
            // must be made on both.
            int k = 0;
            for (; k < int(leading.size()); ++k)
                entries.push_back(row(results[k], k));
            entries.push_back(header(QStringLiteral("Pinned")));
            // Loading and empty lines come directly under the heading, where the items would be.
            // The refreshing line follows the items instead, since old items may still be shown
            // while they are fetched again. Status lines get no index, so they do not shift the
            // rows' numbering.
            const PinnedSectionPresentation p = m_deps.dataSource->pinnedSectionPresentation();
            if (p == PinnedSectionPresentation::Loading)
                entries.push_back(statusLine(QStringLiteral("Loading pinned items\u2026"),
                                             QStringLiteral("Loading pinned chats and tasks"), true));
            else if (p == PinnedSectionPresentation::Empty)
                entries.push_back(statusLine(QStringLiteral("No pinned chats or tasks"),
                                             QStringLiteral("No pinned chats or tasks"), false));
            for (int i = 0; i < int(pinned.size()) && k < int(results.size()); ++i, ++k)
                entries.push_back(row(results[k], k));
            if (p == PinnedSectionPresentation::Retrying)
                entries.push_back(statusLine(QStringLiteral("Refreshing pinned items\u2026"),
                                             QStringLiteral("Refreshing pinned chats and tasks"), true));
            // Without trailing actions the heading is left out too, so no empty group appears.
            if (!trailing.empty()) {
                entries.push_back(header(QStringLiteral("More Actions")));
                for (; k < int(results.size()); ++k)
                    entries.push_back(row(results[k], k));
            }
        } else if (!results.empty()) {
            if (m_deps.dataSource->sessionSearch().isSearching())
                entries.push_back(status(QStringLiteral("Searching your conversations\u2026")));
            for (int k = 0; k < int(results.size()); ++k) {
                // The heading goes in just before the first conversation match. It is an extra
                // entry in the list but not a result, so k, and with it the selection index, is
                // not moved by it.
                if (QuickLaunchViewModel::isFirstSessionResult(results, k))
                    entries.push_back(header(QStringLiteral("In your conversations")));
                entries.push_back(row(results[k], k));
            }
        }
    }
    // Leaves before the divider is added, so an empty launcher is just the input row. The list and
    // scroll pointers stay null from clearBody().
    if (commands.empty() && entries.empty() && !showSection)
        return;
    addDivider();
    // One scrolling column: the recording's controls, the recordings that
    // need the user, then the rows.
    auto *column = new QWidget;
    column->setAttribute(Qt::WA_TranslucentBackground);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    QuickLaunchViewModel *m = m_deps.model;
    // Used for the commands and for the results, so one click handler serves both and tells them
    // apart by index. That handler lives on after this method returns and therefore copies the
    // model pointer instead of using the locals.
    auto makeList = [&](std::vector<Entry> rows) {
        auto *list = new QuickLaunchRowList(column);
        list->setEntries(std::move(rows), m_palette);
        list->setAutoFillBackground(false);
        connectGuarded(list, &QuickLaunchRowList::activated, this, logger, "QuickLaunchView.rowClicked",
                       [this, m](int index) {
                           // A command clicked while composing runs without
                           // moving the selection.
                           if (index < m->recordingCommandCount()) {
                               if (!m->isComposerMode())
                                   m->setSelectedIndex(index);
                               performRecordingCommand(index);
                               return;
                           }
                           // The clicked row is selected first because confirmSelection() takes no
                           // index: it acts on whatever the model has selected.
                           m->setSelectedIndex(index);
                           m->confirmSelection();
                       });
        stack->addWidget(list);
        return list;
    };
    if (!commands.empty())
        m_commandList = makeList(std::move(commands));
    if (showSection) {
        if (m_commandList) {
            auto *line = new QWidget(column);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background:%1").arg(css(m_palette.divider)));
            stack->addWidget(line);
        }
        stack->addWidget(recordingsSection(focusedPartial));
    }
    if (!entries.empty())
        m_list = makeList(std::move(entries));
    m_scroll = new QScrollArea(m_body);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(thinScrollBarStyleSheet(m_palette.tertiary));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(column);
    // QScrollArea fills its widget's background by default; the panel's shows.
    column->setAutoFillBackground(false);
    // With the width fixed and the layout activated, the size hint and the lists' positions are
    // real numbers although nothing has been shown yet. The height and the scroll position below
    // are worked out from them.
    column->setFixedWidth(panelWidth);
    stack->activate();
    const int height = column->sizeHint().height();
    // A short column gets exactly its own height; a longer one stops at the limit and scrolls.
    m_scroll->setFixedHeight(std::min(height, maxListHeight));
    m_bodyLayout->addWidget(m_scroll);
    // The selected row stays in sight, centred when the list scrolls.
    for (QuickLaunchRowList *list : {m_commandList, m_list})
        if (list)
            if (const auto span = list->spanOf(model.selectedIndex()))
                m_scroll->verticalScrollBar()->setValue(list->y() + span->first + span->second / 2 -
                                                        m_scroll->height() / 2);
}

// Opening a recording only records its id in the model, and the view for it comes with the rebuild
// in recovery mode. The section is given all recordings and one fixed moment as the present, so
// its times move on when it is built again.
QWidget *QuickLaunchView::recordingsSection(const std::optional<QString> &focusedId)
{
    const std::vector<QuickLaunchRecording> all = m_actions->recordings();
    auto *section = new QuickLaunchRecordingsSectionView(all, focusedId, wallNow(), m_palette);
    QuickLaunchViewModel *model = m_deps.model;
    connectGuarded(section, &QuickLaunchRecordingsSectionView::openRecovery, this, logger,
                   "QuickLaunchView.openRecording", [model](const QString &id) { model->setSelectedRecordingId(id); });
    // Retry and discard act at once: the store's change redraws the rows.
    connectGuarded(section, &QuickLaunchRecordingsSectionView::retry, this, logger, "QuickLaunchView.retryRecording",
                   [this](const QString &id) {
                       m_actions->retryUpload(id);
                       scheduleRefresh();
                   });
    connectGuarded(section, &QuickLaunchRecordingsSectionView::discard, this, logger,
                   "QuickLaunchView.discardRecording", [this](const QString &id) {
                       m_actions->discardRecording(id);
                       scheduleRefresh();
                   });
    return section;
}

// Takes the time from the supplied scheduler when there is one, so the recordings list follows the
// same clock as the rest of the view's timing. The result is in UTC and cut to whole milliseconds.
QDateTime QuickLaunchView::wallNow() const
{
    const WallTime now = (m_deps.scheduler ? *m_deps.scheduler : Scheduler::system()).wallNow();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), Qt::UTC);
}

void QuickLaunchView::performRecordingCommand(int command)
{
    if (command == 0)
        m_actions->togglePause();
    else if (command == 1)
        m_actions->stopAndUpload();
    else if (command == 2) {
        // The question is about the running recording: one that ends while
        // it is open withdraws it, and an answer never reaches a later one.
        const std::uint64_t asked = m_recordingsEnded;
        // The number of ended recordings identifies the one being asked about. If 4 had ended when
        // the question opened and 5 have when it is answered, the answer is dropped, even though
        // another recording may be running by then.
        confirmThen(
            QStringLiteral("Delete recording?"), QStringLiteral("This recording will be permanently deleted."),
            [this, asked] {
                // Reads the recorder anew before comparing, since the recording may have ended
                // without a notice having reached the view yet.
                observeRecorder();
                if (asked != m_recordingsEnded || m_lastRecorderState == RecorderState::idle)
                    return;
                m_actions->cancelRecording();
                scheduleRefresh();
            },
            &m_recordingQuestion);
    }
    scheduleRefresh();
}

// For the owner to call when the recorder's state changes. Looking at once, not at the queued
// rebuild, closes an outdated delete question without delay.
void QuickLaunchView::recorderChanged()
{
    observeRecorder();
    scheduleRefresh();
}

// Compares the recorder with the state last seen and acts only on a step into or out of idle;
// pausing and resuming change nothing but the stored state. Safe to call repeatedly: a second call
// with the same state returns early. It runs from recorderChanged(), from each rebuild and before
// a delete is carried out.
void QuickLaunchView::observeRecorder()
{
    const RecorderState now = m_actions->recorderState();
    const bool wasIdle = m_lastRecorderState == RecorderState::idle;
    m_lastRecorderState = now;
    if ((now == RecorderState::idle) == wasIdle)
        return;
    // The recording's rows come first in the numbering, so an index kept across a start or an end
    // could point at another row. The top is selected in both cases.
    m_deps.model->setSelectedIndex(0);
    if (now != RecorderState::idle)
        return;
    // Counted before the question is rejected, so the number is already up to date for any answer
    // that follows. Rejecting finishes the box without its Delete button having been clicked, so
    // nothing is deleted.
    ++m_recordingsEnded;
    if (m_recordingQuestion)
        m_recordingQuestion->reject();
}

// Asks before deleting and runs onYes only after a clear yes. A supplied confirmDelete answers at
// once, and onYes then runs before this method returns; the built-in box returns immediately and
// answers later. Callers must work with both, so they may not rely on code after the call running
// before or after the answer.
void QuickLaunchView::confirmThen(const QString &title, const QString &text, std::function<void()> onYes,
                                  QPointer<QMessageBox> *question)
{
    if (m_deps.confirmDelete) {
        // The flag covers the whole time a question is up. It is lowered before onYes runs, so the
        // deletion itself already takes place outside the question.
        m_asking = true;
        const bool yes = m_deps.confirmDelete(window(), title, text);
        m_asking = false;
        if (yes)
            onYes();
        return;
    }
    // Not a nested loop: the panel may be torn down (a shortcut, a sign-out)
    // while the question is up, and then the answer goes nowhere.
    m_asking = true;
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *del = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    // Cancel is the default, so a stray Return does not delete.
    box->setDefaultButton(cancel);
    // Lets the caller withdraw the box later. The pointer is a QPointer and becomes null by itself
    // once the closed box is deleted.
    if (question)
        *question = box;
    connectGuarded(box, &QMessageBox::finished, this, logger, "QuickLaunchView.confirm",
                   [this, box, del, onYes = std::move(onYes)] {
                       m_asking = false;
                       // The button is compared, not the result code: Escape, closing the window
                       // and a withdrawn question all end up as anything but Delete.
                       if (box->clickedButton() == del)
                           onYes();
                   });
    box->open();
}

QWidget *QuickLaunchView::offlineNotice()
{
    auto *w = new QWidget(m_body);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    auto *logo = new QLabel(w);
    logo->setPixmap(QPixmap::fromImage(quickLaunchLogo(20, m_palette.secondary, devicePixelRatioF())));
    row->addWidget(logo);
    row->addWidget(iconLabel(QStringLiteral("wifi-off-01"), 16, m_palette.secondary, w));
    row->addWidget(label(QStringLiteral("You're offline"), 20, m_palette.secondary, w));
    row->addStretch(1);
    return w;
}

QWidget *QuickLaunchView::microphonePrompt()
{
    auto *w = new QWidget(m_body);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(16);
    col->addWidget(iconLabel(QStringLiteral("mic-off-01"), 32, m_palette.secondary, w), 0, Qt::AlignHCenter);
    col->addWidget(label(QStringLiteral("Microphone Access Required"), 15, m_palette.foreground, w, true), 0,
                   Qt::AlignHCenter);
    QLabel *message = label(QStringLiteral("Zelm needs microphone permission to record audio. Open this computer's "
                                           "sound settings to grant access."),
                            12, m_palette.secondary, w);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setContentsMargins(40, 0, 40, 0);
    col->addWidget(message);
    // Read once for the whole prompt. The button's text and what it does both use this value, so a
    // permission that changes while the prompt is up cannot make "Open Settings" start a
    // recording.
    const bool granted = m_actions->microphoneGranted();
    if (granted)
        col->addWidget(label(QStringLiteral("Microphone access granted"), 12, QColor(0x34, 0xc7, 0x59), w), 0,
                       Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    QPushButton *dismiss = button(QStringLiteral("Dismiss"), false, m_palette, w);
    buttons->addWidget(dismiss);
    QPushButton *go = button(granted ? QStringLiteral("Start Recording") : QStringLiteral("Open Settings"), true,
                             m_palette, w);
    buttons->addWidget(go);
    buttons->addStretch(1);
    col->addLayout(buttons);
    connectGuarded(dismiss, &QPushButton::clicked, this, logger, "QuickLaunchView.dismissMicrophone", [this] {
        m_actions->dismissMicrophonePermission();
    });
    connectGuarded(go, &QPushButton::clicked, this, logger, "QuickLaunchView.microphoneGo", [this, granted] {
        if (granted)
            m_actions->startRecordingAfterMicrophonePermission();
        else
            m_actions->openMicrophoneSettings();
    });
    return w;
}

// Builds the page for one stored recording: what happened, a player, and the choice to delete or
// upload. It is made again on each rebuild, so the player is the only part carried from one page
// to the next. Leaving the page means clearing the selected id in the model; the rebuild that
// follows takes the widgets away.
QWidget *QuickLaunchView::recoveryView(const QuickLaunchRecording &recording)
{
    auto *w = new QWidget(m_body);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(12);
    auto *top = new QHBoxLayout;
    QPushButton *back = button(QStringLiteral("Back"), false, m_palette, w);
    back->setIcon(QIcon(QPixmap::fromImage(
        quickLaunchIcon(QStringLiteral("arrow-left-01"), 12, m_palette.secondary, devicePixelRatioF()))));
    back->setObjectName(QStringLiteral("recovery.close"));
    top->addWidget(back);
    top->addStretch(1);
    col->addLayout(top);
    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(iconLabel(QStringLiteral("audio-wave-01"), 20, m_palette.secondary, w));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *title = label(recoveryTitle(recording), 15, m_palette.foreground, w, true);
    title->setObjectName(QStringLiteral("recovery.title"));
    texts->addWidget(title);
    texts->addWidget(label(recording.createdAt.toLocalTime().toString(QStringLiteral("d MMM yyyy, HH:mm")) +
                               QStringLiteral(" \u00B7 ") + durationText(recording.durationSeconds),
                           12, m_palette.secondary, w));
    head->addLayout(texts, 1);
    col->addLayout(head);
    const QString explanation = recoveryExplanation(recording);
    // The shown text may be cut and holds invisible breaks, so the full explanation is given
    // separately as the accessible name.
    QLabel *note = label(wrappable(explanation), 12, m_palette.secondary, w);
    note->setObjectName(QStringLiteral("recovery.explanation"));
    note->setAccessibleName(explanation);
    note->setWordWrap(true);
    // An empty explanation keeps no blank line.
    note->setVisible(!explanation.isEmpty());
    col->addWidget(note);
    // The same recording keeps its player (and position) across rebuilds.
    if (!m_player || m_playerRecordingId != recording.id) {
        if (m_player)
            m_player->stopPlayback();
        QuickLaunchRecoveryPlayerView::PlayerFactory make = m_deps.makePlayer;
        if (!make)
            make = QuickLaunchRecoveryPlayerView::openRecording;
        m_player = new QuickLaunchRecoveryPlayerView(recording.filePath, std::move(make),
                                                     m_deps.scheduler ? *m_deps.scheduler : Scheduler::system(),
                                                     m_palette, w);
        m_playerRecordingId = recording.id;
    } else {
        // Moves the player out of the old page, which is already waiting to be deleted and would
        // take the player with it. Changing the parent also hides a widget, hence the show() that
        // follows.
        m_player->setParent(w);
    }
    m_player->show();
    // The handlers keep this pointer instead of reading the member, which rebuild() sets to null
    // when the page is left.
    QuickLaunchRecoveryPlayerView *player = m_player;
    col->addWidget(player);
    col->addStretch(1);
    auto *actions = new QHBoxLayout;
    QPushButton *del = button(QStringLiteral("Delete"), false, m_palette, w);
    del->setObjectName(QStringLiteral("recovery.delete"));
    // The plain button style carries the secondary colour as text, so swapping that text for the
    // danger colour is enough. It depends on button() writing the colour with the same css()
    // helper.
    del->setStyleSheet(del->styleSheet().replace(css(m_palette.secondary), css(m_palette.danger)));
    actions->addWidget(del);
    actions->addStretch(1);
    QPushButton *upload = button(QStringLiteral("Upload"), true, m_palette, w);
    upload->setObjectName(QStringLiteral("recovery.upload"));
    // Uploading needs the file, not playback: a computer without a sound
    // output still uploads what was recovered.
    upload->setEnabled(!recording.filePath.isEmpty() && QFileInfo::exists(recording.filePath));
    actions->addWidget(upload);
    col->addLayout(actions);
    // The handlers run long after this call, when the reference to the recording may no longer be
    // valid; they hold a copy of the id.
    const QString id = recording.id;
    QuickLaunchViewModel *model = m_deps.model;
    // Playback stops before the id is cleared, so no sound goes on while the page is waiting to be
    // replaced.
    connectGuarded(back, &QPushButton::clicked, this, logger, "QuickLaunchView.recoveryBack", [this, model, player] {
        player->stopPlayback();
        model->setSelectedRecordingId(std::nullopt);
        focusField();
    });
    connectGuarded(upload, &QPushButton::clicked, this, logger, "QuickLaunchView.recoveryUpload", [this, model, id, player] {
        player->stopPlayback();
        model->setSelectedRecordingId(std::nullopt);
        m_actions->retryUpload(id);
    });
    // Escape is the close button's and Return the upload's, wherever the
    // keyboard focus is in the panel; a disabled upload ignores Return.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    connectGuarded(escape, &QShortcut::activated, this, logger, "QuickLaunchView.recoveryEscape", [back] { back->click(); });
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *returnKey = new QShortcut(QKeySequence(key), w);
        connectGuarded(returnKey, &QShortcut::activated, this, logger, "QuickLaunchView.recoveryReturn", [upload] {
            if (upload->isEnabled())
                upload->click();
        });
    }
    // Playback stops even if the answer is Cancel; the page and its player then stay. On Delete
    // the page is left first and the recording discarded after that.
    connectGuarded(del, &QPushButton::clicked, this, logger, "QuickLaunchView.recoveryDelete", [this, model, id, player] {
        player->stopPlayback();
        // Deleting a recording cannot be undone: asked first.
        confirmThen(QStringLiteral("Delete recording?"), QStringLiteral("This recording will be permanently deleted."),
                    [this, model, id] {
                        model->setSelectedRecordingId(std::nullopt);
                        m_actions->discardRecording(id);
                    });
    });
    return w;
}

// Lays the attachments out in one row, images before files. Both scroll bars are off, so the strip
// adds no bar to the panel; its height is fixed to that of the chips.
QWidget *QuickLaunchView::attachmentStrip()
{
    auto *scroll = new QScrollArea(m_body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent}"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget;
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    QuickLaunchViewModel *model = m_deps.model;
    // Wraps any content in a frame with a remove button. The id is copied into the handler,
    // because the attachment it belongs to is only a loop variable here; removal goes through the
    // model, whose change redraws the strip.
    auto chip = [&](const QUuid &id, QWidget *content) {
        auto *frame = new QWidget(strip);
        frame->setObjectName(QStringLiteral("chip"));
        frame->setStyleSheet(QStringLiteral("#chip{background:%1;border:1px solid %2;border-radius:8px}")
                                 .arg(css(m_palette.selection), css(m_palette.border)));
        auto *l = new QHBoxLayout(frame);
        l->setContentsMargins(6, 6, 4, 6);
        l->setSpacing(6);
        l->addWidget(content);
        auto *remove = new QToolButton(frame);
        remove->setAccessibleName(QStringLiteral("Remove attachment"));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setIcon(QIcon(QPixmap::fromImage(
            quickLaunchIcon(QStringLiteral("cancel-01"), 12, m_palette.tertiary, devicePixelRatioF()))));
        remove->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent}"));
        l->addWidget(remove, 0, Qt::AlignTop);
        connectGuarded(remove, &QToolButton::clicked, this, logger, "QuickLaunchView.removeAttachment",
                       [model, id] { model->removeAttachment(id); });
        row->addWidget(frame);
    };
    for (const QuickLaunchPastedImage &image : model->pastedImages()) {
        auto *thumb = new QLabel(strip);
        thumb->setPixmap(QPixmap::fromImage(image.image.scaled(QSize(48, 48) * devicePixelRatioF(), Qt::KeepAspectRatio,
                                                                Qt::SmoothTransformation)));
        thumb->setFixedSize(48, 48);
        thumb->setAlignment(Qt::AlignCenter);
        chip(image.id, thumb);
    }
    for (const QuickLaunchDroppedFile &file : model->droppedFiles()) {
        auto *box = new QWidget(strip);
        auto *l = new QHBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        l->addWidget(iconLabel(QStringLiteral("file-02"), 16, m_palette.secondary, box));
        QLabel *name = label(file.fileName, 12, m_palette.foreground, box);
        name->setMaximumWidth(180);
        // Cut in the middle so that both the start of the name and its extension stay readable.
        // The 180 pixels must match the label's maximum width above, or the text would be clipped
        // a second time.
        name->setText(name->fontMetrics().elidedText(file.fileName, Qt::ElideMiddle, 180));
        l->addWidget(name);
        chip(file.id, box);
    }
    row->addStretch(1);
    scroll->setWidget(strip);
    strip->setAutoFillBackground(false);
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(strip->sizeHint().height());
    return scroll;
}

QWidget *QuickLaunchView::errorRow(const QString &message)
{
    auto *w = new QWidget(m_body);
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(iconLabel(QStringLiteral("alert-circle"), 15, m_palette.danger, w));
    QLabel *text = label(message, 12, m_palette.danger, w);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    w->setAccessibleName(QStringLiteral("Recording could not start: ") + message);
    return w;
}

QWidget *QuickLaunchView::composerBar()
{
    QuickLaunchViewModel *model = m_deps.model;
    auto *w = new QWidget(m_body);
    auto *row = new QHBoxLayout(w);
    // The attachment strip brings its own bottom margin, so just 2 pixels are added below it.
    row->setContentsMargins(16, model->hasAttachments() ? 2 : 0, 16, 12);
    const qreal scale = devicePixelRatioF();
    auto *add = new QToolButton(w);
    add->setObjectName(QStringLiteral("composer.attach"));
    add->setAccessibleName(QStringLiteral("Attach files"));
    add->setToolTip(QStringLiteral("Attach files"));
    add->setFocusPolicy(Qt::NoFocus);
    add->setAutoRaise(true);
    add->setCursor(Qt::PointingHandCursor);
    add->setFixedSize(28, 28);
    add->setIconSize(QSize(16, 16));
    add->setIcon(QIcon(QPixmap::fromImage(quickLaunchIcon(QStringLiteral("attachment-01"), 16, m_palette.secondary, scale))));
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;border-radius:6px}"
                                      "QToolButton:hover{background:%1}"
                                      "QToolButton::menu-indicator{image:none}")
                           .arg(css(m_palette.selection)));
    // Owned by the button, so the menu is deleted together with the bar at the next rebuild.
    auto *menu = new QMenu(add);
    menu->setObjectName(QStringLiteral("composer.attachMenu"));
    // Capture needs the permission: read as the menu is built.
    const bool captureAllowed = !m_deps.captureAvailable || m_deps.captureAvailable();
    auto entry = [&](const QString &title, const char *icon) {
        QAction *a = menu->addAction(
            QIcon(QPixmap::fromImage(quickLaunchIcon(QString::fromLatin1(icon), 15, m_palette.foreground, scale))), title);
        return a;
    };
    QAction *full = entry(QStringLiteral("Capture Full Screen"), "camera-01");
    QAction *area = entry(QStringLiteral("Capture Selection"), "crop");
    full->setEnabled(captureAllowed);
    area->setEnabled(captureAllowed);
    menu->addSeparator();
    QAction *files = entry(QStringLiteral("Browse Files\u2026"), "folder-01");
    add->setMenu(menu);
    connectGuarded(files, &QAction::triggered, this, logger, "QuickLaunchView.addFiles", [this] { openFilePicker(); });
    connectGuarded(full, &QAction::triggered, this, logger, "QuickLaunchView.captureFull", [this] {
        m_actions->captureFullScreen();
    });
    connectGuarded(area, &QAction::triggered, this, logger, "QuickLaunchView.captureArea", [this] {
        m_actions->captureSelection();
    });
    row->addWidget(add);
    row->addStretch(1);
    // Read once as the bar is built; the model's change signal brings a new bar when the answer
    // changes. Colour and enabled state below both follow this value.
    const bool canSend = model->canSubmitComposer();
    auto *send = new QToolButton(w);
    send->setObjectName(QStringLiteral("composer.send"));
    send->setAccessibleName(QStringLiteral("Send"));
    send->setToolTip(QStringLiteral("Send"));
    send->setFocusPolicy(Qt::NoFocus);
    send->setCursor(Qt::PointingHandCursor);
    send->setFixedSize(32, 32);
    send->setIconSize(QSize(14, 14));
    QColor ink = m_palette.primaryContrast;
    QColor back = m_palette.primary;
    if (!canSend) {
        // The whole button faded: nothing to send yet.
        ink.setAlphaF(ink.alphaF() * 0.4);
        back.setAlphaF(back.alphaF() * 0.4);
    }
    send->setIcon(QIcon(QPixmap::fromImage(quickLaunchIcon(QStringLiteral("arrow-up-02"), 14, ink, scale))));
    send->setStyleSheet(QStringLiteral("QToolButton{border:none;border-radius:16px;background:%1}").arg(css(back)));
    send->setEnabled(canSend);
    connectGuarded(send, &QToolButton::clicked, this, logger, "QuickLaunchView.submit", [model] { model->submitComposer(); });
    row->addWidget(send);
    return w;
}

// Shows or hides the veil over the whole panel while a drag is above it. A repeated call with the
// same state does nothing, so the overlay is first created when a drag is accepted and then kept
// for later ones.
void QuickLaunchView::setDragTargeted(bool targeted)
{
    if (targeted == m_dragTargeted)
        return;
    m_dragTargeted = targeted;
    if (!m_dropOverlay) {
        m_dropOverlay = new QWidget(this);
        m_dropOverlay->setObjectName(QStringLiteral("composerDropOverlay"));
        // The veil lies over the whole panel, and mouse events must still reach the widgets
        // beneath it.
        m_dropOverlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_dropOverlay->setAttribute(Qt::WA_StyledBackground);
        (new QVBoxLayout(m_dropOverlay))->setSpacing(10);
    }
    // Rebuilt each time: the colours follow the scheme.
    QLayout *col = m_dropOverlay->layout();
    // Taking the item leaves the label alive, so it is deleted explicitly; for the stretches,
    // which have no widget, deleting null does nothing.
    while (QLayoutItem *old = col->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    auto *v = static_cast<QVBoxLayout *>(col);
    v->addStretch(1);
    v->addWidget(iconLabel(QStringLiteral("file-download"), 28, m_palette.secondary, m_dropOverlay), 0, Qt::AlignHCenter);
    QLabel *text = label(QStringLiteral("Drop files to attach"), 16, m_palette.secondary, m_dropOverlay);
    QFont f = text->font();
    f.setWeight(QFont::Medium);
    text->setFont(f);
    v->addWidget(text, 0, Qt::AlignHCenter);
    v->addStretch(1);
    QColor veil = m_palette.background;
    // 235 of 255 is about 92 percent, so the panel still shows faintly through the veil.
    veil.setAlpha(235);
    m_dropOverlay->setStyleSheet(QStringLiteral("#composerDropOverlay{background:%1;border-radius:12px}").arg(css(veil)));
    // At least 120 tall: a short launcher grows while a drag is over it.
    setMinimumHeight(targeted ? 120 : 0);
    // Matches the overlay to the present size. If the new minimum height makes the panel grow
    // afterwards, resizeEvent() stretches the overlay along with it.
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->setVisible(targeted);
    if (targeted)
        m_dropOverlay->raise();
    // The minimum height has just changed, so whoever sizes the window has to look again, both
    // when the drag arrives and when it leaves.
    Q_EMIT contentResized();
}

void QuickLaunchView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_dropOverlay)
        m_dropOverlay->setGeometry(rect());
}

namespace {

// A drag the launcher takes: local files (their extensions are checked on
// the drop), or an image without any file.
bool carriesAttachments(const QMimeData *mime)
{
    if (!mime)
        return false;
    const QList<QUrl> urls = mime->urls();
    // One local file among the addresses is enough. An image dragged from a web page has a remote
    // address, fails this test and is accepted through its image data below; a bare web link is
    // refused.
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl &u) { return u.isLocalFile(); }))
        return true;
    return mime->hasImage();
}

} // namespace

void QuickLaunchView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only where there is a composer to take them.
    if (m_deps.model->mode() != Mode::Search || !carriesAttachments(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Also records the decision: dragMoveEvent() answers later moves from this flag and does not
    // look at the data again.
    setDragTargeted(true);
}

void QuickLaunchView::dragMoveEvent(QDragMoveEvent *event)
{
    if (m_dragTargeted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void QuickLaunchView::dragLeaveEvent(QDragLeaveEvent *) { setDragTargeted(false); }

void QuickLaunchView::dropEvent(QDropEvent *event)
{
    // Done first, so the veil goes and the height is given back on each way out of this method, a
    // refused drop included.
    setDragTargeted(false);
    const QMimeData *mime = event->mimeData();
    if (!carriesAttachments(mime)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // A drag with files is taken by its files, never by an image it also
    // carries; files a drop does not accept are left out quietly.
    QStringList paths;
    // Addresses that are not local are passed over, so a mixed drag attaches its local files and
    // nothing else.
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (!paths.isEmpty()) {
        // Reading goes on in the background after the drop has been answered, so the program the
        // files came from is not kept waiting. The paths are copied, as the event's data does not
        // outlive this call.
        detach(readPicked(paths, true), logger, "QuickLaunchView::readDropped");
        return;
    }
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    // The cast gives a null image when the data cannot be read as one; nothing is added then.
    if (!image.isNull())
        m_deps.model->addImages({image});
}

void QuickLaunchView::openFilePicker()
{
    // Not a nested loop, for the same reason as the delete question.
    m_asking = true;
    auto *dialog = new QFileDialog(window(), QStringLiteral("Attach Files"));
    dialog->setObjectName(QStringLiteral("composer.filePicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Only what the launcher can send; the extensions in either case.
    QStringList patterns;
    // Both spellings are listed for desktops that match names by case: png gives *.png and *.PNG.
    // Sorting gives the filter a fixed order, whatever order the extensions come in.
    for (const QString &extension : allowedDropExtensions())
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    patterns.sort();
    dialog->setNameFilter(QStringLiteral("Supported files (%1)").arg(patterns.join(QLatin1Char(' '))));
    connectGuarded(dialog, &QFileDialog::finished, this, logger, "QuickLaunchView.filePicker", [this, dialog](int result) {
        // Runs for Cancel as well, so the flag is lowered and the field has the focus again
        // however the picker ends.
        m_asking = false;
        focusField();
        const QStringList paths = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
        if (!paths.isEmpty())
            detach(readPicked(paths, false), logger, "QuickLaunchView::readPicked");
    });
    dialog->open();
}

// Takes the paths by value because a coroutine outlives the call that started it; a reference
// would dangle after the first suspension. The flag for a drop is handed to the reader, which can
// then treat dropped and picked files differently.
QCoro::Task<void> QuickLaunchView::readPicked(QStringList paths, bool fromDrop)
{
    // Taken while the view surely exists. After the wait it tells whether the view is still there
    // without touching the view itself.
    const TaskLife life = m_guard.life();
    // The worker gets copies and not the view, as it runs on another thread where widgets must not
    // be used and may go on after the panel has closed.
    auto work = onWorker([paths, fromDrop] { return readAttachments(paths, maxAttachmentBytes, fromDrop); });
    ReadAttachments read = co_await work;
    // Must stay directly after the wait: each line below uses members, which are gone if the view
    // was destroyed while the files were being read.
    if (!life)
        co_return;
    // Images are passed first and files moved in after; when everything was refused, the model is
    // not called with empty lists.
    if (!read.images.empty() || !read.files.empty())
        m_deps.model->addAttachments(read.images, std::move(read.files));
    // The selection starts again at the top once they are attached.
    m_deps.model->setSelectedIndex(0);
    // Some files may be attached and others refused in the same call. The log gets just the
    // number, while the user is told the full message.
    if (!read.refused.empty()) {
        const QString message = refusedAttachmentsText(read.refused);
        logger.notice(QStringLiteral("%1 file(s) could not be attached").arg(read.refused.size()));
        if (m_deps.tellUser)
            m_deps.tellUser(message);
    }
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchView.cpp"
