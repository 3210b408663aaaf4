/*
 * A plain text input that sizes itself to its contents and turns launcher keys and pasted pictures
 * into signals. Each change in the document's laid-out size reaches followLines, which compares
 * sizeHint, built on lineCount, with the current height and resizes only on a difference. Key
 * presses are sorted first, and those the launcher does not claim go on to the base editor.
 * Pasting tries picture data, then copied picture files, then plain text, and stops at the first
 * that yields something.
 */
#include "quicklaunch/views/QuickLaunchTextField.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QAbstractTextDocumentLayout>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace zelm::quicklaunch {

namespace {

// Built on first use and then shared by all fields.
const Logger &fieldLogger()
{
    static const Logger logger("quicklaunch");
    return logger;
}

// Copied files (a file manager's copy) that are pictures by their name, in
// the clipboard's order; the short "tif" is not among them.
QStringList copiedImageFiles(const QMimeData *source)
{
    static const QStringList extensions{QStringLiteral("png"), QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("heic"),
                                        QStringLiteral("tiff")};
    QStringList paths;
    if (!source->hasUrls())
        return paths;
    for (const QUrl &url : source->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Judges by the part after the last dot, in any letter case: "Photo.PNG" passes. The file
        // is not opened here, so a listed path may still fail to load.
        if (extensions.contains(QFileInfo(path).suffix().toLower()))
            paths << path;
    }
    return paths;
}

} // namespace

QuickLaunchTextField::QuickLaunchTextField(QWidget *parent) : QPlainTextEdit(parent)
{
    // The font comes before the first sizeHint below, which measures line spacing with it.
    QFont big = font();
    big.setPixelSize(20);
    setFont(big);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves the focus on instead of typing a tab character.
    setTabChangesFocus(true);
    document()->setDocumentMargin(2);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Files dropped here are the launcher's to take, never text in the query.
    setAcceptDrops(false);
    // Wrapped lines count as lines: the layout reports each change of them.
    connectGuarded(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                   fieldLogger(), "QuickLaunchTextField::lines", [this] { followLines(); });
    // The signal reports later changes only, so the starting height is set by hand.
    setFixedHeight(sizeHint().height());
}

void QuickLaunchTextField::followLines()
{
    const int height = sizeHint().height();
    // Ends the chain when a resize makes the layout report again, and leaves the height alone once
    // the text is past maxLines and scrolls.
    if (height == this->height())
        return;
    updateGeometry();
    setFixedHeight(height);
}

// Adds up the laid-out lines of each paragraph. One that reports no lines still counts as one, so
// an empty field has a line.
int QuickLaunchTextField::lineCount() const
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.lineCount());
    return lines;
}

void QuickLaunchTextField::setTextColor(const QColor &text, const QColor &placeholder)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, placeholder);
    // A transparent base lets whatever lies behind the field show through.
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

// With a line spacing of 24, one line gives 32 and seven lines are held to five, giving 128. With
// a spacing of 18, one line would give 26 and is raised to 28.
QSize QuickLaunchTextField::sizeHint() const
{
    const int line = fontMetrics().lineSpacing();
    const int lines = std::clamp(lineCount(), 1, maxLines);
    return {200, std::max(28, lines * line + 8)};
}

// A claimed key returns before the base call, so it neither edits the text nor moves the caret.
void QuickLaunchTextField::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        // In text of several lines the arrows move the caret between them.
        if (toPlainText().contains(QLatin1Char('\n')))
            break;
        // Text that merely wraps has no newline, so the arrows still move the launcher's
        // selection, by +1 for Down and -1 for Up.
        Q_EMIT moveRequested(event->key() == Qt::Key_Down ? +1 : -1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shift is the only modifier looked at; Return with any other confirms.
        if (shift) {
            insertPlainText(QStringLiteral("\n"));
            return;
        }
        Q_EMIT confirmRequested();
        return;
    case Qt::Key_Escape:
        Q_EMIT escapeRequested();
        return;
    default:
        break;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// An ignored drag event is offered to the parent widget, which can then take the files. The same
// goes for the two handlers below.
void QuickLaunchTextField::dragEnterEvent(QDragEnterEvent *event) { event->ignore(); }

void QuickLaunchTextField::dragMoveEvent(QDragMoveEvent *event) { event->ignore(); }

void QuickLaunchTextField::dropEvent(QDropEvent *event) { event->ignore(); }

// Widens the base check, which knows text only, so that Paste is also available for pictures. A
// yes does not promise that the picture will load.
bool QuickLaunchTextField::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasImage() || !copiedImageFiles(source).isEmpty() || QPlainTextEdit::canInsertFromMimeData(source);
}

void QuickLaunchTextField::insertFromMimeData(const QMimeData *source)
{
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        // A picture that cannot be read falls through to the files and text below.
        if (!image.isNull()) {
            Q_EMIT imagesPasted({image});
            return;
        }
    }
    // No picture data: copied picture files, those that load.
    std::vector<QImage> images;
    for (const QString &path : copiedImageFiles(source)) {
        QImage image(path);
        if (!image.isNull())
            images.push_back(std::move(image));
    }
    // All loaded pictures go out in one signal, in clipboard order; of three files with one
    // unreadable, two are sent. If none load, any text on the clipboard is pasted instead.
    if (!images.empty()) {
        Q_EMIT imagesPasted(images);
        return;
    }
    // Plain text only: a paste never brings formatting or markup along.
    if (source->hasText())
        insertPlainText(source->text());
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchTextField.cpp"
