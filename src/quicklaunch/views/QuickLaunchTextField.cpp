#include "quicklaunch/views/QuickLaunchTextField.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace zelm::quicklaunch {

namespace {

const Logger &fieldLogger()
{
    static const Logger logger("quicklaunch");
    return logger;
}

} // namespace

QuickLaunchTextField::QuickLaunchTextField(QWidget *parent) : QPlainTextEdit(parent)
{
    QFont big = font();
    big.setPixelSize(20);
    setFont(big);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    document()->setDocumentMargin(2);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connectGuarded(this, &QPlainTextEdit::blockCountChanged, this, fieldLogger(), "QuickLaunchTextField::lines", [this] {
        updateGeometry();
        setFixedHeight(sizeHint().height());
    });
    setFixedHeight(sizeHint().height());
}

void QuickLaunchTextField::setTextColor(const QColor &text, const QColor &placeholder)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, placeholder);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

QSize QuickLaunchTextField::sizeHint() const
{
    const int line = fontMetrics().lineSpacing();
    const int lines = std::clamp(int(document()->blockCount()), 1, maxLines);
    return {200, std::max(28, lines * line + 8)};
}

void QuickLaunchTextField::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Down:
        Q_EMIT moveRequested(+1);
        return;
    case Qt::Key_Up:
        Q_EMIT moveRequested(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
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
        QPlainTextEdit::keyPressEvent(event);
    }
}

bool QuickLaunchTextField::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasImage() || QPlainTextEdit::canInsertFromMimeData(source);
}

void QuickLaunchTextField::insertFromMimeData(const QMimeData *source)
{
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            Q_EMIT imagesPasted({image});
            return;
        }
    }
    // Plain text only: a paste never brings formatting or markup along.
    if (source->hasText())
        insertPlainText(source->text());
}

} // namespace zelm::quicklaunch

#include "moc_QuickLaunchTextField.cpp"
