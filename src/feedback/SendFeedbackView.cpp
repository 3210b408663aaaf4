/*
 * Runs the feedback form from typing to dismissal. Typed text, chosen files and pasted images
 * change a few fields, and refresh() and rebuildChips() redraw the widgets from them. Attachments
 * upload as soon as they are added and are matched by id when they finish, while a diagnostics
 * capture begins at the first show. submit() waits for that capture, sends the message with the
 * storage ids it has, then shows the thanks page and calls the dismiss callback. Coroutines hold a
 * life token from m_guard and test it after waiting, because the view may be gone by then.
 */
#include "feedback/SendFeedbackView.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClient.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "design/Appearance.h"
#include "design/DesignPalette.h"
#include "design/SemanticColors.h"
#include "design/ZelmSpinner.h"
#include "design/icons/ZelmIcon.h"
#include "design/icons/ZelmIconImage.h"
#include "feedback/FeedbackAttachmentChip.h"
#include "feedback/FeedbackAttachmentFile.h"
#include "feedback/FeedbackDeviceInfo.h"
#include "feedback/FeedbackKeyMonitor.h"
#include "feedback/FeedbackMimeType.h"
#include "feedback/FeedbackSubmission.h"
#include "feedback/FeedbackWidgets.h"
#include "feedback/RoundedBacking.h"
#include "feedback/ToggleOnClick.h"
#include "platform/HttpClient.h"

#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

using telemetry::Analytics;

QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    return FeedbackWidgets::systemFont(pixelSize, weight);
}

void setTextColor(QWidget *widget, const QColor &color) { FeedbackWidgets::setTextColor(widget, color); }

QLabel *makeLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    return FeedbackWidgets::makeLabel(text, pixelSize, weight, parent);
}

} // namespace

SendFeedbackView::Dependencies SendFeedbackView::Dependencies::standard()
{
    Dependencies deps;
    // A function rather than a reference, so convexClient() is called when a request needs it and
    // not when the dependencies are put together.
    deps.client = [] () -> realtime::ConvexClient & { return auth::convexClient(); };
    deps.http = &platform::HttpClient::shared();
    deps.scheduler = &Scheduler::system();
    deps.diagnostics = FeedbackDiagnosticsSource::system();
    deps.log = [](const QString &message, Analytics::LogLevel level, const Analytics::Metadata &metadata) {
        Analytics::shared().log(message, level, QStringLiteral("feedback"), metadata);
    };
    deps.pickFiles = FeedbackFilePicker::system();
    deps.appearance = &Appearance::shared();
    return deps;
}

SendFeedbackView::SendFeedbackView(std::function<void()> onDismiss, QWidget *parent)
    : SendFeedbackView(std::move(onDismiss), Dependencies::standard(), parent)
{
}

SendFeedbackView::SendFeedbackView(std::function<void()> onDismiss, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), m_onDismiss(std::move(onDismiss)), m_deps(std::move(dependencies))
{
    // The spinner, the chips and the timers dereference the scheduler without a test, so a null
    // one is replaced before the widgets are built.
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::system();
    setObjectName(QStringLiteral("send-feedback"));
    setFixedSize(contentWidth, contentHeight);
    // Without an appearance object the view keeps its initial scheme until setColorScheme() is
    // called.
    if (m_deps.appearance) {
        m_scheme = m_deps.appearance->colorScheme();
        connectGuarded(m_deps.appearance, &Appearance::colorSchemeChanged, this, logger,
                       "SendFeedbackView::colorSchemeChanged", [this](ColorScheme scheme) { setColorScheme(scheme); });
    }
    // The order matters: restyle() and refresh() use widgets that buildUi() creates.
    buildUi();
    restyle();
    refresh();
}

SendFeedbackView::~SendFeedbackView()
{
    // The monitor's callback calls into this view, so it goes first, while the members are still
    // intact.
    removeKeyMonitor();
}

// Builds both pages once; later changes only show, hide, enable or recolour these widgets, apart
// from the chips. The form must be added to m_pages before the success page, because refresh()
// selects them by index, 0 and 1.
void SendFeedbackView::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_pages = new QStackedLayout;
    root->addLayout(m_pages);

    // --- composer, divider, footer
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("form"));
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    auto *composer = new QWidget(form);
    auto *column = new QVBoxLayout(composer);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);

    m_description = makeLabel(
        QStringLiteral("Share what's on your mind — bugs, feature requests, anything we should know."), 12,
        QFont::Normal, composer);
    m_description->setWordWrap(true);
    column->addWidget(m_description);

    auto *backing = new RoundedBacking(composer);
    m_editorFrame = backing;
    auto *editorLayout = new QVBoxLayout(backing);
    // With the document's own margin of 4 the text and the placeholder start
    // 7 from the sides and 8 from the top.
    editorLayout->setContentsMargins(3, 4, 3, 4);
    m_editor = new QPlainTextEdit(backing);
    m_editor->setObjectName(QStringLiteral("message"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(systemFont(13));
    m_editor->setPlaceholderText(QStringLiteral("How can we improve?"));
    m_editor->document()->setDocumentMargin(4);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    // Tab moves on to the next control instead of typing a tab character, so the form can be
    // worked from the keyboard.
    m_editor->setTabChangesFocus(true);
    editorLayout->addWidget(m_editor);
    column->addWidget(backing, 1);
    // Each edit runs refresh(), which is how Send becomes enabled with the first character that is
    // not blank.
    connectGuarded(m_editor, &QPlainTextEdit::textChanged, this, logger, "SendFeedbackView::textChanged",
                   [this] { refresh(); });

    // Attachments section.
    auto *section = new QVBoxLayout;
    section->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_attachmentsTitle = makeLabel(QStringLiteral("Attachments"), 11, QFont::Medium, composer);
    header->addWidget(m_attachmentsTitle, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_chooseButton = new QToolButton(composer);
    m_chooseButton->setObjectName(QStringLiteral("chooseFiles"));
    m_chooseButton->setText(QStringLiteral("Choose files…"));
    m_chooseButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_chooseButton->setAutoRaise(true);
    m_chooseButton->setIconSize(QSize(16, 16));
    m_chooseButton->setFont(systemFont(11));
    m_chooseButton->setCursor(Qt::PointingHandCursor);
    connectGuarded(m_chooseButton, &QToolButton::clicked, this, logger, "SendFeedbackView::chooseFiles",
                   [this] { presentFilePicker(); });
    header->addWidget(m_chooseButton, 0, Qt::AlignVCenter);
    section->addLayout(header);

    m_hint = makeLabel(QStringLiteral("Drop, paste (Ctrl+V), or choose files."), 11, QFont::Normal, composer);
    section->addWidget(m_hint);

    m_chipScroll = new QScrollArea(composer);
    m_chipScroll->setObjectName(QStringLiteral("attachmentRow"));
    m_chipScroll->setFrameShape(QFrame::NoFrame);
    m_chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipScroll->setFixedHeight(28);
    m_chipScroll->setWidgetResizable(true);
    m_chipScroll->viewport()->setAutoFillBackground(false);
    // Has no parent here; setWidget() below hands it to the scroll area, which then owns it.
    m_chipRow = new QWidget;
    m_chipRow->setAutoFillBackground(false);
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(6);
    m_chipScroll->setWidget(m_chipRow);
    section->addWidget(m_chipScroll);
    column->addLayout(section);

    // The diagnostics checkbox with its wrapping label.
    auto *logsRow = new QHBoxLayout;
    logsRow->setSpacing(6);
    m_includeLogsBox = new QCheckBox(composer);
    m_includeLogsBox->setObjectName(QStringLiteral("includeLogs"));
    m_includeLogsBox->setChecked(m_includeLogs);
    connectGuarded(m_includeLogsBox, &QCheckBox::toggled, this, logger, "SendFeedbackView::includeLogs",
                   [this](bool on) { setIncludeLogs(on); });
    logsRow->addWidget(m_includeLogsBox, 0, Qt::AlignTop);
    m_includeLogsLabel = makeLabel(
        QStringLiteral("Attach a recent diagnostics bundle (app logs + crash reports) to help with debugging."), 11,
        QFont::Normal, composer);
    m_includeLogsLabel->setWordWrap(true);
    m_includeLogsLabel->installEventFilter(new ToggleOnClick(m_includeLogsBox, m_includeLogsLabel));
    // The checkbox has no text of its own, because QCheckBox cannot wrap it, so assistive tools
    // need the name set here.
    m_includeLogsBox->setAccessibleName(m_includeLogsLabel->text());
    logsRow->addWidget(m_includeLogsLabel, 1);
    column->addLayout(logsRow);

    m_error = makeLabel({}, 12, QFont::Normal, composer);
    m_error->setObjectName(QStringLiteral("errorMessage"));
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    formLayout->addWidget(composer, 1);

    m_divider = new QWidget(form);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    formLayout->addWidget(m_divider);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->setSpacing(8);
    footer->addStretch(1);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), form);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    // Inside a dialog an auto-default button takes over the default role when focused, and Return
    // would then press Cancel instead of Send.
    m_cancelButton->setAutoDefault(false);
    connectGuarded(m_cancelButton, &QPushButton::clicked, this, logger, "SendFeedbackView::cancel", [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    footer->addWidget(m_cancelButton);
    m_sendButton = new QPushButton(QStringLiteral("Send"), form);
    m_sendButton->setObjectName(QStringLiteral("send"));
    m_sendButton->setDefault(true);
    m_sendButton->setMinimumWidth(50);
    connectGuarded(m_sendButton, &QPushButton::clicked, this, logger, "SendFeedbackView::send",
                   [this] { startSubmit(); });
    footer->addWidget(m_sendButton);
    m_sendProgress = new QWidget(form);
    m_sendProgress->setObjectName(QStringLiteral("sendProgress"));
    // The same 50 as the minimum width of Send, since refresh() shows one or the other in this
    // place.
    m_sendProgress->setFixedWidth(50);
    auto *progressLayout = new QHBoxLayout(m_sendProgress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(new ZelmSpinner(16, true, std::nullopt, *m_deps.scheduler, m_sendProgress), 0,
                              Qt::AlignCenter);
    footer->addWidget(m_sendProgress);
    formLayout->addLayout(footer);

    // Escape cancels; Return sends unless the editor takes it as a new line.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connectGuarded(escape, &QShortcut::activated, this, logger, "SendFeedbackView::escape", [this] {
        // Once the feedback is taken Escape does nothing, as submit() calls m_onDismiss itself
        // after the pause. Before that, even while sending, it dismisses.
        if (m_onDismiss && !m_didSubmit)
            m_onDismiss();
    });
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs a
    // shortcut.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *send = new QShortcut(QKeySequence(key), this);
        send->setContext(Qt::WidgetWithChildrenShortcut);
        connectGuarded(send, &QShortcut::activated, this, logger, "SendFeedbackView::returnKey", [this] {
            // A shortcut does not go through the button, so the button's state is tested here; it
            // is hidden while a submission runs.
            if (m_sendButton->isEnabled() && m_sendButton->isVisible())
                startSubmit();
        });
    }

    m_pages->addWidget(form);

    // --- success
    auto *success = new QWidget(this);
    success->setObjectName(QStringLiteral("success"));
    auto *successLayout = new QVBoxLayout(success);
    successLayout->setContentsMargins(24, 0, 24, 0);
    successLayout->setSpacing(12);
    successLayout->addStretch(1);
    m_successIcon = new ZelmIcon("checkmark-circle-02", 40, std::nullopt, std::nullopt, success);
    m_successIcon->setFixedSize(40, 40);
    successLayout->addWidget(m_successIcon, 0, Qt::AlignHCenter);
    m_successTitle = makeLabel(QStringLiteral("Thanks!"), 16, QFont::DemiBold, success);
    successLayout->addWidget(m_successTitle, 0, Qt::AlignHCenter);
    m_successText = makeLabel(QStringLiteral("Your feedback has been submitted."), 12, QFont::Normal, success);
    m_successText->setWordWrap(true);
    m_successText->setAlignment(Qt::AlignHCenter);
    successLayout->addWidget(m_successText);
    successLayout->addStretch(1);
    m_pages->addWidget(success);
}

void SendFeedbackView::setColorScheme(ColorScheme scheme)
{
    // An unchanged scheme must not cost a rebuild of the chips.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    restyle();
    // Chips receive the scheme when constructed, so new ones are needed to show the new colours.
    rebuildChips();
}

// Resolves the colours for m_scheme and writes them into the palettes. It can be run again at each
// scheme change, since it starts from a widget's current palette and overwrites the same roles.
void SendFeedbackView::restyle()
{
    namespace C = SemanticColors;
    const auto c = [this](const DynamicColor &color) { return color.resolve(m_scheme); };
    // Comes before the rest: child widgets inherit from this palette, and the checkbox palette
    // further down starts as a copy of it.
    setPalette(designPalette(m_scheme));
    setAutoFillBackground(true);

    setTextColor(m_description, c(C::secondaryForeground()));
    setTextColor(m_attachmentsTitle, c(C::secondaryForeground()));
    setTextColor(m_hint, c(C::tertiaryForeground()));
    setTextColor(m_includeLogsLabel, c(C::secondaryForeground()));
    setTextColor(m_error, c(C::danger()));
    setTextColor(m_successIcon, c(C::success()));
    setTextColor(m_successText, c(C::secondaryForeground()));
    setTextColor(m_chooseButton, c(C::accent()));
    // Made after the button's text colour is set, because the icon is produced from the button's
    // palette.
    m_chooseButton->setIcon(ZelmIconImage::templateIcon("attachment-01", 16, m_chooseButton->palette()));

    // The cast holds because buildUi() stores a RoundedBacking in m_editorFrame.
    auto *backing = static_cast<RoundedBacking *>(m_editorFrame);
    backing->fill = c(C::background());
    backing->stroke = c(C::divider());
    // The colours are plain fields, so changing them does not by itself cause a repaint.
    backing->update();
    QPalette editor = m_editor->palette();
    // The editor's own background is made transparent so that the rounded backing behind it shows
    // through.
    editor.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(editor);

    // Styles draw the box's outline a shade darker than the window colour,
    // which vanishes on a dark background.
    QPalette box = palette();
    if (m_scheme == ColorScheme::dark)
        box.setColor(QPalette::Window, c(C::tertiaryForeground()));
    m_includeLogsBox->setPalette(box);

    QPalette divider = m_divider->palette();
    divider.setColor(QPalette::Window, c(C::divider()));
    m_divider->setPalette(divider);

    // The default button in the accent colour, as the platform draws it.
    QPalette send = m_sendButton->palette();
    // The Disabled group is not touched, so Send keeps the style's dimmed look while canSubmit()
    // is false.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        send.setColor(group, QPalette::Button, c(C::primary()));
        send.setColor(group, QPalette::ButtonText, c(C::primaryContrast()));
    }
    m_sendButton->setPalette(send);
}

// Brings visibility, enabled state and the error text in line with the fields. Code that changes
// m_isSubmitting, m_didSubmit, m_errorMessage or m_attachments has to call this or rebuildChips(),
// which ends with it.
void SendFeedbackView::refresh()
{
    const bool busy = m_isSubmitting || m_didSubmit;
    m_pages->setCurrentIndex(m_didSubmit ? 1 : 0);
    m_includeLogsBox->setEnabled(!busy);
    m_includeLogsLabel->setEnabled(!busy);
    m_chooseButton->setEnabled(!busy);
    // The hint and the chip row take turns: with no attachments the hint shows, and from the first
    // one on the row does.
    m_hint->setVisible(m_attachments.empty());
    m_chipScroll->setVisible(!m_attachments.empty());
    m_error->setVisible(m_errorMessage.has_value());
    m_error->setText(m_errorMessage.value_or(QString()));
    m_sendButton->setVisible(!m_isSubmitting);
    m_sendProgress->setVisible(m_isSubmitting);
    m_sendButton->setEnabled(canSubmit());
}

// Replaces the whole row instead of updating single chips, since a chip gets its attachment, the
// scheme and whether a submission is running at construction. That is why submit() calls this and
// not just refresh() when m_isSubmitting changes on the way in and after a failure.
void SendFeedbackView::rebuildChips()
{
    // takeAt() passes on the layout item but not its widget, so both are released here. The
    // stretch at the end is an item without a widget.
    while (QLayoutItem *item = m_chipLayout->takeAt(0)) {
        // Deferred deletion matters: removeAttachment() can be running from this very chip's
        // callback, and deleting the chip at once would destroy it under its own call.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const FeedbackAttachment &attachment : m_attachments) {
        // The callback keeps its own copy of the id, because the vector element may move or be
        // erased before the chip is used.
        const QString id = attachment.id;
        auto *chip = new FeedbackAttachmentChip(attachment, m_scheme, *m_deps.scheduler, !m_isSubmitting,
                                                [this, id] { removeAttachment(id); }, m_chipRow);
        m_chipLayout->addWidget(chip);
    }
    // Takes up the space left over, so the chips stay together at the leading edge.
    m_chipLayout->addStretch(1);
    refresh();
}

QString SendFeedbackView::message() const
{
    return m_editor->toPlainText();
}

void SendFeedbackView::setMessage(const QString &message)
{
    // Replacing the text emits textChanged, so refresh() runs without a call here.
    m_editor->setPlainText(message);
}

void SendFeedbackView::setIncludeLogs(bool include)
{
    m_includeLogs = include;
    // The checkbox's toggled signal leads back into this method, and the comparison ends the loop.
    // With the box ticked, setIncludeLogs(false) unticks it, the signal calls again with false,
    // and the box already matches.
    if (m_includeLogsBox->isChecked() != include)
        m_includeLogsBox->setChecked(include);
}

bool SendFeedbackView::hasUploadingAttachment() const
{
    return std::any_of(m_attachments.begin(), m_attachments.end(),
                       [](const FeedbackAttachment &a) { return a.state == FeedbackAttachment::State::uploading; });
}

bool SendFeedbackView::canSubmit() const
{
    // An attachment still uploading blocks sending, but a failed one does not; submit() leaves it
    // out.
    return !trimmedMessage().isEmpty() && !m_isSubmitting && !m_didSubmit && !hasUploadingAttachment();
}

void SendFeedbackView::enqueueAttachment(const QByteArray &data, const QString &fileName, const QString &mimeType)
{
    // The limit itself is allowed: with a maximum of 1000 bytes, 1000 pass and 1001 are refused.
    // Nothing is added to the list for a refused attachment.
    if (data.size() > m_deps.maxAttachmentBytes) {
        m_errorMessage = QStringLiteral("Couldn't read ") + fileName + QStringLiteral(": ") +
                         FeedbackAttachmentFile::tooLargeText(m_deps.maxAttachmentBytes);
        refresh();
        return;
    }
    // The upload finds its entry again by this id. A position would not do, since entries can be
    // removed while the upload runs.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The entry goes in before the upload starts, so the finished upload has something to mark and
    // canSubmit() is already false.
    m_attachments.push_back(FeedbackAttachment{id, fileName, FeedbackAttachment::State::uploading, std::nullopt});
    rebuildChips();
    startUpload(id, data, mimeType);
}

QCoro::Task<void> SendFeedbackView::addAttachment(QUrl url)
{
    return addAttachments({std::move(url)});
}

QCoro::Task<void> SendFeedbackView::addAttachments(QList<QUrl> urls)
{
    const TaskLife life = m_guard.life();
    // Copied so that the work on the other thread does not read the view's members.
    const qint64 cap = m_deps.maxAttachmentBytes;
    for (const QUrl &url : urls) {
        const QString name = QFileInfo(url.path()).fileName();
        FeedbackAttachmentFile::Read read;
        if (!url.isLocalFile()) {
            read.error = QStringLiteral("Only files on this computer can be attached.");
        } else {
            // The files are read one after another, off the main thread, so the attachments keep
            // the order of the list and the window stays responsive.
            auto work = onWorker([path = url.toLocalFile(), cap] { return FeedbackAttachmentFile::read(path, cap); });
            read = co_await work;
            // The view can be closed during the read; from here on members are used again, so this
            // test must come first.
            if (!life)
                co_return;
        }
        if (read.error) {
            m_errorMessage = QStringLiteral("Couldn't read ") + name + QStringLiteral(": ") + *read.error;
            refresh();
            // One unreadable file does not stop the ones after it. The message stays on show while
            // the others are added.
            continue;
        }
        enqueueAttachment(read.data, name, mimeType(read.data, name));
    }
}

void SendFeedbackView::removeAttachment(const QString &id)
{
    // An upload still running for this entry is not stopped. When it ends, it finds no entry with
    // its id and the result is not used.
    std::erase_if(m_attachments, [&](const FeedbackAttachment &a) { return a.id == id; });
    rebuildChips();
}

void SendFeedbackView::markAttachmentFailed(const QString &id)
{
    // The id may have no entry any more if the user removed the chip during the upload; then
    // nothing changes.
    for (FeedbackAttachment &attachment : m_attachments) {
        if (attachment.id == id) {
            attachment.state = FeedbackAttachment::State::failed;
            rebuildChips();
            return;
        }
    }
}

void SendFeedbackView::presentFilePicker()
{
    // Refuses a second picker while one is open, and any picker during or after a submission.
    if (m_isFilePickerPresented || !m_deps.pickFiles || m_isSubmitting || m_didSubmit)
        return;
    m_isFilePickerPresented = true;
    // The answer may come after the view is closed, so the callback holds a pointer that becomes
    // null with it.
    QPointer<SendFeedbackView> self(this);
    m_deps.pickFiles(this, [self](QList<QUrl> urls, std::optional<QString> error) {
        if (!self)
            return;
        // Reset before the outcome is looked at, so that an error or an empty choice also lets the
        // picker open again.
        self->m_isFilePickerPresented = false;
        if (error) {
            self->m_errorMessage = QStringLiteral("Couldn't read file: ") + *error;
            self->refresh();
            return;
        }
        // No files and no error means there is nothing to add, so no coroutine is started.
        if (!urls.isEmpty())
            detach(self->addAttachments(std::move(urls)), logger, "feedback add files");
    });
}

void SendFeedbackView::installKeyMonitor()
{
    // Showing the view again must not add a second monitor, which would handle one key press
    // twice.
    if (m_keyMonitor)
        return;
    m_keyMonitor = new FeedbackKeyMonitor(
        [this](QObject *receiver, QKeyEvent *event) { return handleKeyEvent(receiver, event); }, this);
}

void SendFeedbackView::removeKeyMonitor()
{
    // Clears the field before deleting, so hideEvent() followed by the destructor is fine: the
    // second call deletes null, which does nothing.
    delete std::exchange(m_keyMonitor, nullptr);
}

// Returns true when the key was dealt with here. The submit key counts as dealt with even if
// submit() then declines, for instance because the message is blank.
bool SendFeedbackView::handleKeyEvent(QObject *receiver, QKeyEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(receiver);
    // Only the keys of this view's own window titled "Send Feedback".
    if (!widget || widget->window() != window() || window()->windowTitle() != QLatin1String(windowTitle))
        return false;
    if (FeedbackKeyboardShortcut::isSubmit(event->key(), event->modifiers())) {
        startSubmit();
        return true;
    }
    if (!FeedbackKeyboardShortcut::isPaste(event->key(), event->modifiers()))
        return false;
    if (m_didSubmit)
        return false;
    // False comes back when the clipboard holds neither local files nor a PNG or TIFF image, as
    // with copied text, so the key is reported as not handled.
    return handlePaste();
}

// Tries the clipboard's contents in a fixed order: local files, then PNG data, then TIFF data. The
// first kind found is used and the rest ignored, so one paste does not attach the same thing in
// several forms.
bool SendFeedbackView::handlePaste()
{
    const QMimeData *pasted = QGuiApplication::clipboard()->mimeData();
    if (!pasted)
        return false;
    QList<QUrl> files;
    for (const QUrl &url : pasted->urls()) {
        // Web addresses are passed over. An image copied with both a remote address and PNG data
        // therefore ends up attached as PNG.
        if (url.isLocalFile())
            files << url;
    }
    if (!files.isEmpty()) {
        detach(addAttachments(std::move(files)), logger, "feedback paste files");
        return true;
    }
    // Whole seconds since the epoch go into the name: a clock at 1700000000.9 s gives
    // "screenshot-1700000000.png".
    const QString seconds = QString::number(
        std::chrono::duration_cast<std::chrono::seconds>(m_deps.scheduler->wallNow().time_since_epoch()).count());
    const QString pngName = QStringLiteral("screenshot-") + seconds + QStringLiteral(".png");
    const QByteArray png = pasted->data(QStringLiteral("image/png"));
    if (!png.isEmpty()) {
        enqueueAttachment(png, pngName, QStringLiteral("image/png"));
        return true;
    }
    const QByteArray tiff = pasted->data(QStringLiteral("image/tiff"));
    if (!tiff.isEmpty()) {
        const QImage image = QImage::fromData(tiff);
        QByteArray encoded;
        QBuffer buffer(&encoded);
        // Re-encodes the TIFF as PNG. If decoding, opening the buffer or saving fails, or nothing
        // was written, the original TIFF bytes are attached under a .tiff name instead.
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
            !encoded.isEmpty())
            enqueueAttachment(encoded, pngName, QStringLiteral("image/png"));
        else
            enqueueAttachment(tiff, QStringLiteral("screenshot-") + seconds + QStringLiteral(".tiff"),
                              QStringLiteral("image/tiff"));
        return true;
    }
    return false;
}

void SendFeedbackView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer below is not cancelled when the view closes, so it must not hold a plain pointer
    // to the editor.
    QPointer<QPlainTextEdit> editor(m_editor);
    m_deps.scheduler->schedule(std::chrono::milliseconds(50), [editor] {
        if (editor)
            editor->setFocus(Qt::OtherFocusReason);
    });
    installKeyMonitor();
    // The monitor comes back at each show, but the capture starts only with the first, which gives
    // it time to run while the user is typing.
    if (!m_shownOnce) {
        m_shownOnce = true;
        startDiagnosticsCapture();
    }
}

void SendFeedbackView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden view must not go on handling keys; showEvent() installs a new monitor.
    removeKeyMonitor();
}

// The references need to last only for this call: uploadAttachment() takes its parameters by
// value, so the coroutine keeps its own copies.
void SendFeedbackView::startUpload(const QString &id, const QByteArray &data, const QString &mimeType)
{
    detach(uploadAttachment(id, data, mimeType), logger, "feedback attachment upload");
}

void SendFeedbackView::startSubmit()
{
    detach(submit(), logger, "feedback submit");
}

void SendFeedbackView::log(const QString &message, Analytics::LogLevel level, const QString &error)
{
    // Logging is optional, so without a sink the message is dropped.
    if (m_deps.log)
        m_deps.log(message, level, Analytics::Metadata{{QStringLiteral("error"), error}});
}

QString SendFeedbackView::mimeType(const QByteArray &data, const std::optional<QString> &fileName)
{
    return FeedbackMimeType::of(data, fileName);
}

api::FeedbackMutationsSubmitFeedbackDeviceInfo SendFeedbackView::makeDeviceInfo()
{
    return FeedbackDeviceInfo::current();
}

void SendFeedbackView::startDiagnosticsCapture()
{
    // Called from showEvent() and again from submit(), and hasStarted() keeps it to a single
    // capture. Without a client or a diagnostics source nothing starts, and submit() tests
    // result() for that case.
    if (m_diagnostics.hasStarted() || !m_deps.client || !m_deps.diagnostics)
        return;
    m_diagnostics.start(m_deps.client(), *m_deps.scheduler, m_deps.diagnostics, m_deps.reporterTimeout, m_deps.log);
}

QCoro::Task<std::optional<QString>> SendFeedbackView::uploadDiagnosticsBlob(PreparedDiagnostics prepared)
{
    const TaskLife life = m_guard.life();
    realtime::ConvexClient &client = m_deps.client();
    // The life token ends the upload when the view goes away.
    auto upload = FeedbackSubmission::upload(&client, m_deps.http, *m_deps.scheduler, m_deps.uploadLimit, life.token(),
                                             std::move(prepared.data), std::move(prepared.contentType));
    const FeedbackSubmission::Upload result = co_await upload;
    // log() uses members, so a failure is logged only while the view lives. The storage id is a
    // local copy and can be returned either way; it is empty after a failure.
    if (result.failure && life)
        log(QStringLiteral("macOS feedback logs upload failed"), Analytics::LogLevel::Warn,
            describeFailure(result.failure));
    std::optional<QString> storageId = result.storageId;
    co_return storageId;
}

QCoro::Task<void> SendFeedbackView::uploadAttachment(QString attachmentId, QByteArray data, QString mimeType)
{
    const TaskLife life = m_guard.life();
    realtime::ConvexClient &client = m_deps.client();
    auto upload = FeedbackSubmission::upload(&client, m_deps.http, *m_deps.scheduler, m_deps.uploadLimit, life.token(),
                                             std::move(data), std::move(mimeType));
    const FeedbackSubmission::Upload result = co_await upload;
    if (!life)
        co_return;
    const std::optional<QString> &storageId = result.storageId;
    if (result.failure)
        log(QStringLiteral("macOS feedback attachment upload failed"), Analytics::LogLevel::Warn,
            describeFailure(result.failure));
    // An id can be missing without a failure, when the address is refused or the post gets a
    // status other than 200. The chip is then marked failed with nothing logged.
    if (!storageId) {
        markAttachmentFailed(attachmentId);
        co_return;
    }
    // Looks the entry up afresh, as m_attachments may have changed during the upload and an
    // earlier reference could dangle. If the entry was removed, the id is simply not used.
    for (FeedbackAttachment &attachment : m_attachments) {
        if (attachment.id == attachmentId) {
            attachment.state = FeedbackAttachment::State::uploaded;
            attachment.storageId = storageId;
            rebuildChips();
            break;
        }
    }
}

QCoro::Task<void> SendFeedbackView::submit()
{
    // Tested again here because the key monitor calls startSubmit() without looking at the button.
    if (!canSubmit())
        co_return;
    const TaskLife life = m_guard.life();
    realtime::ConvexClient &client = m_deps.client();
    // Set before the first wait, so a second key press during the submission is turned away by
    // canSubmit().
    m_isSubmitting = true;
    setProperty("busy", true);
    m_errorMessage.reset();
    m_editor->clearFocus();
    rebuildChips();

    std::optional<std::string> appLogsStorageId;
    if (m_includeLogs) {
        // An id left from an earlier attempt whose send failed is used again, so a retry does not
        // upload the same bundle twice.
        if (m_uploadedDiagnosticsId) {
            appLogsStorageId = m_uploadedDiagnosticsId->toStdString();
        } else {
            startDiagnosticsCapture();
            if (const auto &capture = m_diagnostics.result()) {
                // Waits here if the capture is still running; a finished one gives its result
                // straight away.
                auto wait = capture->wait();
                const std::optional<PreparedDiagnostics> prepared = co_await wait;
                // Members are used after each wait, so a check follows each one and ends the
                // submission if the view is gone.
                life.check();
                if (prepared) {
                    auto upload = uploadDiagnosticsBlob(*prepared);
                    const std::optional<QString> id = co_await upload;
                    life.check();
                    // Diagnostics are a bonus: without an id the feedback goes out all the same.
                    // Nothing is remembered then, so the next attempt uploads again.
                    if (id) {
                        m_uploadedDiagnosticsId = id;
                        appLogsStorageId = id->toStdString();
                    }
                }
            }
        }
    }

    // Read only now: attachments that finished meanwhile go along.
    std::vector<std::string> storageIds;
    for (const FeedbackAttachment &attachment : m_attachments) {
        if (attachment.state == FeedbackAttachment::State::uploaded && attachment.storageId)
            storageIds.push_back(attachment.storageId->toStdString());
    }
    std::optional<std::vector<std::string>> attachmentStorageIds;
    // With no uploaded attachments the argument stays unset instead of being an empty list.
    if (!storageIds.empty())
        attachmentStorageIds = std::move(storageIds);

    auto call = FeedbackSubmission::send(&client, *m_deps.scheduler, m_deps.sendLimit, life.token(), trimmedMessage(),
                                         std::move(attachmentStorageIds), std::move(appLogsStorageId));
    const FeedbackSubmission::Sent sent = co_await call;
    life.check();
    const std::exception_ptr failure = sent.failure;
    if (failure) {
        m_errorMessage = sent.timedOut
                             ? QStringLiteral("Couldn't reach Zelm to send your feedback. Check your internet "
                                              "connection and try again.")
                             : QStringLiteral("Couldn't submit feedback. Please try again.");
        log(QStringLiteral("macOS feedback submit failed"), Analytics::LogLevel::Error, describeFailure(failure));
        // Cleared before rebuildChips(), which passes the flag to the chips and then lets
        // refresh() bring Send back. The message and attachments are untouched, ready for another
        // try.
        m_isSubmitting = false;
        setProperty("busy", false);
        rebuildChips();
        co_return;
    }

    // m_isSubmitting stays true during the pause as well, so the form remains locked behind the
    // thanks page.
    m_didSubmit = true;
    refresh();
    try {
        // Leaves the thanks page up for dismissDelay. A cancelled pause is swallowed, and the
        // check after it decides whether there is still a view to dismiss.
        auto pause = sleep(*m_deps.scheduler, m_deps.dismissDelay, life.token());
        co_await pause;
    } catch (const Cancelled &) {
    }
    life.check();
    if (m_onDismiss)
        m_onDismiss();
    // The dismiss callback may have destroyed this view, so check before touching the members
    // below.
    life.check();
    // Reached if the view outlives its dismissal. m_didSubmit remains true, so the thanks page
    // stays and canSubmit() keeps refusing a second submission.
    m_isSubmitting = false;
    setProperty("busy", false);
    refresh();
}

} // namespace zelm::feedback

#include "moc_SendFeedbackView.cpp"
